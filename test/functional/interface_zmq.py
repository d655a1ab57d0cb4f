#!/usr/bin/env python3
"""ZeroMQ notifications: hashblock, rawtx and sequence for mined blocks."""
import struct

import zmq

from framework.messages import OP_TRUE_ADDRESS, sha256d
from framework.test_framework import VornTestFramework
from framework.util import assert_equal
from framework.zmq_sub import ZmqSubscribers


class ZmqTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        node = self.add_node()
        address = "tcp://127.0.0.1:%d" % self.ports.get()
        with ZmqSubscribers() as subs:
            sub = subs.subscribe(address, (b"hashblock", b"rawtx", b"sequence"))
            node.start(["-zmqpub%s=%s" % (t, address) for t in ("hashblock", "rawtx", "sequence")])
            seqs = {}
            got = {"hashblock": [], "rawtx": [], "sequence": []}
            # Subscriptions reach the publisher asynchronously: mine until one block's three notifications arrived.
            for _ in range(30):
                block_hash = node.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
                coinbase = node.rest_json("block/%s.json" % block_hash)["tx"][0]
                while True:
                    try:
                        topic, body, seq = sub.recv_multipart()
                    except zmq.Again:
                        break
                    topic = topic.decode()
                    n = struct.unpack("<I", seq)[0]
                    if topic in seqs:
                        assert_equal(n, seqs[topic] + 1)
                    seqs[topic] = n
                    got[topic].append(body)
                if (bytes.fromhex(block_hash) in got["hashblock"]
                        and bytes.fromhex(block_hash) + b"C" in got["sequence"]
                        and any(sha256d(tx)[::-1].hex() in (coinbase["txid"], coinbase["hash"]) for tx in got["rawtx"])):
                    break
            else:
                raise AssertionError("no complete set of notifications for a mined block: %r" % {k: len(v) for k, v in got.items()})


if __name__ == "__main__":
    ZmqTest().main()
