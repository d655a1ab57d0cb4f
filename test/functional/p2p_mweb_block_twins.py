#!/usr/bin/env python3
"""Twins of MWEB blocks: the same block hash with other bytes where the hash covers them only through a
commitment (every field of the extension block's inputs, outputs and kernels, the MWEB header, the lists' lengths,
the HogEx marker, a witness). Each twin reaches two nodes first, by P2P and by submitblock; it is refused without
its hash being remembered as invalid, and then the honest block wins on every node: by submitblock on node b, and
by P2P from the miner (node a) on node c.

The honest blocks come from mweb_chain_helper: 432 pegs in, 433 spends that peg-in into three outputs, 434 pegs
in again, and from 435 on every block spends the change of the block before (an input, two outputs, a kernel with
a fee)."""
import os
import subprocess
import time

from framework.messages import NODE_MWEB, NODE_NETWORK, NODE_WITNESS, version_payload
from framework.mweb import (INPUT_FEATURE_EXTRA_DATA, INPUT_FEATURE_INPUT_PUBKEY, KERNEL_FEATURE_EXTRA_DATA,
                            KERNEL_FEATURE_FEE, KERNEL_FEATURE_HEIGHT_LOCK, KERNEL_FEATURE_PEGIN,
                            KERNEL_FEATURE_PEGOUT, KERNEL_FEATURE_STEALTH_EXCESS, OUTPUT_FEATURE_EXTRA_DATA,
                            block_hash_hex, deser_block)
from framework.p2p import P2PPeer
from framework.test_framework import PeerLogicTestFramework
from framework.authproxy import JSONRPCException
from framework.util import wait_until

MWEB_ACTIVATION_HEIGHT = 432


class RawBlock:
    def __init__(self, data):
        self.data = data

    def serialize(self):
        return self.data


def flip(data, index=-1):
    """The bytes with the low bit of one byte flipped (byte 0 of a point: its negation, still a point)."""
    b = bytearray(data)
    b[index] ^= 1
    return bytes(b)


def kernel(b):
    return b.mweb.kernels[0]


def set_fields(obj, **fields):
    for name, value in fields.items():
        setattr(obj, name, value)


def add_kernel_field(feature, **fields):
    def mutate(b):
        k = kernel(b)
        k.features |= feature
        set_fields(k, **fields)
    return mutate


def add_input_field(feature, **fields):
    def mutate(b):
        i = b.mweb.inputs[0]
        i.features |= feature
        set_fields(i, **fields)
    return mutate


def change(get, name, how):
    def mutate(b):
        obj = get(b)
        setattr(obj, name, how(getattr(obj, name)))
    return mutate


def first_input(b):
    return b.mweb.inputs[0]


def first_output(b):
    return b.mweb.outputs[0]


def header(b):
    return b.mweb.header


def drop_fee(b):
    k = kernel(b)
    k.features &= ~KERNEL_FEATURE_FEE
    k.fee = None


def move_marker_to_coinbase(b):
    b.vtx[0].hogex = True


def remove_marker(b):
    b.vtx[-1].hogex = False  # the extension block goes with it


def coinbase_witness(b):
    b.vtx[0].vin[0].witness = [flip(b.vtx[0].vin[0].witness[0])]


def plus_one(n):
    return n + 1


