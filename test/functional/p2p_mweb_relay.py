#!/usr/bin/env python3
"""MWEB transactions and blocks between two nodes and test peers.

A (wallet, miner) and B (connected to A). A block holding a peg-in reaches B
as a compact block that B rebuilds from its mempool: B receives no "block"
and no "blocktxn" for it. An MWEB-only child delivered to B before its
unconfirmed MWEB-only parent (by two different peers) is kept as an orphan
and accepted once the parent arrives. Once a block confirms both, a late
announcement of the MWEB-only child is not fetched.

A high-bandwidth peer of B gets each kind of block (transparent, MWEB-only,
peg-in) as a compact block that B pushes before it connects the block, and
the compact block carries the block's own extension block. Twins of an
MWEB-only block (same hash, other extension bytes) are never pushed; the
honest block then is."""
import io

from framework.keys import COINBASE_MATURITY
from framework.messages import (MSG_TX, NODE_NETWORK, NODE_WITNESS, CBlockHeader, deser_compact_size, deser_inv, ser_inv,
                                 version_payload)
from framework.mweb import block_kind, deser_block, deser_tx
from framework.p2p import P2PPeer
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

MWEB_ACTIVATION = 432
NODE_MWEB = 1 << 24


def block_fetches(node):
    """Bytes of "block" and "blocktxn" messages the node received, summed over its peers."""
    return sum(p["bytesrecv_per_msg"].get(m, 0) for p in node.getpeerinfo() for m in ("block", "blocktxn"))


def cmpct_received(node):
    return sum(p["bytesrecv_per_msg"].get("cmpctblock", 0) for p in node.getpeerinfo())


def new_peer(node):
    peer = P2PPeer(node.p2p_port, version=version_payload(services=NODE_NETWORK | NODE_WITNESS | NODE_MWEB))
    peer.handshake()
    return peer


class MwebRelayTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.start_nodes_at_setup = False

    def run_test(self):
        a, b = self.nodes
        a.start(["-debug=mempool", "-debug=cmpctblock"])
        b.start(["-debug=mempool", "-debug=cmpctblock", "-debug=net", "-connect=127.0.0.1:%d" % a.p2p_port])
        wait_until(lambda: a.getconnectioncount() == 1 and b.getconnectioncount() == 1, 60, what="nodes connected")
        a.createwallet("w")
        a.createwallet("t")
        a.createwallet("m")
        w, t, m = a.get_wallet_rpc("w"), a.get_wallet_rpc("t"), a.get_wallet_rpc("m")
        # t holds one transparent coin only, so that its payment to an MWEB address is always a peg-in.
        a.generatetoaddress(1, t.getnewaddress())
        a.generatetoaddress(COINBASE_MATURITY + 1, w.getnewaddress())
        a.generatetoaddress(MWEB_ACTIVATION - 1 - a.tip(), w.getnewaddress())
        wait_until(lambda: b.best_block_hash() == a.best_block_hash(), 60, what="B at A's tip")

        # Peg-ins, one in the activation block and one after it: B rebuilds both blocks with no round trip.
        # The second pays m, which then holds one MWEB coin only.
        for wallet, to in ((w, w), (t, m)):
            pegin = wallet.sendtoaddress(to.getnewaddress("", "mweb"), 20)
            wait_until(lambda: pegin in b.getrawmempool(), 60, what="peg-in in B's mempool")
            fetched, cmpct = block_fetches(b), cmpct_received(b)
            [block] = a.generatetoaddress(1, w.getnewaddress())
            assert pegin in a.getblock(block)["tx"]
            wait_until(lambda: b.best_block_hash() == block, 60, what="peg-in block at B")
            assert cmpct_received(b) > cmpct, "the block did not come as a compact block"
            assert_equal(block_fetches(b), fetched)
        assert a.tip() > MWEB_ACTIVATION

        # A goes offline and m makes an MWEB-only parent and a child spending its change.
        a.setnetworkactive(False)
        wait_until(lambda: b.getconnectioncount() == 0, 60, what="A offline")
        parent = m.sendtoaddress(w.getnewaddress("", "mweb"), 1)
        child = m.sendtoaddress(w.getnewaddress("", "mweb"), 1)
        for txid in (parent, child):
            tx = a.getrawtransaction(txid, True)
            assert tx["vin"] and all(i["ismweb"] for i in tx["vin"]) and all(o["ismweb"] for o in tx["vout"]), tx
        assert_equal(set(a.getmempoolentry(child)["depends"]), {parent})

        first, second = new_peer(b), new_peer(b)
        first.send("tx", bytes.fromhex(a.getrawtransaction(child)))
        first.sync_with_ping()
        assert child not in b.getrawmempool()
        second.send("tx", bytes.fromhex(a.getrawtransaction(parent)))
        wait_until(lambda: {parent, child} <= set(b.getrawmempool()), 30, what="parent and orphaned child in B's mempool")

        # Both confirmed; a late announcement of the child is not fetched (a fresh hash announced with it is).
        for peer in (first, second):
            peer.close()
        a.setnetworkactive(True)
        a.addnode("127.0.0.1:%d" % b.p2p_port, "onetry")
        wait_until(lambda: a.getconnectioncount() >= 1, 60, what="A back online")
        [block] = a.generatetoaddress(1, w.getnewaddress())
        wait_until(lambda: b.best_block_hash() == block, 60, what="block at B")
        assert_equal(b.getrawmempool(), [])
        late = new_peer(b)
        control = 0x1234 << 200
        late.send("inv", ser_inv([(MSG_TX, int(child, 16)), (MSG_TX, int(parent, 16)), (MSG_TX, control)]))
        wait_until(lambda: any(h == control for p in late.payloads("getdata") for _, h in deser_inv_bytes(p)), 60,
                   what="request of the fresh hash")
        requested = {h for p in late.payloads("getdata") for _, h in deser_inv_bytes(p)}
        assert_equal(requested, {control})
        late.close()

        hb = new_peer(b)
        hb.send("sendcmpct", bytes([1]) + (3).to_bytes(8, "little"))
        # B takes the peer to have its tip, so that it may push the next block.
        hb.send_getheaders([int(b.best_block_hash(), 16)])
        hb.sync_with_ping()
        # The transparent payment gives p the one coin of its peg-in.
        a.createwallet("p")
        p = a.get_wallet_rpc("p")
        payments = {
            "transparent": lambda: w.sendtoaddress(p.getnewaddress(), 5),
            "MWEB-only": lambda: m.sendtoaddress(w.getnewaddress("", "mweb"), 1),
            "peg-in": lambda: p.sendtoaddress(w.getnewaddress("", "mweb"), 1),
        }
        for kind, pay in payments.items():
            txid = pay()
            wait_until(lambda: txid in b.getrawmempool(), 60, what="%s payment in B's mempool" % kind)
            [block] = a.generatetoaddress(1, w.getnewaddress())
            full = deser_block(bytes.fromhex(a.getblock(block, 0)))
            assert_equal(block_kind(full), kind)
            wait_until(lambda: pushed(hb, block), 30, what="%s block pushed to the high-bandwidth peer" % kind)
            assert_equal(pushed(hb, block), [full.mweb.serialize()])
            log = b.read_debug_log()
            push = log.find("PeerManager::NewPoWValidBlock sending header-and-ids %s" % block)
            wait_until(lambda: "UpdateTip: new best=%s" % block in b.read_debug_log(), 30, what="%s block connected at B" % kind)
            connected = b.read_debug_log().find("UpdateTip: new best=%s" % block)
            assert 0 <= push < connected, "%s block pushed at %d, connected at %d of B's log" % (kind, push, connected)

        # A mines an MWEB-only block alone; its twins reach B first, from peers that B then drops.
        a.setnetworkactive(False)
        wait_until(lambda: a.getconnectioncount() == 0, 60, what="A offline")
        m.sendtoaddress(w.getnewaddress("", "mweb"), 1)
        [block] = a.generatetoaddress(1, w.getnewaddress())
        honest = bytes.fromhex(a.getblock(block, 0))
        assert_equal(block_kind(deser_block(honest)), "MWEB-only")
        for name, mutate in TWINS:
            twin = deser_block(honest)
            mutate(twin)
            raw = twin.serialize()
            assert raw != honest and raw[:80] == honest[:80], name
            sender = new_peer(b)
            sender.send("block", raw)
            sender.wait_for_disconnect()
            sender.close()
            hb.sync_with_ping()
            assert not pushed(hb, block), "the %s twin was pushed" % name
            assert b.best_block_hash() != block, name
        a.setnetworkactive(True)
        a.addnode("127.0.0.1:%d" % b.p2p_port, "onetry")
        wait_until(lambda: b.best_block_hash() == block, 60, what="honest block at B")
        wait_until(lambda: pushed(hb, block), 30, what="honest block pushed to the high-bandwidth peer")
        assert_equal(pushed(hb, block), [deser_block(honest).mweb.serialize()])
        hb.close()


def flip_last(data):
    return data[:-1] + bytes([data[-1] ^ 1])


def flip_first(data):
    return bytes([data[0] ^ 1]) + data[1:]


def cmpct_parts(payload):
    """(block hash, serialized extension block or None) of a "cmpctblock" payload."""
    f = io.BytesIO(payload)
    block_hash = CBlockHeader.deserialize_header(f).hash()
    f.read(8)
    f.read(6 * deser_compact_size(f))
    for _ in range(deser_compact_size(f)):
        deser_compact_size(f)
        deser_tx(f)
    return block_hash, (f.read() if f.read(1) == b"\x01" else None)


def pushed(peer, block_hash):
    """Extension blocks of the compact blocks of block_hash the peer received."""
    return [mweb for h, mweb in map(cmpct_parts, peer.payloads("cmpctblock")) if h == int(block_hash, 16)]


# Twins of an MWEB-only block: the same hash with other bytes in its extension block.
TWINS = [
    ("kernel signature", lambda b: setattr(b.mweb.kernels[0], "signature", flip_last(b.mweb.kernels[0].signature))),
    ("input signature", lambda b: setattr(b.mweb.inputs[0], "signature", flip_last(b.mweb.inputs[0].signature))),
    ("output range proof", lambda b: setattr(b.mweb.outputs[0], "range_proof", flip_last(b.mweb.outputs[0].range_proof))),
    ("output commitment", lambda b: setattr(b.mweb.outputs[0], "commitment", flip_first(b.mweb.outputs[0].commitment))),
]


def deser_inv_bytes(payload):
    return deser_inv(io.BytesIO(payload))


if __name__ == "__main__":
    MwebRelayTest().main()
