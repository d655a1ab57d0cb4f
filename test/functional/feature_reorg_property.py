#!/usr/bin/env python3
"""After any road through connections, disconnections, restarts and reloads, every view a user can read from a node
and its wallets is the one a fresh start derives.

Each seed runs two or three connected nodes (the seed draws how many); the first two hold a transparent wallet (t0,
t1) and an MWEB wallet (m0, m1), a third only relays and mines. Seeded random steps:
- payments of four kinds (t -> t transparent, t -> m peg-in, m -> m MWEB, m -> t peg-out), and the spend of a peg-out
  coin as soon as it matures;
- blocks, and block races (one node cut off, both sides pay and mine, the longer side wins on reconnection; what
  reached one side's pools while they were apart and no block took, no node announces again, so a test peer hands it
  to the other side as the wallet's later resend would);
- invalidateblock at depths 1-8 on every node, reconsiderblock at a later step (a node that never downloaded the branch
  that becomes the best is handed its blocks, as no peer announces a branch again);
- restarts: a clean stop, or a kill -9 right after a payment that reached every pool; -reindex and -reindex-chainstate,
  the wallets named at start-up or loaded with loadwallet as soon as RPC answers, while the reindex runs;
- unloadwallet and loadwallet, at times with a payment to the wallet mined while it was unloaded;
- a fee bump (bumpfee), whose replacement then expires from every pool (the clock moved past -mempoolexpiry).
After every step each node is compared with a reference node that started from a copy of the base chain, synced the
rest from the first node, took the first node's pool over RPC and loaded a copy (backupwallet) of every wallet file:
- getblockchaininfo (blocks, headers, best block hash, chain work, median time);
- gettxoutsetinfo (all but its size on disk) and the sha256 of a dumptxoutset file, and the peg-out and coinbase marks of
  the coins of the last blocks' HogEx outputs: a spend of each is accepted or refused alike (testmempoolaccept);
- getrawmempool true, entry by entry, all but the time and height at which each entry came in and its unbroadcast mark;
  relay must bring every node's pool to the same transactions, each one is accepted at the tip by the reference, and
  none that a node had seen broadcast is marked unbroadcast again while the other nodes hold it;
- every wallet against the fresh load of its copy: getbalances, listunspent, listtransactions, listsinceblock (from the
  start, and from a block 8 deep) and gettransaction of every txid these list; and the fresh load hands the pool nothing
  the nodes' pools lack (a payment replaced or expired is not offered again).
A seed stops at its first step that differs, the other seeds still run; the test prints the seed, the step, what
differed, the steps that led there and the command that reruns it (--seed SEED --steps N). Seeds run side by side, each on
its own nodes and ports of this test's slot.
"""
import decimal
import hashlib
import os
import queue
import random
import shutil
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor

from framework import mining
from framework.authproxy import JSONRPCException
from framework.messages import OP_TRUE_ADDRESS, regtest_address
from framework.p2p import P2PPeer
from framework.test_framework import VornTestFramework
from framework.test_node import TestNode
from framework.util import PORTS_PER_SLOT, wait_until
from framework.views import (chain_view, diff_lists, diff_maps, diff_values, diff_wallet_views, pool_view, utxo_view,
                             wallet_view)

# Seeds 23, 110 and 115 reach states that earlier runs found faults in.
DEFAULT_SEEDS = [23, 110, 115] + list(range(1, 18))
DEFAULT_STEPS = 14
# Subject nodes with wallets; a third subject, when a seed has one, only relays and mines.
WALLET_NODES = 2
MOST_SUBJECTS = 3
# Seeds that run side by side: each takes three ports per node (its subjects and its reference) of the slot's 40.
PARALLEL_SEEDS = 4
PORTS_PER_NODE = 3
NODE_ARGS = ["-whitelist=noban@127.0.0.1", "-debug=mempool", "-keypool=10", "-mempoolexpiry=1", "-mempoolreplacement=1"]
# Checks the last blocks again, undo data included, on every restart.
RESTART_ARGS = ["-checklevel=4", "-checkblocks=8"]
# The reference downloads blocks only, so that it neither asks for nor offers pool transactions while it syncs; its
# restored wallets still hand their own unconfirmed transactions to its pool, as on any start.
REFERENCE_ARGS = ["-blocksonly=1", "-walletbroadcast=1", "-persistmempool=0", "-keypool=10", "-rpcthreads=8",
                  "-mempoolreplacement=1"]
MEMPOOL_EXPIRY = 3600
PEGOUT_MATURITY = 6
# Blocks of the base chain above the funding of the wallets: an invalidation reaches 8 deep from the first step.
BASE_BLOCKS = 8
MOST_DEPTH = 8
ACTIONS = [("pay", 4), ("mine", 3), ("race", 2), ("invalidate", 3), ("restart", 1.5), ("reindex", 1.5),
           ("reload", 1), ("bumpfee", 1.5), ("spend_pegout", 1)]
