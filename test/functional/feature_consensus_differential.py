#!/usr/bin/env python3
"""The same chain and the same mutated blocks fed to two builds, which must agree on every verdict.

Node 0 (this build) mines; node 1 runs this build and node 2 the build of --baseline-build (by default this
one too, as in CI: the run then checks that two nodes of one build agree, and that the paths below agree
with each other). Each candidate block goes to both through the same road (submitblock or a P2P peer); the
submitblock answer, the tip, the status of the block's hash among the chain tips and, at the end, the UTXO
set hash must be the same on both, and again after -reindex and after -reindex-chainstate."""
import os
import struct

from framework.messages import NODE_NETWORK, NODE_WITNESS, NODE_MWEB, OP_TRUE_ADDRESS, regtest_subsidy, version_payload
from framework.p2p import P2PPeer
from framework.test_framework import PeerLogicTestFramework
from framework.util import wait_until

from p2p_mutated_blocks import RawBlock, two_output_spend, with_hogex_marker, with_other_witness


def with_duplicated_last_tx(honest, txs):
    """The block with its last transaction written twice: with an odd count the merkle root stays the same."""
    count = honest[80]
    assert count < 0xfd and (count % 2) == 1
    last = txs[-1].serialize()
    assert honest.endswith(last)
    return honest[:80] + bytes([count + 1]) + honest[81:] + last


class ConsensusDifferentialTest(PeerLogicTestFramework):
    def __init__(self):
        super().__init__(num_nodes=3)

    def add_options(self, parser):
        parser.add_argument("--baseline-build", default=None,
                            help="build directory of the tree to compare with (default: this build)")

    def setup_nodes(self):
        super().setup_nodes()
        baseline = self.options.baseline_build
        if baseline:
            self.nodes[2].vornd = os.path.join(os.path.abspath(baseline), "src", "vornd")
            if not os.access(self.nodes[2].vornd, os.X_OK):
                raise AssertionError("no vornd at " + self.nodes[2].vornd)

    def push(self, node, raw, height):
        """Sends raw as a block from a fresh peer; whether the node dropped the peer."""
        peer = P2PPeer(node.p2p_port, version=version_payload(height, services=NODE_NETWORK | NODE_WITNESS | NODE_MWEB))
        try:
            peer.handshake()
            peer.push_block(RawBlock(raw))
            # A ping after the block: answered only when the block was handled and the peer kept.
            nonce = struct.pack("<Q", 0xD1FF)
            peer.send("ping", nonce)
            wait_until(lambda: peer.disconnected or nonce in peer.payloads("pong"), peer.timeout, what="pong or disconnection")
            return nonce in peer.payloads("pong") and not peer.disconnected
        finally:
            peer.close()

    def verdicts(self, block_hash):
        """What each compared node says about the block: the tip and the status of the block's hash."""
        out = []
        for node in self.nodes[1:]:
            tips = {t["hash"]: t["status"] for t in node.getchaintips()}
            out.append((node.best_block_hash(), tips.get(block_hash)))
        return out

    def state(self):
        """Tip, height and UTXO set hash of each compared node."""
        out = []
        for node in self.nodes[1:]:
            info = node.gettxoutsetinfo()
            out.append((info["bestblock"], info["height"], info["hash_serialized_2"]))
        return out

    def same(self, values, what):
        assert values[0] == values[1], "%s: this build %r, baseline %r" % (what, values[0], values[1])

    def run_test(self):
        miner, x, y = self.nodes
        for node in self.nodes:
            node.start()
        miner.generatetoaddress(120, OP_TRUE_ADDRESS)
        for height in range(1, 121):
            raw = miner.getblock(miner.getblockhash(height), 0)
            self.same([x.submitblock(raw), y.submitblock(raw)], "block %d by submitblock" % height)
        self.same(self.state(), "state after the first blocks")

        mutations = [
            ("hogex marker", lambda honest, tx, txs: honest.replace(tx.serialize(), with_hogex_marker(tx))),
            ("witness", lambda honest, tx, txs: honest.replace(tx.serialize(), with_other_witness(tx))),
            ("duplicated transaction", lambda honest, tx, txs: with_duplicated_last_tx(honest, txs)),
        ]
        n = 0
        for road in ("submitblock", "p2p"):
            for kind, mutate in mutations:
                txs = []
                for coinbase_height in (2 * n + 1, 2 * n + 2):
                    coinbase = miner.getblock(miner.getblockhash(coinbase_height))["tx"][0]
                    txs.append(two_output_spend(coinbase, regtest_subsidy(coinbase_height)))
                n += 1
                for tx in txs:
                    miner.sendrawtransaction(tx.serialize().hex())
                block_hash = miner.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
                honest = bytes.fromhex(miner.getblock(block_hash, 0))
                offsets = [honest.find(tx.serialize()) for tx in txs]
                ordered = [tx for _, tx in sorted(zip(offsets, txs), key=lambda p: p[0])]
                mutated = mutate(honest, ordered[0], ordered)
                assert mutated != honest and mutated[:80] == honest[:80], kind
                what = "%s twin by %s" % (kind, road)
                height = x.getblockcount()
                if road == "submitblock":
                    answers = [x.submitblock(mutated.hex()), y.submitblock(mutated.hex())]
                    self.same(answers, what)
                    assert answers[0] is not None, what + " accepted"
                else:
                    self.same([self.push(x, mutated, height), self.push(y, mutated, height)], what + " (peer kept)")
                self.same(self.verdicts(block_hash), what)
                assert self.verdicts(block_hash)[0][0] != block_hash, what + " taken as the tip"
                # The honest block of the same hash afterwards, by the same road.
                if road == "submitblock":
                    self.same([x.submitblock(honest.hex()), y.submitblock(honest.hex())], "honest block after the " + what)
                else:
                    self.same([self.push(x, honest, height), self.push(y, honest, height)], "honest block after the " + what)
                    wait_until(lambda: x.best_block_hash() == y.best_block_hash() == block_hash, 60, what="honest block at both")
                self.same(self.verdicts(block_hash), "honest block after the " + what)
        self.same(self.state(), "state after the twins")
        reference = self.state()[0]
        assert reference[0] == miner.best_block_hash()

        for option in ("-reindex", "-reindex-chainstate"):
            for node in (x, y):
                node.stop()
                node.start([option])
            wait_until(lambda: all(n.getblockcount() == reference[1] for n in (x, y)), 120, what="tips after " + option)
            self.same(self.state(), "state after " + option)
            assert self.state()[0] == reference, option


if __name__ == "__main__":
    ConsensusDifferentialTest().main()
