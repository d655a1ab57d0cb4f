#!/usr/bin/env python3
"""Wallet changes on a wallet directory whose disk is full.

The wallet directory lives on a small tmpfs of its own; the node's data
directory does not. With the disk filled, "setlabel", "abandontransaction" and
"getnewaddress" either answer -4 with the write error, and the wallet keeps no
trace of the change, or succeed, and the change is there after the node closed
on the full disk and started again (an address handed out is the wallet's, with
its label). A label of several MiB must fail on SQLite, which has
no room left to take it; small changes may still fit into space a file kind
keeps (a journal SQLite reuses, a Berkeley DB log written out only at the
close). Both file kinds are tried. With the disk freed both changes go through
and stay.

A wallet that answered a write error refuses every later write with the same
error, with room on the disk again too, while it answers reads; unloading and
loading it again ends that.

A machine that refuses to mount a file system lacks what the test needs: it
is skipped then, saying so.
"""
import errno
import os
import subprocess

from framework.authproxy import JSONRPCException
from framework.keys import Key
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import SkipTest, VornTestFramework
from framework.util import assert_equal
from framework.walletfile import WalletFile

DISK_BYTES = 64 * 1024 * 1024
WRITE_FAILED = ("Error: writing to the wallet file failed. The wallet takes no further changes until it is loaded again "
                "(unloadwallet, then loadwallet)")
BIG_LABEL = 8 * 1024 * 1024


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
            for name, kind in (("bdb", "bdb"), ("sqlite", "sqlite")):
                self.trial(name, kind)
        finally:
            if self.node.running():
                self.node.stop()
            subprocess.run(["umount", "-l", self.disk], check=False)

    def trial(self, name, kind):
        self.failures = 0
        node = self.node
        if kind == "bdb":
            node.createwallet(name)
        else:
            # A legacy wallet with one key, in an SQLite file.
            wallet = WalletFile()
            wallet.add_key(Key(0x5A17E))
            wallet.write_sqlite(os.path.join(self.disk, name))
            node.loadwallet(name)
        w = node.get_wallet_rpc(name)
        node.generatetoaddress(101, w.getnewaddress())
        # Not broadcast: unconfirmed and outside the mempool, so it may be abandoned.
        txid = w.sendtoaddress(OP_TRUE_ADDRESS, 1)
        assert txid not in node.getrawmempool()
        target = w.getnewaddress("before")

        self.fill()
        # Each answer must hold after a restart: an error leaves the change out
        # of the wallet in memory and on file, a success keeps it (Berkeley DB
        # may take the change into its log and write the pages only at close).
        # A label larger than any space the file kinds keep in reserve cannot be written.
        big = "x" * BIG_LABEL
        big_written = self.answered(w.setlabel, target, big)
        if kind == "sqlite":
            assert not big_written
        label = big if big_written else "before"
        assert_equal(w.getaddressinfo(target)["labels"], [label])
        if self.answered(w.setlabel, target, "tabby"):
            label = "tabby"
        assert_equal(w.getaddressinfo(target)["labels"], [label])
        abandoned = self.answered(w.abandontransaction, txid)
        assert_equal(self.abandoned(w, txid), abandoned)
        # New addresses top the key pool up and write the address book: every
        # failure is the write error, every address answered stays the wallet's.
        if kind == "sqlite":
            assert not self.answered(w.getnewaddress, big)
        handed_out = {}
        failed = 0
        for i in range(40):
            fresh = "fresh%d" % i
            try:
                handed_out[w.getnewaddress(fresh)] = fresh
            except JSONRPCException as e:
                assert_equal((e.error["code"], e.error["message"]), (-4, WRITE_FAILED))
                failed += 1
                self.failures += 1
        if self.failures:
            w = self.check_latch(name, target, label)
        node.stop()  # closing on the full disk
        os.remove(os.path.join(self.disk, "filler"))

        node.start(self.args)
        node.loadwallet(name)
        w = node.get_wallet_rpc(name)
        assert_equal(w.getaddressinfo(target)["labels"], [label])
        assert_equal(self.abandoned(w, txid), abandoned)
        for address, fresh in handed_out.items():
            info = w.getaddressinfo(address)
            assert info["ismine"], address
            assert_equal(info["labels"], [fresh])
        # With room again both changes go through and stay.
        w.setlabel(target, "tabby")
        if not abandoned:
            w.abandontransaction(txid)
        node.stop()
        node.start(self.args)
        node.loadwallet(name)
        w = node.get_wallet_rpc(name)
        assert_equal(w.getaddressinfo(target)["labels"], ["tabby"])
        assert_equal(self.abandoned(w, txid), True)
        node.unloadwallet(name)
        print("%s wallet on a full disk: large setlabel %s, setlabel %s, abandontransaction %s, getnewaddress %d answered and %d"
              " failed with -4; all as answered after a restart"
              % (name, *("succeeded" if ok else "failed with -4" for ok in (big_written, label == "tabby", abandoned)),
                 len(handed_out), failed))

    def check_latch(self, name, target, label):
        """With room again, the wallet refuses every write after a failed one until it is loaded again; reads go on."""
        node = self.node
        w = node.get_wallet_rpc(name)
        os.remove(os.path.join(self.disk, "filler"))
        # Every changing call answers the write error, with how to end it (not a keypool advice that cannot help).
        for call, args in ((w.setlabel, (target, "latched")), (w.getnewaddress, ("latched",)), (w.getrawchangeaddress, ()),
                           (w.sendtoaddress, (OP_TRUE_ADDRESS, 1)), (w.send, ([{OP_TRUE_ADDRESS: 1}],)),
                           (w.sendmany, ("", {OP_TRUE_ADDRESS: 1})), (w.keypoolrefill, (2000,)),
                           (w.importprivkey, (Key(0x1A7C4).wif, "latched", False)), (w.importaddress, (OP_TRUE_ADDRESS, "", False)),
                           (w.setwalletflag, ("avoid_reuse",)), (w.rescanblockchain, ()), (w.encryptwallet, ("secret",))):
            try:
                call(*args)
                raise AssertionError("a write after a failed one was answered")
            except JSONRPCException as e:
                assert_equal((e.error["code"], e.error["message"]), (-4, WRITE_FAILED))
        assert_equal(w.getaddressinfo(target)["labels"], [label])
        w.getbalance()
        w.listtransactions()
        # Loaded again, the wallet writes: the same label, so the rest of the trial finds it as it was.
        node.unloadwallet(name)
        node.loadwallet(name)
        w = node.get_wallet_rpc(name)
        w.setlabel(target, label)
        self.fill()
        return w

    @staticmethod
    def abandoned(w, txid):
        [detail] = w.gettransaction(txid)["details"]
        return detail["abandoned"]

    def answered(self, fn, *args):
        """True when fn succeeds; False when it fails with the wallet write error (-4)."""
        try:
            fn(*args)
            return True
        except JSONRPCException as e:
            assert_equal((e.error["code"], e.error["message"]), (-4, WRITE_FAILED))
            self.failures += 1
            return False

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
