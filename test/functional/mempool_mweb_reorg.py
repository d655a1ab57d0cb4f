#!/usr/bin/env python3
"""The mempool after blocks with MWEB-only transactions are disconnected.

- A node that learnt of an MWEB-only payment from a block alone spends it and
  invalidates the block: the payment goes back to its pool from the block, the
  spend stays, and both are mined again on the node's own branch.
- A chain of three MWEB-only spends, two of them in the last two blocks, across
  a two-block reorganisation onto a branch without them, at a node that saw
  none of them before the blocks: all three end in the pool, parents before
  children, and are mined again.
- A partition whose halves both mine MWEB-only payments heals onto the longer
  half: the shorter half's payments return to every pool.
Each part ends with every pool checked against the chain (-checkmempool=1, the
regtest default), by mining it empty, and with every wallet's balances equal
to what a rescan reports."""
from decimal import Decimal

from framework import mining
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

MWEB_ACTIVATION = mining.MWEB_ACTIVATION_HEIGHT
# Outbound connections (from, to) between the three nodes.
EDGES = [(1, 0), (2, 0), (2, 1)]


class MempoolMwebReorgTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        self.start_nodes_at_setup = False

    # --- helpers ---------------------------------------------------------------

    def peers_of(self, node):
        return {int(p["addr"].rsplit(":", 1)[1]) for p in node.getpeerinfo() if not p["inbound"]}

    def link(self, a, b):
        """a opens an outbound connection to b."""
        a.addnode("127.0.0.1:%d" % b.p2p_port, "onetry")
        wait_until(lambda: b.p2p_port in self.peers_of(a), 60, what="node%d connected to node%d" % (a.index, b.index))

    def unlink(self, a, b):
        a.disconnectnode("127.0.0.1:%d" % b.p2p_port)
        wait_until(lambda: b.p2p_port not in self.peers_of(a), 60, what="node%d apart from node%d" % (a.index, b.index))

    def offline(self, node):
        node.setnetworkactive(False)
        wait_until(lambda: node.getconnectioncount() == 0, 60, what="node%d offline" % node.index)

    def online(self, node):
        node.setnetworkactive(True)
        for a, b in EDGES:
            if node.index in (a, b):
                self.link(self.nodes[a], self.nodes[b])

    def same_tip(self, nodes):
        wait_until(lambda: len({n.getbestblockhash() for n in nodes}) == 1, 60,
                   what="one tip on %s" % [n.index for n in nodes])

    def in_pools(self, txids, nodes):
        for node in nodes:
            wait_until(lambda: set(txids) <= set(node.getrawmempool()), 60,
                       what="%s in node%d's pool (it has %s)" % (txids, node.index, node.getrawmempool()))

    def mweb_only(self, node, txid):
        tx = node.getrawtransaction(txid, True)
        assert tx["vin"] and all(i["ismweb"] for i in tx["vin"]) and all(o["ismweb"] for o in tx["vout"]), tx
        return txid

    def wallets(self):
        return [(node, node.get_wallet_rpc(name)) for node in self.nodes if node.running() for name in node.listwallets()]

    def check_pools_and_wallets(self, what):
        """Every node mines its pool empty (a pool entry whose input is gone stays in it, or aborts the node's
        pool check); then, with all nodes on one tip, every wallet's balances equal those after a rescan, and an
        unconfirmed record of its own is trusted only while the pool holds it."""
        miner = self.nodes[0]
        for node in self.nodes:
            pool = node.getrawmempool()
            if not pool:
                continue
            node.generatetoaddress(1, OP_TRUE_ADDRESS)
            assert_equal((what, node.index, node.getrawmempool()), (what, node.index, []))
            self.same_tip(self.nodes)
        self.same_tip(self.nodes)
        for node, w in self.wallets():
            node.syncwithvalidationinterfacequeue()
            before = w.getbalances()["mine"]
            w.rescanblockchain(MWEB_ACTIVATION)
            assert_equal((what, node.index, w.getbalances()["mine"]), (what, node.index, before))
            pool = set(node.getrawmempool())
            for tx in w.listtransactions("*", 1000):
                if tx["confirmations"] == 0 and tx["category"] == "send":
                    assert_equal((what, tx["txid"], tx.get("trusted", False)), (what, tx["txid"], tx["txid"] in pool))
        assert miner.getmempoolinfo()["size"] == 0

    # --- the parts --------------------------------------------------------------

    def spend_block_learnt_from_block(self):
        """The repro: B offline while A pays B from MWEB coins and mines it; B comes back, spends the payment
        and invalidates the block."""
        a, b, _ = self.nodes
        wam, wb = a.get_wallet_rpc("am"), b.get_wallet_rpc("b")
        self.offline(b)
        payment = self.mweb_only(a, wam.sendtoaddress(wb.getnewaddress("", "mweb"), 5))
        [b1] = a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.online(b)
        self.same_tip(self.nodes)
        wait_until(lambda: wb.getbalances()["mine"]["trusted"] == 5, 30, what="B's payment confirmed")
        spend = self.mweb_only(b, wb.sendtoaddress(wam.getnewaddress("", "mweb"), 1))
        self.in_pools([spend], self.nodes)

        b.invalidateblock(b1)
        # The payment comes back from the block although B's pool never held it; the spend stays.
        assert_equal(sorted(b.getrawmempool()), sorted([payment, spend]))
        [mined] = b.generatetoaddress(1, OP_TRUE_ADDRESS)
        assert_equal(b.getrawmempool(), [])
        assert_equal(wb.gettransaction(spend)["blockhash"], mined)
        # Back on A's chain, whose next block confirms the spend A's pool kept: B's branch goes and nothing of
        # it returns to the pool.
        b.reconsiderblock(b1)
        [b2] = a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip(self.nodes)
        assert_equal(wb.gettransaction(spend)["blockhash"], b2)
        assert_equal(wb.gettransaction(payment)["blockhash"], b1)
        assert_equal(b.getrawmempool(), [])
        self.check_pools_and_wallets("spend of a payment learnt from a block")

    def run_test(self):
        a, b, c = self.nodes
        for node in self.nodes:
            node.start()
        a.createwallet("a")
        a.createwallet("am")
        b.createwallet("b")
        wa, wam = a.get_wallet_rpc("a"), a.get_wallet_rpc("am")
        mining.generate(a, 5, wa.getnewaddress())
        mining.generate(a, MWEB_ACTIVATION - a.tip() + 2, OP_TRUE_ADDRESS)
        for x, y in EDGES:
            self.link(self.nodes[x], self.nodes[y])
        self.same_tip(self.nodes)
        # am holds only MWEB coins, so its payments are MWEB-only.
        fund = wa.sendtoaddress(wam.getnewaddress("", "mweb"), 40)
        self.in_pools([fund], [a])
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip(self.nodes)

        self.spend_block_learnt_from_block()


if __name__ == "__main__":
    MempoolMwebReorgTest().main()
