#!/usr/bin/env python3
"""getzmqnotifications lists the publishers in creation order; a subscriber on each listed endpoint receives."""
import zmq

from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal
from framework.zmq_sub import ZmqSubscribers


class RpcZmqTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        node = self.add_node()
        node.start()
        assert_equal(node.getzmqnotifications(), [])
        node.stop()

        block_address = "tcp://127.0.0.1:%d" % self.ports.get()
        tx_address = "tcp://127.0.0.1:%d" % self.ports.get()
        node.start(["-zmqpubhashblock=" + block_address, "-zmqpubrawtx=" + tx_address])
        listed = node.getzmqnotifications()
        assert_equal(listed, [
            {"type": "pubhashblock", "address": block_address, "hwm": 1000},
            {"type": "pubrawtx", "address": tx_address, "hwm": 1000},
        ])

        with ZmqSubscribers() as sockets:
            subs = {entry["type"][3:]: sockets.subscribe(entry["address"]) for entry in listed}
            received = set()
            for _ in range(30):
                # Subscriptions reach the publishers asynchronously: mine until both endpoints delivered.
                node.generatetoaddress(1, OP_TRUE_ADDRESS)
                for topic, sub in subs.items():
                    try:
                        got_topic = sub.recv_multipart()[0].decode()
                    except zmq.Again:
                        continue
                    assert_equal(got_topic, topic)
                    received.add(topic)
                if received == set(subs):
                    break
            assert_equal(received, {"hashblock", "rawtx"})


if __name__ == "__main__":
    RpcZmqTest().main()
