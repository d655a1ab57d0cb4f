#!/usr/bin/env python3
"""Peak memory of vornd over a large UTXO set, against a small one in the same run.

For each size (default: 10,000 coins as the baseline, then 1,000,000) a regtest
chain is built by submitblock: mature coinbases, fan-out blocks of about 30,000
P2WPKH-sized outputs each, and a tail of blocks whose transactions spend coins
of the set. Then, with -dbcache giving the coins cache its budget (165 MiB:
134.6 MiB of coins cache with the default block filter index):

  reindex  -reindex-chainstate of that chain on its own data directory;
  sync     a fresh node downloading the chain from the builder over P2P.

For each run it prints the peak resident size (the kernel's ru_maxrss of the
exited process, which includes the final flush at shutdown), the peak reached
by the time the tip was connected (VmHWM then), both less the coins cache's
budget ("beyond cache"), the cache figure of the last UpdateTip line, and the
seconds from start to the tip and from the tip to the exit (the final flush).
The large size is also given as a ratio to the small one.

  bench/utxo_memory.py [--build-dir build] [--coins 10000,1000000] [--dbcache 165] [--runs reindex,sync]
                       [--variant NAME:OPTIONS ...] [--prefix "heaptrack -o /tmp/prof"] [--keep]
"""
import argparse
import hashlib
import os
import re
import shutil
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test", "functional"))

from framework.messages import (  # noqa: E402
    CBlock, CTransaction, CTxIn, CTxOut, create_coinbase, regtest_subsidy,
)
from framework.test_node import TestNode  # noqa: E402
from framework.util import PortAllocator, wait_until  # noqa: E402

OUTPUTS_PER_FANOUT = 30000
TAIL_BLOCKS = 10
TAIL_SPENDS = 1000  # per tail block
OP_TRUE = b"\x51"
MiB = 1 << 20


class BenchNode(TestNode):
    """A node as a user runs it: without the test builds' lock-order checks."""

    def base_args(self):
        return [a for a in super().base_args() if a != "-debuglockorder"]


def p2wpkh_like(i):
    return b"\x00\x14" + hashlib.sha256(struct.pack("<Q", i)).digest()[:20]


class ChainBuilder:
    """Mines blocks on a node through submitblock."""

    def __init__(self, node):
        self.node = node
        self.height = node.getblockcount()
        self.tip = int(node.getbestblockhash(), 16)
        self.time = int(time.time()) - 3600
        self.coinbases = []  # (txid, value, height) of the OP_TRUE coinbase outputs

    def mine(self, txs=()):
        self.height += 1
        self.time += 1
        block = CBlock(prev=self.tip, time_=self.time)
        coinbase = create_coinbase(self.height, OP_TRUE, regtest_subsidy(self.height))
        block.vtx = [coinbase] + list(txs)
        block.merkle_root = block.calc_merkle_root()
        block.solve()
        result = self.node.submitblock(block.serialize().hex())
        if result is not None:
            raise AssertionError("block %d refused: %s" % (self.height, result))
        self.tip = block.hash()
        self.coinbases.append((coinbase.txid(), coinbase.vout[0].value, self.height))
        return block

    def spend(self, prev_txid, prev_n, outputs):
        tx = CTransaction()
        tx.vin.append(CTxIn(prev_hash=prev_txid, prev_n=prev_n))
        tx.vout = outputs
        return tx


