"""Full block and transaction (de)serialization with MWEB data: witness stacks, the HogEx marker, MWEB transactions
and the extension block (header, inputs, outputs, kernels), byte for byte as the node writes them.

    block = deser_block(bytes.fromhex(node.rpc("getblock", h, 0)))
    block.mweb.inputs[0].commitment, block.mweb.inputs[1].commitment = ...
    node.rpc("submitblock", block.serialize().hex())

Every object keeps its fields as plain bytes / ints, so a test can change any field and write the block back;
writing an unchanged object gives exactly the bytes it was read from. Ids that hash MWEB data (BLAKE3) are not
computed here; the block id (header hash) and txids are.
"""
import io
import struct

from framework.messages import (
    CBlock,
    CBlockHeader,
    CTransaction,
    CTxIn,
    CTxOut,
    deser_compact_size,
    deser_string,
    ser_compact_size,
    ser_string,
    uint256_from_bytes,
)

COMMITMENT_SIZE = 33
PUBKEY_SIZE = 33
SIGNATURE_SIZE = 64
HASH_SIZE = 32
BLIND_SIZE = 32
RANGE_PROOF_SIZE = 675

TX_FLAG_WITNESS = 0x01
TX_FLAG_MWEB = 0x08

INPUT_FEATURE_INPUT_PUBKEY = 0x01
INPUT_FEATURE_EXTRA_DATA = 0x02
OUTPUT_FEATURE_STANDARD_FIELDS = 0x01
OUTPUT_FEATURE_EXTRA_DATA = 0x02
KERNEL_FEATURE_FEE = 0x01
KERNEL_FEATURE_PEGIN = 0x02
KERNEL_FEATURE_PEGOUT = 0x04
KERNEL_FEATURE_HEIGHT_LOCK = 0x08
KERNEL_FEATURE_STEALTH_EXCESS = 0x10
KERNEL_FEATURE_EXTRA_DATA = 0x20


def _read(f, n):
    b = f.read(n)
    if len(b) != n:
        raise ValueError("unexpected end of data")
    return b


def ser_varint(n):
    """The node's VarInt: base-128 groups, most significant first, 0x80 on every byte but the last, one subtracted
    from every group but the last (so every value has one form)."""
    if n < 0:
        raise ValueError("negative VarInt")
    out = bytearray([n & 0x7F])
    n >>= 7
    while n:
        n -= 1
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def deser_varint(f):
    n = 0
    while True:
        b = _read(f, 1)[0]
        n = (n << 7) | (b & 0x7F)
        if b & 0x80:
            n += 1
        else:
            return n


class MwebHeader:
    def __init__(self):
        self.height = 0
        self.output_root = bytes(HASH_SIZE)
        self.kernel_root = bytes(HASH_SIZE)
        self.leafset_root = bytes(HASH_SIZE)
        self.kernel_offset = bytes(BLIND_SIZE)
        self.stealth_offset = bytes(BLIND_SIZE)
        self.num_txos = 0
        self.num_kernels = 0

    @classmethod
    def deserialize(cls, f):
        h = cls()
        h.height = deser_varint(f)
        h.output_root = _read(f, HASH_SIZE)
        h.kernel_root = _read(f, HASH_SIZE)
        h.leafset_root = _read(f, HASH_SIZE)
        h.kernel_offset = _read(f, BLIND_SIZE)
        h.stealth_offset = _read(f, BLIND_SIZE)
        h.num_txos = deser_varint(f)
        h.num_kernels = deser_varint(f)
        return h

    def serialize(self):
        return (ser_varint(self.height) + self.output_root + self.kernel_root + self.leafset_root
                + self.kernel_offset + self.stealth_offset + ser_varint(self.num_txos) + ser_varint(self.num_kernels))


