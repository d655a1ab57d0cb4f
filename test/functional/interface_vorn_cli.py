#!/usr/bin/env python3
"""vorn-cli against real nodes: results and exit codes, the node-written cookie, -rpcauth with
-stdinrpcpass and -rpcwait before the node starts, help and -named round trips, -getinfo,
-generate without a wallet, -netinfo; the wallet paths: -rpcwallet, -generate to a wallet address,
-getinfo's wallet fields with one and with several wallets, -stdinwalletpassphrase."""
import json
import os
import re
import socket
import subprocess
import time

from framework.authproxy import JSONRPCException
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import TIMEOUT_FACTOR, assert_equal, port_is_free, wait_until
from rpc_auth import rpcauth_entry
from wallet_startup import write_empty_wallet

PASSWORD = "s3cret-Pa55-for-cli"
METHOD_NOT_FOUND = "error code: -32601\nerror message:\nMethod not found\n"
NO_WALLET = ("error code: -18\nerror message:\nNo wallet is loaded. Load a wallet using loadwallet or create a new one "
             "with createwallet. (Note: A default wallet is no longer automatically created)\n")


def rpc_error_code(call):
    """The code of the RPC error call raises, None when it succeeds."""
    try:
        call()
    except JSONRPCException as e:
        return e.error["code"]
    return None


class VornCliTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.start_nodes_at_setup = False

    def cli_args(self, node, *args):
        return [self.cli_path, "-regtest", "-datadir=" + node.datadir, "-rpcport=%d" % node.rpc_port] + list(args)

    @staticmethod
    def drop_attempts(node, waiting):
        """Takes a waiting client's connections on the node's RPC port and closes them unanswered: a second
        one after the first failed shows it retrying."""
        with socket.create_server(("127.0.0.1", node.rpc_port)) as listener:
            listener.settimeout(60 * TIMEOUT_FACTOR)
            for attempt in range(2):
                try:
                    conn, _ = listener.accept()
                except socket.timeout:
                    raise AssertionError("vorn-cli -rpcwait made no attempt %d: %r" % (attempt + 1, waiting.poll()))
                conn.close()

    def cli(self, node, *args, stdin=None):
        p = subprocess.run(self.cli_args(node, *args), input=stdin, capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout, p.stderr

    def run_test(self):
        self.cli_path = os.path.join(self.build_dir, "src", "vorn-cli")
        node = self.nodes[0]
        node.start()
        self.check_calls(node)
        self.check_rpcauth_stdin_and_wait()
        self.check_netinfo()
        self.check_wallets(node)

    def check_calls(self, node):
        hashes = node.generatetoaddress(2, OP_TRUE_ADDRESS)
        closed_port = 1
        while not port_is_free(closed_port + 40000):
            closed_port += 1
        cases = [
            # args, exit code, stdout (None: not compared), stderr
            (["uptime"], 0, None, ""),
            (["nosuchmethod"], 89, "", METHOD_NOT_FOUND),
            (["generatetoaddress", "1", "notanaddress"], 5, "", "error code: -5\nerror message:\nError: Invalid address\n"),
            (["getrawtransaction", "abc"], 8, "", "error code: -8\nerror message:\nparameter 1 must be of length 64 (not 3, for 'abc')\n"),
            (["generatetoaddress", "x", OP_TRUE_ADDRESS], 1, "", None),
            # Without a wallet, -generate fails at its first step (getnewaddress).
            (["-generate"], 18, "", NO_WALLET),
            (["-generate", "3", "1000"], 18, "", NO_WALLET),
            (["-rpcuser=nobody", "-rpcpassword=wrong", "uptime"], 1, "", "error: Authorization failed: Incorrect rpcuser or rpcpassword\n"),
            (["-rpcport=%d" % (closed_port + 40000), "uptime"], 1, "", None),
            (["-getinfo", "extra"], 1, "", "error: -getinfo takes no arguments\n"),
        ]
        failures = []
        for args, code, out, err in cases:
            got = self.cli(node, *args)
            if got[0] != code or (out is not None and got[1] != out) or (err is not None and got[2] != err):
                failures.append("%r: got %r" % (args, got))
        assert not failures, "\n".join(failures)
        code, out, err = self.cli(node, "-rpcport=%d" % (closed_port + 40000), "uptime")
        assert err.startswith("error: Could not connect to the server 127.0.0.1:%d" % (closed_port + 40000)), err

        # Results: the same values the node answers over RPC, the cookie read from the data directory.
        assert_equal(json.loads(self.cli(node, "getmininginfo")[1])["blocks"], node.tip())
        mined = json.loads(self.cli(node, "generatetoaddress", "2", OP_TRUE_ADDRESS)[1])
        assert_equal(len(mined), 2)
        assert_equal(node.best_block_hash(), mined[-1])
        named = json.loads(self.cli(node, "-named", "generatetoaddress", "nblocks=1", "address=" + OP_TRUE_ADDRESS)[1])
        assert_equal(node.best_block_hash(), named[0])
        assert_equal(self.cli(node, "getrawtransaction", "00" * 32, "false", hashes[0])[0], 5)
        for args in ([], ["getrawtransaction"], ["generatetoaddress"]):
            code, out, err = self.cli(node, "help", *args)
            assert_equal((code, err), (0, ""))
            assert_equal(out, node.help(*args) + "\n")
        cookie = open(node.cookie_path).read()
        code, out, err = self.cli(node, "-rpccookiefile=" + node.cookie_path, "uptime")
        assert_equal((code, err), (0, ""))
        assert cookie.split(":")[1] not in out + err

        # The node removes its cookie on shutdown and writes a new one at start; a client waiting
        # with -rpcwait before the start reads the new one.
        node.stop()
        assert not os.path.exists(node.cookie_path)
        waiting = subprocess.Popen(self.cli_args(node, "-rpcwait", "getmininginfo"), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # With nothing answering it keeps retrying.
        self.drop_attempts(node, waiting)
        node.start()
        out, err = waiting.communicate(timeout=60)
        assert_equal((waiting.returncode, err), (0, ""))
        assert_equal(json.loads(out)["blocks"], node.tip())
        assert open(node.cookie_path).read() != cookie

        assert_equal(self.cli(node, "getblockhash", "999"), (8, "", "error code: -8\nerror message:\nBlock height out of range\n"))
        assert_equal(self.cli(node, "getblockhash", "1")[1].strip(), hashes[0])
        values = ['{"a":[1,2.5,"x"]}', "[]", "true", "null"]
        code, out, err = self.cli(node, "echojson", *values)
        assert_equal((code, err), (0, ""))
        assert_equal(json.loads(out), [json.loads(v) for v in values])
        code, out, err = self.cli(node, "-named", "echo", "arg0=a", "arg2=c")
        assert_equal(json.loads(out), ["a", None, "c"])
        code, out, err = self.cli(node, "-getinfo")
        assert_equal((code, err), (0, ""))
        info = json.loads(out)
        assert_equal(list(info), ["version", "blocks", "headers", "verificationprogress", "timeoffset", "connections",
                                  "proxy", "difficulty", "chain", "relayfee", "warnings"])
        assert_equal(list(info["connections"]), ["in", "out", "total"])
        assert_equal((info["blocks"], info["chain"]), (node.tip(), "regtest"))

    def check_rpcauth_stdin_and_wait(self):
        """The client waits for a node that is not running yet, with the password from stdin."""
        node = self.nodes[1]
        auth = ["-rpcauth=" + rpcauth_entry("alice", "c0ffee", PASSWORD)]
        node.extra_args = auth
        waiting = subprocess.Popen(self.cli_args(node, "-rpcwait", "-rpcuser=alice", "-stdinrpcpass", "getmininginfo"),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        waiting.stdin.write(PASSWORD + "\n")
        waiting.stdin.close()
        # It keeps retrying until the node answers.
        self.drop_attempts(node, waiting)
        node.start(user="alice", password=PASSWORD)
        waiting.wait(timeout=60)
        out, err = waiting.stdout.read(), waiting.stderr.read()
        waiting.stdout.close()
        waiting.stderr.close()
        assert_equal((waiting.returncode, err), (0, ""))
        assert_equal(json.loads(out)["chain"], "regtest")
        assert PASSWORD not in out

        code, out, err = self.cli(node, "-rpcuser=alice", "-stdinrpcpass", "uptime", stdin=PASSWORD + "\n")
        assert_equal((code, err), (0, ""))
        code, out, err = self.cli(node, "-rpcuser=alice", "-stdinrpcpass", "uptime", stdin="wrong-" + PASSWORD + "\n")
        assert_equal((code, out, err), (1, "", "error: Authorization failed: Incorrect rpcuser or rpcpassword\n"))
        code, out, err = self.cli(node, "-rpcuser=alice", "-stdinrpcpass", "uptime", stdin="")
        assert_equal((code, err), (1, "error: -stdinrpcpass specified but failed to read from standard input\n"))
        # The stdin arguments follow the password line.
        code, out, err = self.cli(node, "-rpcuser=alice", "-stdinrpcpass", "-stdin", "help", stdin=PASSWORD + "\nuptime\n")
        assert_equal((code, out), (0, node.help("uptime") + "\n"))

    def check_netinfo(self):
        a, b = self.nodes
        b.stop()
        b.start(["-connect=127.0.0.1:%d" % a.p2p_port], user="alice", password=PASSWORD)
        wait_until(lambda: len(a.getpeerinfo()) == 1, 60, what="nodes connected")
        peer = a.getpeerinfo()[0]
        # A loopback peer is on no reported network ("unroutable"): neither counted nor listed.
        assert_equal(peer["network"], "unroutable")
        code, out, err = self.cli(a, "-netinfo", "4")
        assert_equal((code, err), (0, ""))
        assert peer["addr"] not in out, out
        assert re.search(r"^in\s+0\s+0\s+0\s+0\s+0$", out, re.M), out
        assert re.search(r"^out\s+0\s+0\s+0\s+0\s+0$", out, re.M), out
        # Level 0: the counts without the peer list.
        code, out, err = self.cli(a, "-netinfo")
        assert_equal((code, err), (0, ""))
        assert peer["addr"] not in out and re.search(r"^total\s+0\s+0\s+0\s+0\s+0$", out, re.M), out
    def owner(self, node, address, names):
        """The one wallet among names that owns address."""
        owners = [n for n in names if node.get_wallet_rpc(n).getaddressinfo(address)["ismine"]]
        assert_equal(len(owners), 1)
        return owners[0]

    def check_wallets(self, node):
        node.stop()
        wallets = os.path.join(node.chaindir, "wallets")
        for name in ("w1", "a b", "locked"):
            write_empty_wallet(os.path.join(wallets, name))
        node.start(["-wallet=w1"])

        # One wallet: reached without -rpcwallet and with it; -generate mines to a new address of it.
        code, out, err = self.cli(node, "getnewaddress")
        assert_equal((code, err, self.owner(node, out.strip(), ["w1"])), (0, "", "w1"))
        code, out, err = self.cli(node, "-generate", "101")
        assert_equal((code, err), (0, ""))
        mined = json.loads(out)
        assert_equal(list(mined), ["address", "blocks"])
        assert_equal(len(mined["blocks"]), 101)
        assert_equal(mined["blocks"][-1], node.best_block_hash())
        assert_equal(self.owner(node, mined["address"], ["w1"]), "w1")
        assert_equal(node.getblock(mined["blocks"][0], 2)["tx"][0]["vout"][0]["scriptPubKey"]["addresses"], [mined["address"]])
        code, out, err = self.cli(node, "-rpcwallet=w1", "-generate")
        assert_equal((code, err, len(json.loads(out)["blocks"])), (0, "", 1))
        self.check_getinfo_one_wallet(node)
        node.stop()

        # Several wallets: the root is refused with a hint, -rpcwallet picks one (a name with a space too).
        names = ["w1", "a b", "locked"]
        node.start(["-wallet=w1", "-wallet=a b", "-wallet=locked"])
        code, out, err = self.cli(node, "getnewaddress")
        assert_equal((code, out), (19, ""))
        assert err.endswith("\nTry adding \"-rpcwallet=<filename>\" option to vorn-cli command line.\n"), err
        assert_equal(self.cli(node, "-generate")[0], 19)
        for name in ("w1", "a b"):
            code, out, err = self.cli(node, "-rpcwallet=" + name, "getnewaddress")
            assert_equal((code, err, self.owner(node, out.strip(), names)), (0, "", name))
        code, out, err = self.cli(node, "-rpcwallet=nosuch", "getnewaddress")
        assert_equal((code, out, err), (18, "", "error code: -18\nerror message:\nRequested wallet does not exist or is not loaded\n"))
        code, out, err = self.cli(node, "-rpcwallet=a b", "-generate")
        assert_equal((code, err), (0, ""))
        assert_equal(self.owner(node, json.loads(out)["address"], names), "a b")
        self.check_getinfo_several_wallets(node, names)

        # -stdinwalletpassphrase: the first line becomes walletpassphrase's passphrase, nothing of it is printed.
        locked = node.get_wallet_rpc("locked")
        locked.encryptwallet(PASSWORD)
        self.assert_locked(locked, True)
        code, out, err = self.cli(node, "-rpcwallet=locked", "-stdinwalletpassphrase", "walletpassphrase", "60",
                                  stdin="wrong\n")
        assert_equal((code, out), (14, ""))
        assert "wrong" not in err
        self.assert_locked(locked, True)
        code, out, err = self.cli(node, "-rpcwallet=locked", "-stdinwalletpassphrase", "walletpassphrase", "60",
                                  stdin=PASSWORD + "\n")
        assert_equal((code, out, err), (0, "", ""))
        self.assert_locked(locked, False)
        code, out, err = self.cli(node, "-rpcwallet=locked", "-getinfo")
        assert json.loads(out)["unlocked_until"] > time.time(), out
        code, out, err = self.cli(node, "-rpcwallet=locked", "-stdinwalletpassphrase", "getnewaddress", stdin=PASSWORD + "\n")
        assert_equal((code, out, err), (1, "", "error: -stdinwalletpassphrase is only applicable for walletpassphrase(change)\n"))
        code, out, err = self.cli(node, "-rpcwallet=locked", "-stdinwalletpassphrase", "walletpassphrase", "60", stdin="")
        assert_equal((code, err), (1, "error: -stdinwalletpassphrase specified but failed to read from standard input\n"))
        node.stop()

    def check_getinfo_one_wallet(self, node):
        """-getinfo with the only wallet: its key pool, fee setting and trusted balance, between chain and relay fields."""
        w1 = node.get_wallet_rpc("w1")
        trusted = w1.getbalances()["mine"]["trusted"]
        assert trusted > 0, trusted  # two coinbases have matured
        for args in ([], ["-rpcwallet=w1"]):
            code, out, err = self.cli(node, *args, "-getinfo")
            assert_equal((code, err), (0, ""))
            info = json.loads(out)
            assert_equal(list(info), ["version", "blocks", "headers", "verificationprogress", "timeoffset", "connections",
                                      "proxy", "difficulty", "chain", "keypoolsize", "paytxfee", "balance", "relayfee",
                                      "warnings"])
            assert_equal(info["keypoolsize"], w1.getwalletinfo()["keypoolsize"])
            assert_equal(info["balance"], float(trusted))

    def check_getinfo_several_wallets(self, node, names):
        """-getinfo with several wallets: each wallet's trusted balance by name; with -rpcwallet, that wallet's fields."""
        trusted = {name: float(node.get_wallet_rpc(name).getbalances()["mine"]["trusted"]) for name in names}
        assert trusted["w1"] > 0 and trusted["a b"] == 0, trusted
        code, out, err = self.cli(node, "-getinfo")
        assert_equal((code, err), (0, ""))
        info = json.loads(out)
        assert_equal(list(info["balances"].items()), [(name, trusted[name]) for name in node.listwallets()])
        for field in ("balance", "keypoolsize", "paytxfee"):
            assert field not in info, info
        code, out, err = self.cli(node, "-rpcwallet=a b", "-getinfo")
        info = json.loads(out)
        assert_equal((code, info["balance"]), (0, trusted["a b"]))
        assert "balances" not in info

    def assert_locked(self, wallet, locked):
        """A locked wallet refuses to refill its key pool (-13); an unlocked one refills it."""
        assert_equal(rpc_error_code(lambda: wallet.keypoolrefill(1)), -13 if locked else None)

if __name__ == "__main__":
    VornCliTest().main()
