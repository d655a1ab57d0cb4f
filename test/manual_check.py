"""Checks that the operator's manual (the doc/ pages the vornd package
installs) names only what exists: every option is one a program's -help
lists, every RPC one that "help" of a running node lists, every REST path
answers 200 on a running node, every ZMQ topic is one the node publishes,
every error code is the node's, every unit setting is in the unit, every
installed path is in the packages, and every file of the data directory is
one the node makes. The other way round, the REST and ZMQ pages name every
path and topic the node has. Used by packaging_test.py."""
import base64
import http.client
import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Backticked words that are neither options, commands, topics nor files: the
# service's user and group, the programs and packages, Tor's group.
OTHER_WORDS = {"vorn", "vornd", "vorn-qt", "vorn-cli", "vorn-tx", "debian-tor", "tor"}
# Paths of other software that the pages mention.
FOREIGN_PATHS = {"/etc/tor/torrc"}
# Programs whose command lines the pages show; only ours are parsed.
OUR_PROGRAMS = ("vornd", "vorn-cli", "vorn-qt")
REST_FORMATS = ("bin", "hex", "json")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Node:
    """A throw-away regtest node with REST, a transaction index, a wallet and
    every ZMQ topic, whose data directory holds the files it makes."""

    def __init__(self, vornd, vorn_cli, topics, rpcauth_line):
        self.datadir = tempfile.mkdtemp(prefix="vorn-manual-")
        self.port = free_port()
        self.vorn_cli = vorn_cli
        zmq = ["-zmqpub%s=tcp://127.0.0.1:%d" % (t, free_port()) for t in topics]
        self.args = ["-regtest", "-datadir=" + self.datadir, "-rpcport=%d" % self.port]
        self.process = subprocess.Popen(
            [vornd] + self.args + ["-port=%d" % free_port(), "-bind=127.0.0.1", "-listenonion=0", "-dnsseed=0",
                                   "-upnp=0", "-discover=0", "-printtoconsole=0", "-rest", "-txindex", "-server",
                                   "-" + rpcauth_line] + zmq,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.cli("-rpcwait", "getblockcount")

    def cli(self, *args):
        r = subprocess.run([self.vorn_cli] + self.args + list(args), capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError("vorn-cli %s: %s" % (" ".join(args), r.stderr.strip()))
        return r.stdout.strip()

    def get(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            conn.request("GET", path)
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def post(self, path, user, password, body):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            auth = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
            conn.request("POST", path, json.dumps(body), {"Authorization": "Basic " + auth})
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def stop(self):
        try:
            self.cli("stop")
            self.process.wait(timeout=120)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()

    def files(self):
        """Every path below the data directory, relative to it and to the network's directory."""
        found = set()
        for base in (self.datadir, os.path.join(self.datadir, "regtest")):
            for dirpath, dirnames, filenames in os.walk(base):
                for name in dirnames + filenames:
                    rel = os.path.relpath(os.path.join(dirpath, name), base)
                    found.update((rel, rel + "/", name))
        return found


def json_keys(value):
    """Every member name in a JSON value."""
    if isinstance(value, dict):
        return set(value) | set().union(*(json_keys(v) for v in value.values()))
    if isinstance(value, list):
        return set().union(*(json_keys(v) for v in value)) if value else set()
    return set()


def spans_and_blocks(text):
    """The page's inline code spans (outside fenced blocks) and its fenced
    blocks as (language, lines)."""
    spans, blocks = [], []
    prose = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        fence = re.match(r"^```(\w*)", lines[i])
        if fence:
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            blocks.append((fence.group(1), lines[i + 1:j]))
            i = j + 1
            continue
        prose.append(lines[i])
        i += 1
    for span in re.findall(r"`([^`]+)`", "\n".join(prose)):
        spans.append(" ".join(span.replace("\\|", "|").split()))
    return spans, blocks


def command_lines(lines):
    """Shell lines of a console block, continuations joined, comments and sudo dropped."""
    joined, current = [], ""
    for line in lines:
        current += line.rstrip("\\").strip() + " "
        if not line.endswith("\\"):
            joined.append(current.split(" #", 1)[0].strip())
            current = ""
    out = []
    for line in joined:
        words = shlex.split(line, posix=True) if line else []
        while words and words[0] == "sudo":
            words = words[1:]
            if words[:1] == ["-u"]:
                words = words[2:]
        if words:
            out.append(words)
    return out


class ManualChecker:
    def __init__(self, res, build_dir, root):
        self.res = res
        self.root = root
        self.vornd = os.path.join(build_dir, "src", "vornd")
        self.vorn_cli = os.path.join(build_dir, "src", "vorn-cli")
        import operator_files
        self.operator_files = operator_files
        self.options = {
            "vornd": self.help_options([self.vornd, "-help", "-help-debug"]),
            "vorn-cli": self.help_options([self.vorn_cli, "-help"]),
        }
        self.options["vorn-qt"] = self.options["vornd"]
        self.topics = sorted(name[len("zmqpub"):] for name in self.options["vornd"]
                             if name.startswith("zmqpub") and not name.endswith("hwm"))
        unit = open(os.path.join(root, "usr/lib/systemd/system/vornd.service")).read()
        self.unit = {}
        for line in unit.splitlines():
            if "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                self.unit[key] = value
        self.protocol_h = open(os.path.join(ROOT, "src/rpc/protocol.h")).read()
        # The program's texts: names of files it makes only in some runs (a
        # test network's directory, the onion service's key).
        self.strings = subprocess.run(["strings", "-n", "4", self.vornd], capture_output=True, text=True).stdout
        self.string_set = set(self.strings.split("\n"))

    def help_options(self, args):
        """{option name: its parameter as -help shows it ("<owner|group|all>")}."""
        text = self.operator_files.program_output(args)
        return {o.name: o.param for _, opts in self.operator_files.parse_help(text) for o in opts}

    def values_of(self, program, name):
        """The values -help allows for the option, or None when it does not list them."""
        param = self.options[program].get(name, "")
        alternatives = re.fullmatch(r"<([a-z0-9]+(?:\|[a-z0-9]+)+)>", param)
        if alternatives:
            return set(alternatives.group(1).split("|"))
        if name == "debug":
            listed = re.search(r"<category> can be: ([a-z0-9, ]+)\.", " ".join(self.help_text.split()))
            return set(listed.group(1).replace(" ", "").split(",")) | {"0", "1"} if listed else None
        return None

    # --- the classes of names --------------------------------------------
    def option(self, program, word, page, problems):
        m = re.match(r"^-{1,2}([a-z][a-z0-9-]*)(<topic>hwm)?", word)
        if not m:
            return
        name = m.group(1)
        known = self.options[program]
        if m.group(2) or name == "zmqpub" and "<topic>" in word:
            ok = all(name + t + ("hwm" if m.group(2) else "") in known for t in self.topics)
        else:
            ok = name in known or (name.startswith("no") and name[2:] in known) or (name == "help" and "?" in known)
        if not ok:
            problems.append("%s: %s names %s, which %s -help does not list" % (page, word, "-" + name, program))
            return
        value = word.split("=", 1)[1] if "=" in word else None
        allowed = self.values_of(program, name) if value is not None and not value.startswith("<") else None
        if allowed is not None and value not in allowed:
            problems.append("%s: %s is none of the values %s -help gives (%s)" % (page, word, program,
                                                                                 ", ".join(sorted(allowed))))

    def rpc(self, name, page, problems):
        if name not in self.rpcs:
            problems.append("%s: no RPC command %s" % (page, name))

    def data_file(self, rel, page, problems):
        # Some files are written at shutdown: decided once the node has stopped.
        self.deferred.append((self.data_file_now, rel, page, problems))

    def data_file_now(self, rel, page, problems):
        rel = rel.lstrip("/")
        first = rel.split("/", 1)[0]
        if rel in self.node_files or rel.rstrip("/") in self.node_files:
            return
        # Made only in some runs (a test network, Tor, a backup): the node's own name for it.
        if "/" not in rel.rstrip("/") and len(first.rstrip("/")) >= 6 and first.rstrip("/") in self.strings:
            return
        problems.append("%s: %s is no file or directory of the node's data directory" % (page, rel))

    def path(self, word, page, problems):
        path = word.rstrip(".,;:)")
        if path.startswith("/var/lib/vornd"):
            rest = path[len("/var/lib/vornd"):]
            if rest.strip("/"):
                self.data_file(rest, page, problems)
            return
        if path.startswith("~/.vorn/"):
            self.data_file(path[len("~/.vorn/"):], page, problems)
            return
        if path == self.unit_conf or path in FOREIGN_PATHS or path in ("/etc/vorn",) or os.path.exists(path) and \
                path in ("/tmp", "/dev"):
            return
        if path.startswith("/") and not os.path.exists(os.path.join(self.root, path.lstrip("/"))):
            problems.append("%s: %s is in neither package" % (page, path))

    def relative(self, word, page, problems):
        if word.endswith(".md"):
            if not os.path.isfile(os.path.join(ROOT, "doc", word)):
                problems.append("%s: no page %s" % (page, word))
        elif os.path.exists(os.path.join(ROOT, word)):
            return  # a file of the source tree
        else:
            self.data_file(word, page, problems)

    def rest(self, template, page, problems):
        template = re.sub(r"\[[^\]]*\]", "", template)
        m = re.match(r"^(.*)\.<([a-z|]+)>$", template) or re.match(r"^(.*)\.([a-z]+)$", template)
        if not m:
            problems.append("%s: the REST path %s has no format" % (page, template))
            return
        base, formats = m.group(1), m.group(2).split("|")
        if "<txid>-0" not in base:
            base = base.replace("<txid>-<n>", "<txid>-0")
        path = (base.replace("<txid>", self.txid).replace("<hash>", self.block_hash).replace("<count>", "1")
                .replace("<height>", "1").replace("<n>", "0"))
        if "<" in path or not set(formats) <= set(REST_FORMATS):
            problems.append("%s: cannot fill in the REST path %s" % (page, template))
            return
        for fmt in formats:
            status, body = self.node.get("%s.%s" % (path, fmt))
            if status != 200:
                problems.append("%s: GET %s.%s answers %d %r" % (page, path, fmt, status, body[:100]))
            elif fmt == "json":
                self.json_keys |= json_keys(json.loads(body))

    def cli_words(self, words, page, problems):
        """A vorn-cli command line: its options, then the command (and help's topic)."""
        i = 1
        while i < len(words) and words[i].startswith("-"):
            self.option("vorn-cli", words[i], page, problems)
            i += 1
        if i < len(words):
            self.rpc(words[i], page, problems)
            if words[i] == "help" and i + 1 < len(words):
                self.rpc(words[i + 1], page, problems)

    def span(self, span, page, problems):
        words = span.split()
        if words[0] in OUR_PROGRAMS and len(words) > 1:
            if words[0] == "vorn-cli":
                self.cli_words(words, page, problems)
            else:
                for w in words[1:]:
                    self.option(words[0], w, page, problems)
            return
        if len(words) > 1:
            for w in words[1:]:
                if w.startswith("/"):
                    self.path(w, page, problems)
            return
        word = words[0]
        if re.match(r"^-{1,2}[a-z]", word):
            self.option("vornd", word, page, problems)
        elif word == "/rest/" or re.match(r"^(application|text)/", word):
            return
        elif word.startswith("/rest/"):
            self.rest(word, page, problems)
        elif word.startswith("/wallet/"):
            status, body = self.node.post("/wallet/" + self.wallet, self.user, self.password,
                                          {"method": "getwalletinfo", "params": [], "id": 1})
            if status != 200:
                problems.append("%s: POST /wallet/<name> answers %d %r" % (page, status, body[:100]))
        elif word.startswith(("/", "~/")):
            self.path(word, page, problems)
        elif "://" in word or word.startswith("<"):
            return
        elif re.match(r"^RPC_[A-Z_]+$", word):
            if not re.search(r"\b%s = -?\d+," % word, self.protocol_h):
                problems.append("%s: no error code %s" % (page, word))
        elif re.match(r"^[A-Z][A-Za-z]+=", word):
            key, value = word.split("=", 1)
            if value and self.unit.get(key) != value:
                problems.append("%s: the unit has no %s" % (page, word))
        elif re.match(r"^[a-z][a-z0-9]*=", word):
            self.option("vornd", "-" + word, page, problems)
        elif word == "__cookie__":
            if not self.cookie.startswith("__cookie__:"):
                problems.append("%s: the cookie does not start with __cookie__:" % page)
        elif "/" in word or re.match(r"^\.?[\w-]+\.[a-z]+$", word):
            self.relative(word, page, problems)
        elif re.match(r"^[a-z][a-z0-9_]*$", word):
            self.deferred.append((self.bare_word, word, page, problems))
        elif re.match(r"^[a-z][A-Za-z0-9]*$", word):
            # A field of a REST answer (chainHeight).
            self.deferred.append((self.bare_word, word, page, problems))

    def bare_word(self, word, page, problems):
        """A command, topic, field of an RPC or REST answer, file, permission or one of OTHER_WORDS."""
        if not (word in self.rpcs or word in self.topics or word in OTHER_WORDS or word in self.node_files
                or word in self.json_keys or re.search(r'"%s"' % re.escape(word), self.rpc_help)
                or "'%s'" % word in self.help_text or word in self.string_set):
            problems.append("%s: %s is no RPC command, ZMQ topic, answer field or file" % (page, word))

    def block(self, language, lines, page, problems):
        if language == "ini":
            for line in lines:
                if line.strip() and not line.startswith("#"):
                    self.option("vornd", "-" + line.split("=", 1)[0].strip(), page, problems)
        elif language in ("console", "sh"):
            for words in command_lines(lines):
                if words[0] == "vorn-cli":
                    self.cli_words(words, page, problems)
                elif words[0] in OUR_PROGRAMS:
                    for w in words[1:]:
                        if w.startswith("-"):
                            self.option(words[0], w, page, problems)
                for w in words[1:]:
                    for url in re.findall(r"http://127\.0\.0\.1:(\d+)(/\S*)", w):
                        port, path = url
                        if port not in self.port_help:
                            problems.append("%s: %s is no default RPC port" % (page, port))
                        if path.startswith("/rest/"):
                            self.rest(path, page, problems)
                    # The arguments of vorn-cli are the command's (a file it writes).
                    if w.startswith(("/", "~/")) and words[0] != "vorn-cli":
                        self.path(w, page, problems)

    def check_rpcauth(self):
        """The shipped script makes a line the node accepts."""
        script = os.path.join(self.root, "usr/share/doc/vornd/examples/rpcauth.py")
        r = subprocess.run(["python3", script, "manualcheck", "--json"], capture_output=True, text=True, timeout=60)
        made = json.loads(r.stdout)
        return made["username"], made["password"], "rpcauth=" + made["rpcauth"]

    def run(self, pages):
        res = self.res
        self.deferred = []
        self.json_keys = set()
        self.help_text = self.operator_files.program_output([self.vornd, "-help", "-help-debug"])
        self.user, self.password, rpcauth_line = self.check_rpcauth()
        self.node = Node(self.vornd, self.vorn_cli, self.topics, rpcauth_line)
        try:
            status, body = self.node.post("/", self.user, self.password,
                                          {"method": "getblockcount", "params": [], "id": 1})
            res.check(status == 200, "the rpcauth line of share/rpcauth/rpcauth.py logs in", body[:200])
            # The JSON-RPC request's and reply's members.
            self.json_keys |= {"method", "params", "id", "null"} | json_keys(json.loads(body))
            self.wallet = "manual"
            self.node.cli("createwallet", self.wallet)
            address = self.node.cli("-rpcwallet=" + self.wallet, "getnewaddress")
            self.block_hash = json.loads(self.node.cli("generatetoaddress", "101", address))[0]
            self.txid = json.loads(self.node.cli("getblock", self.block_hash))["tx"][0]
            self.node.cli("-rpcwallet=" + self.wallet, "backupwallet",
                          os.path.join(self.node.datadir, "backup-manual.dat"))
            self.rpcs = set()
            for line in self.node.cli("help").splitlines():
                if line and not line.startswith("=="):
                    self.rpcs.add(line.split()[0])
            self.rpc_help = "\n".join(self.node.cli("help", name) for name in sorted(self.rpcs))
            self.cookie = open(os.path.join(self.node.datadir, "regtest", ".cookie")).read()
            self.port_help = self.operator_files.program_output([self.vornd, "-help"])
            self.unit_conf = re.search(r"-conf=(\S+)", self.unit["ExecStart"]).group(1)
            # Files of the running node, then those written at shutdown.
            self.node_files = self.node.files()
            problems = {}
            for page in pages:
                text = open(os.path.join(self.root, "usr/share/doc/vornd", page)).read()
                problems[page] = []
                spans, blocks = spans_and_blocks(text)
                for span in spans:
                    self.span(span, page, problems[page])
                for language, lines in blocks:
                    self.block(language, lines, page, problems[page])
                for code, name in re.findall(r"^\| (-?\d+) \| `(RPC_\w+)`", text, re.M):
                    if not re.search(r"\b%s = %s," % (name, code), self.protocol_h):
                        problems[page].append("%s: %s is not %s" % (page, name, code))
        finally:
            self.node.stop()
        self.node_files |= self.node.files()
        shutil.rmtree(self.node.datadir, ignore_errors=True)
        for check, word, page, page_problems in self.deferred:
            check(word, page, page_problems)
        for page in pages:
            res.check(not problems[page], "%s names only what exists" % page, "\n".join(problems[page]))
        rest = open(os.path.join(self.root, "usr/share/doc/vornd/rest.md")).read()
        source = open(os.path.join(ROOT, "src/rest.cpp")).read()
        prefixes = re.findall(r'\{"(/rest/[^"]*)", Rest\w+\}', source)
        missing = [p for p in prefixes if "`" + p not in rest]
        res.check(prefixes and not missing, "rest.md describes all %d REST paths" % len(prefixes), missing)
        zmq = open(os.path.join(self.root, "usr/share/doc/vornd/zmq.md")).read()
        missing = [t for t in self.topics if "`-zmqpub%s`" % t not in zmq or "`%s`" % t not in zmq]
        res.check(self.topics and not missing, "zmq.md describes all %d ZMQ topics" % len(self.topics), missing)


def check_manual(res, build_dir, root, pages):
    ManualChecker(res, build_dir, root).run(pages)
