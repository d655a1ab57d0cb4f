#!/usr/bin/env python3
"""SIGTERM soon after vorn-qt starts ends the start cleanly: exit code 0,
whether the signal comes before the main window or while the node starts
(the delays are counted from the start of the program, as a service manager
or a user's Ctrl-C sends it)."""
import time

from framework.gui import GuiTestFramework
from framework.util import assert_equal

DELAYS = (0.1, 0.2, 0.3, 0.6, 1.0, 2.0)


class GuiEarlySignalTest(GuiTestFramework):
    def run_test(self):
        codes = []
        node = self.add_gui_node(["-splash=0"])
        for delay in DELAYS:
            node.launch()
            node.wait_for_display()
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
