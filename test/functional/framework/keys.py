"""Regtest keys made in Python (WIF, P2WPKH address and script) and matured coinbase outputs to spend."""
import decimal
import hashlib

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from .messages import OP_TRUE_ADDRESS, b58check_encode, regtest_address, witness_script

REGTEST_SECRET_PREFIX = 203
COINBASE_MATURITY = 100


def hash160(b):
    return hashlib.new("ripemd160", hashlib.sha256(b).digest()).digest()


class Key:
    """A compressed secp256k1 key from a fixed secret number."""

    def __init__(self, secret):
        self.secret = secret
        private = ec.derive_private_key(secret, ec.SECP256K1())
        self.pubkey = private.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)
        self.wif = b58check_encode(bytes([REGTEST_SECRET_PREFIX]) + secret.to_bytes(32, "big") + b"\x01")
        self.program = hash160(self.pubkey)
        self.address = regtest_address(0, self.program)
        self.script = witness_script(0, self.program)


def multisig_script(m, pubkeys):
    return bytes([0x50 + m]) + b"".join(bytes([len(p)]) + p for p in pubkeys) + bytes([0x50 + len(pubkeys), 0xAE])


def p2wsh(script):
    """(address, scriptPubKey) of the P2WSH output of a witness script."""
    program = hashlib.sha256(script).digest()
    return regtest_address(0, program), witness_script(0, program)


def coinbase_of(node, block_hash):
    """(txid, value in VN as Decimal) of the block's coinbase first output, read over REST."""
    block = node.rest_json("block/%s.json" % block_hash)
    tx = block["tx"][0]
    return tx["txid"], decimal.Decimal(str(tx["vout"][0]["value"]))


def mature_coinbases(node, address, count):
    """Mines count blocks paying address and matures them; returns [{"txid", "vout", "amount"}]."""
    hashes = node.generatetoaddress(count, address)
    node.generatetoaddress(COINBASE_MATURITY, OP_TRUE_ADDRESS)
    utxos = []
    for h in hashes:
        txid, amount = coinbase_of(node, h)
        utxos.append({"txid": txid, "vout": 0, "amount": amount})
    return utxos


def tovrani(amount):
    """An amount RPC gives in VN, in tovrani."""
    return int(decimal.Decimal(str(amount)) * 100000000)


def vn(tovrani):
    """An amount in tovrani as the exact VN text RPC takes."""
    return "%d.%08d" % divmod(tovrani, 100000000)
