#!/usr/bin/env python3
"""How long a block takes to reach every node of a many-node network, by block kind.

N vornd processes on 127.0.0.1 in a fixed random graph (the one of test/functional/p2p_network.py). With
--delay-ms every link runs through a relay that holds each direction delay ± jitter. Node 0 mines, in turns, a
transparent block, an MWEB-only block and a peg-in block, each holding --txs payments of its kind that every node
has in its mempool first. A block's time to all nodes runs from the miner's NewPoWValidBlock log line to the last
node's UpdateTip line for it (microsecond log stamps of one machine clock). The medians per kind and their ratios
to the transparent median of the same run are printed; with --profile every node also logs its compact-block and
announcement steps, and the per-hop medians show where the time of a hop goes.

    bench/mweb_propagation.py --nodes 40 [--delay-ms 100 --jitter-ms 20] [--rounds 5] [--profile]

It measures; it asserts nothing about the figures."""
import argparse
import datetime
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test", "functional"))

from framework.delay_relay import DelayRelay  # noqa: E402
from framework.keys import COINBASE_MATURITY  # noqa: E402
from framework.messages import OP_TRUE_ADDRESS  # noqa: E402
from framework.mweb import block_kind, deser_block  # noqa: E402
from framework.util import wait_until  # noqa: E402
from p2p_network import MWEB_ACTIVATION, NetworkTest, fixed_graph  # noqa: E402

KINDS = ("transparent", "MWEB-only", "peg-in")
STAMP = r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})Z"


def parse_stamp(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=datetime.timezone.utc).timestamp()


def first_stamp(log, pattern):
    """Seconds of the first log line matching pattern (after the stamp), or None."""
    m = re.search(r"^" + STAMP + " " + pattern, log, re.M)
    return parse_stamp(m.group(1)) if m else None


def hop_profile(log, block):
    """(compact block bytes, received -> rebuilt ms, rebuilt -> announced ms, announced -> connected ms, blocktxn asked,
    pushes to high-bandwidth peers) at one node, or None when a step is missing from its log."""
    init = re.search(r"^" + STAMP + r" Initialized PartiallyDownloadedBlock for block %s using a cmpctblock of size (\d+)"
                     % block, log, re.M)
    pow_valid = first_stamp(log, "NewPoWValidBlock: block hash=%s" % block)
    tip = first_stamp(log, "UpdateTip: new best=%s" % block)
    if init is None or pow_valid is None or tip is None:
        return None
    # The message that was rebuilt is the last compact block the message handler took before it.
    received = re.findall(r"^" + STAMP + r" received: cmpctblock ", log[:init.start()], re.M)
    if not received:
        return None
    asked = bool(re.search(r"Successfully reconstructed block %s with \d+ txn prefilled, \d+ txn from mempool "
                           r"\(incl at least \d+ from extra pool\) and [1-9]" % block, log))
    pushes = len(re.findall(r"sending header-and-ids %s" % block, log))
    rebuilt = parse_stamp(init.group(1))
    return (int(init.group(2)), (rebuilt - parse_stamp(received[-1])) * 1000, (pow_valid - rebuilt) * 1000,
            (tip - pow_valid) * 1000, asked, pushes)


