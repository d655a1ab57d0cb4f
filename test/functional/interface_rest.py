#!/usr/bin/env python3
"""REST: the tip block in .bin/.hex/.json, headers, and no REST with -rest=0."""
import json

from framework.messages import OP_TRUE_ADDRESS, sha256d
from framework.test_framework import VornTestFramework
from framework.util import assert_equal


class RestTest(VornTestFramework):
    def run_test(self):
        node = self.nodes[0]
        hashes = node.generatetoaddress(3, OP_TRUE_ADDRESS)
        tip = hashes[-1]
        assert_equal(node.best_block_hash(), tip)

        status, raw = node.rest("block/%s.bin" % tip)
        assert_equal(status, 200)
        assert_equal(sha256d(raw[:80])[::-1].hex(), tip)
        status, hex_body = node.rest("block/%s.hex" % tip)
        assert_equal(status, 200)
        assert_equal(hex_body.decode().strip(), raw.hex())
        block = node.rest_json("block/%s.json" % tip)
        assert_equal(block["hash"], tip)
        assert_equal(block["height"], 3)
        assert_equal(block["previousblockhash"], hashes[-2])

        status, headers = node.rest("headers/3/%s.bin" % hashes[0])
        assert_equal(status, 200)
        assert_equal(len(headers), 3 * 80)
        assert_equal(headers[:80], node.rest("block/%s.bin" % hashes[0])[1][:80])
        assert_equal([h["hash"] for h in node.rest_json("headers/5/%s.json" % hashes[0])], hashes)

        status, _ = node.rest("block/%s.bin" % ("00" * 32))
        assert_equal(status, 404)

        node.stop()
        node.start(["-rest=0"])
        status, _ = node.rest("chaininfo.json")
        assert_equal(status, 404)
        assert_equal(node.tip(), 3)


if __name__ == "__main__":
    RestTest().main()
