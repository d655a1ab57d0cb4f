#!/usr/bin/env python3
"""listtransactions in vornd: pages of the history (count, skip, the 32-bit edge),
the label filter and the argument errors; the categories of coinbase receipts at
depth 0 (block invalidated), 1 to 100 and 101, of a HogEx output paying the wallet
(a peg-out from another wallet) before and after its sixth confirmation, and the
sent entry of a peg-out paying someone else."""
import random

from framework import mining
from framework.keys import COINBASE_MATURITY
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until

INT32_MAX = 2**31 - 1
MWEB_HEIGHT = 450  # past the regtest MWEB activation height
HOGEX_MATURITY = 6

# (args, code, message) of refused listtransactions calls.
ARG_ERRORS = [
    (("",), -8, 'Label argument must be a valid label name or "*".'),
    (("*", -1), -8, "Negative count"),
    (("*", 10, -1), -8, "Negative from"),
    (("*", -1, -1), -8, "Negative count"),
    ((None, 10, -5), -8, "Negative from"),
    (("*", "10"), None, None),
    ((7,), None, None),
]


def key_of(entry):
    return (entry["txid"], entry["category"], entry.get("vout"), entry.get("mweb_out"), entry["amount"])


class WalletHistoryTest(VornTestFramework):
    def set_test_params(self):
        self.extra_args = [["-mintxfee=0.00001"]]

    def run_test(self):
        node = self.nodes[0]
        self.node = node
        node.createwallet("w")
        node.createwallet("other")
        self.w = node.get_wallet_rpc("w")
        self.other = node.get_wallet_rpc("other")
        self.check_coinbase_categories()
        self.check_labels_and_pages()
        self.check_errors()
        self.check_hogex_and_pegout()

    def coinbase_entry(self, txid):
        [entry] = [e for e in self.w.listtransactions("*", 1000) if e["txid"] == txid]
        return entry["category"], entry["confirmations"]

    def check_coinbase_categories(self):
        node, w = self.node, self.w
        [block] = mining.generate(node, 1, w.getnewaddress())
        txid = node.getblock(block)["tx"][0]
        assert_equal(self.coinbase_entry(txid), ("immature", 1))
        [entry] = w.listtransactions()
        assert_equal(entry["generated"], True)
        assert "fee" not in entry and "abandoned" not in entry, entry

        node.invalidateblock(block)
        wait_until(lambda: self.coinbase_entry(txid)[0] == "orphan", 60, what="the coinbase orphaned")
        assert_equal(self.coinbase_entry(txid), ("orphan", 0))
        node.reconsiderblock(block)
        wait_until(lambda: self.coinbase_entry(txid) == ("immature", 1), 60, what="the coinbase back in the chain")

        mining.generate(node, COINBASE_MATURITY - 1, OP_TRUE_ADDRESS)
        assert_equal(self.coinbase_entry(txid), ("immature", COINBASE_MATURITY))
        mining.generate(node, 1, OP_TRUE_ADDRESS)
        assert_equal(self.coinbase_entry(txid), ("generate", COINBASE_MATURITY + 1))

    def check_labels_and_pages(self):
        node, w, other = self.node, self.w, self.other
        lab1, lab2 = w.getnewaddress("lab1"), w.getnewaddress("lab2")
        unlabelled = w.getrawchangeaddress()
        self_pay = w.sendtoaddress(lab1, 1)
        w.sendtoaddress(other.getnewaddress(), 10)
        mining.generate(node, 1, OP_TRUE_ADDRESS)
        paid = [other.sendtoaddress(lab2, 1), other.sendtoaddress(lab1, 0.5), other.sendtoaddress(unlabelled, 0.25)]
        wait_until(lambda: len(w.listtransactions("*", 1000)) == 7, 60, what="the payments from the other wallet")
        full = w.listtransactions("*", 1000)

        # Oldest first; the self-payment gives a send and a receive entry of one transaction.
        assert_equal(full[0]["category"], "generate")
        assert_equal(sorted(e["category"] for e in full if e["txid"] == self_pay), ["receive", "send"])
        assert_equal([e["txid"] for e in full[-3:]], paid)
        assert_equal(w.listtransactions(), full)
        assert_equal(w.listtransactions("*", 3), full[-3:])

        # A label lists only its received entries, never a send; the empty label matches no address-book entry.
        for label, expected in (("lab1", [self_pay, paid[1]]), ("lab2", [paid[0]]), ("nobody", [])):
            entries = w.listtransactions(label, 1000)
            assert_equal([e["txid"] for e in entries], expected)
            assert all(e["category"] == "receive" and e["label"] == label for e in entries), entries

        # Pages of any size join to the full list; each page is the slice counted from the newest entry.
        rng = random.Random(54)
        n = len(full)
        for _ in range(12):
            count, skip = rng.randint(0, n + 2), rng.randint(0, n + 2)
            assert_equal(w.listtransactions("*", count, skip), full[max(0, n - skip - count):max(0, n - skip)])
        for count in range(1, n + 1):
            joined = []
            for skip in range(0, n, count):
                joined = w.listtransactions("*", count, skip) + joined
            assert_equal(joined, full)
        assert_equal(w.listtransactions("*", INT32_MAX, 1), full[:-1])
        assert_equal(w.listtransactions("*", INT32_MAX, INT32_MAX), [])
        assert_equal(w.listtransactions("*", 0), [])
        assert_equal(w.listtransactions(count=2, skip=1), full[-3:-1])
        assert_equal(w.listtransactions(dummy="*", count=2), full[-2:])

    def check_errors(self):
        for args, code, message in ARG_ERRORS:
            assert_raises_rpc_error(code, message, self.w.listtransactions, *args)

    def check_hogex_and_pegout(self):
        node, w, other = self.node, self.w, self.other
        height = node.getblockcount()
        mining.generate(node, MWEB_HEIGHT - height, OP_TRUE_ADDRESS)
        # All of the other wallet's coins move into MWEB, so its payment to the wallet is a peg-out.
        other.sendtoaddress(other.getnewaddress("", "mweb"), other.getbalance(), "", "", True)
        mining.generate(node, 1, OP_TRUE_ADDRESS)
        target = w.getnewaddress("hx")
        pegout = other.sendtoaddress(target, 2)
        [block] = mining.generate(node, 1, OP_TRUE_ADDRESS)
        hogex = node.getblock(block)["tx"][-1]

        # The sender's entry of a peg-out paying someone else: no output position of either kind.
        sends = [e for e in other.listtransactions("*", 1000) if e["txid"] == pegout and e["category"] == "send"]
        [send] = [e for e in sends if e.get("address") == target]
        assert "vout" not in send and "mweb_out" not in send, send
        assert_equal(float(send["amount"]), -2.0)

        def hogex_entry():
            entries = [e for e in w.listtransactions("hx", 1000) if e["txid"] == hogex]
            assert_equal(len(entries), 1)
            return entries[0]

        for depth in range(1, HOGEX_MATURITY):
            entry = hogex_entry()
            assert_equal((entry["category"], entry["confirmations"], entry["address"]), ("immature", depth, target))
            assert "generated" not in entry and "vout" in entry, entry
            mining.generate(node, 1, OP_TRUE_ADDRESS)
        entry = hogex_entry()
        assert_equal((entry["category"], entry["confirmations"]), ("hogex", HOGEX_MATURITY))
        assert_equal(float(entry["amount"]), 2.0)


if __name__ == "__main__":
    WalletHistoryTest().main()
