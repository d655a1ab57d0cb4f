#!/usr/bin/env python3
"""-reindex and -reindex-chainstate rebuild the same tip from the stored blocks."""
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until


class ReindexTest(VornTestFramework):
    def run_test(self):
        node = self.nodes[0]
        node.generatetoaddress(30, OP_TRUE_ADDRESS)
        tip = node.best_block_hash()
        for option in ("-reindex", "-reindex-chainstate", "-reindex"):
            node.stop()
            node.start([option])
            wait_until(lambda: node.tip() == 30, 60, what="reindex to height 30")
            assert_equal(node.best_block_hash(), tip)
        node.stop()
        node.start()
        assert_equal(node.best_block_hash(), tip)


if __name__ == "__main__":
    ReindexTest().main()
