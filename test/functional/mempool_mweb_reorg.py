#!/usr/bin/env python3
"""The mempool after blocks with MWEB-only transactions are disconnected.

- A node that learnt of an MWEB-only payment from a block alone spends it and
  invalidates the block: the payment goes back to its pool from the block, the
  spend stays, and both are mined again on the node's own branch.
- A chain of three MWEB-only spends, two of them in the last two blocks, across
  a two-block reorganisation onto a branch without them, at a node that saw
  none of them before the blocks: all three end in the pool, parents before
  children, and are mined again.
- Two MWEB-only payments that a node learnt of from a block alone return to its
  pool as one aggregate when it invalidates the block; a block with only one of
  them takes the aggregate, and the node's spend of the other one's output with it.
- A partition whose halves both mine MWEB-only payments heals onto the longer
  half: the shorter half's payments return to every pool.
Each part ends with every pool checked against the chain (-checkmempool=1, the
regtest default), by mining it empty, and with every wallet's balances equal
to what a rescan reports."""
import os
import shutil
import time

from framework import mining
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

MWEB_ACTIVATION = mining.MWEB_ACTIVATION_HEIGHT
# Outbound connections (from, to) between the three nodes.
EDGES = [(1, 0), (2, 0), (2, 1)]
PEG_WALLETS = 2


class MempoolMwebReorgTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        # Transactions are announced at once to peers with the noban permission.
        self.extra_args = [["-debug=mempool", "-whitelist=noban@127.0.0.1"]] * 3
        self.start_nodes_at_setup = False

    # --- helpers ---------------------------------------------------------------

    def peers_of(self, node):
        return {int(p["addr"].rsplit(":", 1)[1]) for p in node.getpeerinfo() if not p["inbound"]}

    def link(self, a, b):
        """a opens an outbound connection to b."""
        a.addnode("127.0.0.1:%d" % b.p2p_port, "onetry")
        wait_until(lambda: b.p2p_port in self.peers_of(a), 60, what="node%d connected to node%d" % (a.index, b.index))

    def unlink(self, a, b):
        a.disconnectnode("127.0.0.1:%d" % b.p2p_port)
        wait_until(lambda: b.p2p_port not in self.peers_of(a), 60, what="node%d apart from node%d" % (a.index, b.index))

    def offline(self, node):
        node.setnetworkactive(False)
        wait_until(lambda: node.getconnectioncount() == 0, 60, what="node%d offline" % node.index)

    def online(self, node):
        node.setnetworkactive(True)
        for a, b in EDGES:
            if node.index in (a, b):
                self.link(self.nodes[a], self.nodes[b])

    def same_tip(self, nodes):
        wait_until(lambda: len({n.getbestblockhash() for n in nodes}) == 1, 60,
                   what="one tip on %s" % [n.index for n in nodes])

    def in_pools(self, txids, nodes):
        for node in nodes:
            wait_until(lambda: set(txids) <= set(node.getrawmempool()), 60,
                       what="%s in node%d's pool (it has %s)" % (txids, node.index, node.getrawmempool()))

    def mweb_only(self, node, txid):
        tx = node.getrawtransaction(txid, True)
        assert tx["vin"] and all(i["ismweb"] for i in tx["vin"]) and all(o["ismweb"] for o in tx["vout"]), tx
        return txid

    def wallets(self):
        return [(node, node.get_wallet_rpc(name)) for node in self.nodes if node.running() for name in node.listwallets()]

    def mine_all(self):
        """A mines what every pool holds."""
        a = self.nodes[0]
        for node in self.nodes[1:]:
            self.in_pools(node.getrawmempool(), [a])
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip(self.nodes)
        for node in self.nodes:
            assert_equal(node.getrawmempool(), [])

    def check_pools_and_wallets(self, what):
        """Every node mines its pool empty (a pool entry whose input is gone stays in it, or aborts the node's
        pool check); then, with all nodes on one tip, every wallet's balances equal those after a rescan, and an
        unconfirmed record of its own is trusted only while the pool holds it."""
        miner = self.nodes[0]
        for node in self.nodes:
            pool = node.getrawmempool()
            if not pool:
                continue
            node.generatetoaddress(1, OP_TRUE_ADDRESS)
            assert_equal((what, node.index, node.getrawmempool()), (what, node.index, []))
            self.same_tip(self.nodes)
        self.same_tip(self.nodes)
        for node, w in self.wallets():
            node.syncwithvalidationinterfacequeue()
            before = w.getbalances()["mine"]
            w.rescanblockchain(MWEB_ACTIVATION)
            assert_equal((what, node.index, w.getbalances()["mine"]), (what, node.index, before))
            pool = set(node.getrawmempool())
            for tx in w.listtransactions("*", 1000):
                if tx["confirmations"] == 0 and tx["category"] == "send":
                    assert_equal((what, tx["txid"], tx.get("trusted", False)), (what, tx["txid"], tx["txid"] in pool))
        assert miner.getmempoolinfo()["size"] == 0

    # --- the parts --------------------------------------------------------------

    def spend_block_learnt_from_block(self):
        """The repro: B offline while A pays B from MWEB coins and mines it; B comes back, spends the payment
        and invalidates the block."""
        a, b, _ = self.nodes
        wam, wb = a.get_wallet_rpc("am"), b.get_wallet_rpc("b")
        self.offline(b)
        payment = self.mweb_only(a, wam.sendtoaddress(wb.getnewaddress("", "mweb"), 5))
        [b1] = a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.online(b)
        self.same_tip(self.nodes)
        wait_until(lambda: wb.getbalances()["mine"]["trusted"] == 5, 30, what="B's payment confirmed")
        spend = self.mweb_only(b, wb.sendtoaddress(wam.getnewaddress("", "mweb"), 1))
        self.in_pools([spend], self.nodes)

        b.invalidateblock(b1)
        # The payment comes back from the block although B's pool never held it; the spend stays.
        assert_equal(sorted(b.getrawmempool()), sorted([payment, spend]))
        [mined] = b.generatetoaddress(1, OP_TRUE_ADDRESS)
        assert_equal(b.getrawmempool(), [])
        assert_equal(wb.gettransaction(spend)["blockhash"], mined)
        # Back on A's chain, whose next block confirms the spend A's pool kept: B's branch goes and nothing of
        # it returns to the pool.
        b.reconsiderblock(b1)
        [b2] = a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip(self.nodes)
        assert_equal(wb.gettransaction(spend)["blockhash"], b2)
        assert_equal(wb.gettransaction(payment)["blockhash"], b1)
        assert_equal(b.getrawmempool(), [])
        self.check_pools_and_wallets("spend of a payment learnt from a block")

    def shared_wallet(self, name):
        """A wallet on B holding one MWEB coin of 3, and a copy of it on A: (B's, A's)."""
        a, b, _ = self.nodes
        wam = a.get_wallet_rpc("am")
        b.createwallet(name)
        wb = b.get_wallet_rpc(name)
        self.in_pools([wam.sendtoaddress(wb.getnewaddress("", "mweb"), 3)], self.nodes)
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip(self.nodes)
        backup = os.path.join(self.tmpdir, name + ".dat")
        wb.backupwallet(backup)
        os.makedirs(os.path.join(a.chaindir, "wallets", name))
        shutil.copyfile(backup, os.path.join(a.chaindir, "wallets", name, "wallet.dat"))
        a.loadwallet(name)
        wa = a.get_wallet_rpc(name)
        wait_until(lambda: wa.getbalances()["mine"]["trusted"] == 3, 30, what="the copy of %s funded" % name)
        return wb, wa

    def conflict_from_block(self):
        """B, offline, holds a spend of a coin in its pool; A mines another spend of the same coin (the wallet's
        copy on A made it); the block reaches B on top of its tip and the pool's spend leaves as a conflict."""
        a, b, _ = self.nodes
        wam = a.get_wallet_rpc("am")
        wb, wa = self.shared_wallet("d")
        self.offline(b)
        pooled = self.mweb_only(b, wb.sendtoaddress(wam.getnewaddress("", "mweb"), 1))
        mined = self.mweb_only(a, wa.sendtoaddress(wam.getnewaddress("", "mweb"), 2))
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.online(b)
        self.same_tip(self.nodes)
        assert_equal(b.getrawmempool(), [])
        assert mined != pooled
        self.check_pools_and_wallets("conflict from a block")

    def pegin_learnt_from_block(self):
        """As the repro, with B paid by a peg-in, alone or beside an MWEB-only payment in the block. A peg-in
        returns with its extension part; beside the payment, whose part the block merged with the peg-in's,
        neither can: the spend leaves the pool, shows as outside it, and the wallet submits it again once the
        block is back."""
        a, b, _ = self.nodes
        wam = a.get_wallet_rpc("am")
        peg_wallets = [a.get_wallet_rpc("peg%d" % i) for i in range(PEG_WALLETS)]
        for beside_payment in (False, True):
            name = "pegin%d" % beside_payment
            self.mine_all()
            b.createwallet(name)
            wr = b.get_wallet_rpc(name)
            self.offline(b)
            pegin = peg_wallets.pop().sendtoaddress(wr.getnewaddress("", "mweb"), 2)
            if beside_payment:
                self.mweb_only(a, wam.sendtoaddress(wam.getnewaddress("", "mweb"), 1))
            [block] = a.generatetoaddress(1, OP_TRUE_ADDRESS)
            self.online(b)
            self.same_tip(self.nodes)
            wait_until(lambda: wr.getbalances()["mine"]["trusted"] == 2, 30, what="%s's peg-in confirmed" % name)
            spend = self.mweb_only(b, wr.sendtoaddress(wam.getnewaddress("", "mweb"), 1))
            self.in_pools([spend], [b])

            b.invalidateblock(block)
            if not beside_payment:
                assert_equal(sorted(b.getrawmempool()), sorted([pegin, spend]))
                assert_equal(b.getmempoolentry(spend)["depends"], [pegin])
            else:
                assert_equal((name, b.getrawmempool()), (name, []))
                b.syncwithvalidationinterfacequeue()
                record = wr.gettransaction(spend)
                assert_equal((record["confirmations"], record.get("trusted", False)), (0, False))
            b.reconsiderblock(block)
            self.same_tip(self.nodes)
            # Valid again: the wallet hands the spend back to the pool.
            self.in_pools([spend], [b])
        self.check_pools_and_wallets("peg-in learnt from a block")

    def chain_across_two_blocks(self):
        """B is offline while A's wallet makes two chained MWEB-only spends and mines one block for each; B
        learns of both from the blocks, the third spend reaches its pool, and C, offline meanwhile, mines a
        longer branch without them."""
        a, b, c = self.nodes
        wam, wch = a.get_wallet_rpc("am"), a.get_wallet_rpc("chain")
        # chain holds one MWEB coin, so each payment spends the previous one's change.
        self.in_pools([wam.sendtoaddress(wch.getnewaddress("", "mweb"), 10)], self.nodes)
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip(self.nodes)
        self.offline(b)
        self.offline(c)
        spends = []
        for _ in range(2):
            spends.append(self.mweb_only(a, wch.sendtoaddress(wam.getnewaddress("", "mweb"), 1)))
            a.generatetoaddress(1, OP_TRUE_ADDRESS)
        c.generatetoaddress(3, OP_TRUE_ADDRESS)
        b.setnetworkactive(True)
        self.link(b, a)
        self.same_tip([a, b])
        spends.append(self.mweb_only(a, wch.sendtoaddress(wam.getnewaddress("", "mweb"), 1)))
        self.in_pools(spends[2:], [a, b])

        c.setnetworkactive(True)
        self.link(c, b)
        self.same_tip([b, c])
        # B's pool holds the two spends from the disconnected blocks, each linked to its parent, and the third.
        self.in_pools(spends, [a, b])
        for parent, child in zip(spends, spends[1:]):
            for node in (a, b):
                assert_equal(node.getmempoolentry(child)["depends"], [parent])
        self.link(c, a)
        self.same_tip(self.nodes)
        self.check_pools_and_wallets("chain of three across a two-block reorganisation")

    def aggregate_taken_in_part(self):
        """B learns of two MWEB-only payments from A's block alone and spends one of them; invalidating the block
        returns both to its pool as one aggregate. C, which saw neither block nor payments, mines a block with only
        the other payment, which B connects: the aggregate leaves as confirmed, and B's spend, whose input the
        block lacks, leaves with it instead of staying without one (the pool check stopped the node)."""
        a, b, c = self.nodes
        wam = a.get_wallet_rpc("am")
        b.createwallet("aggregate")
        wb = b.get_wallet_rpc("aggregate")
        # Two payers, so that neither payment spends the other's change.
        a.createwallet("second")
        w2 = a.get_wallet_rpc("second")
        self.in_pools([self.mweb_only(a, wam.sendtoaddress(w2.getnewaddress("", "mweb"), 5))], self.nodes)
        self.mine_all()
        self.offline(b)
        self.offline(c)
        to_b = self.mweb_only(a, wam.sendtoaddress(wb.getnewaddress("", "mweb"), 2))
        other = self.mweb_only(a, w2.sendtoaddress(wam.getnewaddress("", "mweb"), 1))
        other_hex = a.getrawtransaction(other)
        [block] = a.generatetoaddress(1, OP_TRUE_ADDRESS)
        b.setnetworkactive(True)
        self.link(b, a)
        self.same_tip([a, b])
        wait_until(lambda: wb.getbalances()["mine"]["trusted"] == 2, 30, what="B's payment confirmed")
        spend = self.mweb_only(b, wb.sendtoaddress(wam.getnewaddress("", "mweb"), 1))
        self.in_pools([spend], [b])

        b.invalidateblock(block)
        # One entry with both payments' parts (named by the first of its kernels, which may be either's), and the spend.
        pool = b.getrawmempool(True)
        [aggregate] = pool[spend]["depends"]
        assert_equal(sorted(pool), sorted([spend, aggregate]))
        assert_equal(len(pool[aggregate]["mweb"]["outputs"]), 4)

        c.sendrawtransaction(other_hex)
        [taken] = c.generatetoaddress(1, OP_TRUE_ADDRESS)
        b.submitblock(c.getblock(taken, 0))
        assert_equal(b.getbestblockhash(), taken)
        assert_equal(b.getrawmempool(), [])
        b.reconsiderblock(block)
        self.online(c)
        # One more block on C's branch: A leaves its own.
        c.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip(self.nodes)
        self.check_pools_and_wallets("aggregate taken in part")

    def partition_heal(self):
        """A on one side, B and C on the other, each side paying MWEB-only and mining; a wallet present on both
        sides (a backup of B's) spends one coin differently on each. The longer side wins the heal."""
        a, b, c = self.nodes
        wam, wb = a.get_wallet_rpc("am"), b.get_wallet_rpc("b")
        ws, wsa = self.shared_wallet("s")

        self.unlink(b, a)
        self.unlink(c, a)
        # A's side: a payment mined, one spending its change left in the pool, and s's first spend in the pool.
        left_mined = self.mweb_only(a, wam.sendtoaddress(wb.getnewaddress("", "mweb"), 2))
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        left_pending = self.mweb_only(a, wam.sendtoaddress(wb.getnewaddress("", "mweb"), 2))
        left_conflict = self.mweb_only(a, wsa.sendtoaddress(wam.getnewaddress("", "mweb"), 1))
        # B and C: B's payment and s's other spend mined by C, then one more block.
        right_mined = self.mweb_only(b, wb.sendtoaddress(wam.getnewaddress("", "mweb"), 1))
        right_conflict = self.mweb_only(b, ws.sendtoaddress(wb.getnewaddress("", "mweb"), 2))
        self.in_pools([right_mined, right_conflict], [b, c])
        c.generatetoaddress(2, OP_TRUE_ADDRESS)
        self.same_tip([b, c])
        right_pending = self.mweb_only(b, wb.sendtoaddress(wam.getnewaddress("", "mweb"), 1))
        self.in_pools([right_pending], [b, c])

        self.link(b, a)
        self.link(c, a)
        self.same_tip(self.nodes)
        assert_equal(a.getbestblockhash(), c.getbestblockhash())
        # A's mined payment is back in its pool with its child; its spend of s lost to the other side's.
        self.in_pools([left_mined, left_pending], [a])
        assert left_conflict not in a.getrawmempool()
        self.in_pools([right_pending], [b, c])
        self.check_pools_and_wallets("partition heal")

    def run_test(self):
        a, b, c = self.nodes
        for node in self.nodes:
            node.start()
        a.createwallet("a")
        a.createwallet("am")
        b.createwallet("b")
        wa, wam = a.get_wallet_rpc("a"), a.get_wallet_rpc("am")
        mining.generate(a, 5, wa.getnewaddress())
        # Wallets with one transparent coin each, for one peg-in each.
        for i in range(PEG_WALLETS):
            a.createwallet("peg%d" % i)
            mining.generate(a, 1, a.get_wallet_rpc("peg%d" % i).getnewaddress())
        mining.generate(a, MWEB_ACTIVATION - a.tip() + 2, OP_TRUE_ADDRESS)
        for x, y in EDGES:
            self.link(self.nodes[x], self.nodes[y])
        self.same_tip(self.nodes)
        # am holds only MWEB coins, so its payments are MWEB-only.
        fund = wa.sendtoaddress(wam.getnewaddress("", "mweb"), 40)
        self.in_pools([fund], [a])
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip(self.nodes)

        a.createwallet("chain")
        for part in (self.spend_block_learnt_from_block, self.pegin_learnt_from_block, self.conflict_from_block, self.chain_across_two_blocks,
                     self.aggregate_taken_in_part, self.partition_heal):
            start = time.time()
            part()
            print("%s: %.1f s" % (part.__name__, time.time() - start))


if __name__ == "__main__":
    MempoolMwebReorgTest().main()
