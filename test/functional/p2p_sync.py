#!/usr/bin/env python3
"""A second node connected to the first downloads its 200 blocks (blocks that arrive back to back are stored
before one activation connects them) and ends with the same coins."""
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until


class P2PSyncTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.start_nodes_at_setup = False

    def run_test(self):
        a, b = self.nodes
        a.start()
        a.generatetoaddress(200, OP_TRUE_ADDRESS)
        b.start(["-connect=127.0.0.1:%d" % a.p2p_port, "-debug=net"])
        wait_until(lambda: b.tip() == 200, 120, what="node1 synced")
        assert_equal(b.best_block_hash(), a.best_block_hash())
        assert_equal(b.block_hash(100), a.block_hash(100))
        assert "block messages from peer=" in b.read_debug_log(), "no blocks were stored before one activation"
        assert_equal(b.gettxoutsetinfo(), a.gettxoutsetinfo())


if __name__ == "__main__":
    P2PSyncTest().main()
