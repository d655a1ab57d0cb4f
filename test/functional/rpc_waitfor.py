#!/usr/bin/env python3
"""Tip waiters: time limits, a wake-up on a new block and on an invalidation, and a return when the node stops."""
import threading
import time

from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_for_active_command


class WaitForTest(VornTestFramework):
    def run_test(self):
        node = self.nodes[0]
        node.generatetoaddress(5, OP_TRUE_ADDRESS)
        tip = {"hash": node.getbestblockhash(), "height": 5}

        # Calls that return at once, and time limits that run out with the current tip.
        assert_equal(node.waitforblock(tip["hash"]), tip)
        assert_equal(node.waitforblockheight(3), tip)
        assert_equal(node.waitfornewblock(-1), tip)
        for call, args in (("waitfornewblock", [300]), ("waitforblock", ["ab" * 32, 300]), ("waitforblockheight", [100, 300])):
            start = time.monotonic()
            assert_equal(getattr(node, call)(*args), tip)
            assert time.monotonic() - start >= 0.3, call
        assert_raises_rpc_error(-8, "blockhash must be of length 64 (not 2, for 'ab')", node.waitforblock, "ab")
        assert_raises_rpc_error(-1, "JSON value is not an integer as expected", node.waitfornewblock, "1")

        # A new block wakes a waiter without a time limit, and so does an invalidation that lowers the tip.
        mined = self.in_background(node, "waitfornewblock", lambda: node.generatetoaddress(1, OP_TRUE_ADDRESS))
        assert_equal(mined, {"hash": node.getbestblockhash(), "height": 6})
        lowered = self.in_background(node, "waitfornewblock", lambda: node.invalidateblock(mined["hash"]))
        assert_equal(lowered, tip)
        node.reconsiderblock(mined["hash"])
        assert_equal(node.waitforblockheight(6, 10000), mined)

        # A waiter without a time limit returns the current tip when the node stops.
        result = {}
        waiter = threading.Thread(target=lambda: result.update(node.waitforblockheight(1000)))
        waiter.start()
        wait_for_active_command(node, "waitforblockheight")
        node.stop()
        waiter.join(30)
        assert not waiter.is_alive()
        assert_equal(result, mined)

    @staticmethod
    def in_background(node, method, action):
        result = {}
        waiter = threading.Thread(target=lambda: result.update(getattr(node, method)()))
        waiter.start()
        wait_for_active_command(node, method)
        action()
        waiter.join(30)
        assert not waiter.is_alive()
        return result


if __name__ == "__main__":
    WaitForTest().main()
