#!/usr/bin/env python3
"""Wallet changes on a wallet directory whose disk is full.

The wallet directory lives on a small tmpfs of its own; the node's data
directory does not. With the disk filled, "setlabel" and "abandontransaction"
answer -4 with the write error, and the wallet in memory keeps neither change.
With the disk freed both succeed, and after a restart the file holds them.
Both wallet kinds are tried: a legacy wallet (Berkeley DB) and a descriptor
wallet (SQLite).

A machine that refuses to mount a file system lacks what the test needs: it
is skipped then, saying so.
"""
import errno
import os
import subprocess

from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import SkipTest, VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error

DISK_BYTES = 64 * 1024 * 1024
WRITE_FAILED = "Error: writing to the wallet file failed"


class WalletFullDiskTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        self.disk = os.path.join(self.tmpdir, "wallets")
        os.makedirs(self.disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % DISK_BYTES, "tmpfs", self.disk],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        if not mounted:
            raise SkipTest("no tmpfs can be mounted for the wallet directory")
        try:
            self.node = self.nodes[0]
            self.args = ["-walletdir=" + self.disk, "-walletbroadcast=0"]
            self.node.start(self.args)
            self.node.generatetoaddress(1, OP_TRUE_ADDRESS)
            for name, descriptors in (("legacy", False), ("descriptor", True)):
                self.trial(name, descriptors)
        finally:
            if self.node.running():
                self.node.stop()
            subprocess.run(["umount", "-l", self.disk], check=False)

    def trial(self, name, descriptors):
        node = self.node
        node.createwallet(name, False, False, "", False, descriptors)
        w = node.get_wallet_rpc(name)
        node.generatetoaddress(101, w.getnewaddress())
        # Not broadcast: unconfirmed and outside the mempool, so it may be abandoned.
        txid = w.sendtoaddress(node.get_wallet_rpc(name).getnewaddress(), 1)
        assert txid not in node.getrawmempool()
        target = w.getnewaddress("before")

        self.fill()
        try:
            assert_raises_rpc_error(-4, WRITE_FAILED, w.setlabel, target, "tabby")
            assert_raises_rpc_error(-4, WRITE_FAILED, w.abandontransaction, txid)
            assert_equal(w.getaddressinfo(target)["labels"], ["before"])
            assert_equal(w.gettransaction(txid)["abandoned"], False)
        finally:
            os.remove(os.path.join(self.disk, "filler"))

        w.setlabel(target, "tabby")
        w.abandontransaction(txid)
        node.stop()
        node.start(self.args)
        node.loadwallet(name)
        w = node.get_wallet_rpc(name)
        assert_equal(w.getaddressinfo(target)["labels"], ["tabby"])
        assert_equal(w.gettransaction(txid)["abandoned"], True)
        node.unloadwallet(name)
        print("%s wallet: full-disk writes refused with -4, kept after the disk was freed" % name)

    def fill(self):
        """Writes a filler file until the wallet disk has no byte left."""
        block = b"\1" * (1024 * 1024)
        fd = os.open(os.path.join(self.disk, "filler"), os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        try:
            while True:
                try:
                    written = os.write(fd, block)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    block = block[:len(block) // 2]
                    if not block:
                        break
                    continue
                if written < len(block):
                    block = block[:len(block) // 2] or b"\1"
        finally:
            os.close(fd)
        st = os.statvfs(self.disk)
        assert_equal(st.f_bavail, 0)


if __name__ == "__main__":
    WalletFullDiskTest().main()
