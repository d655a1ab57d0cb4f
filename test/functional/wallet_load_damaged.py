#!/usr/bin/env python3
"""Loads of damaged wallet files never hold up the RPC server.

A file of a few kilobytes whose header page claims 2^32 pages (a hole after
them, as in a sparse file) is refused as corrupt from its header page, without
the verifier's walk over the pages it claims: twenty such loads in parallel
all answer, each "corrupt" or, while the others take the loading places,
"busy". Files whose header is sound but whose check takes long (the pages
they claim are there, most of them a hole) are loaded at most one fewer than
the RPC threads at once; the other loads are refused as busy at once, and
getblockcount answers while the checks run. A stop ends the running checks.
An SQLite file of a header alone is refused as unreadable, not as one another
program holds.
The answer times are printed.
"""
import os
import statistics
import struct
import subprocess
import threading
import time

from framework.authproxy import HTTPError, JSONRPCException
from framework.messages import REGTEST_MAGIC
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

PAGE_SIZE = 512
LOADS = 20
RPC_THREADS = 4
CORRUPT = "corrupt. Try restoring a backup."
BUSY = "Wallet loading is busy"
# Only a guard against a hang: damaged files answer in milliseconds.
HANG_GUARD = 60


class WalletLoadDamagedTest(VornTestFramework):
    def set_test_params(self):
        # The queue holds every load at once: the loads beyond the places wait
        # there for the one free thread, which may lag behind them.
        self.extra_args = [["-rpcthreads=%d" % RPC_THREADS, "-rpcworkqueue=%d" % (2 * LOADS)]]

    def run_test(self):
        self.node = self.nodes[0]
        self.wallet_dir = os.path.join(self.node.chaindir, "wallets")
        meta = self.meta_page()
        self.damaged_headers(meta)
        self.sqlite_header_only()
        self.long_checks(meta)

    def meta_page(self):
        made = os.path.join(self.tmpdir, "made.db")
        subprocess.run(["db5.3_load", made], check=True, text=True,
                       input="VERSION=3\nformat=bytevalue\ntype=btree\ndb_pagesize=%d\nHEADER=END\n 61\n 62\nDATA=END\n" % PAGE_SIZE)
        with open(made, "rb") as f:
            return bytearray(f.read(PAGE_SIZE))

    def write_wallet(self, name, meta, last_page, pages, size):
        os.makedirs(os.path.join(self.wallet_dir, name))
        page0 = bytearray(meta)
        struct.pack_into("<I", page0, 32, last_page)
        content = bytes(page0)
        for number in range(1, pages):
            page = bytearray(PAGE_SIZE)
            struct.pack_into("<I", page, 8, number + 7)  # not its own number
            page[25] = 5  # a btree leaf
            content += bytes(page)
        with open(os.path.join(self.wallet_dir, name, "wallet.dat"), "wb") as f:
            f.write(content)
            f.truncate(size)

    def parallel_loads(self, names):
        with open(self.node.cookie_path) as f:
            user, password = f.read().strip().split(":", 1)
        outcomes = {}

        def load(name):
            start = time.time()
            try:
                self.node.proxy(user, password).loadwallet(name)
                outcome = "loaded"
            except JSONRPCException as e:
                outcome = e.error["message"]
            except HTTPError as e:
                outcome = "refused by the server: %s" % e
            except OSError as e:
                outcome = "dropped: %s" % e
            outcomes[name] = (outcome, time.time() - start)

        threads = [threading.Thread(target=load, args=(name,)) for name in names]
        for thread in threads:
            thread.start()
        return threads, outcomes

    def damaged_headers(self, meta):
        """A 2 KiB file claiming 2^32 pages, the rest a hole: refused from its header page."""
        names = ["claims%d" % i for i in range(LOADS)]
        for name in names:
            self.write_wallet(name, meta, 0xFFFFFFFF, 4, PAGE_SIZE * ((1 << 32) - 1))
        threads, outcomes = self.parallel_loads(names)
        start = time.time()
        for thread in threads:
            thread.join(timeout=max(1, HANG_GUARD - (time.time() - start)))
        assert not any(t.is_alive() for t in threads), "loads of damaged files still running after %d s" % HANG_GUARD
        corrupt = [name for name, (outcome, _) in outcomes.items() if CORRUPT in outcome]
        for name, (outcome, _) in outcomes.items():
            assert CORRUPT in outcome or BUSY in outcome, (name, outcome)
        assert corrupt
        times = sorted(t for _, t in outcomes.values())
        print("%d parallel loads of 2 KiB files claiming 2^32 pages: %d corrupt, %d busy; answered in %.3f s median, %.3f s at most"
              % (LOADS, len(corrupt), LOADS - len(corrupt), statistics.median(times), times[-1]))
        # One at a time, every one of them is corrupt.
        for name in names:
            if name not in corrupt:
                try:
                    self.node.loadwallet(name)
                    raise AssertionError("a damaged file loaded")
                except JSONRPCException as e:
                    assert CORRUPT in e.error["message"], e.error
        assert_equal(self.node.listwallets(), [])

    def sqlite_header_only(self):
        """An SQLite header of this network and nothing else: damaged, not "used by another" program."""
        os.makedirs(os.path.join(self.wallet_dir, "header_only"))
        header = bytearray(b"SQLite format 3\0" + bytes(84))
        header[68:72] = REGTEST_MAGIC
        with open(os.path.join(self.wallet_dir, "header_only", "wallet.dat"), "wb") as f:
            f.write(header)
            f.truncate(2048)
        try:
            self.node.loadwallet("header_only")
            raise AssertionError("a header alone loaded")
        except JSONRPCException as e:
            message = e.error["message"]
        assert "cannot be read as a database" in message and "another" not in message, message

    def long_checks(self, meta):
        """Sound headers over a hole of 2^32 - 1 pages: the checks run long, one RPC thread stays free."""
        names = ["long%d" % i for i in range(LOADS)]
        for name in names:
            self.write_wallet(name, meta, 0xFFFFFFFE, 100, PAGE_SIZE * ((1 << 32) - 1))
        places = RPC_THREADS - 1
        threads, outcomes = self.parallel_loads(names)

        def refused():
            return [n for n, (outcome, _) in list(outcomes.items()) if BUSY in outcome]
        wait_until(lambda: len(outcomes) >= LOADS - places, HANG_GUARD, what="the loads beyond %d answered" % places)
        for name, (outcome, _) in list(outcomes.items()):
            assert BUSY in outcome, (name, outcome)
        running = [n for n in names if n not in outcomes]
        assert_equal(len(running), places)
        busy_times = sorted(outcomes[n][1] for n in refused())
        start = time.time()
        assert_equal(self.node.getblockcount(), 0)
        count_time = time.time() - start
        # The checks are still at work after the call.
        assert_equal(sorted(n for n in names if n not in outcomes), sorted(running))
        print("%d parallel loads of files whose check runs long: %d running, %d refused as busy in %.3f s at most; "
              "getblockcount answered in %.3f s meanwhile" % (LOADS, places, len(busy_times), busy_times[-1], count_time))
        self.node.stop()
        for thread in threads:
            thread.join(timeout=HANG_GUARD)
        assert not any(t.is_alive() for t in threads)
        for name in running:
            outcome = outcomes[name][0]
            assert "loaded" != outcome and CORRUPT not in outcome, (name, outcome)


if __name__ == "__main__":
    WalletLoadDamagedTest().main()
