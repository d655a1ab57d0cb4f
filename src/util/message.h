// Signing free text with a key and checking such signatures.
#ifndef VORN_UTIL_MESSAGE_H
#define VORN_UTIL_MESSAGE_H

#include <uint256.h>

#include <string>

class CKey;

/** Prefixed to every signed message before hashing. */
extern const std::string MESSAGE_MAGIC;

/** Result of checking a message signature. */
enum class MessageCheckResult {
    //! The address text is not a valid address of the selected chain.
    INVALID_ADDRESS,
    //! The address is valid but is not a key-hash address.
    ADDRESS_NOT_KEY,
    //! The signature text is not valid base64.
    MALFORMED_SIGNATURE,
    //! No public key could be recovered from the signature and the message.
    KEY_NOT_RECOVERED,
    //! A key was recovered but it does not belong to the address.
    NOT_SIGNED,
    //! The message was signed with the key of the address.
    VALID,
};

/** Result of a signing attempt. */
enum class SigningResult {
    NO_ERROR,
    KEY_UNAVAILABLE,
    SIGN_FAILED,
};

/** What an address text decoded to, as message checking needs it. */
struct MessageAddress {
    enum class Kind {
        //! Not a valid address of the selected chain.
        NONE,
        //! A key-hash address; key_hash holds its 20 bytes.
        KEY_HASH,
        //! Any other kind of address (script, witness, stealth).
        OTHER,
    };
    Kind kind{Kind::NONE};
    uint160 key_hash;
};

/** Double SHA-256 of the magic and the message, each serialized as a string. */
uint256 HashTextMessage(const std::string& message);

/** Signs message with privkey; signature receives the base64 compact signature. */
bool SignTextMessage(const CKey& privkey, const std::string& message, std::string& signature);

/** Checks a base64 signature of message against a decoded address. */
[[nodiscard]] MessageCheckResult VerifyTextMessage(const MessageAddress& address, const std::string& signature, const std::string& message);
/** Checks a base64 signature of message against an address text of the selected chain. */
[[nodiscard]] MessageCheckResult VerifyTextMessage(const std::string& address, const std::string& signature, const std::string& message);

std::string SigningResultString(SigningResult res);

#endif // VORN_UTIL_MESSAGE_H
