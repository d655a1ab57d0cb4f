#!/usr/bin/env python3
"""listsinceblock in vornd: which transactions a block in the active chain gives,
the entries of invalidated blocks under "removed" (newest block first), the
"lastblock" for each target (the genesis hash above the height), include_removed,
an empty block hash, and the argument errors."""
from framework.keys import COINBASE_MATURITY
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until

UNKNOWN_BLOCK = "ab" * 32


class WalletListSinceBlockTest(VornTestFramework):
    def set_test_params(self):
        self.extra_args = [["-mintxfee=0.00001"]]

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("w")
        node.createwallet("other")
        w, other = node.get_wallet_rpc("w"), node.get_wallet_rpc("other")
        node.generatetoaddress(1, w.getnewaddress())
        base = node.generatetoaddress(COINBASE_MATURITY, OP_TRUE_ADDRESS)[-1]
        base_height = node.getblockcount()

        tx1 = w.sendtoaddress(other.getnewaddress(), 1)
        [b1] = node.generatetoaddress(1, OP_TRUE_ADDRESS)
        tx2 = w.sendtoaddress(other.getnewaddress(), 2)
        [b2] = node.generatetoaddress(1, OP_TRUE_ADDRESS)
        tx3 = w.sendtoaddress(other.getnewaddress(), 3)

        def txids(entries):
            return sorted(e["txid"] for e in entries)

        # A block in the active chain gives the transactions of the blocks after it and the unconfirmed ones.
        for since, expected in ((base, [tx1, tx2, tx3]), (b1, [tx2, tx3]), (b2, [tx3])):
            result = w.listsinceblock(since)
            assert_equal(txids(result["transactions"]), sorted(expected))
            assert_equal((result["removed"], result["lastblock"]), ([], b2))
        everything = w.listsinceblock()
        assert_equal(len(everything["transactions"]), 4)  # the coinbase receipt and three sends
        assert_equal(w.listsinceblock(""), everything)
        assert_equal(everything["removed"], [])
        [send3] = w.listsinceblock(b2)["transactions"]
        assert_equal((send3["category"], send3["confirmations"], send3["abandoned"]), ("send", 0, False))

        # lastblock: target_confirmations - 1 below the best block, the genesis hash beyond the height.
        height = node.getblockcount()
        for target, expected in ((1, b2), (2, b1), (height + 1, node.getblockhash(0)),
                                 (height + 2, node.getblockhash(0)), (2**31 - 1, node.getblockhash(0))):
            assert_equal(w.listsinceblock(base, target)["lastblock"], expected)

        # Two blocks detached and a longer branch mined: their entries come under "removed", newest block first.
        node.invalidateblock(b1)
        # Paid to another address, so the new branch does not rebuild the invalid blocks.
        new_blocks = node.generatetoaddress(3, other.getnewaddress())
        wait_until(lambda: w.listsinceblock()["lastblock"] == new_blocks[-1], 60, what="the wallet on the new branch")
        result = w.listsinceblock(b2)
        assert_equal([(e["txid"], e["category"]) for e in result["removed"]], [(tx2, "send"), (tx1, "send")])
        assert_equal(txids(result["transactions"]), sorted([tx1, tx2, tx3]))
        assert_equal(result["lastblock"], new_blocks[-1])
        assert "removed" not in w.listsinceblock(b2, 1, False, False)
        assert_equal(w.listsinceblock(b2, 1, False, True)["removed"], result["removed"])
        assert_equal(w.listsinceblock(b1)["removed"], [result["removed"][1]])
        # The fork point itself lies in the active chain: nothing removed.
        assert_equal(w.listsinceblock(base)["removed"], [])

        # Errors.
        for args, code, message in (
            ((UNKNOWN_BLOCK,), -5, "Block not found"),
            (("ab" * 31 + "a",), -8, "blockhash"),
            (("zz" * 32,), -8, "blockhash"),
            ((base, 0), -8, "Invalid parameter"),
            ((None, -3), -8, "Invalid parameter"),
            ((base, "1"), None, None),
        ):
            assert_raises_rpc_error(code, message, w.listsinceblock, *args)


if __name__ == "__main__":
    WalletListSinceBlockTest().main()
