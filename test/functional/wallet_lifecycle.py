#!/usr/bin/env python3
"""Wallet lifecycle commands over RPC: creating (names, flags, passphrases,
refusals), loading, unloading, the wallet lists, rescans of height ranges,
wallet flags, upgrades, and a backup that loads in place of its original."""
import json
import os
import stat
from urllib.parse import quote

from framework.keys import Key
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error
from framework.walletfile import WALLET_FILE, WalletFile, read_records

RESCAN_WARNING = ("You need to rescan the blockchain in order to correctly mark used destinations in the past. "
                  "Until this is done, some destinations may be considered unused, even if the opposite is the case.")
EMPTY_PASSPHRASE = "Empty string given as passphrase, wallet will not be encrypted."
LATEST = 210000


class WalletLifecycleTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False
        self.extra_args = [["-keypool=1"]]

    def wallet(self, name):
        """A client addressing one wallet through its endpoint."""
        return self.node.proxy(self.user, self.password, path="/wallet/" + quote(name, safe=""))

    def startup_setting(self):
        path = os.path.join(self.node.chaindir, "settings.json")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f).get("wallet")

    def run_test(self):
        self.node = self.nodes[0]
        self.node.start()
        with open(self.node.cookie_path) as f:
            self.user, self.password = f.read().strip().split(":", 1)
        self.wallets_dir = os.path.join(self.node.chaindir, "wallets")

        assert_equal(self.node.listwallets(), [])
        assert_equal(self.node.listwalletdir(), {"wallets": []})

        self.create()
        self.load_and_unload()
        self.rescan()
        self.flags()
        self.upgrade()
        self.backup()
        self.node.stop()

    def create(self):
        node = self.node
        # name, positional arguments after it, expected warning
        created = [
            ("plain", [], ""),
            ("with space/and slash", [], ""),
            ("watchonly", [True], ""),
            ("blank", [False, True], ""),
            ("emptypass", [False, False, ""], EMPTY_PASSPHRASE),
            ("secret", [False, False, "correct horse"], ""),
            ("nulpass", [False, False, "ab\u0000cd"], ""),
            ("reuse", [False, False, None, True], ""),
            ("explicitfalse", [False, False, None, False, False, None], ""),
        ]
        for name, args, warning in created:
            assert_equal(node.createwallet(name, *args), {"name": name, "warning": warning})

        # A passphrase encrypts the wallet (an upgrade then needs it unlocked); an empty one does not.
        for name, locked in (("secret", True), ("nulpass", True), ("emptypass", False), ("plain", False)):
            if locked:
                assert_raises_rpc_error(-13, "walletpassphrase", self.wallet(name).upgradewallet)
            else:
                assert_equal(self.wallet(name).upgradewallet()["result"], "Already at latest version. Wallet version unchanged.")

        # A wallet created by full path is named by that path.
        full = os.path.join(self.tmpdir, "elsewhere", "w")
        assert_equal(node.createwallet(full), {"name": full, "warning": ""})
        assert os.path.exists(os.path.join(full, WALLET_FILE))

        # Refusals: nothing is created, and the empty-passphrase warning is not returned with the error.
        refused = [
            ("nokeyspass", [True, False, "pw"], -4, "Passphrase provided but private keys are disabled"),
            ("desc", [False, False, None, False, True], -4, "Descriptor wallets not supported."),
            ("desc_emptypass", [False, False, "", False, True], -4, "Descriptor wallets not supported."),
            ("plain", [], -4, "already exists"),
            ("badtype", ["false"], -1, "JSON value is not a boolean as expected"),
        ]
        for name, args, code, text in refused:
            error = assert_raises_rpc_error(code, text, node.createwallet, name, *args)
            assert EMPTY_PASSPHRASE not in error["message"]
        assert_raises_rpc_error(-1, "JSON value is not a string as expected", node.createwallet, 7)
        for name in ("nokeyspass", "desc", "desc_emptypass", "badtype"):
            assert not os.path.exists(os.path.join(self.wallets_dir, name, WALLET_FILE)), name

        expected = [name for name, _, _ in created] + [full]
        assert_equal(node.listwallets(), expected)
        listed = sorted(entry["name"] for entry in node.listwalletdir()["wallets"])
        assert_equal(listed, sorted(name for name, _, _ in created))

    def load_and_unload(self):
        node = self.node
        # Unloading: the endpoint's wallet, or the named one, never both.
        assert_equal(self.wallet("plain").unloadwallet(), {"warning": ""})
        assert "plain" not in node.listwallets()
        for name, endpoint in (("blank", "blank"), ("blank", "plain"), ("plain", "blank")):
            assert_raises_rpc_error(-8, "Both the RPC endpoint wallet and wallet_name parameter were provided (only one allowed)",
                                    self.wallet(endpoint).unloadwallet, name)
        assert_equal(node.unloadwallet("watchonly"), {"warning": ""})
        for call in (lambda: node.unloadwallet("watchonly"), lambda: node.unloadwallet("never"),
                     lambda: self.wallet("watchonly").unloadwallet()):
            assert_raises_rpc_error(-18, "Requested wallet does not exist or is not loaded", call)

        # Loading: what is in the wallet directory, once; a missing or foreign path is not found.
        assert_equal(node.loadwallet("plain"), {"name": "plain", "warning": ""})
        assert_raises_rpc_error(-4, None, node.loadwallet, "plain")
        assert_raises_rpc_error(-18, None, node.loadwallet, "missing")
        notwallet = os.path.join(self.wallets_dir, "notwallet")
        os.makedirs(notwallet)
        with open(os.path.join(notwallet, WALLET_FILE), "wb") as f:
            f.write(b"this is not a database" * 100)
        assert_raises_rpc_error(-18, None, node.loadwallet, "notwallet")
        assert "notwallet" not in node.listwallets()

        # The "wallet" setting: true adds the name, an omitted choice leaves it, false removes it.
        before = self.startup_setting()
        assert_equal(node.loadwallet("watchonly", True), {"name": "watchonly", "warning": ""})
        assert_equal(self.startup_setting(), (before or []) + ["watchonly"])
        node.unloadwallet("watchonly")
        assert_equal(self.startup_setting(), (before or []) + ["watchonly"])
        node.loadwallet("watchonly")
        node.unloadwallet("watchonly", False)
        assert "watchonly" not in (self.startup_setting() or [])
        assert_equal(node.createwallet("onstart", False, False, None, False, False, True)["name"], "onstart")
        assert "onstart" in self.startup_setting()
        self.wallet("onstart").unloadwallet(None, False)
        assert "onstart" not in self.startup_setting()

    def rescan(self):
        node = self.node
        key = Key(0x11FE)
        path = WalletFile()
        path.add_key(key, created=1)
        path.write_sqlite(os.path.join(self.wallets_dir, "scan"))
        node.generatetoaddress(5, Key(0x0DD).address)
        node.generatetoaddress(3, key.address)
        node.loadwallet("scan")
        w = self.wallet("scan")
        tip = node.getblockcount()
        # (arguments, result) or (arguments, error text): -8 for every bad height.
        cases = [
            ([], {"start_height": 0, "stop_height": tip}),
            ([2], {"start_height": 2, "stop_height": tip}),
            ([4, 4], {"start_height": 4, "stop_height": 4}),
            ([0, tip], {"start_height": 0, "stop_height": tip}),
            ([None, 3], {"start_height": 0, "stop_height": 3}),
            ([tip + 1], "Invalid start_height"),
            ([-1], "Invalid start_height"),
            ([0, tip + 1], "Invalid stop_height"),
            ([0, -1], "Invalid stop_height"),
            ([4, 3], "stop_height must be greater than start_height"),
        ]
        for args, expected in cases:
            if isinstance(expected, dict):
                assert_equal(w.rescanblockchain(*args), expected)
            else:
                assert_raises_rpc_error(-8, expected, w.rescanblockchain, *args)
        # Several wallets loaded and none named: the command has no wallet to work on.
        assert_raises_rpc_error(-19, None, node.rescanblockchain)

    def flags(self):
        w = self.wallet("plain")
        # (flag, value or None for the default, expected result or (code, message))
        cases = [
            ("avoid_reuse", None, {"flag_name": "avoid_reuse", "flag_state": True, "warnings": RESCAN_WARNING}),
            ("avoid_reuse", True, (-8, "Wallet flag is already set to true: avoid_reuse")),
            ("avoid_reuse", False, {"flag_name": "avoid_reuse", "flag_state": False}),
            ("avoid_reuse", False, (-8, "Wallet flag is already set to false: avoid_reuse")),
            ("avoid_reuse", True, {"flag_name": "avoid_reuse", "flag_state": True, "warnings": RESCAN_WARNING}),
            ("blank", True, (-8, "Wallet flag is immutable: blank")),
            ("disable_private_keys", False, (-8, "Wallet flag is immutable: disable_private_keys")),
            ("descriptor_wallet", True, (-8, "Wallet flag is immutable: descriptor_wallet")),
            ("key_origin_metadata", False, (-8, "Wallet flag is immutable: key_origin_metadata")),
            ("Avoid_Reuse", True, (-8, "Unknown wallet flag: Avoid_Reuse")),
            ("nosuchflag", True, (-8, "Unknown wallet flag: nosuchflag")),
        ]
        for flag, value, expected in cases:
            args = [flag] if value is None else [flag, value]
            if isinstance(expected, dict):
                assert_equal(w.setwalletflag(*args), expected)
            else:
                error = assert_raises_rpc_error(expected[0], None, w.setwalletflag, *args)
                assert_equal(error["message"], expected[1])
        # The wallet created with avoid_reuse has the flag set already.
        assert_raises_rpc_error(-8, "Wallet flag is already set to true: avoid_reuse", self.wallet("reuse").setwalletflag, "avoid_reuse")
        assert "Current available flags: avoid_reuse\n" in self.node.help("setwalletflag")

        # The flag is stored: it survives an unload and a load.
        self.node.unloadwallet("plain")
        self.node.loadwallet("plain")
        assert_raises_rpc_error(-8, "Wallet flag is already set to true: avoid_reuse", w.setwalletflag, "avoid_reuse")

    def upgrade(self):
        w = self.wallet("plain")
        same = "Already at latest version. Wallet version unchanged."
        cases = [
            ([], {"result": same}),
            ([LATEST], {"result": same}),
            ([LATEST + 1000], {"result": same}),
            ([169900], {"error": "Cannot downgrade wallet"}),
            ([-1], {"error": "Cannot downgrade wallet"}),
        ]
        for args, outcome in cases:
            expected = {"wallet_name": "plain", "previous_version": LATEST, "current_version": LATEST}
            expected.update(outcome)
            result = w.upgradewallet(*args)
            assert_equal(result, expected)
            assert_equal(list(result.keys())[:3], ["wallet_name", "previous_version", "current_version"])
        # A wrong type is refused before the lock state is looked at.
        for wallet in ("plain", "secret"):
            assert_raises_rpc_error(-3, "Expected type number, got string", self.wallet(wallet).upgradewallet, "169900")
        assert_raises_rpc_error(-13, None, self.wallet("secret").upgradewallet, LATEST)

    def backup(self):
        for kind, seed in (("sqlite", 0xBAC), ("bdb", 0xBDB)):
            self.backup_cycle(kind, Key(seed))

    def backup_cycle(self, kind, key):
        """Keys in the clear (an unencrypted wallet): the copy must be readable by its owner only."""
        node = self.node
        name = "tobackup_" + kind
        f = WalletFile()
        f.add_key(key, created=1)
        original = getattr(f, "write_" + kind)(os.path.join(self.wallets_dir, name))
        node.loadwallet(name)
        mined = [node.getblock(h)["tx"][0] for h in node.generatetoaddress(3, key.address)]
        w = self.wallet(name)
        # Rescanning also waits for the blocks to have reached the wallet.
        w.rescanblockchain()

        target_file = os.path.join(self.tmpdir, name + ".dat")
        assert_equal(w.backupwallet(target_file), None)
        targets = [target_file]
        if kind == "bdb":
            # A directory receives a file of the wallet file's name.
            target_dir = os.path.join(self.tmpdir, name + "_dir")
            os.makedirs(target_dir)
            assert_equal(w.backupwallet(target_dir), None)
            targets.append(os.path.join(target_dir, WALLET_FILE))
        assert_raises_rpc_error(-4, "Error: Wallet backup failed!", w.backupwallet, original)
        assert_raises_rpc_error(-4, "Error: Wallet backup failed!", w.backupwallet,
                                os.path.join(self.tmpdir, "no", "such", "dir", "b.dat"))
        for target in targets:
            assert_equal(stat.S_IMODE(os.stat(target).st_mode), 0o600)

        node.unloadwallet(name)
        records = read_records(original)
        for target in targets:
            assert_equal(read_records(target), records)
        tx_keys = [k for k in records if k[1:3] == b"tx"]
        key_keys = [k for k in records if k[1:4] == b"key"]
        assert len(tx_keys) >= len(mined) and key_keys, (len(tx_keys), len(mined))

        # The original goes; the backup loads in its place with the same keys and payments.
        os.remove(original)
        os.replace(target_file, original)
        assert_equal(node.loadwallet(name), {"name": name, "warning": ""})
        assert_equal(self.wallet(name).rescanblockchain()["stop_height"], node.getblockcount())
        node.unloadwallet(name)
        reloaded = read_records(original)
        for k in tx_keys + key_keys:
            assert_equal(reloaded.get(k), records[k])

if __name__ == "__main__":
    WalletLifecycleTest().main()
