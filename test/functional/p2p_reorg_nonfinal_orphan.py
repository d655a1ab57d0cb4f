#!/usr/bin/env python3
"""A pool entry that a disconnected block makes non-final is fetched again once it is final.

Three connected nodes hold a wallet payment whose lock time is the tip height. Every node invalidates the tip: the
payment is no longer final at the next height and leaves every pool, with all of its inputs still in the chain.
node1 and node2 take the block back first; once node0 takes it back too, the wallet hands the payment to its node
again with relay, and the other two nodes fetch it when node0 announces it on the same connections: what left the
pool without waiting for a parent is not kept as an orphan, where it would hide the announcement, and node0
announces its own unrequested transaction again to peers it told of it before.

node0 is the last to reach the height where the payment is final: a peer still below it would reject the payment
as not final and, as every node does, not fetch it again until someone announces it anew."""
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

# Outbound connections (from, to) between the three nodes.
EDGES = [(1, 0), (2, 0), (2, 1)]


class ReorgNonFinalOrphanTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        # Transactions are announced at once to peers with the noban permission.
        self.extra_args = [["-debug=mempool", "-whitelist=noban@127.0.0.1"]] * 3

    def run_test(self):
        n0, n1, n2 = self.nodes
        n0.createwallet("w")
        wallet = n0.get_wallet_rpc("w")
        n0.generatetoaddress(102, wallet.getnewaddress())
        for a, b in EDGES:
            self.connect_nodes(a, b)
        for node in self.nodes:
            wait_until(lambda: node.tip() == 102 and node.getconnectioncount() == 2, 60,
                       what="node%d synced and connected" % node.index)

        # The wallet sets the lock time to the tip height, or now and then a little below it: a payment that stays
        # final at the lower height is only left behind.
        for _ in range(20):
            txid = wallet.sendtoaddress(wallet.getnewaddress(), 1)
            if n0.getrawtransaction(txid, True)["locktime"] == 102:
                break
        assert_equal(n0.getrawtransaction(txid, True)["locktime"], 102)
        wait_until(lambda: all(txid in node.getrawmempool() for node in self.nodes), 60, what="payment in every pool")

        tip = n0.getbestblockhash()
        for node in self.nodes:
            node.invalidateblock(tip)
        for node in self.nodes:
            assert_equal(node.tip(), 101)
            wait_until(lambda: txid not in node.getrawmempool(), 60, what="payment out of node%d's pool" % node.index)

        for node in (n1, n2):
            node.reconsiderblock(tip)
        for node in (n1, n2):
            wait_until(lambda: node.getbestblockhash() == tip, 60, what="node%d back at the old tip" % node.index)
        assert_equal(n0.tip(), 101)
        n0.reconsiderblock(tip)
        assert_equal(n0.getbestblockhash(), tip)
        wait_until(lambda: txid in n0.getrawmempool(), 60, what="payment back in node0's pool")
        wait_until(lambda: all(txid in node.getrawmempool() for node in (n1, n2)), 60,
                   what="payment fetched by node1 and node2")


if __name__ == "__main__":
    ReorgNonFinalOrphanTest().main()
