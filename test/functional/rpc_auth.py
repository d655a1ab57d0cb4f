#!/usr/bin/env python3
"""RPC authentication: cookie file, rpcauth, wrong credentials, whitelists, loopback-only binding."""
import hashlib
import hmac
import os
import stat

from framework.authproxy import HTTPError
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, listening_addresses

PASSWORD = "c0rrect-h0rse-battery"


def rpcauth_entry(user, salt, password):
    return "%s:%s$%s" % (user, salt, hmac.new(salt.encode(), password.encode(), hashlib.sha256).hexdigest())


class RpcAuthTest(VornTestFramework):
    def set_test_params(self):
        self.extra_args = [[
            "-rpcauth=" + rpcauth_entry("alice", "5a17", PASSWORD),
            "-rpcauth=" + rpcauth_entry("bob", "0bb0", PASSWORD),
            "-rpcwhitelist=bob:getmininginfo",
            "-rpcwhitelistdefault=0",
        ]]

    def expect_status(self, proxy, status):
        try:
            proxy.uptime()
        except HTTPError as e:
            assert_equal(e.status, status)
            return
        raise AssertionError("call succeeded, expected HTTP %d" % status)

    def run_test(self):
        node = self.nodes[0]
        mode = stat.S_IMODE(os.stat(node.cookie_path).st_mode)
        assert_equal(mode, 0o600)
        cookie_user, cookie_secret = open(node.cookie_path).read().strip().split(":", 1)
        assert_equal(cookie_user, "__cookie__")
        node.uptime()

        alice = node.proxy("alice", PASSWORD)
        alice.uptime()
        self.expect_status(node.proxy("alice", PASSWORD + "x"), 401)
        self.expect_status(node.proxy("mallory", PASSWORD), 401)
        self.expect_status(node.proxy(cookie_user, cookie_secret[:-1]), 401)

        bob = node.proxy("bob", PASSWORD)
        bob.getmininginfo()
        self.expect_status(bob, 403)

        # Default binding: loopback only (127.0.0.1 and ::1).
        addrs = listening_addresses(node.rpc_port)
        assert addrs, "RPC port not listening"
        loopback = {"0100007F", "00000000000000000000000001000000"}
        for a in addrs:
            assert a in loopback, "RPC listens on %s" % a

        node.stop()
        log = node.read_debug_log()
        for secret in (PASSWORD, cookie_secret):
            assert secret not in log


if __name__ == "__main__":
    RpcAuthTest().main()
