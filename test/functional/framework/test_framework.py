"""Base class of a functional test: temporary data directories, nodes, result."""
import argparse
import glob
import os
import shutil
import signal
import sys
import tempfile
import traceback

from .test_node import TestNode, read_text
from .util import PortAllocator

EXIT_PASSED = 0
EXIT_FAILED = 1
EXIT_SKIPPED = 77


class TestTimedOut(Exception):
    """Raised in the test's thread when the runner's time limit ends it (SIGTERM)."""


def _timed_out(signum, frame):
    raise TestTimedOut("stopped by SIGTERM: the test ran out of time")


class SkipTest(Exception):
    """Raised only for what the machine lacks (a CPU feature); a missing program or file of ours fails."""


class VornTestFramework:
    """Subclasses set num_nodes/extra_args in set_test_params and do their work in run_test."""

    def __init__(self):
        self.num_nodes = 1
        self.extra_args = None
        self.start_nodes_at_setup = True
        self.nodes = []

    def set_test_params(self):
        pass

    def run_test(self):
        raise NotImplementedError

    def skip_test_if_missing_module(self):
        """Raises SkipTest when the machine lacks something the test needs."""

    def add_options(self, parser):
        """Adds the test's own command-line options; their values are in self.options."""

    def main(self):
        parser = argparse.ArgumentParser()
        parser.add_argument("--build-dir", default=os.environ.get("VORN_BUILD_DIR", "build"))
        parser.add_argument("--tmpdir", default=None, help="parent of this test's temporary directory")
        parser.add_argument("--keep", action="store_true", help="keep the data directories after success")
        self.add_options(parser)
        args = parser.parse_args()
        self.options = args
        self.build_dir = os.path.abspath(args.build_dir)
        self.vornd = os.path.join(self.build_dir, "src", "vornd")
        self.tmpdir = tempfile.mkdtemp(prefix="vorn_func_" + type(self).__name__ + "_", dir=args.tmpdir)
        self.ports = PortAllocator()
        self.set_test_params()

        result = EXIT_FAILED
        signal.signal(signal.SIGTERM, _timed_out)
        try:
            self.skip_test_if_missing_module()
            if not os.access(self.vornd, os.X_OK):
                raise AssertionError("no vornd at " + self.vornd)
            self.setup_nodes()
            self.run_test()
            result = EXIT_PASSED
        except SkipTest as e:
            print("skipped: %s" % e)
            result = EXIT_SKIPPED
        except Exception:
            traceback.print_exc()
        finally:
            for node in self.nodes:
                if node.running():
                    if result == EXIT_PASSED:
                        try:
                            node.stop()
                        except Exception:
                            traceback.print_exc()
                            result = EXIT_FAILED
                    node.kill()
            # A sanitized build reports to stderr, also from nodes that were
            # expected to fail or were killed; any report fails the test.
            for node in self.nodes:
                for line in node.sanitizer_reports():
                    print("node%d: sanitizer report: %s" % (node.index, line))
                    result = EXIT_FAILED
        if result == EXIT_FAILED or args.keep:
            print("logs and data directories kept in %s" % self.tmpdir)
            if result == EXIT_FAILED:
                self.print_logs()
        else:
            shutil.rmtree(self.tmpdir, ignore_errors=True)
        sys.exit(result)

    def add_node(self, extra_args=None):
        node = TestNode(len(self.nodes), os.path.join(self.tmpdir, "node%d" % len(self.nodes)), self.vornd, self.ports, extra_args)
        self.nodes.append(node)
        return node

    def setup_nodes(self):
        for i in range(self.num_nodes):
            self.add_node(self.extra_args[i] if self.extra_args else None)
        if self.start_nodes_at_setup:
            for node in self.nodes:
                node.start()

    def print_logs(self, tail=40):
        for node in self.nodes:
            logs = [("stderr", node.read_stderr()), ("debug.log", node.read_debug_log())]
            # The Berkeley DB environments' own error files: why a wallet file failed its check.
            for path in sorted(glob.glob(os.path.join(node.chaindir, "**", "db.log"), recursive=True)):
                logs.append((os.path.relpath(path, node.chaindir), read_text(path)))
            for label, text in logs:
                lines = text.splitlines()[-tail:]
                if lines:
                    print("--- node%d %s (last %d lines) ---" % (node.index, label, len(lines)))
                    print("\n".join(lines))

    def connect_nodes(self, a, b):
        """Restarts nothing: node a opens an outbound connection to b (needs the addnode command)."""
        self.nodes[a].addnode("127.0.0.1:%d" % self.nodes[b].p2p_port, "onetry")


class PeerLogicTestFramework(VornTestFramework):
    """A test of nodes talking over P2P; nodes start when the test says."""

    def __init__(self, num_nodes=2):
        super().__init__()
        self.num_nodes = num_nodes
        self.start_nodes_at_setup = False
