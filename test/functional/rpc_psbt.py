#!/usr/bin/env python3
"""PSBTs without a wallet: createpsbt against converttopsbt, utxoupdatepsbt with a wpkh()
descriptor, analyzepsbt roles and missing data, decodepsbt fee, combine and join."""
import decimal

from framework.keys import Key, hash160, mature_coinbases, vn
from framework.messages import COIN, OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error

KEY = Key(0x5EC12E7)
PAY = 40 * COIN


def tovrani(amount):
    return int(decimal.Decimal(str(amount)) * COIN)


class PsbtTest(VornTestFramework):
    def run_test(self):
        node = self.nodes[0]
        self.utxos = mature_coinbases(node, KEY.address, 3)
        self.check_create_equals_convert(node)
        self.check_update_analyze_decode(node)
        self.check_combine_and_join(node)

    def check_create_equals_convert(self, node):
        utxo = self.utxos[0]
        inputs = [{"txid": utxo["txid"], "vout": 0}]
        cases = [
            (inputs, [{OP_TRUE_ADDRESS: vn(PAY)}]),
            (inputs, [{OP_TRUE_ADDRESS: vn(PAY)}, {"data": "beef"}], 1234),
            (inputs, {OP_TRUE_ADDRESS: vn(PAY)}, 0, True),
            ([{"txid": utxo["txid"], "vout": 0, "sequence": 7}, {"txid": "11" * 32, "vout": 3}], [{"data": "00"}], 500000001),
        ]
        for args in cases:
            raw = node.createrawtransaction(*args)
            psbt = node.createpsbt(*args)
            assert_equal(psbt, node.converttopsbt(raw), node.converttopsbt(raw, False, False))
            decoded = node.decodepsbt(psbt)
            assert_equal(decoded["tx"], node.decoderawtransaction(raw))
            assert_equal(decoded["inputs"], [{}] * len(decoded["tx"]["vin"]))
            assert "fee" not in decoded
        assert_raises_rpc_error(-8, "Invalid parameter, duplicated address", node.createpsbt, inputs, [{OP_TRUE_ADDRESS: 1}, {OP_TRUE_ADDRESS: 1}])

        # Signatures are refused unless dropped on request.
        raw = node.createrawtransaction(inputs, [{OP_TRUE_ADDRESS: vn(PAY)}])
        signed = node.signrawtransactionwithkey(raw, [KEY.wif])["hex"]
        assert_raises_rpc_error(-22, "Inputs must not have scriptSigs and scriptWitnesses", node.converttopsbt, signed)
        assert_equal(node.converttopsbt(signed, True), node.converttopsbt(raw))
        assert_raises_rpc_error(-22, "TX decode failed", node.converttopsbt, "00")

    def psbt_for(self, node, utxo, amount=PAY):
        return node.createpsbt([{"txid": utxo["txid"], "vout": 0}], [{OP_TRUE_ADDRESS: vn(amount)}])

    def check_update_analyze_decode(self, node):
        utxo = self.utxos[0]
        fee = tovrani(utxo["amount"]) - PAY
        psbt = self.psbt_for(node, utxo)

        fresh = node.analyzepsbt(psbt)
        assert_equal(fresh["inputs"], [{"has_utxo": False, "is_final": False, "next": "updater"}])
        assert_equal(fresh["next"], "updater")
        assert "fee" not in fresh

        # From the UTXO set alone: the coin is known, the public key is not.
        plain = node.utxoupdatepsbt(psbt)
        decoded = node.decodepsbt(plain)
        assert_equal(decoded["inputs"][0]["witness_utxo"]["scriptPubKey"]["hex"], KEY.script.hex())
        assert_equal(tovrani(decoded["inputs"][0]["witness_utxo"]["amount"]), tovrani(utxo["amount"]))
        assert_equal(tovrani(decoded["fee"]), fee)
        analysis = node.analyzepsbt(plain)
        assert_equal(analysis["inputs"][0]["next"], "updater")
        assert_equal(analysis["inputs"][0]["missing"], {"pubkeys": [KEY.program.hex()]})

        # With the wpkh() descriptor the key and its origin are added: only the signature is missing.
        for descriptors in (["wpkh(%s)" % KEY.pubkey.hex()], [{"desc": "wpkh(%s)" % KEY.pubkey.hex()}]):
            updated = node.utxoupdatepsbt(psbt, descriptors)
            decoded = node.decodepsbt(updated)
            derivs = decoded["inputs"][0]["bip32_derivs"]
            assert_equal([d["pubkey"] for d in derivs], [KEY.pubkey.hex()])
            assert_equal(derivs[0]["master_fingerprint"], hash160(KEY.pubkey)[:4].hex())
            assert_equal(tovrani(decoded["fee"]), fee)
            analysis = node.analyzepsbt(updated)
            assert_equal(analysis["inputs"], [{"has_utxo": True, "is_final": False, "next": "signer",
                                               "missing": {"signatures": [KEY.program.hex()]}}])
            assert_equal(analysis["next"], "signer")
            assert_equal(tovrani(analysis["fee"]), fee)
            assert analysis["estimated_vsize"] > 100, analysis
            # Unsigned, finalizing completes nothing and gives the PSBT back.
            assert_equal(node.finalizepsbt(updated), {"psbt": updated, "complete": False})
        self.updated = updated

        # The descriptor also fills an output paying its key.
        to_key = node.createpsbt([{"txid": utxo["txid"], "vout": 0}], [{KEY.address: vn(PAY)}])
        out = node.decodepsbt(node.utxoupdatepsbt(to_key, ["wpkh(%s)" % KEY.pubkey.hex()]))["outputs"][0]
        assert_equal([d["pubkey"] for d in out["bip32_derivs"]], [KEY.pubkey.hex()])

        # An input that is not in the UTXO set stays without a coin.
        missing = node.utxoupdatepsbt(node.createpsbt([{"txid": "22" * 32, "vout": 0}], [{OP_TRUE_ADDRESS: 1}]))
        assert_equal(node.analyzepsbt(missing)["inputs"][0]["has_utxo"], False)

        # An output worth one tovrani more than the input: the fee is shown as it is, negative.
        too_much = node.utxoupdatepsbt(self.psbt_for(node, utxo, tovrani(utxo["amount"]) + 1))
        assert_equal(tovrani(node.analyzepsbt(too_much)["fee"]), -1)
        assert_equal(tovrani(node.decodepsbt(too_much)["fee"]), -1)

        for method, args, code, message in [
            ("decodepsbt", ("notbase64!",), -22, "TX decode failed"),
            ("decodepsbt", ("",), -22, "TX decode failed"),
            ("analyzepsbt", ("AAAA",), -22, "TX decode failed"),
            ("utxoupdatepsbt", (psbt, ["wpkh(nothex)"]), -5, None),
            ("utxoupdatepsbt", (psbt, "wpkh()"), -3, "Expected type array, got string"),
            ("finalizepsbt", (psbt, "yes"), -3, "Expected type bool, got string"),
        ]:
            assert_raises_rpc_error(code, message, getattr(node, method), *args)

    def check_combine_and_join(self, node):
        a = self.psbt_for(node, self.utxos[1])
        b = self.psbt_for(node, self.utxos[2], PAY - 1)
        assert_raises_rpc_error(-8, "PSBTs not compatible (different transactions)", node.combinepsbt, [a, b])
        assert_raises_rpc_error(-8, "Parameter 'txs' cannot be empty", node.combinepsbt, [])
        # Combining the bare PSBT with its updated copy keeps the update.
        base = self.psbt_for(node, self.utxos[0])
        assert_equal(node.combinepsbt([base, self.updated]), self.updated)
        assert_equal(node.combinepsbt([self.updated, base]), self.updated)

        a = node.utxoupdatepsbt(a, ["wpkh(%s)" % KEY.pubkey.hex()])
        joined = node.decodepsbt(node.joinpsbts([a, b]))
        pairs = sorted(zip([(i["txid"], i["vout"]) for i in joined["tx"]["vin"]], [bool(i) for i in joined["inputs"]]))
        # Each input once, the update travelling with its own input only.
        assert_equal(pairs, sorted([((self.utxos[1]["txid"], 0), True), ((self.utxos[2]["txid"], 0), False)]))
        assert_equal(sorted(tovrani(o["value"]) for o in joined["tx"]["vout"]), [PAY - 1, PAY])
        assert_equal(len(joined["outputs"]), 2)
        assert_raises_rpc_error(-8, "At least two PSBTs are required to join PSBTs.", node.joinpsbts, [a])
        assert_raises_rpc_error(-8, "Input %s:0 exists in multiple PSBTs" % self.utxos[1]["txid"], node.joinpsbts, [a, a])


if __name__ == "__main__":
    PsbtTest().main()