def build_chain(node, coins):
    """About `coins` unspent outputs: fan-outs to P2WPKH-sized scripts, then tail blocks that spend some of them."""
    b = ChainBuilder(node)
    spendable = TAIL_BLOCKS * TAIL_SPENDS
    fanouts = max(1, -(-(coins - spendable) // OUTPUTS_PER_FANOUT)) + 1
    for _ in range(100 + fanouts):
        b.mine()
    made = 0
    script_index = 0
    op_true_coins = []
    for f in range(fanouts):
        txid, value, _ = b.coinbases[f]
        if f == 0:
            # OP_TRUE outputs that the tail spends without signatures.
            each = (value - 100000) // spendable
            tx = b.spend(txid, 0, [CTxOut(each, OP_TRUE) for _ in range(spendable)])
            op_true_coins = [(tx.txid(), n, each) for n in range(spendable)]
            made += spendable
        else:
            count = min(OUTPUTS_PER_FANOUT, coins - made)
            if count <= 0:
                break
            each = (value - 100000) // count
            outs = []
            for _ in range(count):
                outs.append(CTxOut(each, p2wpkh_like(script_index)))
                script_index += 1
            tx = b.spend(txid, 0, outs)
            made += count
        b.mine([tx])
    for t in range(TAIL_BLOCKS):
        txs = []
        for prev_txid, n, value in op_true_coins[t * TAIL_SPENDS:(t + 1) * TAIL_SPENDS]:
            txs.append(b.spend(prev_txid, n, [CTxOut(value - 1000, p2wpkh_like(script_index))]))
            script_index += 1
        b.mine(txs)
    return b.height


def read_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def last_cache_line(node):
    found = re.findall(r"UpdateTip: .* cache=([0-9.]+)MiB\((\d+)txo\)", node.read_debug_log())
    return found[-1] if found else ("?", "?")


def stop_and_peak(node):
    """Stops the node; the kernel's peak resident size of the whole process, in KiB."""
    node.rpc.stop()
    _, status, usage = os.wait4(node.process.pid, 0)
    node.process.returncode = os.waitstatus_to_exitcode(status)
    node.close_files()
    node.rpc = None
    if node.process.returncode != 0:
        raise AssertionError("vornd exited with %d: %s" % (node.process.returncode, node.read_stderr()))
    return usage.ru_maxrss


def measure(node, args, height, cache_mib):
    """Starts node with args, waits for the tip; (peak at the tip, peak overall, cache line, seconds to the tip,
    seconds to stop)."""
    start = time.time()
    node.start(args)
    wait_until(lambda: node.tip() >= height, 3600, interval=0.2, what="height %d" % height)
    at_tip = read_kib(node.process.pid, "VmHWM")
    cache = last_cache_line(node)
    tip_time = time.time()
    overall = stop_and_peak(node)
    return at_tip / 1024.0, overall / 1024.0, cache, tip_time - start, time.time() - tip_time


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("VORN_BUILD_DIR", "build"))
    parser.add_argument("--coins", default="10000,1000000")
    parser.add_argument("--dbcache", type=int, default=165)
    parser.add_argument("--runs", default="reindex,sync")
    parser.add_argument("--prefix", default="", help="words put before vornd in the measured runs (a profiler)")
    parser.add_argument("--extra", default="", help="more options for every measured run")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME:OPTIONS",
                        help="also measure with these options, in the same run (repeatable); "
                             "e.g. two-full-batches:-dbbatchsize=33554432, what the flush held in flight before")
    parser.add_argument("--baseline-build-dir", default=None,
                        help="also measure the vornd of this build (e.g. of the previous commit), as variant 'baseline'")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    vornd = os.path.join(os.path.abspath(args.build_dir), "src", "vornd")
    runs = args.runs.split(",")
    # The split of -dbcache (the block filter index is on by default): block tree 2 MiB, filter index
    # 1/8 of the rest, coins database 8 MiB, the coins cache what remains.
    cache_mib = (args.dbcache - 2) * 7 / 8 - 8
    measured = ["-dbcache=%d" % args.dbcache, "-par=4"] + args.extra.split()
    # (name, options, vornd)
    variants = [("default", [], vornd)] + [(v.split(":", 1)[0], v.split(":", 1)[1].split(), vornd) for v in args.variant]
    if args.baseline_build_dir:
        variants.append(("baseline", [], os.path.join(os.path.abspath(args.baseline_build_dir), "src", "vornd")))
    tmp = tempfile.mkdtemp(prefix="vorn_utxo_memory_")
    ports = PortAllocator()
    results = {}
    try:
        for coins in [int(c) for c in args.coins.split(",")]:
            builder = BenchNode(0, os.path.join(tmp, "builder%d" % coins), vornd, ports)
            builder.start()
            t0 = time.time()
            height = build_chain(builder, coins)
            print("%d coins: %d blocks built in %.0f s" % (coins, height, time.time() - t0), flush=True)
            for name, options, program in variants:
                if "sync" in runs:
                    node = BenchNode(1, os.path.join(tmp, "sync%d_%s" % (coins, name)), program, ports)
                    node.launch_prefix = args.prefix.split()
                    results[(coins, "sync", name)] = measure(
                        node, measured + options + ["-connect=127.0.0.1:%d" % builder.p2p_port], height, cache_mib)
            builder.stop()
            builder.launch_prefix = args.prefix.split()
            for name, options, program in variants:
                if "reindex" in runs:
                    builder.vornd = program
                    results[(coins, "reindex", name)] = measure(builder, measured + options + ["-reindex-chainstate"], height, cache_mib)
            for run in runs:
                for name, _, _ in variants:
                    if (coins, run, name) in results:
                        at_tip, overall, cache, to_tip, to_stop = results[(coins, run, name)]
                        print("%-8s %-18s %8d coins: peak %6.1f MiB (at tip %6.1f), beyond the %.1f MiB cache %6.1f MiB; "
                              "last cache=%s MiB (%s txo); %.1f s to the tip, %.1f s to stop"
                              % (run, name, coins, overall, at_tip, cache_mib, overall - cache_mib, cache[0], cache[1],
                                 to_tip, to_stop), flush=True)
        sizes = sorted({key[0] for key in results})
        if len(sizes) > 1:
            for run in runs:
                for name, _, _ in variants:
                    small, large = results.get((sizes[0], run, name)), results.get((sizes[-1], run, name))
                    if small and large:
                        print("%-8s %-18s peak %d coins / %d coins: %.2f; beyond-cache / small peak: %.2f"
                              % (run, name, sizes[-1], sizes[0], large[1] / small[1], (large[1] - cache_mib) / small[1]))
    finally:
        if args.keep:
            print("data kept in %s" % tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
