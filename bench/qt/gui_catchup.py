#!/usr/bin/env python3
"""Catching up recent blocks: a fresh vorn-qt against a fresh vornd, both from the same peer.

A regtest peer mines N blocks (with timestamps of now, so a node that has them counts as synchronised: every
block tip reaches the GUI). Then, in alternating rounds, a fresh vornd and a fresh vorn-qt (under xvfb-run, main
window shown) each connect to that peer alone and download the chain; the time from the connection until the
node's tip is the peer's is measured, with the CPU time the process (and vorn-qt's GUI thread) used meanwhile.
Printed: the figures of each round, the averages and vorn-qt's over vornd's (the target is at most 1.1 for the
time). On a busy machine the times vary from round to round: take several rounds.

Run by hand, not by CI (a few minutes for the default 20,000 blocks):
    bench/qt/gui_catchup.py --build-dir build [--blocks N] [--rounds R] [--wallet]
--wallet gives both catching-up nodes a loaded wallet of their own, so that the wallet follows every block too.
"""
import argparse
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test", "functional"))

from framework.gui import GuiTestFramework  # noqa: E402
from framework.messages import OP_TRUE_ADDRESS  # noqa: E402
from framework.mining import MWEB_ACTIVATION_HEIGHT, pegin_address, send_activation_pegin  # noqa: E402
from framework.util import wait_until  # noqa: E402

MAIN_TITLE = "Vorn Core - "
BATCH = 1000


def cpu_seconds(pid, thread=None):
    """The CPU seconds (user and system) a process, or one of its threads, has used."""
    path = "/proc/%d/task/%d/stat" % (pid, thread) if thread else "/proc/%d/stat" % pid
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def mine(node, count, address=OP_TRUE_ADDRESS):
    """Mines the node's chain up to height count, through the MWEB activation (whose block needs a peg-in waiting
    in the mempool); the blocks pay address."""
    if node.getblockcount() == 0:
        node.generatetoaddress(1, pegin_address(node))
    while node.getblockcount() < count:
        height = node.getblockcount()
        if height == MWEB_ACTIVATION_HEIGHT - 1:
            send_activation_pegin(node)
            node.generatetoaddress(1, address)
            continue
        step = min(BATCH, count - height)
        if height < MWEB_ACTIVATION_HEIGHT - 1:
            step = min(step, MWEB_ACTIVATION_HEIGHT - 1 - height)
        node.generatetoaddress(step, address)


class GuiCatchup(GuiTestFramework):
    blocks = 20000
    rounds = 2
    wallet = False

    def run_test(self):
        peer = self.add_node()
        peer.start()
        mine(peer, self.blocks)
        print("peer: %d blocks" % peer.getblockcount(), flush=True)

        times = {"vornd": [], "vorn-qt": []}
        self.cpu = {"vornd": [], "vorn-qt": []}
        for round_number in range(self.rounds):
            for kind in ("vornd", "vorn-qt"):
                seconds = self.catch_up(peer, kind)
                times[kind].append(seconds)
                print("round %d: %-7s %7.2f s" % (round_number + 1, kind, seconds), flush=True)
        daemon = sum(times["vornd"]) / len(times["vornd"])
        gui = sum(times["vorn-qt"]) / len(times["vorn-qt"])
        print("blocks %d%s: vornd %.2f s, vorn-qt %.2f s, ratio %.3f"
              % (self.blocks, " with a wallet" if self.wallet else "", daemon, gui, gui / daemon), flush=True)
        daemon_cpu = sum(self.cpu["vornd"]) / len(self.cpu["vornd"])
        gui_cpu = sum(self.cpu["vorn-qt"]) / len(self.cpu["vorn-qt"])
        print("CPU: vornd %.2f s, vorn-qt %.2f s, ratio %.3f" % (daemon_cpu, gui_cpu, gui_cpu / daemon_cpu), flush=True)

    def catch_up(self, peer, kind):
        """A fresh node of the kind downloads the peer's chain; the seconds from its connection to the peer's tip."""
        if kind == "vornd":
            node = self.add_node(["-connect=0"])
            node.start()
        else:
            node = self.add_gui_node(["-connect=0", "-splash=0"])
            node.start()
            node.wait_for_window(MAIN_TITLE)
        if self.wallet:
            node.createwallet("w")
        target = peer.getblockcount()
        pid = node.gui_pid if kind == "vorn-qt" else node.process.pid
        cpu = cpu_seconds(pid)
        gui_cpu = cpu_seconds(pid, pid) if kind == "vorn-qt" else None
        start = time.monotonic()
        node.addnode("127.0.0.1:%d" % peer.p2p_port, "onetry")
        wait_until(lambda: node.getblockcount() >= target, 600, interval=0.05, what="%s at height %d" % (kind, target))
        seconds = time.monotonic() - start
        self.cpu[kind].append(cpu_seconds(pid) - cpu)
        line = "  %s: %.2f s of CPU" % (kind, self.cpu[kind][-1])
        if gui_cpu is not None:
            line += ", the GUI thread %.2f s" % (cpu_seconds(pid, pid) - gui_cpu)
        print(line, flush=True)
        node.stop()
        shutil.rmtree(node.datadir, ignore_errors=True)
        return seconds


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--blocks", type=int, default=GuiCatchup.blocks)
    parser.add_argument("--rounds", type=int, default=GuiCatchup.rounds)
    parser.add_argument("--wallet", action="store_true")
    ours, rest = parser.parse_known_args()
    GuiCatchup.blocks = max(ours.blocks, MWEB_ACTIVATION_HEIGHT + 1)
    GuiCatchup.rounds = max(ours.rounds, 1)
    GuiCatchup.wallet = ours.wallet
    sys.argv = [sys.argv[0]] + rest
    GuiCatchup().main()
