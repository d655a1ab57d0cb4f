#!/usr/bin/env python3
"""Wallet encryption over RPC: encryptwallet, timed unlocks with walletpassphrase
and their relock, walletlock, walletpassphrasechange and sethdseed, each with
its refusals; no passphrase and no private key ever reaches a reply or debug.log."""
import json
import os
import struct

from framework.authproxy import JSONRPCException
from framework.keys import REGTEST_SECRET_PREFIX, Key, b58check_encode
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until
from framework.walletfile import WalletFile, record_key

PASS = "first pass phrase"
NEW_PASS = "second pass phrase"
WRONG = "not the pass phrase"
FLAG_DISABLE_PRIVATE_KEYS = 1 << 32


class WalletEncryptionTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def wallets_dir(self):
        return os.path.join(self.node.chaindir, "wallets")

    def write_wallet(self, name, flags=None, key=None, min_version=60000):
        f = WalletFile(min_version=min_version)
        if key is not None:
            f.add_key(key, created=1)
        if flags is not None:
            f.records[record_key("flags")] = struct.pack("<Q", flags)
        f.write_sqlite(os.path.join(self.wallets_dir(), name))

    def write_new_wallet(self, name):
        """An empty wallet file: it loads as a new HD wallet."""
        f = WalletFile()
        f.records = {}
        f.write_sqlite(os.path.join(self.wallets_dir(), name))

    def call(self, wallet, method, *args):
        """One call on the wallet's endpoint; replies and errors are kept for the secret scan."""
        rpc = self.node.proxy(self.user, self.password, path="/wallet/" + wallet)
        try:
            result = getattr(rpc, method)(*args)
        except JSONRPCException as e:
            self.transcript.append(json.dumps(e.error))
            raise
        self.transcript.append(json.dumps(result))
        return result

    def check_no_secrets(self):
        log = open(self.node.debug_log, encoding="utf-8", errors="replace").read()
        texts = {"debug.log": log, "replies": "\n".join(self.transcript)}
        for where, text in texts.items():
            for secret in self.secrets:
                assert secret not in text, "%r found in %s" % (secret, where)

    def run_test(self):
        self.node = self.add_node(["-keypool=2", "-debug=1"])
        os.makedirs(self.wallets_dir())
        self.transcript = []
        self.seed_keys = [Key(0x5EED01), Key(0x5EED02)]
        self.loose_key = Key(0x1005E)
        # A key is caught by most of its text, so that a damaged copy of it is caught too.
        self.secrets = [PASS, NEW_PASS, WRONG, "pass\u0000tail", "pass\\u0000tail", "pass\u0000other"] + \
            [k.wif[:-6] for k in self.seed_keys + [self.loose_key]]
        for name in ("enc", "plain", "nul"):
            self.write_new_wallet(name)
        self.write_wallet("nonhd", key=self.loose_key)
        self.write_wallet("nokeys", flags=FLAG_DISABLE_PRIVATE_KEYS)
        names = ["enc", "plain", "nul", "nonhd", "nokeys"]
        self.node.start(["-wallet=" + n for n in names])
        with open(self.node.cookie_path) as f:
            self.user, self.password = f.read().strip().split(":", 1)

        self.unencrypted_refusals()
        self.encrypt()
        self.unlock_and_relock()
        self.change_and_lock()
        self.nul_passphrase()
        self.sethdseed()
        self.check_no_secrets()

    def unencrypted_refusals(self):
        for method, args in (("walletlock", []), ("walletpassphrase", [PASS, 10]),
                             ("walletpassphrasechange", [PASS, NEW_PASS])):
            assert_raises_rpc_error(-15, "Error: running with an unencrypted wallet, but %s was called." % method,
                                    self.call, "plain", method, *args)
        assert_raises_rpc_error(-16, "Error: wallet does not contain private keys, nothing to encrypt.",
                                self.call, "nokeys", "encryptwallet", PASS)
        assert_raises_rpc_error(-8, "passphrase can not be empty", self.call, "plain", "encryptwallet", "")
        assert_raises_rpc_error(-8, "passphrase can not be empty", self.call, "plain", "encryptwallet", "\u0000abc")
        assert_raises_rpc_error(None, "JSON value is not a string as expected", self.call, "plain", "encryptwallet", 5)
        self.check_no_secrets()

    def encrypt(self):
        assert_equal(self.call("enc", "encryptwallet", PASS),
                     "wallet encrypted; The keypool has been flushed and a new HD seed was generated (if you are "
                     "using HD). You need to make a new backup.")
        assert_raises_rpc_error(-15, "Error: running with an encrypted wallet, but encryptwallet was called.",
                                self.call, "enc", "encryptwallet", NEW_PASS)
        # Locked after encryption: neither a new seed nor (where the command exists) an MWEB address.
        assert_raises_rpc_error(-13, "Error: Please enter the wallet passphrase with walletpassphrase first.",
                                self.call, "enc", "sethdseed")
        if "getnewaddress" in self.node.help():
            assert_raises_rpc_error(-13, None, self.call, "enc", "getnewaddress", "", "mweb")
        # The first passphrase still opens it: the second encryptwallet changed nothing.
        self.call("enc", "walletpassphrase", PASS, 1)
        self.wait_locked("enc")
        self.check_no_secrets()

    def is_unlocked(self, wallet):
        """Probes the lock state through sethdseed's unlock check, with an argument it refuses after the check."""
        try:
            self.call(wallet, "sethdseed", True, "not a key")
        except JSONRPCException as e:
            if e.error["code"] == -13:
                return False
            assert_equal(e.error, {"code": -5, "message": "Invalid private key"})
            return True
        raise AssertionError("sethdseed accepted an invalid key")

    def wait_locked(self, wallet):
        wait_until(lambda: not self.is_unlocked(wallet), 60, what="relock of %s" % wallet)

    def unlock_and_relock(self):
        # A negative timeout is refused before the passphrase is tried.
        for passphrase in (PASS, WRONG):
            assert_raises_rpc_error(-8, "Timeout cannot be negative.", self.call, "enc", "walletpassphrase", passphrase, -1)
        assert_raises_rpc_error(-8, "passphrase can not be empty", self.call, "enc", "walletpassphrase", "", 10)
        assert_raises_rpc_error(-14, "Error: The wallet passphrase entered was incorrect.",
                                self.call, "enc", "walletpassphrase", WRONG, 10)
        assert not self.is_unlocked("enc")

        # Too long a timeout is capped, not refused.
        self.call("enc", "walletpassphrase", PASS, 100000001)
        assert self.is_unlocked("enc")
        # A wrong passphrase leaves an unlocked wallet unlocked.
        assert_raises_rpc_error(-14, None, self.call, "enc", "walletpassphrase", WRONG, 10)
        assert self.is_unlocked("enc")

        # A shorter unlock replaces a longer one: locked after about 2 seconds.
        self.call("enc", "walletpassphrase", PASS, 30)
        self.call("enc", "walletpassphrase", PASS, 2)
        self.wait_locked("enc")
        self.check_no_secrets()

    def change_and_lock(self):
        for args in (["", NEW_PASS], [PASS, ""]):
            assert_raises_rpc_error(-8, "passphrase can not be empty", self.call, "enc", "walletpassphrasechange", *args)
        assert_raises_rpc_error(-14, "Error: The wallet passphrase entered was incorrect.",
                                self.call, "enc", "walletpassphrasechange", WRONG, NEW_PASS)
        assert_equal(self.call("enc", "walletpassphrasechange", PASS, NEW_PASS), None)
        assert_raises_rpc_error(-14, None, self.call, "enc", "walletpassphrase", PASS, 10)
        self.call("enc", "walletpassphrase", NEW_PASS, 600)
        assert self.is_unlocked("enc")
        assert_equal(self.call("enc", "walletlock"), None)
        assert not self.is_unlocked("enc")
        self.check_no_secrets()

    def nul_passphrase(self):
        # A passphrase is read up to its first NUL character, by every command.
        self.call("nul", "encryptwallet", "pass\u0000tail")
        self.call("nul", "walletpassphrase", "pass", 600)
        assert self.is_unlocked("nul")
        self.call("nul", "walletpassphrasechange", "pass\u0000other", NEW_PASS)
        self.call("nul", "walletlock")
        self.call("nul", "walletpassphrase", NEW_PASS, 600)
        assert self.is_unlocked("nul")
        self.call("nul", "walletlock")
        self.check_no_secrets()

    def sethdseed(self):
        seed_a, seed_b = self.seed_keys
        refusals = [
            ("nokeys", [], -4, "Cannot set a HD seed to a wallet with private keys disabled"),
            ("nonhd", [], -4, "Cannot set an HD seed on a non-HD wallet. Use the upgradewallet RPC in order to upgrade a non-HD wallet to HD"),
            # The version is tested before the lock state, the lock state before the key.
            ("enc", [True, "not a key"], -13, "Error: Please enter the wallet passphrase with walletpassphrase first."),
            ("plain", [True, "not a key"], -5, "Invalid private key"),
            ("plain", [True, seed_a.wif[:-1] + ("1" if seed_a.wif[-1] != "1" else "2")], -5, "Invalid private key"),
            ("nonhd", [True, self.loose_key.wif], -4, "Cannot set an HD seed on a non-HD wallet"),
        ]
        for wallet, args, code, message in refusals:
            assert_raises_rpc_error(code, message, self.call, wallet, "sethdseed", *args)
        self.check_no_secrets()

        assert_equal(self.call("plain", "sethdseed"), None)
        assert_equal(self.call("plain", "sethdseed", False, seed_a.wif), None)
        # The seed is now a key of the wallet: given again, in either compression, it is refused.
        uncompressed_wif = self.uncompressed_wif(seed_a)
        for wif in (seed_a.wif, uncompressed_wif):
            assert_raises_rpc_error(-5, "Already have this key (either as an HD seed or as a loose private key)",
                                    self.call, "plain", "sethdseed", True, wif)
        self.secrets.append(uncompressed_wif[:-6])
        assert_equal(self.call("plain", "sethdseed", True, seed_b.wif), None)

        # An encrypted wallet takes a new seed while unlocked.
        self.call("enc", "walletpassphrase", NEW_PASS, 600)
        assert_equal(self.call("enc", "sethdseed", True, seed_a.wif), None)
        self.call("enc", "walletlock")
        self.check_no_secrets()

    @staticmethod
    def uncompressed_wif(key):
        return b58check_encode(bytes([REGTEST_SECRET_PREFIX]) + key.secret.to_bytes(32, "big"))


if __name__ == "__main__":
    WalletEncryptionTest().main()
