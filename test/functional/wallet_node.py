#!/usr/bin/env python3
"""Wallets inside a running vornd: a wallet file written from scratch loads and owns
its key, mined payments reach -walletnotify, a damaged file refuses to load,
-reindex and setmocktime reach the wallet, and a killed node keeps every record."""
import os
import signal
import struct
import time

from framework.keys import Key
from framework.messages import ser_string
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until
from framework.walletfile import WALLET_FILE, WalletFile, read_records


def tx_record_key(txid):
    return ser_string(b"tx") + bytes.fromhex(txid)[::-1]


class WalletNodeTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def wallet_dir(self, name):
        return os.path.join(self.node.chaindir, "wallets", name)

    def write_wallet(self, name, kind, key, damage=False):
        f = WalletFile()
        f.add_key(key, created=1)
        if damage:
            k = next(k for k in f.records if k.startswith(ser_string(b"key")))
            v = bytearray(f.records[k])
            v[20] ^= 1
            f.records[k] = bytes(v)
        return getattr(f, "write_" + kind)(self.wallet_dir(name))

    def notify_args(self, *names):
        return ["-wallet=%s" % n for n in names] + ["-walletnotify=echo %%w %%s >> %s" % self.notified]

    def notified_txids(self, name):
        if not os.path.exists(self.notified):
            return set()
        with open(self.notified) as f:
            return {parts[1] for parts in (line.split() for line in f) if len(parts) == 2 and parts[0] == name}

    def mine_to(self, key, n):
        """Mines n blocks paying key; the coinbase txids."""
        return [self.node.getblock(h)["tx"][0] for h in self.node.generatetoaddress(n, key.address)]

    def wait_notified(self, name, txids):
        wait_until(lambda: set(txids) <= self.notified_txids(name), 60, what="-walletnotify of %d transactions" % len(txids))

    def run_test(self):
        self.node = self.nodes[0]
        self.notified = os.path.join(self.tmpdir, "notified.txt")
        os.makedirs(os.path.join(self.node.chaindir, "wallets"))
        key = Key(0x5EED)
        other = Key(0x0DD)

        # A damaged key record: the wallet refuses to load and the node to start.
        bad = self.write_wallet("bad", "sqlite", key, damage=True)
        self.node.launch(["-wallet=bad"])
        assert_equal(self.node.wait_for_exit(None, timeout=60), 1)
        err = self.node.read_stderr()
        assert "Error: Error loading %s: Wallet corrupted" % bad in err, err
        assert "Assertion" not in err and "terminate called" not in err, err
        open(self.node.stderr_path, "w").close()

        # The written wallet loads; blocks paying its key reach -walletnotify, others do not.
        path = self.write_wallet("w", "sqlite", key)
        self.node.start(self.notify_args("w"))
        paid = self.mine_to(key, 3)
        foreign = self.mine_to(other, 2)
        self.wait_notified("w", paid)
        assert not set(foreign) & self.notified_txids("w")

        # setmocktime reaches the wallet: a transaction received at the mock time keeps it.
        # Ahead of the clock, but within what a restarted node accepts as its tip's time.
        mock = max(self.node.getblockheader(self.node.getbestblockhash())["time"], int(time.time())) + 1200
        self.node.setmocktime(mock)
        mocked = self.mine_to(key, 1)
        self.wait_notified("w", mocked)
        self.node.stop()
        records = read_records(path)
        for txid in paid + mocked:
            assert tx_record_key(txid) in records, txid
        for txid in foreign:
            assert tx_record_key(txid) not in records, txid
        assert ser_string(b"timesmart") + ser_string(str(mock).encode()) in records[tx_record_key(mocked[0])]

        # Blocks mined while the wallet is not loaded are caught up by a reindexing start.
        self.node.start()
        unseen = self.mine_to(key, 2)
        height = self.node.tip()
        self.node.stop()
        self.node.start(self.notify_args("w") + ["-reindex"])
        wait_until(lambda: self.node.tip() == height, 120, what="reindex")
        self.wait_notified("w", unseen)
        self.node.stop()
        records = read_records(path)
        for txid in paid + mocked + unseen:
            assert tx_record_key(txid) in records, txid

        # kill -9 with a Berkeley DB and an SQLite wallet loaded: every record reloads.
        key_b, key_s = Key(0xB0B), Key(0x5A5)
        path_b = self.write_wallet("wb", "bdb", key_b)
        path_s = self.write_wallet("ws", "sqlite", key_s)
        self.node.start(self.notify_args("wb", "ws"))
        paid_b, paid_s = [], []
        for _ in range(5):
            paid_b += self.mine_to(key_b, 1)
            paid_s += self.mine_to(key_s, 1)
        self.wait_notified("wb", paid_b)
        self.wait_notified("ws", paid_s)
        self.node.process.send_signal(signal.SIGKILL)
        assert_equal(self.node.wait_for_exit(None), -signal.SIGKILL)
        # The SQLite file holds them before anything reopens it.
        records = read_records(path_s)
        for txid in paid_s:
            assert tx_record_key(txid) in records, txid
        assert any(k.startswith(ser_string(b"key")) for k in records)
        # Both wallets reopen in a restarted node and hold every payment.
        self.node.start(self.notify_args("wb", "ws"))
        self.node.stop()
        for p, txids in ((path_b, paid_b), (path_s, paid_s)):
            records = read_records(p)
            for txid in txids:
                assert tx_record_key(txid) in records, (p, txid)
            assert struct.unpack("<i", records[ser_string(b"version")])[0] >= 210400
        assert os.path.exists(os.path.join(self.wallet_dir("wb"), WALLET_FILE))


if __name__ == "__main__":
    WalletNodeTest().main()
