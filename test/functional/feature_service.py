#!/usr/bin/env python3
"""vornd as a service: it tells the service manager on $NOTIFY_SOCKET when it
is ready and when it stops, and SIGHUP makes it write to a new debug.log once
logrotate has moved the old one away."""
import os
import signal
import socket

from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until


class ServiceTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        node = self.add_node()
        # The service manager's end: a datagram socket whose path the node
        # finds in $NOTIFY_SOCKET.
        path = os.path.join(self.tmpdir, "notify")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(path)
        sock.settimeout(60)
        os.environ["NOTIFY_SOCKET"] = path
        try:
            node.start()
        finally:
            del os.environ["NOTIFY_SOCKET"]
        # The node answers RPC before it has finished starting; READY comes
        # once start-up is complete.
        assert_equal(sock.recv(4096), b"READY=1")

        self.check_log_reopen(node)

        node.stop()
        assert_equal(sock.recv(4096), b"STOPPING=1")
        sock.close()

    def check_log_reopen(self, node):
        log = node.debug_log
        rotated = log + ".1"
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        os.rename(log, rotated)
        # Until the signal the node keeps writing to the file it has open,
        # now under the rotated name.
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        wait_until(lambda: "height=2 " in read(rotated), 30, what="height 2 in the rotated log")
        assert not os.path.exists(log)

        height = self.signal_and_mine(node, log, rotated)
        # The node still runs and the old file holds everything before the signal.
        assert_equal(node.tip(), height)
        assert "height=1 " in read(rotated)

        # A second rotation works the same way.
        second = log + ".2"
        os.rename(log, second)
        self.signal_and_mine(node, log, second)

    def signal_and_mine(self, node, log, rotated):
        """Sends SIGHUP and mines until the node writes a new log. The signal
        is taken asynchronously and the file reopened at the next log line, so
        a block mined right after it may still be logged to the rotated file;
        the block after the new file appeared must be logged there only."""
        node.process.send_signal(signal.SIGHUP)

        def mine_until_reopened():
            node.generatetoaddress(1, OP_TRUE_ADDRESS)
            return os.path.exists(log)

        wait_until(mine_until_reopened, 30, what="a new log after SIGHUP")
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        height = node.tip()
        wait_until(lambda: "height=%d " % height in read(log), 30, what="height %d in the new log" % height)
        assert "height=%d " % height not in read(rotated)
        return height


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


if __name__ == "__main__":
    ServiceTest().main()
