#!/usr/bin/env python3
"""A wallet whose MWEB payment comes back from a disconnected block inside an aggregate lists what a fresh load does.

Node B restarts (its pool then holds none of the block's MWEB transactions apart), invalidates the block that holds
its wallet's MWEB payment to itself beside MWEB payments of another wallet, pays again from the returned coins,
and reconsiders the block. The pool takes the block's MWEB part back as one aggregate whose txid is its first kernel's
id, another wallet's; B's wallet offers its payment on its own, so the pool holds it apart from the rest. Throughout, no transaction of B's wallet in the pool shows as conflicted, the coin it spends is not
listed as unspent, and getbalances, listunspent and listtransactions equal those of a copy of the wallet's file
loaded then."""
import os

from framework import mining
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until
from framework.wallet_views import assert_same_listing, fresh_listing, listing

ROUNDS = 6


class WalletMwebReorgAggregateTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-whitelist=noban@127.0.0.1"]] * 2
        self.start_nodes_at_setup = False
        self.copies = 0

    def link(self):
        a, b = self.nodes
        a.addnode("127.0.0.1:%d" % b.p2p_port, "onetry")
        wait_until(lambda: a.getconnectioncount() > 0 and b.getconnectioncount() > 0, 60, what="nodes linked")

    def offline(self, node):
        node.setnetworkactive(False)
        wait_until(lambda: node.getconnectioncount() == 0, 60, what="node%d offline" % node.index)

    def check(self, what, fresh_load=False):
        """No payment of B's is conflicted without a conflicting transaction; with
        fresh_load, B's listing equals that of a copy of its file loaded now (the copy's start-up submission
        takes B's payments out of the aggregate)."""
        node = self.nodes[1]
        node.syncwithvalidationinterfacequeue()
        w = node.get_wallet_rpc("b")
        for t in w.listtransactions("*", 10000, 0, True):
            assert t["confirmations"] >= 0 or t["walletconflicts"], "%s: %s listed at %d confirmations, no conflict" % (
                what, t["txid"], t["confirmations"])
        if not fresh_load:
            return
        self.copies += 1
        fresh = fresh_listing(node, w, os.path.join(self.tmpdir, "b%d.dat" % self.copies), "b%d" % self.copies)
        assert_same_listing(what, listing(w), fresh)

    def run_test(self):
        a, b = self.nodes
        for node in self.nodes:
            node.start()
        a.createwallet("a")
        a.createwallet("am")
        b.createwallet("b")
        wa, wam, wb = a.get_wallet_rpc("a"), a.get_wallet_rpc("am"), b.get_wallet_rpc("b")
        mining.generate(a, 8, wa.getnewaddress())
        mining.generate(a, mining.MWEB_ACTIVATION_HEIGHT - a.tip() + 2, OP_TRUE_ADDRESS)
        self.link()
        for _ in range(3):
            wa.sendtoaddress(wam.getnewaddress("", "mweb"), 20)
            wa.sendtoaddress(wb.getnewaddress("", "mweb"), 20)
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        wait_until(lambda: a.getbestblockhash() == b.getbestblockhash(), 60, what="one tip")

        exercised = 0
        for round_ in range(ROUNDS):
            what = "round %d" % round_
            wb = b.get_wallet_rpc("b")
            own = wb.sendtoaddress(wb.getnewaddress("", "mweb"), 1 + round_ / 100)
            others = [wam.sendtoaddress(wam.getnewaddress("", "mweb"), 2 + i + round_ / 100) for i in range(3)]
            wait_until(lambda: {own, *others} <= set(b.getrawmempool()), 60, what="the payments in B's pool")
            [block] = a.generatetoaddress(1, OP_TRUE_ADDRESS)
            wait_until(lambda: b.getbestblockhash() == block, 60, what="the block on B")
            # A restarted node holds none of the block's transactions apart.
            b.stop()
            b.start(["-wallet=b"])
            wb = b.get_wallet_rpc("b")
            self.offline(b)
            b.invalidateblock(block)
            b.syncwithvalidationinterfacequeue()
            pool = b.getrawmempool()
            # The wallet takes its payment out of the aggregate, as a load of its file does: the pool holds it under
            # its own id, beside what is left of the aggregate when its first kernel was another wallet's.
            assert own in pool, "%s: B's payment is not in the pool under its own id: %s" % (what, pool)
            if len(pool) == 2:
                exercised += 1
            self.check(what + ", block invalidated")
            again = wb.sendtoaddress(wb.getnewaddress("", "mweb"), 0.5 + round_ / 100)
            self.check(what + ", paid again")
            b.reconsiderblock(block)
            assert_equal(b.getbestblockhash(), block)
            self.check(what + ", block reconsidered")
            assert again in b.getrawmempool()
            b.setnetworkactive(True)
            self.link()
            a.generatetoaddress(1, OP_TRUE_ADDRESS)
            wait_until(lambda: a.getbestblockhash() == b.getbestblockhash(), 60, what="one tip")
            b.syncwithvalidationinterfacequeue()
            self.check(what + ", mined on", fresh_load=True)
        print("rounds with B's payment taken out of another wallet's aggregate: %d of %d" % (exercised, ROUNDS))
        assert exercised > 0, "no round returned B's payment inside an aggregate of another wallet's id"


if __name__ == "__main__":
    WalletMwebReorgAggregateTest().main()