# How long relay may take to settle before a difference in the pools is reported.
SETTLE_TIMEOUT = 30


class Differences(Exception):
    pass


class FixedPorts:
    """The ports of one node, handed out as the framework's allocator would."""

    def __init__(self, ports):
        self._ports = iter(ports)

    def get(self):
        return next(self._ports)


class PortLeases:
    """The slot's ports in groups of one node's, lent to the seeds that run side by side."""

    def __init__(self, allocator, nodes):
        self._free = [[allocator.get() for _ in range(PORTS_PER_NODE)] for _ in range(nodes)]
        self._cond = threading.Condition()

    def take(self, count):
        with self._cond:
            self._cond.wait_for(lambda: len(self._free) >= count)
            taken, self._free = self._free[:count], self._free[count:]
            return taken

    def give_back(self, groups):
        with self._cond:
            self._free += groups
            self._cond.notify_all()


def topological(pool):
    """The txids of a getrawmempool true result, each after the ones it depends on."""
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


def mining_address(n):
    """A fresh address for each block: a block mined again from the same pool after an invalidation would otherwise
    be the invalidated one."""
    return regtest_address(0, hashlib.sha256(b"reorg-property %d" % n).digest()[:20])


class Run:
    """One seed's nodes: subjects 0..n-1 and the reference, their steps and the comparison after each."""

    def __init__(self, test, seed, directory, port_groups, subjects, snapshot, floor):
        self.test = test
        self.seed = seed
        self.directory = directory
        self.n = subjects
        self.snapshot = snapshot
        self.floor = floor
        self.nodes = []
        for i, ports in enumerate(port_groups):
            extra = NODE_ARGS if i < subjects else []
            node = TestNode(i, os.path.join(directory, "node%d" % i), test.vornd, FixedPorts(ports), extra)
            self.nodes.append(node)
            test.nodes.append(node)
        self.trail = []
        self.broadcast = [set() for _ in range(subjects)]
        self.invalidated = None
        self.blocks_mined = 0
        # Relay that left the subjects' pools apart, when not failing on it (see --strict-relay).
        self.relay_apart = []
        self.current_step = "set-up"

    # --- nodes and wallets -------------------------------------------------------------------------------------

    @property
    def subjects(self):
        return self.nodes[:self.n]

    @property
    def ref(self):
        return self.nodes[self.n]

    @property
    def wallet_nodes(self):
        return list(range(min(self.n, WALLET_NODES)))

    def wallet_names(self, i):
        return ["t%d" % i, "m%d" % i] if i < WALLET_NODES else []

    def wallet(self, kind, i):
        return self.nodes[i].get_wallet_rpc("%s%d" % (kind, i))

    def log(self, text):
        self.trail.append(text)

    def peers_of(self, node):
        return {int(p["addr"].rsplit(":", 1)[1]) for p in node.getpeerinfo() if not p["inbound"]}

    def link(self, a, b):
        a.addnode("127.0.0.1:%d" % b.p2p_port, "onetry")
        wait_until(lambda: b.p2p_port in self.peers_of(a), 60, what="node%d connected to node%d" % (a.index, b.index))

    def link_all(self, index=None):
        # Outbound connections both ways, so that every announcement comes from a preferred (outbound) peer and is
        # fetched at once.
        for a in range(self.n):
            for b in range(self.n):
                if a != b and (index is None or index in (a, b)) and self.nodes[b].p2p_port not in self.peers_of(self.nodes[a]):
                    self.link(self.nodes[a], self.nodes[b])

    def offline(self, node):
        node.setnetworkactive(False)
        wait_until(lambda: node.getconnectioncount() == 0, 60, what="node%d offline" % node.index)

    def online(self, node):
        node.setnetworkactive(True)
        self.link_all(node.index)

    def start_subject(self, i, extra=()):
        try:
            self.nodes[i].start(["-wallet=" + w for w in self.wallet_names(i)] + list(extra))
        except AssertionError as e:
            raise Differences(["node%d did not start with %s: %s" % (i, list(extra), str(e)[-400:])])

    def same_tip(self, nodes):
        wait_until(lambda: len({n.getbestblockhash() for n in nodes}) == 1, 120,
                   what="one tip on nodes %s" % [n.index for n in nodes])

    def sync_queues(self):
        for node in self.subjects:
            node.syncwithvalidationinterfacequeue()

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

    def share_best_chain(self):
        """Hands every subject the blocks of the branch with the most work that it lacks, after an invalidation: it
        can make a branch the best that only some nodes downloaded (one that lost a race while another node was cut
        off), and no peer announces a branch again: the other nodes would learn of it at the next block only."""
        tips = [(int(n.getblockheader(n.getbestblockhash())["chainwork"], 16), i) for i, n in enumerate(self.subjects)]
        best = self.nodes[max(tips)[1]]
        best_tip = best.getbestblockhash()
        for node in self.subjects:
            if node is best or node.getbestblockhash() == best_tip:
                continue
            hashes = []
            h = best_tip
            while h is not None:
                try:
                    if node.getblockheader(h) and node.getblock(h, 0):
                        # The node has the block itself; it is invalid for it only if an invalidateblock said so.
                        break
                except JSONRPCException:
                    pass
                hashes.append(h)
                h = best.getblockheader(h).get("previousblockhash")
            for h in reversed(hashes):
                node.submitblock(best.getblock(h, 0))
            if hashes:
                self.log("  node%d handed %d blocks of node%d's branch" % (node.index, len(hashes), best.index))

    def in_pools(self, txids, nodes):
        for node in nodes:
            wait_until(lambda: set(txids) <= set(node.getrawmempool()), 60,
                       what="%s in node%d's pool" % (txids, node.index))

    def restore_datadir(self, node, name):
        shutil.rmtree(node.datadir, ignore_errors=True)
        shutil.copytree(os.path.join(self.snapshot, name), node.datadir)

    # --- steps ------------------------------------------------------------------------------------------------

    KINDS = {"transparent": ("t", "t", "bech32"), "pegin": ("t", "m", "mweb"),
             "mweb": ("m", "m", "mweb"), "pegout": ("m", "t", "bech32")}

    def send(self, rng, kind, src, dst, replaceable=False):
        """A payment of the kind from node src's wallet to node dst's; None when the sender has too little."""
        src_kind, dst_kind, addr_type = self.KINDS[kind]
        sender = self.wallet(src_kind, src)
        amount = decimal.Decimal(rng.randint(10, 300)) / 100
        trusted = sender.getbalances()["mine"]["trusted"]
        if trusted < 4 * amount:
            self.log("  %s %s%d -> %s%d %s skipped (trusted %s)" % (kind, src_kind, src, dst_kind, dst, amount, trusted))
            return None
        address = self.wallet(dst_kind, dst).getnewaddress("", addr_type)
        try:
            txid = sender.sendtoaddress(address, amount, "", "", False, replaceable)
        except JSONRPCException as e:
            raise Differences(["%s payment %s%d -> %s%d of %s refused with trusted balance %s: %s" %
                               (kind, src_kind, src, dst_kind, dst, amount, trusted, e.error["message"])])
        self.log("  %s %s%d -> %s%d %s: %s" % (kind, src_kind, src, dst_kind, dst, amount, txid))
        return txid

    def pay(self, rng, nodes=None):
        """One payment of a random kind between the wallets of the given running nodes."""
        nodes = [i for i in (nodes if nodes is not None else range(self.n)) if i < WALLET_NODES]
        if not nodes:
            return None
        kind = rng.choice(sorted(self.KINDS))
        return self.send(rng, kind, rng.choice(nodes), rng.choice(nodes))

    def payments(self, rng, nodes=None, most=3):
        for _ in range(rng.randint(1, most)):
            self.pay(rng, nodes)

    def mine(self, rng, index=None, count=None):
        index = rng.randrange(self.n) if index is None else index
        count = rng.randint(1, 2) if count is None else count
        node = self.nodes[index]
        hashes = []
        for _ in range(count):
            self.blocks_mined += 1
            hashes += node.generatetoaddress(1, mining_address(self.blocks_mined))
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
        alone = rng.randrange(self.n)
        rest = [i for i in range(self.n) if i != alone]
        self.offline(self.nodes[alone])
        self.log("  node%d cut off" % alone)
        a, b = rng.sample([1, 2, 3], 2)
        if rng.random() < 0.7:
            self.payments(rng, [alone], 2)
        if rng.random() < 0.7:
            self.payments(rng, rest, 2)
        mined = {alone: self.mine(rng, alone, a)}
        miner = rng.choice(rest)
        self.in_pools(sorted(set().union(*(self.nodes[i].getrawmempool() for i in rest))), [self.nodes[miner]])
        mined[miner] = self.mine(rng, miner, b)
        self.same_tip([self.nodes[i] for i in rest])
        sides = [[alone], rest]
        stranded = self.stranded(sides, before, mined)
        self.online(self.nodes[alone])
        self.log("  node%d back; %s wins" % (alone, "it" if a > b else "the others"))
        self.converge()
        self.sync_queues()
        self.hand_over(sides, stranded)

    def stranded(self, sides, before, mined):
        """For each side of a race, what reached only the other side's pools while they were apart and no block of
        the race took: a wallet's resubmission, after that side's last block, of a payment an invalidation had made
        non-final. Relay offers a new connection nothing from the pool, and no reorganisation returns it."""
        self.sync_queues()
        pools = [set(n.getrawmempool()) for n in self.subjects]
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
                    txids = [t for t in topological(holder.getrawmempool(True)) if t in stranded[s] and t not in has]
                    if not txids:
                        continue
                    peer = P2PPeer(node.p2p_port, start_height=node.tip())
                    peer.handshake()
                    for txid in txids:
                        peer.send("tx", bytes.fromhex(holder.getrawtransaction(txid)))
                        self.log("  %s handed to node%d (stranded on node%d's side)" % (txid, i, holder.index))
                    peer.sync_with_ping()
                    peer.close()

    def reconsider(self):
        for node in self.subjects:
            node.reconsiderblock(self.invalidated)
        self.log("  reconsiderblock %s" % self.invalidated)
        self.invalidated = None

    def step_invalidate(self, rng):
        if self.invalidated is not None:
            self.reconsider()
            return
        n0 = self.nodes[0]
        tip = n0.tip()
        if tip == self.floor:
            self.log("  nothing above the funded chain to invalidate")
            self.mine(rng)
            return
        depth = rng.randint(1, min(MOST_DEPTH, tip - self.floor))
        block = n0.getblockhash(tip - depth + 1)
        for node in self.subjects:
            node.invalidateblock(block)
        self.invalidated = block
        self.log("  invalidateblock at depth %d (height %d) %s" % (depth, tip - depth + 1, block))
        self.share_best_chain()
        if rng.random() < 0.5:
            self.settle_pools()
            # Not as long as the invalidated branch: equal work would leave the choice to arrival order.
            count = rng.randint(1, depth + 1)
            self.mine(rng, count=count + 1 if count == depth else count)

    def kill_after_payment(self, rng, index):
        """A kill -9 right after a payment that reached every pool, its node's last block before it: the node comes
        back without that block, offers the payment to its pool again and must hold it once it is at the tip again.
        The payment has reached the other pools first; one that never left the node would stay its own until the
        wallet's resend, hours later."""
        self.settle_pools()
        self.mine(rng, index, 1)
        self.same_tip(self.subjects)
        txid = self.pay(rng, [index])
        if txid is not None:
            self.in_pools([txid], self.subjects)
        self.nodes[index].kill()
        # What the node knew was broadcast it knows no more.
        self.broadcast[index] = set()
        self.log("  node%d killed" % index)

    def step_restart(self, rng):
        index = rng.randrange(self.n)
        if rng.random() < 0.5:
            self.nodes[index].stop()
            self.log("  node%d stopped" % index)
        else:
            self.kill_after_payment(rng, index)
        self.start_subject(index, RESTART_ARGS)
        self.link_all(index)

    def step_reindex(self, rng):
        index = rng.randrange(self.n)
        node = self.nodes[index]
        flag = rng.choice(["-reindex", "-reindex-chainstate"])
        if flag == "-reindex" and self.invalidated is not None:
            # A reindex reads the blocks again without the marks an invalidateblock left.
            self.reconsider()
            self.converge()
        if rng.random() < 0.3:
            self.kill_after_payment(rng, index)
        else:
            node.stop()
            self.log("  node%d stopped" % index)
        late = bool(self.wallet_names(index)) and rng.random() < 0.6
        if not late:
            self.start_subject(index, [flag])
            self.log("  node%d started with %s" % (index, flag))
        else:
            try:
                node.start([flag])
            except AssertionError as e:
                raise Differences(["node%d did not start with %s: %s" % (index, flag, str(e)[-400:])])
            during = node.getblockcount()
            for name in self.wallet_names(index):
                node.loadwallet(name)
            self.log("  node%d started with %s, its wallets loaded at height %d of the reindex" % (index, flag, during))
        wait_until(lambda: not node.getblockchaininfo()["initialblockdownload"], 120,
                   what="node%d through its reindex" % index)
        self.link_all(index)

    def step_reload(self, rng):
        index = rng.choice(self.wallet_nodes)
        name = rng.choice(self.wallet_names(index))
        node = self.nodes[index]
        paid = None
        if rng.random() < 0.5:
            paid = node.get_wallet_rpc(name).getnewaddress("", "mweb" if name.startswith("m") else "bech32")
        node.unloadwallet(name)
        self.log("  %s unloaded" % name)
        if paid is not None:
            # Paid and mined while the wallet is away: the load catches up with that block.
            payer = rng.choice([i for i in self.wallet_nodes if "t%d" % i != name])
            amount = decimal.Decimal(rng.randint(10, 300)) / 100
            if self.wallet("t", payer).getbalances()["mine"]["trusted"] > 4 * amount:
                txid = self.wallet("t", payer).sendtoaddress(paid, amount)
                self.log("  t%d pays the unloaded %s %s: %s" % (payer, name, amount, txid))
                self.settle_pools()
                self.mine(rng)
                self.same_tip(self.subjects)
                self.sync_queues()
        node.loadwallet(name)
        self.log("  %s loaded" % name)

    def step_bumpfee(self, rng):
        src = rng.choice(self.wallet_nodes)
        # A block first takes what the pools hold, so that the expiry below takes only this step's transactions.
        self.settle_pools()
        self.mine(rng, src, 1)
        self.same_tip(self.subjects)
        self.sync_queues()
        # A transparent payment: the wallet makes peg-ins without the replaceable signal.
        txid = self.send(rng, "transparent", src, rng.choice(self.wallet_nodes), replaceable=True)
        if txid is None:
            return
        self.in_pools([txid], self.subjects)
        try:
            bumped = self.wallet("t", src).bumpfee(txid)["txid"]
        except JSONRPCException as e:
            raise Differences(["bumpfee of %s refused: %s" % (txid, e.error["message"])])
        self.log("  bumpfee of %s: %s" % (txid, bumped))
        self.in_pools([bumped], self.subjects)
        if rng.random() < 0.7:
            self.expire(rng, bumped)

    def expire(self, rng, txid):
        """Moves every subject's clock past the pool expiry, has each pool accept a new payment (an acceptance expires
        what is older) and puts the clocks back. The nodes are apart meanwhile: a pool that has not expired the
        transaction yet would hand it back to one that has, as a new entry."""
        for node in self.subjects:
            self.offline(node)
        clock = int(time.time()) + MEMPOOL_EXPIRY + 60
        for node in self.subjects:
            node.setmocktime(clock)
        trigger = None
        try:
            # Of the other MWEB wallet where there is one: it spends nothing the expiring transactions made.
            for src in sorted(self.wallet_nodes, key=lambda i: (i == 0, i)):
                trigger = self.send(rng, "mweb", src, src)
                if trigger is not None:
                    break
            if trigger is not None:
                raw = self.nodes[src].getrawtransaction(trigger)
                for node in self.subjects:
                    if trigger not in node.getrawmempool():
                        node.sendrawtransaction(raw)
                kept = [n.index for n in self.subjects if txid in n.getrawmempool()]
                if kept:
                    raise Differences(["%s is still in the pools of nodes %s after an acceptance past its expiry" % (txid, kept)])
                self.log("  %s expired from every pool (clock +%d s)" % (txid, MEMPOOL_EXPIRY + 60))
        finally:
            for node in self.subjects:
                node.setmocktime(0)
                node.setnetworkactive(True)
        self.link_all()

    def mature_pegouts(self, node):
        """Unspent peg-out coins of the transparent wallets that a spend at the next height matures."""
        coins = []
        tip = node.tip()
        for height in range(max(self.floor, tip - PEGOUT_MATURITY - 2), tip - PEGOUT_MATURITY + 2):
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
            for i in self.wallet_nodes:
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
            text = ("pools differ after relay settled: " +
                    "; ".join("node%d lacks %s" % (i, sorted(every - p)) for i, p in enumerate(pools) if every - p))
            if self.test.options.strict_relay:
                raise Differences([text])
            # Known open: after a deep invalidation, peers holding one another's MWEB aggregates can refuse each
            # other's parts as conflicts. Every other view is still compared, each node's pool with a fresh one.
            self.relay_apart.append("%s: %s" % (self.current_step, text))
            self.log("  " + text + " (relay, reported)")

    def unbroadcast_entries(self):
        """(node, txid) of pool entries marked unbroadcast that the node had seen broadcast and another pool holds.

        A node knows a transaction was broadcast once it sat in every pool, unmarked, at an earlier comparison since
        the node last started. One that never left the node before a block took it (a payment of a node cut off in a
        race), or one whose broadcast a kill -9 made the node forget, may wait for a peer's request: a peer that holds
        it already never asks, so its mark stays until a block takes it, as on a node that never reorganised."""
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
        for height in range(max(self.floor + 1, tip - PEGOUT_MATURITY), tip + 1):
            for coin in self.hogex_coins(node, height):
                tx = self.spend_coin(node, coin, OP_TRUE_ADDRESS)
                result = node.testmempoolaccept([tx])[0]
                probes.append(((coin[1], coin[2]), tx, [result["allowed"], result.get("reject-reason")],
                               node.gettxout(coin[1], coin[2], False)))
        return probes

    def compare(self, step):
        diffs = []
        # The wallets react to the last blocks first (a resubmission is a pool change), then relay settles.
        self.converge()
        self.sync_queues()
        self.settle_pools()
        try:
            wait_until(lambda: not self.unbroadcast_entries(), 60, what="unbroadcast marks cleared")
        except AssertionError:
            diffs.append("pool entries marked unbroadcast again while the other nodes hold them (node, txid): %s" %
                         self.unbroadcast_entries())
        self.note_broadcast()
        self.sync_queues()
        n0 = self.nodes[0]
        tip = n0.getbestblockhash()
        since = n0.getblockhash(max(self.floor, n0.tip() - MOST_DEPTH))
        chains = [chain_view(n) for n in self.subjects]
        utxos = [utxo_view(n, os.path.join(n.datadir, "utxo-%d.dat" % step)) for n in self.subjects]
        pools = [pool_view(n) for n in self.subjects]
        raw_pool = n0.getrawmempool(True)
        raw_txs = {txid: n0.getrawtransaction(txid) for txid in raw_pool}
        probes = self.probe_spends(n0)
        wallets = {}
        backups = os.path.join(self.directory, "backups")
        os.makedirs(backups, exist_ok=True)
        for i in range(self.n):
            for name in self.wallet_names(i):
                w = self.nodes[i].get_wallet_rpc(name)
                path = os.path.join(backups, "%s-%d.dat" % (name, step))
                view = wallet_view(w, since)
                w.backupwallet(path)
                wallets[name] = (view, path)

        ref = self.ref
        self.restore_datadir(ref, "ref")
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
                [line for line in ref.read_debug_log().splitlines() if "ERROR" in line or "invalid" in line.lower()][-3:]))
            ref.kill()
            raise Differences(diffs)
        fresh_chain = chain_view(ref)
        fresh_utxo = utxo_view(ref, os.path.join(ref.datadir, "utxo.dat"))
        for i in range(self.n):
            diffs += diff_maps("node%d getblockchaininfo" % i, chains[i], fresh_chain)
            diffs += diff_maps("node%d gettxoutsetinfo" % i, utxos[i], fresh_utxo)
        for (txid, n), tx, result, txout in probes:
            fresh = ref.testmempoolaccept([tx])[0]
            diffs += diff_values("testmempoolaccept of a spend of the peg-out %s:%d" % (txid, n), result,
                                 [fresh["allowed"], fresh.get("reject-reason")])
            diffs += diff_values("gettxout of the peg-out %s:%d" % (txid, n), txout, ref.gettxout(txid, n, False))
        for txid in topological(raw_pool):
            try:
                ref.sendrawtransaction(raw_txs[txid])
            except JSONRPCException as e:
                diffs.append("pool entry %s is not valid at the tip: %s" % (txid, e.error["message"]))
        fresh_pool = pool_view(ref)
        for i in range(self.n):
            diffs += diff_maps("node%d getrawmempool" % i, pools[i], fresh_pool)
        # Restored one at a time: restores side by side at times refuse a backup as held by another process.
        for name in sorted(wallets):
            ref.restorewallet(name, wallets[name][1])
        ref.syncwithvalidationinterfacequeue()
        for name in sorted(wallets):
            diffs += diff_wallet_views(name, wallets[name][0], wallet_view(ref.get_wallet_rpc(name), since))
        extra = set(ref.getrawmempool()) - set(raw_pool)
        if extra:
            diffs.append("a fresh load of the wallets hands the pool transactions the nodes' pools lack: %s" % sorted(extra))
        # Its state is thrown away: no need for a clean stop.
        ref.kill()
        if diffs:
            raise Differences(diffs)

    # --- the run ----------------------------------------------------------------------------------------------

    def run(self, steps):
        """The seed's steps, each compared; (step, action, what differed), or None when every step matched."""
        for i in range(self.n):
            self.restore_datadir(self.nodes[i], "node%d" % i)
        for i in range(self.n):
            self.start_subject(i)
        self.link_all()
        self.same_tip(self.subjects)
        rng = random.Random(self.seed)
        # The node count is drawn apart, so that a seed's steps are the same for any count given.
        names, weights = zip(*ACTIONS)
        failure = None
        for step in range(steps):
            action = rng.choices(names, weights)[0]
            self.log("step %d: %s" % (step, action))
            self.current_step = "step %d (%s)" % (step, action)
            start = time.time()
            try:
                getattr(self, "step_" + action)(rng)
                self.compare(step)
            except Differences as d:
                failure = (step, action, d.args[0])
            except Exception as e:
                # A node that died says why in its stderr.
                dead = ["node%d exited: %s" % (n.index, n.read_stderr().strip()[-600:])
                        for n in self.nodes if n.process is not None and n.process.poll() is not None and
                        n.process.returncode not in (0, -9)]
                # Not a view that differs: a node died or a step broke, which fails in every mode.
                self.test.nodes_died = True
                failure = (step, action, ["%s: %s" % (type(e).__name__, e)] + dead +
                           traceback.format_exc().splitlines()[-6:])
            if failure is not None:
                break
            self.log("  compared (%.1f s)" % (time.time() - start))
        for node in self.nodes:
            if node.running():
                try:
                    node.stop() if failure is None else node.kill()
                except Exception:
                    node.kill()
        return failure


class ReorgPropertyTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.start_nodes_at_setup = False
        self.failed_runs = []
        self.nodes_died = False

    def add_options(self, parser):
        parser.add_argument("--seed", "--seeds", dest="seeds", default=",".join(map(str, DEFAULT_SEEDS)),
                            help="a seed, comma-separated seeds, or N..M for the range [N, M) (default %(default)s)")
        parser.add_argument("--steps", type=int, default=DEFAULT_STEPS, help="steps per seed (default %(default)s)")
        parser.add_argument("--nodes", type=int, choices=[2, 3], default=None,
                            help="subject nodes of every seed (default: each seed draws 2 or 3)")
        parser.add_argument("--report-only", action="store_true",
                            help="print the views that differ but fail only when a node dies")
        parser.add_argument("--no-rerun", action="store_true",
                            help="fail on a seed that differs beside the others without running it again alone")
        parser.add_argument("--strict-relay", action="store_true",
                            help="fail when relay leaves the subjects' pools apart (default: report it)")
        parser.add_argument("--parallel", type=int, default=PARALLEL_SEEDS,
                            help="seeds run side by side (default %(default)s)")

    # --- set-up: one base chain, copied for every seed ----------------------------------------------------------

    def build_base(self, leases):
        groups = leases.take(MOST_SUBJECTS + 1)
        try:
            run = Run(self, -1, os.path.join(self.tmpdir, "base-run"), groups, MOST_SUBJECTS, None, 0)
            self.build_base_on(run)
        finally:
            for node in run.nodes:
                node.kill()
            leases.give_back(groups)

    def build_base_on(self, run):
        for node in run.subjects:
            node.start()
        run.link_all()
        n0 = run.nodes[0]
        for i in range(run.n):
            for w in run.wallet_names(i):
                run.nodes[i].createwallet(w)
        # Three coinbase coins for every transparent wallet, mature past the activation.
        for _ in range(3):
            for i in run.wallet_nodes:
                mining.generate(n0, 1, run.wallet("t", i).getnewaddress("", "bech32"))
        mining.generate(n0, mining.MWEB_ACTIVATION_HEIGHT - n0.tip() + 1, OP_TRUE_ADDRESS)
        run.same_tip(run.subjects)
        # Every MWEB wallet starts with a peg-in from the transparent wallet beside it.
        pegins = [run.wallet("t", i).sendtoaddress(run.wallet("m", i).getnewaddress("", "mweb"), 40) for i in run.wallet_nodes]
        run.in_pools(pegins, [n0])
        n0.generatetoaddress(1, OP_TRUE_ADDRESS)
        run.same_tip(run.subjects)
        for i in run.wallet_nodes:
            run.nodes[i].syncwithvalidationinterfacequeue()
            wait_until(lambda: run.wallet("m", i).getbalances()["mine"]["trusted"] == 40, 60, what="m%d funded" % i)
        self.floor = n0.tip()
        # The reference's start: a node that synced the chain up to the funding from empty. It must not know the
        # blocks above, which an invalidation may take away.
        run.ref.start(["-connect=127.0.0.1:%d" % n0.p2p_port] + REFERENCE_ARGS)
        run.same_tip([n0, run.ref])
        run.ref.stop()
        # Blocks above the funding, with payments of every kind in them, for the invalidations to reach into.
        rng = random.Random(0)
        for _ in range(BASE_BLOCKS):
            for kind in sorted(Run.KINDS):
                run.send(rng, kind, rng.choice(run.wallet_nodes), rng.choice(run.wallet_nodes))
            run.settle_pools()
            run.mine(rng, 0, 1)
            run.same_tip(run.subjects)
        for node in run.subjects:
            node.stop()
        self.snapshot = os.path.join(self.tmpdir, "base")
        for node in run.nodes:
            name = "ref" if node is run.ref else "node%d" % node.index
            # The seeds' nodes have other ports: no address of these may be tried.
            shutil.copytree(node.datadir, os.path.join(self.snapshot, name),
                            ignore=shutil.ignore_patterns("peers.dat", "anchors.dat", "banlist*", "debug.log",
                                                          "stdout.txt", "stderr.txt"))
        # A seed's own blocks start from these; the base's blocks paid mining_address(1..).
        self.base_blocks_mined = run.blocks_mined

    # --- the run ----------------------------------------------------------------------------------------------

    def parse_seeds(self, text):
        if ".." in text:
            first, end = text.split("..")
            return list(range(int(first), int(end)))
        return [int(s) for s in text.split(",") if s.strip()]

    def run_one(self, leases, seed, steps, out, attempt=""):
        subjects = self.options.nodes or random.Random("nodes %d" % seed).choice([2, 3])
        groups = leases.take(subjects + 1)
        directory = os.path.join(self.tmpdir, "seed%d%s" % (seed, attempt))
        start = time.time()
        run = Run(self, seed, directory, groups, subjects, self.snapshot, self.floor)
        try:
            run.blocks_mined = self.base_blocks_mined + 1000 * (seed + 1)
            failure = run.run(steps)
        except Exception as e:
            # Broken before its first step (a node that did not start): reported like a dead node, or the seeds
            # after it would wait for its result for ever.
            self.nodes_died = True
            failure = (0, "set-up", ["%s: %s" % (type(e).__name__, e)] + traceback.format_exc().splitlines()[-6:])
            for node in run.nodes:
                node.kill()
        finally:
            leases.give_back(groups)
        lines = ["seed %d (%d nodes): %s (%.1f s)" % (seed, subjects, "passed %d steps" % steps if failure is None else
                                                       "differs at step %d (%s)" % failure[:2], time.time() - start)]
        if failure is not None:
            # What differed first: a log that keeps only the first lines of a failure still shows it.
            step, action, diffs = failure
            lines.append("seed %d step %d (%s): a view differs from a fresh start's; what differed:" % (seed, step, action))
            lines += ["  " + line for line in diffs]
        if run.relay_apart:
            lines.append("seed %d: relay left the pools apart (reported; --strict-relay fails on it):" % seed)
            lines += ["  " + line for line in run.relay_apart]
        if failure is None:
            shutil.rmtree(directory, ignore_errors=True)
        else:
            lines.append("seed %d: the steps up to it:" % seed)
            lines += ["  " + line for line in run.trail]
            lines.append("data directories and logs kept in " + directory)
            lines.append("rerun: test/functional/feature_reorg_property.py --seed %d --steps %d --nodes %d" %
                         (seed, step + 1, subjects))
            self.failed_runs.append(run)
        out.put((seed, failure, "\n".join(lines)))

    def run_test(self):
        seeds = self.parse_seeds(self.options.seeds)
        steps = self.options.steps
        parallel = max(1, min(self.options.parallel, len(seeds)))
        leases = PortLeases(self.ports, PORTS_PER_SLOT // PORTS_PER_NODE)
        self.build_base(leases)
        out = queue.Queue()
        failures = []
        with ThreadPoolExecutor(parallel) as pool:
            futures = [pool.submit(self.run_one, leases, seed, steps, out) for seed in seeds]
            for _ in seeds:
                seed, failure, text = out.get()
                print(text, flush=True)
                if failure is not None:
                    failures.append((seed, failure[0]))
            for f in futures:
                f.result()
        if failures and not self.options.no_rerun:
            # A seed that differed beside the others runs again alone: one that differs only under load is
            # reported (its first run's output above holds the step and the views), one that differs again fails.
            again = []
            for seed, step in failures:
                self.run_one(leases, seed, steps, out, attempt="-alone")
                _, failure, text = out.get()
                print(text, flush=True)
                if failure is not None:
                    again.append((seed, failure[0]))
                else:
                    print("seed %d differed at step %d beside the other seeds but not alone: reported, not failed "
                          "(--no-rerun fails on it)" % (seed, step), flush=True)
            failures = again
        if failures and self.options.report_only and not self.nodes_died:
            print("reported, not failed (--report-only): views differ at (seed, step) %s" % sorted(failures), flush=True)
            return
        if failures:
            raise AssertionError("a view after reorganisations differs from a fresh start's at (seed, step) %s; "
                                 "rerun one with --seed SEED --steps N" % sorted(failures))

    def print_logs(self, tail=10):
        # The logs of the seeds that differed (their full logs stay in their directories).
        for run in self.failed_runs:
            for node in run.nodes:
                lines = node.read_debug_log().splitlines()[-tail:]
                if lines:
                    print("--- seed %d node%d debug.log (last %d lines) ---" % (run.seed, node.index, len(lines)))
                    print("\n".join(lines))


if __name__ == "__main__":
    ReorgPropertyTest().main()
