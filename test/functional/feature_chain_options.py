#!/usr/bin/env python3
"""The chain and block-storage options reach the running node: -minimumchainwork and -maxtipage keep it in initial
block download until the tip has the work and is recent enough, and -prune=550 turns automatic pruning on with its
target and takes NODE_NETWORK out of the offered services."""
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal

NODE_NETWORK = 1
# Every regtest block (genesis too) adds 2 to the chain work: height h has 2 * (h + 1).
MIN_WORK_HEIGHT = 10


class ChainOptionsTest(VornTestFramework):
    def set_test_params(self):
        self.extra_args = [["-minimumchainwork=0x%x" % (2 * (MIN_WORK_HEIGHT + 1))]]

    def in_ibd(self, node):
        return node.getblockchaininfo()["initialblockdownload"]

    def run_test(self):
        node = self.nodes[0]

        # Recent blocks below the minimum chain work: still in initial download; the block that reaches it ends it.
        node.generatetoaddress(MIN_WORK_HEIGHT - 1, OP_TRUE_ADDRESS)
        assert_equal(int(node.getblockchaininfo()["chainwork"], 16), 2 * MIN_WORK_HEIGHT)
        assert self.in_ibd(node)
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        assert_equal(int(node.getblockchaininfo()["chainwork"], 16), 2 * (MIN_WORK_HEIGHT + 1))
        assert not self.in_ibd(node)

        # The same tip, 1000 s old: too old for -maxtipage=100, young enough for -maxtipage=2000.
        tip_time = node.getblockheader(node.getbestblockhash())["time"]
        for max_tip_age, ibd in [(100, True), (2000, False)]:
            node.stop()
            node.extra_args = []
            node.start(["-maxtipage=%d" % max_tip_age, "-mocktime=%d" % (tip_time + 1000)])
            assert_equal(self.in_ibd(node), ibd)

        node.stop()
        node.start(["-prune=550"])
        info = node.getblockchaininfo()
        assert_equal((info["pruned"], info["automatic_pruning"], info["prune_target_size"]), (True, True, 550 * 1024 * 1024))
        assert_equal(int(node.getnetworkinfo()["localservices"], 16) & NODE_NETWORK, 0)


if __name__ == "__main__":
    ChainOptionsTest().main()
