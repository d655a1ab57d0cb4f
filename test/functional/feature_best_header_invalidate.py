#!/usr/bin/env python3
"""After an invalidateblock that moves the node to another branch, the best header is the one a restart gives: the
most-work header valid up to the linked level, here the other branch's tip.

Two nodes share ten blocks; node0 mines A1-A3, node1 mines B1-B2, which node0 gets with submitblock. Invalidating A2
on node0 leaves A1 as its tip and activation then moves it to B2: blocks and headers 12 both."""
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until


class BestHeaderInvalidateTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2

    def run_test(self):
        node0, node1 = self.nodes
        node1.addnode("127.0.0.1:%d" % node0.p2p_port, "onetry")
        wait_until(lambda: node0.getconnectioncount() == 1, 60, what="the nodes connected")
        node0.generatetoaddress(10, OP_TRUE_ADDRESS)
        wait_until(lambda: node1.getbestblockhash() == node0.getbestblockhash(), 60, what="ten shared blocks")
        node1.disconnectnode("127.0.0.1:%d" % node0.p2p_port)
        wait_until(lambda: node0.getconnectioncount() == 0, 60, what="the nodes apart")

        a = node0.generatetoaddress(3, OP_TRUE_ADDRESS)
        b = node1.generatetodescriptor(2, "raw(51)")  # another payee: other blocks than A1-A2
        for block in b:
            node0.submitblock(node1.getblock(block, 0))
        self.expect(node0, 13, 13, a[2], "A3 the tip, B1-B2 known")

        node0.invalidateblock(a[1])
        self.expect(node0, 12, 12, b[1], "A2 invalidated")

        live = node0.getblockchaininfo()
        node0.stop()
        node0.start([])
        restarted = node0.getblockchaininfo()
        for key in ("blocks", "headers", "bestblockhash", "chainwork"):
            assert_equal((key, live[key]), (key, restarted[key]))

        # Back on A: the best header follows the tip again.
        node0.reconsiderblock(a[1])
        self.expect(node0, 13, 13, a[2], "A2 reconsidered")

    def expect(self, node, blocks, headers, best, what):
        info = node.getblockchaininfo()
        assert_equal((what, info["blocks"], info["headers"], info["bestblockhash"]), (what, blocks, headers, best))


if __name__ == "__main__":
    BestHeaderInvalidateTest().main()
