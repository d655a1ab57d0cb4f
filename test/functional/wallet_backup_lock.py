#!/usr/bin/env python3
"""Two nodes on one machine: node S never backs up onto a wallet node T holds
(its data file, its directory, the files of its Berkeley DB environment, an
SQLite journal beside it), and never loads a hard link of T's wallet file.
Both file kinds; T's wallet stays whole and its own."""
import os

from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error
from framework.walletfile import WalletFile, read_records

BACKUP_FAILED = "Error: Wallet backup failed!"
KINDS = ("bdb", "sqlite")
HARD_LINK_TRIES = 6


class WalletBackupLockTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-keypool=1"], ["-keypool=1"]]

    def run_test(self):
        self.s, self.t = self.nodes
        self.s_dir = os.path.join(self.s.chaindir, "wallets")
        self.t_dir = os.path.join(self.t.chaindir, "wallets")
        for kind in KINDS:
            self.make_wallet(self.s, "src-" + kind, kind)
            self.make_wallet(self.t, "we-" + kind, kind, passphrase="pass-" + kind)
            we = self.t.get_wallet_rpc("we-" + kind)
            we.walletpassphrase("pass-" + kind, 60)
            address = we.getnewaddress()
            self.backups_refused(kind, address)
            self.hard_link_refused(kind, address)
            self.t_wallet_whole(kind, address)

    def make_wallet(self, node, name, kind, passphrase=None):
        """A legacy wallet of the kind: made by the node, its records moved into an SQLite file for that kind."""
        options = {"passphrase": passphrase} if passphrase else {}
        if kind == "bdb":
            node.createwallet(wallet_name=name, **options)
            return
        node.createwallet(wallet_name=name + "-made", **options)
        node.unloadwallet(name + "-made")
        wallets = os.path.join(node.chaindir, "wallets")
        made = WalletFile()
        made.records = read_records(os.path.join(wallets, name + "-made", "wallet.dat"))
        made.write_sqlite(os.path.join(wallets, name))
        assert_equal(node.loadwallet(name)["name"], name)

    def backups_refused(self, kind, address):
        src = self.s.get_wallet_rpc("src-" + kind)
        we = os.path.join(self.t_dir, "we-" + kind)
        data_file = os.path.join(we, "wallet.dat")
        targets = [data_file, we]
        if kind == "bdb":
            log_dir = os.path.join(we, "database")
            logs = sorted(os.listdir(log_dir))
            assert logs, "the environment of T has a log"
            targets += [os.path.join(log_dir, logs[0]), os.path.join(we, "db.log"), os.path.join(we, ".walletlock")]
        else:
            targets += [data_file + "-journal"]
        journal = data_file + "-journal"
        journal_before = read_bytes(journal) if os.path.exists(journal) else None
        for target in targets:
            assert_raises_rpc_error(-4, BACKUP_FAILED, src.backupwallet, target)
        # Nothing was written beside T's files either.
        assert_equal(read_bytes(journal) if os.path.exists(journal) else None, journal_before)
        assert_equal([name for name in os.listdir(we) if name.endswith(".tmp")], [])
        log = self.s.read_debug_log()
        assert "another process holds" in log, log[-2000:]
        # T's wallet directory takes a backup under a new name.
        assert_equal(src.backupwallet(os.path.join(we, "backup-of-s.dat")), None)
        assert os.path.isfile(os.path.join(we, "backup-of-s.dat"))

    def hard_link_refused(self, kind, address):
        link_dir = os.path.join(self.s_dir, "link-" + kind)
        os.mkdir(link_dir)
        os.link(os.path.join(self.t_dir, "we-" + kind, "wallet.dat"), os.path.join(link_dir, "wallet.dat"))
        # SQLite's own lock reaches every name of the file; the Berkeley DB
        # environment's lock only its directory, past which the file's is met.
        refusal = {"bdb": "Data file '%s' is already loaded." % os.path.join(link_dir, "wallet.dat"),
                   "sqlite": "Unable to obtain an exclusive lock on the database"}[kind]
        for _ in range(HARD_LINK_TRIES):
            assert_raises_rpc_error(-4, refusal, self.s.loadwallet, "link-" + kind)
            assert_equal("link-" + kind in self.s.listwallets(), False)
        # T goes on writing to its wallet meanwhile.
        we = self.t.get_wallet_rpc("we-" + kind)
        we.walletpassphrase("pass-" + kind, 60)
        we.keypoolrefill(3)
        we.getnewaddress()
        os.remove(os.path.join(link_dir, "wallet.dat"))

    def t_wallet_whole(self, kind, address):
        name = "we-" + kind
        self.t.unloadwallet(name)
        assert_equal(self.t.loadwallet(name)["name"], name)
        we = self.t.get_wallet_rpc(name)
        info = we.getwalletinfo()
        assert_equal("unlocked_until" in info, True)  # still encrypted: not S's wallet
        assert_equal(we.getaddressinfo(address)["ismine"], True)
        we.walletpassphrase("pass-" + kind, 60)
        we.getnewaddress()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


if __name__ == "__main__":
    WalletBackupLockTest().main()
