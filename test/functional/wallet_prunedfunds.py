#!/usr/bin/env python3
"""Pruned funds and rescan control in vornd: importprunedfunds with real
gettxoutproof proofs (own transaction, proof of another transaction, foreign
transaction, bad hex, tampered proofs), removeprunedfunds of unknown and known
transactions, and abortrescan with and without a running rescan."""
import os
import threading

from framework import mining
from framework.authproxy import JSONRPCException
from framework.keys import Key, coinbase_of, tovrani
from framework.messages import OP_TRUE_ADDRESS, OP_TRUE_SCRIPT, CTransaction, CTxIn, CTxOut
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until
from framework.walletfile import WalletFile

COIN = 100000000
OWN = Key(0x9A11ED)
STRANGER = Key(0x5713)


class WalletPrunedFundsTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def pay(self, coinbase, amount, script):
        """A signed-free OP_TRUE spend paying amount to script, the rest back to OP_TRUE: (txid, hex)."""
        txid, value = coinbase
        tx = CTransaction()
        tx.vin.append(CTxIn(prev_hash=int(txid, 16), prev_n=0))
        tx.vin[0].witness = [b"\x51"]
        tx.vout.append(CTxOut(amount, script))
        tx.vout.append(CTxOut(tovrani(value) - amount - 100000, OP_TRUE_SCRIPT))
        raw = tx.serialize().hex()
        return self.node.sendrawtransaction(raw), raw

    def run_test(self):
        self.node = self.nodes[0]
        f = WalletFile()
        f.add_key(OWN, created=1)
        f.write_sqlite(os.path.join(self.node.chaindir, "wallets", "w"))
        self.node.start(["-wallet=w"])
        node = self.node

        coinbases = [coinbase_of(node, h) for h in mining.generate(node, 2, OP_TRUE_ADDRESS)]
        mining.generate(node, 100, OP_TRUE_ADDRESS)
        own_txid, own_hex = self.pay(coinbases[0], 3 * COIN, OWN.script)
        foreign_txid, foreign_hex = self.pay(coinbases[1], 2 * COIN, STRANGER.script)
        block = mining.generate(node, 1, OP_TRUE_ADDRESS)[0]
        wait_until(lambda: node.getbalance() == 3)

        own_proof = node.gettxoutproof([own_txid])
        foreign_proof = node.gettxoutproof([foreign_txid])
        self.pruned_funds(own_txid, own_hex, own_proof, foreign_txid, foreign_hex, foreign_proof, block)
        self.abort_rescan()
        # The node makes no descriptor wallets; a legacy wallet refuses descriptor imports.
        assert_raises_rpc_error(-4, "importdescriptors is not available for non-descriptor wallets", node.importdescriptors, [])
        node.stop()

    def pruned_funds(self, own_txid, own_hex, own_proof, foreign_txid, foreign_hex, foreign_proof, block):
        node = self.node

        # removeprunedfunds: refusals change nothing; the known transaction goes with its funds.
        assert_raises_rpc_error(-8, "Transaction does not exist in wallet.", node.removeprunedfunds, foreign_txid)
        short = own_txid[:63]
        assert_raises_rpc_error(-8, "txid must be of length 64 (not 63, for '%s')" % short, node.removeprunedfunds, short)
        assert_raises_rpc_error(-8, "txid must be hexadecimal string (not '%s')" % ("z" * 64), node.removeprunedfunds, "z" * 64)
        assert_equal(node.getbalance(), 3)
        assert_equal(node.removeprunedfunds(own_txid), None)
        assert_equal(node.getbalance(), 0)
        assert_raises_rpc_error(-8, "Transaction does not exist in wallet.", node.removeprunedfunds, own_txid)

        # importprunedfunds refusals, in the order the checks run.
        assert_raises_rpc_error(-22, "TX decode failed. Make sure the tx has at least one input.",
                                node.importprunedfunds, "00", own_proof)
        assert_raises_rpc_error(-8, "proof must be hexadecimal string (not 'zz')", node.importprunedfunds, own_hex, "zz")
        proof = bytearray.fromhex(own_proof)
        wrong_root = bytearray(proof)
        wrong_root[40] ^= 1  # inside the header's merkle root
        assert_raises_rpc_error(-5, "Something wrong with merkleblock", node.importprunedfunds, own_hex, wrong_root.hex())
        unknown_block = bytearray(proof)
        unknown_block[70] ^= 1  # inside the header's time: another block, same tree
        assert_raises_rpc_error(-5, "Block not found in chain", node.importprunedfunds, own_hex, unknown_block.hex())
        assert_raises_rpc_error(-5, "Transaction given doesn't exist in proof", node.importprunedfunds, own_hex, foreign_proof)
        assert_raises_rpc_error(-5, "No addresses in wallet correspond to included transaction",
                                node.importprunedfunds, foreign_hex, foreign_proof)
        assert_equal(node.getbalance(), 0)

        # The transaction comes back confirmed in the proof's block; importing it again keeps it so.
        for _ in range(2):
            assert_equal(node.importprunedfunds(own_hex, own_proof), None)
            assert_equal(node.getbalance(), 3)
            assert_equal(node.getbalance("*", 1), 3)
        mining.generate(node, 1, OP_TRUE_ADDRESS)
        wait_until(lambda: node.getbalance("*", 2) == 3)

    def abort_rescan(self):
        node = self.node
        assert_equal(node.abortrescan(), False)

        # A rescan over the whole chain on another thread; abortrescan answers true
        # only while it runs, once, and the rescan then reports the abort.
        mining.generate(node, 400, OP_TRUE_ADDRESS)
        for _ in range(50):
            outcome = {}

            def rescan():
                try:
                    outcome["result"] = node.get_wallet_rpc("w").rescanblockchain()
                except JSONRPCException as e:
                    outcome["error"] = e.error

            worker = threading.Thread(target=rescan)
            worker.start()
            wait_until(lambda: node.getwalletinfo()["scanning"] is not False or not worker.is_alive(), interval=0.001)
            first = node.abortrescan()
            second = node.abortrescan()
            worker.join()
            assert_equal(second, False)
            if "error" in outcome:
                # Only an abort stops this rescan, and only a call that found it running asks for one.
                assert first
                assert_equal(outcome["error"], {"code": -1, "message": "Rescan aborted."})
                break
            # The rescan ended first (an abort asked for after its last block is not seen).
            assert_equal(outcome["result"]["start_height"], 0)
        else:
            raise AssertionError("no rescan was caught running")
        assert_equal(node.abortrescan(), False)
        assert_equal(node.getbalance(), 3)


if __name__ == "__main__":
    WalletPrunedFundsTest().main()
