/*
 * Derives the wallet's stealth addresses and keys, and recognises which outputs belong to it. The
 * scan secret a is enough to find and unmask an output; the spend secret is needed to derive the
 * key that spends it. RewindOutput starts from a raw output, CompleteOwnCoin from a coin whose
 * address is known, and both finish in SpendKeyOfCoin. The owner decides which addresses are the
 * wallet's and supplies private keys for addresses without an index.
 */
#include <mw/wallet/Keychain.h>

#include <crypto/blake3_hasher.h>
#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/SecretKeys.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/models/tx/OutputBuilder.h>
#include <support/cleanse.h>
#include <util/check.h>

namespace mw {
namespace {

// Tag of the spend-key offset of an address index.
constexpr uint8_t ADDRESS_TAG = 'A';

// RIPEMD160 over SHA256 of the key's bytes, the usual 20-byte key id, under which the owner looks
// up private keys.
KeyId KeyIdOf(const PublicKey& key)
{
    unsigned char sha[CDigestSHA256::OUTPUT_SIZE];
    CDigestSHA256().Write(key.data(), key.size()).Finish(sha);
    KeyId id;
    CDigestRIPEMD160().Write(sha, sizeof(sha)).Finish(id.data());
    return id;
}

// m_i = TaggedHash('A', index as 4 bytes little-endian || a), into locked memory.
LockedSecret AddressOffset(uint32_t index, const LockedSecret& scan_secret)
{
    // Index 258 gives the tag followed by 02 01 00 00. The shifts fix the byte order whatever the
    // machine's own is.
    const uint8_t prefix[5] = {ADDRESS_TAG, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                               static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 24)};
    CBlake3Hasher hasher;
    hasher.Write(prefix, sizeof(prefix)).Write(scan_secret.data(), scan_secret.size());
    LockedSecret offset;
    hasher.Finalize(offset.data());
    // The hasher has taken in the scan secret, so its state is wiped before it goes out of scope.
    memory_cleanse(&hasher, sizeof(hasher));
    return offset;
}

// Lowest byte first: 1000 (0x3E8) becomes E8 03 and six zero bytes. The result is hashed in
// RewindOutput, so the order must not change.
std::vector<uint8_t> LittleEndian64(uint64_t value)
{
    std::vector<uint8_t> bytes(8);
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

} // namespace

// Without a spend secret, RewindOutput can still find coins but derives no spend key for them,
// while GetSpendKey and GetStealthAddress throw.
Keychain::Keychain(const KeychainOwner& owner, const SecretKey& scan_secret, const SecretKey& spend_secret)
    : m_owner(owner), m_scanSecret(scan_secret), m_spendSecret(spend_secret)
{
}

SecretKey Keychain::GetSpendKey(uint32_t index) const
{
    CHECK_NONFATAL(HasSpendSecret());
    const LockedSecret offset = AddressOffset(index, m_scanSecret);
    // The key for an index is the spend secret plus that index's offset, so the offset alone,
    // which needs only the scan secret, does not reveal it.
    return SecretKeyBuilder::From(m_spendSecret.ToSecretKey()).Add(offset.ToSecretKey()).Total();
}

StealthAddress Keychain::GetStealthAddress(uint32_t index) const
{
    CHECK_NONFATAL(HasSpendSecret());
    // Only the change address is cached, so only that index takes the lock. It is held from the
    // lookup to the store, so concurrent callers derive the address once and do not read it half
    // written.
    std::unique_lock<std::mutex> change_lock(m_change_mutex, std::defer_lock);
    if (index == INDEX_CHANGE) {
        change_lock.lock();
        if (m_change_address) return *m_change_address;
    }
    const PublicKey B = PublicKeyOps::Calculate(GetSpendKey(index));
    // A is B times the scan secret. RewindOutput rebuilds A from B in the same way to recognise an
    // address.
    const PublicKey A = PublicKeyOps::MultiplyKey(B, m_scanSecret.ToSecretKey());
    StealthAddress address(A, B);
    if (index == INDEX_CHANGE) m_change_address = address;
    return address;
}

SecretKey Keychain::DeriveCoinSpendKey(const SecretKey& spend_key, const SecretKey& shared_secret)
{
    // Multiplies by the same hash that RewindOutput divides out of the receiver key, so the result
    // is the private key to that receiver key.
    return SecretKeyBuilder::From(spend_key).Mul(SecretKey(TaggedHash(EHashTag::OUT_KEY, shared_secret.vec()))).Total();
}

// Tries to recognise an output as the wallet's, with the cheapest tests first, and fills in the
// coin if it is. False means not ours or not consistent, and leaves the coin untouched.
bool Keychain::RewindOutput(const Output& output, mw::Coin& coin) const
{
    const OutputMessage& message = output.GetOutputMessage();
    if (!message.IsSet(OutputFeature::StandardFields)) return false;
    CHECK_NONFATAL(!m_scanSecret.IsZero());
    const SecretKey a = m_scanSecret.ToSecretKey();

    // An invalid Ke or Ko comes from outside; it is simply not ours.
    PublicKey shared_point;
    try {
        shared_point = PublicKeyOps::MultiplyKey(message.GetKeyExchangePubKey(), a);
    } catch (const CryptoException&) {
        return false;
    }
    // Rejects 255 of 256 foreign outputs before any further work.
    if (TaggedHash(EHashTag::TAG, shared_point.vec())[0] != message.GetViewTag()) return false;

    const SecretKey t(TaggedHash(EHashTag::DERIVE, shared_point.vec()));
    PublicKey B;
    PublicKey A;
    try {
        // The receiver key is B times this hash, so dividing gives the address's B without any
        // spend secret.
        B = PublicKeyOps::DivideKey(output.GetReceiverPubKey(), SecretKey(TaggedHash(EHashTag::OUT_KEY, t.vec())));
        A = PublicKeyOps::MultiplyKey(B, a);
    } catch (const CryptoException&) {
        return false;
    }
    StealthAddress address(A, B);

    std::optional<uint32_t> mweb_index;
    // The call can succeed and leave the index empty; the address then counts as one with a custom
    // key.
    if (!m_owner.FindMwebAddressIndex(address, mweb_index)) return false;

    const OutputMask mask = DeriveOutputMask(t.GetBigInt());
    // XOR with the same mask undoes the masking: 5 masked with 3 is 6, and 6 XOR 3 is 5 again.
    const uint64_t value = message.GetMaskedValue() ^ mask.value_mask;
    std::vector<uint8_t> nonce(16);
    for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = message.GetMaskedNonce()[i] ^ mask.nonce_mask[i];

    // A wrong value or blind would give a different commitment, so this confirms the unmasked
    // amount.
    if (CommitSwitched(mask.blind, value) != output.GetCommitment()) return false;

    // Rebuilds the sender's key s from A, B, value and nonce, 90 bytes in this fixed order. The
    // key exchange key must equal s times B, which ties it to this very address, amount and nonce.
    std::vector<uint8_t> s_data;
    s_data.reserve(33 + 33 + 8 + 16);
    s_data.insert(s_data.end(), A.vec().begin(), A.vec().end());
    s_data.insert(s_data.end(), B.vec().begin(), B.vec().end());
    const std::vector<uint8_t> value_bytes = LittleEndian64(value);
    s_data.insert(s_data.end(), value_bytes.begin(), value_bytes.end());
    s_data.insert(s_data.end(), nonce.begin(), nonce.end());
    const SecretKey s(TaggedHash(EHashTag::SEND_KEY, s_data));
    try {
        if (PublicKeyOps::MultiplyKey(B, s) != message.GetKeyExchangePubKey()) return false;
    } catch (const CryptoException&) {
        return false;
    }

    // Works on a copy, so the caller's coin changes only when everything has succeeded.
    mw::Coin filled = coin;
    filled.address_index = mweb_index.value_or(INDEX_CUSTOM_KEY);
    filled.blind = mask.blind;
    filled.amount = static_cast<CAmount>(value);
    filled.output_id = output.GetOutputID();
    filled.address = std::move(address);
    filled.shared_secret = t;
    // Must come after the index, address and shared secret are set, as it reads them. The result
    // may be empty, and the output still counts as found.
    filled.spend_key = SpendKeyOfCoin(filled);
    coin = std::move(filled);
    return true;
}

// Completes a coin whose address is already known, taking the shared secret as given. Blind and
// amount are left as they are, and false leaves the coin unchanged.
bool Keychain::CompleteOwnCoin(mw::Coin& coin, const mw::Hash& shared_secret) const
{
    if (!coin.address) return false;
    std::optional<uint32_t> mweb_index;
    if (!m_owner.FindMwebAddressIndex(*coin.address, mweb_index)) return false;
    mw::Coin filled = coin;
    filled.address_index = mweb_index.value_or(INDEX_CUSTOM_KEY);
    filled.shared_secret = SecretKey(shared_secret);
    filled.spend_key = SpendKeyOfCoin(filled);
    coin = std::move(filled);
    return true;
}

bool Keychain::IsOwnAddress(const StealthAddress& address) const
{
    std::optional<uint32_t> mweb_index;
    // The index is not needed: an address with a custom key counts as well.
    return m_owner.FindMwebAddressIndex(address, mweb_index);
}

std::optional<SecretKey> Keychain::SpendKeyOfCoin(const mw::Coin& coin) const
{
    // A key already present is returned as is. Otherwise the coin needs a shared secret and a
    // known address index, and an empty result means that it cannot be spent with what is at hand.
    if (coin.spend_key) return coin.spend_key;
    if (!HasSpendSecret()) return std::nullopt;
    if (!coin.shared_secret || coin.address_index == INDEX_UNKNOWN) return std::nullopt;

    if (coin.address_index != INDEX_CUSTOM_KEY) {
        return DeriveCoinSpendKey(GetSpendKey(coin.address_index), *coin.shared_secret);
    }

    if (!coin.address) return std::nullopt;
    LockedSecret key;
    // A custom key has no index to derive from, so the owner is asked for the private key by the
    // id of the address's B.
    if (!m_owner.GetMwebPrivateKey(KeyIdOf(coin.address->B()), key)) return std::nullopt;
    try {
        return DeriveCoinSpendKey(key.ToSecretKey(), *coin.shared_secret);
    } catch (const CryptoException&) {
        // A stored key the curve refuses spends nothing.
        return std::nullopt;
    }
}

} // namespace mw
