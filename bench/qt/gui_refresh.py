#!/usr/bin/env python3
"""A real vorn-qt holding a wallet of many rows while blocks arrive fast, against vornd holding the same wallet.

Prepared once: a chain whose blocks pay one wallet (ROWS rows, the last 100 still immature) and, unless --large 0,
a second wallet of LARGE rows: payments of 1,000 outputs each (--large-shape payments), or LARGE blocks mined to it,
one coinbase row each (--large-shape coinbase), the blocks paying ten addresses in turn, one of them labelled (mined
from a clock set back, a second a block, so that the chain ends about now). The chain and the first wallet's file are copied
into the data directories of a control vornd and of a vorn-qt (under Xvfb, with openbox as its window manager);
both follow only the producer, which then mines BLOCKS blocks at RATE a second:
  - "mature": the blocks pay elsewhere, the wallet's rows only gain confirmations;
  - "pays":   every block pays the wallet (a new immature row each block).
Meanwhile wmping.py sends the window manager's ping (_NET_WM_PING) to vorn-qt's main window and times the answer.
Printed per run: the blocks a second the producer reached, the seconds from the first block until vornd and
vorn-qt have the producer's tip, their ratio (goal: at most 1.2), and the pings' worst round
trip per 1-second slice, their median and worst (goal: every slice at most 100 ms). Then STARTS starts of vornd
and of a fresh vorn-qt in turn, with the large wallet: the seconds until vornd lists it and until vorn-qt's window is
up with the wallet shown (and of that, those after the node's start was done: the GUI's own setup of the wallet, less
noisy than the node's start), each start's ratio and that of the medians; then, in the last vorn-qt, the seconds
from the last key of a history search until the view's filter has run on it (its log line), with the pings' longest
round trip meanwhile; the pages switched in turn from the moment the last window is up, while the history is being
read, sorts by amount, type, label and date (clicks on the column headers, --sort-at, --type-at, --label-at, --date-at), an
export of the whole history to a file, and the coin control dialog opened on every coin of the large wallet, each
with its longest ping. The search needs a template made in
the last hour or so: a tip over 90 minutes old puts the
sync overlay over the window.

Run by hand (some minutes):
    bench/qt/gui_refresh.py --build-dir build [--rows 10000] [--blocks 4000] [--rate 450] [--runs 3] [--large 100000] [--starts 3]
        [--large-shape payments|coinbase] [--large-only] [--template DIR] [--vorn-qt PATH] [--compare PATH] [--perf FILE] [--smoke]
        [--busy N]
--vorn-qt runs another build's vorn-qt; --compare runs a second vorn-qt (another build's) beside the first, following
the same producer in the same runs (a before/after comparison); --smoke is a short run of
every step (few rows and blocks) that checks the probe and the figures are made, not their values; --large-only skips
the runs that follow the producer (only the large wallet is measured); --busy N spins N processes beside the programs
throughout (a loaded machine).
"""
import argparse
import datetime
import math
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "test", "functional"))
sys.path.insert(0, HERE)

from framework.gui import GuiTestFramework  # noqa: E402
from framework.messages import OP_TRUE_ADDRESS  # noqa: E402
from framework.mining import generate  # noqa: E402
from framework.util import wait_until  # noqa: E402
from gui_catchup import MAIN_TITLE, cpu_seconds, mine  # noqa: E402

# A port slot of its own, away from the functional tests' usual first slots (a bench runs beside them).
os.environ.setdefault("VORN_PORT_SLOT", str(100 + os.getpid() % 100))
# The producer and the followers without the lock-order checks of the test nodes: the bench times a user's build.
FAST = ["-debuglockorder=0"]
PRODUCER = FAST + ["-fallbackfee=0.0001"]
FOLLOWER = FAST + ["-connect=0"]
# How often a start's end is asked for (RPC, the probe's file).
POLL_S = 0.005
# The search field hands its text on after this pause (transactionview.cpp).
TYPING_DELAY_S = 0.2
# The large wallet's payments: outputs each.
LARGE_OUTPUTS = 1000
# The coinbase-shaped wallet: blocks pay these many addresses in turn, in runs of this many blocks; the first address
# carries LABEL (one row in ten).
COINBASE_ADDRESSES = 10
COINBASE_RUN = 100
LABEL = "tenth"
# The coin control dialog: its title, the log line of its filled tree, and how long a build that logs none is watched.
COIN_CONTROL_TITLE = "Coin Selection"
COIN_CONTROL_FILLED = "CoinControlDialog: listed"
COIN_CONTROL_WAIT_S = 8


def enable_coin_control(gui):
    """The coin control features turned on in the settings vorn-qt reads at its start."""
    folder = os.path.join(gui.home, ".config", "Vorn")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Vorn-Qt-regtest.conf"), "w") as f:
        f.write("[General]\nfCoinControlFeatures=true\n")


