#!/usr/bin/env python3
"""Fee bumping in a running vornd: the option checks of bumpfee and
psbtbumpfee (each refusal leaves the wallet and the mempool as they were), a
bump that replaces a replaceable payment and a second bump of the original
refused, psbtbumpfee answering with an unsigned PSBT and changing nothing, and
a wallet without private keys refused by bumpfee unless the node runs with
-deprecatedrpc=bumpfee. The wallet's key is known to the test (its file is
written with framework/walletfile.py), so the payment is signed with the key."""
import decimal
import os
import sqlite3
import struct

from framework import mining
from framework.keys import COINBASE_MATURITY, Key, coinbase_of, tovrani, vn
from framework.messages import OP_TRUE_ADDRESS, ser_string
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until
from framework.walletfile import WALLET_FILE, WalletFile, record_key

KEY = Key(0xB0A1F)
OTHER = Key(0x0B0A)
FEE = 20000  # tovrani
RBF_SEQUENCE = 0xFFFFFFFD
WALLET_FLAG_DISABLE_PRIVATE_KEYS = 1 << 32
OP_CHECKSIG = 0xAC
FEATURE_LEVEL_HD = 130000
# Blocks to mine for coins in MWEB: beyond the regtest activation height.
MWEB_HEIGHT = 450

CONF_BOTH = "confTarget and conf_target options should not both be set. Use conf_target (confTarget is deprecated)."
CONF_AND_RATE = ("Cannot specify both conf_target and fee_rate. Please provide either a confirmation target in blocks "
                 "for automatic fee estimation, or an explicit fee rate.")
MODE_AND_RATE = "Cannot specify both estimate_mode and fee_rate"
BAD_MODE = 'Invalid estimate_mode parameter, must be one of: "unset", "economical", "conservative"'
KEYLESS = ("Using bumpfee with wallets that have private keys disabled is deprecated. Use psbtbumpfee instead or "
           "restart vornd with -deprecatedrpc=bumpfee. This functionality will be removed in 0.22")

# (options, code, message) of requests refused before the fee bumper runs.
OPTION_ERRORS = [
    ({"foo": 1}, -3, "Unexpected key foo"),
    ({"conf_target": "2"}, -3, "Expected type number for conf_target, got string"),
    ({"replaceable": 1}, -3, "Expected type bool for replaceable, got number"),
    ({"estimate_mode": 1}, -3, "Expected type string for estimate_mode, got number"),
    ({"confTarget": 2, "conf_target": 2}, -8, CONF_BOTH),
    ({"confTarget": None, "conf_target": None}, -8, CONF_BOTH),
    ({"conf_target": 2, "fee_rate": 5}, -8, CONF_AND_RATE),
    ({"confTarget": 2, "fee_rate": 5}, -8, CONF_AND_RATE),
    ({"estimate_mode": "economical", "fee_rate": 5}, -8, MODE_AND_RATE),
    ({"estimate_mode": "fast"}, -8, BAD_MODE),
    ({"conf_target": 0}, -8, None),
    ({"fee_rate": -1}, -3, None),
]


class WalletBumpFeeTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def state(self, w):
        info = w.getwalletinfo()
        return (info["balance"], info["unconfirmed_balance"], info["txcount"], sorted(self.node.getrawmempool()))

    def pay(self, utxo, outputs):
        """Sends a replaceable payment spending utxo with KEY to outputs {address: tovrani}; its txid."""
        raw = self.node.createrawtransaction([{"txid": utxo["txid"], "vout": utxo["vout"], "sequence": RBF_SEQUENCE}],
                                             [{a: vn(v)} for a, v in outputs.items()])
        prevtxs = [{"txid": utxo["txid"], "vout": utxo["vout"], "scriptPubKey": KEY.script.hex(), "amount": utxo["amount"]}]
        signed = self.node.signrawtransactionwithkey(raw, [KEY.wif], prevtxs)
        assert_equal(signed["complete"], True)
        return self.node.sendrawtransaction(signed["hex"])

    def run_test(self):
        self.node = self.nodes[0]
        f = WalletFile()
        f.add_key(KEY, created=1)
        f.write_sqlite(os.path.join(self.node.chaindir, "wallets", "w"))
        # The same coins watched by a wallet without private keys (its pay-to-key script gives the public key),
        # at the HD feature level: below it the key pool would be filled with new keys at loading.
        watch = WalletFile(min_version=FEATURE_LEVEL_HD)
        watch.records[record_key("flags")] = struct.pack("<Q", WALLET_FLAG_DISABLE_PRIVATE_KEYS)
        for script in (KEY.script, ser_string(KEY.pubkey) + bytes([OP_CHECKSIG])):
            watch.records[record_key("watchs", ser_string(script))] = b"1"
        watch.write_sqlite(os.path.join(self.node.chaindir, "wallets", "watch"))
        self.node.start(["-wallet=w", "-wallet=watch", "-mempoolreplacement=1"])
        w = self.node.get_wallet_rpc("w")

        [block] = mining.generate(self.node, 1, KEY.address)
        txid0, value0 = coinbase_of(self.node, block)
        mining.generate(self.node, COINBASE_MATURITY, OP_TRUE_ADDRESS)
        sent = 10 * 100000000
        change = tovrani(value0) - sent - FEE
        txid = self.pay({"txid": txid0, "vout": 0, "amount": value0}, {OTHER.address: sent, KEY.address: change})
        wait_until(lambda: w.getwalletinfo()["txcount"] == 2, 60, what="payment in the wallet")

        self.check_help()
        self.check_refusals(w, txid)
        self.check_psbt(w, txid)
        new_txid = self.check_bump(w, txid)
        self.check_keyless(w, txid, new_txid)
        self.check_mweb()

    def check_help(self):
        bump, psbt = self.node.help("bumpfee"), self.node.help("psbtbumpfee")
        assert bump.startswith('bumpfee "txid" ( options )') and "Returns a PSBT" not in bump, bump
        assert psbt.startswith('psbtbumpfee "txid" ( options )') and "Returns a PSBT instead of creating" in psbt, psbt
        assert '"txid"' in bump and '"txid"' not in psbt.split("Result:")[1], psbt

    def check_refusals(self, w, txid):
        before = self.state(w)
        for method in (w.bumpfee, w.psbtbumpfee):
            for options, code, message in OPTION_ERRORS:
                assert_raises_rpc_error(code, message, method, txid, options)
            # An explicit null for the options is a wrong type, not "no options".
            assert_raises_rpc_error(-3, "Expected type object, got null", method, txid, None)
            assert_raises_rpc_error(-8, None, method, "00" * 31)
            assert_raises_rpc_error(-5, "Invalid or non-wallet transaction id", method, "11" * 32)
            # A rate not above the current one by the incremental fee is the fee bumper's refusal.
            assert_raises_rpc_error(-8, "Insufficient total fee", method, txid, {"fee_rate": 1})
        assert_equal(self.state(w), before)

    def check_psbt(self, w, txid):
        before = self.state(w)
        for options in ({}, {"fee_rate": 200}):
            res = w.psbtbumpfee(txid, options)
            assert_equal(list(res), ["psbt", "origfee", "fee", "errors"])
            assert_equal(res["origfee"], decimal.Decimal(vn(FEE)))
            assert res["fee"] > res["origfee"], res
            assert_equal(res["errors"], [])
            decoded = self.node.decodepsbt(res["psbt"])
            assert_equal([i["txid"] for i in decoded["tx"]["vin"]], [self.node.getrawtransaction(txid, True)["vin"][0]["txid"]])
        # Nothing was stored or relayed.
        assert_equal(self.state(w), before)

    def check_bump(self, w, txid):
        res = w.bumpfee(txid, {"fee_rate": 200, "replaceable": False})
        assert_equal(list(res), ["txid", "origfee", "fee", "errors"])
        assert_equal(res["origfee"], decimal.Decimal(vn(FEE)))
        assert res["fee"] > res["origfee"], res
        assert_equal(res["errors"], [])
        new_txid = res["txid"]
        wait_until(lambda: new_txid in self.node.getrawmempool(), 60, what="replacement in the mempool")
        assert txid not in self.node.getrawmempool()
        replacement = self.node.getrawtransaction(new_txid, True)
        # replaceable false: no input signals replaceability any more.
        assert all(i["sequence"] >= 0xFFFFFFFE for i in replacement["vin"]), replacement["vin"]
        if "gettransaction" in self.node.help(""):
            assert_equal(w.gettransaction(txid)["replaced_by_txid"], new_txid)
            assert_equal(w.gettransaction(new_txid)["replaces_txid"], txid)

        before = self.state(w)
        assert_raises_rpc_error(-4, "Cannot bump transaction %s which was already bumped by transaction %s" % (txid, new_txid),
                                w.bumpfee, txid)
        assert_raises_rpc_error(-4, "Cannot bump transaction %s which was already bumped by transaction %s" % (txid, new_txid),
                                w.psbtbumpfee, txid)
        # The replacement does not signal replaceability.
        assert_raises_rpc_error(-4, "Transaction is not BIP 125 replaceable", w.bumpfee, new_txid)
        assert_equal(self.state(w), before)
        return new_txid

    def check_keyless(self, w, txid, new_txid):
        watch = self.node.get_wallet_rpc("watch")
        wait_until(lambda: new_txid in self.node.getrawmempool() and watch.getwalletinfo()["txcount"] == 3,
                   60, what="payments in the watching wallet")
        # A payment the watching wallet can bump once the deprecated form is allowed.
        replacement = self.node.getrawtransaction(new_txid, True)
        mining.generate(self.node, 1, OP_TRUE_ADDRESS)
        [change] = [o for o in replacement["vout"] if o["scriptPubKey"]["hex"] == KEY.script.hex()]
        txid3 = self.pay({"txid": new_txid, "vout": change["n"], "amount": change["value"]},
                         {OTHER.address: 100000000, KEY.address: tovrani(change["value"]) - 100000000 - FEE})
        wait_until(lambda: watch.getwalletinfo()["txcount"] == 4, 60, what="third payment in the watching wallet")

        before = (self.state(w), self.state(watch))
        assert_raises_rpc_error(-32, KEYLESS, watch.bumpfee, txid3)
        res = watch.psbtbumpfee(txid3)
        assert_equal(list(res), ["psbt", "origfee", "fee", "errors"])
        assert_equal((self.state(w), self.state(watch)), before)

        self.node.stop()
        self.check_links_in_file(txid, new_txid)
        self.node.start(["-wallet=w", "-wallet=watch", "-deprecatedrpc=bumpfee", "-mempoolreplacement=1"])
        w = self.node.get_wallet_rpc("w")
        watch = self.node.get_wallet_rpc("watch")
        wait_until(lambda: txid3 in self.node.getrawmempool(), 60, what="third payment back in the mempool")
        before = (self.state(w), self.state(watch))
        # With the deprecated form allowed, bumpfee answers like psbtbumpfee and stores nothing.
        deprecated = watch.bumpfee(txid3)
        assert_equal(list(deprecated), ["psbt", "origfee", "fee", "errors"])
        assert_equal((deprecated["origfee"], deprecated["fee"]), (res["origfee"], res["fee"]))
        decoded = self.node.decodepsbt(deprecated["psbt"])
        assert_equal(decoded["tx"]["vin"][0]["txid"], new_txid)
        assert_equal((self.state(w), self.state(watch)), before)
        # A wallet with keys still bumps and signs.
        assert "txid" in w.bumpfee(txid3)

    def check_mweb(self):
        """A payment between MWEB coins has no input that could signal replaceability."""
        node = self.node
        node.createwallet("hd")
        hd = node.get_wallet_rpc("hd")
        mining.generate(node, 1, hd.getnewaddress())
        # Past maturity and the MWEB activation height.
        mining.generate(node, MWEB_HEIGHT, OP_TRUE_ADDRESS)
        hd.sendtoaddress(hd.getnewaddress("", "mweb"), 20)
        mining.generate(node, 1, OP_TRUE_ADDRESS)
        mweb_txid = hd.sendtoaddress(hd.getnewaddress("", "mweb"), 1)
        tx = node.getrawtransaction(mweb_txid, True)
        assert all(i["ismweb"] for i in tx["vin"]) and all(o["ismweb"] for o in tx["vout"]), tx
        before = self.state(hd)
        for method in (hd.bumpfee, hd.psbtbumpfee):
            assert_raises_rpc_error(-4, "Transaction is not BIP 125 replaceable", method, mweb_txid)
        assert_equal(self.state(hd), before)

    def check_links_in_file(self, txid, new_txid):
        """The stored records link the two transactions both ways by their text values."""
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.node.chaindir, "wallets", "w", WALLET_FILE), uri=True)
        try:
            def tx_record(hex_id):
                [(value,)] = db.execute("SELECT value FROM main WHERE key = ?",
                                        (record_key("tx", bytes.fromhex(hex_id)[::-1]),)).fetchall()
                return value
            assert ser_string(b"replaced_by_txid") + ser_string(new_txid.encode()) in tx_record(txid)
            assert ser_string(b"replaces_txid") + ser_string(txid.encode()) in tx_record(new_txid)
            assert b"replaced_by_txid" not in tx_record(new_txid)
        finally:
            db.close()


if __name__ == "__main__":
    WalletBumpFeeTest().main()
