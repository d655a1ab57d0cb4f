#!/usr/bin/env python3
"""-reindex killed (SIGKILL) while it wipes the block index and the coins
databases: the next plain start finds the record of the reindex outside the
databases, wipes them again and rebuilds the same tip. The kill comes at each
file removal of the wipe in turn (strace stops the process at the n-th
unlink of a database file), so every point of the wipe is met."""
import os
import signal

from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

HEIGHT = 30
# Bounds the loop: no wipe of these small databases takes as many removals.
MAX_KILL_POINTS = 64


class ReindexCrashTest(VornTestFramework):
    def database_files(self, node):
        """The files whose removal is the wipe, with their directories."""
        paths = []
        for sub in (os.path.join("blocks", "index"), "chainstate"):
            directory = os.path.realpath(os.path.join(node.chaindir, sub))
            paths += [os.path.join(directory, name) for name in sorted(os.listdir(directory))] + [directory]
        return paths

    def crash_reindex_at(self, node, n):
        """Starts -reindex under strace, which kills it at the n-th removal of a database file; False when
        the wipe removes fewer files (the process is then stopped normally)."""
        watched = sum((["-P", path] for path in self.database_files(node)), [])
        # LeakSanitizer cannot work under ptrace: a sanitized build's traced process runs without its leak check.
        asan = os.environ.get("ASAN_OPTIONS", "")
        node.launch_prefix = ["env", "ASAN_OPTIONS=" + (asan + ":" if asan else "") + "detect_leaks=0", "strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=unlink,unlinkat,rmdir"] + watched + [
            "-e", "inject=unlink,unlinkat:signal=KILL:when=%d" % n, "--"]
        node.launch(["-reindex"])
        node.launch_prefix = []
        try:
            # Past the wipe the node answers RPC: then the wipe removed fewer files.
            node.wait_for_rpc()
        except AssertionError:
            code = node.process.wait(timeout=60)
            node.close_files()
            node.rpc = None
            assert_equal(code, -signal.SIGKILL)
            return True
        wait_until(lambda: node.tip() == HEIGHT, 60, what="the reindex to finish")
        node.stop()
        return False

    def run_test(self):
        node = self.nodes[0]
        node.generatetoaddress(HEIGHT, OP_TRUE_ADDRESS)
        tip = node.best_block_hash()
        node.stop()
        marker = os.path.join(node.chaindir, "reindex.pending")
        kills = 0
        for n in range(1, MAX_KILL_POINTS + 1):
            if not self.crash_reindex_at(node, n):
                break
            kills += 1
            assert os.path.exists(marker), "killed at removal %d with no record of the reindex" % n
            node.start()
            wait_until(lambda: node.tip() == HEIGHT, 60, what="the resumed reindex after a kill at removal %d" % n)
            assert_equal(node.best_block_hash(), tip)
            assert "reindexing again" in node.read_debug_log()
            assert not os.path.exists(marker)
            node.stop()
        else:
            raise AssertionError("the wipe went on past %d removals" % MAX_KILL_POINTS)
        print("killed at %d points of the wipe" % kills)
        assert kills >= 4, "only %d kill points" % kills

        # A plain start after a completed reindex does not reindex again.
        node.start()
        assert_equal(node.best_block_hash(), tip)
        assert_equal(node.read_debug_log().count("reindexing again"), kills)
        node.stop()


if __name__ == "__main__":
    ReindexCrashTest().main()