# What a copy of the producer's chain leaves out: the node's own files and the producer's wallets.
NODE_OWN = {"wallets", "debug.log", "settings.json", "peers.dat", "anchors.dat", "banlist.dat", "banlist.json",
            "mempool.dat", "fee_estimates.dat", "vornd.pid", ".cookie", "indexes", ".lock"}


def copy(source, target):
    if os.path.isdir(source):
        shutil.copytree(source, target)
    else:
        shutil.copy2(source, target)


def slices(pings, start, end):
    """The worst round trip (ms) of the pings sent in each 1-s slice from start to end."""
    worst = [0.0] * max(1, int((end - start) + 0.999))
    for sent, ms in pings:
        if start <= sent < end:
            worst[int(sent - start)] = max(worst[int(sent - start)], ms)
    return worst


def read_pings(path):
    pings = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2:
                pings.append((float(fields[0]), float(fields[1])))
    return pings


def summary(values):
    return "median %.0f, worst %.0f" % (statistics.median(values), max(values))


class GuiRefresh(GuiTestFramework):
    rows = 10000
    blocks = 4000
    rate = 450
    runs = 3
    starts = 3
    large = 100000
    large_shape = "payments"
    large_only = False
    reuse = None
    search = None
    gui_program = None
    compare = None
    perf = None
    profiled = False
    busy = 0

    def run_test(self):
        # Busy threads beside the programs (--busy): each a process that only spins.
        spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(self.busy)]
        if spinners:
            print("%d busy processes spin beside the programs" % len(spinners), flush=True)
        try:
            self.measure()
        finally:
            for spinner in spinners:
                spinner.kill()
                spinner.wait()

    def measure(self):
        # The programs to measure: this build's vorn-qt, or --vorn-qt's, and --compare's beside it.
        programs = [("vorn-qt", os.path.abspath(self.gui_program) if self.gui_program else self.vorn_qt)]
        if self.compare:
            programs.append(("compared", os.path.abspath(self.compare)))
        producer = self.add_node(PRODUCER)
        producer.start()
        self.template = os.path.join(self.tmpdir, "template")
        if self.reuse and os.path.isdir(os.path.join(self.reuse, "wallets")) and self.large_only:
            # A template kept by an earlier run of the same options: only the large wallet is measured.
            self.template = self.reuse
            with open(os.path.join(self.reuse, "rows.txt")) as f:
                self.large_rows = int(f.read())
            print("the large wallet of %s: %d rows" % (self.reuse, self.large_rows), flush=True)
            for label, program in programs:
                self.vorn_qt = program
                self.usable_large(producer, label)
            return
        kept = os.path.join(self.reuse, "follow.txt") if self.reuse else None
        kept_rows, kept_address = None, None
        if kept and os.path.exists(kept):
            with open(kept) as f:
                kept_rows, kept_address = f.read().split()
        if kept_address and int(kept_rows) == self.rows and not self.large:
            # A template kept by an earlier run of as many rows, without the large wallet: the producer starts from
            # its chain, the followers from its wallet.
            self.template = self.reuse
            self.address = kept_address
            producer.stop()
            shutil.rmtree(producer.chaindir)
            self.follower(producer, "w")
            shutil.rmtree(os.path.join(producer.chaindir, "wallets"))
            producer.start()
            print("the chain and wallet of %s" % self.reuse, flush=True)
        else:
            self.address = self.prepare(producer)
        if self.reuse and not os.path.exists(os.path.join(self.reuse, "wallets")):
            shutil.copytree(self.template, self.reuse)
            with open(os.path.join(self.reuse, "rows.txt"), "w") as f:
                f.write(str(getattr(self, "large_rows", 0)))
            with open(os.path.join(self.reuse, "follow.txt"), "w") as f:
                f.write("%d %s" % (self.rows, self.address))
        if self.large_only:
            for label, program in programs:
                self.vorn_qt = program
                self.usable_large(producer, label)
            return

        control = self.follower(self.add_node(FOLLOWER + ["-wallet=w"]), "w")
        control.start()
        guis = []
        for label, program in programs:
            self.vorn_qt = program
            gui = self.follower(self.add_gui_node(FOLLOWER + ["-splash=0", "-wallet=w"]), "w")
            gui.label = label
            self.start_gui(gui)
            guis.append(gui)
        self.vorn_qt = programs[0][1]
        for node in [control] + guis:
            node.addnode("127.0.0.1:%d" % producer.p2p_port, "onetry")
        self.wait_level(producer, [control] + guis)
        print("followers at height %d with %d rows; %s" % (
            producer.getblockcount(), control.get_wallet_rpc("w").getwalletinfo()["txcount"],
            ", ".join("%s = %s" % (label, program) for label, program in programs)), flush=True)
        for gui in guis:
            gui.probe = self.start_probe(gui, gui.label)
        time.sleep(2)
        for gui in guis:
            idle = [ms for _, ms in read_pings(gui.probe["path"])]
            print("%s idle pings: %d, %s ms" % (gui.label, len(idle), summary(idle or [0])), flush=True)

        results = {(mode, gui.label): [] for mode in ("mature", "pays") for gui in guis}
        for run in range(self.runs):
            for mode in ("mature", "pays"):
                figures = self.follow(producer, control, guis, mode)
                for gui in guis:
                    own = figures[gui.label]
                    results[(mode, gui.label)].append(dict(own, vornd=figures["vornd"], rate=figures["rate"]))
                    print("run %d %-6s %-8s: %4d blocks at %3.0f/s; tip vornd %.2f s, vorn-qt %.2f s (ratio %.2f); "
                          "slices %d (%d over 100 ms), worst ping per slice %s ms; vorn-qt CPU %.1f s (GUI thread %.1f s), "
                          "vornd %.1f s; %d rows"
                          % (run + 1, mode, gui.label, self.blocks, figures["rate"], figures["vornd"], own["tip"],
                             own["tip"] / figures["vornd"], len(own["slices"]), sum(1 for ms in own["slices"] if ms > 100),
                             summary(own["slices"]), own["cpu"],
                             own["thread cpu"], figures["vornd cpu"], figures["rows"]), flush=True)
        for gui in guis:
            self.stop_probe(gui.probe)
        for (mode, label), runs in results.items():
            ratios = [r["tip"] / r["vornd"] for r in runs]
            worst = [max(r["slices"]) for r in runs]
            medians = [statistics.median(r["slices"]) for r in runs]
            print("%-6s %-8s over %d runs: tip ratio over vornd median %.2f, worst %.2f; worst slice median %.0f ms, "
                  "worst %.0f ms; median slice median %.0f ms; GUI thread CPU median %.1f s; blocks/s %s"
                  % (mode, label, len(runs), statistics.median(ratios), max(ratios), statistics.median(worst),
                     max(worst), statistics.median(medians), statistics.median(r["thread cpu"] for r in runs),
                     ", ".join("%.0f" % r["rate"] for r in runs)), flush=True)
        for gui in guis:
            gui.stop()
        control.stop()
        if self.large:
            for label, program in programs:
                self.vorn_qt = program
                self.usable_large(producer, label)

    # Preparation: the chain and the wallets, kept in a template the nodes' data directories are copied from.

    def prepare(self, producer):
        producer.createwallet("w")
        w = producer.get_wallet_rpc("w")
        address = w.getnewaddress()
        clock = time.monotonic()
        # A regtest block's time is at least one second past its predecessors' median, and a node refuses a chain
        # whose blocks lie too far in the future: a chain of many blocks is mined from a clock set back far enough.
        self.mock_start = None
        if self.large and self.large_shape == "coinbase":
            # Ending a few minutes before now: a chain whose tip is over 90 minutes old puts the sync overlay over the
            # window, and the search would be typed into it; a template stays usable for more than an hour.
            self.mock_start = int(time.time()) - (self.rows + self.large + 300)
            producer.setmocktime(self.mock_start)
        mine(producer, self.rows + 1, address)
        print("prepared %d rows in %.1f s" % (w.getwalletinfo()["txcount"], time.monotonic() - clock), flush=True)
        if self.large:
            clock = time.monotonic()
            producer.createwallet("big")
            big = producer.get_wallet_rpc("big")
            if self.large_shape == "coinbase":
                addresses = [big.getnewaddress(LABEL if i == 0 else "") for i in range(COINBASE_ADDRESSES)]
                # The mocked clock a second ahead per block, up to about now at the last.
                mined = 0
                while mined < self.large:
                    producer.setmocktime(self.mock_start + self.rows + mined + COINBASE_RUN)
                    count = min(COINBASE_RUN, self.large - mined)
                    generate(producer, count, addresses[(mined // COINBASE_RUN) % len(addresses)])
                    mined += count
                # The last coinbase rows mature: no block pays the wallet after.
                producer.generatetoaddress(1, OP_TRUE_ADDRESS)
                producer.setmocktime(0)
                self.large_rows = big.getwalletinfo()["txcount"]
            else:
                outputs = [big.getnewaddress() for _ in range(min(LARGE_OUTPUTS, self.large))]
                payments = (self.large + len(outputs) - 1) // len(outputs)
                for payment in range(payments):
                    w.sendmany("", {a: "%.8f" % (0.001 + payment * 1e-8) for a in outputs})
                    producer.generatetoaddress(1, OP_TRUE_ADDRESS)
                self.large_rows = len(big.listtransactions("*", payments * len(outputs) + 10))
            print("prepared the large wallet (%s): %d rows in %.1f s" % (self.large_shape, self.large_rows,
                                                                        time.monotonic() - clock), flush=True)
        # The chain as the producer has it: copied with the producer stopped. The wallets stay loaded until then:
        # the stop records the chain's tip in them (unloaded before, they would record an older block, and each
        # node that loads them would first rescan every block since).
        producer.stop()
        chain = os.path.join(self.template, "chain")
        os.makedirs(chain)
        for part in os.listdir(producer.chaindir):
            if part not in NODE_OWN:
                copy(os.path.join(producer.chaindir, part), os.path.join(chain, part))
        wallets = os.path.join(self.template, "wallets")
        os.makedirs(wallets)
        for name in ("w", "big") if self.large else ("w",):
            shutil.move(os.path.join(producer.chaindir, "wallets", name), os.path.join(wallets, name))
        producer.start()
        return address

    def follower(self, node, wallet):
        """A node whose data directory holds the template's chain and the wallet."""
        chain = os.path.join(self.template, "chain")
        os.makedirs(node.chaindir, exist_ok=True)
        for part in os.listdir(chain):
            copy(os.path.join(chain, part), os.path.join(node.chaindir, part))
        shutil.copytree(os.path.join(self.template, "wallets", wallet), os.path.join(node.chaindir, "wallets", wallet))
        return node

    def start_gui(self, gui):
        """Starts vorn-qt with openbox on its display; returns the main window's id once it shows."""
        gui.launch()
        env = gui.x_env()
        gui.window_manager = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        gui.wait_for_rpc()
        gui.wait_for_window(MAIN_TITLE, timeout=300)
        return self.main_window(gui)

    def main_window(self, gui):
        found = []

        def shown():
            r = gui.x_run("xdotool", "search", "--onlyvisible", "--name", MAIN_TITLE, check=False)
            found[:] = r.stdout.split()
            return bool(found)
        wait_until(shown, 300, interval=0.05, what="vorn-qt's main window")
        return int(found[0])

    def start_probe(self, gui, name, interval=0.02, wait=True):
        """Pings the main window; without wait, starts before it shows (the probe waits for it) and returns at once."""
        path = os.path.join(self.tmpdir, "pings-%s.txt" % name)
        target = ["--window", str(self.main_window(gui))] if wait else ["--name", MAIN_TITLE]
        process = subprocess.Popen([sys.executable, os.path.join(HERE, "wmping.py")] + target +
                                   ["--out", path, "--interval", str(interval)], env=gui.x_env())
        probe = {"process": process, "path": path}
        if wait:
            self.first_answer(probe)
        return probe

    def first_answer(self, probe, timeout=60):
        """The probe's first ping: (CLOCK_MONOTONIC seconds when sent, round trip in ms)."""
        path = probe["path"]
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout, interval=POLL_S,
                   what="the first ping's answer")
        return read_pings(path)[0]

    def stop_probe(self, probe):
        probe["process"].terminate()
        probe["process"].wait(30)

    def wait_level(self, producer, nodes, timeout=600):
        target = producer.getbestblockhash()
        for node in nodes:
            wait_until(lambda: node.getbestblockhash() == target, timeout, interval=0.05,
                       what="a follower at the producer's tip")

    # The runs.

    def follow(self, producer, control, guis, mode):
        self.wait_level(producer, [control] + guis)
        to = self.address if mode == "pays" else OP_TRUE_ADDRESS
        target = producer.getblockcount() + self.blocks
        reached = {}

        def watch(node, kind):
            # A client of its own: the watchers and the miner do not share a connection.
            rpc = node.proxy(node.rpc._user, node.rpc._password)
            while kind not in reached:
                if rpc.getblockcount() >= target:
                    reached[kind] = time.monotonic()
                time.sleep(0.02)

        watchers = [threading.Thread(target=watch, args=(control, "vornd"))]
        watchers += [threading.Thread(target=watch, args=(gui, gui.label)) for gui in guis]
        cpu = {gui.label: (cpu_seconds(gui.gui_pid), cpu_seconds(gui.gui_pid, gui.gui_pid)) for gui in guis}
        control_cpu = cpu_seconds(control.process.pid)
        profiler = None
        if self.perf and mode == "pays" and not self.profiled:
            # The first run of the mode that loads the GUI most, recorded for perf report.
            self.profiled = True
            profiler = subprocess.Popen(["perf", "record", "-g", "-o", self.perf, "-p", str(guis[0].gui_pid)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        start = time.monotonic()
        for watcher in watchers:
            watcher.start()
        step = max(1, self.rate // 20)
        mined = 0
        while mined < self.blocks:
            count = min(step, self.blocks - mined)
            producer.generatetoaddress(count, to)
            mined += count
            pause = start + mined / self.rate - time.monotonic()
            if pause > 0:
                time.sleep(pause)
        mined_s = time.monotonic() - start
        for watcher in watchers:
            watcher.join(600)
        if profiler:
            profiler.send_signal(signal.SIGINT)
            profiler.wait(60)
        end = max(reached.values())
        figures = {"vornd": reached["vornd"] - start, "rate": self.blocks / mined_s,
                   "vornd cpu": cpu_seconds(control.process.pid) - control_cpu,
                   "rows": guis[0].get_wallet_rpc("w").getwalletinfo()["txcount"]}
        for gui in guis:
            figures[gui.label] = {
                "tip": reached[gui.label] - start,
                "slices": slices(read_pings(gui.probe["path"]), start, end),
                "cpu": cpu_seconds(gui.gui_pid) - cpu[gui.label][0],
                "thread cpu": cpu_seconds(gui.gui_pid, gui.gui_pid) - cpu[gui.label][1],
            }
        return figures

    def vornd_loadwallet(self):
        """Seconds of vornd's loadwallet of the large wallet."""
        node = self.follower(self.add_node(FOLLOWER), "big")
        node.start()
        clock = time.monotonic()
        node.loadwallet("big")
        rpc_s = time.monotonic() - clock
        node.stop()
        return rpc_s

    def fresh_follower(self, node, make):
        """A node holding a fresh copy of the template's chain and large wallet: one made, or the given one (its
        ports kept: a run has few) with its data replaced."""
        if node is None:
            node = make()
        else:
            shutil.rmtree(node.chaindir)
        return self.follower(node, "big")

    def vornd_start(self, node):
        """Seconds from vornd's start until it lists the large wallet (asked every 5 ms, as finely as vorn-qt's
        window is watched)."""
        start = time.monotonic()
        node.launch()
        node.wait_for_rpc(interval=POLL_S)
        wait_until(lambda: "big" in node.listwallets(), 300, interval=POLL_S, what="vornd's large wallet loaded")
        start_s = time.monotonic() - start
        node.stop()
        return start_s

    def logged_at(self, gui, start_wall, text, last=False):
        """Seconds from the launch until vorn-qt's log first (or last) held the text (from its micro-second times),
        with the line; nan and None without one."""
        found = (float("nan"), None)
        with open(os.path.join(gui.chaindir, "debug.log"), errors="replace") as f:
            for line in f:
                if text in line:
                    stamp = datetime.datetime.strptime(line.split()[0], "%Y-%m-%dT%H:%M:%S.%fZ")
                    found = (stamp.replace(tzinfo=datetime.timezone.utc).timestamp() - start_wall, line)
                    if not last:
                        break
        return found

    def init_done(self, gui, start_wall):
        """Seconds from the launch until the GUI took the node's start result."""
        return self.logged_at(gui, start_wall, "GUI: initializeResult")[0]

    def history_listed(self, gui, start_wall):
        """Seconds from the launch until the history read beside the window was listed, and the milliseconds its
        listing took on the GUI thread (nan when it was read before the window, as older builds do)."""
        at, line = self.logged_at(gui, start_wall, "rows taken")
        if line is None:
            return at, float("nan")
        words = line.split()
        return at, float(words[words.index("listed") + 2])

    def gui_up(self, gui, label, round):
        """vorn-qt launched with the large wallet, watched from its launch: its launch's wall and monotonic times, the
        probe, and the seconds until its window showed and until the window's first ping was answered."""
        # The display and its window manager are up before vorn-qt starts, as a user's are: the clock starts when the
        # wrapper hands over to vorn-qt (it writes the display's file just before), not with the X server's start.
        gui.launch()
        gui.wait_for_display(300)
        start_wall = os.stat(gui.info_path).st_mtime
        start = start_wall - (time.time() - time.monotonic())
        # Watching for the window from the start: the window shows once the node's start, the wallet's load among
        # it, is done and the wallet's pages are set up, and the first ping is answered when the GUI thread is free
        # after that. Polled later (the window, then RPC, then a probe started), it would be seen 0.1-0.2 s late.
        probe = self.start_probe(gui, "large-%s-%d" % (label, round), interval=0.005, wait=False)
        up = self.first_answer(probe, 300)
        gui.wait_for_rpc()
        assert "big" in gui.listwallets(), "the window showed without the large wallet"
        return start_wall, start, probe, up[0] - start, up[0] + up[1] / 1000 - start

    def usable_large(self, producer, label):
        """Fresh vorn-qt starts with the large wallet, each after a start of vornd with it: the window up, then in
        the last a history search."""
        rpc_s = self.vornd_loadwallet()
        pairs = []
        control = None
        gui = None
        for round in range(self.starts):
            control = self.fresh_follower(control, lambda: self.add_node(FOLLOWER + ["-wallet=big"]))
            start_s = self.vornd_start(control)
            load = os.getloadavg()
            gui = self.fresh_follower(gui, lambda: self.add_gui_node(
                FOLLOWER + ["-splash=0", "-wallet=big", "-debug=qt", "-logtimemicros"], window_manager=True))
            enable_coin_control(gui)
            start_wall, start, probe, shown, up_s = self.gui_up(gui, label, round)
            if round + 1 == self.starts:
                self.switch_pages_while_reading(gui, probe, start, start_wall, label)
            init_s = self.init_done(gui, start_wall)
            pairs.append((start_s, up_s))
            print("large wallet (%s), %s: %d rows; load average %.1f %.1f %.1f; vornd loadwallet %.2f s, vornd start "
                  "to wallet loaded %.2f s; vorn-qt main window shown %.2f s, wallet up %.2f s (%.2f x loadwallet, "
                  "%.2f x vornd's start); node's start done at %.2f s, the GUI's setup of the wallet after it %.2f s"
                  % (self.large_shape, label, self.large_rows, *load, rpc_s, start_s, shown, up_s, up_s / rpc_s,
                     up_s / start_s, init_s, up_s - init_s), flush=True)
            if round + 1 < self.starts:
                self.stop_probe(probe)
                gui.stop()
        vornd_s = statistics.median(v for v, _ in pairs)
        qt_s = statistics.median(q for _, q in pairs)
        print("large wallet (%s), %s: over %d starts, vornd's median start %.2f s, vorn-qt's median wallet up %.2f s "
              "(%.2f x); per start %s x" % (self.large_shape, label, len(pairs), vornd_s, qt_s, qt_s / vornd_s,
                                            ", ".join("%.2f" % (q / v) for v, q in pairs)), flush=True)
        window = self.main_window(gui)
        tip_age_min = (time.time() - gui.getblockheader(gui.getbestblockhash())["time"]) / 60
        if tip_age_min > 90:
            print("the template's tip is %.0f minutes old: the sync overlay covers the window, and the search below is "
                  "typed into it (a template made in the last hour measures it)" % tip_age_min, flush=True)
        # The history page, its search field, then the search text.
        gui.x_run("xdotool", "windowactivate", "--sync", str(window), check=False)
        gui.x_run("xdotool", "key", "--window", str(window), "alt+4")
        time.sleep(1)
        gui.screenshot("large-history-" + label, settle=False)
        field = self.search_field(gui, window)
        gui.x_run("xdotool", "mousemove", "--window", str(window), str(field[0]), str(field[1]), "click", "1")
        time.sleep(0.5)
        text = self.search or (LABEL if self.large_shape == "coinbase" else "zzzz")
        typed = time.monotonic()
        gui.x_run("xdotool", "type", "--delay", "0", text)
        last_key = time.monotonic()
        time.sleep(TYPING_DELAY_S + 3)
        after = [(sent, ms) for sent, ms in read_pings(probe["path"]) if sent >= typed]
        self.stop_probe(probe)
        slowest = max((ms for _, ms in after), default=0.0)
        # The search is done when the view's filter has run on the whole text: its last log line.
        filtered_at, filtered = self.logged_at(gui, start_wall, "TransactionView: a search of", last=True)
        search_s = filtered_at - (last_key - start)
        listed_s, listing_ms = self.history_listed(gui, start_wall)
        gui.screenshot("large-search-" + label, settle=False)
        gui.x_run("xdotool", "key", "--window", str(window), "ctrl+a", "BackSpace")
        print("large wallet (%s), %s: history listed at %.2f s (%.2f x vornd's start), its listing %.0f ms on the GUI "
              "thread" % (self.large_shape, label, listed_s, listed_s / start_s, listing_ms), flush=True)
        found = re.search(r"shows (\d+) of (\d+) rows, filtered in (\d+) ms", filtered or "")
        filter_run = ("%s of %s rows shown, the filter %s ms on the GUI thread" % found.groups()) if found else "no search logged"
        print("large wallet (%s), %s: search %r filtered %.2f s after the last key (typing pause %.1f s included), "
              "%s; longest ping %.0f ms, pings over 100 ms: %d of %d"
              % (self.large_shape, label, text, search_s, TYPING_DELAY_S, filter_run, slowest,
                 sum(1 for _, ms in after if ms > 100), len(after)), flush=True)
        self.sort_history(gui, window, label)
        self.export_history(gui, window, start_wall, label)
        self.open_coin_control(gui, window, start_wall, label)
        gui.stop()

    def switch_pages_while_reading(self, gui, probe, start, start_wall, label):
        """The pages chosen in turn from the moment the window is up, while the history is still being read beside
        it: the longest ping until a second after it is listed."""
        window = self.main_window(gui)
        began = time.monotonic()
        for key in ("alt+4", "alt+1", "alt+2", "alt+4", "alt+3", "alt+4"):
            gui.x_run("xdotool", "key", "--window", str(window), key, check=False)
            time.sleep(0.05)
        wait_until(lambda: not math.isnan(self.history_listed(gui, start_wall)[0]), 300, interval=0.1,
                   what="the history listed")
        listed_at = self.history_listed(gui, start_wall)[0]
        time.sleep(1)
        during = [ms for sent, ms in read_pings(probe["path"]) if sent >= began]
        print("large wallet (%s), %s: pages switched from the window's start on, the history listed %.2f s after the "
              "launch: longest ping %.0f ms, pings over 100 ms: %d of %d"
              % (self.large_shape, label, listed_at, max(during, default=0.0), sum(1 for ms in during if ms > 100),
                 len(during)), flush=True)

    def sort_history(self, gui, window, label):
        """The history sorted by clicks on the column headers (--sort-at, --type-at, --label-at, --date-at): by amount
        both ways, by type, by label both ways, then by date again; the longest ping of each click's second."""
        probe = self.start_probe(gui, "sort-" + label)
        marks = []
        for name, at in (("amount", self.sort_at), ("amount, the other way", self.sort_at), ("type", self.type_at),
                         ("label", self.label_at), ("label, the other way", self.label_at), ("date", self.date_at)):
            began = time.monotonic()
            gui.x_run("xdotool", "mousemove", "--window", str(window), str(at[0]), str(at[1]), "click", "1")
            time.sleep(1)
            marks.append((name, began, time.monotonic()))
            if name == "amount":
                gui.screenshot("large-sorted-by-amount-" + label, settle=False)
        pings = read_pings(probe["path"])
        self.stop_probe(probe)
        figures = []
        for name, began, ended in marks:
            during = [ms for sent, ms in pings if began <= sent < ended]
            figures.append("by %s %.0f ms (%d of %d over 100 ms)" % (name, max(during, default=0.0),
                                                                     sum(1 for ms in during if ms > 100), len(during)))
        print("large wallet (%s), %s: sorted, longest ping %s" % (self.large_shape, label, "; ".join(figures)),
              flush=True)

    def export_history(self, gui, window, start_wall, label):
        """The whole history exported to a file from the history page (its Export button's key, the file dialog):
        the longest ping from the file's choice until the export's end."""
        path = os.path.join(self.tmpdir, "export-%s.csv" % label)
        probe = self.start_probe(gui, "export-" + label)
        gui.x_run("xdotool", "key", "--window", str(window), "alt+e")
        gui.wait_for_window("Export Transaction History", 60)
        time.sleep(0.5)
        gui.x_run("xdotool", "type", "--delay", "0", path)
        chosen = time.monotonic()
        gui.x_run("xdotool", "key", "Return")
        time.sleep(0.3)
        gui.screenshot("large-export-running-" + label, settle=False)
        # Its end is logged (the result goes to the tray or a box, depending on the desktop); a build that logs
        # none has ended it when the file holds every row.
        def ended():
            if self.logged_at(gui, start_wall, "TransactionView: exported")[1] is not None:
                return True
            if not os.path.exists(path):
                return False
            with open(path, "rb") as f:
                return f.read().count(b"\n") == self.large_rows + 1
        wait_until(ended, 300, interval=POLL_S, what="the export's end")
        shown = time.monotonic()
        time.sleep(0.5)
        during = [ms for sent, ms in read_pings(probe["path"]) if chosen <= sent <= shown]
        self.stop_probe(probe)
        gui.screenshot("large-export-" + label, settle=False)
        with open(path) as f:
            rows = sum(1 for _ in f) - 1
        _, line = self.logged_at(gui, start_wall, "TransactionView: exported", last=True)
        found = re.search(r"exported (\d+) of (\d+) rows in (\d+) ms", line or "")
        print("large wallet (%s), %s: export of %d rows (%s) in %.2f s from the file's choice to the result; longest "
              "ping %.0f ms, pings over 100 ms: %d of %d"
              % (self.large_shape, label, rows, ("%s ms by its log" % found.group(3)) if found else "no export logged",
                 shown - chosen, max(during, default=0.0), sum(1 for ms in during if ms > 100), len(during)),
              flush=True)

    def open_coin_control(self, gui, window, start_wall, label):
        """The coin control dialog opened from the send page on every coin of the large wallet, then closed: the
        longest ping from the click until a second after its tree is filled (its log line; a build that logs none,
        a fixed while after the dialog showed)."""
        gui.x_run("xdotool", "windowactivate", "--sync", str(window), check=False)
        gui.x_run("xdotool", "key", "--window", str(window), "alt+2")
        time.sleep(1)
        probe = self.start_probe(gui, "coincontrol-" + label)
        began = time.monotonic()
        gui.x_run("xdotool", "key", "--window", str(window), "alt+i")
        gui.wait_for_window(COIN_CONTROL_TITLE, 120)
        time.sleep(0.3)
        gui.screenshot("large-coincontrol-filling-" + label, settle=False)

        def filled():
            return self.logged_at(gui, start_wall, COIN_CONTROL_FILLED, last=True)[1] is not None
        try:
            wait_until(filled, COIN_CONTROL_WAIT_S, interval=0.05, what="the coin tree filled")
            _, line = self.logged_at(gui, start_wall, COIN_CONTROL_FILLED, last=True)
        except AssertionError:
            line = None
        ended = time.monotonic()
        time.sleep(1)
        gui.screenshot("large-coincontrol-full-" + label, settle=False)
        during = [ms for sent, ms in read_pings(probe["path"]) if began <= sent]
        self.stop_probe(probe)
        gui.x_run("xdotool", "key", "Escape", check=False)
        found = re.search(r"listed (\d+) coins .* in (\d+) ms", line or "")
        print("large wallet (%s), %s: coin control opened on %s coins, %s; longest ping %.0f ms, pings over 100 ms: "
              "%d of %d"
              % (self.large_shape, label, found.group(1) if found else "?",
                 ("filled %.2f s after the click, %s ms by its log" % (ended - began, found.group(2))) if found
                 else "no fill logged (measured for %d s)" % COIN_CONTROL_WAIT_S,
                 max(during, default=0.0), sum(1 for ms in during if ms > 100), len(during)), flush=True)

    def search_field(self, gui, window):
        """Where the history page's search field is, in the window's coordinates (from --search-at, else a guess)."""
        return self.search_at


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--rows", type=int, default=GuiRefresh.rows)
    parser.add_argument("--blocks", type=int, default=GuiRefresh.blocks)
    parser.add_argument("--rate", type=int, default=GuiRefresh.rate)
    parser.add_argument("--runs", type=int, default=GuiRefresh.runs)
    parser.add_argument("--large", type=int, default=GuiRefresh.large)
    parser.add_argument("--starts", type=int, default=GuiRefresh.starts,
                        help="starts of vornd and vorn-qt, in turn, with the large wallet (their medians compared)")
    parser.add_argument("--large-shape", dest="large_shape", choices=("payments", "coinbase"),
                        default=GuiRefresh.large_shape)
    parser.add_argument("--large-only", dest="large_only", action="store_true")
    parser.add_argument("--template", dest="reuse", default=None,
                        help="keep the prepared chain and wallets here; a later run of as many rows reuses them "
                             "(with --large-only, or with --large 0)")
    parser.add_argument("--search", default=None, help="the history search's text")
    parser.add_argument("--vorn-qt", dest="vorn_qt", default=None)
    parser.add_argument("--compare", default=None)
    parser.add_argument("--perf", default=None, help="perf record the first vorn-qt's first 'pays' run into this file")
    parser.add_argument("--search-at", dest="search_at", default="560,84")
    parser.add_argument("--sort-at", dest="sort_at", default="910,108", help="the amount column's header, in the window")
    parser.add_argument("--type-at", dest="type_at", default="240,108", help="the type column's header, in the window")
    parser.add_argument("--label-at", dest="label_at", default="550,108", help="the label column's header, in the window")
    parser.add_argument("--date-at", dest="date_at", default="100,108", help="the date column's header, in the window")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--busy", type=int, default=0, help="processes that spin beside the programs (a loaded machine)")
    ours, rest = parser.parse_known_args()
    if ours.smoke:
        ours.rows, ours.blocks, ours.runs, ours.large, ours.starts = 600, 200, 1, 2000, 1
    GuiRefresh.rows = ours.rows
    GuiRefresh.blocks = ours.blocks
    GuiRefresh.rate = ours.rate
    GuiRefresh.runs = max(1, ours.runs)
    GuiRefresh.large = ours.large
    GuiRefresh.starts = max(1, ours.starts)
    GuiRefresh.large_shape = ours.large_shape
    GuiRefresh.large_only = ours.large_only
    GuiRefresh.search = ours.search
    GuiRefresh.reuse = os.path.abspath(ours.reuse) if ours.reuse else None
    GuiRefresh.gui_program = ours.vorn_qt
    GuiRefresh.compare = ours.compare
    GuiRefresh.perf = ours.perf
    GuiRefresh.busy = max(0, ours.busy)
    GuiRefresh.sort_at = tuple(int(v) for v in ours.sort_at.split(","))
    GuiRefresh.type_at = tuple(int(v) for v in ours.type_at.split(","))
    GuiRefresh.date_at = tuple(int(v) for v in ours.date_at.split(","))
    GuiRefresh.label_at = tuple(int(v) for v in ours.label_at.split(","))
    GuiRefresh.search_at = tuple(int(v) for v in ours.search_at.split(","))
    sys.argv = [sys.argv[0]] + rest
    GuiRefresh().main()
