#!/usr/bin/env python3
"""The relay policy options reach the running mempool: the minimum relay fee in the mempool and network reports, the
data-carrier size and the standardness switch in acceptance, and a higher incremental fee raising an unset minimum."""
from decimal import Decimal

from framework.messages import OP_TRUE_ADDRESS, CTxOut, regtest_subsidy, spend_op_true
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error


def with_data_carrier(tx, size):
    """tx with an extra zero-value output carrying size bytes after OP_RETURN."""
    tx.vout.append(CTxOut(0, b"\x6a" + bytes([size]) + bytes(size)))
    return tx


class MempoolPolicyOptionsTest(VornTestFramework):
    def set_test_params(self):
        self.extra_args = [["-minrelaytxfee=0.00002", "-datacarriersize=12"]]

    def run_test(self):
        node = self.nodes[0]
        assert_equal(node.getmempoolinfo()["minrelaytxfee"], Decimal("0.00002000"))
        assert_equal(node.getnetworkinfo()["relayfee"], Decimal("0.00002000"))

        mined = node.generatetoaddress(103, OP_TRUE_ADDRESS)
        coinbases = [(node.getblock(h)["tx"][0], regtest_subsidy(i + 1)) for i, h in enumerate(mined[:3])]

        # 13 carried bytes make a 15-byte script, over -datacarriersize=12; 10 make a 12-byte one.
        (txid, value) = coinbases[0]
        assert_raises_rpc_error(-26, "scriptpubkey", node.sendrawtransaction,
                                with_data_carrier(spend_op_true(txid, value), 13).serialize().hex())
        node.sendrawtransaction(with_data_carrier(spend_op_true(txid, value), 10).serialize().hex())

        # Without the standardness rules (regtest allows -acceptnonstdtxn) the long carrier is taken.
        node.stop()
        node.start(["-acceptnonstdtxn=1"])
        (txid, value) = coinbases[1]
        node.sendrawtransaction(with_data_carrier(spend_op_true(txid, value), 13).serialize().hex())

        # A higher incremental fee raises the minimum relay fee that was left unset.
        node.stop()
        node.extra_args = []
        node.start(["-incrementalrelayfee=0.0001"])
        assert_equal(node.getmempoolinfo()["minrelaytxfee"], Decimal("0.00010000"))
        assert_equal(node.getnetworkinfo()["relayfee"], Decimal("0.00010000"))
        assert_equal(node.getnetworkinfo()["incrementalfee"], Decimal("0.00010000"))
        (txid, value) = coinbases[2]
        assert_raises_rpc_error(-26, "min relay fee not met", node.sendrawtransaction,
                                spend_op_true(txid, value, fee=500).serialize().hex())


if __name__ == "__main__":
    MempoolPolicyOptionsTest().main()
