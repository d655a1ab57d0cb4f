#!/usr/bin/env python3
"""The first MWEB block needs a peg-in: without one its HogEx would have no input, so block templates fail
there (and nothing is mined); with a peg-in in the mempool the activation block is mined, its HogEx spends the
peg-in, the next HogEx spends it, and the chain survives a chainstate reindex."""
from framework.messages import OP_TRUE_ADDRESS
from framework.mining import MWEB_ACTIVATION_HEIGHT, pegin_address, send_activation_pegin
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error


class MiningMwebActivationTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def hogex(self, node, height):
        return node.getblock(node.getblockhash(height), 2)["tx"][-1]

    def run_test(self):
        node = self.nodes[0]
        node.generatetoaddress(1, pegin_address(node))
        node.generatetoaddress(MWEB_ACTIVATION_HEIGHT - 2, OP_TRUE_ADDRESS)
        assert_equal(node.getblockcount(), MWEB_ACTIVATION_HEIGHT - 1)

        # No peg-in waits: the template for the activation block is refused, by both mining commands.
        for call in (lambda: node.generatetoaddress(1, OP_TRUE_ADDRESS), lambda: node.generateblock(OP_TRUE_ADDRESS, [])):
            assert_raises_rpc_error(None, "bad-txns-vin-empty", call)
        assert_equal(node.getblockcount(), MWEB_ACTIVATION_HEIGHT - 1)

        pegin = send_activation_pegin(node)
        [first] = node.generatetoaddress(1, OP_TRUE_ADDRESS)
        block = node.getblock(first, 2)
        assert "mweb" in block
        hogex = block["tx"][-1]
        assert_equal([i["txid"] for i in hogex["vin"]], [pegin])

        node.generatetoaddress(2, OP_TRUE_ADDRESS)
        second = self.hogex(node, MWEB_ACTIVATION_HEIGHT + 1)
        assert_equal((second["vin"][0]["txid"], second["vin"][0]["vout"]), (hogex["txid"], 0))

        tip = node.best_block_hash()
        node.stop()
        node.start(["-reindex-chainstate"])
        node.wait_for_height(MWEB_ACTIVATION_HEIGHT + 2)
        assert_equal(node.best_block_hash(), tip)


if __name__ == "__main__":
    MiningMwebActivationTest().main()
