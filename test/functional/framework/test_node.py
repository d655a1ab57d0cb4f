"""Starts and stops one vornd -regtest process with its own data directory and ports."""
import os
import re
import subprocess
import time
import urllib.parse

from .authproxy import AuthServiceProxy, HTTPError, JSONRPCException
from .util import TIMEOUT_FACTOR, non_loopback_listeners, wait_until

RPC_IN_WARMUP = -28
START_TIMEOUT = 60 * TIMEOUT_FACTOR
STOP_TIMEOUT = 60 * TIMEOUT_FACTOR


class TestNode:
    def __init__(self, index, datadir, vornd, ports, extra_args=None):
        self.index = index
        self.datadir = datadir
        self.vornd = vornd
        self.p2p_port = ports.get()
        self.rpc_port = ports.get()
        # The onion service target is bound even without Tor; its default port is the same for every node.
        self.onion_port = ports.get()
        self.extra_args = list(extra_args or [])
        # Words put before the program, e.g. ["prlimit", "--nofile=1024:1024", "--"]; the process stays vornd's.
        self.launch_prefix = []
        self.process = None
        self.rpc = None
        self.stdout_path = os.path.join(datadir, "stdout.txt")
        self.stderr_path = os.path.join(datadir, "stderr.txt")
        os.makedirs(datadir, exist_ok=True)

    @property
    def chaindir(self):
        return os.path.join(self.datadir, "regtest")

    @property
    def cookie_path(self):
        return os.path.join(self.chaindir, ".cookie")

    @property
    def debug_log(self):
        return os.path.join(self.chaindir, "debug.log")

    def base_args(self):
        return [
            self.vornd, "-regtest", "-datadir=" + self.datadir,
            "-port=%d" % self.p2p_port, "-rpcport=%d" % self.rpc_port,
            "-bind=127.0.0.1", "-bind=127.0.0.1:%d=onion" % self.onion_port, "-listenonion=0", "-dnsseed=0", "-rest",
            "-printtoconsole=0", "-upnp=0", "-discover=0", "-debuglockorder",
        ]

    def launch(self, extra_args=None, stdin=None):
        """Starts the process without waiting for it (tests of start-up errors use this)."""
        args = self.launch_prefix + self.base_args() + self.extra_args + list(extra_args or [])
        self.stdout = open(self.stdout_path, "ab")
        self.stderr = open(self.stderr_path, "ab")
        self.process = subprocess.Popen(args, stdout=self.stdout, stderr=self.stderr, stdin=stdin or subprocess.DEVNULL)
        return self.process

    def start(self, extra_args=None, user=None, password=None):
        self.launch(extra_args)
        self.wait_for_rpc(user, password)

    def wait_for_rpc(self, user=None, password=None, interval=0.05):
        """Waits until the RPC server answers past its warm-up, asking again every interval seconds."""
        deadline = time.time() + START_TIMEOUT
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("vornd exited during start-up with %d: %s" % (self.process.returncode, self.read_stderr()))
            try:
                if user is None:
                    if not os.path.exists(self.cookie_path):
                        time.sleep(interval)
                        continue
                    with open(self.cookie_path) as f:
                        cookie_user, cookie_password = f.read().strip().split(":", 1)
                    self.rpc = self.proxy(cookie_user, cookie_password)
                else:
                    self.rpc = self.proxy(user, password)
                self.rpc.uptime()
                exposed = non_loopback_listeners(self.process.pid)
                if exposed:
                    raise AssertionError("node %d listens beyond loopback: %s" % (self.index, exposed))
                return
            except JSONRPCException as e:
                if e.error["code"] != RPC_IN_WARMUP:
                    raise
            except (OSError, HTTPError, ValueError):
                pass
            time.sleep(interval)
        self.kill()
        raise AssertionError("vornd did not answer RPC within %d s" % START_TIMEOUT)

    def proxy(self, user, password, path="/", timeout=120):
        return AuthServiceProxy("127.0.0.1", self.rpc_port, user, password, timeout=timeout * TIMEOUT_FACTOR, path=path)

    def get_wallet_rpc(self, wallet_name):
        """A client of the wallet wallet_name: requests go to "/wallet/<percent-encoded name>" with the node's credentials."""
        return self.proxy(self.rpc._user, self.rpc._password, path="/wallet/" + urllib.parse.quote(wallet_name, safe=""))

    def __getattr__(self, name):
        if name.startswith("_") or self.rpc is None:
            raise AttributeError(name)
        return getattr(self.rpc, name)

    def stop(self, expected_code=0):
        """Asks the node to stop over RPC and waits for its exit status."""
        self.rpc.stop()
        return self.wait_for_exit(expected_code)

    def wait_for_exit(self, expected_code=0, timeout=STOP_TIMEOUT):
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("vornd did not exit within %d s" % timeout)
        self.close_files()
        self.rpc = None
        if expected_code is not None and code != expected_code:
            raise AssertionError("vornd exited with %d, expected %d: %s" % (code, expected_code, self.read_stderr()))
        return code

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.close_files()

    def close_files(self):
        for f in (getattr(self, "stdout", None), getattr(self, "stderr", None)):
            if f is not None and not f.closed:
                f.close()

    def running(self):
        return self.process is not None and self.process.poll() is None

    def read_stderr(self):
        return read_text(self.stderr_path)

    def read_stdout(self):
        return read_text(self.stdout_path)

    def sanitizer_reports(self):
        """The lines of stderr where a sanitizer of an instrumented build reported an error."""
        return [line for line in self.read_stderr().splitlines() if SANITIZER_REPORT.search(line)]

    def read_debug_log(self):
        return read_text(self.debug_log)

    def tip(self):
        """Height of the active tip, from getmininginfo."""
        return self.rpc.getmininginfo()["blocks"]

    def wait_for_height(self, height, timeout=60):
        wait_until(lambda: self.tip() >= height, timeout, what="height %d on node %d" % (height, self.index))

    def rest(self, path):
        """GET /rest/<path>; returns (status, body bytes)."""
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.rpc_port, timeout=60)
        try:
            conn.request("GET", "/rest/" + path)
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def best_block_hash(self):
        import json
        status, body = self.rest("chaininfo.json")
        if status != 200:
            raise AssertionError("/rest/chaininfo.json answered %d" % status)
        return json.loads(body)["bestblockhash"]

    def rest_json(self, path):
        import json
        status, body = self.rest(path)
        if status != 200:
            raise AssertionError("/rest/%s answered %d: %r" % (path, status, body[:200]))
        return json.loads(body)

    def header(self, block_hash):
        return self.rest_json("headers/1/%s.json" % block_hash)[0]

    def block_hash(self, height):
        return self.rest_json("blockhashbyheight/%d.json" % height)["blockhash"]


# A sanitizer's first line: "==PID==ERROR: AddressSanitizer: ...", "ERROR: LeakSanitizer: ...",
# "WARNING: ThreadSanitizer: ...", or UBSan's "file:line:col: runtime error: ...".
SANITIZER_REPORT = re.compile(r"(ERROR|WARNING): [A-Za-z]+Sanitizer\b|: runtime error: ")


def read_text(path):
    """The file's text, or "" when it cannot be read (not written yet)."""
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""
