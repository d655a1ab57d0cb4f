#!/usr/bin/env python3
"""An MWEB block whose inputs restate other commitments than the coins they spend is refused.

Node A (with wallets) mines past MWEB activation and a block X whose extension block spends two MWEB coins.
Node B follows A by submitblock up to X's parent. Two twins of X that keep its hash are built from X's bytes:
the two inputs' commitments swapped, and the commitments moved by +k*H and -k*H (the first input then claims
k more than its coin holds, the sums still balance). Both are refused by P2P (the peer is dropped) and by
submitblock with "mweb-input-mismatch", B never serves their bytes, and the honest X is still accepted after."""
from framework.messages import OP_TRUE_ADDRESS, COIN
from framework.mweb import commitment_add_value, deser_block
from framework.p2p import P2PPeer
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until
from framework.authproxy import JSONRPCException

MWEB_ACTIVATION = 432


class MwebInputBindingTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.start_nodes_at_setup = False

    def block_unavailable(self, node, block_hash):
        try:
            node.getblock(block_hash, 0)
        except JSONRPCException:
            return True
        return False

    def run_test(self):
        a, b = self.nodes
        a.start()
        b.start()
        a.createwallet("miner")
        a.createwallet("spender")
        miner, spender = a.get_wallet_rpc("miner"), a.get_wallet_rpc("spender")
        a.generatetoaddress(101, miner.getnewaddress())
        a.generatetoaddress(MWEB_ACTIVATION - 1 - a.tip(), OP_TRUE_ADDRESS)
        # Peg-ins wait in the pool for the activation block, as a miner's would.
        for value in (3, 4):
            miner.sendtoaddress(spender.getnewaddress("", "mweb"), value)
        a.generatetoaddress(2, OP_TRUE_ADDRESS)
        assert a.tip() > MWEB_ACTIVATION
        assert_equal(spender.getbalances()["mine"]["trusted"], 7)

        # Needs both of the spender's coins.
        txid = spender.sendtoaddress(miner.getnewaddress("", "mweb"), 6)
        wait_until(lambda: txid in a.getrawmempool(), 30, what="MWEB spend in the pool")
        [x_hash] = a.generatetoaddress(1, OP_TRUE_ADDRESS)
        x_hex = a.getblock(x_hash, 0)
        honest = deser_block(bytes.fromhex(x_hex))
        assert_equal(honest.serialize().hex(), x_hex)
        assert_equal(len(honest.mweb.inputs), 2)

        for height in range(1, a.tip()):
            assert_equal(b.submitblock(a.getblock(a.getblockhash(height), 0)), None)
        parent = b.best_block_hash()
        assert_equal(parent, a.getblockhash(a.tip() - 1))

        swapped = deser_block(bytes.fromhex(x_hex))
        i0, i1 = swapped.mweb.inputs
        i0.commitment, i1.commitment = i1.commitment, i0.commitment
        more = deser_block(bytes.fromhex(x_hex))
        j0, j1 = more.mweb.inputs
        j0.commitment = commitment_add_value(j0.commitment, 10 * COIN)
        j1.commitment = commitment_add_value(j1.commitment, -10 * COIN)
        for twin in (swapped, more):
            assert_equal("%064x" % twin.hash(), x_hash)
            assert twin.serialize().hex() != x_hex

        peer = P2PPeer(b.p2p_port, start_height=b.tip())
        try:
            peer.handshake()
            peer.push_block(swapped)
            peer.wait_for_disconnect()
        finally:
            peer.close()
        assert_equal(b.best_block_hash(), parent)
        assert self.block_unavailable(b, x_hash)
        assert "mweb-input-mismatch" in b.read_debug_log()

        for twin in (swapped, more):
            assert_equal(b.submitblock(twin.serialize().hex()), "mweb-input-mismatch")
            assert_equal(b.best_block_hash(), parent)
            assert self.block_unavailable(b, x_hash)

        # The hash is not held against the block its header commits to.
        assert_equal(b.submitblock(x_hex), None)
        assert_equal(b.best_block_hash(), x_hash)
        assert_equal(b.getblock(x_hash, 0), x_hex)


if __name__ == "__main__":
    MwebInputBindingTest().main()
