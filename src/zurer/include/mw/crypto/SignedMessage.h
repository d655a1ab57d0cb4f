/*
 * Ties a message hash to a public key and a signature, and derives two different hashes from the
 * three. The constructor stores a Blake3 digest of the serialized parts for GetHash, while the
 * std::hash specialization mixes the same 129 bytes into a size_t for unordered containers.
 * Whether the signature is valid is left to Schnorr::VerifySignedMessages.
 */
#ifndef VORN_MW_CRYPTO_SIGNEDMESSAGE_H
#define VORN_MW_CRYPTO_SIGNEDMESSAGE_H

#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <functional>
#include <vector>

// A message hash, the key that must have signed it and the signature.
class SignedMessage : public Traits::ISerializable, public Traits::IHashable
{
public:
    SignedMessage(mw::Hash msgHash, PublicKey publicKey, Signature signature)
        : m_messageHash(std::move(msgHash)), m_publicKey(std::move(publicKey)), m_signature(std::move(signature))
    {
        // Has to run after the three parts are initialized, because Serialized reads them. They
        // have no setters, so the digest stays in step with them.
        m_hash = Blake3Hash32(Serialized());
    }
    SignedMessage(const SignedMessage&) = default;
    SignedMessage& operator=(const SignedMessage&) = default;
    ~SignedMessage() override = default;

    const mw::Hash& GetMsgHash() const noexcept { return m_messageHash; }
    const PublicKey& GetPublicKey() const noexcept { return m_publicKey; }
    const Signature& GetSignature() const noexcept { return m_signature; }
    const mw::Hash& GetHash() const noexcept override { return m_hash; }

    // message hash (32) || public key (33) || signature (64)
    std::vector<uint8_t> Serialized() const noexcept override
    {
        std::vector<uint8_t> bytes;
        // 129 bytes in total, so the three inserts below do not reallocate.
        bytes.reserve(32 + 33 + 64);
        bytes.insert(bytes.end(), m_messageHash.begin(), m_messageHash.end());
        bytes.insert(bytes.end(), m_publicKey.vec().begin(), m_publicKey.vec().end());
        bytes.insert(bytes.end(), m_signature.vec().begin(), m_signature.vec().end());
        return bytes;
    }

    bool operator==(const SignedMessage& rhs) const noexcept
    {
        // m_hash is left out because it is derived from these three.
        return m_messageHash == rhs.m_messageHash && m_publicKey == rhs.m_publicKey && m_signature == rhs.m_signature;
    }
    bool operator!=(const SignedMessage& rhs) const noexcept { return !(*this == rhs); }

private:
    mw::Hash m_messageHash;
    PublicKey m_publicKey;
    Signature m_signature;
    mw::Hash m_hash;
};

namespace std {
template <>
struct hash<SignedMessage> {
    size_t operator()(const SignedMessage& msg) const noexcept
    {
        constexpr uint64_t M = 0xC6A4A7935BD1E995ULL;
        uint64_t h = 0;
        // h carries over from byte to byte and from call to call, so the order of the bytes
        // matters. A leading zero byte still counts: from h = 0 it gives k = 0 and h = 0xE6546B64.
        auto mix = [&](const uint8_t* data, size_t len) {
            for (size_t i = 0; i < len; ++i) {
                uint64_t k = static_cast<uint64_t>(data[i]) * M;
                k ^= k >> 47;
                k *= M;
                h = (h ^ k) * M + 0xE6546B64ULL;
            }
        };
        mix(msg.GetMsgHash().data(), 32);
        mix(msg.GetPublicKey().data(), 33);
        mix(msg.GetSignature().data(), 64);
        return static_cast<size_t>(h);
    }
};
} // namespace std

#endif // VORN_MW_CRYPTO_SIGNEDMESSAGE_H
