// A key manager stand-in for keychain and builder tests: the stealth
// addresses it knows (with or without an MWEB index) and its private keys.
#ifndef VORN_ZURER_TEST_KEYCHAIN_FAKE_OWNER_H
#define VORN_ZURER_TEST_KEYCHAIN_FAKE_OWNER_H

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/Keychain.h>
#include <mw/wallet/KeychainOwner.h>

#include <cstdint>
#include <map>
#include <optional>

namespace mwtest {

// The keys of the fixed test seed (test/tool/wallet_keys.py prints them).
inline SecretKey HexKey(const char* hex) { return SecretKey(BigInt<32>::FromHex(hex)); }
inline SecretKey ScanSecret() { return HexKey("1cb8dd81529a792f3a105339760f1cb33cc3f2d87ba7c2ed163f2b7c5b021204"); }
inline SecretKey SpendSecret() { return HexKey("d861255dfc1f1c5f51c87d2cba8df054f03ba789e1e51563f08b3ca41421cd83"); }

class FakeOwner : public mw::KeychainOwner
{
public:
    bool FindMwebAddressIndex(const StealthAddress& address, std::optional<uint32_t>& mweb_index) const override
    {
        ++address_lookups;
        const auto it = addresses.find(address);
        if (it == addresses.end()) return false;
        mweb_index = it->second;
        return true;
    }

    bool GetMwebPrivateKey(const mw::KeyId& key_id, mw::LockedSecret& key) const override
    {
        ++key_lookups;
        last_key_id = key_id;
        const auto it = keys.find(key_id);
        if (it == keys.end()) return false;
        key = mw::LockedSecret(it->second);
        return true;
    }

    // Registers the keychain's address of index as the key manager would.
    void Know(const mw::Keychain& keychain, uint32_t index) { addresses[keychain.GetStealthAddress(index)] = index; }

    std::map<StealthAddress, std::optional<uint32_t>> addresses;
    std::map<mw::KeyId, SecretKey> keys;
    mutable int address_lookups{0};
    mutable int key_lookups{0};
    mutable mw::KeyId last_key_id;
};

} // namespace mwtest

#endif // VORN_ZURER_TEST_KEYCHAIN_FAKE_OWNER_H
