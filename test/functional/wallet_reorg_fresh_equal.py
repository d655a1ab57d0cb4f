#!/usr/bin/env python3
"""A wallet that follows reorganisations lists what a fresh load of a copy of its file lists.

Two nodes pay each other from seeded sequences of transparent, MWEB-only,
peg-in and peg-out payments; blocks are mined by either node, and now and then
one node invalidates the block at depth 3, pays or mines on the shorter chain,
and reconsiders the block; and b learns of payments to it from their block
alone. After every step each wallet lists each coin once, and its listunspent,
listtransactions and getbalances equal those of a copy of its file restored
on the same node. A failure names the seed and the step."""
import os
import random
from decimal import Decimal

from framework import mining
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until
from framework.wallet_views import assert_same_listing, listing

SEEDS = [11, 29]
STEPS = 12
ACTIONS = ["transparent", "mweb", "pegin", "pegout", "mine", "unseen", "reorg", "reorg"]


class WalletReorgFreshEqualTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-whitelist=noban@127.0.0.1"]] * 2
        self.start_nodes_at_setup = False
        self.copies = 0
        self.payments = 0

    def peers_of(self, node):
        return {int(p["addr"].rsplit(":", 1)[1]) for p in node.getpeerinfo() if not p["inbound"]}

    def same_tip(self):
        wait_until(lambda: self.nodes[0].getbestblockhash() == self.nodes[1].getbestblockhash(), 60, what="one tip")

    def settle(self, txid=None):
        """Both nodes on one tip, a new payment in both pools, and every notification delivered to the wallets.
        (What a pool held when the nodes reconnected stays with that node until it is mined.)"""
        self.same_tip()
        if txid:
            wait_until(lambda: all(txid in n.getrawmempool() for n in self.nodes), 60, what="%s in both pools" % txid)
        for node in self.nodes:
            node.syncwithvalidationinterfacequeue()

    def wallet(self, name):
        return self.nodes[self.home[name]].get_wallet_rpc(name)

    listing = staticmethod(listing)

    def fresh_listing(self, node, w):
        """The listing of w and that of a fresh load of a copy of its file, taken while w's own stayed the same
        (a relayed transaction may reach the node meanwhile)."""
        for _ in range(5):
            before = self.listing(w)
            backup = os.path.join(self.tmpdir, "copy%d.dat" % self.copies)
            copy_name = "copy%d" % self.copies
            self.copies += 1
            w.backupwallet(backup)
            node.restorewallet(copy_name, backup)
            node.syncwithvalidationinterfacequeue()
            fresh = self.listing(node.get_wallet_rpc(copy_name))
            node.unloadwallet(copy_name)
            node.syncwithvalidationinterfacequeue()
            warm = self.listing(w)
            if warm == before:
                break
        return warm, fresh

    def compare(self, what):
        for name, index in self.home.items():
            node = self.nodes[index]
            w = node.get_wallet_rpc(name)
            warm, fresh = self.fresh_listing(node, w)
            # Each coin once: an MWEB coin shows only its address, amount and depth (change coins share an address,
            # payments differ in amount).
            coins = [(u["address"], str(u["amount"]), u["confirmations"]) for u in w.listunspent(0) if "vout" not in u]
            assert_equal((what, name, sorted(set(coins))), (what, name, sorted(coins)))
            assert_same_listing("%s: wallet %s" % (what, name), warm, fresh)

    def amount(self, base):
        """base and a few tovranis more than any payment before: no two coins of the wallets have one value."""
        self.payments += 1
        return Decimal(str(base)) + Decimal(self.payments) / 100000

    def pay(self, rng, kind, sender=None):
        if kind == "transparent":
            sender, receiver = rng.choice([("a", "b"), ("b", "a")])
            address = self.wallet(receiver).getnewaddress()
        elif kind == "mweb":
            sender, receiver = (sender, "b") if sender else rng.choice([("am", "b"), ("b", "am")])
            address = self.wallet(receiver).getnewaddress("", "mweb")
        elif kind == "pegin":
            sender, receiver = "a", "b"
            address = self.wallet(receiver).getnewaddress("", "mweb")
        else:
            sender, receiver = rng.choice([("am", "a"), ("am", "b")])
            address = self.wallet(receiver).getnewaddress()
        amount = self.amount(rng.choice([0.3, 0.7, 1.1]))
        w = self.wallet(sender)
        if w.getbalances()["mine"]["trusted"] < amount + Decimal("0.1"):
            return None
        return w.sendtoaddress(address, amount)

    def offline(self, node):
        node.setnetworkactive(False)
        wait_until(lambda: node.getconnectioncount() == 0, 60, what="node%d offline" % node.index)

    def online(self, node):
        other = self.nodes[1 - node.index]
        node.setnetworkactive(True)
        node.addnode("127.0.0.1:%d" % other.p2p_port, "onetry")
        wait_until(lambda: other.p2p_port in self.peers_of(node), 60, what="node%d reconnected" % node.index)

    def step(self, rng, seed, i, action=None, reorg_node=None):
        a, b = self.nodes
        action = action or rng.choice(ACTIONS)
        what = "seed %d step %d (%s)" % (seed, i, action)
        print(what, flush=True)
        if action == "mine":
            rng.choice(self.nodes).generatetoaddress(1, OP_TRUE_ADDRESS)
            self.settle()
        elif action == "unseen":
            # b learns of payments to it from the block alone.
            self.offline(b)
            self.pay(rng, "mweb", sender="am")
            self.pay(rng, "pegin")
            a.generatetoaddress(1, OP_TRUE_ADDRESS)
            self.online(b)
            self.settle()
        elif action == "reorg":
            node = reorg_node or rng.choice(self.nodes)
            # The other node would hand the blocks back at once: it stays apart until the block is reconsidered.
            self.offline(node)
            block = node.getblockhash(node.getblockcount() - 2)
            node.invalidateblock(block)
            node.syncwithvalidationinterfacequeue()
            self.compare(what + " invalidated on node%d" % node.index)
            if rng.random() < 0.5:
                for name, index in self.home.items():
                    if index == node.index and rng.random() < 0.5:
                        w = node.get_wallet_rpc(name)
                        if w.getbalances()["mine"]["trusted"] > 1:
                            w.sendtoaddress(w.getnewaddress("", rng.choice(["mweb", "bech32"])), self.amount(0.2))
                # A coinbase of its own, so that the block is not the invalidated one again.
                node.generatetoaddress(1, self.wallet("a" if node.index == 0 else "b").getnewaddress())
                node.syncwithvalidationinterfacequeue()
                self.compare(what + " mined on the shorter chain of node%d" % node.index)
            node.reconsiderblock(block)
            self.online(node)
            self.settle()
            self.compare(what + " reconsidered on node%d" % node.index)
            # What its pool got back reaches the other node in its next block.
            node.generatetoaddress(1, OP_TRUE_ADDRESS)
            self.settle()
        else:
            self.settle(self.pay(rng, action))
        self.compare(what)

    def run_test(self):
        a, b = self.nodes
        for node in self.nodes:
            node.start()
        a.createwallet("a")
        a.createwallet("am")
        b.createwallet("b")
        self.home = {"a": 0, "am": 0, "b": 1}
        wa, wam, wb = (self.wallet(n) for n in ("a", "am", "b"))
        mining.generate(a, 8, wa.getnewaddress())
        mining.generate(a, mining.MWEB_ACTIVATION_HEIGHT - a.tip() + 2, OP_TRUE_ADDRESS)
        a.addnode("127.0.0.1:%d" % b.p2p_port, "onetry")
        wait_until(lambda: b.p2p_port in self.peers_of(a), 60, what="nodes connected")
        self.same_tip()
        for address in (wam.getnewaddress("", "mweb"), wb.getnewaddress("", "mweb"), wb.getnewaddress()):
            wa.sendtoaddress(address, 20)
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.settle()
        self.compare("funded")
        # b learns of payments from their block alone, then the block leaves its chain and comes back.
        self.step(random.Random(0), 0, 0, "unseen")
        self.step(random.Random(0), 0, 1, "reorg", reorg_node=b)
        for seed in SEEDS:
            rng = random.Random(seed)
            for i in range(STEPS):
                self.step(rng, seed, i)


if __name__ == "__main__":
    WalletReorgFreshEqualTest().main()
