#!/usr/bin/env python3
"""getblockfilter: the basic filter of connected blocks (active and stale), type names, a node without the index,
and a block known only by its header."""
from framework.authproxy import JSONRPCException
from framework.messages import OP_TRUE_ADDRESS, create_block
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, hash_to_hex, wait_until


class BlockFilterRpcTest(VornTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-blockfilterindex=basic"], ["-blockfilterindex=0", "-peerblockfilters=0"]]

    def run_test(self):
        node, without = self.nodes
        node.generatetoaddress(20, OP_TRUE_ADDRESS)
        stale = node.getbestblockhash()
        node.invalidateblock(stale)
        node.generatetodescriptor(2, "raw(51)")
        node.reconsiderblock(stale)
        tip = node.getbestblockhash()
        wait_until(lambda: self.ready(node, tip), what="filter index synced")

        for block_hash in (tip, stale, node.getblockhash(0)):
            result = node.getblockfilter(block_hash)
            assert_equal(list(result.keys()), ["filter", "header"])
            assert_equal(node.getblockfilter(block_hash, "basic"), result)
            assert_equal(node.getblockfilter(blockhash=block_hash, filtertype=None), result)
        assert node.getblockfilter(tip)["header"] != node.getblockfilter(stale)["header"]

        header = node.getblockheader(tip)
        block = create_block(int(tip, 16), header["height"] + 1, header["time"] + 1)
        block.solve()
        node.submitheader(block.serialize_header().hex())
        cases = [
            (node, [tip, "Basic"], -5, "Unknown filtertype"),
            (node, [tip, "BASIC"], -5, "Unknown filtertype"),
            (node, ["00" * 32], -5, "Block not found"),
            (node, [hash_to_hex(block.hash())], -5, "Filter not found. Block was not connected to active chain."),
            (node, [tip[1:]], -8, "blockhash must be of length 64 (not 63, for '%s')" % tip[1:]),
            # The type is checked before the block is looked up.
            (without, ["00" * 32], -1, "Index is not enabled for filtertype basic"),
            (without, [tip, 1], -1, "JSON value is not a string as expected"),
        ]
        for target, args, code, message in cases:
            error = assert_raises_rpc_error(code, message, target.getblockfilter, *args)
            assert_equal(error["message"], message)

    @staticmethod
    def ready(node, block_hash):
        try:
            node.getblockfilter(block_hash)
            return True
        except JSONRPCException as e:
            if "still in the process of being indexed" not in e.error["message"]:
                raise
            return False


if __name__ == "__main__":
    BlockFilterRpcTest().main()
