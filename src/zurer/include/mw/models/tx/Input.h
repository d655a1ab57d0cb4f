/*
 * Describes one spend as a feature byte, an output id, a commitment, keys and a signature, with a
 * cached hash over its serialized form. The constructor and Unserialize both fill the other fields
 * first and hash last. The feature byte decides which optional parts go through the stream, so
 * Serialize and Unserialize must test the same bits in the same order.
 */
#ifndef VORN_MW_MODELS_TX_INPUT_H
#define VORN_MW_MODELS_TX_INPUT_H

#include <mw/common/Streams.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/traits/Committed.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <optional>
#include <stdexcept>
#include <vector>

// Masks for the feature byte, so values combine: 0x03 means both an input key and extra data are
// in the stream.
enum class InputFeature : uint8_t {
    InputPubKey = 0x01,
    ExtraData = 0x02,
};

// Spends an earlier MWEB output. Unknown feature bits are kept as read.
class Input : public Traits::ICommitted, public Traits::IHashable, public Traits::IPrintable, public Traits::ISerializable
{
public:
    Input() = default;
    Input(uint8_t features,
          mw::Hash output_id,
          Commitment commit,
          std::optional<PublicKey> input_pubkey,
          PublicKey output_pubkey,
          std::vector<uint8_t> extra_data,
          Signature signature)
        : m_features(features),
          m_outputID(std::move(output_id)),
          m_commitment(std::move(commit)),
          m_inputPubKey(std::move(input_pubkey)),
          m_outputPubKey(std::move(output_pubkey)),
          m_extraData(std::move(extra_data)),
          m_signature(std::move(signature))
    {
        // The bit and the key must agree both ways: features 0x01 without a key throws, and so
        // does 0x00 with one. Otherwise the key would be missing from the serialized form or
        // expected where there is none.
        if (IsSet(InputFeature::InputPubKey) != m_inputPubKey.has_value()) {
            throw std::invalid_argument("Input features do not match its contents");
        }
        // Comes last because the hash runs over Serialize, which reads the other fields.
        m_hash = HashSerializedBlake3(*this);
    }

    uint8_t GetFeatures() const noexcept { return m_features; }
    bool IsSet(InputFeature feature) const noexcept { return (m_features & static_cast<uint8_t>(feature)) != 0; }
    const mw::Hash& GetOutputID() const noexcept { return m_outputID; }
    const Commitment& GetCommitment() const noexcept override { return m_commitment; }
    const std::optional<PublicKey>& GetInputPubKey() const noexcept { return m_inputPubKey; }
    const PublicKey& GetOutputPubKey() const noexcept { return m_outputPubKey; }
    const std::vector<uint8_t>& GetExtraData() const noexcept { return m_extraData; }
    const Signature& GetSignature() const noexcept { return m_signature; }
    const mw::Hash& GetHash() const noexcept override { return m_hash; }

    // Equality rests on the cached hash, so it covers whatever Serialize writes, the signature
    // included.
    bool operator==(const Input& rhs) const noexcept { return m_hash == rhs.m_hash; }
    bool operator!=(const Input& rhs) const noexcept { return !(*this == rhs); }

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }
    std::string Format() const override { return "Input(ID=" + m_outputID.ToHex() + ")"; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        mw::ser::WriteU8(s, m_features);
        m_outputID.Serialize(s);
        m_commitment.Serialize(s);
        m_outputPubKey.Serialize(s);
        if (IsSet(InputFeature::InputPubKey)) {
            // A read that fails partway can leave the bit set with no key stored; this stops such
            // an object from being written.
            if (!m_inputPubKey) throw std::logic_error("Input: InputPubKey feature without input_pubkey");
            m_inputPubKey->Serialize(s);
        }
        // Follows the bit alone, so an empty vector is still written when the bit is set.
        if (IsSet(InputFeature::ExtraData)) mw::ser::WriteBytes(s, m_extraData);
        m_signature.Serialize(s);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_features = mw::ser::ReadU8(s);
        m_outputID.Unserialize(s);
        m_commitment.Unserialize(s);
        m_outputPubKey.Unserialize(s);
        // Cleared first so that reading into a used object does not keep the key of the previous
        // input.
        m_inputPubKey.reset();
        if (IsSet(InputFeature::InputPubKey)) {
            PublicKey key;
            key.Unserialize(s);
            m_inputPubKey = std::move(key);
        }
        m_extraData.clear();
        if (IsSet(InputFeature::ExtraData)) mw::ser::ReadBytes(s, m_extraData);
        m_signature.Unserialize(s);
        // Recomputed from the fields just read; the hash itself is not part of the stream.
        m_hash = HashSerializedBlake3(*this);
    }

private:
    uint8_t m_features{0};
    mw::Hash m_outputID;
    Commitment m_commitment;
    std::optional<PublicKey> m_inputPubKey;
    PublicKey m_outputPubKey;
    std::vector<uint8_t> m_extraData;
    Signature m_signature;
    mw::Hash m_hash;
};

#endif // VORN_MW_MODELS_TX_INPUT_H
