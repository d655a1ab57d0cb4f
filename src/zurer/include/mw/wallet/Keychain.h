#ifndef VORN_MW_WALLET_KEYCHAIN_H
#define VORN_MW_WALLET_KEYCHAIN_H

#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/KeychainOwner.h>
#include <mw/wallet/LockedSecret.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace mw {

// The two secrets of a wallet's MWEB side, the scan secret a and the spend
// secret b, and everything derived from them: the spend key and stealth
// address of each address index, recognition ("rewinding") of outputs paid
// to the wallet, and the one-time keys that spend them. With an all-zero
// spend secret the keychain is watch-only: it still recognises and values
// outputs but derives no spend key. It has no lock of its own; callers hold
// the wallet lock.
class Keychain
{
public:
    using Ptr = std::shared_ptr<Keychain>;

    // spend_secret may be all zero (watch-only).
    Keychain(const KeychainOwner& owner, const SecretKey& scan_secret, const SecretKey& spend_secret);
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    SecretKey GetScanSecret() const { return m_scanSecret.ToSecretKey(); }

    // False once the spend secret is wiped (locked wallet) or when it was never given.
    bool HasSpendSecret() const noexcept { return !m_spendSecret.IsZero(); }
    // Overwrites the spend secret with zeros in place (the wallet is being locked).
    void WipeSpendSecret() noexcept { m_spendSecret.Wipe(); }

    // b + TaggedHash('A', index || a). Needs the spend secret.
    SecretKey GetSpendKey(uint32_t index) const;
    // (a*B_i, B_i) with B_i the public key of GetSpendKey(index). Needs the spend secret.
    // The change address is made once and kept.
    StealthAddress GetStealthAddress(uint32_t index) const;

    // Fills coin and returns true when output pays one of the wallet's
    // stealth addresses. Otherwise, and also for an output whose
    // key-exchange or receiver key is not a valid public key, returns false
    // and leaves coin untouched.
    bool RewindOutput(const Output& output, mw::Coin& coin) const;

    // The coin of an output this wallet has just built, filled in from the
    // output's shared secret as RewindOutput fills it from the output, when
    // the coin's address is one of the wallet's. Otherwise returns false and
    // leaves coin untouched.
    bool CompleteOwnCoin(mw::Coin& coin, const mw::Hash& shared_secret) const;

    // Whether the address is one of the wallet's stealth addresses.
    bool IsOwnAddress(const StealthAddress& address) const;

    // The one-time key that spends coin, when it can be had: the coin's own
    // key, else one derived from its address index and shared secret (or,
    // for INDEX_CUSTOM_KEY, from the owner's private key of the address).
    std::optional<SecretKey> SpendKeyOfCoin(const mw::Coin& coin) const;

    // spend_key * TaggedHash('O', shared_secret)
    static SecretKey DeriveCoinSpendKey(const SecretKey& spend_key, const SecretKey& shared_secret);

private:
    const KeychainOwner& m_owner;
    LockedSecret m_scanSecret;
    LockedSecret m_spendSecret;
    mutable std::mutex m_change_mutex;
    mutable std::optional<StealthAddress> m_change_address;
};

} // namespace mw

#endif // VORN_MW_WALLET_KEYCHAIN_H
