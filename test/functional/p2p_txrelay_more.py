#!/usr/bin/env python3
"""Transaction and address relay with a Python peer: "feefilter" during and after initial download and from the
peer, an orphan accepted once its parent arrives, "mempool" with the mempool permission, one "getaddr" answer per
connection, re-announcement of an unbroadcast transaction, and a -blocksonly node dropping transaction senders."""
import decimal
import io
import struct
import time

from framework.messages import (
    MSG_TX, OP_TRUE_ADDRESS, deser_compact_size, deser_inv,
    regtest_subsidy, ser_inv, spend_op_true,
)
from framework.p2p import P2PPeer
from framework.test_framework import PeerLogicTestFramework
from framework.util import assert_equal, hash_to_hex, wait_until

FEE = 10000


def inv_hashes(peer, command="inv"):
    out = []
    for payload in peer.payloads(command):
        out += [h for _, h in deser_inv(io.BytesIO(payload))]
    return out


def addr_entries(payload):
    f = io.BytesIO(payload)
    out = []
    for _ in range(deser_compact_size(f)):
        f.read(4 + 8)
        ip = f.read(16)
        port = struct.unpack(">H", f.read(2))[0]
        out.append(("%d.%d.%d.%d" % tuple(ip[12:]), port))
    return out


class P2PTxRelayMoreTest(PeerLogicTestFramework):
    def bump(self, seconds=1):
        self.clock += seconds
        self.node.setmocktime(self.clock)

    def wait_bumping(self, predicate, what):
        """Waits while moving mock time forward, so that trickled announcements and requests fall due."""
        def step():
            if predicate():
                return True
            self.bump(2)
            return False
        wait_until(step, 60, interval=0.1, what=what)

    def new_peer(self, node, port=None):
        p = P2PPeer(port or node.p2p_port, start_height=node.tip())
        self.peers.append(p)
        p.handshake()
        return p

    def run_test(self):
        self.node = node = self.nodes[0]
        blocksonly = self.nodes[1]
        self.peers = []
        self.clock = int(time.time())
        # -connect=0: no outbound connections to the addresses stored for the "getaddr" case.
        node.start(["-debug=net", "-debug=mempool", "-connect=0", "-whitelist=mempool@127.0.0.1"])
        relay_port = self.ports.get()
        blocksonly.start(["-debug=net", "-blocksonly=1", "-whitebind=relay@127.0.0.1:%d" % relay_port])
        node.setmocktime(self.clock)
        try:
            self.feefilter_after_ibd(node)
            self.orphan_and_mempool(node)
            self.feefilter_from_peer_and_rebroadcast(node)
            self.getaddr_once(node)
            self.blocks_only(blocksonly, relay_port)
        finally:
            for p in self.peers:
                p.close()

    def feefilter_after_ibd(self, node):
        # At genesis the node is in initial download: its filter asks for nothing to be relayed.
        self.peer = p = self.new_peer(node)
        self.wait_bumping(lambda: p.count("feefilter") >= 1, "fee filter during initial download")
        ibd_filter = struct.unpack("<q", p.payloads("feefilter")[0])[0]
        self.mined = node.generatetoaddress(103, OP_TRUE_ADDRESS)
        # Out of initial download the filter is due at once: the minimum relay fee.
        self.wait_bumping(lambda: p.count("feefilter") >= 2, "fee filter after initial download")
        relay_fee = int(decimal.Decimal(str(node.getnetworkinfo()["relayfee"])) * 100000000)
        assert_equal(struct.unpack("<q", p.payloads("feefilter")[1])[0], relay_fee)
        # The initial-download filter is the top of the quantized scale, far above any relay fee.
        assert ibd_filter > 1000 * relay_fee, ibd_filter

    def coinbase(self, height):
        return int(self.node.getblock(self.mined[height - 1])["tx"][0], 16), regtest_subsidy(height)

    def orphan_and_mempool(self, node):
        p = self.peer
        prev, value = self.coinbase(1)
        parent = spend_op_true(prev, value)
        child = spend_op_true(parent.txid(), value - FEE)
        parent_id, child_id = hash_to_hex(parent.txid()), hash_to_hex(child.txid())

        # The child arrives first: kept as an orphan, and its missing parent is asked for.
        p.send("tx", child.serialize())
        self.wait_bumping(lambda: parent.txid() in inv_hashes(p, "getdata"), "request for the missing parent")
        assert_equal(node.getrawmempool(), [])
        p.send("tx", parent.serialize())
        wait_until(lambda: sorted(node.getrawmempool()) == sorted([parent_id, child_id]), 30, what="orphan accepted")
        # The line is written after the pool took the child: wait for it.
        wait_until(lambda: "accepted orphan tx " + child_id in node.read_debug_log(), 30, what="orphan acceptance logged")

        # The mempool permission (from -whitelist) lets the peer ask for the pool's contents.
        p.send("mempool")
        self.wait_bumping(lambda: {parent.txid(), child.txid()} <= set(inv_hashes(p)), "mempool contents")
        assert not p.disconnected

    def feefilter_from_peer_and_rebroadcast(self, node):
        p = self.peer
        p.send("feefilter", struct.pack("<q", 100000000))
        p.sync_with_ping()
        info = [i for i in node.getpeerinfo() if i["minfeefilter"] != 0]
        assert_equal([decimal.Decimal(str(i["minfeefilter"])) for i in info], [decimal.Decimal(1)])

        prev, value = self.coinbase(2)
        tx = spend_op_true(prev, value)
        txid = node.sendrawtransaction(tx.serialize().hex())
        assert node.getmempoolentry(txid)["unbroadcast"]
        # A peer that connects afterwards learns of it only from the re-announcement.
        late = self.new_peer(node)
        self.bump(60)
        late.sync_with_ping()
        late.sync_with_ping()
        assert tx.txid() not in inv_hashes(late)
        # Its fee rate is far below the filter the first peer sent: never announced there.
        assert tx.txid() not in inv_hashes(p)

        node.mockscheduler(901)
        self.wait_bumping(lambda: tx.txid() in inv_hashes(late), "re-announcement of the unbroadcast transaction")
        assert tx.txid() not in inv_hashes(p)
        late.send("getdata", ser_inv([(MSG_TX, tx.txid())]))
        wait_until(lambda: late.count("tx") == 1, 30, what="transaction served")
        assert_equal(late.payloads("tx")[0], tx.serialize_without_witness())
        wait_until(lambda: not node.getmempoolentry(txid)["unbroadcast"], 30, what="no longer unbroadcast")

    def getaddr_once(self, node):
        # Spread over address groups (and so buckets): an answer holds at most 23% of the stored addresses.
        stored = [("1.%d.3.4" % i, 19444) for i in range(1, 41)]
        for ip, port in stored:
            assert_equal(node.addpeeraddress(ip, port), {"success": True})
        p = self.new_peer(node)
        p.send("getaddr")
        self.wait_bumping(lambda: p.count("addr") >= 1, "address answer")
        answered = [a for payload in p.payloads("addr") for a in addr_entries(payload)]
        assert set(answered) <= set(stored) and 0 < len(answered) <= len(stored) * 23 // 100, answered
        p.send("getaddr")
        p.sync_with_ping()
        self.bump(300)
        p.sync_with_ping()
        p.sync_with_ping()
        assert_equal(p.count("addr"), 1)
        assert 'Ignoring repeated "getaddr". peer=' in node.read_debug_log()

    def blocks_only(self, node, relay_port):
        """Transactions and their announcements are protocol violations unless the peer has the relay permission."""
        tx = spend_op_true(1, 50000)
        cases = [
            ("inv", ser_inv([(MSG_TX, tx.txid())]), "inv sent in violation of protocol, disconnecting peer="),
            ("tx", tx.serialize(), "transaction sent in violation of protocol peer="),
            ("mempool", b"", "mempool request with bloom filters disabled, disconnect peer="),
        ]
        for command, payload, log_text in cases:
            dropped = self.new_peer(node)
            dropped.send(command, payload)
            dropped.wait_for_disconnect()
            assert log_text in node.read_debug_log(), log_text
        trusted = self.new_peer(node, relay_port)
        trusted.send("inv", ser_inv([(MSG_TX, tx.txid())]))
        trusted.sync_with_ping()
        assert not trusted.disconnected


if __name__ == "__main__":
    P2PTxRelayMoreTest().main()
