#!/usr/bin/env python3
"""getblocktemplate: without peers the connection check comes first and proposals are answered; with a
peer: rule errors, key order, the MWEB block with the HogEx last, new templates on a new tip, and long
polls answered by the other node's block or ended by stop."""
import threading
import time

from framework import mining
from framework.authproxy import JSONRPCException
from framework.messages import OP_TRUE_ADDRESS, create_block, create_coinbase, regtest_subsidy
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, hash_to_hex, wait_for_active_command, wait_until

RULES = {"rules": ["mweb", "segwit"]}
RULES_ERROR = 'getblocktemplate must be called with the segwit & mweb rule sets (call with {"rules": ["mweb", "segwit"]})'
TEMPLATE_KEYS = [
    "capabilities", "version", "rules", "vbavailable", "vbrequired", "previousblockhash", "transactions", "coinbaseaux",
    "coinbasevalue", "longpollid", "target", "mintime", "mutable", "noncerange", "sigoplimit", "sizelimit", "weightlimit",
    "curtime", "bits", "height", "default_witness_commitment",
]
MWEB_ACTIVATION_HEIGHT = 432


class LongPoll(threading.Thread):
    """One getblocktemplate call with a long-poll identifier, on its own connection."""

    def __init__(self, node, longpollid):
        super().__init__(daemon=True)
        self.node = node
        self.longpollid = longpollid
        self.result = None
        self.error = None

    def run(self):
        try:
            self.result = self.node.getblocktemplate(dict(RULES, longpollid=self.longpollid))
        except JSONRPCException as e:
            self.error = e.error


class GetBlockTemplateTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.start_nodes_at_setup = False

    def next_block(self, node, prev=None):
        tip = node.best_block_hash()
        header = node.header(tip)
        prev = int(tip, 16) if prev is None else prev
        return create_block(prev, header["height"] + 1, max(int(time.time()), header["time"] + 1))

    def propose(self, node, block):
        return node.getblocktemplate({"mode": "proposal", "data": block.serialize().hex()})

    def run_test(self):
        node = self.nodes[0]
        node.start()
        node.generatetoaddress(5, OP_TRUE_ADDRESS)

        # Not connected: -9 whatever the rules say.
        for args in ([], [{}], [{"rules": ["segwit"]}], [RULES], [dict(RULES, longpollid="00" * 32 + "1")]):
            assert_raises_rpc_error(-9, "Vorn Core is not connected!", node.getblocktemplate, *args)
        # The mode is read before the node is asked about its peers.
        assert_raises_rpc_error(-8, "Invalid mode", node.getblocktemplate, dict(RULES, mode="bogus"))
        assert_raises_rpc_error(-8, "Invalid mode", node.getblocktemplate, dict(RULES, mode=3))

        self.check_proposals(node)
        self.check_connected()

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

    def check_connected(self):
        a, b = self.nodes
        b.start(["-connect=127.0.0.1:%d" % a.p2p_port])
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        wait_until(lambda: b.best_block_hash() == a.best_block_hash(), 60, what="node1 synced")

        for args in ([], [{}], [{"rules": ["segwit"]}], [{"rules": ["mweb"]}]):
            assert_raises_rpc_error(-8, RULES_ERROR, a.getblocktemplate, *args)

        t = a.getblocktemplate(RULES)
        assert_equal(list(t.keys()), TEMPLATE_KEYS)
        assert_equal(t["previousblockhash"], a.best_block_hash())
        assert_equal(t["height"], a.tip() + 1)
        assert_equal(t["longpollid"][:64], a.best_block_hash())
        assert_equal(a.getblocktemplate({"rules": ["segwit", "x", "mweb"], "capabilities": ["proposal"]})["longpollid"], t["longpollid"])

        # A new tip gives a new template.
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        t2 = a.getblocktemplate(RULES)
        assert_equal(t2["previousblockhash"], a.best_block_hash())
        assert t2["longpollid"] != t["longpollid"]

        # An identifier of an older tip answers at once; the current one waits for the other node's block.
        assert_equal(a.getblocktemplate(dict(RULES, longpollid=t["longpollid"]))["longpollid"], t2["longpollid"])
        wait_until(lambda: b.best_block_hash() == a.best_block_hash(), 60, what="node1 synced")
        poll = LongPoll(a, t2["longpollid"])
        poll.start()
        wait_for_active_command(a, "getblocktemplate")
        poll.join(1)  # a window in which the poll must not be answered
        assert poll.is_alive()
        new_hash = b.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
        poll.join(60)
        assert not poll.is_alive()
        assert_equal(poll.error, None)
        assert_equal(poll.result["previousblockhash"], new_hash)

        # The MWEB block and the HogEx, the last transaction, once MWEB is active.
        mining.generate(a, MWEB_ACTIVATION_HEIGHT - 2 - a.tip(), OP_TRUE_ADDRESS)
        before = a.getblocktemplate(RULES)
        assert_equal((before["height"], before["transactions"]), (MWEB_ACTIVATION_HEIGHT - 1, []))
        assert "mweb" not in before
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        # The first MWEB block cannot be made without a peg-in for its HogEx to spend.
        assert_raises_rpc_error(None, "bad-txns-vin-empty", a.getblocktemplate, RULES)
        pegin = mining.send_activation_pegin(a)
        t = a.getblocktemplate(RULES)
        assert_equal(t["height"], MWEB_ACTIVATION_HEIGHT)
        assert_equal(list(t.keys()), TEMPLATE_KEYS + ["mweb"])
        assert "mweb" in t["rules"]
        # The pool holds the peg-in alone: then the HogEx, which spends it.
        assert_equal([tx["txid"] for tx in t["transactions"][:-1]], [pegin])
        assert_equal(t["transactions"][-1]["depends"], [1])

        # Stopping the node ends a waiting long poll.
        wait_until(lambda: b.best_block_hash() == a.best_block_hash(), 120, what="node1 synced")
        wait_until(lambda: pegin in b.getrawmempool(), 60, what="the peg-in at node1")
        poll = LongPoll(b, b.getblocktemplate(RULES)["longpollid"])
        poll.start()
        wait_for_active_command(b, "getblocktemplate")
        poll.join(1)  # a window in which the poll must not be answered
        assert poll.is_alive()
        b.stop()
        poll.join(60)
        assert not poll.is_alive()
        assert_equal(poll.error, {"code": -9, "message": "Shutting down"})


if __name__ == "__main__":
    GetBlockTemplateTest().main()
