#ifndef VORN_MW_WALLET_KEYCHAINOWNER_H
#define VORN_MW_WALLET_KEYCHAINOWNER_H

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/LockedSecret.h>

#include <cstdint>
#include <optional>

namespace mw {

// Key id of a public key: HASH160 (SHA-256, then RIPEMD-160) of its 33-byte
// compressed form, the 20 bytes in digest order (the bytes of a CKeyID).
using KeyId = BigInt<20>;

// The key manager that owns a keychain, as the keychain sees it. The
// keychain holds a plain reference, so the owner must outlive it. Both
// look-ups run with the caller's wallet lock held and may take the
// manager's own lock.
class KeychainOwner
{
public:
    virtual ~KeychainOwner() = default;

    // Whether the manager holds key metadata for the stealth address (by the
    // key id of its spend key B). When it does, mweb_index receives the
    // metadata's MWEB address index, or is reset when the metadata has none
    // (a key that was not derived from the keychain).
    virtual bool FindMwebAddressIndex(const StealthAddress& address, std::optional<uint32_t>& mweb_index) const = 0;

    // Copies the 32-byte private key stored under key_id into key. False
    // when the manager has no such key or cannot read it (locked wallet).
    virtual bool GetMwebPrivateKey(const KeyId& key_id, LockedSecret& key) const = 0;
};

} // namespace mw

#endif // VORN_MW_WALLET_KEYCHAINOWNER_H
