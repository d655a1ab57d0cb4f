#!/usr/bin/env python3
"""Signing with a wallet's keys in a running vornd: signrawtransactionwithwallet
with and without previous outputs given by the caller, its sighash names and
refusals; signmessage checked by verifymessage and its address refusals;
walletprocesspsbt on PSBTs made by createpsbt (signing, key paths, a signature
hash type stored in an input). No call changes the wallet or the mempool."""
import base64
import decimal
import os
import struct

from framework.keys import COINBASE_MATURITY, coinbase_of
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error
from framework.walletfile import WalletFile

FEE = decimal.Decimal("0.0002")
FAKE_TXID = "ab" * 32
PASS = "sign test pass phrase"
SIGHASH_SINGLE = 3


def compact_size(data, pos):
    first = data[pos]
    if first < 0xFD:
        return first, pos + 1
    width = {0xFD: 2, 0xFE: 4, 0xFF: 8}[first]
    return int.from_bytes(data[pos + 1:pos + 1 + width], "little"), pos + 1 + width


def with_input_sighash(psbt_b64, sighash):
    """The PSBT with a signature hash type record added to its first input."""
    data = base64.b64decode(psbt_b64)
    assert data[:5] == b"psbt\xff"
    pos = 5
    while data[pos] != 0:  # global records up to the separator
        key_len, pos = compact_size(data, pos)
        pos += key_len
        value_len, pos = compact_size(data, pos)
        pos += value_len
    pos += 1
    record = bytes([1, 0x03, 4]) + struct.pack("<I", sighash)
    return base64.b64encode(data[:pos] + record + data[pos:]).decode()


class WalletSignTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def write_hd_wallet(self, name):
        """A wallet file without records: vornd sets it up as a new HD wallet."""
        f = WalletFile()
        f.records.clear()
        f.write_sqlite(os.path.join(self.node.chaindir, "wallets", name))

    def state(self, w):
        info = w.getwalletinfo()
        return (w.getbalances(), info["txcount"], info["keypoolsize"], sorted(self.node.getrawmempool()))

    def run_test(self):
        self.node = self.nodes[0]
        os.makedirs(os.path.join(self.node.chaindir, "wallets"))
        for name in ("w", "other", "enc"):
            self.write_hd_wallet(name)
        self.node.start(["-wallet=w", "-wallet=other", "-wallet=enc"])
        self.w = self.node.get_wallet_rpc("w")
        self.other = self.node.get_wallet_rpc("other")

        self.legacy = self.w.getnewaddress("", "legacy")
        self.bech32 = self.w.getnewaddress("", "bech32")
        self.mweb = self.w.getnewaddress("", "mweb")
        self.p2sh = self.w.getnewaddress("", "p2sh-segwit")
        self.bech32_script = self.w.getaddressinfo(self.bech32)["scriptPubKey"]
        blocks = self.node.generatetoaddress(2, self.bech32)
        self.node.generatetoaddress(COINBASE_MATURITY, OP_TRUE_ADDRESS)
        self.coins = []
        for h in blocks:
            txid, amount = coinbase_of(self.node, h)
            self.coins.append({"txid": txid, "vout": 0, "amount": amount})

        before = self.state(self.w)
        self.check_signmessage()
        self.check_signraw_prevtxs()
        self.check_signraw_refusals()
        self.check_processpsbt()
        # Signing only returns data: the wallet and the mempool are as before.
        assert_equal(self.state(self.w), before)
        self.check_signraw_sends()

    def raw_spending(self, coin, pay_to=None):
        amount = coin["amount"] - FEE
        return self.node.createrawtransaction([{"txid": coin["txid"], "vout": coin["vout"]}],
                                              [{pay_to or self.other.getnewaddress(): str(amount)}])

    def check_signmessage(self):
        w = self.w
        message = "pay the bearer"
        signature = w.signmessage(self.legacy, message)
        assert_equal(self.node.verifymessage(self.legacy, signature, message), True)
        assert_equal(self.node.verifymessage(self.legacy, signature, message + "!"), False)
        cases = [
            # address, code, text
            (self.bech32, -3, "Address does not refer to key"),
            (self.mweb, -3, "Address does not refer to key"),
            (self.p2sh, -3, "Address does not refer to key"),
            ("not an address", -3, "Invalid address"),
            (self.other.getnewaddress("", "legacy"), -4, "Private key not available"),
        ]
        for address, code, text in cases:
            assert_raises_rpc_error(code, text, w.signmessage, address, message)

        # A locked wallet refuses before it looks at the address.
        enc = self.node.get_wallet_rpc("enc")
        enc_address = enc.getnewaddress("", "legacy")
        enc.encryptwallet(PASS)
        for address in (enc_address, "not an address"):
            assert_raises_rpc_error(-13, "walletpassphrase", enc.signmessage, address, message)
        enc.walletpassphrase(PASS, 60)
        signature = enc.signmessage(enc_address, message)
        assert_equal(self.node.verifymessage(enc_address, signature, message), True)
        enc.walletlock()

    def check_signraw_prevtxs(self):
        """The node's coins and the caller's previous outputs, alone and together."""
        w = self.w
        known = self.coins[0]
        unknown = {"txid": FAKE_TXID, "vout": 1}
        out = self.other.getnewaddress()
        unknown_amount = decimal.Decimal("5")
        raw_known = self.raw_spending(known, out)
        raw_unknown = self.node.createrawtransaction([unknown], [{out: "4.9"}])
        raw_both = self.node.createrawtransaction([{"txid": known["txid"], "vout": 0}, unknown], [{out: "10"}])
        given = {"txid": FAKE_TXID, "vout": 1, "scriptPubKey": self.bech32_script, "amount": str(unknown_amount)}
        cases = [
            # name, raw, prevtxs, complete, failing input positions
            ("node coin", raw_known, None, True, []),
            ("node coin, empty prevtxs", raw_known, [], True, []),
            ("unknown coin", raw_unknown, None, False, [0]),
            ("unknown coin given", raw_unknown, [given], True, []),
            ("both, unknown not given", raw_both, None, False, [1]),
            ("both, unknown given", raw_both, [given], True, []),
        ]
        for name, raw, prevtxs, complete, failing in cases:
            args = [raw] if prevtxs is None else [raw, prevtxs]
            result = w.signrawtransactionwithwallet(*args)
            assert_equal((name, result["complete"]), (name, complete))
            errors = result.get("errors", [])
            assert_equal((name, "errors" in result), (name, bool(failing)))
            inputs = self.node.decoderawtransaction(raw)["vin"]
            assert_equal([(e["txid"], e["vout"]) for e in errors],
                         [(inputs[i]["txid"], inputs[i]["vout"]) for i in failing])
            for e in errors:
                assert_equal(sorted(e), ["error", "scriptSig", "sequence", "txid", "vout", "witness"])
            decoded = self.node.decoderawtransaction(result["hex"])
            for i, vin in enumerate(decoded["vin"]):
                assert_equal((name, i, bool(vin.get("txinwitness"))), (name, i, i not in failing))

        # A partly signed transaction goes back in: the signed input stays, the other is added.
        partial = w.signrawtransactionwithwallet(raw_both)["hex"]
        again = w.signrawtransactionwithwallet(partial, [given])
        assert_equal(again["complete"], True)
        assert_equal(self.node.decoderawtransaction(again["hex"])["vin"][0]["txinwitness"],
                     self.node.decoderawtransaction(partial)["vin"][0]["txinwitness"])

        # Every accepted sighash name signs; the unknown coin needs its amount.
        for name in ("ALL", "NONE", "SINGLE", "ALL|ANYONECANPAY", "NONE|ANYONECANPAY", "SINGLE|ANYONECANPAY"):
            assert_equal(w.signrawtransactionwithwallet(raw_unknown, [given], name)["complete"], True)
        no_amount = dict(given)
        del no_amount["amount"]
        assert_raises_rpc_error(-3, "Missing amount for", w.signrawtransactionwithwallet, raw_unknown, [no_amount])

    def check_signraw_refusals(self):
        w = self.w
        known = self.coins[0]
        raw = self.raw_spending(known)
        other_script = self.other.getaddressinfo(self.other.getnewaddress())["scriptPubKey"]
        mismatch = [{"txid": known["txid"], "vout": 0, "scriptPubKey": other_script, "amount": str(known["amount"])}]
        cases = [
            # args, code, text
            (["00"], -22, "TX decode failed. Make sure the tx has at least one input."),
            ([raw, mismatch], -22, "Previous output scriptPubKey mismatch:\n"),
            ([raw, [{"txid": known["txid"], "vout": -1, "scriptPubKey": other_script}]], -22, "vout cannot be negative"),
            ([raw, None, "all"], None, "all is not a valid sighash parameter."),
            ([raw, None, "ALL | ANYONECANPAY"], None, "ALL | ANYONECANPAY is not a valid sighash parameter."),
            ([raw, {}], -3, "Expected type array, got object"),
            ([raw, None, 1], -3, "Expected type string, got number"),
        ]
        for args, code, text in cases:
            assert_raises_rpc_error(code, text, w.signrawtransactionwithwallet, *args)

        enc = self.node.get_wallet_rpc("enc")
        assert_raises_rpc_error(-13, "walletpassphrase", enc.signrawtransactionwithwallet, raw)

    def check_processpsbt(self):
        w = self.w
        coin = self.coins[1]
        psbt = self.node.createpsbt([{"txid": coin["txid"], "vout": 0}],
                                    [{self.other.getnewaddress(): str(coin["amount"] - FEE)}])

        # Filled but not signed: the previous output and the key path, no signature.
        filled = w.walletprocesspsbt(psbt, False)
        assert_equal(filled["complete"], False)
        record = self.node.decodepsbt(filled["psbt"])["inputs"][0]
        assert "witness_utxo" in record or "non_witness_utxo" in record
        assert "partial_signatures" not in record and "final_scriptwitness" not in record
        assert_equal(len(record["bip32_derivs"]), 1)
        bare = self.node.decodepsbt(w.walletprocesspsbt(psbt, False, "ALL", False)["psbt"])["inputs"][0]
        assert "bip32_derivs" not in bare

        # Signed: finalizes into a transaction the mempool would take.
        signed = w.walletprocesspsbt(psbt)
        assert_equal(signed["complete"], True)
        final = self.node.finalizepsbt(signed["psbt"])
        assert_equal(final["complete"], True)
        assert_equal(self.node.testmempoolaccept([final["hex"]])[0]["allowed"], True)
        # A signed PSBT processed again without signing stays complete.
        assert_equal(w.walletprocesspsbt(signed["psbt"], False)["complete"], True)
        # A wallet without the key adds nothing it cannot sign.
        assert_equal(self.other.walletprocesspsbt(psbt)["complete"], False)
        # A locked wallet is no error: it fills what it can without keys.
        locked = self.node.get_wallet_rpc("enc").walletprocesspsbt(psbt)
        assert_equal(locked["complete"], False)

        # A signature hash type stored in the input must be the one asked for when signing.
        single = with_input_sighash(psbt, SIGHASH_SINGLE)
        assert_equal(self.node.decodepsbt(single)["inputs"][0]["sighash"], "SINGLE")
        assert_raises_rpc_error(-22, "Specified sighash value does not match value stored in PSBT",
                                w.walletprocesspsbt, single)
        assert_equal(w.walletprocesspsbt(single, False)["complete"], False)
        assert_equal(w.walletprocesspsbt(single, True, "SINGLE")["complete"], True)

        cases = [
            # args, code, text
            (["not base64!"], -22, "TX decode failed"),
            ([psbt, None], -3, "Expected type bool, got null"),
            ([psbt, True, None], -3, "Expected type string, got null"),
            ([psbt, True, "all"], None, "all is not a valid sighash parameter."),
        ]
        for args, code, text in cases:
            assert_raises_rpc_error(code, text, w.walletprocesspsbt, *args)

    def check_signraw_sends(self):
        """A transaction signed by the wallet is valid on the chain."""
        coin = self.coins[0]
        signed = self.w.signrawtransactionwithwallet(self.raw_spending(coin))
        assert_equal(signed["complete"], True)
        txid = self.node.sendrawtransaction(signed["hex"])
        assert txid in self.node.getrawmempool()


if __name__ == "__main__":
    WalletSignTest().main()
