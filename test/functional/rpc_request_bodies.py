#!/usr/bin/env python3
"""Large request bodies from many unauthenticated clients at once.

40 clients each POST 33,554,000 bytes, in parallel, to a path with no
handler. The bytes all connections hold share one budget (-rpcmaxreceivebuffer,
64 MiB by default): connections that take it over are answered 503 and
closed, so the node's memory stays bounded whatever the number of clients,
and authenticated requests, large ones included, are served afterwards.
"""
import os
import socket
import threading

from framework.procstats import memory_kib
from framework.test_framework import VornTestFramework
from framework.util import assert_equal

CLIENTS = 40
BODY_BYTES = 33554000
CHUNK = b"x" * (1 << 20)
# Bound on the growth of the node's resident memory (its peak during the attack
# against its size before). Measured: about 80 MiB; without the budget 1.2 GB.
MAX_RSS_GROWTH_KIB = 256 * 1024


def post_large(port, outcomes, index):
    status = None
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            s.sendall(b"POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % BODY_BYTES)
            left = BODY_BYTES
            while left > 0:
                n = min(left, len(CHUNK))
                s.sendall(CHUNK[:n])
                left -= n
            reply = s.recv(64)
            status = int(reply.split(b" ")[1]) if reply.startswith(b"HTTP/1.1 ") else "closed"
    except OSError:
        status = "reset"
    outcomes[index] = status


class RequestBodiesTest(VornTestFramework):
    def set_test_params(self):
        # Under AddressSanitizer freed blocks wait in a quarantine (256 MiB by
        # default) and count as resident: keep it small, so that the bound
        # measures live memory there too. Other builds ignore the setting.
        os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"

    def run_test(self):
        node = self.nodes[0]
        pid = node.process.pid
        rss_before = memory_kib(pid)["VmRSS"]

        outcomes = [None] * CLIENTS
        threads = [threading.Thread(target=post_large, args=(node.rpc_port, outcomes, i)) for i in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        peak = memory_kib(pid)["VmHWM"]
        growth = peak - rss_before
        print("RSS %d KiB before, peak %d KiB (+%d KiB); outcomes %s" % (
            rss_before, peak, growth, {o: outcomes.count(o) for o in set(outcomes)}))
        assert growth < MAX_RSS_GROWTH_KIB, "resident memory grew by %d KiB" % growth
        # Every client got an answer or a closed connection: 404 (body read, no handler) or 503 (over the budget).
        assert set(outcomes) <= {404, 503, "closed", "reset"}, outcomes
        assert outcomes.count(404) < CLIENTS, "the budget refused none"

        # The node serves on: a plain call, and a call whose body is near the largest allowed.
        assert_equal(node.getblockcount(), 0)
        status, body = node.rpc.post('{"method": "getblockcount", "params": [], "id": "%s"}' % ("p" * 30000000))
        assert_equal(status, 200)


if __name__ == "__main__":
    RequestBodiesTest().main()
