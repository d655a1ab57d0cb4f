#!/usr/bin/env python3
"""Two nodes mine 10 and 15 blocks apart; once connected, the shorter chain reorganizes."""
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until


class ReorgTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2

    def run_test(self):
        a, b = self.nodes
        a.generatetoaddress(10, OP_TRUE_ADDRESS)
        b.generatetodescriptor(15, "raw(51)")
        old_tip = a.best_block_hash()
        assert a.block_hash(1) != b.block_hash(1)

        a.stop()
        a.start(["-connect=127.0.0.1:%d" % b.p2p_port])
        wait_until(lambda: a.best_block_hash() == b.best_block_hash(), 60, what="reorg to the longer chain")
        assert_equal(a.tip(), 15)
        assert_equal(a.block_hash(10), b.block_hash(10))
        assert old_tip != a.best_block_hash()


if __name__ == "__main__":
    ReorgTest().main()
