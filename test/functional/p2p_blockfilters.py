#!/usr/bin/env python3
"""Compact block filters over P2P: "getcfilters", "getcfheaders" and "getcfcheckpt" answered from the filter
index (compared with getblockfilter), and the requests that get a peer disconnected."""
import io
import struct

from framework import mining
from framework.messages import OP_TRUE_ADDRESS, deser_compact_size, deser_string, sha256d
from framework.p2p import P2PPeer
from framework.test_framework import PeerLogicTestFramework
from framework.util import assert_equal, wait_until

NODE_COMPACT_FILTERS = 1 << 6
BASIC = 0


def le(display_hex):
    return bytes.fromhex(display_hex)[::-1]


def get_range(filter_type, start, stop_hash_hex):
    return struct.pack("<BI", filter_type, start) + le(stop_hash_hex)


def parse_cfilter(payload):
    f = io.BytesIO(payload)
    filter_type = f.read(1)[0]
    block_hash = f.read(32)[::-1].hex()
    return filter_type, block_hash, deser_string(f)


def parse_hash_list(payload, with_prev):
    """(type, stop hash, previous header or None, hashes), hashes as display hex."""
    f = io.BytesIO(payload)
    filter_type = f.read(1)[0]
    stop = f.read(32)[::-1].hex()
    prev = f.read(32)[::-1].hex() if with_prev else None
    hashes = [f.read(32)[::-1].hex() for _ in range(deser_compact_size(f))]
    assert_equal(f.read(), b"")
    return filter_type, stop, prev, hashes


class P2PBlockFiltersTest(PeerLogicTestFramework):
    def run_test(self):
        node, plain = self.nodes
        node.start(["-blockfilterindex=1", "-peerblockfilters=1", "-debug=net"])
        plain.start(["-blockfilterindex=1", "-peerblockfilters=0", "-debug=net"])
        mining.generate(node, 1000, OP_TRUE_ADDRESS)
        h = [node.getblockhash(i) for i in range(1001)]
        wait_until(lambda: node.getindexinfo().get("basic block filter index", {}).get("synced"), 60,
                   what="filter index synced")
        filters = {}

        def rpc_filter(height):
            if height not in filters:
                filters[height] = node.getblockfilter(h[height])
            return filters[height]

        peers = []
        try:
            peer = P2PPeer(node.p2p_port, start_height=0)
            peers.append(peer)
            peer.handshake()
            services = struct.unpack("<Q", peer.payloads("version")[0][4:12])[0]
            assert services & NODE_COMPACT_FILTERS

            # getcfilters: one block, a short range, and the longest allowed range (1000 blocks).
            for start, stop in ((7, 7), (995, 1000), (1, 1000)):
                before = peer.count("cfilter")
                peer.send("getcfilters", get_range(BASIC, start, h[stop]))
                wait_until(lambda: peer.count("cfilter") == before + stop - start + 1, 60, what="cfilters %d..%d" % (start, stop))
                got = [parse_cfilter(p) for p in peer.payloads("cfilter")[before:]]
                assert_equal([g[1] for g in got], h[start:stop + 1])
                for height, (filter_type, _, data) in zip(range(start, stop + 1), got):
                    assert_equal(filter_type, BASIC)
                    if height in (start, stop) or height % 97 == 0:
                        assert_equal(data.hex(), rpc_filter(height)["filter"])

            # getcfheaders: the previous header is all zeros from height 0, else the header below the start.
            for start, stop in ((0, 5), (6, 12), (1, 1000)):
                before = peer.count("cfheaders")
                peer.send("getcfheaders", get_range(BASIC, start, h[stop]))
                wait_until(lambda: peer.count("cfheaders") == before + 1, 30, what="cfheaders %d..%d" % (start, stop))
                filter_type, stop_hash, prev, hashes = parse_hash_list(peer.payloads("cfheaders")[-1], True)
                assert_equal((filter_type, stop_hash, len(hashes)), (BASIC, h[stop], stop - start + 1))
                assert_equal(prev, "00" * 32 if start == 0 else rpc_filter(start - 1)["header"])
                # Each filter header commits to the filter hash and the header below it.
                header = prev
                for height, filter_hash in zip(range(start, stop + 1), hashes):
                    if height in (start, start + 1, stop):
                        assert_equal(filter_hash, sha256d(bytes.fromhex(rpc_filter(height)["filter"]))[::-1].hex())
                    header = sha256d(le(filter_hash) + le(header))[::-1].hex()
                assert_equal(header, rpc_filter(stop)["header"])

            # getcfcheckpt: below 1000 no checkpoint; at 1000 the header of block 1000.
            for stop, expected in ((999, []), (1000, [rpc_filter(1000)["header"]])):
                before = peer.count("cfcheckpt")
                peer.send("getcfcheckpt", bytes([BASIC]) + le(h[stop]))
                wait_until(lambda: peer.count("cfcheckpt") == before + 1, 30, what="cfcheckpt at %d" % stop)
                assert_equal(parse_hash_list(peer.payloads("cfcheckpt")[-1], False), (BASIC, h[stop], None, expected))
            peer.sync_with_ping()
            assert not peer.disconnected

            # Each refusal drops the peer (whatever its permissions) and sends no reply.
            unknown = "11" * 32
            refusals = [
                (node, "getcfilters", get_range(BASIC, 0, h[1000]), "requested too many cfilters/cfheaders: 1001 / 1000"),
                (node, "getcfheaders", get_range(BASIC, 5, h[4]),
                 "sent invalid getcfilters/getcfheaders with start height 5 and stop height 4"),
                (node, "getcfilters", get_range(1, 0, h[3]), "requested unsupported block filter type: 1"),
                (node, "getcfcheckpt", bytes([BASIC]) + le(unknown), "requested invalid block hash: " + unknown),
                (plain, "getcfilters", get_range(BASIC, 0, plain.getblockhash(0)), "requested unsupported block filter type: 0"),
            ]
            for target, command, payload, log_text in refusals:
                p = P2PPeer(target.p2p_port, start_height=0)
                peers.append(p)
                p.handshake()
                p.send(command, payload)
                p.wait_for_disconnect()
                assert_equal([p.count(m) for m in ("cfilter", "cfheaders", "cfcheckpt")], [0, 0, 0])
                assert log_text in target.read_debug_log(), log_text
        finally:
            for p in peers:
                p.close()


if __name__ == "__main__":
    P2PBlockFiltersTest().main()
