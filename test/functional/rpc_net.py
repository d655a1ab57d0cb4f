#!/usr/bin/env python3
"""Network commands: added nodes, disconnection, extra connections, network switch, ping and known addresses."""
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until


class RpcNetTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        # Node a learns internet addresses below: it must never dial them on its own.
        # Node b announces a user agent with a comment and relays no transactions.
        self.extra_args = [["-connect=0"], ["-uacomment=probe", "-blocksonly"]]

    def run_test(self):
        a, b = self.nodes
        target = "127.0.0.1:%d" % b.p2p_port

        # Empty state.
        assert_equal(a.getconnectioncount(), 0)
        assert_equal(a.getpeerinfo(), [])
        assert_equal(a.getaddednodeinfo(), [])
        info = a.getnetworkinfo()
        assert_equal((info["version"], info["protocolversion"]), (210400, 70017))
        assert_equal([n["name"] for n in info["networks"]], ["ipv4", "ipv6", "onion"])
        assert_equal(len(info["localservices"]), 16)
        assert_equal((info["localrelay"], str(info["relayfee"])), (True, "0.00001000"))
        assert_equal(info["subversion"], a.getnetworkinfo()["subversion"])
        b_info = b.getnetworkinfo()
        assert b_info["subversion"].startswith("/VornCore:") and b_info["subversion"].endswith("(probe)/"), b_info["subversion"]
        assert_equal(b_info["localrelay"], False)
        totals = a.getnettotals()
        assert_equal(list(totals["uploadtarget"].keys()), ["timeframe", "target", "target_reached", "serve_historical_blocks",
                                                           "bytes_left_in_cycle", "time_left_in_cycle"])
        assert_equal((totals["uploadtarget"]["target"], totals["uploadtarget"]["target_reached"],
                      totals["uploadtarget"]["serve_historical_blocks"]), (0, False, True))

        # Added-node list.
        a.addnode(target, "add")
        assert_raises_rpc_error(-23, "Error: Node already added", a.addnode, target, "add")
        assert_raises_rpc_error(-1, "addnode", a.addnode, target, "Add")
        listed = a.getaddednodeinfo()
        assert_equal(len(listed), 1)
        assert_equal(listed[0]["addednode"], target)
        a.addnode(target, "remove")
        assert_raises_rpc_error(-24, "Error: Node could not be removed. It has not been added previously.", a.addnode, target, "remove")
        assert_raises_rpc_error(-24, "Error: Node has not been added.", a.getaddednodeinfo, target)

        # Refused disconnections.
        assert_raises_rpc_error(-32602, "Only one of address and nodeid should be provided.", a.disconnectnode)
        assert_raises_rpc_error(-32602, "Only one of address and nodeid should be provided.", a.disconnectnode, target, 1)
        assert_raises_rpc_error(-29, "Node not found in connected nodes", a.disconnectnode, "1.2.3.4:1")
        assert_raises_rpc_error(-29, "Node not found in connected nodes", a.disconnectnode, nodeid=7)
        assert_raises_rpc_error(-8, "addconnection", a.addconnection, target, "manual")

        # Network switch.
        assert_equal(a.setnetworkactive(False), False)
        assert_equal(a.setnetworkactive(False), False)
        assert_equal(a.getnetworkinfo()["networkactive"], False)
        assert_equal(a.setnetworkactive(True), True)

        # Address manager.
        assert_equal(a.getnodeaddresses(0), [])
        assert_equal(a.addpeeraddress("1.2.3.4", 70000), {"success": True})
        assert_equal(a.addpeeraddress("localhost", 26066), {"success": False})
        assert_equal(a.addpeeraddress("5.6.7.8", 26066), {"success": True})
        known = sorted((x["address"], x["port"], x["services"]) for x in a.getnodeaddresses(0))
        assert_equal(known, [("1.2.3.4", 4464, 9), ("5.6.7.8", 26066, 9)])
        assert_equal(len(a.getnodeaddresses()), 1)
        assert_raises_rpc_error(-8, "Address count out of range", a.getnodeaddresses, -1)
        assert_equal(a.ping(), None)

        self.connected_parts(a, b, target)

    def connected_parts(self, a, b, target):
        a.addnode(target, "add")
        wait_until(lambda: a.getaddednodeinfo(target)[0]["connected"], what="added node connected")
        assert_equal(a.getaddednodeinfo(target)[0]["addresses"], [{"address": target, "connected": "outbound"}])
        # "connected" comes with the socket; the peer's user agent and relay flag with its version message.
        expected = (b.getnetworkinfo()["subversion"], False)
        wait_until(lambda: (a.getpeerinfo()[0]["subver"], a.getpeerinfo()[0]["relaytxes"]) == expected,
                   what="the peer's version message: %r" % (expected,))
        peer = a.getpeerinfo()[0]
        assert_equal(peer["connection_type"], "manual")
        assert "addnode" not in peer and "banscore" not in peer and "whitelisted" not in peer
        # The peer logic's figures are there; nothing is being downloaded.
        peer = a.getpeerinfo()[0]
        assert_equal((peer["inflight"], peer["addr_rate_limited"]), ([], 0))
        assert peer["synced_headers"] in (-1, 0) and peer["synced_blocks"] in (-1, 0), peer
        a.addnode(target, "remove")

        # Ping, then a measured ping time.
        a.ping()
        wait_until(lambda: "pingtime" in a.getpeerinfo()[0], what="ping answered")

        # Disconnect by address, then by id.
        a.disconnectnode(target)
        wait_until(lambda: a.getconnectioncount() == 0, what="disconnected by address")
        a.addnode(target, "onetry")
        wait_until(lambda: a.getconnectioncount() == 1, what="onetry connected")
        assert_equal(a.getpeerinfo()[0]["connection_type"], "manual")
        a.disconnectnode("", a.getpeerinfo()[0]["id"])
        wait_until(lambda: a.getconnectioncount() == 0, what="disconnected by id")

        # Extra connections of the test network; the inbound side sees an inbound peer.
        assert_equal(a.addconnection(target, " feeler "), {"address": target, "connection_type": "feeler"})
        wait_until(lambda: a.getconnectioncount() == 0, what="feeler done")
        a.addconnection(target, "outbound-full-relay")
        wait_until(lambda: any(p["connection_type"] == "outbound-full-relay" for p in a.getpeerinfo()), what="full relay")
        wait_until(lambda: any(p["connection_type"] == "inbound" and p["inbound"] for p in b.getpeerinfo()), what="inbound")

        # Networking off drops the peers.
        a.setnetworkactive(False)
        wait_until(lambda: a.getconnectioncount() == 0, what="peers dropped with networking off")
        a.setnetworkactive(True)


if __name__ == "__main__":
    RpcNetTest().main()
