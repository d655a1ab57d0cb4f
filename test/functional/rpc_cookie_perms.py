#!/usr/bin/env python3
"""-rpccookieperms: the cookie's mode for each value (whatever the node's
umask), a refused value, and, as the service runs it, a node of its own user
and group whose cookie another user in that group reads to log in with
vorn-cli, while with the default a user of the group cannot. The users and
the group are made for the test (as root) and removed after it."""
import os
import pwd
import stat
import subprocess
import tempfile

from framework.test_framework import SkipTest, VornTestFramework
from framework.util import assert_equal

# (value of -rpccookieperms or None for the default, the cookie's mode)
MODES = [
    (None, 0o600),
    ("owner", 0o600),
    ("group", 0o640),
    ("all", 0o644),
]


class TemporaryAccounts:
    """A node user with its own group, and a client user in that group."""

    def __init__(self):
        tag = os.getpid() % 100000
        self.node_user = "vornck%d" % tag
        self.client_user = "vornckc%d" % tag
        self.made = []

    def __enter__(self):
        for args in (["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group",
                      self.node_user],
                     ["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group",
                      "--groups", self.node_user, self.client_user]):
            subprocess.run(args, check=True, capture_output=True, text=True)
            self.made.append(args[-1])
        return self

    def __exit__(self, *exc):
        # userdel removes the group that --user-group made with each user.
        for user in reversed(self.made):
            subprocess.run(["userdel", user], capture_output=True)

    def ids(self, user):
        entry = pwd.getpwnam(user)
        return entry.pw_uid, entry.pw_gid


class RpcCookiePermsTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        node = self.add_node()
        for value, mode in MODES:
            args = [] if value is None else ["-rpccookieperms=" + value]
            # The service's umask takes every bit but the owner's.
            node.launch_prefix = ["sh", "-c", 'umask 077 && exec "$@"', "umask"]
            node.start(args)
            assert_equal((value, oct(stat.S_IMODE(os.stat(node.cookie_path).st_mode))), (value, oct(mode)))
            node.stop()

        node.launch_prefix = []
        node.launch(["-rpccookieperms=world"])
        assert_equal(node.wait_for_exit(None, timeout=60), 1)
        err = node.read_stderr()
        assert "Error: Invalid -rpccookieperms=world: use owner, group or all." in err, err

        if os.geteuid() != 0:
            raise SkipTest("another user in the node's group needs root to be made")
        with TemporaryAccounts() as accounts:
            self.check_group_login(accounts)

    @staticmethod
    def let_others_search(path):
        """Lets other users pass through the test's temporary directories down to path."""
        top = os.path.realpath(tempfile.gettempdir())
        path = os.path.realpath(path)
        if os.path.commonpath([top, path]) != top:
            raise SkipTest("the test directory %s is not below %s" % (path, top))
        while path != top:
            os.chmod(path, stat.S_IMODE(os.stat(path).st_mode) | stat.S_IXOTH)
            path = os.path.dirname(path)

    def check_group_login(self, accounts):
        uid, gid = accounts.ids(accounts.node_user)
        client_uid, client_gid = accounts.ids(accounts.client_user)
        node = self.add_node()
        # As the service's directories: the data directory 0710 of the node's
        # user and group, the network's directory made searchable for the group.
        self.let_others_search(self.tmpdir)
        for path in (node.datadir, node.chaindir):
            os.makedirs(path, exist_ok=True)
            os.chown(path, uid, gid)
            os.chmod(path, 0o710)
        node.launch_prefix = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--init-groups", "--",
                              "sh", "-c", 'umask 077 && exec "$@"', "umask"]
        cli = [os.path.join(self.build_dir, "src", "vorn-cli"), "-regtest", "-datadir=" + node.datadir,
               "-rpcport=%d" % node.rpc_port]
        as_client = ["setpriv", "--reuid=%d" % client_uid, "--regid=%d" % client_gid, "--init-groups", "--"]

        node.start(["-rpccookieperms=group"])
        st = os.stat(node.cookie_path)
        assert_equal((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (uid, gid, 0o640))
        r = subprocess.run(as_client + cli + ["getblockcount"], capture_output=True, text=True, timeout=60)
        assert_equal((r.returncode, r.stdout.strip(), r.stderr), (0, "0", ""))
        node.stop()

        # The default keeps the group out.
        node.start()
        r = subprocess.run(as_client + cli + ["getblockcount"], capture_output=True, text=True, timeout=60)
        assert r.returncode != 0 and "cookie" in r.stderr.lower(), (r.returncode, r.stdout, r.stderr)
        node.stop()


if __name__ == "__main__":
    RpcCookiePermsTest().main()
