#!/usr/bin/env python3
"""Handshake edge cases over the wire: an obsolete version and a connection back to the node itself."""
from framework.messages import version_nonce, version_payload
from framework.p2p import P2PListener, P2PPeer
from framework.test_framework import PeerLogicTestFramework
from framework.util import wait_until


class P2PVersionEdgesTest(PeerLogicTestFramework):
    def run_test(self):
        node = self.nodes[0]
        listener = P2PListener()
        node.start(["-connect=127.0.0.1:%d" % listener.port])
        outbound = listener.accept()
        peers = [outbound]
        try:
            # The node's own "version" carries the nonce it would recognise coming back.
            wait_until(lambda: outbound.count("version") > 0, 30, what="the node's version")
            own_nonce = version_nonce(outbound.payloads("version")[0])

            # 31799 is below the oldest accepted version; 31800 is the oldest accepted.
            old = P2PPeer(node.p2p_port, version=version_payload(version=31799))
            oldest_ok = P2PPeer(node.p2p_port, version=version_payload(version=31800, nonce=0x31800))
            peers += [old, oldest_ok]
            old.wait_for_disconnect()
            assert old.count("verack") == 0
            wait_until(lambda: oldest_ok.count("verack") > 0, 30, what="verack to version 31800")
            assert not oldest_ok.disconnected

            selfpeer = P2PPeer(node.p2p_port, version=version_payload(nonce=own_nonce))
            other = P2PPeer(node.p2p_port, version=version_payload(nonce=own_nonce + 1))
            peers += [selfpeer, other]
            selfpeer.wait_for_disconnect()
            other.handshake()
            other.sync_with_ping()
            assert not other.disconnected
            assert "connected to self at 127.0.0.1" in node.read_debug_log()
        finally:
            for p in peers:
                p.close()
            listener.close()


if __name__ == "__main__":
    P2PVersionEdgesTest(num_nodes=1).main()
