#!/usr/bin/env python3
"""Idle connections under the common open-file limit of 1024.

1,100 connections to the RPC port and 300 to the P2P port that never send a
byte. The node keeps its descriptors: the RPC server holds at most its
connection cap (the idle connection that waited longest makes room for a new
one), neither listener spins, the log stays quiet, authenticated clients are
served, and a block a peer relays is stored.
"""
import re
import socket
import time

from framework.messages import OP_TRUE_ADDRESS
from framework.procstats import cpu_seconds, open_descriptors, raise_own_file_limit
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

FILE_LIMIT = 1024
RPC_IDLE = 1100
P2P_IDLE = 300
MAX_PEERS = 125  # -maxconnections by default
# Bounds held under the attack (measured: about 0 s of CPU and 0.3 kB of log).
CPU_WINDOW_SECONDS = 4.0
MAX_CPU_SHARE = 0.5  # a spinning listener uses a whole core
MAX_LOG_GROWTH = 64 * 1024  # the unbounded retry wrote about 15 MB per second


def open_idle(port):
    return socket.create_connection(("127.0.0.1", port), timeout=30)


def still_open(sock):
    """False once the server closed the connection (with or without a reply)."""
    sock.setblocking(False)
    try:
        data = sock.recv(4096, socket.MSG_PEEK)
        return data != b"" and not data.startswith(b"HTTP/1.1 503")
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        sock.setblocking(True)


class IdleConnectionsTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.start_nodes_at_setup = False

    def run_test(self):
        raise_own_file_limit(RPC_IDLE + P2P_IDLE + 256)
        node, peer = self.nodes
        node.launch_prefix = ["prlimit", "--nofile=%d:%d" % (FILE_LIMIT, FILE_LIMIT), "--"]
        node.start()
        peer.start()
        # The node's own outbound connection: inbound floods never evict it.
        self.connect_nodes(0, 1)
        wait_until(lambda: len(node.getpeerinfo()) == 1, what="outbound peer")

        cap = int(re.search(r"HTTP: at most (\d+) connections", node.read_debug_log()).group(1))
        assert_equal(cap, 128)  # the default: 1024 descriptors leave room for it
        fds_before = open_descriptors(node.process.pid)
        log_before = len(node.read_debug_log())

        rpc = [open_idle(node.rpc_port) for _ in range(RPC_IDLE)]
        p2p = [open_idle(node.p2p_port) for _ in range(P2P_IDLE)]
        # The RPC server keeps the newest `cap` of them and has closed the others.
        wait_until(lambda: sum(still_open(s) for s in rpc) <= cap, what="RPC connections down to the cap")
        assert all(still_open(s) for s in rpc[-cap // 2:]), "the newest idle connections are kept"
        # The peers' side: inbound connections beyond its limit are dropped (the window below starts after that).
        wait_until(lambda: sum(still_open(s) for s in p2p) <= MAX_PEERS, what="P2P connections down to the limit")

        cpu_start = cpu_seconds(node.process.pid)
        time.sleep(CPU_WINDOW_SECONDS)  # the window over which CPU use is measured
        cpu_used = cpu_seconds(node.process.pid) - cpu_start
        self.log_figures(cpu_used, node, fds_before, log_before)
        assert cpu_used < MAX_CPU_SHARE * CPU_WINDOW_SECONDS, "node used %.2f s of CPU in %.1f s" % (cpu_used, CPU_WINDOW_SECONDS)
        assert open_descriptors(node.process.pid) <= fds_before + cap + MAX_PEERS + 2 * 8
        assert node.running()

        # Authenticated clients are served (each call opens a new connection).
        for _ in range(5):
            assert_equal(node.getblockcount(), 0)

        # A block the peer relays is stored: its file and index writes find descriptors.
        block_hash = peer.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
        wait_until(lambda: node.getblockcount() == 1, what="relayed block")
        assert_equal(node.getblock(block_hash)["hash"], block_hash)
        assert_equal(node.getblock(block_hash, 0), peer.getblock(block_hash, 0))

        log_growth = len(node.read_debug_log()) - log_before
        assert log_growth < MAX_LOG_GROWTH, "log grew by %d bytes" % log_growth
        for s in rpc + p2p:
            s.close()

    @staticmethod
    def log_figures(cpu_used, node, fds_before, log_before):
        print("cpu %.2f s in %.1f s; descriptors %d -> %d; log +%d bytes" % (
            cpu_used, CPU_WINDOW_SECONDS, fds_before, open_descriptors(node.process.pid),
            len(node.read_debug_log()) - log_before))


if __name__ == "__main__":
    IdleConnectionsTest().main()
