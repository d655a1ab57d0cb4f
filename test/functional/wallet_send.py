#!/usr/bin/env python3
"""Paying from a wallet: sendtoaddress, sendmany and settxfee in a running vornd.
The order in which a request with several faults is refused, the fee arguments
and their combinations, the rate an explicit fee_rate pays, BIP125 signalling,
the MWEB recipient limit and the fee setting. Every send checks that the payer's
balance fell by exactly the amounts and the fee; every refusal checks that the
wallet, its key pool and the mempool are unchanged."""
import decimal

from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error

COIN = 100000000
PASS = "send test pass phrase"
CONF_MSG = ("Cannot specify both conf_target and fee_rate. Please provide either a confirmation target in blocks "
            "for automatic fee estimation, or an explicit fee rate.")
MODE_MSG = "Cannot specify both estimate_mode and fee_rate"
MODES_MSG = 'Invalid estimate_mode parameter, must be one of: "unset", "economical", "conservative"'
MAXFEE_MSG = "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)"


def tov(amount):
    return int(decimal.Decimal(amount) * COIN)


class WalletSendTest(VornTestFramework):
    def set_test_params(self):
        self.extra_args = [["-mintxfee=0.00001"]]

    # --- observing the wallet -------------------------------------------------

    def spendable(self, w):
        mine = w.getbalances()["mine"]
        return tov(mine["trusted"]) + tov(mine["untrusted_pending"])

    def snapshot(self, w):
        # A full pool first: a key reserved by the call and not given back then shows as a smaller pool.
        info = w.getwalletinfo()
        if info["private_keys_enabled"] and info.get("unlocked_until", 1) != 0:
            w.keypoolrefill()
            info = w.getwalletinfo()
        return (self.spendable(w), info["txcount"], info["keypoolsize"], info.get("keypoolsize_hd_internal"),
                sorted(self.node.getrawmempool()))

    def refused(self, w, code, message, method, *args):
        """The call fails with code/message and leaves the wallet and the mempool as they were."""
        before = self.snapshot(w)
        assert_raises_rpc_error(code, message, getattr(w, method), *args)
        assert_equal(self.snapshot(w), before)

    def paid(self, w, method, *args, amounts, subtract=False):
        """Runs a send; the payer's balance fell by the amounts plus the fee (the amounts only when the
        recipients pay the fee). Returns the reply and the mempool entry."""
        before = self.spendable(w)
        reply = getattr(w, method)(*args)
        txid = reply["txid"] if isinstance(reply, dict) else reply
        assert_equal(len(txid), 64)
        entry = self.node.getmempoolentry(txid)
        fee = tov(entry["fee"])
        assert fee > 0
        spent = sum(tov(a) for a in amounts) + (0 if subtract else fee)
        assert_equal(self.spendable(w), before - spent)
        return reply, entry

    def mine(self, n=1):
        self.node.generatetoaddress(n, self.sink)

    # --- the test -------------------------------------------------------------

    def run_test(self):
        self.node = self.nodes[0]
        node = self.node
        node.createwallet("w")
        node.createwallet("other")
        node.createwallet("enc", False, False, PASS)
        node.createwallet("nokeys", True)
        self.w = node.get_wallet_rpc("w")
        self.other = node.get_wallet_rpc("other")
        self.sink = self.other.getnewaddress()
        node.generatetoaddress(131, self.w.getnewaddress())

        self.error_orders()
        self.fee_arguments()
        self.explicit_rate()
        self.huge_rates()
        self.recipients()
        self.settxfee()

    def error_orders(self):
        w, to = self.w, self.other.getnewaddress()
        enc = self.node.get_wallet_rpc("enc")
        enc_to = enc.getnewaddress()
        nokeys = self.node.get_wallet_rpc("nokeys")
        cases = [
            # A locked wallet: sendtoaddress checks the unlock before the address, sendmany after it.
            (enc, -13, "Error: Please enter the wallet passphrase with walletpassphrase first.", "sendtoaddress", "bad", 1),
            (enc, -13, "walletpassphrase first", "sendtoaddress", enc_to, "x"),
            (enc, -5, "Invalid Vorn address: bad", "sendmany", "", {"bad": 1}),
            (enc, -3, "Invalid amount", "sendmany", "", {enc_to: "x"}),
            (enc, -13, "walletpassphrase first", "sendmany", "", {enc_to: 1}),
            (enc, -13, "walletpassphrase first", "sendmany", "", {}),
            # Fee arguments come before the unlock check in both; avoid_reuse before the fee arguments.
            (enc, -8, "Invalid conf_target", "sendtoaddress", "bad", 1, None, None, None, None, 0),
            (enc, -8, MODES_MSG, "sendmany", "", {"bad": 1}, None, None, None, None, None, "fast"),
            (enc, -4, 'wallet does not have the "avoid reuse" feature enabled',
             "sendtoaddress", "bad", 1, None, None, None, None, 0, None, True),
            # The dummy is checked before the amounts are looked at.
            (enc, -8, 'Dummy value must be set to ""', "sendmany", "x", {"bad": 1}),
            (w, -8, 'Dummy value must be set to ""', "sendmany", "x", {to: 1}),
            # An unlocked wallet: address, then amount, then assembly.
            (w, -5, "Invalid Vorn address: bad", "sendtoaddress", "bad", "x"),
            (w, -3, "Invalid amount", "sendtoaddress", to, "x"),
            (w, -3, "Amount out of range", "sendtoaddress", to, -1),
            (w, -3, "Amount is not a number or string", "sendtoaddress", to, None),
            (w, -6, "Insufficient funds", "sendtoaddress", to, 1000000),
            (w, -6, "Transaction must have at least one recipient", "sendmany", "", {}),
            # A wallet without private keys refuses after the arguments were read.
            (nokeys, -5, "Invalid Vorn address: bad", "sendtoaddress", "bad", 1),
            (nokeys, -4, "Error: Private keys are disabled for this wallet", "sendtoaddress", to, 1),
            (nokeys, -4, "Error: Private keys are disabled for this wallet", "sendmany", "", {to: 1}),
        ]
        for wallet, code, message, method, *args in cases:
            self.refused(wallet, code, message, method, *args)

        # Two texts of one destination are duplicates (bech32 decodes in upper case too).
        self.refused(w, -8, "Invalid parameter, duplicated address: " + to.upper(), "sendmany", "", {to: 1, to.upper(): 2})

        # Unlocked, the encrypted wallet gets as far as assembly.
        enc.walletpassphrase(PASS, 60)
        self.refused(enc, -6, "Insufficient funds", "sendtoaddress", enc_to, 1)
        enc.walletlock()

    def fee_arguments(self):
        w, to = self.w, self.other.getnewaddress()
        max_target = int(assert_raises_rpc_error(-8, "Invalid conf_target, must be between 1 and ",
                                                 w.sendtoaddress, to, 1, None, None, None, None, 0)["message"].split()[-1])
        assert max_target > 1
        # (conf_target, estimate_mode, fee_rate) -> error, or None when accepted.
        cases = [
            (2, None, 1, (-8, CONF_MSG)),
            (2, "unset", 1, (-8, CONF_MSG)),
            (None, "UNSET", 1, (-8, MODE_MSG)),
            (None, "economical", 1, (-8, MODE_MSG)),
            (None, "fast", None, (-8, MODES_MSG)),
            (0, None, None, (-8, "Invalid conf_target, must be between 1 and %d" % max_target)),
            (max_target + 1, None, None, (-8, "Invalid conf_target, must be between 1 and %d" % max_target)),
            (None, None, "x", (-3, "Invalid amount")),
            (None, None, -1, (-3, "Amount out of range")),
            (None, None, "0.000000001", (-3, "Invalid amount")),
            # A rate below 1 tov per 1000 vB is 0 and meets the wallet minimum.
            (None, None, "0.0001", (-6, "lower than the minimum fee rate")),
            (None, "unset", 2, None),
            (None, "UNSET", None, None),
            (None, "ECONOMICAL", None, None),
            (None, "Conservative", None, None),
            (1, None, None, None),
            (max_target, "economical", None, None),
        ]
        for conf_target, mode, rate, error in cases:
            args = (None, None, None, None, conf_target, mode, None, rate)
            many_args = (None, None, None, None, conf_target, mode, rate)
            if error is None:
                self.paid(w, "sendtoaddress", to, "0.1", *args, amounts=["0.1"])
                self.paid(w, "sendmany", "", {to: "0.1"}, *many_args, amounts=["0.1"])
            else:
                self.refused(w, *error, "sendtoaddress", to, "0.1", *args)
                self.refused(w, *error, "sendmany", "", {to: "0.1"}, *many_args)
        self.mine()

    def explicit_rate(self):
        w, to = self.w, self.other.getnewaddress()
        # 1.2345 tov/vB is kept per 1000 vB as a whole number: 1234.
        for method, args in [("sendtoaddress", (to, 1, None, None, None, None, None, None, None, "1.2345", True)),
                             ("sendmany", ("", {to: 1}, None, None, None, None, None, None, "1.2345", True))]:
            reply, entry = self.paid(w, method, *args, amounts=[1])
            assert_equal(list(reply), ["txid", "fee_reason"])
            assert_equal(reply["fee_reason"], "PayTxFee set")
            # The fee pays for the size estimated before signing: a signature may come out a byte shorter.
            assert entry["vsize"] * 1234 // 1000 <= tov(entry["fee"]) <= (entry["vsize"] + 1) * 1234 // 1000, entry
            # An explicit rate signals BIP125 although the wallet default does not.
            assert_equal(entry["bip125-replaceable"], True)

        # replaceable false wins over the rate; without a rate the wallet default (off) holds.
        cases = [
            ("sendtoaddress", (to, 1, None, None, None, False, None, None, None, 2), False),
            ("sendmany", ("", {to: 1}, None, None, None, False, None, None, 2), False),
            ("sendtoaddress", (to, 1, None, None, None, True), True),
            ("sendtoaddress", (to, 1), False),
            ("sendmany", ("", {to: 1}), False),
        ]
        for method, args, signals in cases:
            _, entry = self.paid(w, method, *args, amounts=[1])
            assert_equal(entry["bip125-replaceable"], signals)

        # Without a rate the fallback fee applies (no estimates on a fresh chain).
        reply, _ = self.paid(w, "sendtoaddress", to, 1, None, None, None, None, None, None, None, None, True,
                             amounts=[1])
        assert_equal(reply["fee_reason"], "Fallback fee")
        self.mine()

    def huge_rates(self):
        w, to = self.w, self.other.getnewaddress()
        # Rates whose per-kvB value times 1000 does not fit 64 bits still make a fee far above -maxtxfee.
        for rate in ["92233721", "100000000", "120000000"]:
            self.refused(w, -6, MAXFEE_MSG, "sendtoaddress", to, 1, None, None, None, None, None, None, None, rate)
            self.refused(w, -6, MAXFEE_MSG, "sendmany", "", {to: 1}, None, None, None, None, None, None, rate)

    def recipients(self):
        w = self.w
        a, b = self.other.getnewaddress(), self.other.getnewaddress()
        stealth = self.other.getnewaddress("", "mweb")
        other_before = self.spendable(self.other)

        # The fee is shared by the recipients named in subtractfeefrom; unknown names are ignored.
        _, entry = self.paid(w, "sendmany", "", {a: 2, b: 3}, None, "pay", [a, b, self.sink],
                             amounts=[2, 3], subtract=True)
        # One recipient pays its own fee.
        _, entry2 = self.paid(w, "sendtoaddress", a, 1, "c", "to", True, amounts=[1], subtract=True)
        # Names only in subtractfeefrom have no effect: the sender pays.
        self.paid(w, "sendmany", "", {b: 1}, None, "", [a], amounts=[1])
        self.mine()
        received = 2 + 3 + 1 + 1
        assert_equal(self.spendable(self.other) - other_before,
                     received * COIN - tov(entry["fee"]) - tov(entry2["fee"]))

        # MWEB stealth addresses: one together with any other recipient is refused by assembly.
        for amounts in [{stealth: 1, a: 1}, {a: 1, stealth: 1}]:
            self.refused(w, -6, "Only one MWEB recipient supported at this time", "sendmany", "", amounts)

    def settxfee(self):
        w, to = self.w, self.other.getnewaddress()
        cases = [
            ("0.000005", "txfee cannot be less than min relay tx fee (0.00001000 VN/kvB)"),
            ("0.2", "txfee cannot be more than wallet max tx fee (0.10000000 VN/kvB)"),
            ("x", "Invalid amount"),
        ]
        for amount, message in cases:
            self.refused(w, -8 if "txfee" in message else -3, message, "settxfee", amount)
            assert_equal(w.getwalletinfo()["paytxfee"], 0)

        assert_equal(w.settxfee("0.0002"), True)
        assert_equal(w.getwalletinfo()["paytxfee"], decimal.Decimal("0.0002"))
        reply, entry = self.paid(w, "sendtoaddress", to, 1, None, None, None, None, None, None, None, None, True,
                                 amounts=[1])
        assert_equal(reply["fee_reason"], "PayTxFee set")
        # The fee pays for the size estimated before signing: a signature may come out a byte shorter.
        assert entry["vsize"] * 20 <= tov(entry["fee"]) <= (entry["vsize"] + 1) * 20, entry
        # A confirmation target does not use the wallet's rate.
        reply, _ = self.paid(w, "sendtoaddress", to, 1, None, None, None, None, 2, None, None, None, True,
                             amounts=[1])
        assert_equal(reply["fee_reason"], "Fallback fee")
        assert_equal(w.settxfee(0), True)
        assert_equal(w.getwalletinfo()["paytxfee"], 0)
        reply, _ = self.paid(w, "sendtoaddress", to, 1, None, None, None, None, None, None, None, None, True,
                             amounts=[1])
        assert_equal(reply["fee_reason"], "Fallback fee")


if __name__ == "__main__":
    WalletSendTest().main()
