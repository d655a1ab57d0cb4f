#!/usr/bin/env python3
"""getblocktemplate on a node without peers: the connection check comes first, and block proposals are answered."""
import time

from framework.messages import OP_TRUE_ADDRESS, create_block, create_coinbase, regtest_subsidy
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, hash_to_hex

RULES = {"rules": ["mweb", "segwit"]}


class GetBlockTemplateTest(VornTestFramework):
    def next_block(self, node, prev=None):
        tip = node.best_block_hash()
        header = node.header(tip)
        prev = int(tip, 16) if prev is None else prev
        return create_block(prev, header["height"] + 1, max(int(time.time()), header["time"] + 1))

    def propose(self, node, block):
        return node.getblocktemplate({"mode": "proposal", "data": block.serialize().hex()})

    def run_test(self):
        node = self.nodes[0]
        node.generatetoaddress(5, OP_TRUE_ADDRESS)

        # Not connected: -9 whatever the rules say.
        for args in ([], [{}], [{"rules": ["segwit"]}], [RULES], [dict(RULES, longpollid="00" * 32 + "1")]):
            assert_raises_rpc_error(-9, "Vorn Core is not connected!", node.getblocktemplate, *args)
        # The mode is read before the node is asked about its peers.
        assert_raises_rpc_error(-8, "Invalid mode", node.getblocktemplate, dict(RULES, mode="bogus"))
        assert_raises_rpc_error(-8, "Invalid mode", node.getblocktemplate, dict(RULES, mode=3))

        self.check_proposals(node)

    def check_proposals(self, node):
        # Proposals need no peers.
        block = self.next_block(node)
        assert_equal(self.propose(node, block), None)
        assert_equal(node.best_block_hash(), node.block_hash(5))  # checked, not stored

        height = node.tip() + 1
        bad = self.next_block(node)
        bad.vtx[0] = create_coinbase(height, b"\x51", regtest_subsidy(height) + 1)
        bad.merkle_root = bad.calc_merkle_root()
        bad.solve()
        assert_equal(self.propose(node, bad), "bad-cb-amount")
        assert_equal(node.submitblock(bad.serialize().hex()), "bad-cb-amount")
        assert_equal(self.propose(node, bad), "duplicate-invalid")

        assert_equal(node.submitblock(block.serialize().hex()), None)
        assert_equal(self.propose(node, block), "duplicate")

        stale = create_block(block.prev, height, block.time + 1, script_pubkey=b"\x52")
        assert_equal(self.propose(node, stale), "inconclusive-not-best-prevblk")
        assert_equal(node.submitheader(stale.serialize_header().hex()), None)
        assert_equal(self.propose(node, stale), "duplicate-inconclusive")
        assert_equal(node.best_block_hash(), hash_to_hex(block.hash()))

        assert_raises_rpc_error(-22, "Block decode failed", node.getblocktemplate, {"mode": "proposal", "data": "zz"})
        assert_raises_rpc_error(-3, "Missing data String key for proposal", node.getblocktemplate, {"mode": "proposal"})


if __name__ == "__main__":
    GetBlockTemplateTest().main()
