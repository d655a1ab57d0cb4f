#!/usr/bin/env python3
"""The check of a Berkeley DB wallet file at load: variables of the process
environment never make a node start a verifier run (or write where they
say); a stop ends a running check at once, the load failing as unchecked
with the file untouched; and each check writes a bounded part of the
verifier's findings to db.log."""
import os
import struct
import subprocess
import threading
import time

from framework.authproxy import JSONRPCException
from framework.test_framework import VornTestFramework
from framework.util import assert_equal

MAX_CHECK_LOG_LINES = 200
PAGE_SIZE = 512
GARBAGE_PAGES = 100  # four findings each
LEFT_OUT = "more lines of the verifier's output left out"


class WalletFileCheckTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        self.node = self.nodes[0]
        self.environment_selects_nothing()
        self.stop_ends_a_running_check()

    def environment_selects_nothing(self):
        stray_log = os.path.join(self.tmpdir, "stray.log")
        target = os.path.join(self.tmpdir, "not-a-wallet")
        with open(target, "wb") as f:
            f.write(b"x" * 4096)
        os.environ["VORN_VERIFY_WALLET_FILE"] = target
        os.environ["VORN_VERIFY_WALLET_LOG"] = stray_log
        try:
            self.node.start()
            # A wallet loaded again is checked by a copy of the node that has this environment too.
            self.node.createwallet(wallet_name="plain", descriptors=False)
            self.node.get_wallet_rpc("plain").getnewaddress()
            self.node.unloadwallet("plain")
            assert_equal(self.node.loadwallet("plain")["name"], "plain")
            self.node.stop()
        finally:
            del os.environ["VORN_VERIFY_WALLET_FILE"]
            del os.environ["VORN_VERIFY_WALLET_LOG"]
        assert not os.path.exists(stray_log)

    def crafted_file(self, path):
        """A btree meta page claiming 2^32 - 1 pages, pages the verifier finds fault with, then a hole to the end of the last page."""
        made = os.path.join(self.tmpdir, "made.db")
        subprocess.run(["db5.3_load", made], check=True, text=True,
                       input="VERSION=3\nformat=bytevalue\ntype=btree\ndb_pagesize=%d\nHEADER=END\n 61\n 62\nDATA=END\n" % PAGE_SIZE)
        with open(made, "rb") as f:
            meta = bytearray(f.read(PAGE_SIZE))
        struct.pack_into("<I", meta, 32, 0xFFFFFFFE)  # last page number: the file holds every page it claims
        content = bytes(meta)
        for number in range(1, GARBAGE_PAGES + 1):
            page = bytearray(PAGE_SIZE)
            struct.pack_into("<I", page, 8, number + 7)  # not its own number
            page[25] = 5  # a btree leaf
            content += bytes(page)
        with open(path, "wb") as f:
            f.write(content)
            f.truncate(PAGE_SIZE * ((1 << 32) - 1))
        return content

    def stop_ends_a_running_check(self):
        wallet_dir = os.path.join(self.node.chaindir, "wallets", "crafted")
        os.makedirs(wallet_dir)
        data_file = os.path.join(wallet_dir, "wallet.dat")
        content = self.crafted_file(data_file)
        db_log = os.path.join(wallet_dir, "db.log")
        for attempt in (1, 2):
            self.node.start()
            with open(self.node.cookie_path) as f:
                user, password = f.read().strip().split(":", 1)
            outcome = {}

            def load():
                try:
                    outcome["result"] = self.node.proxy(user, password).loadwallet("crafted")
                except JSONRPCException as e:
                    outcome["error"] = e.error["message"]
                except OSError as e:
                    outcome["dropped"] = str(e)

            loader = threading.Thread(target=load)
            loader.start()
            # The verifier is at work once its findings reach the log.
            deadline = time.time() + 60
            while findings(db_log) < attempt * MAX_CHECK_LOG_LINES:
                assert time.time() < deadline, "the check wrote nothing to db.log"
                time.sleep(0.05)
            self.node.stop()
            loader.join(timeout=60)
            assert not loader.is_alive()
            assert "result" not in outcome, outcome
            assert "wallet.dat: the node is stopping" in self.node.read_debug_log()
            if "error" in outcome:
                assert "could not be checked for damage (the node is stopping)" in outcome["error"], outcome
            # Each check wrote its first lines and one line for the rest.
            with open(db_log) as f:
                lines = f.read().splitlines()
            assert_equal(sum(LEFT_OUT in line for line in lines), attempt)
            assert_equal(findings(db_log), attempt * MAX_CHECK_LOG_LINES)
            # The file is as it was.
            assert_equal(os.path.getsize(data_file), PAGE_SIZE * ((1 << 32) - 1))
            with open(data_file, "rb") as f:
                assert_equal(f.read(len(content) + PAGE_SIZE), content + bytes(PAGE_SIZE))


def findings(db_log):
    """The verifier's lines in the log: the library's numbered messages about pages."""
    if not os.path.exists(db_log):
        return 0
    with open(db_log, errors="replace") as f:
        return sum(line.startswith("BDB") and "Page " in line for line in f)


if __name__ == "__main__":
    WalletFileCheckTest().main()
