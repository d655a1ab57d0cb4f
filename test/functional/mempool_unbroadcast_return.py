#!/usr/bin/env python3
"""A wallet payment that both pools held leaves one of them and comes back; it is not marked unbroadcast again.

- invalidateblock on A makes the payment non-final and takes it out of A's pool only; reconsiderblock brings the
  tip back and the wallet submits the payment again. B holds it all along.
- A restarts with -reindex and its wallet: the payment is back in A's pool once A is at the tip.
- A is killed right after the payment reached B and restarts with -reindex, its wallet loaded as soon as RPC
  answers: the pool refuses the payment while the chain is rebuilt, and it is back in A's pool once A is at the tip
  (whether or not a tip change comes after the end of the reindex). Killed, A cannot know that the payment went
  out: its mark is not checked.
- Two MWEB payments of A's wallet, mined in one block after both pools held them; A restarts (its pool then holds
  neither apart) and both nodes invalidate the block: A's pool takes the block's MWEB part back as one aggregate
  under one payment's id, and the wallet submits the other, which the pool takes out of the aggregate. B takes
  both back as they were.
In the others, B never asks for the payment again, so a mark set on its return would stay until a block takes it.
"""
from framework import mining
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until


class MempoolUnbroadcastReturnTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        # Transactions are announced at once to peers with the noban permission.
        self.extra_args = [["-debug=mempool", "-whitelist=noban@127.0.0.1"], ["-debug=mempool", "-whitelist=noban@127.0.0.1"]]

    def link(self):
        a, b = self.nodes
        a.addnode("127.0.0.1:%d" % b.p2p_port, "onetry")
        wait_until(lambda: a.getconnectioncount() == 1 and b.getconnectioncount() == 1, 60, what="A linked to B")

    def same_tip(self):
        wait_until(lambda: len({n.getbestblockhash() for n in self.nodes}) == 1, 60, what="one tip")

    def marks(self, node):
        return {t: e["unbroadcast"] for t, e in node.getrawmempool(True).items()}

    def broadcast_payment(self):
        """A payment locked to the tip's height (non-final one block lower), held by both pools, unmarked on A."""
        a, b = self.nodes
        while True:
            payment = self.w.sendtoaddress(self.w.getnewaddress(), 1)
            if a.getrawtransaction(payment, True)["locktime"] == a.getblockcount():
                break
            # The wallet chose an earlier lock time, as it sometimes does: mined, then another.
            wait_until(lambda: payment in b.getrawmempool(), 60, what="the payment at B")
            a.generatetoaddress(1, OP_TRUE_ADDRESS)
            self.same_tip()
        wait_until(lambda: payment in b.getrawmempool(), 60, what="the payment at B")
        wait_until(lambda: a.getmempoolinfo()["unbroadcastcount"] == 0, 60, what="the payment broadcast")
        return payment

    def returns_after_invalidation(self):
        a, b = self.nodes
        payment = self.broadcast_payment()
        tip = a.getbestblockhash()
        a.invalidateblock(tip)
        a.syncwithvalidationinterfacequeue()
        assert payment not in a.getrawmempool()
        a.reconsiderblock(tip)
        wait_until(lambda: payment in a.getrawmempool(), 60, what="the payment back in A's pool")
        a.syncwithvalidationinterfacequeue()
        assert_equal(self.marks(a), {payment: False})
        assert_equal(self.marks(b), {payment: False})
        self.mine_both_empty()

    def returns_after_reindex(self):
        a, b = self.nodes
        payment = self.broadcast_payment()
        a.stop()
        a.start(["-reindex", "-wallet=w"])
        self.w = a.get_wallet_rpc("w")
        a.wait_for_height(b.getblockcount())
        wait_until(lambda: payment in a.getrawmempool(), 60, what="the payment back in A's pool")
        a.syncwithvalidationinterfacequeue()
        assert_equal(self.marks(a), {payment: False})
        self.link()
        self.mine_both_empty()

    def returns_after_kill_and_late_load(self):
        a, b = self.nodes
        payment = self.broadcast_payment()
        a.kill()
        a.start(["-reindex"])
        a.loadwallet("w")
        self.w = a.get_wallet_rpc("w")
        a.wait_for_height(b.getblockcount())
        wait_until(lambda: not a.getblockchaininfo()["initialblockdownload"], 60, what="A through its reindex")
        wait_until(lambda: payment in a.getrawmempool(), 60, what="the payment back in A's pool")
        self.link()
        self.mine_both_empty()

    def returns_from_aggregate(self):
        a, b = self.nodes
        m = a.get_wallet_rpc("m")
        payments = [m.sendtoaddress(m.getnewaddress("", "mweb"), 1 + i) for i in range(2)]
        wait_until(lambda: set(payments) <= set(b.getrawmempool()), 60, what="the MWEB payments at B")
        wait_until(lambda: a.getmempoolinfo()["unbroadcastcount"] == 0, 60, what="the MWEB payments broadcast")
        [block] = a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip()
        a.stop()
        a.start(["-wallet=w", "-wallet=m"])
        self.w = a.get_wallet_rpc("w")
        self.link()
        for node in self.nodes:
            node.invalidateblock(block)
        wait_until(lambda: set(payments) <= set(a.getrawmempool()), 60, what="both MWEB payments in A's pool")
        a.syncwithvalidationinterfacequeue()
        assert_equal(self.marks(a), {t: False for t in payments})
        assert_equal(self.marks(b), {t: False for t in payments})
        for node in self.nodes:
            node.reconsiderblock(block)
        self.same_tip()
        self.mine_both_empty()

    def mine_both_empty(self):
        a, b = self.nodes
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip()
        wait_until(lambda: a.getrawmempool() == [] and b.getrawmempool() == [], 60, what="both pools empty")

    def run_test(self):
        a, b = self.nodes
        self.link()
        a.createwallet("w")
        self.w = a.get_wallet_rpc("w")
        a.generatetoaddress(20, self.w.getnewaddress())
        mining.generate(a, max(100, mining.MWEB_ACTIVATION_HEIGHT - a.tip() + 1), OP_TRUE_ADDRESS)
        self.same_tip()
        self.returns_after_invalidation()
        self.returns_after_reindex()
        self.returns_after_kill_and_late_load()
        a.createwallet("m")
        for _ in range(2):
            self.w.sendtoaddress(a.get_wallet_rpc("m").getnewaddress("", "mweb"), 20)
        self.mine_both_empty()
        self.returns_from_aggregate()


if __name__ == "__main__":
    MempoolUnbroadcastReturnTest().main()
