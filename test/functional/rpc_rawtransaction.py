#!/usr/bin/env python3
"""Raw transactions without a wallet: create, sign with a key made here, test, send, fetch
(mempool, -txindex, block hash, side branch, genesis), 2-of-2 combine, fee ceilings,
-rpcserialversion, argument and decode errors, relay to a second node."""
import time

from framework.keys import Key, mature_coinbases, multisig_script, p2wsh, tovrani, vn
from framework.messages import (
    COIN, OP_TRUE_ADDRESS, CTransaction, CTxIn, CTxOut, create_block, sha256d,
)
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until

KEY = Key(0x1F2E3D4C5B6A79881726354453627180)
KEY_B = Key(0x77665544332211)
FEE = 20000  # tovrani


class RawTransactionTest(VornTestFramework):
    def spend(self, node, utxo, fee=FEE, key=KEY, to=OP_TRUE_ADDRESS, prevtxs=None):
        raw = node.createrawtransaction([{"txid": utxo["txid"], "vout": utxo["vout"]}],
                                        [{to: vn(tovrani(utxo["amount"]) - fee)}])
        signed = node.signrawtransactionwithkey(raw, [key.wif], prevtxs)
        assert_equal(signed["complete"], True)
        return signed["hex"]

    def run_test(self):
        node = self.nodes[0]
        self.check_key_address(node)
        self.utxos = mature_coinbases(node, KEY.address, 6)
        self.check_create_sign_send(node)
        self.check_fee_ceiling(node)
        self.check_combine_2of2(node)
        self.check_argument_errors(node)
        self.check_txindex_and_serialversion(node)
        self.check_relay()

    def check_key_address(self, node):
        """The address computed here for the key is the node's for wpkh() of its public key."""
        for key in (KEY, KEY_B):
            desc = node.getdescriptorinfo("wpkh(%s)" % key.pubkey.hex())["descriptor"]
            assert_equal(node.deriveaddresses(desc), [key.address])
            desc = node.getdescriptorinfo("wpkh(%s)" % key.wif)["descriptor"]
            assert_equal(node.deriveaddresses(desc), [key.address])

    def check_create_sign_send(self, node):
        utxo = self.utxos.pop()
        raw = node.createrawtransaction([{"txid": utxo["txid"], "vout": 0}], [{OP_TRUE_ADDRESS: vn(tovrani(utxo["amount"]) - FEE)}])
        decoded = node.decoderawtransaction(raw)
        assert_equal((decoded["vin"][0]["txid"], decoded["vin"][0]["vout"], decoded["vin"][0]["sequence"]), (utxo["txid"], 0, 0xFFFFFFFF))
        assert_equal(tovrani(decoded["vout"][0]["value"]), tovrani(utxo["amount"]) - FEE)
        assert_equal(decoded["vout"][0]["scriptPubKey"]["addresses"], [OP_TRUE_ADDRESS])

        # Unsigned: the script check fails; signed with the WIF made here: complete.
        unsigned = node.testmempoolaccept([raw])[0]
        assert_equal(unsigned["allowed"], False)
        wrong = node.signrawtransactionwithkey(raw, [KEY_B.wif])
        assert_equal(wrong["complete"], False)
        assert_equal(wrong["errors"][0]["txid"], utxo["txid"])
        signed = node.signrawtransactionwithkey(raw, [KEY.wif])
        assert_equal(signed["complete"], True)
        assert "errors" not in signed
        txid = node.decoderawtransaction(signed["hex"])["txid"]
        accept = node.testmempoolaccept([signed["hex"]])[0]
        assert_equal((accept["txid"], accept["allowed"]), (txid, True))
        assert_equal(tovrani(accept["fees"]["base"]), FEE)
        self.vsize = accept["vsize"]

        assert_equal(node.sendrawtransaction(signed["hex"]), txid)
        # Sending again is accepted as already known; fetched from the mempool in both forms.
        assert_equal(node.sendrawtransaction(signed["hex"]), txid)
        assert_equal(node.getrawtransaction(txid), signed["hex"])
        verbose = node.getrawtransaction(txid, True)
        assert_equal((verbose["txid"], verbose["hex"]), (txid, signed["hex"]))
        assert "blockhash" not in verbose and "in_active_chain" not in verbose
        assert_equal(node.getrawtransaction(txid, 1)["hex"], signed["hex"])

        block_hash = node.generatetoaddress(1, OP_TRUE_ADDRESS)[0]
        self.mined = (txid, signed["hex"], block_hash)
        # In a block: found only with its block hash until -txindex; sending it again is -27.
        assert_raises_rpc_error(-5, "No such mempool transaction. Use -txindex or provide a block hash to enable blockchain transaction queries. Use gettransaction for wallet transactions.",
                                node.getrawtransaction, txid)
        assert_equal(node.getrawtransaction(txid, False, block_hash), signed["hex"])
        in_block = node.getrawtransaction(txid, True, block_hash)
        assert_equal((in_block["in_active_chain"], in_block["blockhash"], in_block["confirmations"]), (True, block_hash, 1))
        assert_equal(in_block["time"], in_block["blocktime"])
        assert_raises_rpc_error(-27, "Transaction already in block chain", node.sendrawtransaction, signed["hex"])
        assert_raises_rpc_error(-5, "No such transaction found in the provided block. Use gettransaction for wallet transactions.",
                                node.getrawtransaction, txid, False, node.block_hash(1))
        assert_raises_rpc_error(-5, "Block hash not found", node.getrawtransaction, txid, False, "00" * 32)

        # Genesis coinbase: never an ordinary transaction.
        genesis_coinbase = node.rest_json("block/%s.json" % node.block_hash(0))["tx"][0]["txid"]
        assert_raises_rpc_error(-5, "The genesis block coinbase is not considered an ordinary transaction and cannot be retrieved",
                                node.getrawtransaction, genesis_coinbase)
        assert_raises_rpc_error(-5, "The genesis block coinbase", node.getrawtransaction, genesis_coinbase, True, node.block_hash(0))

        self.check_side_branch(node)

        # Spent inputs and inputs that never existed.
        prevtxs = [dict(utxo, scriptPubKey=KEY.script.hex())]
        double_spend = self.spend(node, utxo, fee=2 * FEE, prevtxs=prevtxs)
        assert_equal(node.testmempoolaccept([double_spend])[0]["reject-reason"], "missing-inputs")
        assert_raises_rpc_error(-25, "bad-txns-inputs-missingorspent", node.sendrawtransaction, double_spend)
        raw_missing = node.createrawtransaction([{"txid": "42" * 32, "vout": 0}], [{OP_TRUE_ADDRESS: 1}])
        assert_equal(node.testmempoolaccept([raw_missing])[0]["reject-reason"], "missing-inputs")
        assert_raises_rpc_error(-25, "bad-txns-inputs-missingorspent", node.sendrawtransaction, raw_missing)

    def check_side_branch(self, node):
        """A transaction found only in a stored block off the active chain."""
        tip = node.best_block_hash()
        tip_header = node.header(tip)
        side = create_block(int(tip_header["previousblockhash"], 16), tip_header["height"], tip_header["time"] + 1, script_pubkey=b"\x52")
        tx = CTransaction()
        tx.vin.append(CTxIn(prev_hash=0x5151, prev_n=3, script_sig=b"\x51"))
        tx.vout.append(CTxOut(COIN, b"\x51"))
        side.vtx.append(tx)
        side.merkle_root = side.calc_merkle_root()
        side.solve()
        assert_equal(node.submitblock(side.serialize().hex()), "inconclusive")
        side_hash = "%064x" % side.hash()
        txid = "%064x" % tx.txid()
        got = node.getrawtransaction(txid, True, side_hash)
        assert_equal((got["in_active_chain"], got["hex"], got["blockhash"], got["confirmations"]), (False, tx.serialize().hex(), side_hash, 0))
        assert_equal(node.best_block_hash(), tip)

    def check_fee_ceiling(self, node):
        """maxfeerate: the smallest rate whose fee over the vsize covers the fee accepts, one tovrani/kvB less refuses."""
        fee = 2000000  # above the default ceiling (0.1 VN/kvB) for a ~110 vB transaction
        tx = self.spend(node, self.utxos.pop(), fee=fee)
        accept = node.testmempoolaccept([tx], 0)[0]
        assert_equal(accept["allowed"], True)
        vsize = accept["vsize"]
        boundary = -(-fee * 1000 // vsize)
        assert_equal(node.testmempoolaccept([tx])[0], {"txid": accept["txid"], "allowed": False, "reject-reason": "max-fee-exceeded"})
        for rate, allowed in ((boundary, True), (boundary - 1, False)):
            got = node.testmempoolaccept([tx], vn(rate))[0]
            assert got["allowed"] == allowed, (rate, got)
        assert_raises_rpc_error(-25, "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)", node.sendrawtransaction, tx)
        assert_raises_rpc_error(-25, "Fee exceeds maximum", node.sendrawtransaction, tx, vn(boundary - 1))
        assert_equal(node.sendrawtransaction(tx, vn(boundary)), accept["txid"])
        assert_raises_rpc_error(-3, "Amount is not a number or string", node.testmempoolaccept, [tx], True)
        assert_raises_rpc_error(-3, None, node.sendrawtransaction, tx, -1)

    def check_combine_2of2(self, node):
        script = multisig_script(2, [KEY.pubkey, KEY_B.pubkey])
        address, spk = p2wsh(script)
        utxo = mature_coinbases(node, address, 1)[0]
        raw = node.createrawtransaction([{"txid": utxo["txid"], "vout": 0}], [{OP_TRUE_ADDRESS: vn(tovrani(utxo["amount"]) - FEE)}])
        prevtxs = [{"txid": utxo["txid"], "vout": 0, "scriptPubKey": spk.hex(), "witnessScript": script.hex(), "amount": utxo["amount"]}]
        halves = []
        for key in (KEY, KEY_B):
            half = node.signrawtransactionwithkey(raw, [key.wif], prevtxs)
            assert_equal(half["complete"], False)
            assert_equal(node.testmempoolaccept([half["hex"]])[0]["allowed"], False)
            halves.append(half["hex"])
        assert halves[0] != halves[1]
        for order in (halves, halves[::-1]):
            combined = node.combinerawtransaction(order)
            assert_equal(node.testmempoolaccept([combined])[0]["allowed"], True)
        both = node.signrawtransactionwithkey(raw, [KEY.wif, KEY_B.wif], prevtxs)
        assert_equal(both["complete"], True)
        assert_equal(node.combinerawtransaction(halves), both["hex"])
        assert_equal(node.combinerawtransaction([halves[0]]), halves[0])
        node.sendrawtransaction(node.combinerawtransaction(halves))

    def check_argument_errors(self, node):
        txid = "aa" * 32
        inputs = [{"txid": txid, "vout": 0}]
        out = [{OP_TRUE_ADDRESS: 1}]
        raw = node.createrawtransaction(inputs, out)
        cases = [
            # createrawtransaction
            ("createrawtransaction", ("foo", out), -3, "Expected type array, got string"),
            ("createrawtransaction", (inputs, "foo"), -1, None),
            ("createrawtransaction", ([{}], out), -1, "JSON value is not a string as expected"),
            ("createrawtransaction", ([{"txid": "ab"}], out), -8, "txid must be of length 64 (not 2, for 'ab')"),
            ("createrawtransaction", ([{"txid": "zz" * 32, "vout": 0}], out), -8, "txid must be hexadecimal string"),
            ("createrawtransaction", ([{"txid": txid}], out), -8, "Invalid parameter, missing vout key"),
            ("createrawtransaction", ([{"txid": txid, "vout": "0"}], out), -8, "Invalid parameter, missing vout key"),
            ("createrawtransaction", ([{"txid": txid, "vout": -1}], out), -8, "Invalid parameter, vout cannot be negative"),
            ("createrawtransaction", ([{"txid": txid, "vout": 0, "sequence": -1}], out), -8, "Invalid parameter, sequence number is out of range"),
            ("createrawtransaction", ([{"txid": txid, "vout": 0, "sequence": 4294967296}], out), -8, "Invalid parameter, sequence number is out of range"),
            ("createrawtransaction", (inputs, [{"foo": 1}]), -5, "Invalid Vorn address: foo"),
            ("createrawtransaction", (inputs, [{OP_TRUE_ADDRESS: 1}, {OP_TRUE_ADDRESS: 2}]), -8, "Invalid parameter, duplicated address: " + OP_TRUE_ADDRESS),
            ("createrawtransaction", (inputs, [{"data": "00"}, {"data": "01"}]), -8, "Invalid parameter, duplicate key: data"),
            ("createrawtransaction", (inputs, [{"data": "zz"}]), -8, "Data must be hexadecimal string"),
            ("createrawtransaction", (inputs, [{OP_TRUE_ADDRESS: 1, "data": "00"}]), -8, "Invalid parameter, key-value pair must contain exactly one key"),
            ("createrawtransaction", (inputs, ["x"]), -8, "Invalid parameter, key-value pair not an object as expected"),
            ("createrawtransaction", (inputs, [{OP_TRUE_ADDRESS: -1}]), -3, "Amount out of range"),
            ("createrawtransaction", (inputs, out, -1), -8, "Invalid parameter, locktime out of range"),
            ("createrawtransaction", (inputs, out, 4294967296), -8, "Invalid parameter, locktime out of range"),
            ("createrawtransaction", ([{"txid": txid, "vout": 0, "sequence": 0xFFFFFFFF}], out, 0, True), -8,
             "Invalid parameter combination: Sequence number(s) contradict replaceable option"),
            # decoding
            ("decoderawtransaction", ("",), -22, "TX decode failed"),
            ("decoderawtransaction", ("00",), -22, "TX decode failed"),
            ("decoderawtransaction", (raw + "00",), -22, "TX decode failed"),
            ("decoderawtransaction", (123,), -3, "Expected type string, got number"),
            ("decoderawtransaction", (raw, "yes"), -3, "Expected type bool, got string"),
            ("decodescript", ("zz",), -8, "argument must be hexadecimal string"),
            ("sendrawtransaction", ("zz",), -22, "TX decode failed. Make sure the tx has at least one input."),
            ("sendrawtransaction", (raw[:-2],), -22, "TX decode failed. Make sure the tx has at least one input."),
            ("testmempoolaccept", ([],), -8, "Array must contain exactly one raw transaction for now"),
            ("testmempoolaccept", ([raw, raw],), -8, "Array must contain exactly one raw transaction for now"),
            ("testmempoolaccept", (["zz"],), -22, "TX decode failed"),
            ("testmempoolaccept", (raw,), -3, "Expected type array, got string"),
            ("combinerawtransaction", ([],), -22, "Missing transactions"),
            ("combinerawtransaction", ([raw, "zz"],), -22, "TX decode failed for tx 1. Make sure the tx has at least one input."),
            ("combinerawtransaction", ([raw],), -25, "Input not found or already spent"),
            # getrawtransaction
            ("getrawtransaction", ("abc",), -8, "parameter 1 must be of length 64 (not 3, for 'abc')"),
            ("getrawtransaction", ("zz" * 32,), -8, "parameter 1 must be hexadecimal string"),
            ("getrawtransaction", (txid, "yes"), -1, None),
            ("getrawtransaction", (txid, False, "abc"), -8, "parameter 3 must be of length 64"),
            # signing
            ("signrawtransactionwithkey", (raw, ["notakey"]), -5, "Invalid private key"),
            ("signrawtransactionwithkey", (raw, "notarray"), -3, "Expected type array, got string"),
            ("signrawtransactionwithkey", ("zz", [KEY.wif]), -22, "TX decode failed"),
            ("signrawtransactionwithkey", (raw, [KEY.wif], ["x"]), -22, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}"),
            ("signrawtransactionwithkey", (raw, [KEY.wif], [{"txid": txid, "vout": 0}]), -3, "Missing scriptPubKey"),
            ("signrawtransactionwithkey", (raw, [KEY.wif], [{"txid": txid, "vout": -1, "scriptPubKey": "51"}]), -22, "vout cannot be negative"),
            ("signrawtransactionwithkey", (raw, [KEY.wif], [], "all"), -1, "all is not a valid sighash parameter."),
        ]
        failures = []
        for method, args, code, message in cases:
            try:
                assert_raises_rpc_error(code, message, getattr(node, method), *args)
            except AssertionError as e:
                failures.append("%s%r: %s" % (method, args, e))
        assert not failures, "\n".join(failures)
        # A key is never echoed in an error.
        try:
            node.signrawtransactionwithkey(raw, [KEY.wif[:-1] + "x"])
        except Exception as e:
            assert KEY.wif[:-4] not in str(e), e
        assert KEY.wif not in node.read_debug_log()

    def check_txindex_and_serialversion(self, node):
        txid, full_hex, block_hash = self.mined
        node.stop()
        node.start(["-txindex"])
        wait_until(lambda: self.txindex_synced(node), 30, what="txindex synced")
        got = node.getrawtransaction(txid, True)
        assert_equal((got["hex"], got["blockhash"]), (full_hex, block_hash))
        assert got["confirmations"] >= 1 and "in_active_chain" not in got
        assert_raises_rpc_error(-5, "No such mempool or blockchain transaction. Use gettransaction for wallet transactions.",
                                node.getrawtransaction, "42" * 32)

        # -rpcserialversion: 0 leaves the witness out, 1 keeps it (no MWEB data in a transparent transaction).
        for version, want_full in ((0, False), (1, True)):
            node.stop()
            node.start(["-txindex", "-rpcserialversion=%d" % version])
            wait_until(lambda: self.txindex_synced(node), 30, what="txindex synced")
            got = node.getrawtransaction(txid)
            if want_full:
                assert_equal(got, full_hex)
            else:
                assert got != full_hex
                assert_equal(sha256d(bytes.fromhex(got))[::-1].hex(), txid)
            assert_equal(node.getrawtransaction(txid, True)["hex"], got)
            # decoderawtransaction is not bound by the setting.
            assert_equal(node.decoderawtransaction(full_hex)["hash"] != txid, True)

    @staticmethod
    def txindex_synced(node):
        """Until the index caught up with the tip, an unknown txid names the indexing in its message."""
        try:
            node.getrawtransaction("42" * 32)
        except Exception as e:
            return "still in the process of being indexed" not in str(e)
        return False

    @staticmethod
    def txindex_answers(node, txid):
        try:
            node.getrawtransaction(txid)
            return True
        except Exception:
            return False

    def check_relay(self):
        node = self.nodes[0]
        node.stop()
        node.start()
        other = self.add_node()
        other.start(["-connect=127.0.0.1:%d" % node.p2p_port])
        wait_until(lambda: other.tip() == node.tip(), 60, what="second node synced")
        tx = self.spend(node, self.utxos.pop())
        txid = node.sendrawtransaction(tx)
        wait_until(lambda: self.txindex_answers(other, txid), 60, what="transaction relayed")
        assert_equal(other.getrawtransaction(txid), tx)


if __name__ == "__main__":
    RawTransactionTest().main()
