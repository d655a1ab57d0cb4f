#!/usr/bin/env python3
"""restorewallet: a backup copied into the wallet directory under a new name
and loaded, with its keys, coins and labels; every refusal (a name in use, a
missing, damaged or foreign file, the file of a wallet this node or another
node holds) says why and leaves nothing in the wallet directory."""
import os
import struct

from framework.authproxy import JSONRPCException
from framework.test_framework import VornTestFramework
from framework.util import assert_equal


class WalletRestoreTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2

    def run_test(self):
        node, other = self.nodes
        self.node = node
        self.wallet_dir = os.path.join(node.chaindir, "wallets")
        node.createwallet("original")
        w = node.get_wallet_rpc("original")
        address = w.getnewaddress("rent")
        node.generatetoaddress(101, address)
        backup = os.path.join(self.tmpdir, "original-backup.dat")
        w.backupwallet(backup)
        balance = w.getbalance()
        with open(backup, "rb") as f:
            backup_bytes = f.read()

        # Restored under a new name: the same keys, coins and labels, and listed in the wallet directory.
        assert_equal(node.restorewallet("copy", backup), {"name": "copy", "warning": ""})
        copy = node.get_wallet_rpc("copy")
        assert_equal(copy.getbalance(), balance)
        assert_equal(copy.getaddressinfo(address)["labels"], ["rent"])
        assert copy.getaddressinfo(address)["ismine"]
        assert "copy" in [e["name"] for e in node.listwalletdir()["wallets"]]
        with open(backup, "rb") as f:
            assert f.read() == backup_bytes, "the backup file changed"
        assert_equal(os.stat(os.path.join(self.wallet_dir, "copy", "wallet.dat")).st_mode & 0o777, 0o600)
        node.unloadwallet("copy")
        assert_equal(node.loadwallet("copy")["name"], "copy")

        # A wallet that another node holds open.
        other.createwallet("held")
        held = os.path.join(other.chaindir, "wallets", "held", "wallet.dat")

        foreign = os.path.join(self.tmpdir, "notes.dat")
        with open(foreign, "w") as f:
            f.write("not a wallet\n" * 500)
        damaged = os.path.join(self.tmpdir, "damaged.dat")
        with open(backup, "rb") as f:
            head = bytearray(f.read(4096))
        struct.pack_into("<I", head, 32, 0xFFFFFFFF)  # claims 2^32 pages
        with open(damaged, "wb") as f:
            f.write(head)
        taken = os.path.join(self.wallet_dir, "taken")
        with open(taken, "w") as f:
            f.write("a file of that name")

        # (name, backup file, error code, part of the message)
        refusals = [
            ("original", backup, -4, "already holds"),
            ("copy", backup, -4, "already holds"),
            ("taken", backup, -4, "already holds"),
            ("fresh", os.path.join(self.tmpdir, "nothing.dat"), -8, "does not exist or is not a file"),
            ("fresh", self.tmpdir, -8, "does not exist or is not a file"),
            ("fresh", foreign, -4, "is not a wallet file"),
            ("fresh", damaged, -4, "is damaged"),
            ("fresh", os.path.join(self.wallet_dir, "original", "wallet.dat"), -4, "is a file of a loaded wallet"),
            ("fresh", held, -4, "another process holds"),
            ("", backup, -4, "needs a name"),
        ]
        before = sorted(os.listdir(self.wallet_dir))
        for name, path, code, text in refusals:
            try:
                node.restorewallet(name, path)
                raise AssertionError("restored %s from %s" % (name, path))
            except JSONRPCException as e:
                assert_equal(e.error["code"], code)
                assert text in e.error["message"], (name, path, e.error["message"])
            assert_equal(sorted(os.listdir(self.wallet_dir)), before)
        assert_equal(sorted(node.listwallets()), ["copy", "original"])
        print("restorewallet refused: " + "; ".join(
            "%s from %s (%s)" % (name or "''", os.path.basename(path), text) for name, path, _, text in refusals))

        # Loaded at start when asked to.
        node.restorewallet("kept", backup, True)
        node.stop()
        node.start()
        assert "kept" in node.listwallets()


if __name__ == "__main__":
    WalletRestoreTest().main()
