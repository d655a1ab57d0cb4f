#!/usr/bin/env python3
"""SIGTERM soon after vorn-qt starts ends the start cleanly: exit code 0,
whether the signal comes before the main window or while the node starts
(the delays are counted from the moment the program takes the signal: before
that, under a slow build still loading its libraries, the system's default
action ends any program)."""
import time

from framework.gui import GuiTestFramework
from framework.util import assert_equal, wait_until

DELAYS = (0.1, 0.2, 0.3, 0.6, 1.0, 2.0)
SIGTERM_BIT = 1 << (15 - 1)


def catches_sigterm(pid):
    """Whether the process has a handler of its own for SIGTERM (SigCgt in /proc)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) & SIGTERM_BIT)
    except OSError:
        pass
    return False


class GuiEarlySignalTest(GuiTestFramework):
    def run_test(self):
        codes = []
        node = self.add_gui_node(["-splash=0"])
        for delay in DELAYS:
            node.launch()
            node.wait_for_display()
            wait_until(lambda: catches_sigterm(node.gui_pid), 60, interval=0.01, what="vorn-qt to take SIGTERM")
            time.sleep(delay)
            node.terminate()
            code = node.process.wait(timeout=120)
            node.close_files()
            codes.append(code)
            print("SIGTERM %.1f s after the start: exit code %d" % (delay, code), flush=True)
            if code != 0:
                print(node.read_stderr()[-2000:])
        assert_equal(codes, [0] * len(DELAYS))


if __name__ == "__main__":
    GuiEarlySignalTest().main()
