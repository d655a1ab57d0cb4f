#!/usr/bin/env python3
"""The synchronisation overlay of vorn-qt against its node while it catches up
with a vornd peer whose 2,000 blocks are 20 days old: without peers it waits
for them; while blocks are missing (the first half handed over by RPC, all
headers known, so that the overlay shows them missing however fast the sync)
its progress is at most the share of the chain it has; once the node has every block the peer has, it says so (up to
date with the peers, whose chain is old) at 100%, without a new block.

The overlay logs what it shows (debug category qt); screenshots of each state."""
import re
import time

from framework import mining
from framework.gui import GuiTestFramework
from framework.messages import OP_TRUE_ADDRESS
from framework.util import assert_equal, wait_until

BLOCKS = 2000
# Blocks handed to the GUI's node before it meets the peer, in steps whose figures the overlay shows.
HANDED = 1000
STEP = 100
FIGURES = re.compile(r'Sync overlay: blocks left "([^"]*)", last block time "[^"]*", progress "([^"]*)", '
                     r'increase per hour "([^"]*)", time left "([^"]*)"')
UP_TO_DATE = "0: up to date with the peers, whose chain is "


class GuiSyncOverlayTest(GuiTestFramework):
    def figures(self, node):
        return FIGURES.findall(node.read_debug_log())

    def run_test(self):
        peer = self.add_node()
        peer.start()
        # Blocks arrive far faster than the GUI's tip throttle passes them on, so the last one comes within its
        # period after another.
        peer.setmocktime(int(time.time()) - 20 * 86400)
        for _ in range(BLOCKS // 500):
            mining.generate(peer, 500, OP_TRUE_ADDRESS)
        assert_equal(peer.tip(), BLOCKS)

        gui = self.add_gui_node(["-splash=0", "-debug=qt"])
        gui.start()
        gui.wait_for_window("Vorn Core - [regtest]")
        wait_until(lambda: any(f[0].startswith("Waiting for peers...") for f in self.figures(gui)), 60,
                   what="the overlay waiting for peers")
        gui.screenshot("waiting_for_peers")

        # Every header, then the first blocks step by step: blocks are missing in each step the overlay shows.
        hashes = [peer.getblockhash(h) for h in range(1, BLOCKS + 1)]
        for block_hash in hashes:
            gui.submitheader(peer.getblockheader(block_hash, False))
        for start in range(0, HANDED, STEP):
            for block_hash in hashes[start:start + STEP]:
                assert_equal(gui.submitblock(peer.getblock(block_hash, 0)), None)
            wait_until(lambda: any(f[0] == "Waiting for peers... (%d headers known, %d blocks left)"
                                   % (BLOCKS, BLOCKS - start - STEP) for f in self.figures(gui)), 30,
                       what="the overlay at height %d" % (start + STEP))
        gui.screenshot("blocks_missing")

        gui.addnode("127.0.0.1:%d" % peer.p2p_port, "onetry")
        wait_until(lambda: gui.getblockcount() == BLOCKS, 120, what="the GUI node at the peer's tip")
        info = gui.getblockchaininfo()
        assert_equal((info["blocks"], info["headers"]), (BLOCKS, BLOCKS))

        # The end state follows from the last block alone.
        wait_until(lambda: self.figures(gui)[-1][0].startswith(UP_TO_DATE), 30,
                   what="the overlay up to date with the peer")
        left, progress, per_hour, time_left = self.figures(gui)[-1]
        assert re.fullmatch(re.escape(UP_TO_DATE) + r"2 week\(s\) old", left), left
        assert_equal((progress, per_hour, time_left), ("100.00%", "0.00%", "Waiting for new blocks"))
        gui.screenshot("up_to_date_with_old_peers")

        # On the way, the figures agreed with each other: blocks missing out of the chain's 2,000 held the
        # progress at most at the share connected, and below 100%.
        seen_missing = False
        rates = []
        for left, progress, per_hour, _ in self.figures(gui):
            count = re.fullmatch(r"(?:Waiting for peers\.\.\. \(\d+ headers known, )?(\d+)(?: blocks left\))?", left)
            if not count or progress in ("~", "No blocks yet"):
                continue
            missing = int(count.group(1))
            shown = float(progress.rstrip("%"))
            if missing > 0:
                seen_missing = True
                assert shown <= 100.0 * (BLOCKS - missing) / BLOCKS + 0.005, (left, progress)
                assert shown < 100, (left, progress)
                if per_hour != "calculating...":
                    rates.append(float(per_hour.rstrip("%")))
        assert seen_missing
        # The blocks came in: the rate said so.
        assert any(rate > 0 for rate in rates), rates

        # A fresh block: up to date, the overlay slides away.
        peer.setmocktime(0)
        mining.generate(peer, 1, OP_TRUE_ADDRESS)
        wait_until(lambda: gui.getblockcount() == BLOCKS + 1, 60, what="the fresh block on the GUI node")
        wait_until(lambda: self.figures(gui)[-1][0] == "0", 30, what="no blocks left on a fresh tip")
        gui.screenshot("fresh_block")
        gui.stop()
        peer.stop()


if __name__ == "__main__":
    GuiSyncOverlayTest().main()
