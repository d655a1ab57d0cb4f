#!/usr/bin/env python3
"""Transaction inclusion proofs: found through an unspent output, a block hash or -txindex;
a spent transaction without either, a tampered proof, a block reorganised away."""
import decimal

from framework.keys import Key, mature_coinbases, vn
from framework.messages import COIN, OP_TRUE_ADDRESS, create_block
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until

KEY = Key(0xB10C)
FEE = 10000


def tovrani(amount):
    return int(decimal.Decimal(str(amount)) * COIN)


class TxOutProofTest(VornTestFramework):
    def send(self, node, utxo, key=KEY, to=KEY.address, prevtxs=None):
        raw = node.createrawtransaction([{"txid": utxo["txid"], "vout": utxo["vout"]}], [{to: vn(tovrani(utxo["amount"]) - FEE)}])
        signed = node.signrawtransactionwithkey(raw, [key.wif], prevtxs)
        assert_equal(signed["complete"], True)
        return node.sendrawtransaction(signed["hex"])

    def run_test(self):
        node = self.nodes[0]
        utxos = mature_coinbases(node, KEY.address, 2)
        kept = self.send(node, utxos[0])
        spent = self.send(node, utxos[1])
        block = node.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
        # Spend the only output of one of them, in the next block.
        self.send(node, {"txid": spent, "vout": 0, "amount": vn(tovrani(utxos[1]["amount"]) - FEE)}, to=OP_TRUE_ADDRESS)
        later = node.generatetoaddress(1, OP_TRUE_ADDRESS)[0]

        # Found through its unspent output, or with the block hash; both prove the same.
        proof = node.gettxoutproof([kept])
        assert_equal(node.gettxoutproof([kept], block), proof)
        assert_equal(node.verifytxoutproof(proof), [kept])
        both = node.gettxoutproof([spent, kept], block)
        assert_equal(sorted(node.verifytxoutproof(both)), sorted([kept, spent]))
        assert_equal(node.verifytxoutproof(node.gettxoutproof([spent], block)), [spent])

        for args, code, message in [
            (([spent],), -5, "Transaction not yet in block"),
            ((["33" * 32],), -5, "Transaction not yet in block"),
            (([kept], later), -5, "Not all transactions found in specified or retrieved block"),
            (([kept], "44" * 32), -5, "Block not found"),
            (([kept, kept],), -8, "Invalid parameter, duplicated txid: " + kept),
            ((["abc"],), -8, "txid must be of length 64"),
            (([kept], "abc"), -8, "blockhash must be of length 64"),
            ((kept,), -1, None),
        ]:
            assert_raises_rpc_error(code, message, node.gettxoutproof, *args)

        # Tampering: a flipped byte in the hashes breaks the root (empty answer); one in the header names no block.
        raw = bytearray.fromhex(both)
        first_hash = 80 + 4 + 1
        for offset, expect_error in ((first_hash, None), (first_hash + 31, None), (4, -5)):
            bad = bytearray(raw)
            bad[offset] ^= 0x01
            if expect_error is None:
                assert_equal(node.verifytxoutproof(bad.hex()), [])
            else:
                assert_raises_rpc_error(expect_error, "Block not found in chain", node.verifytxoutproof, bad.hex())
        assert_raises_rpc_error(-8, "proof must be hexadecimal string", node.verifytxoutproof, "zz")

        # With -txindex the spent transaction is found without its block hash.
        node.stop()
        node.start(["-txindex"])
        wait_until(lambda: self.proof_or_none(node, [spent]) is not None, 30, what="txindex synced")
        assert_equal(node.gettxoutproof([spent]), node.gettxoutproof([spent], block))

        # A longer branch from the proof block's parent makes the proof name a block off the active chain.
        proof_block = node.header(block)
        parent = int(proof_block["previousblockhash"], 16)
        height = proof_block["height"]
        t = node.header(later)["time"] + 1
        prev = parent
        for i in range(3):
            b = create_block(prev, height + i, t + i, script_pubkey=b"\x52")
            # Not more work than the active chain until the third block.
            assert_equal(node.submitblock(b.serialize().hex()), "inconclusive" if i < 2 else None)
            prev = b.hash()
        assert_equal(node.best_block_hash(), "%064x" % prev)
        assert_raises_rpc_error(-5, "Block not found in chain", node.verifytxoutproof, proof)
        # The block is still stored: with its hash a proof can still be made.
        assert_equal(node.gettxoutproof([kept], block), proof)

    @staticmethod
    def proof_or_none(node, txids):
        try:
            return node.gettxoutproof(txids)
        except Exception:
            return None


if __name__ == "__main__":
    TxOutProofTest().main()
