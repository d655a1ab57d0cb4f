#!/usr/bin/python3
"""Independent derivation of the wallet's HD keys and MWEB keychain rows.

Derives, from the fixed seed below, with HMAC-SHA512 and SHA-256/RIPEMD-160
from hashlib, BLAKE3 from the `b3sum` program and curve arithmetic from
python3-ecdsa (nothing shared with the node):

  - hardened BIP32 keys m/0'/0'/i' and m/0'/1'/i' (legacy external and
    internal chains): private key, compressed public key, key id;
  - the MWEB scan secret a = m/0'/100'/0' and spend secret b = m/0'/100'/1';
  - keychain rows for address indexes 0, 1, 2, 7: the offset
    m_i = BLAKE3(0x41 || i LE32 || a), the spend key b + m_i, B_i and A_i;
  - one stealth output built by the sending side for index 7 and one for a
    key outside the keychain (the legacy key m/0'/0'/2'), with every value a
    receiver recovers from it.

Usage: wallet_keys.py                   print every row
       wallet_keys.py --check [FILE...] check the derivations against each
                                        other (both sides of the key exchange
                                        agree, spend keys open Ko) and that
                                        every keychain and output value
                                        appears in the FILEs (the C++ tests
                                        that embed them)
"""
import hashlib
import hmac
import subprocess
import sys

from ecdsa import SECP256k1
from ecdsa.ellipticcurve import Point

N = SECP256k1.order
G = SECP256k1.generator
P = SECP256k1.curve.p()

SEED = hashlib.sha256(b"vorn keychain test seed").digest()
HARDENED = 0x80000000


# --- primitives ---------------------------------------------------------

def blake3(data):
    out = subprocess.run(["b3sum", "--no-names"], input=data, stdout=subprocess.PIPE, check=True).stdout
    return bytes.fromhex(out.decode().split()[0])


def tagged_hash(tag, data):
    return blake3(bytes([tag]) + data)


def ser_p(point):
    x, y = point.x(), point.y()
    return bytes([2 + (y & 1)]) + x.to_bytes(32, "big")


