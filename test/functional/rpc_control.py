#!/usr/bin/env python3
"""Memory, logging, indexes, mock time, scheduler and echo commands."""
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until


class RpcControlTest(VornTestFramework):
    def set_test_params(self):
        self.extra_args = [["-txindex", "-blockfilterindex=basic"]]

    def run_test(self):
        node = self.nodes[0]

        # getmemoryinfo
        stats = node.getmemoryinfo()
        assert_equal(list(stats["locked"].keys()), ["used", "free", "total", "locked", "chunks_used", "chunks_free"])
        assert_equal(node.getmemoryinfo("stats").keys(), stats.keys())
        assert node.getmemoryinfo("mallocinfo").startswith("<malloc version=\"1\">")
        assert_raises_rpc_error(-8, "unknown mode Stats", node.getmemoryinfo, "Stats")

        # logging
        before = node.logging()
        assert_equal(len(before), 22)
        assert_equal((list(before)[0], list(before)[-1]), ("net", "validation"))
        after = node.logging(["all"], ["net"])
        assert_equal([k for k, v in after.items() if not v], ["net"])
        assert_raises_rpc_error(-8, "unknown logging category nosuch", node.logging, ["nosuch"])
        node.logging([], ["all"])
        assert_equal(any(node.logging().values()), False)

        # getindexinfo
        node.generatetoaddress(3, OP_TRUE_ADDRESS)
        height = node.getblockcount()
        wait_until(lambda: all(i["synced"] and i["best_block_height"] == height for i in node.getindexinfo().values()),
                   what="indexes synced to the tip")
        info = node.getindexinfo()
        assert_equal(list(info.keys()), ["txindex", "basic block filter index"])
        assert_equal(list(info["txindex"].keys()), ["synced", "best_block_height"])
        assert_equal(node.getindexinfo("txindex"), {"txindex": info["txindex"]})
        assert_equal(node.getindexinfo(""), info)
        assert_equal(node.getindexinfo("basic"), {})

        # setmocktime and mockscheduler
        node.setmocktime(2000000000)
        block_hash = node.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
        assert_equal(node.header(block_hash)["time"], 2000000000)
        assert_raises_rpc_error(-8, "Mocktime can not be negative: -1.", node.setmocktime, -1)
        node.setmocktime(0)
        for delta in (0, 3601):
            assert_raises_rpc_error(-1, "delta_time must be between 1 and 3600 seconds (1 hr)", node.mockscheduler, delta)
        assert_equal(node.mockscheduler(3600), None)

        # echo and echojson
        assert_equal(node.echo(), [])
        assert_equal(node.echo("a", "b"), ["a", "b"])
        assert_equal(node.echojson(1, True), [1, True])
        assert_raises_rpc_error(-1, "Internal bug detected", node.echo, *(["x"] * 9 + ["trigger_internal_bug"]))
        assert_equal(node.echo("trigger_internal_bug"), ["trigger_internal_bug"])
        help_text = node.help()
        for hidden in ("setmocktime", "mockscheduler", "echo", "echojson"):
            assert ("\n" + hidden) not in help_text, hidden


if __name__ == "__main__":
    RpcControlTest().main()
