/*
 * Holds the receiver's part of an output as a feature byte plus the optional groups of fields that
 * byte switches on. The same bits steer writing and reading, so the layout is known once the first
 * byte is read. Both the filling constructor and Unserialize end by hashing the serialized form,
 * and equality compares that cached hash instead of the fields.
 */
#ifndef VORN_MW_MODELS_TX_OUTPUTMESSAGE_H
#define VORN_MW_MODELS_TX_OUTPUTMESSAGE_H

#include <mw/common/Streams.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <vector>

// Bit flags, not consecutive numbers: a feature byte of 0x03 announces both groups.
enum class OutputFeature : uint8_t {
    StandardFields = 0x01,
    ExtraData = 0x02,
};

// The part of an output addressed to its receiver.
class OutputMessage : public Traits::ISerializable, public Traits::IHashable
{
public:
    OutputMessage() = default;
    OutputMessage(uint8_t features,
                  PublicKey key_exchange_pubkey,
                  uint8_t view_tag,
                  uint64_t masked_value,
                  BigInt<16> masked_nonce,
                  std::vector<uint8_t> extra_data)
        : m_features(features),
          m_keyExchangePubKey(std::move(key_exchange_pubkey)),
          m_viewTag(view_tag),
          m_maskedValue(masked_value),
          m_maskedNonce(std::move(masked_nonce)),
          m_extraData(std::move(extra_data))
    {
        // Runs in the body because hashing calls Serialize, which needs the members in place. A
        // field passed without its feature bit is stored but does not enter the hash.
        m_hash = HashSerializedBlake3(*this);
    }

    uint8_t GetFeatures() const noexcept { return m_features; }
    bool IsSet(OutputFeature feature) const noexcept { return (m_features & static_cast<uint8_t>(feature)) != 0; }
    const PublicKey& GetKeyExchangePubKey() const noexcept { return m_keyExchangePubKey; }
    uint8_t GetViewTag() const noexcept { return m_viewTag; }
    uint64_t GetMaskedValue() const noexcept { return m_maskedValue; }
    const BigInt<16>& GetMaskedNonce() const noexcept { return m_maskedNonce; }
    const std::vector<uint8_t>& GetExtraData() const noexcept { return m_extraData; }
    const mw::Hash& GetHash() const noexcept override { return m_hash; }

    bool operator==(const OutputMessage& rhs) const noexcept { return m_hash == rhs.m_hash; }

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        mw::ser::WriteU8(s, m_features);
        if (IsSet(OutputFeature::StandardFields)) {
            m_keyExchangePubKey.Serialize(s);
            mw::ser::WriteU8(s, m_viewTag);
            uint8_t value[8];
            // Least significant byte first whatever the host's byte order: 0x0102 is written as 02
            // 01 and six zero bytes.
            for (int i = 0; i < 8; ++i) value[i] = static_cast<uint8_t>(m_maskedValue >> (8 * i));
            s.write(reinterpret_cast<const char*>(value), 8);
            m_maskedNonce.Serialize(s);
        }
        if (IsSet(OutputFeature::ExtraData)) mw::ser::WriteBytes(s, m_extraData);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_features = mw::ser::ReadU8(s);
        // Resets the standard fields first, so an object that is read into twice keeps nothing old
        // when the new feature byte lacks their bit.
        m_keyExchangePubKey = PublicKey();
        m_viewTag = 0;
        m_maskedValue = 0;
        m_maskedNonce = BigInt<16>();
        if (IsSet(OutputFeature::StandardFields)) {
            m_keyExchangePubKey.Unserialize(s);
            m_viewTag = mw::ser::ReadU8(s);
            uint8_t value[8];
            s.read(reinterpret_cast<char*>(value), 8);
            m_maskedValue = 0;
            // Goes from the highest byte down to undo the little-endian order: 01 and then 02 give
            // 0x0102.
            for (int i = 7; i >= 0; --i) m_maskedValue = (m_maskedValue << 8) | value[i];
            m_maskedNonce.Unserialize(s);
        }
        m_extraData.clear();
        if (IsSet(OutputFeature::ExtraData)) mw::ser::ReadBytes(s, m_extraData);
        // Must come last, since the hash covers the fields just read.
        m_hash = HashSerializedBlake3(*this);
    }

private:
    uint8_t m_features{0};
    PublicKey m_keyExchangePubKey;
    uint8_t m_viewTag{0};
    uint64_t m_maskedValue{0};
    BigInt<16> m_maskedNonce;
    std::vector<uint8_t> m_extraData;
    mw::Hash m_hash;
};

#endif // VORN_MW_MODELS_TX_OUTPUTMESSAGE_H
