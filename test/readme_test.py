#!/usr/bin/env python3
"""Runs what README.md tells a new user to type, exactly as written.

In a temporary copy of the checkout (whose build/ is the tree under test, so
nothing is built again) with a home directory of its own:
  1. a second configure of the tree leaves nothing to rebuild;
  2. ./run.sh starts a regtest node that listens on loopback addresses only,
     and every line it prints works (its "stop" line last);
  3. every line of the README's ```sh blocks runs, in order, in one shell.
     "./test.sh" is skipped (this runs inside it). "./run.sh ..." and the
     programs that stay in the foreground (vornd without -daemon, vorn-qt)
     start in the background, and the next line runs once their RPC answers;
     a line that stops a node waits until that node has exited;
  4. every option named in the README's ```ini blocks is one vornd knows.
Ends with "N passed, N failed" (one check per command line and per block)."""
import argparse
import base64
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The fixed ports the README's commands use (regtest defaults and the ones it
# picks for the second node and the GUI).
README_PORTS = (19443, 19444, 19453, 19454, 19463, 19464)
START_TIMEOUT = 180
STOP_TIMEOUT = 120


class StopReadme(Exception):
    """A node the README's next lines need did not start."""


class Result:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def ok(self, what):
        self.passed += 1
        print("ok   %s" % what, flush=True)

    def fail(self, what, detail=""):
        self.failed += 1
        print("FAIL %s" % what, flush=True)
        if detail:
            print("     " + detail.strip().replace("\n", "\n     "), flush=True)


def port_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def listening_addresses(port):
    """Local addresses of the TCP sockets listening on `port` (IPv4 and IPv6)."""
    found = []
    for path, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        try:
            with open(path) as f:
                lines = f.readlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            local, state = fields[1], fields[3]
            if state != "0A":  # LISTEN
                continue
            addr_hex, port_hex = local.split(":")
            if int(port_hex, 16) != port:
                continue
            raw = bytes.fromhex(addr_hex)
            if width == 8:
                found.append(socket.inet_ntop(socket.AF_INET, raw[::-1]))
            else:
                words = b"".join(raw[i:i + 4][::-1] for i in range(0, 16, 4))
                found.append(socket.inet_ntop(socket.AF_INET6, words))
    return found


def is_loopback(addr):
    return addr.startswith("127.") or addr in ("::1", "::ffff:127.0.0.1")


