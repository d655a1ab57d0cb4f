#!/usr/bin/env python3
"""Stopping by RPC, SIGTERM and SIGINT exits 0 and keeps the chain; -daemon and -version."""
import os
import signal
import subprocess
import time

from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until


class StartStopTest(VornTestFramework):
    def run_test(self):
        node = self.nodes[0]
        node.generatetoaddress(5, OP_TRUE_ADDRESS)
        tip = node.best_block_hash()
        pid_file = os.path.join(node.chaindir, "vornd.pid")
        assert os.path.exists(pid_file)

        for how in ("rpc", signal.SIGTERM, signal.SIGINT):
            if how == "rpc":
                node.stop()
            else:
                node.process.send_signal(how)
                node.wait_for_exit(0)
            assert "Shutdown: done" in node.read_debug_log(), how
            assert not os.path.exists(pid_file), how
            assert not os.path.exists(node.cookie_path), how
            node.start()
            assert_equal(node.tip(), 5)
            assert_equal(node.best_block_hash(), tip)
        node.stop()

        self.check_version()
        self.check_daemon(node)

    def check_version(self):
        # -version neither reads the configuration nor checks -datadir.
        r = subprocess.run([self.vornd, "-version", "-h", "-datadir=/nonexistent/vorn"], capture_output=True, timeout=30, text=True)
        assert_equal(r.returncode, 0)
        assert r.stdout.startswith("Vorn Core version "), r.stdout
        assert "Usage:" not in r.stdout
        # The version names the commit it was built from when the source is a git checkout, and none elsewhere.
        source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        head = subprocess.run(["git", "-C", source, "rev-parse", "--short=12", "HEAD"], capture_output=True, text=True)
        commit = head.stdout.strip() if head.returncode == 0 and os.path.exists(os.path.join(source, ".git")) else ""
        assert_equal(r.stdout.splitlines()[0], "Vorn Core version v0.1.0.0-g" + commit)
        r = subprocess.run([self.vornd, "-help", "-datadir=/nonexistent/vorn"], capture_output=True, timeout=30, text=True)
        assert_equal(r.returncode, 0)
        assert "Usage:  vornd [options]" in r.stdout

    def check_daemon(self, node):
        r = subprocess.run(node.base_args() + ["-daemon"], capture_output=True, timeout=60, text=True)
        assert_equal(r.returncode, 0)
        assert "Vorn Core starting" in r.stdout, r.stdout
        pid_file = os.path.join(node.chaindir, "vornd.pid")
        wait_until(lambda: os.path.exists(pid_file) and open(pid_file).read().strip(), 30, what="PID file")
        pid = int(open(pid_file).read())
        # A second node on the same directory is refused before it detaches.
        r2 = subprocess.run(node.base_args() + ["-daemon", "-port=%d" % self.ports.get(), "-rpcport=%d" % self.ports.get()],
                            capture_output=True, timeout=60, text=True)
        assert_equal(r2.returncode, 1)
        assert "Cannot obtain a lock on data directory" in r2.stderr, r2.stderr
        node.process = None
        try:
            wait_for_daemon_rpc(node)
            assert_equal(node.tip(), 5)
            node.rpc.stop()
            wait_until(lambda: not pid_alive(pid), 60, what="daemon exit")
        finally:
            if pid_alive(pid):
                os.kill(pid, signal.SIGKILL)
        assert not os.path.exists(pid_file)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def wait_for_daemon_rpc(node):
    deadline = time.time() + 60
    while True:
        try:
            with open(node.cookie_path) as f:
                user, password = f.read().strip().split(":", 1)
            node.rpc = node.proxy(user, password)
            node.rpc.uptime()
            return
        except Exception:
            if time.time() > deadline:
                raise
            time.sleep(0.1)


if __name__ == "__main__":
    StartStopTest().main()
