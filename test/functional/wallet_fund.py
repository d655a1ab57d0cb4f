#!/usr/bin/env python3
"""Funding from a running vornd wallet: fundrawtransaction's options and their
errors, locked coins, fund -> sign -> sendrawtransaction, walletcreatefundedpsbt
-> walletprocesspsbt -> finalizepsbt,
and send's answers by flags (committed or not) and its argument errors.
Every refused call leaves balances, txcount, key pool and mempool unchanged."""
import os
from urllib.parse import quote

from framework.keys import COINBASE_MATURITY, Key, coinbase_of, tovrani, vn
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error
from framework.walletfile import WalletFile

KEY_A, KEY_B, KEY_C = Key(0xF00D1), Key(0xF00D2), Key(0xF00D3)
OUTSIDE = Key(0x0D75)  # not in any wallet
MWEB_UNSUPPORTED = "MWEB address type not yet supported for raw transactions"


class WalletFundTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def wallet(self, name):
        with open(self.node.cookie_path) as f:
            user, password = f.read().strip().split(":", 1)
        return self.node.proxy(user, password, path="/wallet/" + quote(name, safe=""))

    def state(self, w):
        info = w.getwalletinfo()
        return (w.getbalances(), info["txcount"], info.get("keypoolsize"), sorted(self.node.getrawmempool()))

    def raw(self, outputs, inputs=()):
        return self.node.createrawtransaction(list(inputs), outputs)

    def run_test(self):
        self.node = node = self.nodes[0]
        os.makedirs(os.path.join(node.chaindir, "wallets"))
        f = WalletFile()
        for key in (KEY_A, KEY_B, KEY_C):
            f.add_key(key, created=1)
        f.write_sqlite(os.path.join(node.chaindir, "wallets", "w"))
        node.start(["-wallet=w"])
        node.createwallet("hd", False, False, "", False, False)
        node.createwallet("enc", False, False, "secret pass", False, False)
        self.w, self.hd, self.enc = self.wallet("w"), self.wallet("hd"), self.wallet("enc")

        self.coins = {}
        for _ in range(4):
            [block] = node.generatetoaddress(1, KEY_A.address)
            txid, value = coinbase_of(node, block)
            self.coins[txid] = value
        self.hd_coins = [coinbase_of(node, b) for b in node.generatetoaddress(2, self.hd.getnewaddress())]
        node.generatetoaddress(1, self.enc.getnewaddress())
        node.generatetoaddress(COINBASE_MATURITY, OP_TRUE_ADDRESS)

        for command in ("fundrawtransaction", "walletcreatefundedpsbt", "send"):
            assert command in node.help(command)
        self.check_fund_errors()
        self.check_fund_options()
        self.check_fund_sign_send()
        self.check_send_inputs()
        self.check_lock_unspents()
        self.check_psbt()
        self.check_send_errors()
        self.check_send_flags()

    def check_fund_errors(self):
        w = self.w
        one = self.raw([{OUTSIDE.address: 1}])
        two = self.raw([{OUTSIDE.address: 1}, {KEY_C.address: 1}])
        empty = self.raw([])
        stealth = self.hd.getnewaddress("", "mweb")
        spent_txid = next(iter(self.coins))
        short = self.raw([{OUTSIDE.address: vn(tovrani(self.coins[spent_txid]) + 1)}], [{"txid": spent_txid, "vout": 0}])
        cases = [
            # (hex, options, code, message)
            (one, 1, -3, "Expected type object, got number"),
            (one, "x", -3, "Expected type object, got string"),
            (one, [], -3, "Expected type object, got array"),
            (one, {"foo": 1}, -3, "Unexpected key foo"),
            (one, {"add_inputs": "yes"}, -3, "for add_inputs"),
            (one, {"changeAddress": "nonsense"}, -5, "Change address must be a valid vorn address"),
            (one, {"changeAddress": "nonsense", "change_type": "foo"}, -5, "Change address must be a valid vorn address"),
            (one, {"change_address": KEY_B.address, "change_type": "bech32"}, -8, "Cannot specify both change address and address type options"),
            (one, {"changeAddress": KEY_B.address, "change_type": "mweb"}, -8, "Cannot specify both change address and address type options"),
            (one, {"change_type": "foo"}, -5, "Unknown change type 'foo'"),
            (one, {"changePosition": 2}, -8, "changePosition out of bounds"),
            (one, {"change_position": -2}, -8, "changePosition out of bounds"),
            (two, {"subtractFeeFromOutputs": [0, 0]}, -8, "Invalid parameter, duplicated position: 0"),
            (two, {"subtract_fee_from_outputs": [-1]}, -8, "Invalid parameter, negative position: -1"),
            (two, {"subtractFeeFromOutputs": [2]}, -8, "Invalid parameter, position too large: 2"),
            (one, {"feeRate": 0.001, "fee_rate": 1}, -8, "Cannot specify both fee_rate (tov/vB) and feeRate (VN/kvB)"),
            (one, {"feeRate": 0.001, "conf_target": None}, -8, "Cannot specify both conf_target and feeRate"),
            (one, {"feeRate": 0.001, "estimate_mode": "economical"}, -8, "Cannot specify both estimate_mode and feeRate"),
            (one, {"feeRate": None}, -3, "Amount is not a number or string"),
            (one, {"fee_rate": 1, "conf_target": 2}, -8, "Cannot specify both conf_target and fee_rate"),
            (one, {"fee_rate": 1, "estimate_mode": "economical"}, -8, "Cannot specify both estimate_mode and fee_rate"),
            (one, {"fee_rate": 1, "estimate_mode": "UNSET"}, -8, "Cannot specify both estimate_mode and fee_rate"),
            (one, {"fee_rate": 100000000}, -4, "Fee exceeds maximum configured by user"),  # no overflow of the rate
            (one, {"estimate_mode": "fast"}, -8, 'Invalid estimate_mode parameter, must be one of: "unset", "economical", "conservative"'),
            (one, {"conf_target": 0}, -8, "Invalid conf_target, must be between 1 and"),
            (empty, {}, -8, "TX must have at least one output"),
            (empty, {"change_type": "foo"}, -5, "Unknown change type 'foo'"),
            (empty, {"changePosition": 5}, -8, "TX must have at least one output"),
            (one, {"change_type": "mweb"}, -5, MWEB_UNSUPPORTED),
            (one, {"change_address": stealth}, -5, MWEB_UNSUPPORTED),
            (short, {"add_inputs": False, "changeAddress": KEY_B.address}, -4, None),
            ("zz", None, -22, "TX decode failed"),
        ]
        before = self.state(w)
        for hexstring, options, code, message in cases:
            assert_raises_rpc_error(code, message, w.fundrawtransaction, hexstring, options)
        assert_raises_rpc_error(-3, "Expected type bool, got null", w.fundrawtransaction, one, None, None)
        assert_equal(self.state(w), before)

    def check_fund_options(self):
        w = self.w
        one = self.raw([{OUTSIDE.address: 1}])
        # change_address wins over changeAddress; a position equal to the output count puts change last.
        for options, pos in [({"change_address": KEY_B.address, "changeAddress": KEY_C.address, "changePosition": 1}, 1),
                             ({"changeAddress": KEY_B.address, "change_position": 0, "add_to_wallet": False, "psbt": True,
                               "locktime": 5, "inputs": []}, 0)]:
            funded = w.fundrawtransaction(one, options)
            assert_equal(funded["changepos"], pos)
            tx = self.node.decoderawtransaction(funded["hex"])
            assert_equal(len(tx["vout"]), 2)
            assert_equal(tx["vout"][pos]["scriptPubKey"]["hex"], KEY_B.script.hex())
            assert_equal(tx["locktime"], 0)
            spent = sum(self.coins[i["txid"]] for i in tx["vin"])
            assert_equal(spent - sum(o["value"] for o in tx["vout"]), funded["fee"])
        # The fee paid out of the output: no more than the output entered, fee reported.
        funded = w.fundrawtransaction(one, {"changeAddress": KEY_B.address, "subtractFeeFromOutputs": [0]})
        tx = self.node.decoderawtransaction(funded["hex"])
        paid = [o for o in tx["vout"] if o["scriptPubKey"]["hex"] == OUTSIDE.script.hex()][0]
        assert_equal(tovrani(paid["value"]) + tovrani(funded["fee"]), 100000000)
        # An explicit fee_rate signals replaceability unless replaceable says otherwise; the wallet default does not.
        for options, signals in [({}, False), ({"fee_rate": 5}, True), ({"fee_rate": 5, "replaceable": False}, False)]:
            options = dict(options, changeAddress=KEY_B.address)
            tx = self.node.decoderawtransaction(w.fundrawtransaction(one, options)["hex"])
            assert_equal([i["sequence"] <= 0xfffffffd for i in tx["vin"]], [signals] * len(tx["vin"]))
        # fee_rate in tov/vB versus feeRate in VN/kvB: same rate, same fee.
        # Digits finer than 0.001 tov/vB are dropped.
        for fee_rate, fee_rate_kvb in [(5, "0.00005"), ("1.2345", "0.00001234")]:
            a = w.fundrawtransaction(one, {"changeAddress": KEY_B.address, "fee_rate": fee_rate})
            b = w.fundrawtransaction(one, {"changeAddress": KEY_B.address, "feeRate": fee_rate_kvb})
            assert_equal(a["fee"], b["fee"])

    def check_fund_sign_send(self):
        w, node = self.w, self.node
        funded = w.fundrawtransaction(self.raw([{OUTSIDE.address: 2}]), {"changeAddress": KEY_B.address})
        tx = node.decoderawtransaction(funded["hex"])
        prevtxs = [{"txid": i["txid"], "vout": i["vout"], "scriptPubKey": KEY_A.script.hex(), "amount": self.coins[i["txid"]]}
                   for i in tx["vin"]]
        signed = node.signrawtransactionwithkey(funded["hex"], [KEY_A.wif], prevtxs)
        assert_equal(signed["complete"], True)
        txid = node.sendrawtransaction(signed["hex"])
        assert txid in node.getrawmempool()
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        for i in tx["vin"]:
            del self.coins[i["txid"]]

    def check_send_inputs(self):
        hd, node = self.hd, self.node
        (txid, value), _ = self.hd_coins
        given = {"txid": txid, "vout": 0}
        # Given inputs alone fund the send; add_inputs lets the wallet add more.
        res = hd.send([{OUTSIDE.address: 1}], None, None, None, {"inputs": [given], "add_to_wallet": False})
        assert_equal([(i["txid"], i["vout"]) for i in node.decoderawtransaction(res["hex"])["vin"]], [(txid, 0)])
        big = [{OUTSIDE.address: vn(tovrani(value) + 1)}]
        before = self.state(hd)
        assert_raises_rpc_error(-4, None, hd.send, big, None, None, None, {"inputs": [given]})
        assert_equal(self.state(hd), before)
        res = hd.send(big, None, None, None, {"inputs": [given], "add_inputs": True, "add_to_wallet": False})
        vin = [(i["txid"], i["vout"]) for i in node.decoderawtransaction(res["hex"])["vin"]]
        assert len(vin) > 1 and vin[0] == (txid, 0), vin
        # "UNSET" passes the estimate_mode check and is read as unset.
        res = hd.send([{OUTSIDE.address: 1}], 6, "UNSET", None, {"add_to_wallet": False})
        assert_equal(res["complete"], True)
        assert_equal(self.state(hd), before)

    def check_lock_unspents(self):
        w = self.w
        one = self.raw([{OUTSIDE.address: 1}])
        first = w.fundrawtransaction(one, {"changeAddress": KEY_B.address, "lockUnspents": True})
        second = w.fundrawtransaction(one, {"changeAddress": KEY_B.address, "lock_unspents": True})
        ins = [{(i["txid"], i["vout"]) for i in self.node.decoderawtransaction(x["hex"])["vin"]} for x in (first, second)]
        assert ins[0] and ins[1] and not (ins[0] & ins[1]), ins

    def check_psbt(self):
        hd, node = self.hd, self.node
        out = [{OUTSIDE.address: 1}]
        # Empty inputs: selected automatically; no signatures even though the wallet holds the keys.
        res = hd.walletcreatefundedpsbt([], out, 0, {"replaceable": True})
        decoded = node.decodepsbt(res["psbt"])
        assert decoded["tx"]["vin"]
        assert all("partial_signatures" not in i and "final_scriptwitness" not in i for i in decoded["inputs"])
        assert all(i["sequence"] <= 0xfffffffd for i in decoded["tx"]["vin"])
        assert_equal(node.finalizepsbt(res["psbt"])["complete"], False)
        processed = hd.walletprocesspsbt(res["psbt"])
        assert_equal(processed["complete"], True)
        final = node.finalizepsbt(processed["psbt"])
        assert_equal(final["complete"], True)
        txid = node.sendrawtransaction(final["hex"])
        assert txid in node.getrawmempool()
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        before = self.state(hd)
        assert_raises_rpc_error(-3, "Expected type bool, got string", hd.walletcreatefundedpsbt, [], out, 0, {"replaceable": "yes"})
        assert_raises_rpc_error(-3, "Expected type object, got bool", hd.walletcreatefundedpsbt, [], out, 0, True)
        assert_raises_rpc_error(-5, MWEB_UNSUPPORTED, hd.walletcreatefundedpsbt, [], out, 0, {"change_type": "mweb"})
        assert_equal(self.state(hd), before)

    def check_send_errors(self):
        hd = self.hd
        out = [{OUTSIDE.address: 1}]
        cases = [
            # (positional conf_target, estimate_mode, fee_rate, options, code, message)
            (6, None, None, None, -8, "Specify estimate_mode"),
            (6, "unset", None, None, -8, "Specify estimate_mode"),
            (None, None, None, {"conf_target": 6}, -8, "Specify estimate_mode"),
            (6, None, None, {"estimate_mode": "economical"}, -8, "Pass conf_target and estimate_mode either as arguments or in the options object, but not both"),
            (None, None, 1, {"fee_rate": 1}, -8, "Pass the fee_rate either as an argument, or in the options object, but not both"),
            (None, None, None, {"feeRate": 0.001}, -8, "Use fee_rate (tov/vB) instead of feeRate"),
            (None, None, None, {"changeAddress": KEY_B.address}, -8, "Use change_address"),
            (None, None, None, {"changePosition": 0}, -8, "Use change_position"),
            (None, None, None, {"includeWatching": True}, -8, "Use include_watching"),
            (None, None, None, {"lockUnspents": True}, -8, "Use lock_unspents"),
            (None, None, None, {"subtractFeeFromOutputs": [0]}, -8, "Use subtract_fee_from_outputs"),
            (None, None, None, {"change_type": "mweb"}, -5, MWEB_UNSUPPORTED),
            (None, None, None, {"inputs": [{"txid": "00" * 32, "vout": 0}]}, -4, None),
        ]
        before = self.state(hd)
        for conf, mode, rate, options, code, message in cases:
            assert_raises_rpc_error(code, message, hd.send, out, conf, mode, rate, options)
        # The camelCase refusals come before the outputs are read.
        assert_raises_rpc_error(-8, "Use change_address", hd.send, "not outputs", None, None, None, {"changeAddress": "x"})
        assert_equal(self.state(hd), before)

    def check_send_flags(self):
        node = self.node
        out = [{OUTSIDE.address: 0.5}]
        rows = [
            # (wallet, options, keys, committed)
            (self.hd, {}, ["txid", "complete"], True),
            (self.enc, {}, ["psbt", "complete"], False),
            (self.hd, {"add_to_wallet": False}, ["psbt", "txid", "hex", "complete"], False),
            (self.enc, {"add_to_wallet": False}, ["psbt", "complete"], False),
            (self.hd, {"psbt": True, "add_to_wallet": True}, ["psbt", "txid", "hex", "complete"], False),
            (self.enc, {"psbt": True}, ["psbt", "complete"], False),
        ]
        for w, options, keys, committed in rows:
            before_count = w.getwalletinfo()["txcount"]
            before_pool = set(node.getrawmempool())
            res = w.send(out, None, None, None, options)
            assert_equal(list(res), keys)
            assert_equal(res["complete"], "txid" in keys)
            assert_equal(w.getwalletinfo()["txcount"], before_count + (1 if committed else 0))
            added = set(node.getrawmempool()) - before_pool
            assert_equal(added, {res["txid"]} if committed else set())
            if "hex" in res:
                assert_equal(node.decoderawtransaction(res["hex"])["txid"], res["txid"])


if __name__ == "__main__":
    WalletFundTest().main()