class MwebInput:
    def __init__(self):
        self.features = 0
        self.output_id = bytes(HASH_SIZE)
        self.commitment = bytes(COMMITMENT_SIZE)
        self.output_pubkey = bytes(PUBKEY_SIZE)
        self.input_pubkey = None
        self.extra_data = b""
        self.signature = bytes(SIGNATURE_SIZE)

    @classmethod
    def deserialize(cls, f):
        i = cls()
        i.features = _read(f, 1)[0]
        i.output_id = _read(f, HASH_SIZE)
        i.commitment = _read(f, COMMITMENT_SIZE)
        i.output_pubkey = _read(f, PUBKEY_SIZE)
        if i.features & INPUT_FEATURE_INPUT_PUBKEY:
            i.input_pubkey = _read(f, PUBKEY_SIZE)
        if i.features & INPUT_FEATURE_EXTRA_DATA:
            i.extra_data = deser_string(f)
        i.signature = _read(f, SIGNATURE_SIZE)
        return i

    def serialize(self):
        r = bytes([self.features]) + self.output_id + self.commitment + self.output_pubkey
        if self.features & INPUT_FEATURE_INPUT_PUBKEY:
            r += self.input_pubkey
        if self.features & INPUT_FEATURE_EXTRA_DATA:
            r += ser_string(self.extra_data)
        return r + self.signature


class MwebOutput:
    def __init__(self):
        self.commitment = bytes(COMMITMENT_SIZE)
        self.sender_pubkey = bytes(PUBKEY_SIZE)
        self.receiver_pubkey = bytes(PUBKEY_SIZE)
        self.message_features = 0
        self.key_exchange_pubkey = bytes(PUBKEY_SIZE)
        self.view_tag = 0
        self.masked_value = bytes(8)
        self.masked_nonce = bytes(16)
        self.message_extra_data = b""
        self.range_proof = bytes(RANGE_PROOF_SIZE)
        self.signature = bytes(SIGNATURE_SIZE)

    @classmethod
    def deserialize(cls, f):
        o = cls()
        o.commitment = _read(f, COMMITMENT_SIZE)
        o.sender_pubkey = _read(f, PUBKEY_SIZE)
        o.receiver_pubkey = _read(f, PUBKEY_SIZE)
        o.message_features = _read(f, 1)[0]
        if o.message_features & OUTPUT_FEATURE_STANDARD_FIELDS:
            o.key_exchange_pubkey = _read(f, PUBKEY_SIZE)
            o.view_tag = _read(f, 1)[0]
            o.masked_value = _read(f, 8)
            o.masked_nonce = _read(f, 16)
        if o.message_features & OUTPUT_FEATURE_EXTRA_DATA:
            o.message_extra_data = deser_string(f)
        o.range_proof = _read(f, RANGE_PROOF_SIZE)
        o.signature = _read(f, SIGNATURE_SIZE)
        return o

    def serialize(self):
        r = self.commitment + self.sender_pubkey + self.receiver_pubkey + bytes([self.message_features])
        if self.message_features & OUTPUT_FEATURE_STANDARD_FIELDS:
            r += self.key_exchange_pubkey + bytes([self.view_tag]) + self.masked_value + self.masked_nonce
        if self.message_features & OUTPUT_FEATURE_EXTRA_DATA:
            r += ser_string(self.message_extra_data)
        return r + self.range_proof + self.signature


class MwebKernel:
    def __init__(self):
        self.features = 0
        self.fee = None
        self.pegin = None
        self.pegouts = []  # (amount, script_pubkey)
        self.lock_height = None
        self.stealth_excess = None
        self.extra_data = b""
        self.excess = bytes(COMMITMENT_SIZE)
        self.signature = bytes(SIGNATURE_SIZE)

    @classmethod
    def deserialize(cls, f):
        k = cls()
        k.features = _read(f, 1)[0]
        if k.features & KERNEL_FEATURE_FEE:
            k.fee = deser_varint(f)
        if k.features & KERNEL_FEATURE_PEGIN:
            k.pegin = deser_varint(f)
        if k.features & KERNEL_FEATURE_PEGOUT:
            k.pegouts = [(deser_varint(f), deser_string(f)) for _ in range(deser_compact_size(f))]
        if k.features & KERNEL_FEATURE_HEIGHT_LOCK:
            k.lock_height = deser_varint(f)
        if k.features & KERNEL_FEATURE_STEALTH_EXCESS:
            k.stealth_excess = _read(f, PUBKEY_SIZE)
        if k.features & KERNEL_FEATURE_EXTRA_DATA:
            k.extra_data = deser_string(f)
        k.excess = _read(f, COMMITMENT_SIZE)
        k.signature = _read(f, SIGNATURE_SIZE)
        return k

    def serialize(self):
        r = bytes([self.features])
        if self.fee is not None:
            r += ser_varint(self.fee)
        if self.pegin is not None:
            r += ser_varint(self.pegin)
        if self.pegouts:
            r += ser_compact_size(len(self.pegouts)) + b"".join(ser_varint(a) + ser_string(s) for a, s in self.pegouts)
        if self.lock_height is not None:
            r += ser_varint(self.lock_height)
        if self.stealth_excess is not None:
            r += self.stealth_excess
        if self.extra_data:
            r += ser_string(self.extra_data)
        return r + self.excess + self.signature


