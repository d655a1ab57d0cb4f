#!/usr/bin/env python3
"""After any road through connections and disconnections, the state a node reaches is the state of a fresh start.

Three connected nodes, each with a transparent wallet (t0..t2) and an MWEB wallet (m0..m2), take seeded random
steps: payments of four kinds (t -> t transparent, t -> m peg-in, m -> m MWEB, m -> t peg-out), the spend of a
peg-out coin as soon as it matures, blocks, block races (one node cut off, both sides pay and mine, the longer side
wins on reconnection; what reached one side's pools while they were apart and no block took, no node announces again,
so a test peer hands it to the other side as the wallet's later resend would), invalidateblock at depths 1-6 on every
node and reconsiderblock later, and restarts (a clean stop, or a kill -9 right after a payment that reached every
pool). Branches of equal work left on different nodes are a tie that a block of node0 breaks. After every step each
node is compared with a reference that started from empty and synced the final chain from the first node:
- the tip and the coins (gettxoutsetinfo), and the peg-out and coinbase marks of the coins of the last blocks' HogEx
  outputs: a spend of each is accepted or refused alike on both (testmempoolaccept);
- the pool: every node's pool holds the same transactions once relay settles, each one is accepted at the tip by the
  reference, and none that a node had seen broadcast is marked unbroadcast again while the other nodes hold it;
- every wallet: a copy of its file (backupwallet) restored on the reference and rescanned lists the same coins,
  transactions and balances.
Every step's state is compared in full; a seed stops at its first step that differs, the other seeds still run, and
the test prints the seed, the step, the steps that led there and what differed. --seeds and --steps make longer runs.
"""
import decimal
import json
import os
import random
import shutil
import time
from concurrent.futures import ThreadPoolExecutor

from framework import mining
from framework.authproxy import JSONRPCException
from framework.keys import Key
from framework.messages import OP_TRUE_ADDRESS
from framework.p2p import P2PPeer
from framework.test_framework import VornTestFramework
from framework.util import wait_until

DEFAULT_SEEDS = [23, 110, 115]
DEFAULT_STEPS = 12
SUBJECTS = 3
# The nodes with wallets; the last subject only relays and mines.
WALLET_NODES = 2
REFERENCE = SUBJECTS
# Outbound connections (from, to) between the subject nodes: both ways, so that every announcement comes from a
# preferred (outbound) peer and is fetched at once.
EDGES = [(a, b) for a in range(SUBJECTS) for b in range(SUBJECTS) if a != b]
# A small key pool keeps the wallet files small: each step restores every wallet on the reference.
NODE_ARGS = ["-whitelist=noban@127.0.0.1", "-debug=mempool", "-keypool=10"]
# Checks the last blocks again, undo data included, on every restart.
RESTART_ARGS = ["-checklevel=4", "-checkblocks=8"]
# The reference downloads blocks only, so that it neither asks for nor offers pool transactions while it syncs; its
# restored wallets still hand their own unconfirmed transactions to its pool, as on any start.
REFERENCE_ARGS = ["-blocksonly=1", "-walletbroadcast=1", "-persistmempool=0", "-keypool=10", "-rpcthreads=8"]
PEGOUT_MATURITY = 6
ACTIONS = [("pay", 4), ("mine", 3), ("race", 2), ("invalidate", 2), ("restart", 1), ("spend_pegout", 2)]
# How long relay may take to settle before a difference in the pools is reported.
SETTLE_TIMEOUT = 30


class Differences(Exception):
    pass


def canonical(value):
    return json.dumps(value, sort_keys=True, default=str)


def diff_lists(what, warm, fresh):
    """Entries of two listings (order ignored) that are on one side only."""
    a = sorted(canonical(x) for x in warm)
    b = sorted(canonical(x) for x in fresh)
    if a == b:
        return []
    only_a = [x for x in a if x not in b]
    only_b = [x for x in b if x not in a]
    lines = ["%s: %d entries here, %d in the fresh state" % (what, len(a), len(b))]
    lines += ["  only here:  " + x for x in only_a[:6]]
    lines += ["  only fresh: " + x for x in only_b[:6]]
    return lines


