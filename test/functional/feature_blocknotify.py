#!/usr/bin/env python3
"""-blocknotify runs for blocks connected after initial download, not for the old blocks synced in it."""
import os
import time

from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import PeerLogicTestFramework
from framework.util import assert_equal, wait_until


class BlockNotifyTest(PeerLogicTestFramework):
    def run_test(self):
        a, b = self.nodes
        # Blocks three days old keep a node that syncs them in initial download; the
        # miner's clock is set back too so that it serves them (a node in initial
        # download answers no getheaders).
        a.start(["-mocktime=%d" % (int(time.time()) - 3 * 24 * 3600)])
        a.generatetoaddress(10, OP_TRUE_ADDRESS)

        out = os.path.join(b.datadir, "notified.txt")
        b.start(["-connect=127.0.0.1:%d" % a.p2p_port, "-blocknotify=echo %%s >> %s" % out])
        wait_until(lambda: b.tip() == 10, 60, what="old blocks synced")
        assert b.getblockchaininfo()["initialblockdownload"]

        # Back on the real clock, a new block lets both nodes leave initial download.
        a.stop()
        a.start()
        new_hash = a.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
        wait_until(lambda: os.path.exists(out) and new_hash in open(out).read(), 50, what="notification of the new block")
        b.stop()
        with open(out) as f:
            assert_equal(f.read().split(), [new_hash])


if __name__ == "__main__":
    BlockNotifyTest().main()
