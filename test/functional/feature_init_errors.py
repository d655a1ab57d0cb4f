#!/usr/bin/env python3
"""Start-up errors end with exit status 1 and one "Error: ..." line, without a crash."""
import os
import socket
import subprocess

from framework.test_framework import VornTestFramework
from framework.util import assert_equal
from framework.walletfile import WalletFile


class InitErrorsTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def expect_error(self, node, extra_args, text):
        node.launch(extra_args)
        code = node.wait_for_exit(None, timeout=60)
        err = node.read_stderr()
        open(node.stderr_path, "w").close()
        assert_equal(code, 1)
        assert "Error: " in err, err
        assert text in err, (text, err)
        assert "Assertion" not in err and "terminate called" not in err, err

    def run_test(self):
        node = self.add_node()
        conf = os.path.join(node.datadir, "vorn.conf")

        with open(conf, "w") as f:
            f.write("-rpcport=1\n")
        self.expect_error(node, [], "Error reading configuration file: parse error on line 1")
        os.remove(conf)

        self.expect_error(node, ["stray"], "Command line contains unexpected token 'stray'")

        missing = os.path.join(self.tmpdir, "nowhere")
        self.expect_error(node, ["-datadir=" + missing, "stray"], 'Specified data directory "%s" does not exist.' % missing)

        # A second node on a data directory in use.
        node.start()
        other = self.add_node()
        other.datadir = node.datadir
        other.stderr_path = os.path.join(self.tmpdir, "other_stderr.txt")
        other.stdout_path = os.path.join(self.tmpdir, "other_stdout.txt")
        self.expect_error(other, [], "Cannot obtain a lock on data directory")
        node.stop()

        # A second node on a Berkeley DB wallet another node holds: the error names the holder and the directory.
        shared = os.path.join(self.tmpdir, "shared_wallets")
        WalletFile().write_bdb(os.path.join(shared, "w"))
        node.start(["-walletdir=" + shared, "-wallet=w"])
        other = self.add_node()
        self.expect_error(other, ["-walletdir=" + shared, "-wallet=w"],
                          "Cannot obtain a lock on wallet directory \"%s\": another process holds it" % os.path.join(shared, "w"))
        node.stop()

        # Ports in use.
        cases = [
            (["-rpcport=%d", "-rpcbind=127.0.0.1", "-rpcallowip=127.0.0.1"], "Unable to start HTTP server"),
            # Every P2P listening address taken (the onion target too): start-up fails.
            (["-port=%d"], "Failed to listen on any port"),
        ]
        for args, message in cases:
            taken = socket.socket()
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            onion_port, node.onion_port = node.onion_port, port
            try:
                self.expect_error(node, [a.replace("%d", str(port)) for a in args], message)
            finally:
                node.onion_port = onion_port
                taken.close()

        # The node still starts normally afterwards.
        node.start()
        node.stop()


if __name__ == "__main__":
    InitErrorsTest().main()
