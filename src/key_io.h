// Text forms of private keys, extended keys and destinations.
#ifndef VORN_KEY_IO_H
#define VORN_KEY_IO_H

#include <key.h>
#include <pubkey.h>
#include <script/standard.h>

#include <string>

class CChainParams;

/** Wallet import form of a private key; the key must be valid. */
// REQUIRES: key.IsValid().
std::string EncodeSecret(const CKey& key);
/** The key of a wallet import text; an invalid key on any failure. */
CKey ParseSecretString(const std::string& str);

std::string ExtPubKeyToString(const CExtPubKey& extpubkey);
/** The extended public key of a text; a default key (invalid public key) on failure. */
CExtPubKey ParseExtPubKeyString(const std::string& str);
std::string ExtPrivKeyToString(const CExtKey& extkey);
/** The extended private key of a text; a default key (invalid key) on failure. */
CExtKey ParseExtPrivKeyString(const std::string& str);

/** Address text of a destination for the selected chain; empty for no destination. */
std::string DestinationToString(const CTxDestination& dest);
/** The destination of an address text; CNoDestination when it is no address of the chain. */
CTxDestination StringToDestination(const std::string& str);
CTxDestination StringToDestination(const std::string& str, const CChainParams& params);
bool AddressStringIsValid(const std::string& str);
bool AddressStringIsValid(const std::string& str, const CChainParams& params);

/** The address text, or the script's hex when it pays to no single destination. */
std::string DestinationAddrToString(const DestinationAddr& addr);

#endif // VORN_KEY_IO_H
