#!/usr/bin/env python3
"""MWEB transactions and blocks between two nodes and test peers.

A (wallet, miner) and B (connected to A). A block holding a peg-in reaches B
as a compact block that B rebuilds from its mempool: B receives no "block"
and no "blocktxn" for it. An MWEB-only child delivered to B before its
unconfirmed MWEB-only parent (by two different peers) is kept as an orphan
and accepted once the parent arrives. Once a block confirms both, a late
announcement of the MWEB-only child is not fetched."""
import io

from framework.keys import COINBASE_MATURITY
from framework.messages import MSG_TX, NODE_NETWORK, NODE_WITNESS, deser_inv, ser_inv, version_payload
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


def deser_inv_bytes(payload):
    return deser_inv(io.BytesIO(payload))


if __name__ == "__main__":
    MwebRelayTest().main()
