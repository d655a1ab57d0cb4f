/*
 * Represents one output: a commitment, two public keys, a message, a shared range proof and a
 * signature, identified by a hash. The constructor and Unserialize fill the fields and then
 * compute the id, which equality and Format rely on. Unlike the input and kernel hashes, the id is
 * not a hash of the serialized bytes: the message and proof go into it as their own hashes, while
 * Serialize writes them in full.
 */
#ifndef VORN_MW_MODELS_TX_OUTPUT_H
#define VORN_MW_MODELS_TX_OUTPUT_H

#include <mw/common/Streams.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/RangeProof.h>
#include <mw/models/crypto/Signature.h>
#include <mw/models/tx/OutputMessage.h>
#include <mw/traits/Committed.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <memory>

// Reads exactly RangeProof::SIZE bytes.
template <typename Stream>
RangeProof::CPtr ReadRangeProof(Stream& s)
{
    // Sized up front because the stream holds no length for the proof; it also satisfies the
    // length check in the RangeProof constructor.
    std::vector<uint8_t> bytes(RangeProof::SIZE);
    s.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    return std::make_shared<const RangeProof>(std::move(bytes));
}

// A confidential coin addressed to a stealth address. Its id covers the
// message and the range proof through their hashes.
class Output : public Traits::ICommitted, public Traits::ISerializable, public Traits::IHashable, public Traits::IPrintable
{
public:
    // Points at a shared all-zero proof so that Serialize can dereference it; the id keeps its
    // default value and is not computed here.
    Output() : m_rangeProof(EmptyProof()) {}
    // A null proof is refused inside the initializer list, before the body computes the id and
    // dereferences it.
    Output(Commitment commit,
           PublicKey sender_pubkey,
           PublicKey receiver_pubkey,
           OutputMessage message,
           RangeProof::CPtr range_proof,
           Signature signature)
        : m_commitment(std::move(commit)),
          m_senderPubKey(std::move(sender_pubkey)),
          m_receiverPubKey(std::move(receiver_pubkey)),
          m_message(std::move(message)),
          m_rangeProof(range_proof ? std::move(range_proof) : throw std::invalid_argument("range_proof != nullptr")),
          m_signature(std::move(signature))
    {
        m_outputID = ComputeOutputId();
    }

    const Commitment& GetCommitment() const noexcept override { return m_commitment; }
    const PublicKey& GetSenderPubKey() const noexcept { return m_senderPubKey; }
    const PublicKey& GetReceiverPubKey() const noexcept { return m_receiverPubKey; }
    const OutputMessage& GetOutputMessage() const noexcept { return m_message; }
    const RangeProof::CPtr& GetRangeProof() const noexcept { return m_rangeProof; }
    const Signature& GetSignature() const noexcept { return m_signature; }
    const mw::Hash& GetOutputID() const noexcept { return m_outputID; }
    const mw::Hash& GetHash() const noexcept override { return m_outputID; }

    // Two outputs are equal when their ids are, so proofs are compared through their hashes and
    // not byte by byte.
    bool operator==(const Output& rhs) const noexcept { return m_outputID == rhs.m_outputID; }
    bool operator!=(const Output& rhs) const noexcept { return !(*this == rhs); }

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }
    std::string Format() const override { return "Output(ID=" + m_outputID.ToHex() + ")"; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        m_commitment.Serialize(s);
        m_senderPubKey.Serialize(s);
        m_receiverPubKey.Serialize(s);
        m_message.Serialize(s);
        // Dereferences the pointer and writes the proof's 675 bytes in place, so the stream shows
        // no trace of the sharing.
        m_rangeProof->Serialize(s);
        m_signature.Serialize(s);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // Same order as Serialize. No field is optional, so there are no bits to test and nothing
        // to clear beforehand.
        m_commitment.Unserialize(s);
        m_senderPubKey.Unserialize(s);
        m_receiverPubKey.Unserialize(s);
        m_message.Unserialize(s);
        // Replaces the pointer instead of changing the proof, so other outputs sharing the old one
        // are unaffected.
        m_rangeProof = ReadRangeProof(s);
        m_signature.Unserialize(s);
        // Needs the message and the proof already read, since it uses the hashes of both.
        m_outputID = ComputeOutputId();
    }

private:
    static const RangeProof::CPtr& EmptyProof()
    {
        // Built on first use and then shared by default-constructed outputs, which saves
        // allocating and hashing 675 zero bytes for each.
        static const RangeProof::CPtr empty = std::make_shared<const RangeProof>();
        return empty;
    }

    mw::Hash ComputeOutputId() const
    {
        // The order of the appends is part of the id, so swapping two of them would change the id
        // of an output. The proof enters as its 32-byte hash, already cached when it was built, so
        // its 675 bytes are not hashed again here.
        return Blake3Hasher()
            .Append(m_commitment.GetBigInt())
            .Append(m_senderPubKey.GetBigInt())
            .Append(m_receiverPubKey.GetBigInt())
            .Append(m_message.GetHash())
            .Append(m_rangeProof->GetHash())
            .Append(m_signature.GetBigInt())
            .hash();
    }

    Commitment m_commitment;
    PublicKey m_senderPubKey;
    PublicKey m_receiverPubKey;
    OutputMessage m_message;
    // Copies of an output share one proof; that works because the pointee is const.
    RangeProof::CPtr m_rangeProof;
    Signature m_signature;
    // Derived, not serialized: it has to be recomputed whenever another field changes.
    mw::Hash m_outputID;
};

#endif // VORN_MW_MODELS_TX_OUTPUT_H