# (what changes, the change of the honest block, the block of the helper's chain it is made from); every
# block is used once, in this order, so each case has its honest block still to come.
REPRO = "kernel lock height 100000 (features |= 0x08, varint after the fee)"
CASES = [
    (REPRO, add_kernel_field(KERNEL_FEATURE_HEIGHT_LOCK, lock_height=100000), 433),
    ("kernel peg-in amount", change(kernel, "pegin", plus_one), 434),
    ("kernel lock height reached", add_kernel_field(KERNEL_FEATURE_HEIGHT_LOCK, lock_height=MWEB_ACTIVATION_HEIGHT), None),
    ("kernel features: fee dropped", drop_fee, None),
    ("kernel fee", change(kernel, "fee", plus_one), None),
    ("kernel peg-in added", add_kernel_field(KERNEL_FEATURE_PEGIN, pegin=1000), None),
    ("kernel peg-outs added", add_kernel_field(KERNEL_FEATURE_PEGOUT, pegouts=[(1000, bytes([0x51]))]), None),
    ("kernel stealth excess added", lambda b: add_kernel_field(KERNEL_FEATURE_STEALTH_EXCESS,
                                                               stealth_excess=b.mweb.outputs[0].sender_pubkey)(b), None),
    ("kernel extra data added", add_kernel_field(KERNEL_FEATURE_EXTRA_DATA, extra_data=b"\x01"), None),
    ("kernel excess", change(kernel, "excess", lambda v: flip(v, 0)), None),
    ("kernel signature", change(kernel, "signature", flip), None),
    ("input features: input pubkey added", lambda b: add_input_field(INPUT_FEATURE_INPUT_PUBKEY,
                                                                      input_pubkey=b.mweb.inputs[0].output_pubkey)(b), None),
    ("input extra data added", add_input_field(INPUT_FEATURE_EXTRA_DATA, extra_data=b"\x01"), None),
    ("input output id", change(first_input, "output_id", flip), None),
    ("input commitment", change(first_input, "commitment", lambda v: flip(v, 0)), None),
    ("input output pubkey", change(first_input, "output_pubkey", lambda v: flip(v, 0)), None),
    ("input signature", change(first_input, "signature", flip), None),
    ("output commitment", change(first_output, "commitment", lambda v: flip(v, 0)), None),
    ("output sender pubkey", change(first_output, "sender_pubkey", lambda v: flip(v, 0)), None),
    ("output receiver pubkey", change(first_output, "receiver_pubkey", lambda v: flip(v, 0)), None),
    ("output message: extra data added", lambda b: set_fields(first_output(b), message_features=first_output(b).message_features
                                                              | OUTPUT_FEATURE_EXTRA_DATA, message_extra_data=b"\x01"), None),
    ("output message: key exchange pubkey", change(first_output, "key_exchange_pubkey", lambda v: flip(v, 0)), None),
    ("output message: view tag", change(first_output, "view_tag", lambda v: v ^ 1), None),
    ("output message: masked value", change(first_output, "masked_value", flip), None),
    ("output message: masked nonce", change(first_output, "masked_nonce", flip), None),
    ("output range proof", change(first_output, "range_proof", flip), None),
    ("output signature", change(first_output, "signature", flip), None),
    ("list: an output dropped", lambda b: b.mweb.outputs.pop(), None),
    ("list: outputs reordered", lambda b: b.mweb.outputs.reverse(), None),
    ("list: the kernel twice", lambda b: b.mweb.kernels.append(b.mweb.kernels[0]), None),
    ("list: the input dropped", lambda b: b.mweb.inputs.pop(), None),
    ("header height", change(header, "height", plus_one), None),
    ("header output root", change(header, "output_root", flip), None),
    ("header kernel root", change(header, "kernel_root", flip), None),
    ("header leaf set root", change(header, "leafset_root", flip), None),
    ("header kernel offset", change(header, "kernel_offset", flip), None),
    ("header stealth offset", change(header, "stealth_offset", flip), None),
    ("header output count", change(header, "num_txos", plus_one), None),
    ("header kernel count", change(header, "num_kernels", plus_one), None),
    ("hogex marker on the coinbase too", move_marker_to_coinbase, None),
    ("hogex marker removed", remove_marker, None),
    ("coinbase witness", coinbase_witness, None),
]
FIRST_SPENDS = 435
LAST_HEIGHT = FIRST_SPENDS + sum(1 for c in CASES if c[2] is None) - 1


