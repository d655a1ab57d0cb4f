#!/usr/bin/env python3
"""restorewallet is all or nothing: the wallet is built in a directory beside
its own and moved into place at the end. What a restore killed on the way
left is never listed as a wallet and is removed at the next start (a left
directory is made by hand as a killed restore leaves it, and one restore of a
large backup is killed for real). The backup is opened once: a FIFO at its
path, also one swapped in while restores run, is refused at once and stop
stays prompt. A truncated or a sparse file that carries a wallet's head is
refused from its header's claims before anything is copied, naming the file
given. Restores of one backup under eight names at once, of eight backups
at once, and of the two mixed all succeed."""
import os
import shutil
import struct
import threading

from framework.authproxy import JSONRPCException
from framework.keys import Key
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until
from framework.walletfile import WalletFile

RESTORE_PREFIX = ".restoring-"
NOT_A_FILE = "does not exist or is not a file"


class WalletRestoreAtomicTest(VornTestFramework):
    def set_test_params(self):
        self.extra_args = [["-rpcthreads=12"]]

    def run_test(self):
        node = self.nodes[0]
        self.node = node
        self.wallet_dir = os.path.join(node.chaindir, "wallets")
        node.createwallet("bdb")
        node.get_wallet_rpc("bdb").getnewaddress()
        self.bdb_backup = os.path.join(self.tmpdir, "bdb-backup.dat")
        node.get_wallet_rpc("bdb").backupwallet(self.bdb_backup)
        sqlite_dir = os.path.join(self.tmpdir, "sqlite-wallet")
        wallet = WalletFile()
        wallet.add_key(Key(0x5A17E))
        wallet.write_sqlite(sqlite_dir)
        self.sqlite_backup = os.path.join(self.tmpdir, "sqlite-backup.dat")
        shutil.copyfile(os.path.join(sqlite_dir, "wallet.dat"), self.sqlite_backup)

        self.leftovers_of_a_killed_restore()
        self.backup_claims_checked_before_copying()
        self.fifo_refused_at_once()
        self.concurrent_restores_of_one_backup()
        self.killed_restore_of_a_large_backup()

    def restoring_dirs(self):
        found = []
        for root, dirs, _ in os.walk(self.wallet_dir):
            found += [os.path.join(root, d) for d in dirs if d.startswith(RESTORE_PREFIX)]
        return found

    def listed(self):
        return sorted(e["name"] for e in self.node.listwalletdir()["wallets"])

    def refused(self, name, path, proxy=None):
        try:
            (proxy or self.node).restorewallet(name, path)
        except JSONRPCException as e:
            return e.error["message"]
        raise AssertionError("restored %s from %s" % (name, path))

    def leftovers_of_a_killed_restore(self):
        node = self.node
        listed = self.listed()
        # As a restore killed while copying or checking leaves them: a whole
        # copy, a partial temporary file, one below a nested name.
        with open(self.bdb_backup, "rb") as f:
            data = f.read()
        left = [os.path.join(self.wallet_dir, RESTORE_PREFIX + "00c0ffee00c0ffee"),
                os.path.join(self.wallet_dir, RESTORE_PREFIX + "0123456789abcdef"),
                os.path.join(self.wallet_dir, "nested", RESTORE_PREFIX + "fedcba9876543210")]
        for i, d in enumerate(left):
            os.makedirs(d)
            with open(os.path.join(d, "wallet.dat" if i != 1 else "wallet.dat.1a2b3c4d.tmp"), "wb") as f:
                f.write(data if i != 1 else data[:len(data) // 2])
        assert_equal(self.listed(), listed)
        node.stop()
        node.start()
        assert_equal(self.restoring_dirs(), [])
        assert_equal(self.listed(), listed)
        assert_equal(node.restorewallet("nested/r", self.bdb_backup)["name"], "nested/r")
        assert_equal(self.restoring_dirs(), [])
        node.unloadwallet("nested/r")

    def backup_claims_checked_before_copying(self):
        before = sorted(os.listdir(self.wallet_dir))
        cases = []
        for kind, backup in (("bdb", self.bdb_backup), ("sqlite", self.sqlite_backup)):
            with open(backup, "rb") as f:
                head = f.read(16384)
            truncated = os.path.join(self.tmpdir, kind + "-truncated.dat")
            with open(truncated, "wb") as f:
                f.write(head[:8192])
            # 2 GB with only the wallet's head written: the rest are holes.
            sparse = os.path.join(self.tmpdir, kind + "-sparse.dat")
            with open(sparse, "wb") as f:
                f.write(head)
                f.truncate(2 * 1024 ** 3)
            cases += [(truncated, "it is truncated"), (sparse, "with unwritten gaps")]
        for path, text in cases:
            message = self.refused("fresh", path)
            assert text in message, (path, message)
            assert ("'%s' is damaged" % path) in message, message
            assert self.wallet_dir not in message, message
            assert_equal(sorted(os.listdir(self.wallet_dir)), before)
            assert_equal(self.restoring_dirs(), [])

    def fifo_refused_at_once(self):
        node = self.node
        fifo = os.path.join(self.tmpdir, "backup.fifo")
        os.mkfifo(fifo)
        assert NOT_A_FILE in self.refused("fifo", fifo)

        # The path changes between the backup and the FIFO while restores run.
        swapped = os.path.join(self.tmpdir, "swapped.dat")
        os.symlink(self.sqlite_backup, swapped)
        done = threading.Event()

        def swap():
            targets = (self.sqlite_backup, fifo)
            i = 0
            while not done.is_set():
                i += 1
                tmp = swapped + ".new"
                os.symlink(targets[i % 2], tmp)
                os.replace(tmp, swapped)

        swapper = threading.Thread(target=swap)
        swapper.start()
        answers = {"restored": 0, "refused": 0}
        try:
            proxy = node.proxy(node.rpc._user, node.rpc._password, timeout=60)
            for i in range(48):
                name = "swap%d" % i
                try:
                    proxy.restorewallet(name, swapped)
                    answers["restored"] += 1
                    proxy.unloadwallet(name)
                except JSONRPCException as e:
                    message = e.error["message"]
                    assert NOT_A_FILE in message or "replaced while it was being opened" in message, message
                    answers["refused"] += 1
        finally:
            done.set()
            swapper.join()
            # A restore blocked on the FIFO would need a writer to go on.
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
        print("restores over a swapped path: %s" % answers)
        assert_equal(self.restoring_dirs(), [])
        node.stop()
        node.start()

    def restore_at_once(self, backups):
        """Restores each name from its backup, all at once; returns each answer."""
        node = self.node
        results = {}

        def restore(name):
            proxy = node.proxy(node.rpc._user, node.rpc._password)
            try:
                results[name] = proxy.restorewallet(name, backups[name])["name"]
            except JSONRPCException as e:
                results[name] = e.error["message"]

        threads = [threading.Thread(target=restore, args=(name,)) for name in backups]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return results

    def concurrent_restores_of_one_backup(self):
        node = self.node
        # One backup under eight names; eight backups of both formats; the two
        # mixed. Each round is repeated: a wrong refusal came in some rounds only.
        # The different backups are made by backupwallet of wallets that stay
        # loaded, of both formats.
        copies = {}
        for i in range(8):
            source = "source%d" % i
            if i % 2:
                node.restorewallet(source, self.sqlite_backup)
            else:
                node.createwallet(source)
            copies[i] = os.path.join(self.tmpdir, "copy%d.dat" % i)
            node.get_wallet_rpc(source).backupwallet(copies[i])
        rounds = [
            ("one backup", {"same%d" % i: self.sqlite_backup for i in range(8)}),
            ("different backups", {"other%d" % i: copies[i] for i in range(8)}),
            ("mixed", {"mixed%d" % i: (copies[i] if i % 2 else self.sqlite_backup) for i in range(8)}),
        ]
        for repeat in range(3):
            for kind, backups in rounds:
                backups = {"%s-%d" % (name, repeat): path for name, path in backups.items()}
                results = self.restore_at_once(backups)
                assert_equal((kind, results), (kind, {name: name for name in backups}))
                for name in backups:
                    node.unloadwallet(name)
        assert_equal(self.restoring_dirs(), [])

    def killed_restore_of_a_large_backup(self):
        node = self.node
        # A backup of 512 MiB whose header accounts for every page: the copy
        # takes long enough to be caught (its check would refuse it afterwards).
        large = os.path.join(self.tmpdir, "large.dat")
        with open(self.sqlite_backup, "rb") as f:
            data = bytearray(f.read())
        page_size = struct.unpack(">H", data[16:18])[0]
        total = 512 * 1024 * 1024
        struct.pack_into(">I", data, 28, total // page_size)
        struct.pack_into(">I", data, 92, struct.unpack(">I", data[24:28])[0])
        with open(large, "wb") as f:
            f.write(data)
            chunk = os.urandom(1024 * 1024)
            while f.tell() + len(chunk) <= total:
                f.write(chunk)
            f.write(chunk[:total - f.tell()])
        assert_equal(os.path.getsize(large), total)

        def restore():
            try:
                node.proxy(node.rpc._user, node.rpc._password).restorewallet("large", large)
            except Exception:
                pass  # the node is killed under the call

        caller = threading.Thread(target=restore)
        caller.start()

        def copying():
            for d in self.restoring_dirs():
                for f in os.listdir(d):
                    if f.startswith("wallet.dat") and os.path.getsize(os.path.join(d, f)) > 0:
                        return True
            return False

        wait_until(copying, what="the copy of the large backup")
        node.kill()
        caller.join()
        assert self.restoring_dirs(), "the killed restore left its directory"
        assert not os.path.exists(os.path.join(self.wallet_dir, "large"))
        node.start()
        assert_equal(self.restoring_dirs(), [])
        assert "large" not in self.listed()
        assert_equal(node.restorewallet("large", self.sqlite_backup)["name"], "large")


if __name__ == "__main__":
    WalletRestoreAtomicTest().main()
