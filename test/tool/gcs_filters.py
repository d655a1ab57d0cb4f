#!/usr/bin/env python3
"""Independent encoder of Golomb-coded sets and basic block filters (BIP158).

Prints the known-answer rows of src/test/blockfilter_tests.cpp from the
inputs below: its own SipHash-2-4 (checked first against the SipHash paper's
test vector), mapping into [0, N * M), Golomb-Rice coding and double SHA-256
from hashlib. Nothing here shares code with the node.

Usage: gcs_filters.py           print the C++ rows of both tables
       gcs_filters.py --check   only run the SipHash self-check

To regenerate after a change of the test chain, put the block hashes and
element scripts that the failing test prints into BLOCK_CASES.
"""
import hashlib
import struct
import sys

MASK64 = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK64


def siphash24(k0, k1, data):
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def rounds(n):
        nonlocal v0, v1, v2, v3
        for _ in range(n):
            v0 = (v0 + v1) & MASK64
            v1 = rotl(v1, 13) ^ v0
            v0 = rotl(v0, 32)
            v2 = (v2 + v3) & MASK64
            v3 = rotl(v3, 16) ^ v2
            v0 = (v0 + v3) & MASK64
            v3 = rotl(v3, 21) ^ v0
            v2 = (v2 + v1) & MASK64
            v1 = rotl(v1, 17) ^ v2
            v2 = rotl(v2, 32)

    tail_len = len(data) % 8
    for i in range(0, len(data) - tail_len, 8):
        m = struct.unpack_from('<Q', data, i)[0]
        v3 ^= m
        rounds(2)
        v0 ^= m
    last = (len(data) & 0xFF) << 56
    for i, byte in enumerate(data[len(data) - tail_len:]):
        last |= byte << (8 * i)
    v3 ^= last
    rounds(2)
    v0 ^= last
    v2 ^= 0xFF
    rounds(4)
    return v0 ^ v1 ^ v2 ^ v3


def check_siphash():
    # SipHash paper, appendix A: key 00 01 .. 0f, message 00 01 .. 0e.
    key = bytes(range(16))
    k0, k1 = struct.unpack('<QQ', key)
    got = siphash24(k0, k1, bytes(range(15)))
    if got != 0xA129CA6149BE45E5:
        raise SystemExit('SipHash-2-4 self-check failed: %016x' % got)


def compact_size(n):
    if n < 253:
        return bytes([n])
    if n <= 0xFFFF:
        return b'\xfd' + struct.pack('<H', n)
    if n <= 0xFFFFFFFF:
        return b'\xfe' + struct.pack('<I', n)
    return b'\xff' + struct.pack('<Q', n)


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for i in reversed(range(count)):
            self.bits.append((value >> i) & 1)

    def to_bytes(self):
        padded = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int(''.join(map(str, padded[i:i + 8])), 2) for i in range(0, len(padded), 8))


def gcs_encode(k0, k1, p, m, elements):
    unique = sorted(set(elements))
    n = len(unique)
    f = n * m
    values = sorted((siphash24(k0, k1, e) * f) >> 64 for e in unique)
    bits = Bits()
    last = 0
    for v in values:
        delta = v - last
        last = v
        q = delta >> p
        bits.bits.extend([1] * q)
        bits.bits.append(0)
        bits.put(delta & ((1 << p) - 1), p)
    return compact_size(n) + (bits.to_bytes() if n else b'')


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def hex_text(stored):
    """A 32-byte hash as the node prints it: last byte first."""
    return stored[::-1].hex()


def basic_elements(output_scripts, spent_scripts):
    """Non-empty output scripts not starting with OP_RETURN, and non-empty spent scripts."""
    outputs = [bytes.fromhex(s) for s in output_scripts]
    spent = [bytes.fromhex(s) for s in spent_scripts]
    return sorted(set([s for s in outputs if s and s[0] != 0x6a] + [s for s in spent if s]))


def basic_filter(block_hash_text, elements):
    stored = bytes.fromhex(block_hash_text)[::-1]
    k0, k1 = struct.unpack_from('<QQ', stored)
    return gcs_encode(k0, k1, 19, 784931, elements)


