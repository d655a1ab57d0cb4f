// Kinds of address a wallet hands out, and the destinations they give.
#ifndef VORN_OUTPUTTYPE_H
#define VORN_OUTPUTTYPE_H

#include <mw/models/crypto/SecretKey.h>
#include <pubkey.h>
#include <script/script.h>
#include <script/standard.h>

#include <string>
#include <vector>

class FillableSigningProvider;

enum class OutputType {
    LEGACY,
    P2SH_SEGWIT,
    BECH32,
    MWEB,
};

/** True and the type when name is exactly one of the type names. */
bool OutputTypeFromName(const std::string& name, OutputType& type);
const std::string& FormatOutputType(OutputType type);

/** The destination of a key for an output type; MWEB needs a non-null scan secret. */
// REQUIRES: scan_secret is set when type is OutputType::MWEB.
CTxDestination GetDestinationForKey(const CPubKey& key, OutputType type, const SecretKey& scan_secret);

/** Every destination of a key, the stealth address last when the scan secret is set. */
std::vector<CTxDestination> DestinationsForKeyAllTypes(const CPubKey& key, const SecretKey& scan_secret);

/** Adds the script (and its witness program when solvable) to keystore and returns its destination. */
CTxDestination AddAndGetDestinationForScript(FillableSigningProvider& keystore, const CScript& script, OutputType type);

#endif // VORN_OUTPUTTYPE_H
