#!/usr/bin/env python3
"""Every MWEB coin a wallet receives shows in its history exactly once, with
its amount, address, confirmations and category: a peg-in, two MWEB-to-MWEB
payments and the change of the wallet's own MWEB payment (change only where
the wallet learned it apart from the payment that made it), for a receiver on
the sending node (which sees the payments in its mempool), one on another
node that is offline while they are made (it learns them from the blocks
alone) and one on the other node that sees them in its mempool, each as it is,
after both nodes restart, after a rescan and restored from a backup taken
before the payments. Checked are listtransactions, listsinceblock,
listreceivedbyaddress, listreceivedbylabel and gettransaction, and the rows
of listwallettransactions (the GUI's history) against them."""
import decimal
import os

from framework import mining
from framework.keys import COINBASE_MATURITY
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import wait_until

D = decimal.Decimal
MWEB_ACTIVATION = 432
# (label of the address, amount, how it is paid): the receive kinds.
PAYMENTS = [
    ("first", D("2.2"), "pegin"),
    ("first", D("3.3"), "mweb"),
    ("second", D("1.7"), "mweb"),
]
# The receiver's own MWEB payment, whose change comes back to it.
OWN_PAYMENT = D("4")
# receiver wallet, node index, whether it is offline while paid.
RECEIVERS = [("same", 0, False), ("other", 1, True), ("relayed", 1, False)]


def check(actual, expected, where):
    if actual != expected:
        raise AssertionError("%s: %r != %r" % (where, actual, expected))


class WalletMwebHistoryTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.start_nodes_at_setup = False

    def start_nodes(self):
        a, b = self.nodes
        a.start(["-wallet=w", "-wallet=m", "-wallet=same"] if self.started else [])
        b.start(["-connect=127.0.0.1:%d" % a.p2p_port] + (["-wallet=other", "-wallet=relayed"] if self.started else []))
        self.started = True
        self.wait_connected()

    def wait_connected(self):
        a, b = self.nodes
        wait_until(lambda: a.getconnectioncount() == 1 and b.getconnectioncount() == 1, 60, what="nodes connected")

    def mine(self, count=1):
        a, b = self.nodes
        hashes = mining.generate(a, count, OP_TRUE_ADDRESS)
        if b.getconnectioncount() > 0:
            wait_until(lambda: b.best_block_hash() == a.best_block_hash(), 60, what="B at A's tip")
        return hashes

    def wallet(self, name):
        for receiver, index, _ in RECEIVERS:
            if name.startswith(receiver):
                return self.nodes[index].get_wallet_rpc(name)
        raise AssertionError(name)

    def run_test(self):
        a, b = self.nodes
        self.started = False
        self.start_nodes()
        a.createwallet("w")
        a.createwallet("m")
        w, m = a.get_wallet_rpc("w"), a.get_wallet_rpc("m")
        mining.generate(a, 1, w.getnewaddress())
        self.mine(COINBASE_MATURITY)
        self.mine(MWEB_ACTIVATION - a.tip() + 2)
        txid = w.sendtoaddress(m.getnewaddress("", "mweb"), 30)
        wait_until(lambda: txid in a.getrawmempool(), 30, what="m's peg-in in the mempool")
        self.mine()
        wait_until(lambda: m.getbalances()["mine"]["trusted"] == 30, 30, what="m funded")

        self.addresses = {}
        self.backups = {}
        for receiver, index, offline in RECEIVERS:
            node = self.nodes[index]
            node.createwallet(receiver)
            r = node.get_wallet_rpc(receiver)
            self.addresses[receiver] = {label: r.getnewaddress(label, "mweb") for label in ("first", "second")}
            self.backups[receiver] = os.path.join(self.tmpdir, receiver + ".bak")
            r.backupwallet(self.backups[receiver])

        self.heights = {}
        for receiver, index, offline in RECEIVERS:
            if offline:
                b.setnetworkactive(False)
                wait_until(lambda: a.getconnectioncount() == 0, 30, what="B offline")
            for label, amount, kind in PAYMENTS:
                payer = w if kind == "pegin" else m
                txid = payer.sendtoaddress(self.addresses[receiver][label], amount)
                wait_until(lambda: txid in a.getrawmempool(), 30, what="payment in A's mempool")
                if not offline and index == 1:
                    wait_until(lambda: txid in b.getrawmempool(), 30, what="payment in B's mempool")
                self.mine()
                self.heights[(receiver, amount)] = a.tip()
            if offline:
                b.setnetworkactive(True)
                self.wait_connected()
                wait_until(lambda: b.best_block_hash() == a.best_block_hash(), 60, what="B at A's tip")

        # Each receiver pays m from its MWEB coins: its change comes back as an MWEB coin.
        self.own, self.change, self.balances = {}, {}, {}
        for receiver, index, _ in RECEIVERS:
            r = self.wallet(receiver)
            total = sum(p[1] for p in PAYMENTS)
            wait_until(lambda: r.getbalances()["mine"]["trusted"] == total, 30, what="%s paid" % receiver)
            self.own[receiver] = r.sendtoaddress(m.getnewaddress("", "mweb"), OWN_PAYMENT)
            wait_until(lambda: self.own[receiver] in a.getrawmempool(), 30, what="own payment in A's mempool")
        self.mine()
        for receiver, index, _ in RECEIVERS:
            self.heights[(receiver, "own")] = a.tip()
            r = self.wallet(receiver)
            wait_until(lambda: r.getbalances()["mine"]["untrusted_pending"] == 0, 30, what="own payment confirmed")
            [change] = [c for c in r.listunspent() if c["amount"] not in [p[1] for p in PAYMENTS]]
            self.change[receiver] = change
            self.balances[receiver] = r.getbalances()["mine"]["trusted"]

        # The output id of each coin, as the first look at the wallet finds it.
        self.coin_ids = {}
        for situation in ("as it is", "after restart", "after rescan", "restored from backup"):
            if situation == "after restart":
                for node in self.nodes:
                    node.stop()
                self.start_nodes()
            for receiver, index, _ in RECEIVERS:
                name = receiver
                if situation == "after rescan":
                    self.wallet(receiver).rescanblockchain()
                elif situation == "restored from backup":
                    name = receiver + "-restored"
                    self.nodes[index].restorewallet(name, self.backups[receiver])
                    r = self.wallet(name)
                    wait_until(lambda: r.getbalances()["mine"]["trusted"] == self.balances[receiver], 60,
                               what="%s rescanned" % name)
                self.check_history(situation, receiver, name)

    def check_history(self, situation, receiver, name):
        """Each coin of the receiver is listed once in every listing, with its amount, address, confirmations and
        category, and the GUI's rows show the same; the change of the wallet's own payment is no receipt where the
        wallet knows that payment, and one receipt where it learned the change from the block alone."""
        r = self.wallet(name)
        where = "%s, %s" % (name, situation)
        tip = self.nodes[0].tip()
        listed = r.listtransactions("*", 1000)
        since = r.listsinceblock()["transactions"]
        rows = r.listwallettransactions()
        by_address = {e["address"]: e for e in r.listreceivedbyaddress(0, True)}
        by_label = {e["label"]: e for e in r.listreceivedbylabel(0, True)}
        knows_own_payment = self.own[receiver] in [e["txid"] for e in listed]
        # A wallet restored from a backup older than its own payment learns that payment from the block alone:
        # the spent coin and the change, without the output it paid.
        check(knows_own_payment, situation != "restored from backup", where)
        change = self.change[receiver]

        coins = [(label, self.addresses[receiver][label], amount, self.heights[(receiver, amount)])
                 for label, amount, _ in PAYMENTS]
        if not knows_own_payment:
            coins.append((None, change["address"], change["amount"], self.heights[(receiver, "own")]))
        else:
            # Change of a payment the wallet made: no receipt in either view.
            for entries in (listed, since, rows):
                check([e for e in entries if e["amount"] == change["amount"]], [], where)
        txids = {}
        for label, address, amount, height in coins:
            found = [e for e in listed if e["category"] == "receive" and e["amount"] == amount]
            check(len(found), 1, (where, amount, listed))
            coin_id, txid = found[0].get("mweb_out"), found[0]["txid"]
            assert coin_id, found
            check(self.coin_ids.setdefault((receiver, amount), coin_id), coin_id, where)
            txids.setdefault(label, []).append(txid)
            depth = tip - height + 1
            for entries, what in ((listed, "listtransactions"), (since, "listsinceblock")):
                found = [e for e in entries if e.get("mweb_out") == coin_id]
                check([(e["category"], e["amount"], e["address"], e.get("label"), e["confirmations"], e["txid"])
                       for e in found], [("receive", amount, address, label, depth, txid)], (what, where))
            tx = r.gettransaction(txid)
            check(tx["confirmations"], depth, where)
            check([(d["category"], d["amount"], d["address"]) for d in tx["details"] if d.get("mweb_out") == coin_id],
                  [("receive", amount, address)], where)
            gui = [e for e in rows if e.get("mweb_out") == coin_id]
            check([(e["type"], e["amount"], e["address"], e["txid"], e["confirmations"]) for e in gui],
                  [("RecvWithAddress", amount, address, txid, depth)], where)

        # The tallies: each labelled address with the sum of its coins and one txid per coin.
        for label, address in self.addresses[receiver].items():
            paid = [(amount, height) for l, a, amount, height in coins if l == label]
            entry = by_address[address]
            check((entry["amount"], entry["label"], sorted(entry["txids"]), entry["confirmations"]),
                  (sum(p[0] for p in paid), label, sorted(txids[label]), min(tip - p[1] + 1 for p in paid)), where)
            check((by_label[label]["amount"], by_label[label]["confirmations"]),
                  (entry["amount"], entry["confirmations"]), where)

        if knows_own_payment:
            sends = [e for e in listed if e["category"] == "send"]
            check([(e["amount"], e["txid"]) for e in sends], [(-OWN_PAYMENT, self.own[receiver])], where)
            check([(e["amount"], e["txid"]) for e in rows if e["type"] == "SendToAddress"],
                  [(-OWN_PAYMENT, self.own[receiver])], where)


if __name__ == "__main__":
    WalletMwebHistoryTest().main()
