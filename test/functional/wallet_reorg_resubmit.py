#!/usr/bin/env python3
"""What a wallet hands the node again after its transactions left a block or the node restarted.

- A chain of three payments, relayed and mined, comes back to both pools when both invalidate the block: the
  wallet submits none of them again and none is marked unbroadcast.
- A payment mined only in the block that lost a race goes back to its node's pool and reaches the winner's,
  also when the winning branch reached the node while it had no peer.
- A payment made just before the node is killed is refused at start-up while the node replays its chain; it
  reaches both pools once the node has caught up with a peer that mined more blocks meanwhile.
- A payment that a reorganisation returned to the pool and that then expired, and one that was bumped there
  and whose replacement expired, are not submitted again at the next block, nor when the wallet or a copy of
  its file is loaded again.
"""
import os
import signal
import time

from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

EXPIRY_HOURS = 1


class WalletReorgResubmitTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        # Transactions are announced at once to peers with the noban permission.
        self.extra_args = [["-debug=mempool", "-whitelist=noban@127.0.0.1", "-mempoolexpiry=%d" % EXPIRY_HOURS,
                            "-mempoolreplacement=1"],
                           ["-debug=mempool", "-whitelist=noban@127.0.0.1"]]

    # --- helpers ---------------------------------------------------------------

    def link(self):
        a, b = self.nodes
        a.addnode("127.0.0.1:%d" % b.p2p_port, "onetry")
        wait_until(lambda: a.getconnectioncount() == 1 and b.getconnectioncount() == 1, 60, what="A linked to B")

    def offline(self, node):
        node.setnetworkactive(False)
        wait_until(lambda: node.getconnectioncount() == 0, 60, what="node%d offline" % node.index)

    def online(self, node):
        node.setnetworkactive(True)
        self.link()

    def same_tip(self):
        wait_until(lambda: len({n.getbestblockhash() for n in self.nodes}) == 1, 60, what="one tip")

    def in_pool(self, node, txids):
        wait_until(lambda: set(txids) <= set(node.getrawmempool()), 60,
                   what="%s in node%d's pool (it has %s)" % (txids, node.index, node.getrawmempool()))

    def submissions_since(self, mark, txids):
        """The ids of txids the wallet submitted to the node after the debug log had mark characters."""
        log = self.nodes[0].read_debug_log()[mark:]
        return sorted(t for t in txids if "Submitting wtx %s " % t in log)

    def log_mark(self):
        return len(self.nodes[0].read_debug_log())

    def mine_pools_empty(self):
        a, b = self.nodes
        self.in_pool(a, b.getrawmempool())
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip()
        assert_equal(b.getrawmempool(), [])
        assert_equal(a.getrawmempool(), [])

    # --- the parts --------------------------------------------------------------

    def returned_chain_not_resubmitted(self):
        a, b = self.nodes
        # Each spends the change of the one before: the wallet may use nothing else.
        chain = []
        for amount in (10, 9, 8):
            coins = self.w.listunspent(0)
            keep = [c for c in coins if c["txid"] == chain[-1]] if chain else coins[:1]
            self.w.lockunspent(False, [{"txid": c["txid"], "vout": c["vout"]} for c in coins if c not in keep])
            chain.append(self.w.sendtoaddress(self.w.getnewaddress(), amount))
            self.w.lockunspent(True)
        for parent, child in zip(chain, chain[1:]):
            assert parent in [i["txid"] for i in a.getrawtransaction(child, True)["vin"]]
        self.in_pool(b, chain)
        wait_until(lambda: a.getmempoolinfo()["unbroadcastcount"] == 0, 60, what="the chain broadcast")
        [block] = a.generatetoaddress(1, OP_TRUE_ADDRESS)
        self.same_tip()

        mark = self.log_mark()
        b.invalidateblock(block)
        a.invalidateblock(block)
        a.syncwithvalidationinterfacequeue()
        assert_equal(sorted(a.getrawmempool()), sorted(chain))
        assert_equal({t: e["unbroadcast"] for t, e in a.getrawmempool(True).items()}, {t: False for t in chain})
        assert_equal(self.submissions_since(mark, chain), [])

        for node in (a, b):
            node.reconsiderblock(block)
        self.same_tip()
        assert_equal(a.getrawmempool(), [])

    def lost_race_announced(self):
        """B's longer branch reaches A from B, and, the second time, while A is offline (submitted to it): A has
        no peer to tell when the payment returns, and tells B once it is back online."""
        a, b = self.nodes
        for delivery in ("peer", "submitted"):
            self.offline(a)
            payment = self.w.sendtoaddress(self.w.getnewaddress(), 3)
            a.generatetoaddress(1, OP_TRUE_ADDRESS)
            won = b.generatetoaddress(2, OP_TRUE_ADDRESS)
            if delivery == "submitted":
                for block in won:
                    a.submitblock(b.getblock(block, 0))
                assert_equal(a.getbestblockhash(), won[-1])
                self.in_pool(a, [payment])
                assert_equal((delivery, a.getrawmempool(True)[payment]["unbroadcast"]), (delivery, True))
            self.online(a)
            if delivery == "submitted":
                wait_until(lambda: all(p["version"] and p["relaytxes"] for p in a.getpeerinfo()), 60, what="A relays to B")
                # The next re-announcement of the unbroadcast transactions.
                a.mockscheduler(901)
            self.same_tip()
            self.in_pool(a, [payment])
            self.in_pool(b, [payment])
            self.mine_pools_empty()

    def killed_before_block(self):
        a, b = self.nodes
        self.offline(a)
        payment = self.w.sendtoaddress(self.w.getnewaddress(), 4)
        a.process.send_signal(signal.SIGKILL)
        assert_equal(a.wait_for_exit(None), -signal.SIGKILL)
        height = b.getblockcount() + 5
        b.generatetoaddress(5, OP_TRUE_ADDRESS)
        a.start(["-wallet=w", "-wallet=other"])
        self.w, self.other = a.get_wallet_rpc("w"), a.get_wallet_rpc("other")
        self.link()
        a.wait_for_height(height)
        self.same_tip()
        self.in_pool(a, [payment])
        self.in_pool(b, [payment])
        self.mine_pools_empty()

    def expired_not_resubmitted(self):
        """On A alone: the node's clock moves past the expiry of what the reorganisation returned."""
        a, _ = self.nodes
        self.offline(a)
        now = int(time.time())
        a.setmocktime(now)
        expiring = self.w.sendtoaddress(self.w.getnewaddress(), 2)
        # Unrelated payments: the pool taking back a parent would make the wallet look at its children.
        outputs = a.getrawtransaction(expiring, True)["vout"]
        self.w.lockunspent(False, [{"txid": expiring, "vout": n} for n in range(len(outputs))])
        bumped = self.w.sendtoaddress(self.w.getnewaddress(), 2, "", "", False, True)
        assert expiring not in [i["txid"] for i in a.getrawtransaction(bumped, True)["vin"]]
        [block] = a.generatetoaddress(1, OP_TRUE_ADDRESS)
        a.invalidateblock(block)
        self.in_pool(a, [expiring, bumped])
        replacement = self.w.bumpfee(bumped)["txid"]
        self.in_pool(a, [replacement])
        assert bumped not in a.getrawmempool()

        # A payment of another wallet entering the pool expires the older entries.
        a.setmocktime(now + EXPIRY_HOURS * 3600 + 60)
        trigger = self.other.sendtoaddress(self.other.getnewaddress(), 1)
        a.syncwithvalidationinterfacequeue()
        assert_equal(a.getrawmempool(), [trigger])

        mark = self.log_mark()
        a.generatetoaddress(1, OP_TRUE_ADDRESS)
        a.syncwithvalidationinterfacequeue()
        assert_equal(a.getrawmempool(), [])
        assert_equal(self.submissions_since(mark, [expiring, bumped, replacement]), [])
        a.setmocktime(0)
        self.let_go = [expiring, bumped, replacement]

    def reload_offers_nothing_let_go(self):
        """Reloaded, and a copy of its file loaded, the wallet offers none of them either: the pool takes the
        lower-fee original of the bump no more than before."""
        a, _ = self.nodes
        backup = os.path.join(self.tmpdir, "w-copy.dat")
        self.w.backupwallet(backup)
        mark = self.log_mark()
        a.unloadwallet("w")
        a.loadwallet("w")
        self.w = a.get_wallet_rpc("w")
        a.restorewallet("w-copy", backup)
        a.syncwithvalidationinterfacequeue()
        assert_equal(self.submissions_since(mark, self.let_go), [])
        assert_equal(a.getrawmempool(), [])
        a.unloadwallet("w-copy")

    def run_test(self):
        a, b = self.nodes
        self.link()
        a.createwallet("w")
        a.createwallet("other")
        self.w = a.get_wallet_rpc("w")
        self.other = a.get_wallet_rpc("other")
        a.generatetoaddress(10, self.other.getnewaddress())
        a.generatetoaddress(20, self.w.getnewaddress())
        a.generatetoaddress(100, OP_TRUE_ADDRESS)
        self.same_tip()

        self.returned_chain_not_resubmitted()
        self.lost_race_announced()
        self.killed_before_block()
        self.expired_not_resubmitted()
        self.reload_offers_nothing_let_go()


if __name__ == "__main__":
    WalletReorgResubmitTest().main()
