#!/usr/bin/env python3
"""-rpccookieperms: the cookie's mode for each value (whatever the node's
umask), a refused value, and, in a data directory of the node's group as the
service has it, another user in that group reads the cookie and logs in with
it, while with the default that user cannot read it. The user and the group
are made for the test (as root) and removed after it."""
import grp
import os
import pwd
import stat
import subprocess

from framework.test_framework import VornTestFramework
from framework.util import assert_equal, let_others_search

# (value of -rpccookieperms or None for the default, the cookie's mode)
MODES = [
    (None, 0o600),
    ("owner", 0o600),
    ("group", 0o640),
    ("all", 0o644),
]


class TemporaryAccounts:
    """A group for the node's files, and a user in that group but not its owner."""

    def __init__(self):
        tag = os.getpid() % 100000
        self.group = "vornckg%d" % tag
        self.user = "vornckc%d" % tag
        self.made = []

    def __enter__(self):
        subprocess.run(["groupadd", "--system", self.group], check=True, capture_output=True)
        self.made.append(["groupdel", self.group])
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group",
                        "--groups", self.group, self.user], check=True, capture_output=True)
        self.made.append(["userdel", self.user])
        return self

    def __exit__(self, *exc):
        # userdel also removes the user's own group.
        for args in reversed(self.made):
            subprocess.run(args, capture_output=True)


# Run as the other user by the system's interpreter (the build tree need not
# be readable to it): reads the cookie and calls getblockcount with it.
CLIENT = r"""
import base64, http.client, json, sys
try:
    cookie = open(sys.argv[1]).read().strip()
except OSError as e:
    print("cannot read the cookie: %s" % e.strerror)
    sys.exit(2)
conn = http.client.HTTPConnection("127.0.0.1", int(sys.argv[2]), timeout=60)
conn.request("POST", "/", json.dumps({"method": "getblockcount", "params": [], "id": 1}),
             {"Authorization": "Basic " + base64.b64encode(cookie.encode()).decode()})
reply = conn.getresponse()
print(reply.status, reply.read().decode().strip())
"""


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

        # The tests run as root (./test.sh installs and runs through sudo), as making the other user needs.
        assert os.geteuid() == 0, "another user in the node's group needs root to be made"
        with TemporaryAccounts() as accounts:
            self.check_group_login(accounts)

    def check_group_login(self, accounts):
        group = grp.getgrnam(accounts.group).gr_gid
        user = pwd.getpwnam(accounts.user)
        node = self.add_node()
        # As the service's: the data directory 0710 of the node's group, the
        # network's directory made searchable for the group. The set-group-ID
        # bit gives the node's new files that group, as if the node ran as it.
        let_others_search(self.tmpdir)
        for path in (node.datadir, node.chaindir):
            os.makedirs(path, exist_ok=True)
            os.chown(path, 0, group)
            os.chmod(path, 0o2710)
        as_user = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--init-groups", "--",
                   "/usr/bin/python3", "-c", CLIENT, node.cookie_path, str(node.rpc_port)]

        node.start(["-rpccookieperms=group"])
        st = os.stat(node.cookie_path)
        assert_equal((st.st_gid, stat.S_IMODE(st.st_mode)), (group, 0o640))
        r = subprocess.run(as_user, capture_output=True, text=True, timeout=60)
        assert_equal((r.returncode, r.stdout.strip(), r.stderr), (0, '200 {"result":0,"error":null,"id":1}', ""))
        node.stop()

        # The default keeps the group out.
        node.start()
        r = subprocess.run(as_user, capture_output=True, text=True, timeout=60)
        assert_equal((r.returncode, r.stdout.strip()), (2, "cannot read the cookie: Permission denied"))
        node.stop()


if __name__ == "__main__":
    RpcCookiePermsTest().main()