def diff_values(what, warm, fresh):
    if canonical(warm) == canonical(fresh):
        return []
    return ["%s: here %s, fresh %s" % (what, canonical(warm), canonical(fresh))]


class ReorgPropertyTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = SUBJECTS + 1
        self.extra_args = [NODE_ARGS] * SUBJECTS + [[]]
        self.start_nodes_at_setup = False

    def add_options(self, parser):
        parser.add_argument("--seeds", default=",".join(map(str, DEFAULT_SEEDS)),
                            help="comma-separated seeds, or N.. M for the range [N, M) (default %(default)s)")
        parser.add_argument("--steps", type=int, default=DEFAULT_STEPS, help="steps per seed (default %(default)s)")

    # --- nodes and wallets -------------------------------------------------------------------------------------

    @property
    def subjects(self):
        return self.nodes[:SUBJECTS]

    @property
    def ref(self):
        return self.nodes[REFERENCE]

    def wallet_names(self, i):
        return ["t%d" % i, "m%d" % i] if i < WALLET_NODES else []

    def wallet(self, kind, i):
        return self.nodes[i].get_wallet_rpc("%s%d" % (kind, i))

    def peers_of(self, node):
        return {int(p["addr"].rsplit(":", 1)[1]) for p in node.getpeerinfo() if not p["inbound"]}

    def link(self, a, b):
        a.addnode("127.0.0.1:%d" % b.p2p_port, "onetry")
        wait_until(lambda: b.p2p_port in self.peers_of(a), 60, what="node%d connected to node%d" % (a.index, b.index))

    def link_all(self, index=None):
        for a, b in EDGES:
            if index is None or index in (a, b):
                self.link(self.nodes[a], self.nodes[b])

    def offline(self, node):
        node.setnetworkactive(False)
        wait_until(lambda: node.getconnectioncount() == 0, 60, what="node%d offline" % node.index)

    def online(self, node):
        node.setnetworkactive(True)
        self.link_all(node.index)

    def start_subject(self, i, extra=()):
        self.nodes[i].start(["-wallet=" + w for w in self.wallet_names(i)] + list(extra))

    def same_tip(self, nodes):
        wait_until(lambda: len({n.getbestblockhash() for n in nodes}) == 1, 120,
                   what="one tip on nodes %s" % [n.index for n in nodes])

    def converge(self):
        """One tip on the subject nodes. Branches of equal work (an invalidation or reconsideration can leave the
        nodes on different ones, each keeping the one it had first) are a tie no node breaks: node0 mines a block."""
        def settled():
            tips = [n.getbestblockhash() for n in self.subjects]
            if len(set(tips)) == 1:
                return True
            return len({n.getblockheader(t)["chainwork"] for n, t in zip(self.subjects, tips)}) == 1
        wait_until(settled, 120, what="one tip, or a tie of equal work, on the subject nodes")
        if len({n.getbestblockhash() for n in self.subjects}) > 1:
            self.mine(random.Random(0), 0, 1)
            self.log("  (a tie of equal work broken by that block)")
            self.same_tip(self.subjects)

    def in_pools(self, txids, nodes):
        for node in nodes:
            wait_until(lambda: set(txids) <= set(node.getrawmempool()), 60,
                       what="%s in node%d's pool" % (txids, node.index))

    # --- set-up: one base chain, saved and restored for every seed ----------------------------------------------

    def build_base(self):
        for i in range(SUBJECTS):
            self.nodes[i].start()
        self.link_all()
        n0 = self.nodes[0]
        for i in range(SUBJECTS):
            for w in self.wallet_names(i):
                self.nodes[i].createwallet(w)
        # Three coinbase coins for every transparent wallet, mature past the activation.
        for _ in range(3):
            for i in range(WALLET_NODES):
                mining.generate(n0, 1, self.wallet("t", i).getnewaddress("", "bech32"))
        mining.generate(n0, mining.MWEB_ACTIVATION_HEIGHT - n0.tip() + 1, OP_TRUE_ADDRESS)
        self.same_tip(self.subjects)
        # Every MWEB wallet starts with a peg-in from the transparent wallet beside it.
        pegins = [self.wallet("t", i).sendtoaddress(self.wallet("m", i).getnewaddress("", "mweb"), 40) for i in range(WALLET_NODES)]
        self.in_pools(pegins, [n0])
        n0.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip(self.subjects)
        for i in range(WALLET_NODES):
            self.nodes[i].syncwithvalidationinterfacequeue()
            wait_until(lambda: self.wallet("m", i).getbalances()["mine"]["trusted"] == 40, 60, what="m%d funded" % i)
        self.base_height = n0.tip()
        # The reference's start: a node that synced the base chain from empty.
        self.ref.start(["-connect=127.0.0.1:%d" % n0.p2p_port] + REFERENCE_ARGS)
        self.same_tip([n0, self.ref])
        for node in self.nodes:
            node.stop()
        self.snapshot = os.path.join(self.tmpdir, "base")
        for node in self.nodes:
            shutil.copytree(node.datadir, os.path.join(self.snapshot, "node%d" % node.index))

    def restore_datadir(self, node):
        shutil.rmtree(node.datadir, ignore_errors=True)
        shutil.copytree(os.path.join(self.snapshot, "node%d" % node.index), node.datadir)

    # --- steps ------------------------------------------------------------------------------------------------

    def log(self, text):
        self.trail.append(text)

    def pay(self, rng, nodes=None):
        """One payment of a random kind between the wallets of the given running nodes."""
        nodes = [i for i in (nodes if nodes is not None else range(SUBJECTS)) if i < WALLET_NODES]
        if not nodes:
            return None
        kind = rng.choice(["transparent", "pegin", "mweb", "pegout"])
        src, dst = rng.choice(nodes), rng.choice(nodes)
        src_kind, dst_kind, addr_type = {"transparent": ("t", "t", "bech32"), "pegin": ("t", "m", "mweb"),
                                         "mweb": ("m", "m", "mweb"), "pegout": ("m", "t", "bech32")}[kind]
        sender = self.wallet(src_kind, src)
        amount = decimal.Decimal(rng.randint(10, 300)) / 100
        trusted = sender.getbalances()["mine"]["trusted"]
        if trusted < 4 * amount:
            self.log("  %s %s%d -> %s%d %s skipped (trusted %s)" % (kind, src_kind, src, dst_kind, dst, amount, trusted))
            return None
        address = self.wallet(dst_kind, dst).getnewaddress("", addr_type)
        try:
            txid = sender.sendtoaddress(address, amount)
        except JSONRPCException as e:
            raise Differences(["%s payment %s%d -> %s%d of %s refused with trusted balance %s: %s" %
                               (kind, src_kind, src, dst_kind, dst, amount, trusted, e.error["message"])])
        self.log("  %s %s%d -> %s%d %s: %s" % (kind, src_kind, src, dst_kind, dst, amount, txid))
        return txid

    def payments(self, rng, nodes=None, most=3):
        for _ in range(rng.randint(1, most)):
            self.pay(rng, nodes)

    def mine(self, rng, index=None, count=None):
        index = rng.randrange(SUBJECTS) if index is None else index
        count = rng.randint(1, 2) if count is None else count
        node = self.nodes[index]
        # Each block pays its own address: a block mined again from the same pool after an invalidation would
        # otherwise be the invalidated one.
        self.blocks_mined += 1
        hashes = node.generatetoaddress(count, Key(0x5EED0000 + self.blocks_mined).address)
        self.log("  node%d mines %d to height %d" % (index, count, node.tip()))
        return hashes

    def step_pay(self, rng):
        self.payments(rng)

    def step_mine(self, rng):
        self.settle_pools()
        self.mine(rng)

    def step_race(self, rng):
        self.settle_pools()
        before = set(self.nodes[0].getrawmempool())
        alone = rng.randrange(SUBJECTS)
        rest = [i for i in range(SUBJECTS) if i != alone]
        self.offline(self.nodes[alone])
        self.log("  node%d cut off" % alone)
        a, b = rng.sample([1, 2, 3], 2)
        if rng.random() < 0.7:
            self.payments(rng, [alone], 2)
        if rng.random() < 0.7:
            self.payments(rng, rest, 2)
        mined = {alone: self.mine(rng, alone, a)}
        miner = rng.choice(rest)
        self.in_pools(self.nodes[rest[0]].getrawmempool() + self.nodes[rest[1]].getrawmempool(), [self.nodes[miner]])
        mined[miner] = self.mine(rng, miner, b)
        self.same_tip([self.nodes[i] for i in rest])
        sides = [[alone], rest]
        stranded = self.stranded(sides, before, mined)
        self.online(self.nodes[alone])
        self.log("  node%d back; %s wins" % (alone, "it" if a > b else "the others"))
        self.converge()
        for node in self.subjects:
            node.syncwithvalidationinterfacequeue()
        self.hand_over(sides, stranded)

    def stranded(self, sides, before, mined):
        """For each side of a race, what reached only the other side's pools while they were apart and no block of
        the race took: a wallet's resubmission, after that side's last block, of a payment an invalidation had made
        non-final. Relay offers a new connection nothing from the pool, and no reorganisation returns it."""
        for node in self.subjects:
            node.syncwithvalidationinterfacequeue()
        pools = [set(self.nodes[i].getrawmempool()) for i in range(SUBJECTS)]
        held = [set.union(*(pools[i] for i in side)) for side in sides]
        in_blocks = set()
        for index, hashes in mined.items():
            for h in hashes:
                in_blocks |= set(self.nodes[index].getblock(h)["tx"])
        return [held[1 - s] - held[s] - before - in_blocks for s in range(len(sides))]

    def hand_over(self, sides, stranded):
        """Sends each node, from a test peer, the stranded transactions it lacks, parents first."""
        for s, side in enumerate(sides):
            holders = [self.nodes[i] for i in sides[1 - s]]
            for i in side:
                node = self.nodes[i]
                for holder in holders:
                    has = set(node.getrawmempool())
                    txids = [t for t in self.topological(holder.getrawmempool(True)) if t in stranded[s] and t not in has]
                    if not txids:
                        continue
                    peer = P2PPeer(node.p2p_port, start_height=node.tip())
                    peer.handshake()
                    for txid in txids:
                        peer.send("tx", bytes.fromhex(holder.getrawtransaction(txid)))
                        self.log("  %s handed to node%d (stranded on node%d's side)" % (txid, i, holder.index))
                    peer.sync_with_ping()
                    peer.close()

    def step_invalidate(self, rng):
        if self.invalidated is not None:
            for node in self.subjects:
                node.reconsiderblock(self.invalidated)
            self.log("  reconsiderblock %s" % self.invalidated)
            self.invalidated = None
            return
        n0 = self.nodes[0]
        tip = n0.tip()
        if tip == self.base_height:
            self.log("  nothing above the base chain to invalidate")
            self.mine(rng)
            return
        depth = rng.randint(1, min(6, tip - self.base_height))
        block = n0.getblockhash(tip - depth + 1)
        for node in self.subjects:
            node.invalidateblock(block)
        self.invalidated = block
        self.log("  invalidateblock at depth %d (height %d) %s" % (depth, tip - depth + 1, block))
        if rng.random() < 0.5:
            self.settle_pools()
            # Not as long as the invalidated branch: equal work would leave the choice to arrival order.
            count = rng.randint(1, depth + 1)
            self.mine(rng, count=count + 1 if count == depth else count)

    def step_restart(self, rng):
        index = rng.randrange(SUBJECTS)
        node = self.nodes[index]
        if rng.random() < 0.5:
            node.stop()
            self.log("  node%d stopped" % index)
        else:
            # A payment just before the kill, after its last block: the node comes back without that block, offers
            # the payment to its pool again and must hold it once it is at the tip again.
            # It has reached the other pools first; one that never left the node would stay its own until the
            # wallet's resend, hours later.
            self.settle_pools()
            self.mine(rng, index, 1)
            self.same_tip(self.subjects)
            txid = self.pay(rng, [index])
            if txid is not None:
                self.in_pools([txid], self.subjects)
            node.kill()
            self.broadcast[index] = set()
            self.log("  node%d killed" % index)
        try:
            self.start_subject(index, RESTART_ARGS)
        except AssertionError as e:
            raise Differences(["node%d did not restart: %s" % (index, str(e)[-400:])])
        self.link_all(index)

    def mature_pegouts(self, node):
        """Unspent peg-out coins of the transparent wallets that a spend at the next height matures."""
        coins = []
        tip = node.tip()
        for height in range(max(self.base_height, tip - PEGOUT_MATURITY - 2), tip - PEGOUT_MATURITY + 2):
            coins += [c for c in self.hogex_coins(node, height) if tip + 1 - height >= PEGOUT_MATURITY]
        return coins

    def hogex_coins(self, node, height):
        """(height, txid, n, value, scriptPubKey, owner index) of the unspent peg-out outputs of the block at the height
        that a transparent wallet owns (and no pool transaction spends)."""
        block = node.getblock(node.getblockhash(height), 2)
        hogex = block["tx"][-1]
        found = []
        for out in hogex["vout"][1:]:
            if out.get("ismweb"):
                continue
            if node.gettxout(hogex["txid"], out["n"], True) is None:
                continue
            address = out["scriptPubKey"].get("address") or (out["scriptPubKey"].get("addresses") or [None])[0]
            for i in range(WALLET_NODES):
                if address and self.wallet("t", i).getaddressinfo(address)["ismine"]:
                    found.append((height, hogex["txid"], out["n"], out["value"], out["scriptPubKey"]["hex"], i))
        return found

    def spend_coin(self, node, coin, to_address):
        height, txid, n, value, spk, owner = coin
        raw = node.createrawtransaction([{"txid": txid, "vout": n}], {to_address: value - decimal.Decimal("0.0001")})
        signed = self.wallet("t", owner).signrawtransactionwithwallet(
            raw, [{"txid": txid, "vout": n, "scriptPubKey": spk, "amount": value}])
        assert signed["complete"], signed
        return signed["hex"]

    def step_spend_pegout(self, rng):
        coins = self.mature_pegouts(self.nodes[0])
        if not coins:
            # None to spend yet: make one that matures later.
            self.log("  no mature peg-out coin")
            self.payments(rng, most=2)
            return
        coin = max(coins)
        owner = self.nodes[coin[5]]
        tx = self.spend_coin(owner, coin, self.wallet("t", coin[5]).getnewaddress("", "bech32"))
        txid = owner.sendrawtransaction(tx)
        self.log("  spend of the peg-out %s:%d (height %d, at depth %d): %s" %
                 (coin[1], coin[2], coin[0], owner.tip() + 1 - coin[0], txid))
        if rng.random() < 0.7:
            self.in_pools([txid], [self.nodes[0]])
            self.mine(rng, 0, 1)

    # --- the comparison ---------------------------------------------------------------------------------------

    def pools_settled(self):
        pools = [set(n.getrawmempool()) for n in self.subjects]
        return all(p == pools[0] for p in pools)

    def settle_pools(self):
        """Waits for one tip and equal pools on the subject nodes; Differences when relay does not bring them."""
        self.converge()
        try:
            wait_until(self.pools_settled, SETTLE_TIMEOUT, what="equal pools")
        except AssertionError:
            pools = [set(n.getrawmempool()) for n in self.subjects]
            every = set.union(*pools)
            raise Differences(["pools differ after relay settled: " +
                               "; ".join("node%d lacks %s" % (i, sorted(every - p)) for i, p in enumerate(pools) if every - p)])

    def unbroadcast_entries(self):
        """(node, txid) of pool entries marked unbroadcast that the node had seen broadcast and another pool holds.

        A node knows a transaction was broadcast once it sat in every pool, unmarked, at an earlier comparison since
        the node last started. One that never left the node before a block took it (a payment of a node cut off in a race),
        or one whose broadcast a kill -9 made the node forget, may wait for a peer's request: a peer that holds it
        already never asks, so its mark stays until a block takes it, as on a node that never reorganised."""
        pools = [n.getrawmempool(True) for n in self.subjects]
        return [(i, txid) for i, pool in enumerate(pools) for txid, e in pool.items()
                if e.get("unbroadcast") and txid in self.broadcast[i] and
                any(txid in other for j, other in enumerate(pools) if j != i)]

    def note_broadcast(self):
        """Every transaction that all pools hold has been broadcast, as each node knows from now on, except one the
        node still marks: its mark is the first one, and it waits for a request (or a block) as any first mark."""
        pools = [n.getrawmempool(True) for n in self.subjects]
        everywhere = set.intersection(*(set(p) for p in pools))
        for i, pool in enumerate(pools):
            self.broadcast[i] |= {txid for txid in everywhere if not pool[txid].get("unbroadcast")}

    def probe_spends(self, node):
        """Spends of the peg-out coins of the last blocks' HogEx outputs, with their acceptance on this node."""
        tip = node.tip()
        probes = []
        for height in range(max(self.base_height + 1, tip - PEGOUT_MATURITY), tip + 1):
            for coin in self.hogex_coins(node, height):
                tx = self.spend_coin(node, coin, OP_TRUE_ADDRESS)
                result = node.testmempoolaccept([tx])[0]
                probes.append(((coin[1], coin[2]), tx, [result["allowed"], result.get("reject-reason")],
                               node.gettxout(coin[1], coin[2], False)))
        return probes

    def wallet_state(self, w):
        unspent = w.listunspent(0, 9999999)
        return {
            "listunspent": unspent,
            "listtransactions": w.listtransactions("*", 100000, 0, True),
            "getbalances": w.getbalances(),
            "txcount": w.getwalletinfo()["txcount"],
        }

    def topological(self, pool):
        done, order = set(), []

        def visit(txid):
            if txid in done:
                return
            done.add(txid)
            for parent in pool[txid]["depends"]:
                visit(parent)
            order.append(txid)
        for txid in sorted(pool):
            visit(txid)
        return order

    def compare(self, step):
        diffs = []
        # The wallets react to the last blocks first (a resubmission is a pool change), then relay settles.
        self.converge()
        for node in self.subjects:
            node.syncwithvalidationinterfacequeue()
        self.settle_pools()
        try:
            wait_until(lambda: not self.unbroadcast_entries(), 60, what="unbroadcast marks cleared")
        except AssertionError:
            diffs.append("pool entries marked unbroadcast again while the other nodes hold them (node, txid): %s" %
                         self.unbroadcast_entries())
        self.note_broadcast()
        for node in self.subjects:
            node.syncwithvalidationinterfacequeue()
        n0 = self.nodes[0]
        tip = n0.getbestblockhash()
        utxo = [n.gettxoutsetinfo() for n in self.subjects]
        pool = n0.getrawmempool(True)
        raw_pool = {txid: n0.getrawtransaction(txid) for txid in pool}
        probes = self.probe_spends(n0)
        wallets = {}
        backups = os.path.join(self.tmpdir, "backups")
        os.makedirs(backups, exist_ok=True)
        for i in range(SUBJECTS):
            for name in self.wallet_names(i):
                w = self.nodes[i].get_wallet_rpc(name)
                path = os.path.join(backups, "%s-%d-%d.dat" % (name, self.seed, step))
                w.backupwallet(path)
                wallets[name] = (self.wallet_state(w), path)

        ref = self.ref
        self.restore_datadir(ref)
        ref.start(["-connect=127.0.0.1:%d" % n0.p2p_port] + REFERENCE_ARGS)

        def ref_done():
            if ref.getbestblockhash() == tip:
                return True
            return any(t["status"] == "invalid" for t in ref.getchaintips())
        wait_until(ref_done, 120, what="the reference at the tip %s" % tip)
        ref.setnetworkactive(False)
        if ref.getbestblockhash() != tip:
            refused = [t for t in ref.getchaintips() if t["status"] == "invalid"]
            diffs.append("the fresh node refuses the chain: it stays at %d %s, invalid tips %s; its log: %s" % (
                ref.tip(), ref.getbestblockhash(), refused,
                [l for l in ref.read_debug_log().splitlines() if "ERROR" in l or "invalid" in l.lower()][-3:]))
            ref.kill()
            raise Differences(diffs)
        ref_utxo = ref.gettxoutsetinfo()
        for i, u in enumerate(utxo):
            for key in ("height", "bestblock", "txouts", "total_amount", "hash_serialized_2"):
                diffs += diff_values("node%d gettxoutsetinfo %s" % (i, key), u.get(key), ref_utxo.get(key))
        for (txid, n), tx, result, txout in probes:
            fresh = ref.testmempoolaccept([tx])[0]
            diffs += diff_values("testmempoolaccept of a spend of the peg-out %s:%d" % (txid, n), result,
                                 [fresh["allowed"], fresh.get("reject-reason")])
            diffs += diff_values("gettxout of the peg-out %s:%d" % (txid, n), txout, ref.gettxout(txid, n, False))
        for txid in self.topological(pool):
            try:
                ref.sendrawtransaction(raw_pool[txid])
            except JSONRPCException as e:
                diffs.append("pool entry %s is not valid at the tip: %s" % (txid, e.error["message"]))
        # Restored one at a time (restores side by side at times refuse a backup as held by another process),
        # then rescanned side by side, then read once all are in.
        names = sorted(wallets)
        for name in names:
            ref.restorewallet(name, wallets[name][1])
        ref.syncwithvalidationinterfacequeue()
        with ThreadPoolExecutor(len(names)) as pool_of_calls:
            list(pool_of_calls.map(lambda name: ref.get_wallet_rpc(name).rescanblockchain(), names))
        ref.syncwithvalidationinterfacequeue()
        for name in names:
            warm = wallets[name][0]
            fresh = self.wallet_state(ref.get_wallet_rpc(name))
            for key in ("listunspent", "listtransactions"):
                diffs += diff_lists("%s %s" % (name, key), warm[key], fresh[key])
            for key in ("getbalances", "txcount"):
                diffs += diff_values("%s %s" % (name, key), warm[key], fresh[key])
        extra = set(ref.getrawmempool()) - set(pool)
        if extra:
            diffs.append("a fresh load of the wallets hands the pool valid transactions the nodes' pools lack: %s" % sorted(extra))
        # Its state is thrown away: no need for a clean stop.
        ref.kill()
        if diffs:
            raise Differences(diffs)

    # --- the run ----------------------------------------------------------------------------------------------

    def run_seed(self, seed, steps):
        self.seed = seed
        self.trail = []
        self.broadcast = [set() for _ in range(SUBJECTS)]
        self.invalidated = None
        self.blocks_mined = 0
        for node in self.subjects:
            self.restore_datadir(node)
        for i in range(SUBJECTS):
            self.start_subject(i)
        self.link_all()
        self.same_tip(self.subjects)
        rng = random.Random(seed)
        names, weights = zip(*ACTIONS)
        failure = None
        for step in range(steps):
            action = rng.choices(names, weights)[0]
            self.log("step %d: %s" % (step, action))
            start = time.time()
            try:
                getattr(self, "step_" + action)(rng)
                self.compare(step)
            except Differences as d:
                failure = (step, action, d.args[0])
                break
            self.log("  compared (%.1f s)" % (time.time() - start))
        for node in self.nodes:
            if node.running():
                node.stop()
        if failure is not None:
            # The next seed starts from the base again: keep this one's data directories and logs.
            kept = os.path.join(self.tmpdir, "seed%d" % seed)
            for node in self.nodes:
                shutil.move(node.datadir, os.path.join(kept, "node%d" % node.index))
            self.log("data directories and logs kept in " + kept)
        return failure

    def parse_seeds(self, text):
        if ".." in text:
            first, end = text.split("..")
            return list(range(int(first), int(end)))
        return [int(s) for s in text.split(",") if s.strip()]

    def run_test(self):
        seeds = self.parse_seeds(self.options.seeds)
        steps = self.options.steps
        self.build_base()
        failures = []
        for seed in seeds:
            start = time.time()
            failure = self.run_seed(seed, steps)
            print("seed %d: %s (%.1f s)" % (seed, "passed %d steps" % steps if failure is None else
                                            "differs at step %d (%s)" % failure[:2], time.time() - start), flush=True)
            if failure is not None:
                step, action, diffs = failure
                print("seed %d step %d (%s): the state differs from a fresh start's" % (seed, step, action))
                print("\n".join("  " + line for line in self.trail))
                print("what differed:")
                print("\n".join("  " + line for line in diffs), flush=True)
                failures.append((seed, step))
        if failures:
            raise AssertionError("the state after reorganisations differs from a fresh start's at (seed, step) %s; "
                                 "rerun one with --seeds SEED --steps N" % failures)


if __name__ == "__main__":
    ReorgPropertyTest().main()
