#!/usr/bin/env python3
"""A data directory whose disk fills up while the node works.

The data directory lives on a small tmpfs of its own. In each trial the disk
is filled (to nothing left, to a little left, or while blocks keep coming) and
blocks are mined until the node stops. Every trial must end in the orderly
shutdown: exit status 0, "Shutdown: done" in the log, the reason logged, no
abort. With the disk freed, the node restarts with every block it held before
the trial, its filter index answers for the tip, and the chain goes on.

Where the machine refuses to mount a file system (no root), the node runs with
-diskfulltest instead: its free-space checks find the disk full while a
trigger file exists.
"""
import errno
import os
import subprocess
import threading

from framework.authproxy import HTTPError, JSONRPCException
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.test_node import TestNode, read_text
from framework.util import assert_equal, wait_until

DISK_BYTES = 112 * 1024 * 1024
MiB = 1024 * 1024
# Free space left after filling; None fills while blocks are being mined.
TRIALS = [0, 2 * MiB, 30 * MiB, None]
MAX_BLOCKS_PER_TRIAL = 100


class FullDiskTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 0

    def run_test(self):
        self.disk = os.path.join(self.tmpdir, "disk")
        os.makedirs(self.disk)
        self.mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % DISK_BYTES, "tmpfs", self.disk],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        self.trigger = os.path.join(self.tmpdir, "disk-is-full")
        self.log_path = os.path.join(self.tmpdir, "node0-debug.log")
        args = ["-debuglogfile=" + self.log_path]
        if not self.mounted:
            print("no tmpfs could be mounted: the free-space checks are made to find the disk full")
            args.append("-diskfulltest=" + self.trigger)
        node = TestNode(0, os.path.join(self.disk, "node0"), self.vornd, self.ports, args)
        self.nodes.append(node)
        try:
            node.start()
            node.generatetoaddress(10, OP_TRUE_ADDRESS)
            self.restart(node)  # what the node holds now is on disk
            for free in TRIALS:
                self.trial(node, free)
        finally:
            node.kill()
            if self.mounted:
                subprocess.run(["umount", "-l", self.disk], check=False)

    def trial(self, node, free):
        label = "filled while mining" if free is None else "%d bytes left" % free
        held = [node.getblockhash(h) for h in range(node.getblockcount() + 1)]
        log_start = len(read_text(self.log_path))

        filler = None
        if free is not None:
            self.fill(free)
        else:
            filler = threading.Thread(target=self.fill, args=(0, 256 * 1024))
            filler.start()
        mined = 0
        while mined < MAX_BLOCKS_PER_TRIAL:
            try:
                node.generatetoaddress(1, OP_TRUE_ADDRESS)
                mined += 1
            except (JSONRPCException, HTTPError, OSError):
                break  # the node is stopping
        if filler is not None:
            filler.join()
        code = node.wait_for_exit(expected_code=None)
        log = read_text(self.log_path)[log_start:]
        print("%s: %d mining calls answered, exit status %d, reason: %s" % (label, mined, code, self.reason(log)))
        assert_equal(code, 0)  # a signal (the abort of an uncaught exception) would be negative
        assert "Shutdown: done" in log, log[-3000:]
        assert self.reason(log) is not None, log[-3000:]

        self.free_disk()
        node.start()
        # Nothing the node held before the trial is lost, and the chain goes on from there.
        assert node.getblockcount() >= len(held) - 1
        assert_equal([node.getblockhash(h) for h in range(len(held))], held)
        tip = node.getbestblockhash()
        wait_until(lambda: self.filter_ready(node, tip), what="filter index at the tip")
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.restart(node)

    @staticmethod
    def reason(log):
        for line in log.splitlines():
            if "*** " in line:
                return line.split("*** ", 1)[1]
        return None

    @staticmethod
    def filter_ready(node, block_hash):
        try:
            node.getblockfilter(block_hash)
            return True
        except JSONRPCException:
            return False

    def restart(self, node):
        node.stop()
        node.start()

    def fill(self, leave, chunk=MiB):
        """Writes the filler file until only `leave` bytes are free (on the tmpfs), or sets the trigger."""
        if not self.mounted:
            open(self.trigger, "w").close()
            return
        block = b"\1" * chunk
        fd = os.open(os.path.join(self.disk, "filler"), os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        try:
            while True:
                st = os.statvfs(self.disk)
                room = st.f_bavail * st.f_frsize - leave
                if room <= 0:
                    break
                try:
                    os.write(fd, block[:min(chunk, room)])
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    break
        finally:
            os.close(fd)

    def free_disk(self):
        for path in (os.path.join(self.disk, "filler"), self.trigger):
            if os.path.exists(path):
                os.remove(path)


if __name__ == "__main__":
    FullDiskTest().main()
