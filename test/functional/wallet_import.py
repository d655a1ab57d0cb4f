#!/usr/bin/env python3
"""Imports into legacy wallets: importmulti requests and their results, the
call-wide refusals, and the single imports importprivkey, importaddress and
importpubkey with labels, p2sh forms and rescans; no private key text reaches
debug.log or an error."""
import json

from framework.authproxy import JSONRPCException
from framework.keys import REGTEST_SECRET_PREFIX, Key, hash160, multisig_script
from framework.messages import OP_TRUE_ADDRESS, b58check_encode
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error

MISSING = ("Some private keys are missing, outputs will be considered watchonly. "
           "If this is intentional, specify the watchonly flag.")
ALL_KEYS = ("All private keys are provided, outputs will be considered spendable. "
            "If this is intentional, do not specify the watchonly flag.")
NON_SOLVABLE_END = ". If this is intentional, don't provide any keys, pubkeys, witnessscript, or redeemscript."


def p2sh_script(script):
    return bytes([0xA9, 0x14]) + hash160(script) + bytes([0x87])


class WalletImportTest(VornTestFramework):
    def set_test_params(self):
        self.extra_args = [["-debug=1"]]

    def run_test(self):
        self.node = self.nodes[0]
        self.transcript = []
        self.keys = [Key(0x1A0000 + i) for i in range(20)]
        n = self.node
        n.createwallet("imp")
        n.createwallet("watch", True)
        n.createwallet("enc", False, False, "pass phrase")
        n.createwallet("single")
        self.imp = n.get_wallet_rpc("imp")
        self.watch = n.get_wallet_rpc("watch")
        self.single = n.get_wallet_rpc("single")
        n.generatetoaddress(1, OP_TRUE_ADDRESS)

        self.multi_request_table()
        self.multi_call_refusals()
        self.multi_rescan()
        self.single_key_imports()
        self.single_address_imports()
        self.single_pubkey_imports()
        self.single_rescans()
        self.no_secrets()

    def call(self, rpc, method, *args):
        try:
            result = getattr(rpc, method)(*args)
        except JSONRPCException as e:
            self.transcript.append(json.dumps(e.error))
            raise
        self.transcript.append(json.dumps(result))
        return result

    def info(self, rpc, address):
        return rpc.getaddressinfo(address)

    def multi_request_table(self):
        k = self.keys
        multi = multisig_script(1, [k[0].pubkey, k[1].pubkey])
        p2sh_multi = self.node.decodescript(multi.hex())["p2sh"]
        p2sh_of_p2sh = p2sh_script(p2sh_script(multi))
        p2pkh = self.node.decodescript("76a914" + hash160(k[2].pubkey).hex() + "88ac")["addresses"][0]
        p2pkh_watch = self.node.decodescript("76a914" + hash160(k[3].pubkey).hex() + "88ac")["addresses"][0]
        desc = self.node.getdescriptorinfo("wpkh(%s)" % k[4].pubkey.hex())["descriptor"]
        stealth = self.single.getnewaddress("", "mweb")
        own = self.imp.getnewaddress("", "bech32")
        own_script = self.imp.getaddressinfo(own)["scriptPubKey"]
        NOW = "now"
        # (name, request, success, warnings, error (code, message) or None)
        cases = [
            ("no address key", {"scriptPubKey": {"addr": "x"}}, False, [],
             (-8, "scriptPubKey must be string with script or JSON with address string")),
            ("number script", {"scriptPubKey": 5}, False, [],
             (-8, "scriptPubKey must be string with script or JSON with address string")),
            ("address of wrong type", {"scriptPubKey": {"address": 5}}, False, [], (-1, "Missing required fields")),
            ("bare multisig not internal", {"scriptPubKey": multi.hex()}, False, [],
             (-8, "Internal must be set to true for nonstandard scriptPubKey imports.")),
            ("bare multisig internal", {"scriptPubKey": multi.hex(), "internal": True}, True, [], None),
            ("empty script", {"scriptPubKey": ""}, False, [], (-5, 'Invalid scriptPubKey ""')),
            ("p2sh keys without redeemscript", {"scriptPubKey": {"address": p2sh_multi}, "keys": [k[0].wif]}, True,
             ["Importing as non-solvable: missing redeemscript" + NON_SOLVABLE_END], None),
            ("p2pkh with its key", {"scriptPubKey": {"address": p2pkh}, "keys": [k[2].wif]}, True, [], None),
            ("p2pkh with its key, watchonly", {"scriptPubKey": {"address": p2pkh}, "keys": [k[2].wif], "watchonly": True},
             False, [ALL_KEYS], (-4, "The wallet already contains the private key for this address or script (\"76a914%s88ac\")"
                                 % hash160(k[2].pubkey).hex())),
            ("p2pkh pubkey only", {"scriptPubKey": {"address": p2pkh_watch}, "pubkeys": [k[3].pubkey.hex()]}, True,
             [MISSING], None),
            ("p2pkh pubkey only, watchonly", {"scriptPubKey": {"address": p2pkh_watch}, "pubkeys": [k[3].pubkey.hex()],
                                              "watchonly": True}, True, [], None),
            ("pubkey inside multisig redeem script",
             {"scriptPubKey": {"address": p2sh_multi}, "redeemscript": multi.hex(), "pubkeys": [k[0].pubkey.hex()]}, True,
             [MISSING, 'Ignoring public key "%s" as it doesn\'t appear inside P2PKH or P2WPKH.' % hash160(k[0].pubkey).hex()],
             None),
            ("redeemscript for p2wpkh", {"scriptPubKey": {"address": k[5].address}, "redeemscript": multi.hex(),
                                         "pubkeys": [k[5].pubkey.hex()]}, True,
             [MISSING, "Ignoring redeemscript as this is not a P2SH script."], None),
            ("p2sh in p2sh", {"scriptPubKey": p2sh_of_p2sh.hex(), "redeemscript": p2sh_script(multi).hex()}, False, [],
             (-5, "Trying to nest P2SH inside another P2SH")),
            ("range on script", {"scriptPubKey": {"address": k[6].address}, "range": 2}, False, [],
             (-8, "Range should not be specified for a non-descriptor import")),
            ("descriptor without checksum", {"desc": "wpkh(%s)" % k[4].pubkey.hex()}, False, [], (-5, "Missing checksum")),
            ("descriptor", {"desc": desc}, True, [MISSING], None),
            ("keypool with private keys", {"scriptPubKey": {"address": k[7].address}, "keypool": True}, False, [],
             (-8, "Keys can only be imported to the keypool when private keys are disabled")),
            ("internal with empty label", {"scriptPubKey": {"address": k[7].address}, "internal": True, "label": ""},
             False, [], (-8, "Internal addresses should not have a label")),
            ("own script", {"scriptPubKey": own_script}, False, [],
             (-4, 'The wallet already contains the private key for this address or script ("%s")' % own_script)),
            ("stealth address", {"scriptPubKey": {"address": stealth}}, False, [],
             (-5, 'Invalid address "%s"' % stealth)),
            ("both forms", {"scriptPubKey": {"address": k[8].address}, "desc": desc}, False, [],
             (-8, "Both a descriptor and a scriptPubKey should not be provided.")),
            ("neither form", {}, False, [], (-8, "Either a descriptor or scriptPubKey must be provided.")),
            ("bad key", {"scriptPubKey": {"address": k[8].address}, "keys": ["notakey"]}, False, [],
             (-5, "Invalid private key encoding")),
        ]
        requests = []
        for _, request, _, _, _ in cases:
            request = dict(request)
            request["timestamp"] = NOW
            requests.append(request)
        results = self.call(self.imp, "importmulti", requests, {"rescan": False})
        assert_equal(len(results), len(cases))
        for (name, _, success, warnings, error), result in zip(cases, results):
            assert_equal((name, result["success"]), (name, success))
            assert_equal((name, result.get("warnings", [])), (name, warnings))
            if error is None:
                assert "error" not in result, (name, result)
            else:
                assert_equal((name, result["error"]["code"]), (name, error[0]))
                assert error[1] in result["error"]["message"], (name, result["error"])
        # What the successes left in the wallet.
        assert_equal(self.info(self.imp, p2pkh)["ismine"], True)
        assert_equal(self.info(self.imp, p2pkh_watch)["iswatchonly"], True)
        assert_equal(self.info(self.imp, p2sh_multi)["iswatchonly"], True)
        assert_equal(self.info(self.imp, p2sh_multi)["solvable"], True)
        assert_equal(self.info(self.imp, k[6].address)["iswatchonly"], False)

        # A ranged descriptor covers positions 0..5 for "range": 5, one position for [3, 3].
        xpub = ("tpubD6NzVbkrYhZ4WaWSyoBvQwbpLkojyoTZPRsgXELWz3Popb3qkjcJyJUGLnL4qHHoQvao8ESaAstxYSnhyswJ76uZPStJRJCTKvosUCJZL5B")
        ranged = self.node.getdescriptorinfo("wpkh(%s/1/*)" % xpub)["descriptor"]
        addresses = self.node.deriveaddresses(ranged, [0, 6])
        res = self.call(self.watch, "importmulti", [{"desc": ranged, "range": 5, "timestamp": NOW, "watchonly": True},
                                                    {"desc": ranged, "range": [3, 3], "timestamp": NOW},
                                                    {"desc": ranged, "timestamp": NOW}], {"rescan": False})
        assert_equal([r["success"] for r in res], [True, True, False])
        assert_equal(res[2]["error"], {"code": -8, "message": "Descriptor is ranged, please specify the range"})
        assert_equal([self.info(self.watch, a)["iswatchonly"] for a in addresses], [True] * 6 + [False])
        # Private keys into a wallet without them: the processor's warnings stay with the error.
        res = self.call(self.watch, "importmulti", [{"scriptPubKey": {"address": k[9].address}, "keys": [k[9].wif],
                                                     "timestamp": NOW}], {"rescan": False})
        assert_equal(res, [{"success": False, "error": {"code": -4, "message":
                            "Cannot import private keys to a wallet with private keys disabled"}}])
        res = self.call(self.watch, "importmulti", [{"scriptPubKey": {"address": k[9].address}, "pubkeys": [k[9].pubkey.hex()],
                                                     "keypool": True, "timestamp": NOW}], {"rescan": False})
        assert_equal(res, [{"success": True, "warnings": [MISSING]}])

    def multi_call_refusals(self):
        k = self.keys
        first = {"scriptPubKey": {"address": k[10].address}, "timestamp": "now"}
        assert_raises_rpc_error(-3, "Missing required timestamp field for key", self.imp.importmulti,
                                [first, {"scriptPubKey": {"address": k[11].address}}])
        assert_equal(self.info(self.imp, k[10].address)["iswatchonly"], False)
        assert_raises_rpc_error(-3, 'Expected number or "now" timestamp value for key. got type string',
                                self.imp.importmulti, [dict(first, timestamp="later")])
        assert_raises_rpc_error(-3, "Expected type object, got null", self.imp.importmulti, [first], None)
        assert_raises_rpc_error(-3, "Expected type array, got object", self.imp.importmulti, {})
        assert_equal(self.imp.importmulti([]), [])
        enc = self.node.get_wallet_rpc("enc")
        assert_raises_rpc_error(-13, "Error: Please enter the wallet passphrase with walletpassphrase first.",
                                enc.importmulti, [first])
        assert_raises_rpc_error(-13, "walletpassphrase", enc.importmulti, [])

    def multi_rescan(self):
        """Coins paid before the import appear after its rescan; a failed request does not rescan."""
        k = self.keys[12]
        self.node.generatetoaddress(1, k.address)
        self.node.generatetoaddress(100, OP_TRUE_ADDRESS)
        res = self.imp.importmulti([{"scriptPubKey": {"address": k.address}, "timestamp": 0, "keys": ["bad"]}])
        assert_equal(res[0]["success"], False)
        assert_equal(self.imp.getbalances().get("watchonly", {}).get("trusted", 0), 0)
        res = self.imp.importmulti([{"scriptPubKey": {"address": k.address}, "timestamp": 0, "watchonly": True}])
        assert_equal(res, [{"success": True}])
        assert self.imp.getbalances()["watchonly"]["trusted"] > 0

    def single_key_imports(self):
        w = self.single
        k = self.keys[13]
        labels = lambda label: sorted(w.getaddressesbylabel(label).keys()) if label in w.listlabels() else []
        self.call(w, "importprivkey", k.wif, "key", False)
        forms = labels("key")
        # P2PKH, P2SH-P2WPKH, P2WPKH and the stealth address of an HD wallet with MWEB keys.
        assert_equal(len(forms), 4)
        assert k.address in forms
        assert_equal(self.info(w, k.address)["ismine"], True)
        # No label argument keeps labels; a known key imports again; "" clears the labels.
        self.call(w, "importprivkey", k.wif, None, False)
        assert_equal(labels("key"), forms)
        self.call(w, "importprivkey", k.wif, "", False)
        assert_equal(labels("key"), [])
        # An uncompressed key has only its P2PKH form.
        secret = 0x1B0001
        wif = b58check_encode(bytes([REGTEST_SECRET_PREFIX]) + secret.to_bytes(32, "big"))
        self.uncompressed_wif = wif
        self.call(w, "importprivkey", wif, "plain", False)
        assert_equal(len(labels("plain")), 1)
        assert_raises_rpc_error(-5, "Invalid private key encoding", self.call, w, "importprivkey", "nokey", "", False)
        assert_raises_rpc_error(-4, "Cannot import private keys to a wallet with private keys disabled",
                                self.call, self.watch, "importprivkey", k.wif)
        enc = self.node.get_wallet_rpc("enc")
        assert_raises_rpc_error(-13, "walletpassphrase", self.call, enc, "importprivkey", k.wif, "", False)

    def single_address_imports(self):
        w = self.single
        k = self.keys
        witness = multisig_script(1, [k[14].pubkey])
        segwit = self.node.decodescript(witness.hex())["segwit"]
        script_hex = segwit["hex"]
        w.importaddress(script_hex, "both", False, True)
        both = sorted(w.getaddressesbylabel("both").keys())
        assert_equal(both, sorted([segwit["addresses"][0], self.node.decodescript(script_hex)["p2sh"]]))
        for a in both:
            assert_equal(self.info(w, a)["iswatchonly"], True)
        assert_raises_rpc_error(-5, "Cannot use the p2sh flag with an address - use a script instead",
                                w.importaddress, k[15].address, "", False, True)
        assert_raises_rpc_error(-5, "Invalid Vorn address or script", w.importaddress, "zz", "", False)
        # A stealth address gets only its address-book entry.
        stealth = self.node.get_wallet_rpc("imp").getnewaddress("", "mweb")
        w.importaddress(stealth, "stealth", False)
        assert_equal(list(w.getaddressesbylabel("stealth").keys()), [stealth])
        assert_equal(self.info(w, stealth)["iswatchonly"], False)
        # A non-standard script is watched without a label.
        w.importaddress("51", "odd", False)
        assert "odd" not in w.listlabels()
        w.importaddress(k[15].address, "addr", False)
        assert_equal(self.info(w, k[15].address)["iswatchonly"], True)
        assert_equal(self.info(w, k[15].address)["labels"], ["addr"])

    def single_pubkey_imports(self):
        w = self.single
        k = self.keys[16]
        w.importpubkey(k.pubkey.hex(), "pub", False)
        forms = w.getaddressesbylabel("pub")
        assert_equal(len(forms), 4)
        assert_equal(self.info(w, k.address)["iswatchonly"], True)
        assert_equal(self.info(w, k.address)["solvable"], True)
        assert_raises_rpc_error(-5, "Pubkey is not a valid public key", w.importpubkey, "04" + k.pubkey.hex()[2:], "", False)
        assert_raises_rpc_error(-5, "Pubkey must be a hex string", w.importpubkey, k.pubkey.hex()[:-1], "", False)

    def single_rescans(self):
        """Rescan on finds coins paid before the import; rescan off finds none."""
        w = self.single
        n = self.node
        k_on, k_off, k_pub = self.keys[17], self.keys[18], self.keys[19]
        for k in (k_on, k_off, k_pub):
            n.generatetoaddress(1, k.address)
        n.generatetoaddress(100, OP_TRUE_ADDRESS)
        watch_before = w.getbalances().get("watchonly", {}).get("trusted", 0)
        w.importaddress(k_off.address, "", False)
        assert_equal(w.getbalances()["watchonly"]["trusted"], watch_before)
        w.importaddress(k_on.address)
        after_address = w.getbalances()["watchonly"]["trusted"]
        assert after_address > watch_before
        w.importpubkey(k_pub.pubkey.hex())
        assert w.getbalances()["watchonly"]["trusted"] > after_address
        mine_before = w.getbalances()["mine"]["trusted"]
        self.call(w, "importprivkey", self.keys[12].wif)
        assert w.getbalances()["mine"]["trusted"] > mine_before

    def no_secrets(self):
        secrets = [k.wif[:-6] for k in self.keys] + [self.uncompressed_wif[:-6]]
        log = open(self.node.debug_log, encoding="utf-8", errors="replace").read()
        for where, text in (("debug.log", log), ("replies", "\n".join(self.transcript))):
            for secret in secrets:
                assert secret not in text, "%r found in %s" % (secret, where)


if __name__ == "__main__":
    WalletImportTest().main()
