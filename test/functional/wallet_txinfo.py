#!/usr/bin/env python3
"""Single wallet transactions and the GUI's records over RPC in vornd: gettransaction
(net amount and fee of a payment, a payment to an own labelled address, an immature
coinbase, the decoded form, an MWEB coin the wallet found in a block without its
transaction, errors) and listwallettransactions (order, record kinds, a received
peg-out, fee and abandoned on debit rows, the txid filter, errors)."""
import os
import struct

from framework import mining
from framework.keys import Key, tovrani, vn
from framework.messages import OP_TRUE_ADDRESS, ser_string
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until
from framework.walletfile import WalletFile, record_key

COIN = 100000000
STRANGER = Key(0x57A9)  # known to no wallet
WATCHED = Key(0x3A7C4)  # watched by the wallet "watch" without its private key
WALLET_FLAG_DISABLE_PRIVATE_KEYS = 1 << 32
FEATURE_LEVEL_HD = 130000
OP_CHECKSIG = 0xAC
# Beyond the regtest MWEB activation height.
MWEB_HEIGHT = 450
UNKNOWN = "11" * 32
NOT_FOUND = "Invalid or non-wallet transaction id"


class WalletTxInfoTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def mine(self, count=1):
        mining.generate(self.node, count, OP_TRUE_ADDRESS)

    def in_mempool(self, txid, what):
        wait_until(lambda: txid in self.node.getrawmempool(), 60, what=what)

    def fee_of(self, w, txid):
        """Inputs minus outputs of a wallet transaction whose inputs all come from w's transactions, in tovrani."""
        decoded = w.gettransaction(txid, True, True)["decoded"]
        spent = sum(tovrani(w.gettransaction(i["txid"], True, True)["decoded"]["vout"][i["vout"]]["value"])
                    for i in decoded["vin"])
        return spent - sum(tovrani(o["value"]) for o in decoded["vout"])

    def vout_to(self, w, txid, address):
        [n] = [o["n"] for o in w.gettransaction(txid, True, True)["decoded"]["vout"]
               if address in o["scriptPubKey"].get("addresses", [])]
        return n

    def run_test(self):
        self.node = self.nodes[0]
        # A wallet without private keys watching WATCHED, at the HD feature level (no key pool filled at loading).
        watch = WalletFile(min_version=FEATURE_LEVEL_HD)
        watch.records[record_key("flags")] = struct.pack("<Q", WALLET_FLAG_DISABLE_PRIVATE_KEYS)
        for script in (WATCHED.script, ser_string(WATCHED.pubkey) + bytes([OP_CHECKSIG])):
            watch.records[record_key("watchs", ser_string(script))] = b"1"
        watch.write_sqlite(os.path.join(self.node.chaindir, "wallets", "watch"))
        self.node.start(["-wallet=watch"])
        node = self.node
        self.check_help()
        for name in ("w", "other", "m", "recv"):
            node.createwallet(name)
        self.w, self.other = node.get_wallet_rpc("w"), node.get_wallet_rpc("other")
        self.check_errors_and_empty()
        self.check_coinbase()
        self.check_payments()
        self.check_other()
        self.check_watchonly()
        self.check_mweb()
        self.check_order()
        node.stop()

    def check_help(self):
        for name, usage in (("gettransaction", 'gettransaction "txid" ( include_watchonly verbose )'),
                            ("listwallettransactions", 'listwallettransactions ( "txid" )')):
            text = self.node.help(name)
            assert text.startswith(usage) and "Result:" in text and "Examples:" in text, text

    def check_errors_and_empty(self):
        w = self.w
        assert_equal(w.listwallettransactions(), [])
        for call, args, code, message in [
            (w.gettransaction, [UNKNOWN], -5, NOT_FOUND),
            (w.gettransaction, [UNKNOWN, True, True], -5, NOT_FOUND),
            (w.gettransaction, ["00" * 31], -8, None),
            (w.gettransaction, ["zz" * 32], -8, None),
            (w.listwallettransactions, [UNKNOWN], -5, NOT_FOUND),
            (w.listwallettransactions, ["00" * 31], -8, None),
            (w.gettransaction, [UNKNOWN, "yes"], None, None),
            (w.listwallettransactions, [1], None, None),
        ]:
            assert_raises_rpc_error(code, message, call, *args)

    def check_coinbase(self):
        w, node = self.w, self.node
        address = w.getnewaddress("miner")
        [block] = mining.generate(node, 1, address)
        coinbase = node.getblock(block)["tx"][0]
        wait_until(lambda: len(w.listwallettransactions()) == 1, 60, what="the coinbase in the wallet")
        tx = w.gettransaction(coinbase)
        value = tovrani(node.getrawtransaction(coinbase, True, block)["vout"][0]["value"])
        # Immature: no credit yet, no fee, the full output in one "immature" detail.
        assert_equal(tovrani(tx["amount"]), 0)
        assert "fee" not in tx
        assert_equal((tx["confirmations"], tx["generated"], tx["blockhash"], tx["txid"]), (1, True, block, coinbase))
        [detail] = tx["details"]
        assert_equal(detail, {"address": address, "category": "immature", "amount": detail["amount"], "label": "miner", "vout": 0})
        assert_equal(tovrani(detail["amount"]), value)
        [record] = w.listwallettransactions()
        assert_equal((record["type"], tovrani(record["amount"]), record["address"], record["label"], record["vout"]),
                     ("Generated", value, address, "miner", 0))
        assert "fee" not in record and "abandoned" not in record
        # Past maturity and the MWEB activation height.
        self.mine(MWEB_HEIGHT)
        wait_until(lambda: w.gettransaction(coinbase)["confirmations"] == MWEB_HEIGHT + 1, 60, what="the coinbase matured")
        tx = w.gettransaction(coinbase)
        assert_equal((tovrani(tx["amount"]), tx["details"][0]["category"]), (value, "generate"))

    def check_payments(self):
        w, other = self.w, self.other
        # A payment of 1 to another wallet.
        to_other = other.getnewaddress()
        paid = w.sendtoaddress(to_other, 1)
        self.in_mempool(paid, "the payment")
        fee = self.fee_of(w, paid)
        assert fee > 0
        tx = w.gettransaction(paid)
        assert_equal((tovrani(tx["amount"]), tovrani(tx["fee"])), (-COIN, -fee))
        assert_equal(list(tx)[:2], ["amount", "fee"])
        assert_equal(list(tx)[-2:], ["details", "hex"])
        assert_equal(tx["hex"], self.node.getrawtransaction(paid))
        assert_equal(tx["confirmations"], 0)
        [detail] = tx["details"]
        assert_equal(detail, {"address": to_other, "category": "send", "amount": detail["amount"],
                              "vout": self.vout_to(w, paid, to_other), "fee": detail["fee"], "abandoned": False})
        assert_equal((tovrani(detail["amount"]), tovrani(detail["fee"])), (-COIN, -fee))
        # verbose: the decoded transaction, last, without its hex.
        verbose = w.gettransaction(paid, False, True)
        assert_equal(list(verbose)[-3:], ["details", "hex", "decoded"])
        assert_equal(verbose["decoded"]["txid"], paid)
        assert "hex" not in verbose["decoded"]
        assert "decoded" not in w.gettransaction(paid, False, False)
        # The receiving wallet sees a received amount and no fee.
        wait_until(lambda: other.listwallettransactions() != [], 60, what="the payment in the receiving wallet")
        received = other.gettransaction(paid)
        assert_equal(tovrani(received["amount"]), COIN)
        assert "fee" not in received
        assert_equal([(d["category"], tovrani(d["amount"])) for d in received["details"]], [("receive", COIN)])

        # The record of the payment: a debit row with the fee and the abandoned flag.
        [record] = w.listwallettransactions(paid)
        assert_equal((record["type"], record["address"], tovrani(record["amount"]), tovrani(record["net"])),
                     ("SendToAddress", to_other, -COIN, -COIN - fee))
        assert_equal((tovrani(record["fee"]), record["abandoned"]), (fee, False))
        assert_equal((record["txid"], record["confirmations"]), (paid, 0))
        [credit] = other.listwallettransactions(paid)
        assert_equal((credit["type"], credit["address"], tovrani(credit["amount"])), ("RecvWithAddress", to_other, COIN))
        assert "fee" not in credit and "abandoned" not in credit
        self.mine()

        # A payment to an own labelled address: a send and a receive detail, none for the change.
        own = w.getnewaddress("lab")
        to_self = w.sendtoaddress(own, 2)
        self.in_mempool(to_self, "the payment to self")
        fee = self.fee_of(w, to_self)
        tx = w.gettransaction(to_self)
        assert_equal((tovrani(tx["amount"]), tovrani(tx["fee"])), (0, -fee))
        vout = self.vout_to(w, to_self, own)
        assert_equal([(d["category"], tovrani(d["amount"]), d["address"], d["label"], d["vout"]) for d in tx["details"]],
                     [("send", -2 * COIN, own, "lab", vout), ("receive", 2 * COIN, own, "lab", vout)])
        [record] = w.listwallettransactions(to_self)
        assert_equal((record["type"], tovrani(record["net"])), ("SendToSelf", -fee))
        self.mine()
        self.to_other, self.paid, self.to_self, self.own = to_other, paid, to_self, own

    def check_other(self):
        """Inputs of two wallets: the record of each is one "Other" row without address or index."""
        w, other, node = self.w, self.other, self.node
        inputs = [{"txid": self.to_self, "vout": self.vout_to(w, self.to_self, self.own)},
                  {"txid": self.paid, "vout": self.vout_to(w, self.paid, self.to_other)}]
        raw = node.createrawtransaction(inputs, [{STRANGER.address: vn(3 * COIN - 100000)}])
        half = w.signrawtransactionwithwallet(raw)
        signed = other.signrawtransactionwithwallet(half["hex"])
        assert_equal(signed["complete"], True)
        mixed = node.sendrawtransaction(signed["hex"])
        wait_until(lambda: w.listwallettransactions(mixed) != [], 60, what="the mixed spend in the wallet")
        for wallet, spent in ((w, 2 * COIN), (other, COIN)):
            [record] = wallet.listwallettransactions(mixed)
            assert_equal((record["type"], tovrani(record["amount"]), tovrani(record["net"])), ("Other", -spent, -spent))
            for key in ("address", "vout", "mweb_out", "pegout", "label"):
                assert key not in record, record
        self.mine()

    def check_watchonly(self):
        """The ownership filter: watch-only coins count by default only in a wallet without private keys."""
        w, watch = self.w, self.node.get_wallet_rpc("watch")
        txid = w.sendtoaddress(WATCHED.address, 2)
        self.in_mempool(txid, "the payment to the watched key")
        wait_until(lambda: watch.listwallettransactions() != [], 60, what="the payment in the watching wallet")
        for args, amount, details in [
            ([txid], 2 * COIN, [("receive", 2 * COIN, True)]),
            ([txid, True], 2 * COIN, [("receive", 2 * COIN, True)]),
            ([txid, False], 0, []),
        ]:
            tx = watch.gettransaction(*args)
            assert_equal(tovrani(tx["amount"]), amount)
            assert "fee" not in tx
            assert_equal([(d["category"], tovrani(d["amount"]), d.get("involvesWatchonly")) for d in tx["details"]], details)
        # The records always take watch-only coins.
        [record] = watch.listwallettransactions(txid)
        assert_equal((record["type"], record["address"], record["involvesWatchonly"]), ("RecvWithAddress", WATCHED.address, True))
        # The paying wallet with keys: no watch-only coin involved, nothing changes with the flag.
        assert_equal(w.gettransaction(txid, True)["details"], w.gettransaction(txid, False)["details"])
        assert "involvesWatchonly" not in w.listwallettransactions(txid)[0]
        self.mine()

    def check_mweb(self):
        w, node = self.w, self.node
        m, recv = node.get_wallet_rpc("m"), node.get_wallet_rpc("recv")
        # m holds MWEB coins only.
        pegin = w.sendtoaddress(m.getnewaddress("", "mweb"), 10)
        self.in_mempool(pegin, "the peg-in")
        self.mine()
        wait_until(lambda: tovrani(m.getbalance()) == 10 * COIN, 60, what="the MWEB coin of m")

        # A payment from MWEB coins to a transparent address of w is a peg-out.
        pegout_to = w.getnewaddress("back")
        pegout = m.sendtoaddress(pegout_to, 3)
        self.in_mempool(pegout, "the peg-out")
        self.mine()
        wait_until(lambda: any("pegout" in r for r in w.listwallettransactions()), 60, what="the peg-out record")
        [record] = [r for r in w.listwallettransactions() if "pegout" in r]
        kernel, position = record["pegout"].split(":")
        assert_equal((len(kernel), int(kernel, 16) != 0, position), (64, True, "0"))
        assert_equal((record["type"], record["address"], record["label"], tovrani(record["amount"])),
                     ("RecvWithAddress", pegout_to, "back", 3 * COIN))
        for key in ("vout", "mweb_out", "fee", "abandoned"):
            assert key not in record, record

        # An MWEB coin found in a block while its transaction was never seen: a record of its own.
        stealth = recv.getnewaddress("", "mweb")
        node.unloadwallet("recv")
        sent = m.sendtoaddress(stealth, 1)
        self.in_mempool(sent, "the MWEB payment")
        self.mine()
        node.loadwallet("recv")
        recv = node.get_wallet_rpc("recv")
        wait_until(lambda: recv.listwallettransactions() != [], 60, what="the MWEB coin found on loading")
        [record] = recv.listwallettransactions()
        assert_equal((record["type"], tovrani(record["amount"]), len(record["mweb_out"])), ("RecvWithAddress", COIN, 64))
        tx = recv.gettransaction(record["txid"])
        assert record["txid"] != sent
        assert_equal(tx["txid"], record["txid"])
        assert_equal(tx["partial_mweb"], {"received": {"output_id": record["mweb_out"], "amount": COIN}})
        assert_equal((tovrani(tx["amount"]), tx["confirmations"]), (COIN, 1))
        assert_equal(recv.listwallettransactions(record["txid"]), [record])

    def check_order(self):
        """Unconfirmed records first, then by decreasing height."""
        w = self.w
        pending = w.sendtoaddress(STRANGER.address, 1)
        self.in_mempool(pending, "the pending payment")
        records = w.listwallettransactions()
        assert_equal(records[0]["txid"], pending)
        assert_equal([r["confirmations"] for r in records[:1]], [0])
        heights = [r["blockheight"] for r in records[1:]]
        assert all(r["confirmations"] > 0 for r in records[1:]), records
        assert_equal(heights, sorted(heights, reverse=True))
        assert len(set(heights)) > 3, heights


if __name__ == "__main__":
    WalletTxInfoTest().main()
