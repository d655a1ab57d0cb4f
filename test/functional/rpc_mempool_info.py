#!/usr/bin/env python3
"""Mempool commands: an empty pool, then A -> B -> C spending a P2WSH(OP_TRUE) coinbase: contents forms, entries,
ancestor and descendant orders, the sequence number, the summary, saturating fee deltas, savemempool and a restart that
loads the pool with them."""
import os
from decimal import Decimal

from framework.messages import OP_TRUE_ADDRESS, regtest_subsidy, spend_op_true
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, hash_to_hex

FEE = 10000
COIN = 100000000
MAX_MONEY = 120000000 * COIN


def stored_order(txids):
    """Ascending by the txid's 32 bytes in stored order (the reverse of the hex text)."""
    return sorted(txids, key=lambda h: bytes.fromhex(h)[::-1])


class MempoolInfoTest(VornTestFramework):
    def set_test_params(self):
        self.extra_args = [["-maxmempool=5"]]

    def run_test(self):
        node = self.nodes[0]
        self.check_empty(node)

        mined = node.generatetoaddress(101, OP_TRUE_ADDRESS)
        coinbase = node.getblock(mined[0])["tx"][0]
        value = regtest_subsidy(1)
        a = spend_op_true(coinbase, value)
        b = spend_op_true(hash_to_hex(a.txid()), value - FEE)
        c = spend_op_true(hash_to_hex(b.txid()), value - 2 * FEE)
        A, B, C = (node.sendrawtransaction(tx.serialize().hex()) for tx in (a, b, c))
        assert_equal((A, B, C), tuple(hash_to_hex(tx.txid()) for tx in (a, b, c)))

        assert_equal(sorted(node.getrawmempool()), sorted([A, B, C]))
        assert_equal(node.getrawmempool(False, True)["mempool_sequence"], 4)
        assert_equal(node.getmempoolancestors(C), stored_order([A, B]))
        assert_equal(node.getmempooldescendants(A), stored_order([B, C]))
        assert_equal(node.getmempoolancestors(A), [])
        assert_equal(node.getmempooldescendants(C), [])
        assert_equal(list(node.getmempoolancestors(C, True).keys()), stored_order([A, B]))

        entry = node.getmempoolentry(B)
        assert_equal(list(entry.keys()),
                     ["fees", "vsize", "weight", "mwebweight", "fee", "modifiedfee", "time", "height", "descendantcount",
                      "descendantsize", "descendantmwebweight", "descendantfees", "ancestorcount", "ancestorsize",
                      "ancestormwebweight", "ancestorfees", "wtxid", "depends", "spentby", "bip125-replaceable", "unbroadcast"])
        assert_equal((entry["ancestorcount"], entry["descendantcount"], entry["depends"], entry["spentby"]), (2, 2, [A], [C]))
        assert_equal((entry["ancestorfees"], entry["descendantfees"]), (2 * FEE, 2 * FEE))
        assert_equal(list(entry["fees"].keys()), ["base", "modified", "ancestor", "descendant"])
        info = node.getmempoolinfo()
        assert_equal(info["size"], 3)
        assert_equal(info["bytes"], sum(node.getmempoolentry(t)["vsize"] for t in (A, B, C)))
        assert_raises_rpc_error(-5, "Transaction not in mempool", node.getmempoolentry, node.getmempoolentry(A)["wtxid"])

        # Any 64-bit fee delta is taken; the delta and the modified fee saturate at the money range.
        assert_equal(node.prioritisetransaction(B, 0, 2**63 - 1), True)
        assert_equal(node.prioritisetransaction(B, 0, 2**63 - 1), True)
        assert_raises_rpc_error(-1, "JSON integer out of range", node.prioritisetransaction, B, 0, 2**63)
        self.check_saturated(node, A, B, C)

        mempool_dat = os.path.join(node.chaindir, "mempool.dat")
        assert_equal(node.savemempool(), None)
        assert os.path.exists(mempool_dat)
        node.stop()
        node.start()
        assert_equal(node.getmempoolinfo()["loaded"], True)
        assert_equal(sorted(node.getrawmempool()), sorted([A, B, C]))
        # The delta came back from mempool.dat.
        self.check_saturated(node, A, B, C)
        assert_equal(node.prioritisetransaction(B, 0, -2**63), True)
        assert_equal(node.getmempoolentry(B)["fees"]["modified"], Decimal(FEE - MAX_MONEY) / COIN)

    def check_saturated(self, node, A, B, C):
        entry = node.getmempoolentry(B)
        assert_equal(entry["fees"]["base"], Decimal(FEE) / COIN)
        assert_equal(entry["fees"]["modified"], Decimal(MAX_MONEY) / COIN)
        assert_equal(entry["ancestorfees"], FEE + MAX_MONEY)
        assert_equal(entry["descendantfees"], MAX_MONEY + FEE)
        assert_equal(node.getmempoolentry(A)["descendantfees"], FEE + MAX_MONEY + FEE)
        assert_equal(node.getmempoolentry(C)["ancestorfees"], FEE + MAX_MONEY + FEE)

    def check_empty(self, node):
        assert_equal(node.getrawmempool(), [])
        assert_equal(node.getrawmempool(True), {})
        assert_equal(node.getrawmempool(None, True), {"txids": [], "mempool_sequence": 1})
        assert_raises_rpc_error(-8, "Verbose results cannot contain mempool sequence values.", node.getrawmempool, True, True)
        assert_raises_rpc_error(-1, "JSON value is not a boolean as expected", node.getrawmempool, 1)
        info = node.getmempoolinfo()
        assert_equal(list(info.keys()),
                     ["loaded", "size", "bytes", "usage", "maxmempool", "mempoolminfee", "minrelaytxfee", "unbroadcastcount"])
        assert_equal((info["loaded"], info["size"], info["bytes"], info["maxmempool"], info["unbroadcastcount"]),
                     (True, 0, 0, 5000000, 0))
        assert_equal(info["mempoolminfee"], info["minrelaytxfee"])
        for method in ("getmempoolentry", "getmempoolancestors", "getmempooldescendants"):
            assert_raises_rpc_error(-5, "Transaction not in mempool", getattr(node, method), "11" * 32)


if __name__ == "__main__":
    MempoolInfoTest().main()
