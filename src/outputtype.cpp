/*
 * Translates between output types and their names, and turns keys or scripts into destinations of
 * a requested type. Where a key or script does not suit a witness output, the functions fall back
 * to a legacy destination instead of failing, so the result may differ from the type asked for.
 * Stealth addresses are derived from keys only and need the scan secret.
 */
#include <outputtype.h>

#include <mw/crypto/PublicKeys.h>
#include <script/standard.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <util/check.h>

// Shared by parsing and formatting, which keeps the two in step. FormatOutputType returns
// references to these strings, so they need static lifetime.
static const std::string OUTPUT_TYPE_STRING_LEGACY = "legacy";
static const std::string OUTPUT_TYPE_STRING_P2SH_SEGWIT = "p2sh-segwit";
static const std::string OUTPUT_TYPE_STRING_BECH32 = "bech32";
static const std::string OUTPUT_TYPE_STRING_MWEB = "mweb";

// The comparison is case-sensitive, and type is left unchanged on failure.
bool OutputTypeFromName(const std::string& name, OutputType& type)
{
    if (name == OUTPUT_TYPE_STRING_LEGACY) {
        type = OutputType::LEGACY;
    } else if (name == OUTPUT_TYPE_STRING_P2SH_SEGWIT) {
        type = OutputType::P2SH_SEGWIT;
    } else if (name == OUTPUT_TYPE_STRING_BECH32) {
        type = OutputType::BECH32;
    } else if (name == OUTPUT_TYPE_STRING_MWEB) {
        type = OutputType::MWEB;
    } else {
        return false;
    }
    return true;
}

const std::string& FormatOutputType(OutputType type)
{
    switch (type) {
    case OutputType::LEGACY: return OUTPUT_TYPE_STRING_LEGACY;
    case OutputType::P2SH_SEGWIT: return OUTPUT_TYPE_STRING_P2SH_SEGWIT;
    case OutputType::BECH32: return OUTPUT_TYPE_STRING_BECH32;
    case OutputType::MWEB: return OUTPUT_TYPE_STRING_MWEB;
    }
    AssertionFail(__FILE__, __LINE__, __func__, "false");
}

// The key itself becomes the spend key, and the scan key is that point multiplied by the scan
// secret, so each key gets its own scan key under one secret. The key must hold at least
// PublicKey::SIZE bytes.
static StealthAddress StealthAddressForKey(const CPubKey& key, const SecretKey& scan_secret)
{
    const PublicKey spend(std::vector<uint8_t>(key.begin(), key.begin() + PublicKey::SIZE));
    const PublicKey scan = PublicKeyTimesScalar(spend, scan_secret);
    return StealthAddress(scan, spend);
}

CTxDestination GetDestinationForKey(const CPubKey& key, OutputType type, const SecretKey& scan_secret)
{
    // For the other types the secret is not used and may be null.
    Assert(type != OutputType::MWEB || !scan_secret.IsNull());
    switch (type) {
    case OutputType::LEGACY: return PKHash(key);
    case OutputType::P2SH_SEGWIT:
    case OutputType::BECH32: {
        // Version 0 witness outputs call for compressed keys, so an uncompressed one gets a PKHash
        // even when BECH32 was requested.
        if (!key.IsCompressed()) return PKHash(key);
        const CTxDestination witdest = WitnessV0KeyHash(key);
        // The witness program's script is hashed as the redeem script of a P2SH output.
        if (type == OutputType::P2SH_SEGWIT) return ScriptHash(ScriptForDestination(witdest));
        return witdest;
    }
    case OutputType::MWEB: return StealthAddressForKey(key, scan_secret);
    }
    AssertionFail(__FILE__, __LINE__, __func__, "false");
}

std::vector<CTxDestination> DestinationsForKeyAllTypes(const CPubKey& key, const SecretKey& scan_secret)
{
    const PKHash keyid(key);
    // An uncompressed key yields this single entry, even with a scan secret. A compressed one
    // yields three, or four with the secret.
    if (!key.IsCompressed()) return {keyid};
    const CTxDestination segwit = WitnessV0KeyHash(key);
    const CTxDestination p2sh = ScriptHash(ScriptForDestination(segwit));
    std::vector<CTxDestination> ret{keyid, p2sh, segwit};
    if (!scan_secret.IsNull()) ret.push_back(GetDestinationForKey(key, OutputType::MWEB, scan_secret));
    return ret;
}

CTxDestination AddAndGetDestinationForScript(FillableSigningProvider& keystore, const CScript& script, OutputType type)
{
    // Must come before the solvability test, which looks for the script in keystore.
    keystore.AddCScript(script);
    switch (type) {
    case OutputType::LEGACY: return ScriptHash(script);
    case OutputType::P2SH_SEGWIT:
    case OutputType::BECH32: {
        const CTxDestination witdest = WitnessV0ScriptHash(script);
        const CScript witprog = ScriptForDestination(witdest);
        // A script that keystore cannot solve in witness form gets a plain P2SH destination, and
        // its witness program is not stored.
        if (!IsSolvable(keystore, DestinationAddr(witprog))) return ScriptHash(script);
        // Stored for both witness types; the P2SH form needs it as its redeem script.
        keystore.AddCScript(witprog);
        if (type == OutputType::BECH32) return witdest;
        return ScriptHash(witprog);
    }
    // Scripts have no MWEB destination here, so passing this type ends in the assertion failure
    // below.
    case OutputType::MWEB: break;
    }
    AssertionFail(__FILE__, __LINE__, __func__, "false");
}
