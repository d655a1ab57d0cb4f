#!/usr/bin/env python3
"""Blocks with MWEB payments, peg-outs and peg-ins, invalidated after a restart, give the pool and the wallets what
they give without the restart.

After a restart the pool has no copy of the MWEB transactions the blocks took, so it cannot split the blocks' MWEB
parts into them: each block's part comes back as one aggregate, which the pool refuses when it spends its own
outputs. The wallets hold the transactions and offer them again once they hear of the lower tip. Each case mines
three blocks, each with an MWEB payment, a peg-out and a peg-in, then invalidates the first of them: the pool holds
all nine, the wallets read them as pending, a fresh load of the wallets offers nothing more and reads the same
totals, and one block takes the whole pool."""
from framework import mining
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

CASES = [("without a restart", False), ("after a restart", True)]


class MempoolMwebReorgRestartTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-debug=mempool"]]

    def balances(self, node):
        return {name: node.get_wallet_rpc(name).getbalances()["mine"] for name in ("t", "m")}

    def run_case(self, what, restart):
        node = self.nodes[0]
        wt, wm = node.get_wallet_rpc("t"), node.get_wallet_rpc("m")
        before = self.balances(node)
        blocks, txids = [], []
        for _ in range(3):
            txids.append(wm.sendtoaddress(wm.getnewaddress("", "mweb"), 1))  # MWEB payment
            txids.append(wm.sendtoaddress(wt.getnewaddress(), 1))  # peg-out
            txids.append(wt.sendtoaddress(wm.getnewaddress("", "mweb"), 1))  # peg-in
            blocks += node.generatetoaddress(1, OP_TRUE_ADDRESS)
            assert_equal((what, node.getrawmempool()), (what, []))
        if restart:
            node.stop()
            node.start()
            node.loadwallet("t")
            node.loadwallet("m")
        node.invalidateblock(blocks[0])
        wait_until(lambda: set(node.getrawmempool()) == set(txids), 60,
                   what="%s: the nine transactions in the pool (it holds %s)" % (what, node.getrawmempool()))
        node.syncwithvalidationinterfacequeue()
        live = self.balances(node)
        # Nothing is lost: m's coins are all pending in the pool.
        assert_equal((what, live["m"]["trusted"] + live["m"]["untrusted_pending"] > before["m"]["trusted"] - 1), (what, True))

        # A fresh load of the wallets has nothing more to offer, and reads the same MWEB balances and totals.
        for name in ("t", "m"):
            node.unloadwallet(name)
            node.loadwallet(name)
        node.syncwithvalidationinterfacequeue()
        assert_equal((what, sorted(node.getrawmempool())), (what, sorted(txids)))
        fresh = self.balances(node)
        assert_equal((what, fresh["m"]), (what, live["m"]))
        assert_equal((what, sum(fresh["t"].values())), (what, sum(live["t"].values())))

        [mined] = node.generatetoaddress(1, OP_TRUE_ADDRESS)
        assert_equal((what, node.getrawmempool()), (what, []))
        for txid in txids:
            assert_equal((what, txid, node.get_wallet_rpc("m").gettransaction(txid)["blockhash"]), (what, txid, mined))

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("t")
        node.createwallet("m")
        wt, wm = node.get_wallet_rpc("t"), node.get_wallet_rpc("m")
        mining.generate(node, 5, wt.getnewaddress())
        mining.generate(node, mining.MWEB_ACTIVATION_HEIGHT - node.tip() + 2, OP_TRUE_ADDRESS)
        wt.sendtoaddress(wm.getnewaddress("", "mweb"), 40)
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        for what, restart in CASES:
            self.run_case(what, restart)


if __name__ == "__main__":
    MempoolMwebReorgRestartTest().main()
