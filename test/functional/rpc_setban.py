#!/usr/bin/env python3
"""Bans of addresses and subnets: exact-match removal, expiry, kept across a restart, banned peers dropped."""
import re
import time

from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until


def refused_count(node):
    """Inbound connections from 127.0.0.1 that the node closed at once for a ban (logged with -debug=net)."""
    return len(re.findall(r"connection from 127\.0\.0\.1\S* dropped \(banned\)", node.read_debug_log()))


class RpcSetbanTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-debug=net"], []]

    def run_test(self):
        a, b = self.nodes
        now = int(time.time())

        # Address and subnet bans; removal needs an exact entry.
        a.setban("192.168.0.6", "add")
        assert_raises_rpc_error(-23, "Error: IP/Subnet already banned", a.setban, "192.168.0.6", "add")
        a.setban("10.0.0.0/24", "add", 3600)
        assert_raises_rpc_error(-23, "Error: IP/Subnet already banned", a.setban, "10.0.0.7", "add")
        assert_raises_rpc_error(-30, "Error: Unban failed. Requested address/subnet was not previously manually banned.",
                                a.setban, "10.0.0.7", "remove")
        assert_raises_rpc_error(-30, "Error: Invalid IP/Subnet", a.setban, "localhost", "add")
        assert_raises_rpc_error(-1, "setban", a.setban, "1.2.3.4", "Add")
        bans = {entry["address"]: entry for entry in a.listbanned()}
        assert_equal(sorted(bans), ["10.0.0.0/24", "192.168.0.6/32"])
        assert abs(bans["192.168.0.6/32"]["banned_until"] - (now + 86400)) < 60, bans
        assert abs(bans["10.0.0.0/24"]["banned_until"] - (now + 3600)) < 60, bans

        # An absolute end time in the past is stored expired and swept before listing; expiry by mock time.
        a.setban("1.1.1.1", "add", now - 10, True)
        assert "1.1.1.1/32" not in [entry["address"] for entry in a.listbanned()]
        a.setmocktime(now + 7200)
        assert_equal([entry["address"] for entry in a.listbanned()], ["192.168.0.6/32"])
        a.setmocktime(0)

        # Kept across a restart.
        a.stop()
        a.start()
        assert_equal([entry["address"] for entry in a.listbanned()], ["192.168.0.6/32"])
        a.clearbanned()
        assert_equal(a.listbanned(), [])

        self.banned_peer_dropped(a)

    def banned_peer_dropped(self, a):
        # A banned peer is dropped and cannot come back.
        self.connect_nodes(1, 0)
        wait_until(lambda: a.getconnectioncount() == 1, what="node1 connected")
        a.setban("127.0.0.1", "add")
        wait_until(lambda: a.getconnectioncount() == 0, what="banned peer dropped")
        # node1 ignores a second "onetry" to a peer it still holds, so wait until it has seen the close.
        b = self.nodes[1]
        wait_until(lambda: b.getconnectioncount() == 0, what="node1 saw the close")
        refused = refused_count(a)
        self.connect_nodes(1, 0)
        wait_until(lambda: refused_count(a) > refused, what="banned peer refused")
        assert_equal(a.getconnectioncount(), 0)
        a.setban("127.0.0.1", "remove")
        assert_equal(a.listbanned(), [])


if __name__ == "__main__":
    RpcSetbanTest().main()
