#!/usr/bin/env python3
"""Wallet files that are not what their names say: a wallet reached through a
symbolic link while it is loaded, backups aimed at another loaded wallet, a
FIFO named wallet.dat, and importwallet of files without line breaks or that
are not regular files."""
import os
import subprocess
from urllib.parse import quote

from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error

BACKUP_FAILED = "Error: Wallet backup failed!"
NOT_REGULAR = "Wallet dump file is not a regular file"


class WalletFilesTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False
        self.extra_args = [["-keypool=1"]]

    def rpc(self, path="/", timeout=30):
        """A client whose calls fail instead of waiting long: a call that blocks is a failure here."""
        return self.node.proxy(self.user, self.password, path=path, timeout=timeout)

    def wallet(self, name):
        return self.rpc("/wallet/" + quote(name, safe=""))

    def start(self):
        self.node.start()
        with open(self.node.cookie_path) as f:
            self.user, self.password = f.read().strip().split(":", 1)

    def run_test(self):
        self.node = self.nodes[0]
        self.start()
        self.wallets_dir = os.path.join(self.node.chaindir, "wallets")
        rpc = self.rpc()
        for name in ("probe", "w1", "we"):
            rpc.createwallet(name)
        self.addresses = {name: self.wallet(name).getnewaddress() for name in ("probe", "we")}

        self.symlinked_wallet()
        self.backup_onto_other_wallets()
        self.backup_where_nothing_can_be_written()
        self.fifo_wallet()
        self.import_unbounded_files()

        # After a restart every wallet loads whole, with its own keys.
        self.node.stop()
        verify = subprocess.run(["db5.3_verify", os.path.join(self.wallets_dir, "probe", "wallet.dat")],
                                capture_output=True, text=True)
        assert_equal((verify.returncode, verify.stderr), (0, ""))
        self.start()
        rpc = self.rpc()
        for name, address in self.addresses.items():
            assert_equal(rpc.loadwallet(name)["name"], name)
            assert_equal(self.wallet(name).getaddressinfo(address)["ismine"], True)
            self.wallet(name).getnewaddress()
        self.node.stop()

    def symlinked_wallet(self):
        os.symlink("probe", os.path.join(self.wallets_dir, "alias-probe"))
        rpc = self.rpc()
        assert_raises_rpc_error(-4, "Data file '%s' is already loaded." % os.path.join(self.wallets_dir, "alias-probe", "wallet.dat"),
                                rpc.loadwallet, "alias-probe")
        assert_equal(sorted(rpc.listwallets()), ["probe", "w1", "we"])
        # The loaded wallet goes on writing.
        self.wallet("probe").getnewaddress()
        os.remove(os.path.join(self.wallets_dir, "alias-probe"))

    def backup_onto_other_wallets(self):
        w1 = self.wallet("w1")
        we_file = os.path.join(self.wallets_dir, "we", "wallet.dat")
        with open(we_file, "rb") as f:
            before = f.read()
        os.symlink("we", os.path.join(self.wallets_dir, "we-link"))
        for target in (we_file, os.path.join(self.wallets_dir, "we"), os.path.join(self.wallets_dir, "we-link", "wallet.dat"),
                       os.path.join(self.wallets_dir, "probe", "wallet.dat"),
                       os.path.join(self.wallets_dir, "we", "database", "log.0000000001")):
            assert_raises_rpc_error(-4, BACKUP_FAILED, w1.backupwallet, target)
        with open(we_file, "rb") as f:
            assert_equal(f.read(), before)
        os.remove(os.path.join(self.wallets_dir, "we-link"))
        # Anywhere else the backup is made.
        assert_equal(w1.backupwallet(os.path.join(self.tmpdir, "w1-backup.dat")), None)

    def backup_where_nothing_can_be_written(self):
        """The failure names the place and the system's reason."""
        w1 = self.wallet("w1")
        plain_file = os.path.join(self.tmpdir, "plain-file")
        open(plain_file, "w").close()
        for parent, reason in ((os.path.join(self.tmpdir, "no-such-dir"), "No such file or directory"),
                               (plain_file, "Not a directory")):
            message = assert_raises_rpc_error(-4, BACKUP_FAILED, w1.backupwallet, os.path.join(parent, "w1.dat"))["message"]
            assert parent in message and message.endswith(": " + reason), message
        os.remove(plain_file)

    def fifo_wallet(self):
        fifo_dir = os.path.join(self.wallets_dir, "fifo")
        os.mkdir(fifo_dir)
        os.mkfifo(os.path.join(fifo_dir, "wallet.dat"))
        rpc = self.rpc()
        names = [entry["name"] for entry in rpc.listwalletdir()["wallets"]]
        assert_equal(sorted(names), ["probe", "w1", "we"])
        not_a_wallet = "Data file '%s' is not a wallet file." % os.path.join(fifo_dir, "wallet.dat")
        assert_raises_rpc_error(-18, not_a_wallet, rpc.loadwallet, "fifo")
        assert_raises_rpc_error(-4, not_a_wallet, rpc.createwallet, "fifo")
        assert_equal(sorted(rpc.listwallets()), ["probe", "w1", "we"])

    def import_unbounded_files(self):
        w1 = self.wallet("w1")
        assert_raises_rpc_error(-8, NOT_REGULAR, w1.importwallet, "/dev/zero")
        assert_raises_rpc_error(-8, NOT_REGULAR, w1.importwallet, os.path.join(self.wallets_dir, "fifo", "wallet.dat"))
        assert_raises_rpc_error(-8, NOT_REGULAR, w1.importwallet, self.tmpdir)
        endless = os.path.join(self.tmpdir, "one-line.txt")
        with open(endless, "wb") as f:
            f.write(b"# a comment\n" + b"x" * (2 << 20))
        assert_raises_rpc_error(-8, "Line 2 of the wallet dump file is longer than 1048576 bytes", w1.importwallet, endless)
        # A dump still imports, also with no line break at its end.
        dump = os.path.join(self.tmpdir, "we.dump")
        self.wallet("we").dumpwallet(dump)
        with open(dump, "rb") as f:
            text = f.read().rstrip(b"\n")
        with open(dump, "wb") as f:
            f.write(text)
        assert_equal(w1.importwallet(dump), None)
        assert_equal(w1.getaddressinfo(self.addresses["we"])["ismine"], True)


if __name__ == "__main__":
    WalletFilesTest().main()
