#!/usr/bin/env python3
"""A wallet loaded while the node reindexes ends where a fresh load after the sync starts.

A wallet holding coinbases, a payment to another wallet, a peg-in to its own MWEB address and an MWEB-only
payment is loaded with loadwallet as soon as the node answers after a restart with -reindex or
-reindex-chainstate. Once the node is back at its tip, the wallet's getbalances, listunspent and
listtransactions equal those of a copy of its file restored then, and a new block and a payment of its whole
trusted balance less a fee go through."""
import os
from decimal import Decimal

from framework import mining
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until
from framework.wallet_views import assert_same_listing, fresh_listing, listing

COINBASES = 120
ROUNDS = ["-reindex", "-reindex-chainstate", "-reindex", "-reindex-chainstate"]


class WalletLoadReindexTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False
        self.copies = 0

    def fresh_listing(self, w):
        self.copies += 1
        return fresh_listing(self.node, w, os.path.join(self.tmpdir, "copy%d.dat" % self.copies), "copy%d" % self.copies)

    def fund(self):
        node = self.node
        node.createwallet("w")
        node.createwallet("other")
        w, other = node.get_wallet_rpc("w"), node.get_wallet_rpc("other")
        mining.generate(node, COINBASES, w.getnewaddress())
        mining.generate(node, mining.MWEB_ACTIVATION_HEIGHT - node.tip() + 2, OP_TRUE_ADDRESS)
        w.sendtoaddress(other.getnewaddress(), 7)
        w.sendtoaddress(w.getnewaddress("", "mweb"), 30)
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        # Spends MWEB coins only: an MWEB-only transaction.
        w.sendtoaddress(other.getnewaddress("", "mweb"), 3)
        node.generatetoaddress(2, OP_TRUE_ADDRESS)
        node.syncwithvalidationinterfacequeue()
        mweb = sum(u["amount"] for u in w.listunspent() if "vout" not in u)
        assert mweb > 20, "the wallet holds MWEB coins"

    def reindex_round(self, option, w_listing):
        node = self.node
        height = node.getblockcount()
        node.stop()
        node.start([option])
        loaded_at = node.getblockcount()
        node.loadwallet("w")
        wait_until(lambda: node.getblockcount() == height, 120, what="the tip after %s" % option)
        wait_until(lambda: not node.getblockchaininfo()["initialblockdownload"], 120, what="the end of %s" % option)
        node.syncwithvalidationinterfacequeue()
        print("%s: wallet loaded at height %d of %d" % (option, loaded_at, height), flush=True)
        w = node.get_wallet_rpc("w")
        warm = listing(w)
        what = "loaded at height %d during %s" % (loaded_at, option)
        assert_same_listing(what, warm, self.fresh_listing(w))
        # The chain is the one the wallet saw before the restart.
        assert_same_listing(what + " (before the restart)", warm, w_listing)

        # It follows the chain on, and pays what it holds.
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        node.syncwithvalidationinterfacequeue()
        trusted = w.getbalances()["mine"]["trusted"]
        assert trusted > 1000, "%s: trusted balance %s" % (what, trusted)
        txid = w.sendtoaddress(w.getnewaddress(), (trusted * Decimal("0.9")).quantize(Decimal("0.00000001")))
        wait_until(lambda: txid in node.getrawmempool(), 30, what="the payment in the pool")
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        node.syncwithvalidationinterfacequeue()
        assert_same_listing(what + " after a payment", listing(w), self.fresh_listing(w))
        node.unloadwallet("w")

    def run_test(self):
        self.node = self.nodes[0]
        self.node.start()
        self.fund()
        for option in ROUNDS:
            node = self.node
            if "w" not in node.listwallets():
                node.loadwallet("w")
            w_listing = listing(node.get_wallet_rpc("w"))
            # Named at start-up it is right in any case; the next round loads it by RPC.
            assert_equal(w_listing, self.fresh_listing(node.get_wallet_rpc("w")))
            node.unloadwallet("w")
            self.reindex_round(option, w_listing)


if __name__ == "__main__":
    WalletLoadReindexTest().main()
