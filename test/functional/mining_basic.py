#!/usr/bin/env python3
"""Generation commands, submitblock answers, submitheader, and a huge block count bounded by the budget."""
import time

from framework.messages import (
    OP_TRUE_ADDRESS, TEST_TPUB, CBlock, CTransaction, CTxIn, CTxOut, create_block, create_coinbase, regtest_subsidy,
)
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, hash_to_hex


class MiningBasicTest(VornTestFramework):
    def tip(self, node):
        h = node.best_block_hash()
        return int(h, 16), node.header(h)

    def next_block(self, node, prev=None, height=None, **kwargs):
        tip_hash, tip_header = self.tip(node)
        prev = tip_hash if prev is None else prev
        height = tip_header["height"] + 1 if height is None else height
        return create_block(prev, height, max(int(time.time()), tip_header["time"] + 1), **kwargs)

    def run_test(self):
        node = self.nodes[0]
        info = node.getmininginfo()
        assert_equal(info["blocks"], 0)
        assert_equal(info["chain"], "regtest")
        assert "currentblocktx" not in info

        hashes = node.generatetoaddress(10, OP_TRUE_ADDRESS)
        assert_equal(len(hashes), 10)
        assert_equal(node.best_block_hash(), hashes[-1])
        assert_equal(node.block_hash(1), hashes[0])
        info = node.getmininginfo()
        assert_equal(info["blocks"], 10)
        assert_equal((info["currentblocktx"], info["currentblockweight"], info["currentblockmwebweight"]), (0, 4000, 0))

        assert_equal(len(node.generatetodescriptor(2, "raw(51)")), 2)
        assert_equal(len(node.generatetodescriptor(1, "addr(%s)" % OP_TRUE_ADDRESS)), 1)
        assert_equal(node.generatetoaddress(0, OP_TRUE_ADDRESS), [])
        assert_equal(node.generatetoaddress(5, OP_TRUE_ADDRESS, 0), [])
        assert_raises_rpc_error(-5, "Error: Invalid address", node.generatetoaddress, 1, "notanaddress")
        assert_raises_rpc_error(-8, "Ranged descriptor not accepted", node.generatetodescriptor, 1,
                                "wpkh(%s/0/*)" % TEST_TPUB)
        assert_raises_rpc_error(-32601, None, node.generate)

        # A count far beyond the budget mines until the budget (spent only by unsuccessful nonces) ends, instead of returning nothing.
        height = node.tip()
        found = node.generatetoaddress(2147483647, OP_TRUE_ADDRESS, 20)
        assert len(found) > 0, found
        assert_equal(node.tip(), height + len(found))

        # generateblock with no transactions mines a coinbase-only block.
        block_hash = node.generateblock(OP_TRUE_ADDRESS, [])["hash"]
        assert_equal(node.best_block_hash(), block_hash)
        assert_raises_rpc_error(-5, "Error: Invalid address or descriptor", node.generateblock, "nonsense", [])
        assert_raises_rpc_error(-5, "not in mempool", node.generateblock, OP_TRUE_ADDRESS, ["11" * 32])
        assert_raises_rpc_error(-22, "Transaction decode failed", node.generateblock, OP_TRUE_ADDRESS, ["00"])

        self.check_submitblock(node)
        self.check_submitheader(node)
        self.check_assembly_options(node)

    def check_assembly_options(self, node):
        # The start-up options reach the templates of every mining command, and go with a restart without them.
        version = 0x20000100
        node.stop()
        node.start(["-blockversion=%d" % version])
        assert_equal(node.header(node.generatetoaddress(1, OP_TRUE_ADDRESS)[0])["version"], version)
        assert_equal(node.header(node.generatetodescriptor(1, "raw(51)")[0])["version"], version)
        assert_equal(node.header(node.generateblock(OP_TRUE_ADDRESS, [])["hash"])["version"], version)
        node.stop()
        node.start()
        assert node.header(node.generatetoaddress(1, OP_TRUE_ADDRESS)[0])["version"] != version

    def check_submitblock(self, node):
        assert_raises_rpc_error(-22, "Block decode failed", node.submitblock, "")
        assert_raises_rpc_error(-22, "Block decode failed", node.submitblock, "zz")

        block = self.next_block(node)
        not_coinbase = CBlock(prev=block.prev, time_=block.time)
        tx = CTransaction()
        tx.vin.append(CTxIn(prev_hash=1, prev_n=0, script_sig=b"\x51"))
        tx.vout.append(CTxOut(1, b"\x51"))
        not_coinbase.vtx.append(tx)
        assert_raises_rpc_error(-22, "Block does not start with a coinbase", node.submitblock, not_coinbase.serialize().hex())

        assert_equal(node.submitblock(block.serialize().hex()), None)
        assert_equal(node.best_block_hash(), hash_to_hex(block.hash()))
        assert_equal(node.submitblock(block.serialize().hex(), 123), "duplicate")

        # A sibling with less work than the tip's branch is stored but not checked.
        tip_hash, tip_header = self.tip(node)
        sibling = create_block(block.prev, tip_header["height"], tip_header["time"] + 1, script_pubkey=b"\x52")
        assert_equal(node.submitblock(sibling.serialize().hex()), "inconclusive")

        # A coinbase claiming more than the subsidy is rejected with its reason, then known as invalid.
        bad = self.next_block(node)
        height = self.tip(node)[1]["height"] + 1
        bad.vtx[0] = create_coinbase(height, b"\x51", regtest_subsidy(height) + 1)
        bad.merkle_root = bad.calc_merkle_root()
        bad.solve()
        reason = node.submitblock(bad.serialize().hex())
        assert isinstance(reason, str) and reason not in ("duplicate", "inconclusive"), reason
        assert_equal(node.submitblock(bad.serialize().hex()), "duplicate-invalid")

        # Unknown parent: the header acceptance's reason, not an error.
        orphan = create_block(0x1234, 50, int(time.time()))
        assert isinstance(node.submitblock(orphan.serialize().hex()), str)

    def check_submitheader(self, node):
        assert_raises_rpc_error(-22, "Block header decode failed", node.submitheader, "00" * 79)
        orphan = create_block(0xABCD, 99, int(time.time()))
        assert_raises_rpc_error(-25, "Must submit previous header (%s) first" % hash_to_hex(0xABCD),
                                node.submitheader, orphan.serialize_header().hex())
        block = self.next_block(node)
        assert_equal(node.submitheader(block.serialize_header().hex() + "ff"), None)
        # Only the header is known: the tip stays until the block arrives.
        assert block.hash() != self.tip(node)[0]
        assert_equal(node.submitblock(block.serialize().hex()), None)
        assert_equal(self.tip(node)[0], block.hash())


if __name__ == "__main__":
    MiningBasicTest().main()