def parse_p(data):
    assert len(data) == 33 and data[0] in (2, 3)
    x = int.from_bytes(data[1:], "big")
    y = pow((x * x * x + 7) % P, (P + 1) // 4, P)
    assert (y * y - x * x * x - 7) % P == 0
    if (y & 1) != (data[0] & 1):
        y = P - y
    return Point(SECP256k1.curve, x, y, N)


def scalar(data):
    k = int.from_bytes(data, "big")
    assert 0 < k < N
    return k


def b32(k):
    return k.to_bytes(32, "big")


def hash160(data):
    return hashlib.new("ripemd160", hashlib.sha256(data).digest()).digest()


# --- BIP32 (hardened steps only) ------------------------------------------

def master(seed):
    i = hmac.new(b"Bitcoin seed", seed, hashlib.sha512).digest()
    return scalar(i[:32]), i[32:]


def child_hardened(key, chain, index):
    data = b"\x00" + b32(key) + (index | HARDENED).to_bytes(4, "big")
    i = hmac.new(chain, data, hashlib.sha512).digest()
    return (scalar(i[:32]) + key) % N, i[32:]


def derive(path):
    key, chain = master(SEED)
    for step in path:
        key, chain = child_hardened(key, chain, step)
    return key


# --- keychain and sending side --------------------------------------------

def keychain_row(a, b, index):
    m = tagged_hash(0x41, index.to_bytes(4, "little") + b32(a))
    spend = (b + scalar(m)) % N
    B = spend * G
    A = a * B
    return {"m": m, "spend": b32(spend), "B": ser_p(B), "A": ser_p(A)}


def send(A_bytes, B_bytes, value, sender_key):
    """What the sending side derives for an output to (A, B)."""
    A, B = parse_p(A_bytes), parse_p(B_bytes)
    nonce = tagged_hash(0x4E, sender_key)[:16]
    s = scalar(tagged_hash(0x53, A_bytes + B_bytes + value.to_bytes(8, "little") + nonce))
    Ke = s * B
    sA = ser_p(s * A)
    t = tagged_hash(0x44, sA)
    Ko = scalar(tagged_hash(0x4F, t)) * B
    view_tag = tagged_hash(0x54, sA)[0]
    value_mask = int.from_bytes(tagged_hash(0x59, t)[:8], "little")
    nonce_mask = tagged_hash(0x58, t)[:16]
    return {
        "nonce": nonce,
        "Ke": ser_p(Ke),
        "t": t,
        "Ko": ser_p(Ko),
        "view_tag": view_tag,
        "masked_value": value ^ value_mask,
        "masked_nonce": bytes(x ^ y for x, y in zip(nonce, nonce_mask)),
        "blind": tagged_hash(0x42, t),
    }


def receive(a, out):
    """What the receiving side recovers: the shared secret and B."""
    S = a * parse_p(out["Ke"])
    t = tagged_hash(0x44, ser_p(S))
    B = pow(scalar(tagged_hash(0x4F, t)), -1, N) * parse_p(out["Ko"])
    return t, ser_p(B), tagged_hash(0x54, ser_p(S))[0]


OUTPUT_VALUE = 123456789
INDEX_SENDER = bytes([0x11] * 32)
CUSTOM_SENDER = bytes([0x22] * 32)
CUSTOM_VALUE = 5000


def compute():
    rows = {}
    for chain in (0, 1):
        for i in range(3):
            k = derive([0, chain, i])
            pub = ser_p(k * G)
            rows["legacy m/0'/%d'/%d'" % (chain, i)] = {"priv": b32(k), "pub": pub, "keyid": hash160(pub)}
    a = derive([0, 100, 0])
    b = derive([0, 100, 1])
    rows["scan m/0'/100'/0'"] = {"secret": b32(a)}
    rows["spend m/0'/100'/1'"] = {"secret": b32(b)}
    for i in (0, 1, 2, 7):
        rows["keychain %d" % i] = keychain_row(a, b, i)

    k7 = rows["keychain 7"]
    out = send(k7["A"], k7["B"], OUTPUT_VALUE, INDEX_SENDER)
    out["coin_spend"] = b32(scalar(k7["spend"]) * scalar(tagged_hash(0x4F, out["t"])) % N)
    rows["output index 7 value %d sender %s" % (OUTPUT_VALUE, INDEX_SENDER.hex())] = out

    custom = scalar(rows["legacy m/0'/0'/2'"]["priv"])
    custom_B = ser_p(custom * G)
    custom_A = ser_p(a * parse_p(custom_B))
    out = send(custom_A, custom_B, CUSTOM_VALUE, CUSTOM_SENDER)
    out["A"] = custom_A
    out["B"] = custom_B
    out["coin_spend"] = b32(custom * scalar(tagged_hash(0x4F, out["t"])) % N)
    rows["output custom key m/0'/0'/2' value %d sender %s" % (CUSTOM_VALUE, CUSTOM_SENDER.hex())] = out
    return rows, a


def fmt(value):
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, int) and value < 256:
        return "0x%02x" % value
    return "0x%016x" % value


def check(rows, a, files):
    failures = []
    # Both sides of the exchange agree: a*Ke = s*A, Ko/H(O,t) = B, same view tag.
    for name, row in rows.items():
        if not name.startswith("output"):
            continue
        B = rows["keychain 7"]["B"] if "index 7" in name else row["B"]
        t, B_back, tag = receive(a, row)
        if (t, B_back, tag) != (row["t"], B, row["view_tag"]):
            failures.append("%s: receiver does not recover t, B and the view tag" % name)
        if ser_p(scalar(row["coin_spend"]) * G) != row["Ko"]:
            failures.append("%s: coin spend key does not open Ko" % name)
    # Stealth addresses: A_i = a*B_i = (a*spend_i)*G.
    for i in (0, 1, 2, 7):
        row = rows["keychain %d" % i]
        if ser_p((a * scalar(row["spend"]) % N) * G) != row["A"]:
            failures.append("keychain %d: A is not a*B" % i)
    if files:
        text = "".join(open(path, encoding="utf-8").read().lower() for path in files)
        for name, row in rows.items():
            if not name.startswith(("keychain", "output", "scan", "spend")):
                continue
            for field, value in row.items():
                if fmt(value) not in text:
                    failures.append("%s %s (%s) missing from the tests" % (name, field, fmt(value)))
    for f in failures:
        print("FAIL", f)
    print("%d checks failed" % len(failures))
    return 1 if failures else 0


def main(argv):
    rows, a = compute()
    if len(argv) > 1 and argv[1] == "--check":
        return check(rows, a, argv[2:])
    print("seed", SEED.hex())
    for name, row in rows.items():
        print(name)
        for field, value in row.items():
            print("  %-12s %s" % (field, fmt(value)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
