#!/usr/bin/env python3
"""Wallet start-up: option refusals, -walletdir and -wallet checks, the wallets
loaded at start (command line, settings.json, the unnamed wallet), a wallet
held by another vornd, and the unload order at "stop"."""
import json
import os
import sqlite3
import struct
import subprocess

from framework.test_framework import VornTestFramework
from framework.util import assert_equal

# The SQLite application id of a regtest wallet: the network magic read big-endian.
REGTEST_APP_ID = struct.unpack(">i", bytes([0xFA, 0xBF, 0xB5, 0xDA]))[0]


def write_empty_wallet(wallet_dir):
    """A wallet directory with an SQLite wallet file holding no records: it loads as a new wallet."""
    os.makedirs(wallet_dir, exist_ok=True)
    db = sqlite3.connect(os.path.join(wallet_dir, "wallet.dat"))
    try:
        db.execute("CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)")
        db.execute("PRAGMA application_id = %d" % REGTEST_APP_ID)
        db.execute("PRAGMA user_version = 0")
        db.commit()
    finally:
        db.close()


class WalletStartupTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def expect_error(self, node, extra_args, line):
        """Start-up ends with status 1 and the exact error line."""
        node.launch(extra_args)
        code = node.wait_for_exit(None, timeout=60)
        err = node.read_stderr()
        open(node.stderr_path, "w").close()
        assert_equal(code, 1)
        assert "Error: " + line + "\n" in err, (line, err)
        assert "Assertion" not in err and "terminate called" not in err, err

    def start_and_stop(self, node, extra_args):
        """Starts, stops, and returns the new part of debug.log and the warnings printed."""
        log_start = len(node.read_debug_log()) if os.path.exists(node.debug_log) else 0
        node.start(extra_args)
        node.stop()
        err = node.read_stderr()
        open(node.stderr_path, "w").close()
        return node.read_debug_log()[log_start:], err

    def run_test(self):
        # Few keys per new wallet: loading stays quick.
        node = self.add_node(["-keypool=1"])
        wallets = os.path.join(node.chaindir, "wallets")
        os.makedirs(wallets, exist_ok=True)

        self.help_text(node)
        self.log_options(node)
        self.walletdir_checks(node)
        self.wallet_path_checks(node, wallets)
        self.loading(node, wallets)
        self.locked_by_other(node, wallets)

    def help_text(self, node):
        def help_of(flag):
            return subprocess.run([node.vornd, flag], capture_output=True, text=True, timeout=60).stdout
        plain, debug = help_of("-help"), help_of("-help-debug")
        wallet_part = plain[plain.index("Wallet options:"):]
        assert "  -paytxfee=<amt>\n       Fee (in VN/kB) to add to transactions you send (default: 0.00)\n" in wallet_part
        # -maxtxfee is listed among the debugging options even without -help-debug; the debug-only four are not.
        assert "-maxtxfee=<amt>" in plain[plain.index("Debugging/Testing options:"):]
        for option in ("-dblogsize=<n>", "-flushwallet", "-privdb", "-walletrejectlongchains"):
            assert option not in plain, option
            assert option in debug[debug.index("Wallet debugging/testing options:"):], option
        assert "zapwallettxes" not in debug

    def log_options(self, node):
        zap = "-zapwallettxes has been removed. If you are attempting to remove a stuck transaction from your wallet, please use abandontransaction instead."
        self.expect_error(node, ["-zapwallettxes"], zap)
        self.expect_error(node, ["-nozapwallettxes"], zap)
        self.expect_error(node, ["-zapwallettxes", "-sysperms"], zap)
        self.expect_error(node, ["-sysperms"], "-sysperms is not allowed in combination with enabled wallet functionality")

        # A disabled wallet ignores -wallet and the wallet checks; no client, so no wallet directory either.
        log, _ = self.start_and_stop(node, ["-disablewallet", "-wallet=a", "-wallet=b", "-sysperms", "-zapwallettxes"])
        assert "ParameterInteraction: parameter interaction: -disablewallet -> ignoring -wallet=a\n" in log, log
        assert log.index("ignoring -wallet=a") < log.index("ignoring -wallet=b")
        assert_equal(log.count("Wallet disabled!\n"), 1)
        assert "Using wallet directory" not in log

        log, _ = self.start_and_stop(node, ["-blocksonly"])
        assert "ParameterInteraction: parameter interaction: -blocksonly=1 -> setting -walletbroadcast=0\n" in log, log
        log, _ = self.start_and_stop(node, ["-blocksonly", "-walletbroadcast=1"])
        assert "setting -walletbroadcast=0" not in log

    def walletdir_checks(self, node):
        missing = os.path.join(self.tmpdir, "no_such_dir")
        self.expect_error(node, ["-walletdir=" + missing], 'Specified -walletdir "%s" does not exist' % missing)
        a_file = os.path.join(self.tmpdir, "a_file")
        open(a_file, "w").close()
        self.expect_error(node, ["-walletdir=" + a_file], 'Specified -walletdir "%s" is not a directory' % a_file)
        self.expect_error(node, ["-walletdir=."], 'Specified -walletdir "." is a relative path')

        # Through a symbolic link: the resolved directory is used.
        real = os.path.join(self.tmpdir, "real_wallets")
        os.makedirs(real)
        link = os.path.join(self.tmpdir, "wallets_link")
        os.symlink(real, link)
        write_empty_wallet(os.path.join(real, "w"))
        log, _ = self.start_and_stop(node, ["-walletdir=" + link, "-wallet=w"])
        assert "Using wallet directory %s\n" % os.path.realpath(real) in log, log
        assert "init message: Verifying wallet(s)...\n" in log, log
        assert "[w] Wallet completed loading in" in log, log

        # On regtest the top section of the configuration file does not name wallets or their directory.
        conf = os.path.join(node.datadir, "vorn.conf")
        with open(conf, "w") as f:
            f.write("walletdir=%s\nwallet=w\n" % link)
        self.expect_error(node, [], "Config setting for -wallet only applied on regtest network when in [regtest] section.")
        os.remove(conf)

    def wallet_path_checks(self, node, wallets):
        os.makedirs(os.path.join(wallets, "sub"), exist_ok=True)
        open(os.path.join(wallets, "sub", "inner.dat"), "w").close()
        self.expect_error(node, ["-wallet=sub/inner.dat"],
                          "Invalid -wallet path 'sub/inner.dat'. -wallet path should point to a directory where wallet.dat and "
                          "database/log.?????????? files can be stored, a location where such a directory could be created, or "
                          "(for backwards compatibility) the name of an existing data file in -walletdir (%s)" % wallets)

        bad = os.path.join(wallets, "bad")
        os.makedirs(bad)
        with open(os.path.join(bad, "wallet.dat"), "wb") as f:
            f.write(b"\0" * 4096)
        self.expect_error(node, ["-wallet=bad"],
                          "Failed to load database path '%s'. Data is not in recognized format." % bad)

        # A missing wallet is skipped with a warning; a repeated one is warned about once.
        write_empty_wallet(os.path.join(wallets, "dup"))
        log, err = self.start_and_stop(node, ["-wallet=nowhere", "-wallet=dup", "-wallet=dup"])
        assert ("Warning: Skipping -wallet path that doesn't exist. Failed to load database path '%s'. Path does not exist.\n"
                % os.path.join(wallets, "nowhere")) in err, err
        assert_equal(err.count("Warning: Ignoring duplicate -wallet dup."), 1)
        assert_equal(log.count("[dup] Wallet completed loading in"), 1)

    def loading(self, node, wallets):
        settings = os.path.join(node.chaindir, "settings.json")

        # No -wallet, no unnamed wallet: nothing loads.
        log, _ = self.start_and_stop(node, [])
        assert "Wallet completed loading" not in log, log

        # The unnamed wallet loads on its own, and settings.json is not rewritten for it.
        write_empty_wallet(wallets)
        with open(settings, "w") as f:
            f.write("{\n}\n")
        log, _ = self.start_and_stop(node, [])
        assert "[default wallet] Wallet completed loading in" in log, log
        with open(settings) as f:
            assert_equal(json.load(f), {})
        os.remove(os.path.join(wallets, "wallet.dat"))

        # settings.json names wallets to load like -wallet does; at "stop" they unload last first.
        for name in ("w1", "w2", "w3"):
            write_empty_wallet(os.path.join(wallets, name))
        with open(settings, "w") as f:
            json.dump({"wallet": ["w2"]}, f)
        log, _ = self.start_and_stop(node, ["-wallet=w1", "-wallet=w3"])
        names = ("w1", "w2", "w3")
        for name in names:
            assert_equal(log.count("[%s] Wallet completed loading in" % name), 1)
        # Command-line values come before the settings file's.
        loaded = sorted(names, key=lambda name: log.index("[%s] Wallet completed loading in" % name))
        assert_equal(loaded, ["w1", "w3", "w2"])
        released = sorted(names, key=lambda name: log.index("[%s] Releasing wallet\n" % name))
        assert_equal(released, ["w2", "w3", "w1"])
        os.remove(settings)

    def locked_by_other(self, node, wallets):
        # A second vornd (own data directory) on the same wallet directory while the first holds the wallet.
        write_empty_wallet(os.path.join(wallets, "shared"))
        node.start(["-wallet=shared"])
        # The wallet component is built in: "/wallet/<name>" requests are served.
        with open(node.cookie_path) as f:
            user, password = f.read().strip().split(":", 1)
        assert_equal(node.proxy(user, password, path="/wallet/shared").getblockcount(), 0)
        other = self.add_node(["-keypool=1"])
        self.expect_error(other, ["-walletdir=" + wallets, "-wallet=shared"],
                          "SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it being used by another vornd?")
        node.stop()
        # Once the first has let go, the second loads it.
        log, _ = self.start_and_stop(other, ["-walletdir=" + wallets, "-wallet=shared"])
        assert "[shared] Wallet completed loading in" in log, log


if __name__ == "__main__":
    WalletStartupTest().main()
