#!/usr/bin/env python3
"""vorn-tx builds and signs transactions spending regtest coinbases; the node accepts them,
and its decoding agrees with vorn-tx -json and -txid."""
import decimal
import json
import os
import subprocess

from framework.keys import Key, mature_coinbases, multisig_script, p2wsh, tovrani, vn
from framework.messages import COIN, OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal

KEY = Key(0x7E57AB1E)
KEY_B = Key(0xC0DECAFE)
FEE = 30000


class VornTxTest(VornTestFramework):
    def vorn_tx(self, *args, ok=True):
        p = subprocess.run([self.tool, "-regtest"] + list(args), capture_output=True, text=True, timeout=60)
        if ok:
            assert_equal((p.returncode, p.stderr), (0, ""))
            return p.stdout.strip()
        return p.returncode, p.stdout, p.stderr

    def run_test(self):
        self.tool = os.path.join(self.build_dir, "src", "vorn-tx")
        node = self.nodes[0]
        utxos = mature_coinbases(node, KEY.address, 2)

        # One coinbase to three outputs: an address, a 2-of-2 P2WSH multisig and data.
        coin = utxos[0]
        total = tovrani(coin["amount"])
        to_addr, to_multisig = 10 * COIN, 20 * COIN
        change = total - to_addr - to_multisig - FEE
        prevtxs = [{"txid": coin["txid"], "vout": 0, "scriptPubKey": KEY.script.hex(), "amount": vn(total)}]
        build = ["-create", "nversion=2", "in=%s:0" % coin["txid"],
                 "outaddr=%s:%s" % (vn(to_addr), OP_TRUE_ADDRESS),
                 "outmultisig=%s:2:2:%s:%s:W" % (vn(to_multisig), KEY.pubkey.hex(), KEY_B.pubkey.hex()),
                 "outpubkey=%s:%s:W" % (vn(change), KEY.pubkey.hex()),
                 "outdata=0:cafe"]
        unsigned = self.vorn_tx(*build)
        assert_equal(node.testmempoolaccept([unsigned])[0]["allowed"], False)
        signing = ["set=prevtxs:" + json.dumps(prevtxs), "set=privatekeys:" + json.dumps([KEY.wif]), "sign=ALL"]
        signed = self.vorn_tx(*(build + signing))
        txid = self.vorn_tx("-txid", *(build + signing))
        as_json = json.loads(self.vorn_tx("-json", *(build + signing)), parse_float=decimal.Decimal)

        decoded = node.decoderawtransaction(signed)
        # vorn-tx adds the hex; everything else is what the node decodes.
        assert_equal(as_json.pop("hex"), signed)
        diff = {k: (as_json.get(k), decoded.get(k)) for k in set(as_json) | set(decoded) if as_json.get(k) != decoded.get(k)}
        assert not diff, diff
        assert_equal(decoded["txid"], txid)
        outputs = decoded["vout"]
        assert_equal([tovrani(o["value"]) for o in outputs], [to_addr, to_multisig, change, 0])
        assert_equal(outputs[0]["scriptPubKey"]["addresses"], [OP_TRUE_ADDRESS])
        ms_address, ms_script = p2wsh(multisig_script(2, [KEY.pubkey, KEY_B.pubkey]))
        assert_equal(outputs[1]["scriptPubKey"]["hex"], ms_script.hex())
        assert_equal(outputs[2]["scriptPubKey"]["hex"], KEY.script.hex())
        assert_equal(outputs[3]["scriptPubKey"]["hex"], "6a02cafe")

        # Signed by a key that does not own the coin: the node refuses it.
        wrong = self.vorn_tx(*(build + ["set=prevtxs:" + json.dumps(prevtxs), "set=privatekeys:" + json.dumps([KEY_B.wif]), "sign=ALL"]))
        assert_equal(node.testmempoolaccept([wrong])[0]["allowed"], False)

        accept = node.testmempoolaccept([signed])[0]
        assert_equal((accept["txid"], accept["allowed"], tovrani(accept["fees"]["base"])), (txid, True, FEE))
        assert_equal(node.sendrawtransaction(signed), txid)
        block = node.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
        assert_equal(node.getrawtransaction(txid, False, block), signed)

        # The 2-of-2 output spent by vorn-tx (its prevtxs take the witness script as "redeemScript") with both keys and ALL|ANYONECANPAY; the coinbase joined with SINGLE.
        ms_prev = {"txid": txid, "vout": 1, "scriptPubKey": ms_script.hex(), "redeemScript": multisig_script(2, [KEY.pubkey, KEY_B.pubkey]).hex(),
                   "amount": vn(to_multisig)}
        spend = ["-create", "in=%s:1" % txid, "outaddr=%s:%s" % (vn(to_multisig - FEE), ms_address)]
        for keys, complete in (([KEY.wif], False), ([KEY.wif, KEY_B.wif], True)):
            hex_ = self.vorn_tx(*(spend + ["set=prevtxs:" + json.dumps([ms_prev]), "set=privatekeys:" + json.dumps(keys),
                                           "sign=ALL|ANYONECANPAY"]))
            assert_equal(node.testmempoolaccept([hex_])[0]["allowed"], complete)
        # The node signs the same transaction alike (deterministic signatures).
        assert_equal(node.signrawtransactionwithkey(self.vorn_tx(*spend), [KEY.wif, KEY_B.wif], [ms_prev], "ALL|ANYONECANPAY")["hex"], hex_)
        spend_txid = node.sendrawtransaction(hex_)
        assert_equal(node.decoderawtransaction(hex_)["txid"], spend_txid)

        coin = utxos[1]
        two_in = ["-create", "in=%s:0" % coin["txid"], "in=%s:2" % txid,
                  "outaddr=%s:%s" % (vn(tovrani(coin["amount"]) - FEE), OP_TRUE_ADDRESS),
                  "outaddr=%s:%s" % (vn(change), KEY.address)]
        prev2 = [{"txid": coin["txid"], "vout": 0, "scriptPubKey": KEY.script.hex(), "amount": vn(tovrani(coin["amount"]))},
                 {"txid": txid, "vout": 2, "scriptPubKey": KEY.script.hex(), "amount": vn(change)}]
        hex2 = self.vorn_tx(*(two_in + ["set=prevtxs:" + json.dumps(prev2), "set=privatekeys:" + json.dumps([KEY.wif]), "sign=SINGLE"]))
        assert_equal(node.testmempoolaccept([hex2])[0]["allowed"], True)
        # Changing an output not covered by input 0's SINGLE signature still leaves input 1's covering it: refused.
        tampered = self.vorn_tx(hex2, "delout=1", "outaddr=%s:%s" % (vn(change - 1), KEY.address))
        assert_equal(node.testmempoolaccept([tampered])[0]["allowed"], False)
        assert_equal(node.sendrawtransaction(hex2), self.vorn_tx("-txid", hex2))

        # An edited copy of a node transaction round-trips through the node's decoder.
        edited = self.vorn_tx(signed, "locktime=100", "delout=3")
        got = node.decoderawtransaction(edited)
        assert_equal((got["locktime"], len(got["vout"])), (100, 3))
        edited_json = json.loads(self.vorn_tx("-json", edited), parse_float=decimal.Decimal)
        assert_equal(edited_json.pop("hex"), edited)
        assert_equal(edited_json, got)
        code, out, err = self.vorn_tx("-create", "in=%s:0" % txid, "outaddr=1:notanaddress", ok=False)
        assert_equal((code, out, err), (1, "", "error: invalid TX output address\n"))


if __name__ == "__main__":
    VornTxTest().main()
