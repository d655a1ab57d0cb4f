#!/usr/bin/env python3
"""A Python peer completes the handshake, hears of a new block and has its own block accepted."""
import time

from framework.messages import OP_TRUE_ADDRESS, create_block
from framework.p2p import P2PPeer
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until


class P2PHandshakeTest(VornTestFramework):
    def run_test(self):
        node = self.nodes[0]
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        peer = P2PPeer(node.p2p_port, start_height=0)
        try:
            peer.handshake()
            peer.ping()

            new_hash = node.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
            peer.wait_for_announcement(int(new_hash, 16))

            header = node.header(new_hash)
            block = create_block(int(new_hash, 16), header["height"] + 1, max(int(time.time()), header["time"] + 1))
            peer.send_block(block)
            wait_until(lambda: node.best_block_hash() == "%064x" % block.hash(), 30, what="block accepted")
            assert_equal(node.tip(), 3)
            assert peer.count("getdata") > 0
        finally:
            peer.close()


if __name__ == "__main__":
    P2PHandshakeTest().main()
