"""Writes a legacy wallet file from scratch, without vornd: the raw records in
the SQLite layout (python sqlite3) or the Berkeley DB layout (db5.3_load from
a dump text), so a test can hand vornd a wallet whose key it knows.

Record keys are the record name as a length-prefixed string followed by the
record's own key fields; values are the record's fields, integers little-endian.
"""
import os
import sqlite3
import struct
import subprocess

from .messages import ser_string, sha256d

# The wallet file inside a wallet directory.
WALLET_FILE = "wallet.dat"
# The network magic of regtest, read big-endian: the SQLite application id.
REGTEST_MAGIC = bytes([0xFA, 0xBF, 0xB5, 0xDA])
# "version": the client version that last wrote the file.
CLIENT_VERSION = 210400
# "minversion": compressed public keys.
FEATURE_COMPRESSED_KEYS = 60000
# Key metadata holding only the creation time.
KEYMETA_VERSION_BASIC = 1

# The fixed parts of the DER form of a compressed secp256k1 private key
# (sequence, version 1, the 32 secret bytes, the curve parameters, the public key).
_DER_BEGIN = bytes.fromhex("3081d30201010420")
_DER_MIDDLE = bytes.fromhex(
    "a08185308182020101302c06072a8648ce3d0101022100"
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"
    "300604010004010704210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "022100fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141020101a124032200")


def der_private_key(secret, pubkey):
    """The DER private key of a compressed key: what a "key" record stores."""
    assert len(pubkey) == 33
    return _DER_BEGIN + secret.to_bytes(32, "big") + _DER_MIDDLE + pubkey


def record_key(name, *fields):
    return ser_string(name.encode()) + b"".join(fields)


class WalletFile:
    """The records of one wallet, written to a new file of either kind."""

    def __init__(self, version=CLIENT_VERSION, min_version=FEATURE_COMPRESSED_KEYS):
        self.records = {}
        self.records[record_key("version")] = struct.pack("<i", version)
        if min_version:
            self.records[record_key("minversion")] = struct.pack("<i", min_version)

    def add_key(self, key, created=0):
        """A plain private key ("key", with the checksum of public key and DER) and its creation time ("keymeta")."""
        der = der_private_key(key.secret, key.pubkey)
        pub = ser_string(key.pubkey)
        self.records[record_key("key", pub)] = ser_string(der) + sha256d(key.pubkey + der)
        self.records[record_key("keymeta", pub)] = struct.pack("<iq", KEYMETA_VERSION_BASIC, created)

    def add_name(self, address, label, purpose="receive"):
        self.records[record_key("name", ser_string(address.encode()))] = ser_string(label.encode())
        self.records[record_key("purpose", ser_string(address.encode()))] = ser_string(purpose.encode())

    def write_sqlite(self, wallet_dir, magic=REGTEST_MAGIC):
        os.makedirs(wallet_dir, exist_ok=True)
        path = os.path.join(wallet_dir, WALLET_FILE)
        assert not os.path.exists(path)
        db = sqlite3.connect(path)
        try:
            db.execute("CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)")
            db.execute("PRAGMA application_id = %d" % struct.unpack(">i", magic)[0])
            db.execute("PRAGMA user_version = 0")
            db.executemany("INSERT INTO main VALUES (?, ?)", sorted(self.records.items()))
            db.commit()
        finally:
            db.close()
        return path

    def write_bdb(self, wallet_dir):
        """A Berkeley DB btree database "main" in the file, loaded from a dump text."""
        os.makedirs(wallet_dir, exist_ok=True)
        path = os.path.join(wallet_dir, WALLET_FILE)
        assert not os.path.exists(path)
        lines = ["VERSION=3", "format=bytevalue", "database=main", "type=btree", "HEADER=END"]
        for key, value in sorted(self.records.items()):
            lines.append(" " + key.hex())
            lines.append(" " + value.hex())
        lines.append("DATA=END")
        subprocess.run(["db5.3_load", path], input=("\n".join(lines) + "\n").encode(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return path


def read_records(path):
    """Every record of a wallet file of either kind, as {key bytes: value bytes}."""
    with open(path, "rb") as f:
        head = f.read(16)
    if head.startswith(b"SQLite format 3"):
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
        try:
            return {bytes(k): bytes(v) for k, v in db.execute("SELECT key, value FROM main")}
        finally:
            db.close()
    out = subprocess.run(["db5.3_dump", "-s", "main", path], check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE).stdout.decode()
    body = out.split("HEADER=END\n", 1)[1].split("DATA=END", 1)[0].split()
    return {bytes.fromhex(body[i]): bytes.fromhex(body[i + 1]) for i in range(0, len(body), 2)}


def record_names(records):
    """The record name of each key, with how often it occurs."""
    counts = {}
    for key in records:
        n = key[0]
        name = key[1:1 + n].decode(errors="replace")
        counts[name] = counts.get(name, 0) + 1
    return counts
