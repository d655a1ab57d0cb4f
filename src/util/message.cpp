/*
 * Signs text messages and checks them by recovering the public key from the compact signature, so
 * a check needs only the address's key hash. Both directions hash through HashTextMessage and must
 * agree on it. The overload taking address text decodes it and passes the result to the one that
 * does the checking.
 */
#include <util/message.h>

#include <hash.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <serialize.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <string>
#include <vector>

// Part of every hash: changing a byte makes existing signatures fail to verify.
const std::string MESSAGE_MAGIC = "Vorn Signed Message:\n";

uint256 HashTextMessage(const std::string& message)
{
    CHashWriter hasher(STREAM_TYPE_HASH, 0);
    hasher << MESSAGE_MAGIC << message;
    return hasher.GetHash();
}

bool SignTextMessage(const CKey& privkey, const std::string& message, std::string& signature)
{
    std::vector<unsigned char> signature_bytes;
    // On failure the caller's signature string is left untouched.
    if (!privkey.SignCompact(HashTextMessage(message), signature_bytes)) return false;
    signature = Base64FromBytes(signature_bytes);
    return true;
}

// The address is judged before the signature, so a bad address is reported even when the signature
// is malformed too.
MessageCheckResult VerifyTextMessage(const MessageAddress& address, const std::string& signature, const std::string& message)
{
    if (address.kind == MessageAddress::Kind::NONE) return MessageCheckResult::INVALID_ADDRESS;
    if (address.kind != MessageAddress::Kind::KEY_HASH) return MessageCheckResult::ADDRESS_NOT_KEY;

    bool invalid = false;
    std::vector<unsigned char> signature_bytes = Base64ToBytes(signature.c_str(), &invalid);
    if (invalid) return MessageCheckResult::MALFORMED_SIGNATURE;

    CPubKey pubkey;
    if (!pubkey.RecoverCompact(HashTextMessage(message), signature_bytes)) {
        return MessageCheckResult::KEY_NOT_RECOVERED;
    }
    // Recovery can succeed for an altered message but yields some other key, so this comparison is
    // what ties the signature to the address.
    if (static_cast<const uint160&>(pubkey.GetID()) != address.key_hash) return MessageCheckResult::NOT_SIGNED;
    return MessageCheckResult::VALID;
}

MessageCheckResult VerifyTextMessage(const std::string& address, const std::string& signature, const std::string& message)
{
    MessageAddress decoded;
    const CTxDestination dest = StringToDestination(address);
    if (const PKHash* key_hash = std::get_if<PKHash>(&dest)) {
        decoded.kind = MessageAddress::Kind::KEY_HASH;
        decoded.key_hash = key_hash->GetHash();
    } else if (IsValidDestination(dest)) {
        // An undecodable address keeps the default kind NONE and ends as INVALID_ADDRESS.
        decoded.kind = MessageAddress::Kind::OTHER;
    }
    return VerifyTextMessage(decoded, signature, message);
}

std::string SigningResultString(SigningResult res)
{
    switch (res) {
    case SigningResult::NO_ERROR:
        return "No error";
    case SigningResult::KEY_UNAVAILABLE:
        return "Private key not available";
    case SigningResult::SIGN_FAILED:
        return "Sign failed";
    }
    // Reached only by a value outside the enumerators.
    AssertionFail(__FILE__, __LINE__, __func__, "false");
}
