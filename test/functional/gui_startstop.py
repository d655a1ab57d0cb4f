#!/usr/bin/env python3
"""vorn-qt starts and stops: RPC stop and SIGTERM exit 0, a locked data
directory exits 1 after its error box (the only box it shows), SIGTERM ends a
start-up that waits at an error box, -disablewallet puts the node window in
the centre, -version and -help print and exit 0, -choosedatadir shows the
chooser."""
import os
import socket
import subprocess

from framework.gui import SCREEN, GuiTestFramework
from framework.util import TIMEOUT_FACTOR, assert_equal, wait_until

MAIN_TITLE = "Vorn Core - [regtest]"


class GuiStartStopTest(GuiTestFramework):
    def run_test(self):
        node = self.add_gui_node()
        self.check_stop_by_rpc(node)
        self.check_sigterm(node)
        self.check_sigterm_at_start_error_box()
        self.check_locked_datadir(node)
        self.check_disablewallet()
        self.check_help_and_version()
        self.check_chooser()

    def check_stop_by_rpc(self, node):
        node.start()
        self.wait_for_log(node, "init message: Done loading")
        node.wait_for_window(MAIN_TITLE)
        node.screenshot("main_window")
        assert_equal(node.getblockchaininfo()["chain"], "regtest")
        node.stop()
        log = node.read_debug_log()
        assert "Shutdown: done" in log, log[-2000:]
        assert "GUI: Platform customization:" in log

    def check_sigterm(self, node):
        node.start()
        node.wait_for_window(MAIN_TITLE)
        node.terminate()
        node.wait_for_exit(0)
        assert "Shutdown: done" in node.read_debug_log()

    def check_sigterm_at_start_error_box(self):
        # Another program holds the RPC port: the start-up stops at its error
        # box, and SIGTERM still ends the process (closing the box).
        node = self.add_gui_node()
        holders = []
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            s = socket.socket(family, socket.SOCK_STREAM)
            # As the node binds: a port that closed connections left in TIME_WAIT is still taken.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((host, node.rpc_port))
                s.listen(1)
                holders.append(s)
            except OSError:
                s.close()
                # Without IPv6 on the machine only the IPv4 address is held.
                assert family == socket.AF_INET6, "could not hold 127.0.0.1:%d" % node.rpc_port
        try:
            node.launch()
            node.wait_for_window("Vorn Core - Error")
            node.screenshot("error_box_rpc_port_taken")
            node.terminate()
            node.wait_for_exit(1)
            assert "Unable to start HTTP server" in node.read_stderr(), node.read_stderr()
        finally:
            for s in holders:
                s.close()

    def check_locked_datadir(self, node):
        node.start()
        node.wait_for_window(MAIN_TITLE)
        # A second start on the same data directory: its base start-up fails
        # with an error box; answering it ends the process with 1.
        second = self.add_gui_node()
        second.datadir = node.datadir
        with open(second.debug_log, "rb") as f:
            log_before = f.read()
        second.launch()
        # The first instance holds the payment server's socket: that is no
        # error of the second, whose only box is the lock refusal (a box
        # about the socket would stand, modal, before it).
        second.wait_for_window("Vorn Core - Error")
        titles = second.window_titles()
        assert not any("Payment request error" in t for t in titles), titles
        second.screenshot("error_box_locked_datadir")
        second.press_key("Return", "Vorn Core - Error")
        second.wait_for_exit(1)
        error = "Error: Cannot obtain a lock on data directory %s. Vorn Core is probably already running." % node.chaindir
        assert error in second.read_stderr(), second.read_stderr()
        # The log file belongs to the first instance: the second is refused
        # before it would open (or shrink) it, so its lines stay unwritten.
        with open(second.debug_log, "rb") as f:
            log_after = f.read()
        assert log_after.startswith(log_before), "the log of the running instance was rewritten"
        appended = log_after[len(log_before):].decode(errors="replace")
        assert "Cannot obtain a lock" not in appended, appended
        # The first one is not disturbed.
        assert_equal(node.getblockchaininfo()["chain"], "regtest")
        node.stop()

    def check_disablewallet(self):
        node = self.add_gui_node(["-disablewallet"])
        node.start()
        node.wait_for_window(MAIN_TITLE)
        node.screenshot("node_window_central")
        try:
            node.listwallets()
            raise AssertionError("wallet commands answer with -disablewallet")
        except Exception as e:
            assert "Method not found" in str(e), e
        node.stop()

    def check_help_and_version(self):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_XCB_GL_INTEGRATION="none", HOME=self.tmpdir)
        for flag, expect, absent in (("-version", "Vorn Core version ", "Usage:"),
                                     ("-help", "Usage:  vorn-qt [command-line options]", None)):
            # Neither reads the data directory nor opens a window.
            r = subprocess.run(["xvfb-run", "-a", "-s", SCREEN, self.vorn_qt, flag, "-datadir=/nonexistent/vorn"],
                               capture_output=True, text=True, timeout=60 * TIMEOUT_FACTOR, env=env)
            assert_equal(r.returncode, 0)
            assert r.stdout.startswith("Vorn Core version "), r.stdout[:200]
            assert expect in r.stdout, r.stdout[:500]
            if absent:
                assert absent not in r.stdout
        r = subprocess.run(["xvfb-run", "-a", "-s", SCREEN, self.vorn_qt, "-help"], capture_output=True, text=True,
                           timeout=60 * TIMEOUT_FACTOR, env=env)
        assert "UI Options:" in r.stdout and "-choosedatadir" in r.stdout

    def check_chooser(self):
        node = self.add_gui_node()
        # The chooser is skipped when -datadir is given: start without it, in the node's own home.
        node.launch(program_args=["-regtest", "-choosedatadir"])
        node.wait_for_window("Welcome")
        node.screenshot("chooser")
        node.press_key("Escape", "Welcome")
        node.wait_for_exit(0)
        wait_until(lambda: not node.running(), 30)


if __name__ == "__main__":
    GuiStartStopTest().main()
