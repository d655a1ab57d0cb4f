// Text forms of private keys, extended keys and destinations.
#ifndef VORN_KEY_IO_H
#define VORN_KEY_IO_H

#include <key.h>
#include <pubkey.h>

#include <string>

class CChainParams;

/** Wallet import form of a private key; the key must be valid. */
std::string EncodeSecret(const CKey& key);
/** The key of a wallet import text; an invalid key on any failure. */
CKey ParseSecretString(const std::string& str);

std::string ExtPubKeyToString(const CExtPubKey& extpubkey);
/** The extended public key of a text; a default key (invalid public key) on failure. */
CExtPubKey ParseExtPubKeyString(const std::string& str);
std::string ExtPrivKeyToString(const CExtKey& extkey);
/** The extended private key of a text; a default key (invalid key) on failure. */
CExtKey ParseExtPrivKeyString(const std::string& str);

#endif // VORN_KEY_IO_H
