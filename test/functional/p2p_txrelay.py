#!/usr/bin/env python3
"""Two connected nodes: a chain of two transactions sent to one node reaches the other's mempool."""
from framework.messages import OP_TRUE_ADDRESS, regtest_subsidy, spend_op_true
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, hash_to_hex, wait_until

FEE = 10000


class P2PTxRelayTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.start_nodes_at_setup = False

    def run_test(self):
        a, b = self.nodes
        a.start()
        mined = a.generatetoaddress(101, OP_TRUE_ADDRESS)
        b.start(["-connect=127.0.0.1:%d" % a.p2p_port])
        wait_until(lambda: b.tip() == 101, 120, what="node1 synced")

        value = regtest_subsidy(1)
        parent = spend_op_true(a.getblock(mined[0])["tx"][0], value)
        child = spend_op_true(hash_to_hex(parent.txid()), value - FEE)
        sent = [a.sendrawtransaction(tx.serialize().hex()) for tx in (parent, child)]
        wait_until(lambda: sorted(b.getrawmempool()) == sorted(sent), 120, what="both transactions relayed")
        assert_equal(b.getmempoolentry(sent[1])["depends"], [sent[0]])


if __name__ == "__main__":
    P2PTxRelayTest().main()
