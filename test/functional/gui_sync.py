#!/usr/bin/env python3
"""vorn-qt catching up with a vornd peer: 2,000 blocks mined at a mock time
two hours back leave the GUI node at the peer's tip but behind (status bar
"%1 behind", progress bar, synchronisation overlay); a fresh block brings it
up to date. Screenshots of both states."""
import time

from framework import mining
from framework.gui import GuiTestFramework
from framework.messages import OP_TRUE_ADDRESS
from framework.util import assert_equal, wait_until

BLOCKS = 2000


class GuiSyncTest(GuiTestFramework):
    def run_test(self):
        peer = self.add_node()
        peer.start()
        # Two hours back: the block times creep only some minutes past the mock
        # time (each block must pass the median of the eleven before it), so
        # the tip stays well over the 90 minutes from which the GUI is behind.
        old = int(time.time()) - 2 * 3600
        peer.setmocktime(old)
        for _ in range(BLOCKS // 500):
            mining.generate(peer, 500, OP_TRUE_ADDRESS)
        assert_equal(peer.tip(), BLOCKS)

        gui = self.add_gui_node(["-splash=0"])
        gui.start()
        gui.wait_for_window("Vorn Core - [regtest]")
        gui.addnode("127.0.0.1:%d" % peer.p2p_port, "onetry")
        wait_until(lambda: gui.getblockcount() == BLOCKS, 120, what="the GUI node at the peer's tip")
        # The overlay and the progress bar show while the tip is that old.
        gui.screenshot("behind")

        peer.setmocktime(0)
        mining.generate(peer, 1, OP_TRUE_ADDRESS)
        wait_until(lambda: gui.getblockcount() == BLOCKS + 1, 60, what="the fresh block on the GUI node")
        gui.screenshot("up_to_date")
        gui.stop()
        peer.stop()


if __name__ == "__main__":
    GuiSyncTest().main()
