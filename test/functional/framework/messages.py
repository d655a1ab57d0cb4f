"""Wire serialization of headers, transactions, blocks and P2P messages; scrypt
proof of work; regtest addresses."""
import hashlib
import struct
import time

REGTEST_MAGIC = bytes([0xFA, 0xBF, 0xB5, 0xDA])
REGTEST_GENESIS_HASH = 0x6BF882ABAC2E4B88AC68CE4C9578635CDF23545B722DF62775FEA0D93E7DD30F
REGTEST_BECH32_HRP = "rvn"
REGTEST_POW_BITS = 0x207FFFFF
PROTOCOL_VERSION = 70017
NODE_NETWORK = 1
NODE_WITNESS = 1 << 3
NODE_MWEB = 1 << 24
MSG_TX = 1
MSG_BLOCK = 2
MSG_WITNESS_FLAG = 1 << 30
COIN = 100000000


def sha256d(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


def uint256_from_bytes(b):
    return int.from_bytes(b, "little")


def ser_uint256(u):
    return u.to_bytes(32, "little")


def ser_compact_size(n):
    if n < 253:
        return bytes([n])
    if n <= 0xFFFF:
        return b"\xfd" + struct.pack("<H", n)
    if n <= 0xFFFFFFFF:
        return b"\xfe" + struct.pack("<I", n)
    return b"\xff" + struct.pack("<Q", n)


def deser_compact_size(f):
    n = f.read(1)[0]
    if n == 253:
        return struct.unpack("<H", f.read(2))[0]
    if n == 254:
        return struct.unpack("<I", f.read(4))[0]
    if n == 255:
        return struct.unpack("<Q", f.read(8))[0]
    return n


def ser_string(b):
    return ser_compact_size(len(b)) + b


def deser_string(f):
    return f.read(deser_compact_size(f))


def script_num(n):
    """Minimal script push of a small non-negative number (coinbase heights)."""
    if n == 0:
        return b"\x00"
    if 1 <= n <= 16:
        return bytes([0x50 + n])
    body = bytearray()
    while n:
        body.append(n & 0xFF)
        n >>= 8
    if body[-1] & 0x80:
        body.append(0)
    return bytes([len(body)]) + bytes(body)


class CTxIn:
    def __init__(self, prev_hash=0, prev_n=0xFFFFFFFF, script_sig=b"", sequence=0xFFFFFFFF):
        self.prev_hash = prev_hash
        self.prev_n = prev_n
        self.script_sig = script_sig
        self.sequence = sequence
        self.witness = []

    def serialize(self):
        return ser_uint256(self.prev_hash) + struct.pack("<I", self.prev_n) + ser_string(self.script_sig) + struct.pack("<I", self.sequence)


class CTxOut:
    def __init__(self, value=0, script_pubkey=b""):
        self.value = value
        self.script_pubkey = script_pubkey

    def serialize(self):
        return struct.pack("<q", self.value) + ser_string(self.script_pubkey)


class CTransaction:
    def __init__(self):
        self.version = 2
        self.vin = []
        self.vout = []
        self.locktime = 0

    def serialize_without_witness(self):
        r = struct.pack("<i", self.version)
        r += ser_compact_size(len(self.vin)) + b"".join(i.serialize() for i in self.vin)
        r += ser_compact_size(len(self.vout)) + b"".join(o.serialize() for o in self.vout)
        return r + struct.pack("<I", self.locktime)

    def serialize(self):
        if not any(i.witness for i in self.vin):
            return self.serialize_without_witness()
        r = struct.pack("<i", self.version) + b"\x00\x01"
        r += ser_compact_size(len(self.vin)) + b"".join(i.serialize() for i in self.vin)
        r += ser_compact_size(len(self.vout)) + b"".join(o.serialize() for o in self.vout)
        for i in self.vin:
            r += ser_compact_size(len(i.witness)) + b"".join(ser_string(w) for w in i.witness)
        return r + struct.pack("<I", self.locktime)

    def txid(self):
        return uint256_from_bytes(sha256d(self.serialize_without_witness()))


class CBlockHeader:
    def __init__(self, prev=0, time_=0, bits=REGTEST_POW_BITS, version=0x20000000):
        self.version = version
        self.prev = prev
        self.merkle_root = 0
        self.time = time_
        self.bits = bits
        self.nonce = 0

    def serialize_header(self):
        return struct.pack("<i", self.version) + ser_uint256(self.prev) + ser_uint256(self.merkle_root) + struct.pack("<III", self.time, self.bits, self.nonce)

    @classmethod
    def deserialize_header(cls, f):
        h = cls()
        h.version = struct.unpack("<i", f.read(4))[0]
        h.prev = uint256_from_bytes(f.read(32))
        h.merkle_root = uint256_from_bytes(f.read(32))
        h.time, h.bits, h.nonce = struct.unpack("<III", f.read(12))
        return h

    def hash(self):
        return uint256_from_bytes(sha256d(self.serialize_header()))

    def pow_hash(self):
        return uint256_from_bytes(hashlib.scrypt(self.serialize_header(), salt=self.serialize_header(), n=1024, r=1, p=1, dklen=32))

    def solve(self):
        """Advances the nonce until the scrypt hash meets the compact target."""
        target = bits_to_target(self.bits)
        while self.pow_hash() > target:
            self.nonce += 1


class CBlock(CBlockHeader):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.vtx = []

    def calc_merkle_root(self):
        layer = [ser_uint256(tx.txid()) for tx in self.vtx]
        while len(layer) > 1:
            if len(layer) % 2:
                layer.append(layer[-1])
            layer = [sha256d(layer[i] + layer[i + 1]) for i in range(0, len(layer), 2)]
        return uint256_from_bytes(layer[0])

    def serialize(self):
        return self.serialize_header() + ser_compact_size(len(self.vtx)) + b"".join(tx.serialize() for tx in self.vtx)


def bits_to_target(bits):
    exponent = bits >> 24
    mantissa = bits & 0x7FFFFF
    if exponent <= 3:
        return mantissa >> (8 * (3 - exponent))
    return mantissa << (8 * (exponent - 3))


def create_coinbase(height, script_pubkey=b"\x51", value=100 * COIN):
    tx = CTransaction()
    tx.version = 1
    tx.vin.append(CTxIn(script_sig=script_num(height) + b"\x00"))
    tx.vout.append(CTxOut(value, script_pubkey))
    return tx


def create_block(prev_hash, height, block_time=None, script_pubkey=b"\x51"):
    """A solved coinbase-only block on prev_hash at the given height (regtest subsidy)."""
    block = CBlock(prev=prev_hash, time_=block_time if block_time is not None else int(time.time()))
    block.vtx.append(create_coinbase(height, script_pubkey, regtest_subsidy(height)))
    block.merkle_root = block.calc_merkle_root()
    block.solve()
    return block


def regtest_subsidy(height):
    halvings = height // 150
    return 0 if halvings >= 64 else (100 * COIN) >> halvings


# --- bech32 / bech32m (BIP173, BIP350) -------------------------------------

_CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def _polymod(values):
    gen = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    chk = 1
    for v in values:
        top = chk >> 25
        chk = (chk & 0x1FFFFFF) << 5 ^ v
        for i in range(5):
            chk ^= gen[i] if ((top >> i) & 1) else 0
    return chk


def _hrp_expand(hrp):
    return [ord(x) >> 5 for x in hrp] + [0] + [ord(x) & 31 for x in hrp]


def _convertbits(data, frombits, tobits):
    acc = bits = 0
    ret = []
    maxv = (1 << tobits) - 1
    for value in data:
        acc = (acc << frombits) | value
        bits += frombits
        while bits >= tobits:
            bits -= tobits
            ret.append((acc >> bits) & maxv)
    if bits:
        ret.append((acc << (tobits - bits)) & maxv)
    return ret


def encode_segwit_address(hrp, version, program):
    const = 1 if version == 0 else 0x2BC830A3
    data = [version] + _convertbits(program, 8, 5)
    polymod = _polymod(_hrp_expand(hrp) + data + [0] * 6) ^ const
    checksum = [(polymod >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + "1" + "".join(_CHARSET[d] for d in data + checksum)


def regtest_address(version, program):
    """The regtest bech32 address of a raw witness program."""
    return encode_segwit_address(REGTEST_BECH32_HRP, version, program)


def witness_script(version, program):
    return bytes([0x50 + version if version else 0, len(program)]) + bytes(program)


# A P2WSH output of the one-byte script OP_TRUE: anyone can spend it.
OP_TRUE_PROGRAM = hashlib.sha256(b"\x51").digest()
OP_TRUE_ADDRESS = regtest_address(0, OP_TRUE_PROGRAM)
OP_TRUE_SCRIPT = witness_script(0, OP_TRUE_PROGRAM)


def spend_op_true(prev_txid, value, fee=10000):
    """Spends output 0 of prev_txid (a number or its hex text), an OP_TRUE_SCRIPT output of the value, to the same
    script, less the fee."""
    if isinstance(prev_txid, str):
        prev_txid = int(prev_txid, 16)
    tx = CTransaction()
    tx.vin.append(CTxIn(prev_hash=prev_txid, prev_n=0))
    tx.vin[0].witness = [b"\x51"]
    tx.vout.append(CTxOut(value - fee, OP_TRUE_SCRIPT))
    return tx


# --- P2P messages -------------------------------------------------------------

def msg_frame(command, payload, magic=REGTEST_MAGIC):
    cmd = command.encode().ljust(12, b"\x00")
    return magic + cmd + struct.pack("<I", len(payload)) + sha256d(payload)[:4] + payload


def ser_net_addr(services=0, ip="127.0.0.1", port=0):
    ipb = bytes(10) + b"\xff\xff" + bytes(int(x) for x in ip.split("."))
    return struct.pack("<Q", services) + ipb + struct.pack(">H", port)


def version_payload(start_height=0, services=NODE_NETWORK | NODE_WITNESS, nonce=0x1234567890, relay=True,
                    version=PROTOCOL_VERSION):
    return (struct.pack("<iQq", version, services, int(time.time()))
            + ser_net_addr(NODE_NETWORK) + ser_net_addr(services)
            + struct.pack("<Q", nonce) + ser_string(b"/vorntest:0.1/")
            + struct.pack("<i", start_height) + bytes([1 if relay else 0]))


def version_nonce(payload):
    """The nonce of a "version" payload (after version, services, time and the two addresses)."""
    return struct.unpack("<Q", payload[72:80])[0]


def ser_inv(items):
    return ser_compact_size(len(items)) + b"".join(struct.pack("<I", t) + ser_uint256(h) for t, h in items)


def deser_inv(f):
    return [(struct.unpack("<I", f.read(4))[0], uint256_from_bytes(f.read(32))) for _ in range(deser_compact_size(f))]


def ser_getheaders(locator, stop=0):
    return struct.pack("<i", PROTOCOL_VERSION) + ser_compact_size(len(locator)) + b"".join(ser_uint256(h) for h in locator) + ser_uint256(stop)


def ser_headers(headers):
    return ser_compact_size(len(headers)) + b"".join(h.serialize_header() + b"\x00" for h in headers)


def deser_headers(f):
    out = []
    for _ in range(deser_compact_size(f)):
        out.append(CBlockHeader.deserialize_header(f))
        deser_compact_size(f)
    return out


# --- base58check ------------------------------------------------------------------

_B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def b58check_decode(s):
    n = 0
    for c in s:
        n = n * 58 + _B58.index(c)
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    raw = b"\x00" * (len(s) - len(s.lstrip("1"))) + raw
    payload, check = raw[:-4], raw[-4:]
    assert sha256d(payload)[:4] == check, "bad base58 checksum"
    return payload


def b58check_encode(payload):
    raw = payload + sha256d(payload)[:4]
    n = int.from_bytes(raw, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = _B58[r] + out
    return "1" * (len(raw) - len(raw.lstrip(b"\x00"))) + out


# Master public key of BIP32 test vector 1, with the test networks' version bytes.
TEST_TPUB = b58check_encode(bytes.fromhex("043587cf") + b58check_decode(
    "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8")[4:])
