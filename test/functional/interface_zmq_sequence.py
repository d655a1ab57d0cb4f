#!/usr/bin/env python3
"""ZeroMQ "sequence" while a block confirms pool transactions and conflicts
with one: T is a replaceable payment, Y1..Y5 five more, T' replaces T (a fee
bump). The block [coinbase, T, Y1..Y5] removes T' as T's conflict before the
Y's leave: its "R" takes the number right after T''s "A"."""
import struct

import zmq

from framework.keys import COINBASE_MATURITY
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until
from framework.zmq_sub import ZmqSubscribers


class ZmqSequenceTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        node = self.add_node()
        address = "tcp://127.0.0.1:%d" % self.ports.get()
        with ZmqSubscribers() as subs:
            sub = subs.subscribe(address, (b"sequence",))
            node.start(["-zmqpubsequence=" + address, "-mempoolreplacement=1"])
            node.createwallet("w")
            w = node.get_wallet_rpc("w")
            node.generatetoaddress(10, w.getnewaddress())
            node.generatetoaddress(COINBASE_MATURITY, OP_TRUE_ADDRESS)

            events = []

            def drain():
                while True:
                    try:
                        _, body, _ = sub.recv_multipart()
                    except zmq.Again:
                        return
                    events.append(body)

            # Subscriptions reach the publisher asynchronously: mine until a block's event arrives (that
            # block's or a later one's: on a busy machine an event may take longer than one receive).
            mined = []
            for _ in range(60):
                mined.append(node.generatetoaddress(1, OP_TRUE_ADDRESS)[0])
                drain()
                if any(bytes.fromhex(block) + b"C" in events for block in mined):
                    break
            else:
                raise AssertionError("no sequence event for 60 mined blocks")

            t = w.sendtoaddress(OP_TRUE_ADDRESS, 1, "", "", False, True)
            ys = [w.sendtoaddress(OP_TRUE_ADDRESS, 1) for _ in range(5)]
            t_hex = w.gettransaction(t)["hex"]
            t_bumped = w.bumpfee(t)["txid"]
            assert_equal(set(node.getrawmempool()), set(ys) | {t_bumped})
            node.generateblock(OP_TRUE_ADDRESS, [t_hex] + ys)
            assert_equal(node.getrawmempool(), [])

            def mempool_events():
                """(txid, label, number) of the "A" and "R" events received so far."""
                out = []
                for body in events:
                    if len(body) == 32 + 1 + 8 and body[32:33] in (b"A", b"R"):
                        out.append((body[:32].hex(), body[32:33].decode(), struct.unpack("<Q", body[33:])[0]))
                return out

            wait_until(lambda: (drain() or True) and bytes.fromhex(node.getbestblockhash()) + b"C" in events, 30,
                       what="the block's event")
            got = mempool_events()
            added = {txid: n for txid, label, n in got if label == "A"}
            # Removals for the block publish no event but take their numbers.
            after = [(txid, label, n) for txid, label, n in got if n > added[t_bumped]]
            assert_equal(after, [(t_bumped, "R", added[t_bumped] + 1)])
            # The five confirmed ones took the next five numbers: a new payment's "A" comes after them.
            z = w.sendtoaddress(OP_TRUE_ADDRESS, 1)
            wait_until(lambda: (drain() or True) and any(e[0] == z for e in mempool_events()), 30, what="the next payment's event")
            assert_equal([n for txid, label, n in mempool_events() if txid == z], [added[t_bumped] + 1 + len(ys) + 1])


if __name__ == "__main__":
    ZmqSequenceTest().main()
