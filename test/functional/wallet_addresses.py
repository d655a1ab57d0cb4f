#!/usr/bin/env python3
"""Wallet addresses and labels: new receiving and change addresses of each type,
the key pool refill, address descriptions (wrapped witness key, 2-of-3 multisig,
MWEB stealth address, foreign address), labels and their listing, and the
address groupings a payment links."""
import os
from decimal import Decimal

from framework.keys import Key, mature_coinbases, tovrani, vn
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error
from framework.walletfile import WalletFile

FOREIGN = Key(0x0DD0)
# Keys of the wallet "k", written from scratch so the test can sign its payment.
PAYER = Key(0x5EED01)
CHANGE = Key(0x5EED02)
LABELLED = Key(0x5EED03)
FEE = 20000  # tovrani


class WalletAddressesTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def wallet(self, name):
        with open(self.node.cookie_path) as f:
            user, password = f.read().strip().split(":", 1)
        return self.node.proxy(user, password, path="/wallet/" + name)

    def run_test(self):
        self.node = self.nodes[0]
        wallets = os.path.join(self.node.chaindir, "wallets")
        os.makedirs(wallets)
        self.write_hd_wallet(os.path.join(wallets, "w"))
        keyed = WalletFile()
        for key in (PAYER, CHANGE, LABELLED):
            keyed.add_key(key, created=1)
        keyed.write_sqlite(os.path.join(wallets, "k"))
        self.node.start(["-wallet=w", "-wallet=k"])
        self.w = self.wallet("w")
        self.k = self.wallet("k")

        self.check_new_addresses()
        self.check_change_addresses()
        self.check_keypool_refill()
        self.check_wrapped_witness_info()
        self.check_multisig()
        self.check_mweb_and_foreign_info()
        self.check_labels()
        self.check_groupings()
        # Every write of the address commands found its record new (a refused write is logged).
        refused = [line for line in self.node.read_debug_log().splitlines() if "Unable to execute statement" in line]
        assert_equal(refused, [])

    def write_hd_wallet(self, wallet_dir):
        """A wallet file without records: vornd sets it up as a new HD wallet when it loads."""
        f = WalletFile()
        f.records.clear()
        f.write_sqlite(wallet_dir)

    def check_new_addresses(self):
        """Each type gives an address of its kind, owned, in the book with purpose "receive"."""
        cases = [
            # type, isscript, iswitness, ismweb
            ("legacy", False, False, False),
            ("p2sh-segwit", True, False, False),
            ("bech32", False, True, False),
            ("mweb", False, False, True),
        ]
        for address_type, isscript, iswitness, ismweb in cases:
            label = "new-" + address_type
            address = self.w.getnewaddress(label, address_type)
            info = self.w.getaddressinfo(address)
            assert_equal(info["address"], address)
            assert_equal((info["isscript"], info["iswitness"], info.get("ismweb", False)), (isscript, iswitness, ismweb))
            assert_equal(info["ismine"], True)
            assert_equal(info["labels"], [label])
            assert_equal(info["ischange"], False)
            assert_equal(self.w.getaddressesbylabel(label), {address: {"purpose": "receive"}})
            assert_equal("scriptPubKey" in info, not ismweb)
        # Without arguments: the default type with the empty label; the HD key's metadata shows.
        address = self.w.getnewaddress()
        info = self.w.getaddressinfo(address)
        assert_equal(info["labels"], [""])
        assert_equal(self.w.getaddressesbylabel("")[address], {"purpose": "receive"})
        assert info["timestamp"] > 0, info
        assert info["hdkeypath"].startswith("m/"), info
        assert_equal(len(info["hdseedid"]), 40)
        assert_equal(len(info["hdmasterfingerprint"]), 8)

        # Type names are compared exactly; "*" is no label.
        assert_raises_rpc_error(-5, "Unknown address type 'BECH32'", self.w.getnewaddress, "", "BECH32")
        assert_raises_rpc_error(-11, "Invalid label name", self.w.getnewaddress, "*")
        # Two wallets loaded: a request without a wallet path names none.
        assert_raises_rpc_error(-19, None, self.node.getnewaddress)

    def check_change_addresses(self):
        change = self.w.getrawchangeaddress()
        info = self.w.getaddressinfo(change)
        assert_equal((info["ismine"], info["ischange"], info["labels"]), (True, True, []))
        assert_equal(self.w.getaddressinfo(self.w.getrawchangeaddress("legacy"))["isscript"], False)
        assert_raises_rpc_error(-5, "MWEB address type not yet supported for raw transactions", self.w.getrawchangeaddress, "mweb")
        assert_raises_rpc_error(-5, "Unknown address type 'Legacy'", self.w.getrawchangeaddress, "Legacy")
        # A label turns the change address into a labelled receiving one.
        self.w.setlabel(change, "was-change")
        info = self.w.getaddressinfo(change)
        assert_equal((info["ischange"], info["labels"]), (False, ["was-change"]))
        assert_equal(self.w.getaddressesbylabel("was-change"), {change: {"purpose": "receive"}})

    def check_keypool_refill(self):
        assert_equal(self.w.keypoolrefill(), None)
        assert_equal(self.w.keypoolrefill(0), None)
        assert_equal(self.w.keypoolrefill(120), None)
        assert_raises_rpc_error(-8, "Invalid parameter, expected valid size.", self.w.keypoolrefill, -1)
        assert_raises_rpc_error(None, None, self.w.keypoolrefill, "ten")

    def check_wrapped_witness_info(self):
        """A P2SH-wrapped witness key: the witness script embedded, its key copied up."""
        address = self.w.getnewaddress("", "p2sh-segwit")
        info = self.w.getaddressinfo(address)
        assert_equal(info["script"], "witness_v0_keyhash")
        embedded = info["embedded"]
        assert_equal(embedded["scriptPubKey"], info["hex"])
        assert_equal((embedded["iswitness"], embedded["witness_version"]), (True, 0))
        assert_equal(info["pubkey"], embedded["pubkey"])
        assert_equal(len(info["pubkey"]), 66)
        assert "ismine" not in embedded and "timestamp" not in embedded, embedded
        assert info["solvable"] and info["desc"].startswith("sh(wpkh("), info
        # The embedded address is the native form of the same key.
        native = self.w.getaddressinfo(embedded["address"])
        assert_equal((native["pubkey"], native["ismine"]), (info["pubkey"], True))
        assert "iscompressed" not in native, native
        legacy = self.w.getaddressinfo(self.w.getnewaddress("", "legacy"))
        assert_equal(legacy["iscompressed"], True)

    def check_multisig(self):
        keys = [self.w.getaddressinfo(self.w.getnewaddress("", "legacy"))["pubkey"] for _ in range(2)]
        by_address = self.w.getnewaddress("", "legacy")
        result = self.w.addmultisigaddress(2, keys + [by_address], "multi", "legacy")
        assert result["descriptor"].startswith("sh(multi(2,"), result
        info = self.w.getaddressinfo(result["address"])
        assert_equal((info["script"], info["sigsrequired"], info["hex"]), ("multisig", 2, result["redeemScript"]))
        assert_equal(info["pubkeys"][:2], keys)
        assert_equal(len(info["pubkeys"]), 3)
        assert "embedded" not in info and "pubkey" not in info, info
        assert_equal(self.w.getaddressesbylabel("multi"), {result["address"]: {"purpose": "send"}})
        assert_raises_rpc_error(-5, "Unknown address type 'p2sh'", self.w.addmultisigaddress, 2, keys, "", "p2sh")
        assert_raises_rpc_error(-11, "Invalid label name", self.w.addmultisigaddress, 1, keys, "*")

    def check_mweb_and_foreign_info(self):
        stealth = self.w.getnewaddress("", "mweb")
        own = self.w.getaddressinfo(stealth)
        # Seen from the other wallet: the keys still show, nothing else is known.
        other = self.k.getaddressinfo(stealth)
        for info in (own, other):
            assert_equal((info["ismweb"], info["isscript"], info["iswitness"]), (True, False, False))
            assert_equal((len(info["scan_pubkey"]), len(info["spend_pubkey"])), (66, 66))
            assert "scriptPubKey" not in info, info
            assert_equal(info["ischange"], False)
        assert_equal((own["scan_pubkey"], own["spend_pubkey"]), (other["scan_pubkey"], other["spend_pubkey"]))
        assert_equal((own["ismine"], other["ismine"]), (True, False))

        info = self.w.getaddressinfo(FOREIGN.address)
        assert_equal([info[f] for f in ("ismine", "iswatchonly", "solvable", "ischange", "labels")], [False, False, False, False, []])
        assert "timestamp" not in info and "pubkey" not in info, info
        assert_raises_rpc_error(-5, "Invalid address", self.w.getaddressinfo, "not-an-address")

    def check_labels(self):
        """Labels listed once each, byte-wise sorted; purposes follow ownership."""
        k = self.k
        assert_equal(k.listlabels(), [])
        k.setlabel(PAYER.address, "b")
        k.setlabel(LABELLED.address, "")
        k.setlabel(FOREIGN.address, "B")
        stealth = self.w.getnewaddress("", "mweb")
        k.setlabel(stealth, "a")
        assert_equal(k.listlabels(), ["", "B", "a", "b"])
        assert_equal(k.listlabels(""), ["", "B", "a", "b"])
        assert_equal(k.listlabels("receive"), ["", "b"])
        assert_equal(k.listlabels("send"), ["B", "a"])
        assert_equal(k.getaddressesbylabel("B"), {FOREIGN.address: {"purpose": "send"}})
        assert_equal(k.getaddressesbylabel(""), {LABELLED.address: {"purpose": "receive"}})
        # Relabelling moves the address; labels are matched exactly.
        k.setlabel(FOREIGN.address, "b")
        assert_equal(k.getaddressesbylabel("b"), {PAYER.address: {"purpose": "receive"}, FOREIGN.address: {"purpose": "send"}})
        assert_equal(k.listlabels(), ["", "a", "b"])
        assert_raises_rpc_error(-11, "No addresses with label B", k.getaddressesbylabel, "B")
        assert_raises_rpc_error(-11, "No addresses with label b ", k.getaddressesbylabel, "b ")
        assert_raises_rpc_error(-11, "Invalid label name", k.getaddressesbylabel, "*")
        assert_raises_rpc_error(-11, "Invalid label name", k.setlabel, PAYER.address, "*")
        assert_raises_rpc_error(-5, "Invalid Vorn address", k.setlabel, "nowhere", "x")
        assert_equal(k.getaddressinfo(PAYER.address)["labels"], ["b"])

    def check_groupings(self):
        """Received coins stand alone; a payment links its input's address with its change."""
        k = self.k
        utxo = mature_coinbases(self.node, PAYER.address, 1)[0]
        groups = k.listaddressgroupings()
        assert_equal(groups, [[[PAYER.address, utxo["amount"], "b"]]])

        change = tovrani(utxo["amount"]) - tovrani(10) - FEE
        raw = self.node.createrawtransaction([{"txid": utxo["txid"], "vout": 0}],
                                             [{FOREIGN.address: vn(tovrani(10))}, {CHANGE.address: vn(change)}])
        signed = self.node.signrawtransactionwithkey(raw, [PAYER.wif])
        assert_equal(signed["complete"], True)
        self.node.sendrawtransaction(signed["hex"])
        self.node.generatetoaddress(1, FOREIGN.address)
        # The unlabelled own output is change: it joins the spent input's address; the payee stays out.
        groups = k.listaddressgroupings()
        assert_equal(len(groups), 1)
        assert_equal(sorted(groups[0]), sorted([[PAYER.address, 0, "b"], [CHANGE.address, Decimal(vn(change))]]))

if __name__ == "__main__":
    WalletAddressesTest().main()
