#!/usr/bin/env python3
"""Unspent-set commands: gettxout, the set statistics across a restart and -reindex, a snapshot read back in Python
against the statistics and per-address scans, and a second dump to the same path."""
import io
import os
import struct
from decimal import Decimal

from framework.messages import OP_TRUE_ADDRESS, OP_TRUE_SCRIPT
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error

COIN = 100000000
OTHER_ADDRESS_SCRIPT = "raw(51)"  # bare OP_TRUE outputs, mined by generatetodescriptor


def read_varint(f):
    n = 0
    while True:
        b = f.read(1)[0]
        n = (n << 7) | (b & 0x7F)
        if b & 0x80:
            n += 1
        else:
            return n


def unpack_amount(x):
    if x == 0:
        return 0
    x -= 1
    e = x % 10
    x //= 10
    if e < 9:
        d = (x % 9) + 1
        x //= 9
        n = x * 10 + d
    else:
        n = x + 1
    return n * 10 ** e


def read_script(f):
    kind = read_varint(f)
    if kind in (0, 1):
        f.read(20)
        return None
    if kind in (2, 3, 4, 5):
        f.read(32)
        return None
    return f.read(kind - 6)


def read_snapshot(path):
    """(base hash hex, header coin count, chain tx count, [(txid hex, n, height, coinbase, pegout, amount, script)])."""
    with open(path, "rb") as fh:
        data = fh.read()
    f = io.BytesIO(data)
    base = f.read(32)[::-1].hex()
    count, chain_tx = struct.unpack("<QI", f.read(12))
    coins = []
    while f.tell() < len(data):
        txid = f.read(32)[::-1].hex()
        (n,) = struct.unpack("<I", f.read(4))
        code = read_varint(f)
        amount = unpack_amount(read_varint(f))
        script = read_script(f)
        coins.append((txid, n, (code >> 1) & 0x3FFFFFFF, code & 1, code >> 31, amount, script))
    return base, count, chain_tx, coins


class TxOutSetTest(VornTestFramework):
    def run_test(self):
        node = self.nodes[0]
        mined = node.generatetoaddress(110, OP_TRUE_ADDRESS)
        node.generatetodescriptor(5, OTHER_ADDRESS_SCRIPT)

        # gettxout of a coinbase output in the tip block and an older one; unknown outputs give null.
        tip_block = node.getblock(node.getbestblockhash())
        coin = node.gettxout(tip_block["tx"][0], 0)
        assert_equal(list(coin.keys()), ["bestblock", "confirmations", "value", "scriptPubKey", "coinbase"])
        assert_equal((coin["confirmations"], coin["coinbase"]), (1, True))
        old = node.gettxout(node.getblock(mined[0])["tx"][0], 0, False)
        assert_equal(old["confirmations"], 115)
        assert_equal(old["scriptPubKey"]["hex"], OP_TRUE_SCRIPT.hex())
        assert_equal(node.gettxout(tip_block["tx"][0], 7), None)
        assert_equal(node.gettxout(tip_block["tx"][0], -1), None)
        assert_equal(node.gettxout("00" * 32, 0, None), None)

        stats = node.gettxoutsetinfo()
        none = node.gettxoutsetinfo("none")
        assert "hash_serialized_2" not in none
        assert_equal(stats["txouts"], none["txouts"])
        assert_equal(stats["height"], 115)

        # The set hash survives a restart and a rebuild from the block files.
        node.stop()
        node.start()
        assert_equal(node.gettxoutsetinfo()["hash_serialized_2"], stats["hash_serialized_2"])
        node.stop()
        node.start(["-reindex"])
        node.wait_for_height(115)
        assert_equal(node.gettxoutsetinfo()["hash_serialized_2"], stats["hash_serialized_2"])

        # The snapshot agrees with the statistics and with per-address scans.
        dump = node.dumptxoutset("utxo.dat")
        assert_equal(list(dump.keys()), ["coins_written", "base_hash", "base_height", "path"])
        assert_equal(dump["path"], os.path.join(node.chaindir, "utxo.dat"))
        base, count, chain_tx, coins = read_snapshot(dump["path"])
        assert_equal((base, count, dump["base_height"]), (stats["bestblock"], stats["txouts"], 115))
        assert_equal(len(coins), count)
        assert_equal(chain_tx, node.getchaintxstats(0)["txcount"])
        assert_equal(Decimal(sum(c[5] for c in coins)) / COIN, stats["total_amount"])
        for descriptor, script in (("addr(%s)" % OP_TRUE_ADDRESS, OP_TRUE_SCRIPT), (OTHER_ADDRESS_SCRIPT, b"\x51")):
            scan = node.scantxoutset("start", [descriptor])
            assert_equal(scan["success"], True)
            assert_equal(scan["txouts"], count)
            mine = sorted((c[0], c[1]) for c in coins if c[6] == script)
            assert_equal(sorted((u["txid"], u["vout"]) for u in scan["unspents"]), mine)
        assert_equal(node.scantxoutset("status"), None)
        assert_equal(node.scantxoutset("abort"), False)

        # A second dump to the same path fails and leaves the file alone.
        with open(dump["path"], "rb") as f:
            before = f.read()
        error = assert_raises_rpc_error(-8, None, node.dumptxoutset, "utxo.dat")
        assert_equal(error["message"], dump["path"] + " already exists. If you are sure this is what you want, move it out of the way first")
        with open(dump["path"], "rb") as f:
            assert_equal(f.read(), before)


if __name__ == "__main__":
    TxOutSetTest().main()
