#!/usr/bin/env python3
"""After invalidateblock and reconsiderblock the best header is the one a restart gives: the tip reconsidered, and a
deeper block reconsidered after the node mined its own blocks on the branch below it."""
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal


class BestHeaderReconsiderTest(VornTestFramework):
    def run_test(self):
        node = self.nodes[0]
        node.generatetoaddress(20, OP_TRUE_ADDRESS)
        self.expect_counts(node, 20, 20, "start")

        tip = node.getbestblockhash()
        node.invalidateblock(tip)
        self.expect_counts(node, 19, 19, "tip invalidated")
        node.reconsiderblock(tip)
        self.expect_counts(node, 20, 20, "tip reconsidered")

        sixteen = node.getblockhash(16)
        node.invalidateblock(sixteen)
        self.expect_counts(node, 15, 15, "16 invalidated")
        node.generatetodescriptor(2, "raw(51)")  # another payee: not the invalidated blocks again
        self.expect_counts(node, 17, 17, "two blocks on 15")
        node.reconsiderblock(sixteen)
        self.expect_counts(node, 20, 20, "16 reconsidered")
        assert_equal(node.getbestblockhash(), tip)

        live = node.getblockchaininfo()
        node.stop()
        node.start([])
        restarted = node.getblockchaininfo()
        for key in ("blocks", "headers", "bestblockhash", "chainwork"):
            assert_equal((key, live[key]), (key, restarted[key]))

    def expect_counts(self, node, blocks, headers, what):
        info = node.getblockchaininfo()
        assert_equal((what, info["blocks"], info["headers"]), (what, blocks, headers))


if __name__ == "__main__":
    BestHeaderReconsiderTest().main()
