#!/usr/bin/env python3
"""Fee estimation commands of a node without fee data."""
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error


class RpcFeesTest(VornTestFramework):
    def run_test(self):
        node = self.nodes[0]
        node.generatetoaddress(10, OP_TRUE_ADDRESS)

        for target in (0, 1009):
            for command in (node.estimatesmartfee, node.estimaterawfee):
                assert_raises_rpc_error(-8, "Invalid conf_target, must be between 1 and 1008", command, target)

        answer = node.estimatesmartfee(1)
        assert_equal(list(answer.keys()), ["errors", "blocks"])
        assert_equal(answer["errors"], ["Insufficient data or no feerate found"])
        assert answer["blocks"] <= 2, answer
        for mode in ("economical", "Economical", "ECONOMICAL", "unset", "CONSERVATIVE"):
            assert_equal(node.estimatesmartfee(6, mode)["errors"], answer["errors"])
        assert_raises_rpc_error(-8, 'Invalid estimate_mode parameter, must be one of: "unset", "economical", "conservative"',
                                node.estimatesmartfee, 6, "fast")
        assert_raises_rpc_error(-3, "Expected type string, got null", node.estimatesmartfee, 6, None)

        for target, horizons in ((1, ["short", "medium", "long"]), (12, ["short", "medium", "long"]),
                                 (13, ["medium", "long"]), (48, ["medium", "long"]), (49, ["long"]), (1008, ["long"])):
            raw = node.estimaterawfee(target)
            assert_equal(list(raw.keys()), horizons)
            for horizon in horizons:
                assert_equal(list(raw[horizon].keys()), ["decay", "scale", "fail", "errors"])
                assert_equal(raw[horizon]["errors"], ["Insufficient data or no feerate found which meets threshold"])
        assert_equal(node.estimaterawfee(6, None), node.estimaterawfee(6))
        for threshold in (1.5, -0.1):
            assert_raises_rpc_error(-8, "Invalid threshold", node.estimaterawfee, 6, threshold)
        assert "estimaterawfee" not in node.help()
        assert "estimatesmartfee" in node.help()


if __name__ == "__main__":
    RpcFeesTest().main()
