#!/usr/bin/env python3
"""pruneblockchain on a node started with -prune=1: argument errors, heights taken as given up to tip - 288,
the clamp near the tip, and a time argument; a node without -prune refuses before reading its argument."""
from framework import mining
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error


class PruneRpcTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-prune=1", "-debug=rpc"], []]

    def run_test(self):
        node, unpruned = self.nodes
        assert_raises_rpc_error(-1, "Cannot prune blocks because node is not in prune mode.", unpruned.pruneblockchain, "x")

        mining.generate(node, 999, OP_TRUE_ADDRESS)
        assert_raises_rpc_error(-1, "Blockchain is too short for pruning.", node.pruneblockchain, 10)
        mining.generate(node, 1, OP_TRUE_ADDRESS)
        info = node.getblockchaininfo()
        assert_equal((info["pruned"], info["automatic_pruning"]), (True, False))

        cases = [
            (-1, -8, "Negative block height."),
            (1001, -8, "Blockchain is shorter than the attempted prune height."),
            (1000000000, -8, "Blockchain is shorter than the attempted prune height."),  # still a height
            (2000000000, -8, "Could not find block with at least the specified timestamp."),
            ("712", -1, "JSON value is not an integer as expected"),
        ]
        for height, code, message in cases:
            error = assert_raises_rpc_error(code, message, node.pruneblockchain, height)
            assert_equal(error["message"], message)

        log_line = "Attempt to prune blocks close to the tip.  Retaining the minimum number of blocks."
        # All blocks share one block file that no height below the tip can free: the lowest stored block stays 0.
        assert_equal(node.pruneblockchain(712), 0)
        assert log_line not in node.read_debug_log()
        assert_equal(node.pruneblockchain(1000), 0)
        assert log_line in node.read_debug_log()
        time_500 = node.getblockheader(node.getblockhash(500))["time"]
        assert_equal(node.pruneblockchain(time_500 + 7200), 0)
        assert_equal(node.getblockchaininfo()["pruneheight"], 0)


if __name__ == "__main__":
    PruneRpcTest().main()
