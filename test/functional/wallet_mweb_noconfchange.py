#!/usr/bin/env python3
"""A wallet on a node started with -spendzeroconfchange=0 receives MWEB coins
from another node's wallet (peg-ins and MWEB-to-MWEB payments) and, once they
have two confirmations, spends them to a transparent and to an MWEB address.
listunspent, getbalances and coin selection agree on what is spendable, and
listunspent's confirmations and amounts survive a restart."""
from decimal import Decimal

from framework import mining
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.authproxy import JSONRPCException
from framework.util import assert_equal, wait_until

MWEB_ACTIVATION = mining.MWEB_ACTIVATION_HEIGHT


class WalletMwebNoZeroconfChangeTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.start_nodes_at_setup = False

    def connect(self):
        """Waits for the link and for the receiver at the sender's tip: the sender announces payments to it at once,
        and one it cannot take yet (a peg-in before it reached activation) it would not be offered again."""
        sender, receiver = self.nodes
        wait_until(lambda: sender.getconnectioncount() == 1 and receiver.getconnectioncount() == 1, 60,
                   what="nodes connected")
        wait_until(lambda: receiver.best_block_hash() == sender.best_block_hash(), 60, what="receiver at the tip")

    def start_receiver(self):
        sender, receiver = self.nodes
        receiver.start(["-spendzeroconfchange=0", "-wallet=recv", "-connect=127.0.0.1:%d" % sender.p2p_port])
        self.connect()

    def mine(self, count):
        sender, receiver = self.nodes
        mining.generate(sender, count, OP_TRUE_ADDRESS)
        wait_until(lambda: receiver.best_block_hash() == sender.best_block_hash(), 60, what="receiver at the tip")

    def wait_in_mempools(self, txid):
        for node in self.nodes:
            wait_until(lambda: txid in node.getrawmempool(), 60, what="%s in node%d's mempool" % (txid, node.index))

    def mweb_coins(self, wallet):
        return sorted((u for u in wallet.listunspent() if "vout" not in u), key=lambda u: (u["txid"], u["amount"]))

    def check_spendable(self, wr, amounts, what):
        """The coins of the last payments, at two confirmations, are listed, counted as trusted and spent to a
        transparent and to an MWEB address; the coins listed after that survive a restart."""
        sender, receiver = self.nodes
        wp = sender.get_wallet_rpc("peg")
        expected = sorted(amounts)
        wait_until(lambda: sorted(u["amount"] for u in self.mweb_coins(wr) if u["confirmations"] == 2) == expected,
                   30, what="received coins listed (%s)" % what)
        listed = self.mweb_coins(wr)
        assert all(u["spendable"] for u in listed), listed
        assert_equal(wr.getbalances()["mine"]["trusted"], sum(u["amount"] for u in wr.listunspent()))

        for dest in (wp.getnewaddress("", "bech32"), wp.getnewaddress("", "mweb")):
            txid = wr.sendtoaddress(dest, Decimal("0.1"))
            self.wait_in_mempools(txid)
        self.mine(1)
        after_send = self.mweb_coins(wr)
        assert all(u["confirmations"] >= 1 for u in after_send), after_send
        balances = wr.getbalances()["mine"]
        assert_equal(balances["trusted"], sum(u["amount"] for u in wr.listunspent()))

        # A rescan, a clean restart and a killed node all leave the same coins and balances.
        for how in ("rescan", "stop", "kill"):
            if how == "rescan":
                wr.rescanblockchain(MWEB_ACTIVATION)
            else:
                if how == "stop":
                    receiver.stop()
                else:
                    receiver.kill()
                self.start_receiver()
                wr = receiver.get_wallet_rpc("recv")
                wait_until(lambda: receiver.best_block_hash() == sender.best_block_hash(), 30,
                           what="receiver at the tip")
            assert_equal((how, self.mweb_coins(wr)), (how, after_send))
            assert_equal((how, wr.getbalances()["mine"]), (how, balances))
        self.pay_until_refused(wr)

    def pay_until_refused(self, wr):
        """Payments from a wallet whose coins are all its own change at one confirmation. All MWEB change goes to
        one address and spending a group of MWEB coins costs no more fee than one of them, so a payment may take
        every coin and leave only unconfirmed change, which this option forbids spending. Whatever the wallet
        does, a refusal comes only when listunspent and getbalances show nothing confirmed, and the next block
        makes the change spendable again."""
        sender, receiver = self.nodes
        wp = sender.get_wallet_rpc("peg")
        for _ in range(4):
            confirmed = sum(u["amount"] for u in wr.listunspent())
            assert_equal(wr.getbalances()["mine"]["trusted"], confirmed)
            try:
                txid = wr.sendtoaddress(wp.getnewaddress("", "mweb"), Decimal("0.1"))
            except JSONRPCException as e:
                assert_equal((e.error["code"], e.error["message"]), (-6, "Insufficient funds"))
                assert confirmed < Decimal("0.11"), (confirmed, wr.listunspent())
                break
            self.wait_in_mempools(txid)
        self.mine(1)
        self.wait_in_mempools(wr.sendtoaddress(wp.getnewaddress("", "bech32"), Decimal("0.1")))
        self.mine(1)

    def run_test(self):
        sender, receiver = self.nodes
        # The receiver is the sender's inbound peer: announced to at once rather than on the inbound timer.
        sender.start(["-whitelist=noban@127.0.0.1"])
        # "peg" holds only transparent coins, so its payments to MWEB addresses are peg-ins; "mw" holds only
        # MWEB coins, so its payments stay inside the extension block.
        sender.createwallet("peg")
        sender.createwallet("mw")
        wp, wm = sender.get_wallet_rpc("peg"), sender.get_wallet_rpc("mw")
        mining.generate(sender, 5, wp.getnewaddress())
        mining.generate(sender, MWEB_ACTIVATION - sender.tip() + 2, OP_TRUE_ADDRESS)
        assert sender.tip() > MWEB_ACTIVATION

        receiver.start(["-spendzeroconfchange=0", "-connect=127.0.0.1:%d" % sender.p2p_port])
        self.connect()
        receiver.createwallet("recv")
        wr = receiver.get_wallet_rpc("recv")
        fund = wp.sendtoaddress(wm.getnewaddress("", "mweb"), 40)
        self.wait_in_mempools(fund)
        self.mine(1)

        # First the receiver's node relays the payments into its mempool; then it is down while they are sent
        # and mined, so that it learns of them from the blocks alone.
        for receiver_online in (True, False):
            if not receiver_online:
                receiver.stop()
            payments = []
            for wallet, amount in ((wm, Decimal("7")), (wp, Decimal("5")), (wm, Decimal("3")), (wp, Decimal("2"))):
                txid = wallet.sendtoaddress(wr.getnewaddress("", "mweb") if receiver_online else addresses.pop(), amount)
                wait_until(lambda: txid in sender.getrawmempool(), 30, what="payment in the sender's mempool")
                if receiver_online:
                    self.wait_in_mempools(txid)
                payments.append(amount)
            if receiver_online:
                self.mine(2)
            else:
                mining.generate(sender, 2, OP_TRUE_ADDRESS)
                self.start_receiver()
                wr = receiver.get_wallet_rpc("recv")
                wait_until(lambda: receiver.best_block_hash() == sender.best_block_hash(), 60,
                           what="receiver at the tip")
            self.check_spendable(wr, payments, "receiver online" if receiver_online else "receiver offline")
            wr = receiver.get_wallet_rpc("recv")
            addresses = [wr.getnewaddress("", "mweb") for _ in range(4)]

if __name__ == "__main__":
    WalletMwebNoZeroconfChangeTest().main()
