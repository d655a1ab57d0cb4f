#!/usr/bin/env python3
"""24 clients loop on a wrong password while the operator works.

The delay answering a wrong password no longer holds a worker, and the
warnings it and a full work queue raise are throttled per source address, so
the operator's calls all succeed and the log grows by a few lines only.
"""
import base64
import http.client
import threading
import time

from framework.test_framework import VornTestFramework
from framework.util import assert_equal

ATTACKERS = 24
OPERATOR_CALLS = 40
MIN_ATTEMPTS = 12 * ATTACKERS
# Bound on log growth during the flood: at most one line per message and source
# address per minute (measured: 2 lines, about 150 bytes); before, ~400 kB/s.
MAX_LOG_GROWTH = 16 * 1024


def attacker(port, stop, counts, index):
    bad = "Basic " + base64.b64encode(b"__cookie__:wrong").decode()
    conn = None
    while not stop.is_set():
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.request("POST", "/", '{"method": "uptime", "params": [], "id": 1}', {"Authorization": bad})
            resp = conn.getresponse()
            resp.read()
            counts[index][resp.status] = counts[index].get(resp.status, 0) + 1
        except (OSError, http.client.HTTPException):
            counts[index]["error"] = counts[index].get("error", 0) + 1
            if conn is not None:
                conn.close()
            conn = None
    if conn is not None:
        conn.close()


class AuthFloodTest(VornTestFramework):
    def run_test(self):
        node = self.nodes[0]
        node.uptime()
        log_before = len(node.read_debug_log())

        stop = threading.Event()
        counts = [dict() for _ in range(ATTACKERS)]
        threads = [threading.Thread(target=attacker, args=(node.rpc_port, stop, counts, i)) for i in range(ATTACKERS)]
        for t in threads:
            t.start()
        try:
            # The flood is on once every attacker has had its first answer.
            while not all(c.get(401) for c in counts):
                time.sleep(0.05)
            # The operator calls on until the attackers made their attempts (at 4 per second each: ~3 s).
            failures = []
            calls = 0
            while calls < OPERATOR_CALLS or sum(c.get(401, 0) for c in counts) < MIN_ATTEMPTS:
                calls += 1
                try:
                    assert_equal(node.getblockcount(), 0)
                except Exception as e:  # any failure of the operator's call counts
                    failures.append(repr(e))
        finally:
            stop.set()
            for t in threads:
                t.join()

        attempts = sum(c.get(401, 0) for c in counts)
        others = {k: sum(c.get(k, 0) for c in counts) for c in counts for k in c if k != 401}
        log_growth = len(node.read_debug_log()) - log_before
        print("%d wrong-password attempts (other outcomes %s); operator %d/%d; log +%d bytes" % (
            attempts, others, calls - len(failures), calls, log_growth))
        assert_equal(failures, [])
        assert_equal(others, {})
        assert log_growth < MAX_LOG_GROWTH, "log grew by %d bytes" % log_growth
        assert "incorrect password attempt from 127.0.0.1" in node.read_debug_log()


if __name__ == "__main__":
    AuthFloodTest().main()
