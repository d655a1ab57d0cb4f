#!/usr/bin/env python3
"""Blockchain commands: argument errors, key orders, a fork with its tips and tx-rate windows, a header-only block,
tip waiters, and readers running while the chain is invalidated, reconsidered and extended."""
import threading
from decimal import Decimal
import time

from framework.messages import OP_TRUE_ADDRESS, create_block
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, hash_to_hex, wait_for_active_command

HEADER_KEYS = ["hash", "confirmations", "height", "version", "versionHex", "merkleroot", "time", "mediantime", "nonce",
               "bits", "difficulty", "chainwork", "nTx"]
BLOCK_KEYS = ["hash", "confirmations", "strippedsize", "size", "weight", "height", "version", "versionHex", "merkleroot",
              "tx", "time", "mediantime", "nonce", "bits", "difficulty", "chainwork", "nTx"]


class BlockchainRpcTest(VornTestFramework):
    def run_test(self):
        node = self.nodes[0]
        node.generatetoaddress(200, OP_TRUE_ADDRESS)
        self.check_errors(node)
        self.check_key_orders(node)
        self.check_fork(node)
        self.check_header_only(node)
        self.check_waiters(node)
        self.check_concurrent_readers(node)

    def check_errors(self, node):
        tip = node.getbestblockhash()
        short = tip[1:]
        unknown = "0" * 64
        cases = [
            # (call, args, kwargs, code, exact message)
            ("getblockhash", [-1], {}, -8, "Block height out of range"),
            ("getblockhash", [201], {}, -8, "Block height out of range"),
            ("getblockhash", ["1"], {}, -1, "JSON value is not an integer as expected"),
            ("getblock", [unknown], {}, -5, "Block not found"),
            ("getblockheader", [unknown], {}, -5, "Block not found"),
            ("getblock", [short], {}, -8, "blockhash must be of length 64 (not 63, for '%s')" % short),
            ("getblockheader", [short], {}, -8, "hash must be of length 64 (not 63, for '%s')" % short),
            ("getblock", [tip, "1"], {}, -1, "JSON value is not a boolean as expected"),
            ("getblockheader", [tip, 1], {}, -1, "JSON value is not a boolean as expected"),
            ("getblock", [1], {}, -1, "JSON value is not a string as expected"),
            ("getblockstats", [-1], {}, -8, "Target block height -1 is negative"),
            ("getblockstats", [201], {}, -8, "Target block height 201 after current tip 200"),
            ("getblockstats", [0], {}, -1, "Can't read undo data from disk"),
            ("getblockstats", [100, ["txs", "bogus"]], {}, -8, "Invalid selected statistic bogus"),
            ("getchaintxstats", [200], {}, -8, "Invalid block count: should be between 0 and the block's height - 1"),
            ("getchaintxstats", [], {"blockhash": unknown}, -5, "Block not found"),
            ("invalidateblock", [unknown], {}, -5, "Block not found"),
            ("reconsiderblock", [short], {}, -8, "blockhash must be of length 64 (not 63, for '%s')" % short),
            ("pruneblockchain", [100], {}, -1, "Cannot prune blocks because node is not in prune mode."),
            ("gettxoutsetinfo", ["abc"], {}, -8, "abc is not a valid hash_type"),
            ("getmempoolentry", ["ab"], {}, -8, "parameter 1 must be of length 64 (not 2, for 'ab')"),
            ("getrawmempool", [True, True], {}, -8, "Verbose results cannot contain mempool sequence values."),
            ("getblockfilter", [tip, "Basic"], {}, -5, "Unknown filtertype"),
            ("scantxoutset", ["start"], {}, -1, "scanobjects argument is required for the start action"),
            ("scantxoutset", ["go", []], {}, -8, "Invalid command"),
        ]
        for method, args, kwargs, code, message in cases:
            try:
                error = assert_raises_rpc_error(code, message, getattr(node, method), *args, **kwargs)
            except AssertionError as e:
                raise AssertionError("%s %r: %s" % (method, args or kwargs, e))
            assert_equal(error["message"], message)

        # Named arguments, the alias of getblock's second argument included.
        hex_block = node.getblock(tip, 0)
        assert_equal(node.getblock(blockhash=tip, verbosity=0), hex_block)
        assert_equal(node.getblock(blockhash=tip, verbose=0), hex_block)
        assert_equal(node.getblockhash(height=200), tip)
        assert_equal(node.getblockheader(blockhash=tip, verbose=False), hex_block[:160])
        assert_equal(node.getblock(tip, False), hex_block)
        assert_equal(node.getblock(tip, -3), hex_block)
        assert_equal(node.getblock(tip, 5), node.getblock(tip, 2))

    def check_key_orders(self, node):
        tip = node.getbestblockhash()
        assert_equal(list(node.getblockheader(tip).keys()), HEADER_KEYS + ["previousblockhash"])
        assert_equal(list(node.getblock(tip).keys()), BLOCK_KEYS + ["previousblockhash"])
        genesis = node.getblockhash(0)
        assert_equal(list(node.getblockheader(genesis).keys()), HEADER_KEYS + ["nextblockhash"])
        assert_equal(list(node.getblockchaininfo().keys())[:10],
                     ["chain", "blocks", "headers", "bestblockhash", "difficulty", "mediantime", "verificationprogress",
                      "initialblockdownload", "chainwork", "size_on_disk"])
        assert_equal(list(node.getchaintips()[0].keys()), ["height", "hash", "branchlen", "status"])
        assert_equal(list(node.gettxoutsetinfo().keys()),
                     ["height", "bestblock", "transactions", "txouts", "bogosize", "hash_serialized_2", "disk_size", "total_amount"])
        assert_equal(list(node.getmempoolinfo().keys()),
                     ["loaded", "size", "bytes", "usage", "maxmempool", "mempoolminfee", "minrelaytxfee", "unbroadcastcount"])
        assert_equal(list(node.getblockstats(100, ["utxo_increase", "height", "height"]).keys()), ["height", "utxo_increase"])
        assert_equal(node.getblockcount(), 200)
        # 16 significant digits, as the JSON writer prints reals.
        assert_equal(node.getdifficulty(), Decimal("4.656542373906925e-10"))

    def check_fork(self, node):
        old_tip = node.getbestblockhash()
        node.invalidateblock(old_tip)
        assert_equal(node.getblockcount(), 199)
        assert_equal(node.getblockheader(old_tip)["confirmations"], -1)
        new = node.generatetodescriptor(2, "raw(51)")  # another payee: not the invalidated block again
        node.reconsiderblock(old_tip)
        assert_equal(node.getbestblockhash(), new[-1])
        tips = {t["hash"]: t for t in node.getchaintips()}
        assert_equal(tips[new[-1]], {"height": 201, "hash": new[-1], "branchlen": 0, "status": "active"})
        assert_equal(tips[old_tip], {"height": 200, "hash": old_tip, "branchlen": 1, "status": "valid-fork"})
        stale = node.getblock(old_tip)
        assert_equal(stale["confirmations"], -1)
        assert "nextblockhash" not in stale
        assert_raises_rpc_error(-8, "Block is not in main chain", node.getchaintxstats, 1, old_tip)
        assert_raises_rpc_error(-8, "Block is not in chain regtest", node.getblockstats, old_tip)

        stats = node.getchaintxstats()
        assert_equal(stats["window_block_count"], 200)
        assert_equal(stats["txcount"], 202)
        assert_equal(stats["window_tx_count"], 200)
        assert_equal(list(node.getchaintxstats(0).keys()),
                     ["time", "txcount", "window_final_block_hash", "window_final_block_height", "window_block_count"])
        one = node.getchaintxstats(1)
        assert_equal(one["window_interval"], node.getblockheader(new[-1])["mediantime"] - node.getblockheader(new[0])["mediantime"])

    def check_header_only(self, node):
        tip = node.getbestblockhash()
        header = node.getblockheader(tip)
        block = create_block(int(tip, 16), header["height"] + 1, header["time"] + 1)
        block.solve()
        block_hash = hash_to_hex(block.hash())
        assert_equal(node.submitheader(block.serialize_header().hex()), None)
        assert_equal(node.getblockheader(block_hash)["nTx"], 0)
        assert_raises_rpc_error(-1, "Block not found on disk", node.getblock, block_hash)
        tips = {t["hash"]: t for t in node.getchaintips()}
        assert_equal(tips[block_hash]["status"], "headers-only")

    def check_waiters(self, node):
        tip = node.getbestblockhash()
        height = node.getblockcount()
        start = time.monotonic()
        assert_equal(node.waitfornewblock(200), {"hash": tip, "height": height})
        assert time.monotonic() - start >= 0.2
        assert_equal(node.waitforblock(tip), {"hash": tip, "height": height})
        assert_equal(node.waitforblockheight(height - 5), {"hash": tip, "height": height})
        assert_equal(node.waitforblock("00" * 32, 100), {"hash": tip, "height": height})
        assert_equal(node.waitfornewblock(-1), {"hash": tip, "height": height})

        result = {}
        waiter = threading.Thread(target=lambda: result.update(node.waitfornewblock()))
        waiter.start()
        wait_for_active_command(node, "waitfornewblock")
        mined = node.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
        waiter.join(30)
        assert_equal(result, {"hash": mined, "height": height + 1})
        assert_equal(node.syncwithvalidationinterfacequeue(), None)

    def check_concurrent_readers(self, node):
        failures = []
        stop = threading.Event()

        def reader(index):
            rpc = node.rpc  # every call opens its own connection
            while not stop.is_set():
                try:
                    best = rpc.getbestblockhash()
                    assert rpc.getblockheader(best)["confirmations"] != 0
                    rpc.getblock(best, 2) if index % 2 else rpc.getchaintips()
                except Exception as e:  # noqa: BLE001 (every failure is reported)
                    failures.append(repr(e))

        threads = [threading.Thread(target=reader, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for _ in range(5):
            tip = node.getbestblockhash()
            node.invalidateblock(tip)
            node.reconsiderblock(tip)
            node.generatetodescriptor(1, "raw(52)")
        stop.set()
        for t in threads:
            t.join(60)
        assert_equal(failures, [])


if __name__ == "__main__":
    BlockchainRpcTest().main()
