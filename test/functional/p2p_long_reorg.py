#!/usr/bin/env python3
"""A reorganisation deeper than the eight blocks announced by headers reaches the connected node."""
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import PeerLogicTestFramework
from framework.util import assert_equal, wait_until


class LongReorgTest(PeerLogicTestFramework):
    def run_test(self):
        a, b = self.nodes
        a.start()
        a.generatetoaddress(12, OP_TRUE_ADDRESS)
        x3 = a.block_hash(3)
        old_tip = a.best_block_hash()

        # While the other node is away, A builds a longer branch above block 2 and shelves it.
        a.invalidateblock(x3)
        a.generatetodescriptor(14, "raw(51)")
        new_tip = a.best_block_hash()
        y3 = a.block_hash(3)
        a.invalidateblock(y3)
        a.reconsiderblock(x3)
        assert_equal(a.best_block_hash(), old_tip)

        b.start(["-connect=127.0.0.1:%d" % a.p2p_port])
        wait_until(lambda: b.best_block_hash() == old_tip, 60, what="synced on the first branch")

        # One step moves A's tip by 14 blocks (10 disconnected): too many to announce as headers.
        a.reconsiderblock(y3)
        assert_equal(a.best_block_hash(), new_tip)
        wait_until(lambda: b.best_block_hash() == new_tip, 60, what="reorg reached the other node")
        assert_equal(b.tip(), 16)
        assert_equal(b.block_hash(3), y3)
        assert_equal(b.getblockheader(old_tip)["confirmations"], -1)

if __name__ == "__main__":
    LongReorgTest().main()