def _deser_list(f, cls):
    return [cls.deserialize(f) for _ in range(deser_compact_size(f))]


def _ser_list(items):
    return ser_compact_size(len(items)) + b"".join(i.serialize() for i in items)


class MwebTxBody:
    def __init__(self):
        self.inputs = []
        self.outputs = []
        self.kernels = []

    def _read_body(self, f):
        self.inputs = _deser_list(f, MwebInput)
        self.outputs = _deser_list(f, MwebOutput)
        self.kernels = _deser_list(f, MwebKernel)

    @classmethod
    def deserialize(cls, f):
        b = cls()
        b._read_body(f)
        return b

    def serialize(self):
        return _ser_list(self.inputs) + _ser_list(self.outputs) + _ser_list(self.kernels)


class MwebTransaction(MwebTxBody):
    """The MWEB part of a transaction: the two offsets, then the body."""

    def __init__(self):
        super().__init__()
        self.kernel_offset = bytes(BLIND_SIZE)
        self.stealth_offset = bytes(BLIND_SIZE)

    @classmethod
    def deserialize(cls, f):
        t = cls()
        t.kernel_offset = _read(f, BLIND_SIZE)
        t.stealth_offset = _read(f, BLIND_SIZE)
        t._read_body(f)
        return t

    def serialize(self):
        return self.kernel_offset + self.stealth_offset + super().serialize()


class MwebBlock(MwebTxBody):
    """An extension block: its header, then the body."""

    def __init__(self):
        super().__init__()
        self.header = MwebHeader()

    @classmethod
    def deserialize(cls, f):
        blk = cls()
        blk.header = MwebHeader.deserialize(f)
        blk._read_body(f)
        return blk

    def serialize(self):
        return self.header.serialize() + super().serialize()


class MwebTx(CTransaction):
    """A transaction that may carry witness stacks, the HogEx marker (`hogex`) or an MWEB part (`mweb`)."""

    def __init__(self):
        super().__init__()
        self.hogex = False
        self.mweb = None  # MwebTransaction or None

    def serialize(self):
        flags = 0
        if any(i.witness for i in self.vin):
            flags |= TX_FLAG_WITNESS
        if self.hogex or self.mweb is not None:
            flags |= TX_FLAG_MWEB
        if not flags:
            return self.serialize_without_witness()
        r = struct.pack("<i", self.version) + bytes([0, flags])
        r += ser_compact_size(len(self.vin)) + b"".join(i.serialize() for i in self.vin)
        r += ser_compact_size(len(self.vout)) + b"".join(o.serialize() for o in self.vout)
        if flags & TX_FLAG_WITNESS:
            for i in self.vin:
                r += ser_compact_size(len(i.witness)) + b"".join(ser_string(w) for w in i.witness)
        if flags & TX_FLAG_MWEB:
            r += (b"\x01" + self.mweb.serialize()) if self.mweb is not None else b"\x00"
        return r + struct.pack("<I", self.locktime)


def _deser_txin(f):
    i = CTxIn()
    i.prev_hash = uint256_from_bytes(_read(f, 32))
    i.prev_n = struct.unpack("<I", _read(f, 4))[0]
    i.script_sig = deser_string(f)
    i.sequence = struct.unpack("<I", _read(f, 4))[0]
    return i


def _deser_txout(f):
    value = struct.unpack("<q", _read(f, 8))[0]
    return CTxOut(value, deser_string(f))


def deser_tx(f):
    """Reads one transaction (bytes or a stream) in the node's full form (witness and MWEB data allowed)."""
    if isinstance(f, (bytes, bytearray)):
        f = io.BytesIO(f)
    tx = MwebTx()
    tx.version = struct.unpack("<i", _read(f, 4))[0]
    tx.vin = [_deser_txin(f) for _ in range(deser_compact_size(f))]
    flags = 0
    if not tx.vin:
        flags = _read(f, 1)[0]
        if flags:
            tx.vin = [_deser_txin(f) for _ in range(deser_compact_size(f))]
            tx.vout = [_deser_txout(f) for _ in range(deser_compact_size(f))]
    else:
        tx.vout = [_deser_txout(f) for _ in range(deser_compact_size(f))]
    if flags & TX_FLAG_WITNESS:
        for i in tx.vin:
            i.witness = [deser_string(f) for _ in range(deser_compact_size(f))]
    if flags & TX_FLAG_MWEB:
        if _read(f, 1)[0] == 1:
            tx.mweb = MwebTransaction.deserialize(f)
        else:
            tx.hogex = True
    if flags & ~(TX_FLAG_WITNESS | TX_FLAG_MWEB):
        raise ValueError("Unknown transaction optional data")
    tx.locktime = struct.unpack("<I", _read(f, 4))[0]
    return tx


