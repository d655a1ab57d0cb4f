#!/usr/bin/env python3
"""Two connected nodes with a wallet each move coins into, inside and out of
the MWEB extension block: A pays B's MWEB address (a peg-in), the block holding
it is invalidated on both nodes and mined again, B pays A's MWEB address and
then A's bech32 address (a peg-out: B holds only MWEB coins). After every
block, and after both nodes restart, each wallet's balances equal what the
decoded transactions say: the amounts paid less the fees they carry (the
transparent inputs less the transparent outputs, plus the kernel fees)."""
import decimal

from framework import mining
from framework.keys import COINBASE_MATURITY, Key
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

# The regtest MWEB activation height.
MWEB_ACTIVATION = 432
# Depth at which a HogEx output (a peg-out) matures.
PEGOUT_MATURITY = 6
ZERO = decimal.Decimal(0)
OUTSIDER = Key(0xE2E)


class Ledger:
    """What one wallet should report, kept from decoded transactions."""

    def __init__(self):
        self.trusted = ZERO
        self.pending = ZERO
        self.immature = ZERO

    def as_balances(self):
        return {"trusted": self.trusted, "untrusted_pending": self.pending, "immature": self.immature}


class WalletMwebEndToEndTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.start_nodes_at_setup = False

    def start_both(self, wallets):
        a, b = self.nodes
        a.start(["-txindex=1"] + ["-wallet=" + w for w in wallets[:1]])
        b.start(["-txindex=1", "-connect=127.0.0.1:%d" % a.p2p_port] + ["-wallet=" + w for w in wallets[1:]])
        wait_until(lambda: a.getconnectioncount() == 1 and b.getconnectioncount() == 1, 60, what="nodes connected")

    def fee_of(self, node, txid):
        """Fee of a transaction from its decoded form: transparent in - transparent out + kernel fees."""
        tx = node.getrawtransaction(txid, True)
        spent = ZERO
        for txin in tx["vin"]:
            if txin["ismweb"]:
                continue
            prev = node.getrawtransaction(txin["txid"], True)
            spent += next(o["value"] for o in prev["vout"] if not o["ismweb"] and o["n"] == txin["vout"])
        created = sum((o["value"] for o in tx["vout"] if not o["ismweb"]), ZERO)
        kernel_fees = sum((k["fee"] for k in tx.get("vkern", [])), ZERO)
        return spent - created + kernel_fees

    def mine(self, count=1, address=OP_TRUE_ADDRESS):
        """A mines to an address outside both wallets; both nodes reach the new tip."""
        a, b = self.nodes
        hashes = mining.generate(a, count, address)
        wait_until(lambda: b.best_block_hash() == a.best_block_hash(), 60, what="B at A's tip")
        return hashes

    def check(self, what):
        a, b = self.nodes
        for name, node, ledger in (("A", a, self.ledger_a), ("B", b, self.ledger_b)):
            w = node.get_wallet_rpc(name.lower())
            expected = ledger.as_balances()
            # Notifications reach the wallet after the tip moves: wait for the figures, then compare them.
            wait_until(lambda: {k: w.getbalances()["mine"][k] for k in expected} == expected, 30,
                       what="%s balances %s after %s" % (name, expected, what))

    def wait_in_mempools(self, txid):
        for node in self.nodes:
            wait_until(lambda: txid in node.getrawmempool(), 60, what="%s in node%d's mempool" % (txid, node.index))

    def run_test(self):
        a, b = self.nodes
        self.ledger_a, self.ledger_b = Ledger(), Ledger()
        self.start_both([])
        a.createwallet("a")
        b.createwallet("b")
        wa, wb = a.get_wallet_rpc("a"), b.get_wallet_rpc("b")

        # A's one coinbase matures while the chain passes the MWEB activation height.
        [block] = mining.generate(a, 1, wa.getnewaddress())
        reward = a.getblock(block, 2)["tx"][0]["vout"][0]["value"]
        wait_until(lambda: b.best_block_hash() == block, 60, what="B at height 1")
        self.ledger_a.immature = reward
        self.check("A's coinbase")
        self.mine(COINBASE_MATURITY - 1)
        self.check("coinbase at depth 100")
        self.mine(1)
        self.ledger_a.immature, self.ledger_a.trusted = ZERO, reward
        self.check("coinbase mature")
        self.mine(MWEB_ACTIVATION - a.tip() + 2)
        assert a.tip() > MWEB_ACTIVATION

        # Peg-in: A pays B's MWEB address from its transparent coin.
        b_mweb = wb.getnewaddress("", "mweb")
        pegin = wa.sendtoaddress(b_mweb, 10)
        self.wait_in_mempools(pegin)
        fee_in = self.fee_of(a, pegin)
        assert fee_in > 0, fee_in
        self.ledger_a.trusted -= 10 + fee_in
        self.ledger_b.pending = decimal.Decimal(10)
        self.check("peg-in in the mempool")
        [pegin_block] = self.mine(1)
        assert pegin in a.getblock(pegin_block)["tx"]
        self.ledger_b.pending, self.ledger_b.trusted = ZERO, decimal.Decimal(10)
        self.check("peg-in confirmed")

        # The block is invalidated on both nodes: the peg-in is pending again on B.
        for node in (a, b):
            node.invalidateblock(pegin_block)
        self.ledger_b.pending, self.ledger_b.trusted = decimal.Decimal(10), ZERO
        self.check("peg-in block invalidated")
        self.wait_in_mempools(pegin)
        # Paid elsewhere, so that the block is not the invalidated one again.
        self.mine(1, OUTSIDER.address)
        self.ledger_b.pending, self.ledger_b.trusted = ZERO, decimal.Decimal(10)
        self.check("peg-in mined again")
        self.mine(1)
        self.check("one block on top")

        # MWEB to MWEB: B pays A's MWEB address.
        a_mweb = wa.getnewaddress("", "mweb")
        inner = wb.sendtoaddress(a_mweb, 3)
        self.wait_in_mempools(inner)
        tx = a.getrawtransaction(inner, True)
        assert all(i["ismweb"] for i in tx["vin"]) and all(o["ismweb"] for o in tx["vout"]), tx
        fee_inner = self.fee_of(a, inner)
        assert fee_inner > 0, fee_inner
        self.ledger_b.trusted -= 3 + fee_inner
        self.ledger_a.pending += 3
        self.check("MWEB payment in the mempool")
        self.mine(1)
        self.ledger_a.pending -= 3
        self.ledger_a.trusted += 3
        self.check("MWEB payment confirmed")

        # Peg-out: B, holding only MWEB coins, pays A's bech32 address.
        a_bech32 = wa.getnewaddress("", "bech32")
        pegout = wb.sendtoaddress(a_bech32, 2)
        self.wait_in_mempools(pegout)
        tx = a.getrawtransaction(pegout, True)
        pegouts = [p for k in tx["vkern"] for p in k["pegout"]]
        assert_equal([p["value"] for p in pegouts], [decimal.Decimal(2)])
        fee_out = self.fee_of(a, pegout)
        assert fee_out > 0, fee_out
        self.ledger_b.trusted -= 2 + fee_out
        self.check("peg-out in the mempool")
        [pegout_block] = self.mine(1)
        # The peg-out reaches A through the block's HogEx transaction, immature at first.
        hogex = a.getblock(pegout_block, 2)["tx"][-1]
        assert any(a_bech32 in o["scriptPubKey"].get("addresses", []) and o["value"] == 2 for o in hogex["vout"]), hogex
        self.ledger_a.immature += 2
        self.check("peg-out in a block")
        for depth in range(2, PEGOUT_MATURITY + 1):
            self.mine(1)
            if depth == PEGOUT_MATURITY:
                self.ledger_a.immature -= 2
                self.ledger_a.trusted += 2
            self.check("peg-out at depth %d" % depth)

        # Both wallets read the same figures and transactions back from their files.
        counts = [w.getwalletinfo()["txcount"] for w in (wa, wb)]
        for node in (a, b):
            node.stop()
        self.start_both(["a", "b"])
        self.check("restart")
        assert_equal([a.get_wallet_rpc("a").getwalletinfo()["txcount"], b.get_wallet_rpc("b").getwalletinfo()["txcount"]],
                     counts)

if __name__ == "__main__":
    WalletMwebEndToEndTest().main()
