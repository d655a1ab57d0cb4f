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
- Over links that delay each direction by 100 ms +- 20 ms, wallets on six
  nodes pay each other in MWEB (their change makes chains of spends) while
  pairs of distant nodes mine at the same moment: after the last block every
  payment not mined is in every pool within a few announcement intervals, the
  pools agree and the next block takes them all (not in sanitized builds).
The figures (time to all nodes per block kind, how blocks were rebuilt) are
printed."""
import random
import time

from framework.authproxy import JSONRPCException
from framework.delay_relay import DelayRelay
from framework.keys import COINBASE_MATURITY
from framework.messages import NODE_NETWORK, NODE_WITNESS, OP_TRUE_ADDRESS, version_payload
from framework.p2p import P2PPeer
from framework.test_framework import VornTestFramework
from framework.util import TIMEOUT_FACTOR, assert_equal, wait_until

NUM_NODES = 10
MWEB_ACTIVATION = 432
CHAIN_LENGTH = 100
NODE_MWEB = 1 << 24
# The delayed run: links of 100 ms +- 20 ms each way, wallets paying on these nodes, a block race this often.
LINK_DELAY, LINK_JITTER = 0.1, 0.02
PAYERS = [0, 2, 4, 6, 8, 9]
COINS_PER_PAYER = 2
TRAFFIC_SECONDS = 20
# At most ten payments a second: a node announces 35 transactions to a peer at a time, so the load, not the speed of
# the machine, sets how long the announcements after a race take.
PAYMENT_INTERVAL = 0.1
BLOCK_INTERVAL = 3
# Inbound peers hear of a transaction every 5 s on average (one timer for all of a node's inbound peers), outbound
# ones every 2 s, 35 transactions at a time, parents first; after a race a node announces again all that came back,
# so the end of a long chain of one wallet's payments waits several rounds at each of up to three hops: runs take 9 to
# 38 s. A payment that is lost stays lost; the bound only needs to be past the slow ones.
STUCK_BOUND = 90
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
        # Pool decisions in the logs, for a failure of the delayed run.
        self.extra_args = [LIMITS + ["-debug=mempool", "-debug=mempoolrej"]] * NUM_NODES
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
        miner.createwallet("w")
        miner.createwallet("m")
        w, m = miner.get_wallet_rpc("w"), miner.get_wallet_rpc("m")
        miner.generatetoaddress(COINBASE_MATURITY + 5, w.getnewaddress())
        miner.generatetoaddress(MWEB_ACTIVATION - 1 - miner.tip(), OP_TRUE_ADDRESS)
        start = time.time()
        # Layer by layer outwards from node 0, so that each node's first peers have the chain: a node in initial
        # download takes headers from one peer only and blocks only from its outbound peers if it has any, so one
        # that came up with empty peers first would wait for ever for a block that nobody announces.
        synced = {0}
        connected = set()
        while len(synced) < NUM_NODES:
            layer_edges = [(a, b) for a, b in edges if (a in synced) != (b in synced)]
            for a, b in layer_edges:
                self.connect(a, b)
            self.wait_edges(layer_edges)
            connected |= set(layer_edges)
            synced |= {v for e in layer_edges for v in e}
            self.wait_same_tip([self.nodes[v] for v in sorted(synced)])
        for a, b in edges:
            if (a, b) not in connected:
                self.connect(a, b)
        self.wait_edges(edges)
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

        # Its bound is a number of announcement intervals: a build whose nodes run several times slower (the
        # sanitizer lanes stretch waits by TIMEOUT_FACTOR) measures how fast they verify, not how payments spread.
        if TIMEOUT_FACTOR == 1:
            self.delayed_mweb_traffic(sorted(set(edges + inner)), w)
        else:
            print("delayed-links MWEB run skipped: nodes slowed by a factor of %g" % TIMEOUT_FACTOR)

    def delayed_mweb_traffic(self, edges, funder):
        """Steady MWEB payments from wallets on several nodes over links that delay each direction by
        100 ms +- 20 ms, while pairs of distant nodes mine at the same moment; then every payment not mined must be
        in every pool within a few announcement intervals, and the pools must agree."""
        rng = random.Random(93)
        wallets, addresses = {}, {}
        for i in PAYERS:
            self.nodes[i].createwallet("pay")
            wallets[i] = self.nodes[i].get_wallet_rpc("pay")
            addresses[i] = [wallets[i].getnewaddress("", "mweb") for _ in range(COINS_PER_PAYER)]
        pegins = [funder.sendtoaddress(address, 20) for i in PAYERS for address in addresses[i]]
        wait_until(lambda: all(set(pegins) <= set(n.getrawmempool()) for n in self.nodes), 120, what="peg-ins in every mempool")
        self.nodes[0].generatetoaddress(1, OP_TRUE_ADDRESS)
        self.wait_same_tip()

        # Every link again, each through a relay that delays both directions.
        for node in self.nodes:
            node.setnetworkactive(False)
        wait_until(lambda: all(n.getconnectioncount() == 0 for n in self.nodes), 60, what="every node offline")
        for node in self.nodes:
            node.setnetworkactive(True)
        relays = []
        for a, b in edges:
            relay = DelayRelay(self.nodes[b].p2p_port, LINK_DELAY, LINK_JITTER, lifetime=600, max_connections=2, seed=100 * a + b)
            relays.append(relay)
            self.nodes[a].addnode("127.0.0.1:%d" % relay.port, "onetry")
        degree = [sum(v in e for e in edges) for v in range(NUM_NODES)]
        # Every connection past its handshake at both ends, so that the first payment has peers to go to.
        wait_until(lambda: all(sum("verack" in p["bytesrecv_per_msg"] for p in n.getpeerinfo()) == degree[n.index] for n in self.nodes),
                   60, what="every node linked through the relays")
        distance = self.distances(edges)
        far = sorted(((a, b) for a in range(NUM_NODES) for b in range(a + 1, NUM_NODES)), key=lambda e: -distance[e[0]][e[1]])
        miners = far[:4]

        payments, failed, races = [], 0, 0
        start = time.time()
        next_block = start + BLOCK_INTERVAL
        next_payment = start
        while time.time() - start < TRAFFIC_SECONDS:
            time.sleep(max(0.0, next_payment - time.time()))
            next_payment += PAYMENT_INTERVAL
            payer = rng.choice(PAYERS)
            payee = rng.choice([i for i in PAYERS if i != payer])
            try:
                payments.append((payer, wallets[payer].sendtoaddress(rng.choice(addresses[payee]), rng.randint(1, 50) / 100)))
            except JSONRPCException:
                failed += 1
            if time.time() >= next_block:
                # Two blocks at once on distant nodes: each half of the network follows one until the next block.
                for i in miners[races % len(miners)]:
                    self.nodes[i].generatetoaddress(1, OP_TRUE_ADDRESS)
                races += 1
                next_block += BLOCK_INTERVAL
        self.nodes[miners[0][0]].generatetoaddress(1, OP_TRUE_ADDRESS)
        self.wait_same_tip()
        settled = time.time()

        def stuck():
            pools = [set(n.getrawmempool()) for n in self.nodes]
            result = []
            for payer, txid in payments:
                confirmations = wallets[payer].gettransaction(txid)["confirmations"]
                holders = [n for n, pool in enumerate(pools) if txid in pool]
                if confirmations == 0 and len(holders) < NUM_NODES:
                    result.append((txid, holders))
            return result

        deadline = settled + STUCK_BOUND
        left = stuck()
        while left and time.time() < deadline:
            time.sleep(0.5)
            left = stuck()
        print("%d MWEB payments from %d wallets in %.0f s over delayed links, %d refused, %d block races: "
              "%d not in every pool %.0f s after the last block"
              % (len(payments), len(PAYERS), TRAFFIC_SECONDS, failed, races, len(left), time.time() - settled))
        for txid, holders in left:
            print("  %s in %d of %d pools: %s" % (txid[:16], len(holders), NUM_NODES, holders))
        assert not left, "%d MWEB payments missing from some pools" % len(left)
        pools = [sorted(n.getrawmempool()) for n in self.nodes]
        assert all(pool == pools[0] for pool in pools), "the pools differ"
        # What the pools hold is minable: the next block takes every payment.
        [block] = self.nodes[5].generatetoaddress(1, OP_TRUE_ADDRESS)
        self.wait_same_tip()
        for payer, txid in payments:
            tx = wallets[payer].gettransaction(txid)
            assert tx["confirmations"] > 0 or tx["confirmations"] < 0, "payment %s not mined" % txid
        for relay in relays:
            relay.stop()

    @staticmethod
    def distances(edges):
        """Hop counts between every two nodes of the graph."""
        dist = [[NUM_NODES] * NUM_NODES for _ in range(NUM_NODES)]
        for v in range(NUM_NODES):
            dist[v][v] = 0
            todo = [v]
            while todo:
                nxt = []
                for u in todo:
                    for a, b in edges:
                        if u in (a, b):
                            w = b if a == u else a
                            if dist[v][w] > dist[v][u] + 1:
                                dist[v][w] = dist[v][u] + 1
                                nxt.append(w)
                todo = nxt
        return dist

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