# (name, k0, k1, P, M, element hex strings)
GCS_CASES = [
    ('one element, long unary run', 0, 0, 0, 400, ['00']),
    ('P = 2, small range', 1, 2, 2, 10, ['01', '02', '03', '04', '05']),
    ('basic parameters', 0x0706050403020100, 0x0F0E0D0C0B0A0908, 19, 784931,
     ['76a914' + '11' * 20 + '88ac', '0014' + '22' * 20, '51', '6a51', 'a914' + '33' * 20 + '87']),
    ('duplicates collapse', 5, 6, 19, 784931, ['abcd', 'abcd', 'ef']),
    ('wide remainders', 0xFFFFFFFFFFFFFFFF, 0, 40, 1 << 30, ['%02x' % i for i in range(20)]),
    ('widest remainders', 3, 4, 64, 0xFFFFFFFF, ['00', '01', '02']),
]

# Harness blocks as the failing test prints them: (name, block hash text,
# every output script, every spent script). The filter header of each row is
# chained on the previous row's, from 32 zero bytes.
KEY = '0014c0768e9f20309c2acf73cbb4cd1add0a1108c002'
BLOCK_CASES = [
    ('genesis',
     '6bf882abac2e4b88ac68ce4c9578635cdf23545b722df62775fea0d93e7dd30f',
     ['4104bed36fb1c5abd49a71a4d484ef42e6af97117273aaaecfcc434493b7855dcf9dd83d9fbf745fe84efb32ed89f2bb0e38e3380a03ced4491dc8b82545bb4b4c08ac'],
     []),
    ('coinbase only',
     '716f89c7f53ab90a1ac009b64923bafce103490f42a8b9a710022ce7333c7d70',
     [KEY, '6a24aa21a9ede2f61c3f71d1defd3fa999dfa36953755c690689799962b48bebd836974e8cf9'],
     []),
    ('key paid twice and spent, OP_RETURN first and later, empty, OP_TRUE',
     'c48fd732132d78e16dbd1a11ff47c48022ae1e06c114d2acdccf5e291ac86bc9',
     [KEY, '6a24aa21a9ed64285b14008282449675e013b240961894a38557d08e90d7b5e71a67aeef424d', KEY, KEY,
      '6a28' + '42' * 40, '516a', '', '51'],
     [KEY]),
    ('OP_TRUE spent only',
     '8f3d9529cfa19907f2ec78bd4a988e6d4eb1a34e1287b099fb8ef865f2eade56',
     [KEY, '6a24aa21a9ed403f95764ee5d1b8765bc04c156ee79df5a733b5e66cbe4a02ce54dc256b9c29',
      'a914' + 'cc' * 20 + '87'],
     ['51']),
]


def main():
    check_siphash()
    if '--check' in sys.argv[1:]:
        print('SipHash-2-4 self-check passed')
        return
    print('// GCS rows: k0, k1, P, M, elements, encoding')
    for name, k0, k1, p, m, elements in GCS_CASES:
        enc = gcs_encode(k0, k1, p, m, [bytes.fromhex(e) for e in elements])
        print('    {"%s", 0x%016xULL, 0x%016xULL, %d, %d, {%s}, "%s"},' % (
            name, k0, k1, p, m, ', '.join('"%s"' % e for e in elements), enc.hex()))
    print('// Block rows: block hash, elements, filter, filter hash, filter header')
    prev_header = bytes(32)
    for name, block_hash, output_scripts, spent_scripts in BLOCK_CASES:
        elements = basic_elements(output_scripts, spent_scripts)
        enc = basic_filter(block_hash, elements)
        filter_hash = sha256d(enc)
        header = sha256d(filter_hash + prev_header)
        prev_header = header
        print('    {"%s", "%s", {%s}, "%s", "%s", "%s"},' % (
            name, block_hash, ', '.join('"%s"' % e.hex() for e in elements), enc.hex(), hex_text(filter_hash), hex_text(header)))


if __name__ == '__main__':
    main()
