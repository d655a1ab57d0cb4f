#!/usr/bin/env python3
"""Ten nodes on loopback in the fixed random graph of p2p_network.py, every
link through a relay that delays each direction by 100 ms +- 20 ms.

Wallets on six nodes pay each other in MWEB (their change makes chains of
spends) while pairs of distant nodes mine at the same moment: after the last
block every payment not mined is in every pool within a few announcement
intervals, the pools agree and the next block takes them all. The number of
payments, of refused ones and of races and the time the pools took are
printed.

The sanitizer lanes leave it out: its bound is a number of announcement
intervals, and nodes several times slower would measure how fast they
verify, not how payments spread."""
import random
import time

from framework.authproxy import JSONRPCException
from framework.delay_relay import DelayRelay
from framework.messages import OP_TRUE_ADDRESS
from framework.util import wait_until
from p2p_network import LIMITS, NUM_NODES, NetworkTest, fixed_graph

# Links of 100 ms +- 20 ms each way, wallets paying on these nodes, a block race this often.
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


class DelayedNetworkTest(NetworkTest):
    def set_test_params(self):
        self.num_nodes = NUM_NODES
        # Pool decisions in the logs, for a failure.
        self.extra_args = [LIMITS + ["-debug=mempool", "-debug=mempoolrej"]] * NUM_NODES
        self.start_nodes_at_setup = False

    def run_test(self):
        edges = fixed_graph(NUM_NODES)
        for node in self.nodes:
            node.start()
        funder = self.chain_to_activation()
        self.sync_outwards(edges)
        self.wait_same_tip()
        self.delayed_mweb_traffic(edges, funder)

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


if __name__ == "__main__":
    DelayedNetworkTest().main()
