"""Assertions, waiting, port selection and file access shared by the functional tests."""
import os
import pwd
import shutil
import socket
import stat
import tempfile
import time

from .authproxy import JSONRPCException

# Ports of one runner slot: [base, base + PORTS_PER_SLOT). The runner sets
# VORN_PORT_BASE per run (below the kernel's ephemeral range) and
# VORN_PORT_SLOT per parallel job, so concurrent tests never share a port.
PORTS_PER_SLOT = 40
DEFAULT_PORT_BASE = 11000


class PortAllocator:
    """Hands out ports of this test's slot that are free on 127.0.0.1 right now."""

    def __init__(self):
        base = int(os.environ.get("VORN_PORT_BASE", DEFAULT_PORT_BASE))
        slot = int(os.environ.get("VORN_PORT_SLOT", "0"))
        self._next = base + slot * PORTS_PER_SLOT
        self._end = self._next + PORTS_PER_SLOT

    def get(self):
        while self._next < self._end:
            port = self._next
            self._next += 1
            if port_is_free(port):
                return port
        raise RuntimeError("no free port left in this runner slot")


def port_is_free(port):
    # As the node binds (its listeners and the RPC server set SO_REUSEADDR): a port that an earlier test's
    # closed connections hold in TIME_WAIT is free for it, one that something listens on is not.
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


# Sanitized builds run several times slower; their stages stretch every wait by this factor.
TIMEOUT_FACTOR = float(os.environ.get("VORN_TIMEOUT_FACTOR", "1"))


def wait_until(predicate, timeout=30, interval=0.05, what="condition"):
    deadline = time.time() + timeout * TIMEOUT_FACTOR
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


def assert_equal(a, b, *more):
    for other in (b,) + more:
        if a != other:
            raise AssertionError("not equal: %r != %r" % (a, other))


def assert_greater_than(a, b):
    if not a > b:
        raise AssertionError("%r is not greater than %r" % (a, b))


def assert_raises_rpc_error(code, message, fn, *args, **kwargs):
    """fn must fail with the JSON-RPC error code; message (if not None) must be part of its text."""
    try:
        fn(*args, **kwargs)
    except JSONRPCException as e:
        if code is not None and e.error["code"] != code:
            raise AssertionError("expected error code %d, got %r" % (code, e.error))
        if message is not None and message not in e.error["message"]:
            raise AssertionError("expected %r in %r" % (message, e.error["message"]))
        return e.error
    raise AssertionError("no JSON-RPC error raised")


def hash_to_hex(h):
    """A 256-bit integer in display order (the last byte first)."""
    return "%064x" % h


def listening_sockets():
    """(address hex as the kernel lists it, port, socket inode) of every listening TCP socket."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                lines = f.read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            addr, p = fields[1].split(":")
            if fields[3] == "0A":
                found.append((addr, int(p, 16), fields[9]))
    return found


def listening_addresses(port):
    """Local addresses (hex, as the kernel lists them) listening on the TCP port."""
    return [addr for addr, p, _ in listening_sockets() if p == port]


def is_loopback_hex(addr):
    """Whether a kernel-listed address is 127.0.0.0/8, ::1 or an IPv4-mapped 127.0.0.0/8."""
    if len(addr) == 8:
        return addr[6:8] == "7F"  # the first octet is the last byte of the host-order word
    return addr == "00000000000000000000000001000000" or (addr[:24] == "0000000000000000FFFF0000" and addr[30:32] == "7F")


def non_loopback_listeners(pid):
    """"address:port" of the process's listening TCP sockets that are not on a loopback address."""
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return ["%s:%d" % (addr, port) for addr, port, inode in listening_sockets() if inode in inodes and not is_loopback_hex(addr)]


def wait_for_active_command(node, method, timeout=30):
    """Waits until the node is running an RPC call of the method (a waiter sent from another thread)."""
    wait_until(lambda: any(c["method"] == method for c in node.getrpcinfo()["active_commands"]), timeout,
               what="%s running on node %d" % (method, node.index))


def let_others_search(path):
    """Lets other users pass through the test's temporary directories down to path."""
    top = os.path.realpath(tempfile.gettempdir())
    path = os.path.realpath(path)
    if os.path.commonpath([top, path]) != top:
        raise AssertionError("the test directory %s is not below %s" % (path, top))
    # The temporary directory itself too: a runner may give each run its own, 0700.
    while True:
        os.chmod(path, stat.S_IMODE(os.stat(path).st_mode) | stat.S_IXOTH)
        if path == top:
            break
        path = os.path.dirname(path)


def as_unprivileged_user():
    """Words that run a program as the user nobody, without supplementary groups; None where that
    cannot be done (not root, or no setpriv or no such user)."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return None
    try:
        user = pwd.getpwnam("nobody")
    except KeyError:
        return None
    return ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups", "--"]
