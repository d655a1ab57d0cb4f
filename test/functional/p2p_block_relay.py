#!/usr/bin/env python3
"""New blocks reach peers (headers, compact block to a high-bandwidth peer, the second node);
a peer sending an invalid block is dropped, unless it has the noban permission."""
import struct
import time

from framework.messages import COIN, OP_TRUE_ADDRESS, create_block
from framework.p2p import P2PPeer
from framework.test_framework import PeerLogicTestFramework
from framework.util import wait_until


class BlockRelayTest(PeerLogicTestFramework):
    def bad_block(self, node, claim):
        """A solved block on the tip whose coinbase claims far more than the subsidy (a block already known
        invalid would not be punished from an inbound peer: each offender sends its own)."""
        tip = node.best_block_hash()
        header = node.header(tip)
        block = create_block(int(tip, 16), header["height"] + 1, max(int(time.time()), header["time"] + 1))
        block.vtx[0].vout[0].value = claim
        block.merkle_root = block.calc_merkle_root()
        block.nonce = 0
        block.solve()
        return block

    def run_test(self):
        a, b = self.nodes
        noban_port = self.ports.get()
        a.start(["-whitebind=noban@127.0.0.1:%d" % noban_port])
        a.generatetoaddress(5, OP_TRUE_ADDRESS)
        b.start(["-connect=127.0.0.1:%d" % a.p2p_port])
        wait_until(lambda: b.best_block_hash() == a.best_block_hash(), 60, what="synced")

        hb = P2PPeer(a.p2p_port, start_height=5)
        plain = P2PPeer(a.p2p_port, start_height=5)
        peers = [hb, plain]
        try:
            for p in peers:
                p.handshake()
                p.send("sendheaders")
                # The node learns the peer has its tip and may announce the next block as a header.
                p.send_getheaders([int(a.best_block_hash(), 16)])
            hb.send("sendcmpct", struct.pack("<?Q", True, 3))
            for p in peers:
                p.sync_with_ping()

            new_hash = a.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
            wait_until(lambda: b.best_block_hash() == new_hash, 30, what="block at the second node")
            wait_until(lambda: hb.count("cmpctblock") > 0, 30, what="compact block to the high-bandwidth peer")
            plain.wait_for_announcement(int(new_hash, 16))
            assert plain.count("headers") > 0 and plain.count("inv") == 0
            assert plain.count("cmpctblock") == 0

            offender = P2PPeer(a.p2p_port, start_height=6)
            trusted = P2PPeer(noban_port, start_height=6)
            peers += [offender, trusted]
            for p, claim in ((offender, 1000 * COIN), (trusted, 999 * COIN)):
                p.handshake()
                p.push_block(self.bad_block(a, claim))
            offender.wait_for_disconnect()
            trusted.sync_with_ping()
            assert not trusted.disconnected
            assert a.best_block_hash() == new_hash
            log = a.read_debug_log()
            # Both come from 127.0.0.1: a loopback offender is dropped without being discouraged.
            assert "disconnecting but not discouraging local peer" in log
            assert "not punishing noban peer" in log
        finally:
            for p in peers:
                p.close()


if __name__ == "__main__":
    BlockRelayTest().main()
