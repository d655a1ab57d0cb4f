#!/usr/bin/env python3
"""Prints the known answers of the wallet key encryption tests
(src/wallet/test/crypter_tests.cpp), computed with hashlib and
python3-cryptography: the passphrase digest, a sealed master key and a
sealed private key."""
import hashlib

from cryptography.hazmat.primitives import padding, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PASSPHRASE = b"correct horse battery staple"
SALT = bytes(range(1, 9))
MASTER_KEY = bytes(range(0x20, 0x40))
PRIVATE_KEY = bytes.fromhex("0c28fca386c7a227600b2fe50b7cae11ec86d3bf1fbe471be89827e19d72aa1d")


def digest(rounds):
    d = hashlib.sha512(PASSPHRASE + SALT).digest()
    for _ in range(rounds - 1):
        d = hashlib.sha512(d).digest()
    return d[:32], d[32:48]


def cbc_encrypt(key, iv, data):
    padder = padding.PKCS7(128).padder()
    padded = padder.update(data) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return enc.update(padded) + enc.finalize()


def main():
    for rounds in (1, 2, 25000):
        key, iv = digest(rounds)
        print(f"rounds {rounds}: key {key.hex()} iv {iv.hex()}")
    key, iv = digest(25000)
    print("sealed master key", cbc_encrypt(key, iv, MASTER_KEY).hex())
    priv = ec.derive_private_key(int.from_bytes(PRIVATE_KEY, "big"), ec.SECP256K1())
    pub = priv.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)
    pub_hash = hashlib.sha256(hashlib.sha256(pub).digest()).digest()
    print("public key", pub.hex())
    print("sealed private key", cbc_encrypt(MASTER_KEY, pub_hash[:16], PRIVATE_KEY).hex())


if __name__ == "__main__":
    main()
