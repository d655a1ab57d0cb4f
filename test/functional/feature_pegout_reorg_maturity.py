#!/usr/bin/env python3
"""A peg-out stays immature across reorganisations: a coin put back by disconnecting the block that spent it is
still a peg-out, so a spend of it that a reorganisation leaves at depth 5 is refused everywhere.

- One node: a spend of HogEx output 1 made at depth 6 leaves the pool when the tip goes back one block (first while
  only in the pool, then after it was mined and its block disconnected), the next block leaves it out, and a node
  that never saw the old chain takes the new one; the spend is mined again at depth 6.
- Three nodes: a node that connected the spend at depth 6 refuses a heavier branch carrying it at depth 5, as does a
  node that stopped one block short of the spend.
After each part every node starts clean with -checklevel=4 -checkblocks=0."""
import decimal
import io

from framework import mining
from framework.authproxy import JSONRPCException
from framework.keys import Key
from framework.messages import OP_TRUE_ADDRESS, ser_uint256, sha256d, uint256_from_bytes
from framework.mweb import deser_block, deser_tx
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

PEGOUT_MATURITY = 6
PEGOUT_AMOUNT = decimal.Decimal(3)
SPEND_FEE = decimal.Decimal("0.001")
# A key of no wallet, paid by the blocks of the other branches.
OTHER = Key(0x9E60)
WITNESS_COMMITMENT_HEADER = bytes([0x6A, 0x24, 0xAA, 0x21, 0xA9, 0xED])


def merkle_root(leaves):
    layer = list(leaves)
    while len(layer) > 1:
        if len(layer) % 2:
            layer.append(layer[-1])
        layer = [sha256d(layer[i] + layer[i + 1]) for i in range(0, len(layer), 2)]
    return layer[0]


def wtxid(tx):
    """The witness id of a transaction without MWEB data: its txid unless it has witness data."""
    return sha256d(tx.serialize()) if any(i.witness for i in tx.vin) else ser_uint256(tx.txid())


def with_tx(raw_block, raw_tx):
    """The block with the transaction put before its HogEx: witness commitment and merkle root redone, solved."""
    block = deser_block(bytes.fromhex(raw_block))
    block.vtx.insert(len(block.vtx) - 1, deser_tx(io.BytesIO(bytes.fromhex(raw_tx))))
    coinbase = block.vtx[0]
    [index] = [n for n, o in enumerate(coinbase.vout) if o.script_pubkey.startswith(WITNESS_COMMITMENT_HEADER)][-1:]
    root = merkle_root([bytes(32)] + [wtxid(tx) for tx in block.vtx[1:]])
    coinbase.vout[index].script_pubkey = WITNESS_COMMITMENT_HEADER + sha256d(root + coinbase.vin[0].witness[0])
    block.merkle_root = uint256_from_bytes(merkle_root([ser_uint256(tx.txid()) for tx in block.vtx]))
    block.solve()
    return block


def on_parent(raw_block, parent):
    block = deser_block(bytes.fromhex(raw_block))
    block.prev = parent.hash()
    block.solve()
    return block


class PegOutReorgMaturityTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        self.extra_args = [["-whitelist=noban@127.0.0.1"]] * 3
        self.start_nodes_at_setup = False

    # --- helpers ---------------------------------------------------------------

    @property
    def w(self):
        return self.nodes[0].get_wallet_rpc("w")

    @property
    def m(self):
        return self.nodes[0].get_wallet_rpc("m")

    def outbound(self, node):
        return {int(p["addr"].rsplit(":", 1)[1]) for p in node.getpeerinfo() if not p["inbound"]}

    def link(self, a, b):
        a.addnode("127.0.0.1:%d" % b.p2p_port, "onetry")
        wait_until(lambda: b.p2p_port in self.outbound(a), 60, what="node%d connected to node%d" % (a.index, b.index))

    def unlink(self, a, b):
        a.disconnectnode("127.0.0.1:%d" % b.p2p_port)
        wait_until(lambda: a.getconnectioncount() == 0 or b.p2p_port not in self.outbound(a), 60,
                   what="node%d apart from node%d" % (a.index, b.index))

    def same_tip(self, nodes):
        wait_until(lambda: len({n.getbestblockhash() for n in nodes}) == 1, 60, what="one tip on %s" % [n.index for n in nodes])

    def mine(self, count=1, address=OP_TRUE_ADDRESS):
        return mining.generate(self.nodes[0], count, address)

    def submit(self, node, raw):
        """Sends a transaction that a wallet may have put back into the pool already."""
        try:
            node.sendrawtransaction(raw)
        except JSONRPCException as e:
            if "already" not in e.error["message"]:
                raise

    def pegout_and_spend(self):
        """m pegs out to w; returns (height of the peg-out block, the signed spend of HogEx output 1)."""
        node = self.nodes[0]
        address = self.w.getnewaddress()
        pegout = self.m.sendtoaddress(address, PEGOUT_AMOUNT)
        wait_until(lambda: pegout in node.getrawmempool(), 60, what="the peg-out in the pool")
        [block] = self.mine()
        hogex = node.getblock(block, 2)["tx"][-1]
        out = hogex["vout"][1]
        assert_equal((out["value"], out["scriptPubKey"]["addresses"]), (PEGOUT_AMOUNT, [address]))
        raw = node.createrawtransaction([{"txid": hogex["txid"], "vout": 1}], [{OP_TRUE_ADDRESS: PEGOUT_AMOUNT - SPEND_FEE}])
        signed = self.w.signrawtransactionwithwallet(raw, [{"txid": hogex["txid"], "vout": 1, "amount": PEGOUT_AMOUNT,
                                                             "scriptPubKey": out["scriptPubKey"]["hex"]}])
        assert signed["complete"], signed
        return node.getblock(block)["height"], signed["hex"]

    def premature(self, node, spend):
        [result] = node.testmempoolaccept([spend])
        return not result["allowed"] and result.get("reject-reason") == "bad-txns-premature-spend-of-pegout"

    def check_clean_start(self, what):
        """Every node verifies its whole chain at level 4, once by RPC and once at start-up, and keeps its tip."""
        for node in self.nodes:
            tip, wallets = node.getbestblockhash(), node.listwallets()
            assert node.verifychain(4, 0), (what, node.index)
            node.stop()
            node.start(["-checklevel=4", "-checkblocks=0"])
            assert_equal((what, node.index, node.getbestblockhash()), (what, node.index, tip))
            for name in wallets:
                if name not in node.listwallets():
                    node.loadwallet(name)

    # --- the parts --------------------------------------------------------------

    def one_node_reorg(self):
        """The tip goes back under a spend of a peg-out made at depth 6."""
        node = self.nodes[0]
        height, spend = self.pegout_and_spend()
        spend_txid = node.decoderawtransaction(spend)["txid"]
        self.mine(PEGOUT_MATURITY - 2)
        assert self.premature(node, spend)
        # At the next height the spend is 6 deep.
        [below] = self.mine()
        self.submit(node, spend)
        assert spend_txid in node.getrawmempool()

        # Only in the pool: one block less and it goes.
        node.invalidateblock(below)
        assert spend_txid not in node.getrawmempool()
        node.reconsiderblock(below)
        assert_equal(node.getbestblockhash(), below)
        self.submit(node, spend)

        # Mined at depth 6; its block and the one below go: the coin it spent is a peg-out again, at depth 5.
        [mined] = self.mine()
        assert spend_txid in node.getblock(mined)["tx"]
        node.invalidateblock(below)
        assert_equal(node.getblockcount(), height + PEGOUT_MATURITY - 2)
        assert spend_txid not in node.getrawmempool()
        assert self.premature(node, spend)
        # (Paid elsewhere: the same coinbase would make the invalidated block again.)
        [replacement] = self.mine(address=OTHER.address)
        assert spend_txid not in node.getblock(replacement)["tx"]

        # A node that never saw the old branch takes the new one; there the spend is mined again at depth 6.
        fresh = self.nodes[2]
        self.link(fresh, node)
        self.same_tip([node, fresh])
        self.submit(node, spend)
        [again] = self.mine()
        assert spend_txid in node.getblock(again)["tx"]
        self.same_tip([node, fresh])
        self.unlink(fresh, node)
        self.check_clean_start("one node")

    def heavier_branch(self):
        """A node at the spend's block (depth 6) and a node one block short of the spend both refuse a heavier
        branch that carries the spend at depth 5."""
        miner, connected, fresh = self.nodes
        self.link(connected, miner)
        self.link(fresh, miner)
        height, spend = self.pegout_and_spend()
        spend_txid = miner.decoderawtransaction(spend)["txid"]
        self.mine(PEGOUT_MATURITY - 2)
        self.same_tip(self.nodes)
        fork = miner.getbestblockhash()
        self.unlink(fresh, miner)
        self.unlink(connected, miner)

        # The other branch's blocks, mined by the miner alone and set aside.
        assert_equal(miner.getrawmempool(), [])
        other = [miner.getblock(h, 0) for h in self.mine(3, OTHER.address)]
        miner.invalidateblock(miner.getblockhash(height + PEGOUT_MATURITY - 1))
        assert_equal(miner.getbestblockhash(), fork)

        # The chain the connected node follows: the spend in the block at depth 6.
        self.link(connected, miner)
        self.mine()
        self.submit(miner, spend)
        [spend_block] = self.mine()
        assert spend_txid in miner.getblock(spend_block)["tx"]
        self.same_tip([miner, connected])
        self.unlink(connected, miner)

        # The other branch, one block longer, with the spend in its first block: at depth 5.
        first = with_tx(other[0], spend)
        second = on_parent(other[1], first)
        third = on_parent(other[2], second)
        for node in (connected, fresh):
            for block in (first, second, third):
                node.submitblock(block.serialize().hex())
            # The branch's known tip is invalid (a node may refuse the blocks after an invalid one unseen).
            tips = {t["hash"]: t["status"] for t in node.getchaintips()}
            known = [tips["%064x" % b.hash()] for b in (first, second, third) if "%064x" % b.hash() in tips]
            assert_equal((node.index, known), (node.index, ["invalid"]))
        assert_equal(connected.getbestblockhash(), spend_block)
        assert_equal(fresh.getbestblockhash(), fork)
        for node in (connected, fresh):
            assert "bad-txns-premature-spend-of-pegout" in node.read_debug_log(), node.index
        self.check_clean_start("heavier branch")

        # All on the miner's chain in the end.
        self.link(connected, miner)
        self.link(fresh, miner)
        self.same_tip(self.nodes)

    def run_test(self):
        for node in self.nodes:
            node.start()
        node = self.nodes[0]
        node.createwallet("w")
        node.createwallet("m")
        mining.generate(node, 1, self.w.getnewaddress())
        self.mine(mining.MWEB_ACTIVATION_HEIGHT + 1 - node.getblockcount())
        pegin = self.w.sendtoaddress(self.m.getnewaddress("", "mweb"), 20)
        wait_until(lambda: pegin in node.getrawmempool(), 60, what="the peg-in in the pool")
        self.mine()
        wait_until(lambda: self.m.getbalances()["mine"]["trusted"] == 20, 60, what="m's MWEB coin")

        self.one_node_reorg()
        self.heavier_branch()


if __name__ == "__main__":
    PegOutReorgMaturityTest().main()
