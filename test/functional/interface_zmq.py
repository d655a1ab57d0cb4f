#!/usr/bin/env python3
"""ZeroMQ notifications, as doc/zmq.md describes them, all topics on one
socket so that their order is kept: a mined block gives its coinbase on
hashtx and rawtx, its "C" on sequence, then its hash and the block on hashblock and
rawblock. A tip that moves forward by several blocks at once
(reconsiderblock) announces each block; disconnections alone announce no
tip. A reorganisation is announced once, with the first block of the new
branch that has more work than the old tip, and each block after it on its
own; sequence has one "D" or "C" per block, hashtx and rawtx each
transaction of those blocks."""
import hashlib
import struct
import time

import zmq

from framework.messages import OP_TRUE_ADDRESS, regtest_address, sha256d
from framework.test_framework import VornTestFramework
from framework.util import TIMEOUT_FACTOR, assert_equal
from framework.zmq_sub import ZmqSubscribers

TOPICS = ("hashblock", "rawblock", "hashtx", "rawtx", "sequence")
# The two messages of one event, whose order depends on the order the publishers were made in.
PAIRS = {("rawblock", "hashblock"), ("rawtx", "hashtx")}


class ZmqTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def receive(self):
        """One message as (topic, body), checking the publisher's numbering; None when none came in time."""
        try:
            topic, body, seq = self.sub.recv_multipart()
        except zmq.Again:
            return None
        topic = topic.decode()
        n = struct.unpack("<I", seq)[0]
        if topic in self.seqs:
            assert_equal((topic, n), (topic, self.seqs[topic] + 1))
        self.seqs[topic] = n
        return topic, body

    def mine(self, count=1, address=OP_TRUE_ADDRESS):
        return self.node.generatetoaddress(count, address)

    def mine_marker(self):
        """Mines a block and returns what was published before its announcement on hashblock and
        rawblock: on one socket these come after everything announced earlier. The marker's own
        messages are left out."""
        marker = self.mine()[0]
        own = self.block_events(marker, "C")
        announced = self.tip_events(marker)
        got = []
        deadline = time.time() + 60 * TIMEOUT_FACTOR
        while announced:
            message = self.receive()
            assert time.time() < deadline, "block %s not announced" % marker
            if message in announced:
                announced.remove(message)
            elif message is not None and message not in own:
                got.append(message)
        return marker, got

    def block_events(self, block_hash, label):
        """The messages of a block connected ("C") or disconnected ("D") before any tip announcement."""
        block = self.node.getblock(block_hash, 2)
        txs = sum(([("hashtx", bytes.fromhex(tx["txid"])), ("rawtx", bytes.fromhex(tx["hex"]))] for tx in block["tx"]), [])
        return txs + [("sequence", bytes.fromhex(block_hash) + label.encode())]

    def tip_events(self, block_hash):
        return [("hashblock", bytes.fromhex(block_hash)), ("rawblock", bytes.fromhex(self.node.getblock(block_hash, 0)))]

    def check(self, got, expected):
        """got equals the expected messages, where the two messages of one event may come in either order."""
        def canonical(messages):
            out = list(messages)
            for i in range(len(out) - 1):
                if (out[i][0], out[i + 1][0]) in PAIRS:
                    out[i], out[i + 1] = out[i + 1], out[i]
            return out

        def show(messages):
            return [(topic, body.hex() if topic in ("hashblock", "hashtx", "sequence") else sha256d(body).hex())
                    for topic, body in messages]

        assert_equal(show(canonical(got)), show(canonical(expected)))

    def run_test(self):
        self.node = node = self.add_node()
        address = "tcp://127.0.0.1:%d" % self.ports.get()
        self.seqs = {}
        with ZmqSubscribers() as subs:
            self.sub = subs.subscribe(address, [t.encode() for t in TOPICS])
            node.start(["-zmqpub%s=%s" % (t, address) for t in TOPICS])
            # The subscription reaches the publisher asynchronously: mine until anything arrives; from
            # then on nothing is lost.
            for _ in range(60):
                self.mine()
                if self.receive() is not None:
                    break
            else:
                raise AssertionError("no notification for 60 mined blocks")
            self.mine_marker()

            # A mined block.
            block = self.mine()[0]
            _, got = self.mine_marker()
            self.check(got, self.block_events(block, "C") + self.tip_events(block))

            # Forward by several blocks at once: no tip for the disconnections, then each block in order.
            blocks = self.mine(3)
            _, got = self.mine_marker()
            self.check(got, sum((self.block_events(h, "C") + self.tip_events(h) for h in blocks), []))
            tip = node.getbestblockhash()
            node.invalidateblock(blocks[0])
            node.reconsiderblock(blocks[0])
            _, got = self.mine_marker()
            moved = blocks + [tip]
            self.check(got, sum((self.block_events(h, "D") for h in moved[::-1]), [])
                       + sum((self.block_events(h, "C") + self.tip_events(h) for h in moved), []))

            # A reorganisation: branch B of five blocks, set aside while branch A of three grows;
            # B's return disconnects A and connects B, announcing B4 (the first with more work
            # than A's tip) and then B5.
            b = self.mine(5)
            node.invalidateblock(b[0])
            # Paid elsewhere, so that A1 is not B1 again.
            a = self.mine(2, regtest_address(0, hashlib.sha256(b"branch a").digest()))
            a.append(self.mine_marker()[0])
            node.reconsiderblock(b[0])
            assert_equal(node.getbestblockhash(), b[-1])
            _, got = self.mine_marker()
            expected = sum((self.block_events(h, "D") for h in a[::-1]), [])
            expected += sum((self.block_events(h, "C") for h in b[:4]), []) + self.tip_events(b[3])
            expected += self.block_events(b[4], "C") + self.tip_events(b[4])
            self.check(got, expected)


if __name__ == "__main__":
    ZmqTest().main()
