#!/usr/bin/env python3
"""A block whose bytes outside its hash (witness data, the HogEx marker, the extension block) are changed is
refused as mutated: the sending peer is dropped, and the honest block of the same hash is still accepted
afterwards, by submitblock and over P2P, so both nodes end on the honest chain. Before MWEB activation and
at the activation block."""
from framework.messages import (NODE_MWEB, NODE_NETWORK, NODE_WITNESS, OP_TRUE_ADDRESS, OP_TRUE_SCRIPT, CTransaction, CTxIn,
                                CTxOut, regtest_subsidy, version_payload)
from framework import mining
from framework.mweb import deser_block
from framework.p2p import P2PPeer
from framework.test_framework import PeerLogicTestFramework
from framework.util import wait_until


class RawBlock:
    """Raw block bytes to push to a peer."""

    def __init__(self, data):
        self.data = data

    def serialize(self):
        return self.data


def two_output_spend(coinbase_txid, value, fee=10000):
    """Spends output 0 (OP_TRUE) of a coinbase into two OP_TRUE outputs."""
    tx = CTransaction()
    tx.vin.append(CTxIn(prev_hash=int(coinbase_txid, 16), prev_n=0))
    tx.vin[0].witness = [b"\x51"]
    half = (value - fee) // 2
    tx.vout.append(CTxOut(half, OP_TRUE_SCRIPT))
    tx.vout.append(CTxOut(half, OP_TRUE_SCRIPT))
    return tx


def with_hogex_marker(tx):
    """The transaction written with the MWEB flag (0x08) and no MWEB part: the form of a HogEx."""
    raw = tx.serialize()
    assert raw[4:6] == b"\x00\x01"
    return raw[:4] + b"\x00\x09" + raw[6:-4] + b"\x00" + raw[-4:]


def with_other_witness(tx):
    """The same transaction with a different witness stack (txid unchanged)."""
    other = CTransaction()
    other.version, other.locktime = tx.version, tx.locktime
    other.vin = [CTxIn(i.prev_hash, i.prev_n, i.script_sig, i.sequence) for i in tx.vin]
    other.vout = tx.vout
    for i in other.vin:
        i.witness = [b"\x51", b"\x00"]
    return other.serialize()


class MutatedBlocksTest(PeerLogicTestFramework):
    def mine_honest_block(self, a, txs):
        """Has node a mine a block holding the transactions; its hash and raw bytes."""
        for tx in txs:
            a.sendrawtransaction(tx.serialize().hex())
        block_hash = a.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
        return block_hash, bytes.fromhex(a.getblock(block_hash, 0))

    def send_mutated(self, b, raw, height):
        # A peer that reads and writes MWEB data, so the node takes the marker from it.
        peer = P2PPeer(b.p2p_port, version=version_payload(height, services=NODE_NETWORK | NODE_WITNESS | NODE_MWEB))
        try:
            peer.handshake()
            peer.push_block(RawBlock(raw))
            peer.wait_for_disconnect()
        finally:
            peer.close()

    def run_test(self):
        a, b = self.nodes
        a.start()
        b.start()
        a.generatetoaddress(120, OP_TRUE_ADDRESS)
        for height in range(1, 121):
            b.submitblock(a.getblock(a.getblockhash(height), 0))
        assert b.best_block_hash() == a.best_block_hash()

        cases = [
            # kind, mutation of the spend's bytes, how the honest block reaches node b
            ("hogex marker", with_hogex_marker, "submitblock"),
            ("witness", with_other_witness, "submitblock"),
            ("hogex marker", with_hogex_marker, "p2p"),
        ]
        spends = []
        for n, (kind, mutate, delivery) in enumerate(cases):
            # Two spends, so that the mutated one is not the block's last transaction.
            txs = []
            for coinbase_height in (2 * n + 1, 2 * n + 2):
                coinbase = a.getblock(a.getblockhash(coinbase_height))["tx"][0]
                txs.append(two_output_spend(coinbase, regtest_subsidy(coinbase_height)))
            tip_before = b.best_block_hash()
            height = b.getblockcount()

            block_hash, honest = self.mine_honest_block(a, txs)
            offsets = [honest.find(tx.serialize()) for tx in txs]
            assert all(o > 0 for o in offsets), kind
            tx = txs[offsets.index(min(offsets))]
            spends.append(tx)
            mutated = honest.replace(tx.serialize(), mutate(tx))
            assert mutated != honest

            self.send_mutated(b, mutated, height)
            assert b.best_block_hash() == tip_before, "%s twin taken as the tip" % kind
            tips = {t["hash"]: t["status"] for t in b.getchaintips()}
            assert tips.get(block_hash) != "invalid", "%s twin left its hash marked invalid" % kind

            if delivery == "submitblock":
                assert b.submitblock(honest.hex()) is None, kind
            else:
                self.connect_nodes(1, 0)
            wait_until(lambda: b.best_block_hash() == block_hash, 60, what="honest block after the %s twin" % kind)
            assert b.getblock(block_hash, 0) == honest.hex(), kind

        # The chain goes on over the honest blocks: a child spends the outputs a marked twin would
        # have made peg-outs.
        for tx in spends:
            child = CTransaction()
            child.vin.append(CTxIn(prev_hash=tx.txid(), prev_n=1))
            child.vin[0].witness = [b"\x51"]
            child.vout.append(CTxOut(tx.vout[1].value - 10000, OP_TRUE_SCRIPT))
            a.sendrawtransaction(child.serialize().hex())
        tip = a.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
        assert len(a.getblock(tip)["tx"]) == 1 + len(spends)
        wait_until(lambda: b.best_block_hash() == tip, 60, what="the child block on both nodes")

        self.check_activation_block(a, b)

    def check_refused_twin(self, b, twin, block_hash, kind):
        tip_before = b.best_block_hash()
        self.send_mutated(b, twin, b.getblockcount())
        assert b.best_block_hash() == tip_before, "%s twin taken as the tip" % kind
        tips = {t["hash"]: t["status"] for t in b.getchaintips()}
        assert tips.get(block_hash) != "invalid", "%s twin left its hash marked invalid" % kind

    def check_activation_block(self, a, b):
        """Twins of the first MWEB block: its peg-in marked as a HogEx, an extension block output changed."""
        mining.generate(a, mining.MWEB_ACTIVATION_HEIGHT - 1 - a.getblockcount(), OP_TRUE_ADDRESS)
        wait_until(lambda: b.best_block_hash() == a.best_block_hash(), 60, what="node b below activation")
        b.stop()
        b.start()  # no longer connected to a
        mining.send_activation_pegin(a)
        block_hash = a.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
        honest = bytes.fromhex(a.getblock(block_hash, 0))
        assert deser_block(honest).serialize() == honest

        marked = deser_block(honest)
        assert len(marked.vtx) == 3 and not marked.vtx[1].hogex
        marked.vtx[1].hogex = True
        body = deser_block(honest)
        proof = bytearray(body.mweb.outputs[0].range_proof)
        proof[-1] ^= 1
        body.mweb.outputs[0].range_proof = bytes(proof)
        for kind, twin in (("hogex marker after activation", marked), ("extension block", body)):
            raw = twin.serialize()
            assert raw != honest and raw[:80] == honest[:80], kind
            self.check_refused_twin(b, raw, block_hash, kind)

        assert b.submitblock(honest.hex()) is None
        assert b.best_block_hash() == block_hash
        assert b.getblock(block_hash, 0) == honest.hex()


if __name__ == "__main__":
    MutatedBlocksTest().main()
