#!/usr/bin/env python3
"""Received amounts of a wallet in vornd: listreceivedbyaddress and listreceivedbylabel
rows (include_empty, the address filter, repeated txids, minconf), getreceivedbyaddress
and getreceivedbylabel sums and errors; coinbase receipts never count."""
import os

from framework.keys import Key, coinbase_of, tovrani
from framework.messages import OP_TRUE_ADDRESS, OP_TRUE_SCRIPT, CTransaction, CTxIn, CTxOut
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until
from framework.walletfile import WalletFile

COIN = 100000000
KEY_A, KEY_B, KEY_C = Key(0xA11CE), Key(0xB0B0), Key(0xC0C0A)
FOREIGN = Key(0xF0F0F0)  # labelled in the book as a sending address, not the wallet's
STRANGER = Key(0x5712)  # known nowhere


class WalletReceivedTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def write_wallet(self):
        f = WalletFile()
        for key in (KEY_A, KEY_B, KEY_C):
            f.add_key(key, created=1)
        f.add_name(KEY_A.address, "alpha")
        f.add_name(KEY_B.address, "alpha")
        f.add_name(KEY_C.address, "")
        f.add_name(FOREIGN.address, "ext", purpose="send")
        f.write_sqlite(os.path.join(self.node.chaindir, "wallets", "w"))

    def pay(self, coinbase, outputs):
        """Spends an OP_TRUE coinbase to the (value, script) outputs, the rest back to OP_TRUE; the txid."""
        txid, value = coinbase
        tx = CTransaction()
        tx.vin.append(CTxIn(prev_hash=int(txid, 16), prev_n=0))
        tx.vin[0].witness = [b"\x51"]
        for amount, script in outputs:
            tx.vout.append(CTxOut(amount, script))
        tx.vout.append(CTxOut(tovrani(value) - sum(a for a, _ in outputs) - 100000, OP_TRUE_SCRIPT))
        return self.node.sendrawtransaction(tx.serialize().hex())

    def rows(self, *args):
        """listreceivedbyaddress rows by address: (amount in tovrani, confirmations, label, txids)."""
        return {r["address"]: (tovrani(r["amount"]), r["confirmations"], r["label"], r["txids"])
                for r in self.node.listreceivedbyaddress(*args)}

    def run_test(self):
        self.node = self.nodes[0]
        self.write_wallet()
        self.node.start(["-wallet=w"])
        node = self.node

        # A coinbase to A, then spendable OP_TRUE coinbases.
        node.generatetoaddress(1, KEY_A.address)
        spendable = [coinbase_of(node, h) for h in node.generatetoaddress(3, OP_TRUE_ADDRESS)]
        node.generatetoaddress(100, OP_TRUE_ADDRESS)

        # Mature coinbase receipts never count.
        assert_equal(node.listreceivedbyaddress(0), [])
        assert_equal(node.getreceivedbyaddress(KEY_A.address, 0), 0)

        # Two outputs to A in one transaction: both counted, its id listed twice.
        tx1 = self.pay(spendable[0], [(1 * COIN, KEY_A.script), (2 * COIN, KEY_A.script), (COIN // 2, KEY_B.script)])
        wait_until(lambda: KEY_A.address in self.rows(0), 60, what="the wallet seeing the payment")
        assert_equal(self.rows(0)[KEY_A.address], (3 * COIN, 0, "alpha", [tx1, tx1]))
        assert_equal(node.listreceivedbyaddress(), [])
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        wait_until(lambda: self.rows() == {
            KEY_A.address: (3 * COIN, 1, "alpha", [tx1, tx1]),
            KEY_B.address: (COIN // 2, 1, "alpha", [tx1]),
        }, 60, what="the payment confirmed")

        # include_empty lists every book entry, the foreign sending address included, in book order.
        empty = self.rows(1, True)
        assert_equal(empty[KEY_C.address], (0, 0, "", []))
        assert_equal(empty[FOREIGN.address], (0, 0, "ext", []))
        assert_equal(len(empty), 4)

        # The address filter: one address, an unknown valid address gives nothing, an invalid one fails.
        assert_equal(list(self.rows(1, True, False, KEY_B.address)), [KEY_B.address])
        assert_equal(node.listreceivedbyaddress(1, True, False, STRANGER.address), [])
        assert_raises_rpc_error(-4, "address_filter parameter was invalid", node.listreceivedbyaddress, 1, True, False, "nope")

        # A newer unconfirmed payment: counted from minconf 0, and sets the confirmations shown.
        tx2 = self.pay(spendable[1], [(COIN // 4, KEY_A.script)])
        wait_until(lambda: node.getreceivedbyaddress(KEY_A.address, 0) > 3, 60, what="the second payment")
        assert_equal(self.rows(0)[KEY_A.address][:2], (3 * COIN + COIN // 4, 0))
        assert_equal(sorted(self.rows(0)[KEY_A.address][3]), sorted([tx1, tx1, tx2]))
        assert_equal(tovrani(node.getreceivedbyaddress(KEY_A.address)), 3 * COIN)
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        wait_until(lambda: tovrani(node.getreceivedbyaddress(KEY_A.address)) == 3 * COIN + COIN // 4, 60,
                   what="the second payment confirmed")
        assert_equal(tovrani(node.getreceivedbyaddress(KEY_A.address, 2)), 3 * COIN)
        assert_equal(self.rows(2)[KEY_A.address][:2], (3 * COIN, 2))

        # By label: amounts added over the label's addresses, empty labels only with include_empty.
        labels = [(r["label"], tovrani(r["amount"]), r["confirmations"]) for r in node.listreceivedbylabel()]
        assert_equal(labels, [("alpha", 3 * COIN + COIN // 2 + COIN // 4, 1)])
        labels = [(r["label"], tovrani(r["amount"]), r["confirmations"]) for r in node.listreceivedbylabel(1, True)]
        assert_equal(labels, [("", 0, 0), ("alpha", 3 * COIN + COIN // 2 + COIN // 4, 1), ("ext", 0, 0)])
        assert_equal(tovrani(node.getreceivedbylabel("alpha")), 3 * COIN + COIN // 2 + COIN // 4)
        assert_equal(tovrani(node.getreceivedbylabel("alpha", 2)), 3 * COIN + COIN // 2)
        assert_equal(node.getreceivedbylabel(""), 0)
        assert_equal(node.getreceivedbylabel("nobody"), 0)

        # Errors of the single-address and single-label sums.
        assert_raises_rpc_error(-5, "Invalid Vorn address", node.getreceivedbyaddress, "nope")
        assert_raises_rpc_error(-4, "Address not found in wallet", node.getreceivedbyaddress, FOREIGN.address)
        assert_raises_rpc_error(-4, "Address not found in wallet", node.getreceivedbyaddress, STRANGER.address)
        assert_raises_rpc_error(-11, "Invalid label name", node.getreceivedbylabel, "*")
        # Wrong JSON types are refused.
        assert_raises_rpc_error(None, None, node.listreceivedbyaddress, "1")
        assert_raises_rpc_error(None, None, node.listreceivedbyaddress, 1, True, False, None)
        node.stop()


if __name__ == "__main__":
    WalletReceivedTest().main()