def copy_checkout(dest, build_dir):
    """The tracked files of the checkout, and build/ pointing at the tree under test."""
    try:
        files = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], check=True,
                               stdout=subprocess.PIPE).stdout.decode().split("\0")
        files = [f for f in files if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for dirpath, dirnames, filenames in os.walk(ROOT):
            rel = os.path.relpath(dirpath, ROOT)
            dirnames[:] = [d for d in dirnames if not (rel == "." and (d.startswith("build") or d.startswith(".")))]
            files += [os.path.normpath(os.path.join(rel, n)) for n in filenames]
    for rel in files:
        src = os.path.join(ROOT, rel)
        if not os.path.isfile(src):
            continue
        target = os.path.join(dest, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(src, target)
    os.symlink(build_dir, os.path.join(dest, "build"))


def readme_blocks(text):
    """(kind, first line number, lines) of every fenced block."""
    blocks = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(\w*)\s*$", lines[i])
        if m and m.group(1):
            kind, start, body = m.group(1), i + 2, []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            blocks.append((kind, start, body))
        i += 1
    return blocks


def option_value(tokens, name):
    for t in tokens:
        if t.startswith(name + "="):
            return t
    return None


def node_key(tokens):
    """What tells one node from another in a command: its data directory and RPC port."""
    return (option_value(tokens, "-datadir"), option_value(tokens, "-rpcport"))


def runs_in_foreground(tokens):
    if not tokens:
        return False
    prog = os.path.basename(tokens[0])
    ends_at_once = {"-daemon", "-version", "-help", "-?", "-h"}
    return prog in ("vornd", "vorn-qt") and not ends_at_once.intersection(tokens)


class Session:
    """One bash process that runs the README's lines in order."""

    def __init__(self, cwd, env, logdir):
        self.cwd = cwd
        self.env = env
        self.logdir = logdir
        self.background = {}  # node key -> [Popen]
        self.runsh = None
        self.proc = subprocess.Popen(["bash", "--noprofile", "--norc"], cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     start_new_session=True)
        self.counter = 0

    def run(self, line, timeout=300, record=True):
        """Runs one line in the shell; (exit status, output)."""
        self.counter += 1
        mark = "__README_DONE_%d__" % self.counter
        self.proc.stdin.write("%s\necho \"%s $?\"\n" % (line, mark))
        self.proc.stdin.flush()
        out = []
        deadline = time.time() + timeout
        while True:
            got = self.proc.stdout.readline()
            if not got:
                return 255, "".join(out) + "(the shell ended)"
            if got.startswith(mark):
                if not record:
                    return int(got.split()[1]), "".join(out)
                with open(os.path.join(self.logdir, "transcript.txt"), "a") as t:
                    t.write("$ %s\n%s" % (line, "".join(out)))
                return int(got.split()[1]), "".join(out)
            out.append(got)
            if time.time() > deadline:
                return 124, "".join(out) + "(timed out)"

    def start_background(self, line, tokens, name):
        """Starts a foreground program as the shell would, with the shell's variables."""
        log = open(os.path.join(self.logdir, "%s-%d.log" % (name, self.counter)), "w")
        status, env_dump = self.run("env -0 | base64 -w0; echo", record=False)
        env = dict(self.env)
        if status == 0:
            raw = base64.b64decode(env_dump.strip().splitlines()[-1])
            env = dict(kv.split("=", 1) for kv in raw.decode(errors="replace").split("\0") if "=" in kv)
        proc = subprocess.Popen(["bash", "-c", line], cwd=self.cwd, env=env, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        proc.log_path = log.name
        return proc

    def wait_rpc(self, proc, cli_args):
        deadline = time.time() + START_TIMEOUT
        while time.time() < deadline:
            if proc.poll() is not None:
                return False
            status, _ = self.run("build/src/vorn-cli -regtest %s getblockcount >/dev/null 2>&1" % cli_args,
                                 record=False)
            if status == 0:
                return True
            time.sleep(0.5)
        return False

    def wait_exit(self, procs):
        for p in procs:
            try:
                p.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                return False
        return True

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(30)
        except (OSError, subprocess.TimeoutExpired):
            pass
        procs = [p for ps in self.background.values() for p in ps]
        if self.runsh:
            procs.append(self.runsh)
        for p in procs + [self.proc]:
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except OSError:
                    pass
        for p in procs:
            try:
                p.wait(60)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)


def kill_daemons(copy):
    """Nodes the README started with -daemon: their PID files are in the copy."""
    for dirpath, _, filenames in os.walk(copy):
        if "vornd.pid" in filenames:
            try:
                pid = int(open(os.path.join(dirpath, "vornd.pid")).read().strip())
                os.kill(pid, signal.SIGTERM)
            except (OSError, ValueError):
                pass


def start_runsh(session, args, result, what):
    if session.runsh and session.runsh.poll() is None:
        session.run("build/src/vorn-cli -regtest -datadir=\"$PWD/.vorn-regtest\" stop >/dev/null 2>&1")
        if not session.wait_exit([session.runsh]):
            result.fail(what, "the earlier ./run.sh node did not stop")
            return False
    # The node before it may hold its ports for a moment after it exited.
    deadline = time.time() + 60
    while not all(port_free(p) for p in README_PORTS[:2]) and time.time() < deadline:
        time.sleep(0.5)
    proc = session.start_background("./run.sh " + " ".join(args), ["./run.sh"] + args, "run.sh")
    session.runsh = proc
    if not session.wait_rpc(proc, "-datadir=\"$PWD/.vorn-regtest\""):
        result.fail(what, "the node did not answer; its output:\n" + open(proc.log_path).read()[-3000:])
        return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--keep", action="store_true", help="keep the temporary copy")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    result = Result()

    # 1. A second configure of the tree finds nothing to rebuild.
    cfg = subprocess.run([os.path.join(ROOT, "contrib", "configure.sh"), build_dir], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    # A dry run would always plan a CMake run after the check of the globbed
    # directories; the real build shows what is out of date.
    dry = subprocess.run(["ninja", "-C", build_dir], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    steps = [l for l in dry.stdout.splitlines() if re.match(r"^\[\d+/\d+\] ", l) and "Re-checking globbed" not in l]
    if cfg.returncode == 0 and dry.returncode == 0 and not steps and "ninja: no work to do." in dry.stdout:
        result.ok("a second configure of the tree leaves nothing to rebuild")
    else:
        result.fail("a second configure of the tree leaves nothing to rebuild", cfg.stdout[-2000:] + dry.stdout[-2000:])

    # Another test of the run may hold one of them for a moment.
    deadline = time.time() + 120
    busy = [p for p in README_PORTS if not port_free(p)]
    while busy and time.time() < deadline:
        time.sleep(1)
        busy = [p for p in README_PORTS if not port_free(p)]
    if busy:
        result.fail("the README's ports are free", "in use: %s (another node?)" % busy)
        print("%d passed, %d failed" % (result.passed, result.failed))
        return 1

    tmp = tempfile.mkdtemp(prefix="vorn_readme_")
    copy = os.path.join(tmp, "checkout")
    home = os.path.join(tmp, "home")
    logs = os.path.join(tmp, "logs")
    os.makedirs(home)
    os.makedirs(logs)
    copy_checkout(copy, build_dir)
    env = {k: v for k, v in os.environ.items() if not k.startswith("VORN_")}
    env["HOME"] = home
    xvfb = None
    if shutil.which("Xvfb"):
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                 "-noreset"],
                                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        os.close(w)
        with os.fdopen(r) as f:
            env["DISPLAY"] = ":" + f.readline().strip()
    env["QT_QPA_PLATFORM"] = "xcb"

    session = Session(copy, env, logs)
    try:
        # 2. ./run.sh and the lines it prints.
        what = "./run.sh starts the node"
        if start_runsh(session, [], result, what):
            result.ok(what)
            for port in (19443, 19444):
                addrs = listening_addresses(port)
                what = "the node listens on loopback addresses only (port %d)" % port
                if addrs and all(is_loopback(a) for a in addrs):
                    result.ok(what + ": " + ", ".join(addrs))
                else:
                    result.fail(what, "listening on %s" % addrs)
            printed = [l[2:] for l in open(session.runsh.log_path).read().splitlines() if l.startswith("  ")]
            printed.sort(key=lambda l: l.rstrip().endswith(" stop"))
            for line in printed:
                status, out = session.run(line)
                what = "printed by ./run.sh: " + line
                if status != 0:
                    result.fail(what, out[-2000:])
                elif line.rstrip().endswith(" stop") and not session.wait_exit([session.runsh]):
                    result.fail(what, "the node did not exit")
                else:
                    result.ok(what)
            if not printed:
                result.fail("./run.sh prints how to talk to the node")
        if session.runsh.poll() is None:
            session.run("build/src/vorn-cli -regtest -datadir=\"$PWD/.vorn-regtest\" stop >/dev/null 2>&1")
            session.wait_exit([session.runsh])
        shutil.rmtree(os.path.join(copy, ".vorn-regtest"), ignore_errors=True)

        # 3. The README's shell blocks, in order.
        readme = open(os.path.join(copy, "README.md")).read()
        blocks = readme_blocks(readme)
        known = set(re.findall(r"^\s+-([a-z0-9]+)", subprocess.run(
            [os.path.join(build_dir, "src", "vornd"), "-help", "-help-debug"], stdout=subprocess.PIPE, text=True,
            env=env).stdout, re.M))
        for kind, start, body in blocks:
            if kind == "ini":
                bad = []
                for line in body:
                    m = re.match(r"^#?([a-z0-9]+)=", line.strip())
                    if m and m.group(1) not in known:
                        bad.append(m.group(1))
                what = "README.md:%d: the options of the ini block are vornd's" % start
                if bad:
                    result.fail(what, "unknown: %s" % bad)
                else:
                    result.ok(what)
                continue
            if kind != "sh":
                continue
            for offset, line in enumerate(body):
                command = re.sub(r"\s+#.*$", "", line).strip()
                if not command:
                    continue
                what = "README.md:%d: %s" % (start + offset, command)
                try:
                    tokens = shlex.split(command)
                except ValueError:
                    tokens = []
                if tokens[:1] == ["./test.sh"]:
                    print("skip %s (this test runs inside it)" % what, flush=True)
                    continue
                if tokens[:1] == ["./run.sh"]:
                    if not start_runsh(session, tokens[1:], result, what):
                        # What follows talks to that node.
                        raise StopReadme()
                    result.ok(what)
                    continue
                if runs_in_foreground(tokens):
                    key = node_key(tokens)
                    proc = session.start_background(command, tokens, os.path.basename(tokens[0]))
                    session.background.setdefault(key, []).append(proc)
                    cli_args = " ".join(t for t in key if t)
                    if session.wait_rpc(proc, cli_args):
                        result.ok(what)
                    else:
                        result.fail(what, "did not answer; its output:\n" + open(proc.log_path).read()[-3000:])
                    continue
                status, out = session.run(command)
                if status != 0:
                    result.fail(what, "exit status %d:\n%s" % (status, out[-3000:]))
                    continue
                if tokens and tokens[-1] == "stop" and os.path.basename(tokens[0]) == "vorn-cli":
                    key = node_key(tokens)
                    waiting = list(session.background.pop(key, []))
                    if key[0] == "-datadir=$PWD/.vorn-regtest" and session.runsh:
                        waiting.append(session.runsh)
                    if not session.wait_exit([p for p in waiting if p]):
                        result.fail(what, "the node did not exit")
                        continue
                result.ok(what)
        if not any(kind == "sh" for kind, _, _ in blocks):
            result.fail("README.md has shell blocks")
    except StopReadme:
        print("the lines after it were not run", flush=True)
    finally:
        session.close()
        kill_daemons(copy)
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        if result.failed or args.keep:
            print("logs kept in %s" % logs)
        else:
            shutil.rmtree(tmp, ignore_errors=True)

    print("readme: %d passed, %d failed" % (result.passed, result.failed))
    return 1 if result.failed else 0


if __name__ == "__main__":
    sys.exit(main())
