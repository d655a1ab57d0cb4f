#!/usr/bin/env python3
"""Ten nodes on loopback in a fixed random graph, each with its own data
directory and ports.

- Transparent, peg-in and MWEB-only blocks reach every node, and every node
  rebuilds each of them from the compact block: no node receives a "block"
  or "blocktxn" message for it (read from getpeerinfo's byte counters).
- 100 chained MWEB-only spends made at node 0 while it is offline, handed to
  two other nodes by two test peers children first, end in every mempool and
  then all in the next block.
- A partition into two halves, each mining its own chain, heals onto the
  chain with more work.
- A node killed with SIGKILL and restarted catches up.
The figures (time to all nodes per block kind, how blocks were rebuilt) are
printed."""
import random
import time

from framework.keys import COINBASE_MATURITY
from framework.messages import NODE_NETWORK, NODE_WITNESS, OP_TRUE_ADDRESS, version_payload
from framework.p2p import P2PPeer
from framework.test_framework import VornTestFramework
from framework.util import TIMEOUT_FACTOR, assert_equal, wait_until

NUM_NODES = 10
MWEB_ACTIVATION = 432
CHAIN_LENGTH = 100
NODE_MWEB = 1 << 24
# Long chains of unconfirmed spends are what this test relays.
LIMITS = ["-limitancestorcount=%d" % (CHAIN_LENGTH + 10), "-limitdescendantcount=%d" % (CHAIN_LENGTH + 10),
          "-limitancestorsize=1000", "-limitdescendantsize=1000", "-maxorphantx=%d" % (CHAIN_LENGTH + 10)]


def fixed_graph(n, seed=82):
    """A connected random graph (a, b) with a < b: a random spanning tree plus extra edges up to degree 4 or 5."""
    rng = random.Random(seed)
    order = list(range(n))
    rng.shuffle(order)
    edges = set()
    for i in range(1, n):
        a, b = order[i], order[rng.randrange(i)]
        edges.add((min(a, b), max(a, b)))
    degree = lambda v: sum(v in e for e in edges)
    for _ in range(n * 4):
        a, b = rng.sample(range(n), 2)
        if degree(a) < 4 and degree(b) < 5:
            edges.add((min(a, b), max(a, b)))
    return sorted(edges)


def fetched_blocks(node):
    """Bytes of "block" and "blocktxn" messages the node received from its current peers."""
    return sum(p["bytesrecv_per_msg"].get(m, 0) for p in node.getpeerinfo() for m in ("block", "blocktxn"))


class NetworkTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = NUM_NODES
        self.extra_args = [LIMITS] * NUM_NODES
        self.start_nodes_at_setup = False

    def connect(self, a, b):
        """a opens one connection to b (no retries: a partition stays one until healed)."""
        self.nodes[a].addnode("127.0.0.1:%d" % self.nodes[b].p2p_port, "onetry")

    def outbound_ports(self, node):
        return {int(p["addr"].rsplit(":", 1)[1]) for p in node.getpeerinfo() if not p["inbound"]}

    def wait_edges(self, edges, present=True):
        """Waits until node a has (or has no longer) its outbound connection to b, for every edge (a, b)."""
        for a, b in edges:
            wait_until(lambda: (self.nodes[b].p2p_port in self.outbound_ports(self.nodes[a])) == present, 60,
                       what="node%d %s node%d" % (a, "connected to" if present else "apart from", b))

    def wait_same_tip(self, nodes=None, timeout=120):
        nodes = nodes if nodes is not None else self.nodes
        wait_until(lambda: len({n.getbestblockhash() for n in nodes}) == 1, timeout, what="one tip on %s" % [n.index for n in nodes])

    def sync_outwards(self, edges, timeout=120):
        """Connects the graph layer by layer outwards from node 0, each layer synced before the next one joins: a
        node in initial download takes headers from one peer only and blocks only from its outbound peers if it has
        any, so one that came up with empty peers first would wait for ever for a block that nobody announces."""
        synced, connected = {0}, set()
        while len(synced) < len(self.nodes):
            layer = [(a, b) for a, b in edges if (a in synced) != (b in synced)]
            for a, b in layer:
                self.connect(a, b)
            self.wait_edges(layer)
            connected |= set(layer)
            synced |= {v for e in layer for v in e}
            self.wait_same_tip([self.nodes[v] for v in sorted(synced)], timeout=timeout)
        for a, b in edges:
            if (a, b) not in connected:
                self.connect(a, b)
        self.wait_edges(edges)

    def chain_to_activation(self):
        """Node 0 mines, alone, mature coins for its wallet "w" and the chain up to the block before MWEB activates;
        returns that wallet."""
        miner = self.nodes[0]
        miner.createwallet("w")
        w = miner.get_wallet_rpc("w")
        miner.generatetoaddress(COINBASE_MATURITY + 5, w.getnewaddress())
        miner.generatetoaddress(MWEB_ACTIVATION - 1 - miner.tip(), OP_TRUE_ADDRESS)
        return w

    def mine_and_time(self, kind, miner):
        """Mines one block at miner; (seconds until every node has it, nodes that fetched anything for it)."""
        before = [fetched_blocks(n) for n in self.nodes]
        start = time.time()
        [block] = miner.generatetoaddress(1, OP_TRUE_ADDRESS)
        pending = set(range(NUM_NODES))
        while pending:
            pending = {i for i in pending if self.nodes[i].getbestblockhash() != block}
            assert time.time() - start < 120 * TIMEOUT_FACTOR, "block not at %s" % sorted(pending)
        elapsed = time.time() - start
        fetchers = [n.index for n, b in zip(self.nodes, before) if n is not miner and fetched_blocks(n) != b]
        print("%-12s block %s: %.0f ms to all %d nodes; rebuilt from the compact block without a round trip at %d of %d"
              % (kind, block[:16], elapsed * 1000, NUM_NODES, NUM_NODES - 1 - len(fetchers), NUM_NODES - 1))
        self.figures.append((kind, elapsed, fetchers))
        return block

    def run_test(self):
        self.figures = []
        edges = fixed_graph(NUM_NODES)
        print("graph:", edges)
        for node in self.nodes:
            node.start()
        # Node 0 mines the chain up to the activation height alone; the others then sync it from their peers.
        miner = self.nodes[0]
        w = self.chain_to_activation()
        miner.createwallet("m")
        m = miner.get_wallet_rpc("m")
        start = time.time()
        self.sync_outwards(edges)
        self.wait_same_tip()
        print("%d nodes synced %d blocks in %.1f s" % (NUM_NODES, miner.tip(), time.time() - start))

        def in_all_mempools(txids):
            wait_until(lambda: all(set(txids) <= set(n.getrawmempool()) for n in self.nodes), 120,
                       what="%d transactions in every mempool" % len(txids))

        # The activation block holds a peg-in (to m, which then has one MWEB coin); then each block kind once more.
        in_all_mempools([w.sendtoaddress(m.getnewaddress("", "mweb"), 60)])
        self.mine_and_time("peg-in", miner)
        in_all_mempools([w.sendtoaddress(w.getnewaddress(), 1) for _ in range(3)])
        self.mine_and_time("transparent", miner)
        # m keeps one MWEB coin: its change.
        in_all_mempools([m.sendtoaddress(w.getnewaddress("", "mweb"), 1)])
        self.mine_and_time("MWEB-only", miner)
        in_all_mempools([w.sendtoaddress(w.getnewaddress("", "mweb"), 5)])
        self.mine_and_time("peg-in", miner)
        for kind, _, fetchers in self.figures:
            assert_equal((kind, fetchers), (kind, []))

        # 100 chained MWEB-only spends made offline at node 0, each spending the previous one's change.
        miner.setnetworkactive(False)
        wait_until(lambda: miner.getconnectioncount() == 0, 60, what="node0 offline")
        dest = w.getnewaddress("", "mweb")
        chain = [m.sendtoaddress(dest, 0.1) for _ in range(CHAIN_LENGTH)]
        for parent, child in zip(chain, chain[1:]):
            assert parent in miner.getmempoolentry(child)["depends"], "not a chain"
        raw = [bytes.fromhex(miner.getrawtransaction(txid)) for txid in chain]
        senders = []
        start = time.time()
        for target in (3, 7):
            peer = P2PPeer(self.nodes[target].p2p_port, version=version_payload(services=NODE_NETWORK | NODE_WITNESS | NODE_MWEB))
            peer.handshake()
            senders.append(peer)
        for tx in reversed(raw):
            for peer in senders:
                peer.send("tx", tx)
        miner.setnetworkactive(True)
        node0_edges = [(a, b) for a, b in edges if 0 in (a, b)]
        for a, b in node0_edges:
            self.connect(a, b)
        in_all_mempools(chain)
        print("chain of %d MWEB spends, children first at two nodes: in all %d mempools after %.1f s"
              % (CHAIN_LENGTH, NUM_NODES, time.time() - start))
        for peer in senders:
            peer.close()
        [block] = self.nodes[5].generatetoaddress(1, OP_TRUE_ADDRESS)
        self.wait_same_tip()
        for node in self.nodes:
            wait_until(lambda: node.getrawmempool() == [], 60, what="node%d's mempool empty" % node.index)
        assert all(m.gettransaction(txid)["blockhash"] == block for txid in chain)

        # A partition into two halves, each mining its own chain; the longer one wins once it heals.
        left, right = set(range(NUM_NODES // 2)), set(range(NUM_NODES // 2, NUM_NODES))
        cross = [(a, b) for a, b in edges if (a in left) != (b in left)]
        assert cross, "the graph has no edge between the halves"
        inner = [e for e in edges if e not in cross]
        halves_connected = all(self.is_connected(half, inner) for half in (left, right))
        if not halves_connected:
            # Keep each half in one piece for the test: join its parts along the sorted node order.
            for half in (left, right):
                members = sorted(half)
                for a, b in zip(members, members[1:]):
                    inner.append((a, b))
                    self.connect(a, b)
        for a, b in cross:
            self.nodes[a].disconnectnode("127.0.0.1:%d" % self.nodes[b].p2p_port)
        self.wait_edges(cross, present=False)
        self.nodes[min(left)].generatetoaddress(3, OP_TRUE_ADDRESS)
        self.nodes[min(right)].generatetoaddress(5, OP_TRUE_ADDRESS)
        self.wait_same_tip([self.nodes[v] for v in left])
        self.wait_same_tip([self.nodes[v] for v in right])
        right_tip = self.nodes[min(right)].getbestblockhash()
        start = time.time()
        for a, b in cross:
            self.connect(a, b)
        self.wait_same_tip()
        print("partition healed: all nodes on the 5-block side after %.0f ms" % ((time.time() - start) * 1000))
        assert_equal(miner.getbestblockhash(), right_tip)

        # A node killed and restarted catches up with the blocks mined meanwhile.
        victim = self.nodes[4]
        victim.kill()
        miner.generatetoaddress(5, OP_TRUE_ADDRESS)
        victim.start()
        for a, b in sorted(set(edges + inner)):
            if 4 in (a, b):
                self.connect(a, b)
        start = time.time()
        self.wait_same_tip()
        print("killed node restarted: caught up %.0f ms after reconnecting" % ((time.time() - start) * 1000))

    @staticmethod
    def is_connected(half, edges):
        half = set(half)
        seen, todo = set(), [min(half)]
        while todo:
            v = todo.pop()
            if v in seen:
                continue
            seen.add(v)
            todo += [b if a == v else a for a, b in edges if v in (a, b) and a in half and b in half]
        return seen == half


if __name__ == "__main__":
    NetworkTest().main()