class MwebBlockTwinsTest(PeerLogicTestFramework):
    def __init__(self):
        super().__init__(num_nodes=3)

    def push_twin(self, node, raw):
        """Over P2P from a peer that reads MWEB data: refused as mutated, the peer is dropped."""
        peer = P2PPeer(node.p2p_port, version=version_payload(node.getblockcount(),
                                                              services=NODE_NETWORK | NODE_WITNESS | NODE_MWEB))
        try:
            peer.handshake()
            peer.push_block(RawBlock(raw))
            peer.wait_for_disconnect()
        finally:
            peer.close()

    def submit_twin(self, node, raw):
        try:
            return node.submitblock(raw.hex())
        except JSONRPCException as e:
            return e.error["message"]

    def twin_left_no_mark(self, node, block_hash, tip_before):
        """None when the twin changed nothing the honest block needs, else what it did."""
        if node.best_block_hash() != tip_before:
            return "taken as the tip"
        status = {t["hash"]: t["status"] for t in node.getchaintips()}.get(block_hash)
        if status == "invalid":
            return "hash marked invalid"
        return None

    def run_test(self):
        a, b, c = self.nodes
        helper = os.path.join(self.build_dir, "src", "test", "mweb_chain_helper")
        if not os.access(helper, os.X_OK):
            raise AssertionError("no mweb_chain_helper at " + helper)
        # Recent block times, so that the nodes are out of initial download.
        chain = subprocess.run([helper, str(int(time.time()) - 2000), str(LAST_HEIGHT), "spends"], check=True,
                               stdout=subprocess.PIPE, text=True).stdout.split()
        assert len(chain) == LAST_HEIGHT
        for node in self.nodes:
            node.start()
        for raw in chain[:MWEB_ACTIVATION_HEIGHT]:
            for node in (a, b):
                assert node.submitblock(raw) is None
        self.connect_nodes(2, 0)  # c follows a over P2P; b only takes submitblock
        wait_until(lambda: c.getblockcount() == MWEB_ACTIVATION_HEIGHT, 60, what="node c synced to activation")

        failures = []
        next_spend = FIRST_SPENDS
        for kind, mutate, height in CASES:
            if height is None:
                height, next_spend = next_spend, next_spend + 1
            honest = bytes.fromhex(chain[height - 1])
            block = deser_block(honest)
            assert block.serialize() == honest, kind
            block_hash = block_hash_hex(block)
            mutate(block)
            twin = block.serialize()
            assert twin != honest and twin[:80] == honest[:80], kind
            assert a.getblockcount() == height - 1, kind

            tip_before = a.best_block_hash()
            reasons = []
            for node, order in ((b, (self.push_twin, self.submit_twin)), (c, (self.submit_twin, self.push_twin))):
                for deliver in order:
                    reasons.append(deliver(node, twin))
                    fault = self.twin_left_no_mark(node, block_hash, tip_before)
                    if fault:
                        failures.append("%s: node%d %s after %s (%s)" % (kind, node.index, fault, deliver.__name__,
                                                                          [r for r in reasons if r]))
                        node.reconsiderblock(block_hash)
                        break
            self.log("%s: refused as %s" % (kind, sorted(set(r for r in reasons if r))))
            if kind == REPRO and not failures:
                assert reasons[1] == "bad-blk-mweb", reasons

            assert a.submitblock(honest.hex()) is None, kind
            result = b.submitblock(honest.hex())
            if result is not None and b.best_block_hash() != block_hash:
                failures.append("%s: honest block refused by submitblock: %s" % (kind, result))
                b.reconsiderblock(block_hash)
            try:
                wait_until(lambda: c.best_block_hash() == block_hash, 30, what="honest block over P2P")
            except AssertionError:
                failures.append("%s: honest block not taken over P2P" % kind)
                c.reconsiderblock(block_hash)
            for node in self.nodes:
                wait_until(lambda: node.best_block_hash() == block_hash, 30, what="%s: the honest block" % kind)
                assert node.getblock(block_hash, 0) == honest.hex(), kind
        assert not failures, "\n".join(failures)

    def log(self, text):
        print(text, flush=True)


if __name__ == "__main__":
    MwebBlockTwinsTest().main()
