#!/usr/bin/env python3
"""MWEB serving over P2P on a regtest chain with MWEB outputs (made by mweb_chain_helper and submitted):
"mwebheader" (a partial merkle tree proving the HogEx against the block header), "mwebleafset" within the depth
limit, "getmwebutxos" in its three output forms, and the refusals that drop a peer unless it has noban."""
import io
import os
import struct
import subprocess
import time

from framework.messages import deser_compact_size, deser_string, ser_compact_size, ser_inv, sha256d
from framework.p2p import P2PPeer
from framework.test_framework import PeerLogicTestFramework
from framework.util import assert_equal, wait_until

MWEB_ACTIVATION_HEIGHT = 432
MSG_MWEB_HEADER = 0x20000008
MSG_MWEB_LEAFSET = 0x20000009
MAX_DEPTH = 10
# The helper's chain: outputs pegged in at 432 and 434, the first spent into three at 433.
LAST_HEIGHT = 445


def le(display_hex):
    return bytes.fromhex(display_hex)[::-1]


def read_varint(f):
    """The MSB base-128 VarInt of the MWEB header's heights and counts."""
    n = 0
    while True:
        b = f.read(1)[0]
        n = (n << 7) | (b & 0x7F)
        if not b & 0x80:
            return n
        n += 1


def merkle_parent(a, b):
    return sha256d(a + b)