class PropagationBench(NetworkTest):
    def set_test_params(self):
        opts = self.opts
        self.num_nodes = opts.nodes
        args = ["-logtimemicros"] + (["-debug=net", "-debug=cmpctblock", "-debug=validation"] if opts.profile else [])
        # The miner's NewPoWValidBlock line starts each block's clock.
        self.extra_args = [args + ["-debug=validation"]] + [args] * (opts.nodes - 1)
        self.start_nodes_at_setup = False
        # Three ports a node, more than one runner slot holds.
        self.ports._next = opts.port_base
        self.ports._end = opts.port_base + 3 * opts.nodes + 10

    def node_count(self):
        return len(self.nodes)

    def run_test(self):
        opts = self.opts
        n = self.node_count()
        edges = fixed_graph(n, opts.seed)
        for node in self.nodes:
            node.start()
        miner = self.nodes[0]
        miner.createwallet("w")
        miner.createwallet("m")
        w, m = miner.get_wallet_rpc("w"), miner.get_wallet_rpc("m")
        miner.generatetoaddress(COINBASE_MATURITY + 10, w.getnewaddress())
        miner.generatetoaddress(MWEB_ACTIVATION - 1 - miner.tip(), OP_TRUE_ADDRESS)
        self.sync_outwards(edges, timeout=300)
        self.wait_same_tip(timeout=300)
        if opts.delay_ms > 0:
            self.through_relays(edges, opts.delay_ms / 1000, opts.jitter_ms / 1000)
        print("%d nodes, %d links%s, synced at height %d" % (n, len(edges), " of %d ± %d ms" % (opts.delay_ms, opts.jitter_ms)
                                                            if opts.delay_ms > 0 else " on loopback", miner.tip()))

        # Peg-ins fund m with MWEB coins; each MWEB-only payment then spends m's change. w never gets an MWEB coin.
        for _ in range(2):
            self.in_all_mempools([w.sendtoaddress(m.getnewaddress("", "mweb"), 50) for _ in range(opts.txs)])
            self.mine(miner)
        # The peg-in wallets: a wallet with an MWEB coin pays an MWEB address from it, so each peg-in comes from a
        # wallet that the transparent block gave one transparent coin and that pays out all of it (no change).
        pegin_wallets = []
        for i in range(opts.txs):
            miner.createwallet("p%d" % i)
            pegin_wallets.append(miner.get_wallet_rpc("p%d" % i))
        payments = {
            "transparent": lambda i: w.sendtoaddress(pegin_wallets[i].getnewaddress(), 1),
            "MWEB-only": lambda i: m.sendtoaddress(m.getnewaddress("", "mweb"), 0.5),
            "peg-in": lambda i: pegin_wallets[i].sendtoaddress(m.getnewaddress("", "mweb"), pegin_wallets[i].getbalance(),
                                                               "", "", True),
        }
        times = {kind: [] for kind in KINDS}
        profiles = {kind: [] for kind in KINDS}
        # The first turn lets every node choose its high-bandwidth peers; it is not counted.
        for turn in range(opts.rounds + 1):
            for kind in KINDS:
                self.in_all_mempools([payments[kind](i) for i in range(opts.txs)])
                block, elapsed = self.mine(miner)
                made = block_kind(deser_block(bytes.fromhex(miner.getblock(block, 0))))
                assert made == kind, "a %s block where a %s block was meant" % (made, kind)
                if turn == 0:
                    continue
                times[kind].append(elapsed)
                if opts.profile:
                    logs = [node.read_debug_log() for node in self.nodes[1:]]
                    profiles[kind] += [p for p in (hop_profile(log, block) for log in logs) if p]
                print("%-12s %s: %7.1f ms to all %d nodes" % (kind, block[:16], elapsed * 1000, n))

        base = statistics.median(times["transparent"])
        print("\nmedian time to all %d nodes over %d blocks of each kind (%d payments a block):" % (n, opts.rounds, opts.txs))
        for kind in KINDS:
            med = statistics.median(times[kind])
            print("  %-12s %7.1f ms  (min %.1f, max %.1f)  ratio to transparent %.2f"
                  % (kind, med * 1000, min(times[kind]) * 1000, max(times[kind]) * 1000, med / base))
        if opts.profile:
            print("\nper hop (median over nodes and blocks): compact block bytes; ms from the compact block taken to its "
                  "block rebuilt (reading, header and proof of work), from rebuilt to announced (block checks) and from "
                  "announced to connected; share of nodes asking blocktxn; pushes to high-bandwidth peers per node")
            for kind in KINDS:
                rows = profiles[kind]
                if not rows:
                    print("  %-12s no complete hop logged" % kind)
                    continue
                print("  %-12s %6d B  %6.2f ms  %6.2f ms  %6.2f ms  %3.0f %%  %.2f" % (
                    kind, statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows),
                    statistics.median(r[2] for r in rows), statistics.median(r[3] for r in rows),
                    100 * sum(r[4] for r in rows) / len(rows), statistics.mean(r[5] for r in rows)))

    def in_all_mempools(self, txids):
        wait_until(lambda: all(set(txids) <= set(node.getrawmempool()) for node in self.nodes), 120,
                   what="%d transactions in every mempool" % len(txids))

    def mine(self, miner):
        """Mines one block; (hash, seconds from the miner's NewPoWValidBlock to the last node's UpdateTip)."""
        [block] = miner.generatetoaddress(1, OP_TRUE_ADDRESS)
        wait_until(lambda: all(node.getbestblockhash() == block for node in self.nodes), 120, what="block at every node")
        start = first_stamp(miner.read_debug_log(), "NewPoWValidBlock: block hash=%s" % block)
        # A node's UpdateTip line may reach its log file just after its RPC shows the tip.
        wait_until(lambda: all(first_stamp(node.read_debug_log(), "UpdateTip: new best=%s" % block) is not None
                               for node in self.nodes), 30, what="UpdateTip logged at every node")
        last = max(first_stamp(node.read_debug_log(), "UpdateTip: new best=%s" % block) for node in self.nodes)
        return block, last - start

    def through_relays(self, edges, delay, jitter):
        """Replaces every direct link a -> b by a link through a delaying relay in front of b."""
        for a, b in edges:
            self.nodes[a].disconnectnode("127.0.0.1:%d" % self.nodes[b].p2p_port)
        self.wait_edges(edges, present=False)
        self.relays = {}
        for i, (a, b) in enumerate(edges):
            relay = DelayRelay(self.nodes[b].p2p_port, delay, jitter, lifetime=24 * 3600, max_connections=4, seed=i)
            self.relays[(a, b)] = relay
            self.nodes[a].addnode("127.0.0.1:%d" % relay.port, "onetry")
        for (a, b), relay in self.relays.items():
            wait_until(lambda: relay.port in self.outbound_ports(self.nodes[a]), 60, what="node%d through relay to node%d" % (a, b))


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--nodes", type=int, default=20)
    parser.add_argument("--delay-ms", type=float, default=0, help="one-way delay of every link (0: plain loopback)")
    parser.add_argument("--jitter-ms", type=float, default=0)
    parser.add_argument("--rounds", type=int, default=5, help="blocks of each kind measured")
    parser.add_argument("--txs", type=int, default=3, help="payments in each block")
    parser.add_argument("--seed", type=int, default=82, help="seed of the graph")
    parser.add_argument("--port-base", type=int, default=24000, help="first of the 3 ports per node used")
    parser.add_argument("--profile", action="store_true", help="log each node's compact-block steps and report per hop")
    opts, rest = parser.parse_known_args()
    sys.argv = [sys.argv[0]] + rest
    bench = PropagationBench()
    bench.opts = opts
    bench.main()


if __name__ == "__main__":
    main()
