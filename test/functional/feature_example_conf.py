#!/usr/bin/env python3
"""The example vorn.conf, made from the tree's vornd as the build makes it,
is one vornd reads: every option whose example line shows a value (its
default) is uncommented into the [regtest] section, and a node started with
that file takes each of them (the option log names it) and complains of
none."""
import os
import re
import subprocess
import sys

from framework.test_framework import VornTestFramework
from framework.util import assert_equal

# Options whose uncommented line would not leave an ordinary regtest node:
# another network or data directory, another configuration file, a
# background process, files that must exist, or a default that depends on
# other options (-rpcwhitelistdefault is on only with an -rpcwhitelist).
UNSAFE = {
    "chain", "regtest", "testnet", "signet", "datadir", "conf", "includeconf", "daemon", "daemonwait",
    "settings", "debuglogfile", "pid", "blocksdir", "wallet", "walletdir", "proxy", "onion", "asmap", "debug",
    "debugexclude", "loadblock", "rpcwhitelistdefault",
}


def example_lines(path):
    """(name, value) of every "#name=value" line of the file."""
    with open(path, encoding="utf-8") as f:
        return [(m.group(1), m.group(2)) for m in (re.match(r"^#([^ =#]+)=(.*)$", line) for line in f) if m]


class ExampleConfTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        # Sanitized trees make no operator files: the generator runs here.
        example = os.path.join(self.tmpdir, "example.conf")
        generator = os.path.join(os.path.dirname(__file__), "..", "..", "contrib", "packaging", "operator_files.py")
        subprocess.run([sys.executable, generator, "conf", self.vornd, example], check=True, timeout=120)
        options = [(n, v) for n, v in example_lines(example) if n not in UNSAFE and "<" not in v and v]
        assert len(options) > 40, options

        node = self.add_node()
        conf = os.path.join(self.tmpdir, "vorn.conf")
        self.write_conf(example, conf, dict(options))
        node.start(["-conf=" + conf])
        log = node.read_debug_log()
        node.stop()
        not_taken = [n for n, v in options if "Config file arg: [regtest] %s=" % n not in log]
        assert_equal(not_taken, [])
        assert "Ignoring unknown configuration value" not in log

    @staticmethod
    def write_conf(example, path, values):
        """The example with the chosen lines of its [regtest] section uncommented."""
        with open(example, encoding="utf-8") as f:
            text = f.read()
        assert text.rstrip().endswith("[regtest]"), "the example ends with its [regtest] section"
        lines = ["%s=%s" % (n, v) for n, v in values.items()]
        with open(path, "w", encoding="utf-8") as f:
            f.write(text + "\n".join(lines) + "\n")


if __name__ == "__main__":
    ExampleConfTest().main()