def partial_merkle_root(n_tx, hashes, flag_bytes):
    """Walks a partial merkle tree depth first; returns (root, matched leaf hashes)."""
    bits = [(flag_bytes[i // 8] >> (i % 8)) & 1 for i in range(len(flag_bytes) * 8)]
    height = 0
    while (n_tx + (1 << height) - 1) >> height > 1:
        height += 1
    state = {"bit": 0, "hash": 0}
    matched = []

    def width(h):
        return (n_tx + (1 << h) - 1) >> h

    def walk(h, pos):
        flag = bits[state["bit"]]
        state["bit"] += 1
        if h == 0 or not flag:
            value = hashes[state["hash"]]
            state["hash"] += 1
            if h == 0 and flag:
                matched.append(value)
            return value
        left = walk(h - 1, pos * 2)
        right = walk(h - 1, pos * 2 + 1) if pos * 2 + 1 < width(h - 1) else left
        return merkle_parent(left, right)

    root = walk(height, 0)
    assert_equal(state["hash"], len(hashes))
    return root, matched


def getmwebutxos(block_hash_hex, start, count, output_format):
    return le(block_hash_hex) + ser_compact_size(start) + struct.pack("<HB", count, output_format)


class P2PMwebServingTest(PeerLogicTestFramework):
    def new_peer(self, port):
        p = P2PPeer(port, start_height=self.node.tip())
        self.peers.append(p)
        p.handshake()
        return p

    def expect_refusal(self, command, payload, log_text, reply):
        """A peer without noban is dropped; a noban peer stays connected; neither gets a reply."""
        for port, dropped in ((self.node.p2p_port, True), (self.noban_port, False)):
            p = self.new_peer(port)
            p.send(command, payload)
            if dropped:
                p.wait_for_disconnect()
            else:
                p.sync_with_ping()
                assert not p.disconnected
            assert_equal(p.count(reply), 0)
        assert log_text in self.node.read_debug_log(), log_text

    def run_test(self):
        helper = os.path.join(self.build_dir, "src", "test", "mweb_chain_helper")
        if not os.access(helper, os.X_OK):
            raise AssertionError("no mweb_chain_helper at " + helper)
        # Recent block times, so that the node is out of initial download at the tip.
        chain = subprocess.run([helper, str(int(time.time()) - 1000), str(LAST_HEIGHT)], check=True,
                               stdout=subprocess.PIPE, text=True).stdout.split()
        assert_equal(len(chain), LAST_HEIGHT)
        self.node = node = self.nodes[0]
        self.noban_port = self.ports.get()
        self.peers = []
        node.start(["-debug=net", "-whitebind=noban@127.0.0.1:%d" % self.noban_port])
        try:
            self.submit(chain[:MWEB_ACTIVATION_HEIGHT + 2])
            self.before_and_at_activation(node)
            self.submit(chain[MWEB_ACTIVATION_HEIGHT + 2:])
            self.serving(node)
        finally:
            for p in self.peers:
                p.close()

    def submit(self, blocks):
        for block in blocks:
            assert_equal(self.node.submitblock(block), None)

    def before_and_at_activation(self, node):
        pre = node.getblockhash(MWEB_ACTIVATION_HEIGHT - 1)
        assert "mweb" not in node.getblock(pre)
        assert "mweb" in node.getblock(node.getblockhash(MWEB_ACTIVATION_HEIGHT))
        # A block from before activation: no "mwebheader" (silently), leaf set and outputs refused.
        p = self.new_peer(node.p2p_port)
        p.send("getdata", ser_inv([(MSG_MWEB_HEADER, int(pre, 16))]))
        p.sync_with_ping()
        assert_equal((p.count("mwebheader"), p.disconnected), (0, False))
        self.expect_refusal("getdata", ser_inv([(MSG_MWEB_LEAFSET, int(pre, 16))]),
                            "because block is either pruned or lacking mweb data", "mwebleafset")
        self.expect_refusal("getmwebutxos", getmwebutxos(pre, 0, 1, 0),
                            "Ignoring getmwebutxos request from peer=", "mwebutxos")

    def serving(self, node):
        tip_height = node.tip()
        hashes = {h: node.getblockhash(h) for h in range(tip_height - MAX_DEPTH - 1, tip_height + 1)}
        p = self.new_peer(node.p2p_port)

        # "mwebheader" of the tip: the tree proves exactly the HogEx, the last transaction.
        tip = node.getblock(hashes[tip_height])
        p.send("getdata", ser_inv([(MSG_MWEB_HEADER, int(tip["hash"], 16))]))
        wait_until(lambda: p.count("mwebheader") == 1, 30, what="mwebheader")
        f = io.BytesIO(p.payloads("mwebheader")[0])
        header = f.read(80)
        assert_equal(sha256d(header)[::-1].hex(), tip["hash"])
        n_tx = struct.unpack("<I", f.read(4))[0]
        assert_equal(n_tx, len(tip["tx"]))
        tree = [f.read(32) for _ in range(deser_compact_size(f))]
        root, matched = partial_merkle_root(n_tx, tree, deser_string(f))
        assert_equal(root[::-1].hex(), tip["merkleroot"])
        hogex_txid = tip["tx"][-1]
        assert_equal([m[::-1].hex() for m in matched], [hogex_txid])
        rest = f.read()
        hogex = bytes.fromhex(node.getrawtransaction(hogex_txid, False, tip["hash"]))
        assert rest.startswith(hogex)
        g = io.BytesIO(rest[len(hogex):])
        mweb = tip["mweb"]
        assert_equal(read_varint(g), tip_height)
        # RPC shows MWEB hashes in byte order.
        assert_equal([g.read(32).hex() for _ in range(5)],
                     [mweb[k] for k in ("output_root", "kernel_root", "leaf_root", "kernel_offset", "stealth_offset")])
        assert_equal((read_varint(g), read_varint(g)), (mweb["num_txos"], mweb["num_kernels"]))
        assert_equal(g.read(), b"")

        # Leaf sets of the tip and of the block exactly at the depth limit.
        for height in (tip_height, tip_height - MAX_DEPTH):
            before = p.count("mwebleafset")
            p.send("getdata", ser_inv([(MSG_MWEB_LEAFSET, int(hashes[height], 16))]))
            wait_until(lambda: p.count("mwebleafset") == before + 1, 30, what="leaf set at %d" % height)
            f = io.BytesIO(p.payloads("mwebleafset")[-1])
            assert_equal(f.read(32)[::-1].hex(), hashes[height])
            leaves, unspent = self.mweb_state(height)
            assert_equal(deser_string(f), expected_bitmap(leaves, unspent))
            assert_equal(f.read(), b"")
        p.sync_with_ping()
        assert not p.disconnected

        deep = hashes[tip_height - MAX_DEPTH - 1]
        self.expect_refusal("getdata", ser_inv([(MSG_MWEB_LEAFSET, int(deep, 16))]),
                            "Ignore mweb leafset request below MAX_MWEB_LEAFSET_DEPTH threshold from peer=", "mwebleafset")
        self.expect_refusal("getmwebutxos", getmwebutxos(deep, 0, 1, 1),
                            "Ignore getmwebutxos below MAX_MWEB_LEAFSET_DEPTH threshold from peer=", "mwebutxos")
        self.expect_refusal("getmwebutxos", getmwebutxos(hashes[tip_height], 0, 4097, 0),
                            "getmwebutxos num_requested 4097 > 4096, disconnect peer=", "mwebutxos")
        self.expect_refusal("getmwebutxos", getmwebutxos(hashes[tip_height], 0, 1, 3),
                            "getmwebutxos output_format 3 not supported, disconnect peer=", "mwebutxos")
        self.utxos(node, hashes[tip_height], hashes[tip_height - MAX_DEPTH])

    def mweb_state(self, height):
        """(every MWEB output of the chain up to height in leaf order, as RPC objects; the ids still unspent)."""
        leaves, spent = [], set()
        for h in range(MWEB_ACTIVATION_HEIGHT, height + 1):
            mweb = self.node.getblock(self.node.getblockhash(h), 2)["mweb"]
            leaves += mweb["outputs"]
            spent |= {i["output_id"] for i in mweb["inputs"]}
        return leaves, {o["output_id"] for o in leaves} - spent

    def request_utxos(self, p, block_hash, start, count, output_format):
        before = p.count("mwebutxos")
        p.send("getmwebutxos", getmwebutxos(block_hash, start, count, output_format))
        wait_until(lambda: p.count("mwebutxos") == before + 1, 30, what="mwebutxos")
        f = io.BytesIO(p.payloads("mwebutxos")[-1])
        assert_equal((f.read(32)[::-1].hex(), deser_compact_size(f), f.read(1)[0]), (block_hash, start, output_format))
        return f

    def utxos(self, node, tip_hash, deep_hash):
        leaves, unspent = self.mweb_state(node.tip())
        assert_equal(len(leaves), 5)
        wanted = [(i, o) for i, o in enumerate(leaves) if o["output_id"] in unspent]
        # Leaf 0 (the first peg-in) is spent; leaves 1 to 4 are not.
        assert_equal([i for i, _ in wanted], [1, 2, 3, 4])
        p = self.new_peer(node.p2p_port)

        proofs = []
        for output_format in (0, 1, 2):
            f = self.request_utxos(p, tip_hash, 1, 100, output_format)
            assert_equal(deser_compact_size(f), len(wanted))
            for index, output in wanted:
                assert_equal(deser_compact_size(f), index)
                if output_format == 1:
                    assert_equal(f.read(32).hex(), output["output_id"])
                    continue
                fields = b"".join(bytes.fromhex(output[k]) for k in ("commit", "sender_pubkey", "receiver_pubkey", "message"))
                assert_equal(f.read(len(fields)), fields)
                range_proof = bytes.fromhex(output["range_proof"])
                assert_equal(len(range_proof), 675)
                if output_format == 0:
                    assert_equal(f.read(675), range_proof)
                else:
                    assert_equal(f.read(32), blake3(range_proof))
                f.read(64)  # signature
            proofs.append([f.read(32) for _ in range(deser_compact_size(f))])
            assert_equal(f.read(), b"")
        assert_equal(proofs[0], proofs[1], proofs[2])

        # A shorter run, and the same outputs as of the block at the depth limit (rolled back in a view).
        f = self.request_utxos(p, tip_hash, 2, 2, 1)
        assert_equal([(deser_compact_size(f), f.read(32).hex()) for _ in range(deser_compact_size(f))],
                     [(i, o["output_id"]) for i, o in wanted[1:3]])
        f = self.request_utxos(p, deep_hash, 1, 4096, 1)
        assert_equal([(deser_compact_size(f), f.read(32).hex()) for _ in range(deser_compact_size(f))],
                     [(i, o["output_id"]) for i, o in wanted])
        p.sync_with_ping()
        assert not p.disconnected

        # An empty segment (a spent first leaf, a start past the last leaf, nothing asked for) drops even a noban peer.
        for start, count in ((0, 10), (5, 10), (1, 0)):
            for port in (node.p2p_port, self.noban_port):
                q = self.new_peer(port)
                q.send("getmwebutxos", getmwebutxos(tip_hash, start, count, 1))
                q.wait_for_disconnect()
                assert_equal(q.count("mwebutxos"), 0)
        assert "Could not build segment requested by getmwebutxos from peer=" in node.read_debug_log()


def expected_bitmap(leaves, unspent):
    bits = bytearray((len(leaves) + 7) // 8)
    for i, output in enumerate(leaves):
        if output["output_id"] in unspent:
            bits[i // 8] |= 0x80 >> (i % 8)
    return bytes(bits)


def blake3(data):
    """BLAKE3-256 of data, from the b3sum tool."""
    out = subprocess.run(["b3sum", "--no-names"], input=data, stdout=subprocess.PIPE, check=True).stdout
    return bytes.fromhex(out.decode().split()[0])


if __name__ == "__main__":
    P2PMwebServingTest(num_nodes=1).main()
