#!/usr/bin/env python3
"""A node stopped halfway through its sync resumes it and fetches more than one full headers message."""
from framework import mining
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import PeerLogicTestFramework
from framework.util import assert_equal, wait_until


class HeadersSyncTest(PeerLogicTestFramework):
    def run_test(self):
        a, b = self.nodes
        a.start()
        mining.generate(a, 1000, OP_TRUE_ADDRESS)
        connect = ["-connect=127.0.0.1:%d" % a.p2p_port]
        b.start(connect)
        wait_until(lambda: b.tip() == 1000, 60, what="first half synced")
        b.stop()

        # 2,100 more: the first headers answer is full (2,000) and must be followed by another getheaders.
        for _ in range(3):
            mining.generate(a, 700, OP_TRUE_ADDRESS)
        b.start(connect)
        assert b.tip() >= 1000
        wait_until(lambda: b.best_block_hash() == a.best_block_hash(), 90, what="second half synced")
        assert_equal(b.tip(), 3100)
        assert_equal(b.getblockchaininfo()["headers"], 3100)
        assert_equal(b.block_hash(2999), a.block_hash(2999))


if __name__ == "__main__":
    HeadersSyncTest().main()