class MwebCBlock(CBlock):
    """A block with its optional extension block (`mweb`, an MwebBlock or None)."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.mweb = None

    def hogex(self):
        """The HogEx (the last transaction when it carries the marker and the block has two or more), or None."""
        if len(self.vtx) >= 2 and getattr(self.vtx[-1], "hogex", False):
            return self.vtx[-1]
        return None

    def serialize(self):
        r = super().serialize()
        if self.hogex() is not None:
            r += (b"\x01" + self.mweb.serialize()) if self.mweb is not None else b"\x00"
        return r


def deser_block(data):
    """Reads a whole block (bytes or a stream) in the node's full form."""
    f = io.BytesIO(data) if isinstance(data, (bytes, bytearray)) else data
    hdr = CBlockHeader.deserialize_header(f)
    block = MwebCBlock()
    block.version, block.prev, block.merkle_root = hdr.version, hdr.prev, hdr.merkle_root
    block.time, block.bits, block.nonce = hdr.time, hdr.bits, hdr.nonce
    block.vtx = [deser_tx(f) for _ in range(deser_compact_size(f))]
    if block.hogex() is not None and _read(f, 1)[0] == 1:
        block.mweb = MwebBlock.deserialize(f)
    return block


def block_kind(block):
    """What the payments of a block after activation are: "peg-in" (its HogEx spends a peg-in), "MWEB-only" (kernels
    and no peg-in) or "transparent"."""
    if len(block.vtx[-1].vin) > 1:
        return "peg-in"
    return "MWEB-only" if block.mweb.kernels else "transparent"


def block_hash_hex(block):
    return "%064x" % block.hash()


# --- commitment arithmetic (secp256k1) ------------------------------------------------------
# A commitment is r*G + v*H: 33 bytes, 0x08 when y is a quadratic residue mod p, else 0x09, then x.

_P = 2**256 - 2**32 - 977
_N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
_H = (0x50929b74c1a04954b78b4b6035e97a5e078a5a0f28ec96d547bfee9ace803ac0,
      0x31d3c6863973926e049e637cb1b5f40a36dac28af1766968c30c2313f3a38904)


def _is_residue(y):
    return pow(y, (_P - 1) // 2, _P) == 1


def _point_add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0]:
        if (a[1] + b[1]) % _P == 0:
            return None
        lam = 3 * a[0] * a[0] * pow(2 * a[1], _P - 2, _P) % _P
    else:
        lam = (b[1] - a[1]) * pow(b[0] - a[0], _P - 2, _P) % _P
    x = (lam * lam - a[0] - b[0]) % _P
    return (x, (lam * (a[0] - x) - a[1]) % _P)


def _point_mul(k, pt):
    out = None
    k %= _N
    while k:
        if k & 1:
            out = _point_add(out, pt)
        pt = _point_add(pt, pt)
        k >>= 1
    return out


def commitment_to_point(c):
    if len(c) != COMMITMENT_SIZE or c[0] not in (0x08, 0x09):
        raise ValueError("not a commitment")
    x = int.from_bytes(c[1:], "big")
    y = pow((x * x * x + 7) % _P, (_P + 1) // 4, _P)
    if (y * y - x * x * x - 7) % _P:
        raise ValueError("commitment not on the curve")
    if _is_residue(y) != (c[0] == 0x08):
        y = _P - y
    return (x, y)


def point_to_commitment(pt):
    if pt is None:
        raise ValueError("the point at infinity has no commitment form")
    return bytes([0x08 if _is_residue(pt[1]) else 0x09]) + pt[0].to_bytes(32, "big")


def commitment_add_value(c, value):
    """The commitment c plus value*H (a negative value subtracts): the same blinding, value more or less."""
    return point_to_commitment(_point_add(commitment_to_point(c), _point_mul(value, _H)))
