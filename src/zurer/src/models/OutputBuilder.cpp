/*
 * Builds an output for a stealth address and gives back the parts that verify it. The work is a
 * chain: the sender key yields a nonce, then the send key, the shared secret, the masks and the
 * commitment, and over these come the message, the range proof and the signature. Each stage feeds
 * the next, so the order is fixed. OutputSignedMessage and OutputProofData read the same pieces
 * from a finished output and must match what was signed and proved.
 */
#include <mw/models/tx/OutputBuilder.h>

#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Hasher.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <mw/crypto/Schnorr.h>

#include <support/cleanse.h>

#include <algorithm>

namespace {

std::vector<uint8_t> AmountBytes(uint64_t value)
{
    std::vector<uint8_t> bytes(8);
    // Lowest byte first whatever the host's byte order: 258 becomes 2, 1 and six zeros.
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// Wiped when it goes out of scope.
struct SecretBytes {
    std::vector<uint8_t> bytes;
    ~SecretBytes() { memory_cleanse(bytes.data(), bytes.size()); }
    void Append(const uint8_t* data, size_t len) { bytes.insert(bytes.end(), data, data + len); }
};

mw::Hash OutputMessageHash(const Commitment& commit, const PublicKey& sender, const PublicKey& receiver,
                           const mw::Hash& message_hash, const mw::Hash& proof_hash)
{
    return Blake3Hasher()
        .Append(commit.GetBigInt())
        .Append(sender.GetBigInt())
        .Append(receiver.GetBigInt())
        .Append(message_hash)
        .Append(proof_hash)
        .hash();
}

} // namespace

mw::Hash TaggedHash(EHashTag tag, const std::vector<uint8_t>& data)
{
    // The leading tag byte keeps hashes of the same data apart, so the several values derived from
    // one shared secret do not repeat each other.
    const uint8_t tag_byte = static_cast<uint8_t>(tag);
    return Blake3Hasher().Append(&tag_byte, 1).Append(data).hash();
}

OutputMask DeriveOutputMask(const mw::Hash& shared_secret)
{
    const std::vector<uint8_t>& t = shared_secret.vec();
    OutputMask mask;
    mask.blind = BlindingFactor(TaggedHash(EHashTag::BLIND, t));
    const mw::Hash value_hash = TaggedHash(EHashTag::VALUE_MASK, t);
    // Reading from byte 7 down leaves byte 0 lowest, the same byte order as AmountBytes.
    for (int i = 7; i >= 0; --i) mask.value_mask = (mask.value_mask << 8) | value_hash[i];
    const mw::Hash nonce_hash = TaggedHash(EHashTag::NONCE_MASK, t);
    std::copy(nonce_hash.begin(), nonce_hash.begin() + 16, mask.nonce_mask.data());
    return mask;
}

Output CreateMwebOutput(BlindingFactor* blind_out, const SecretKey& sender_key, const StealthAddress& receiver,
                        uint64_t value)
{
    OutputSecrets secrets;
    Output output = CreateMwebOutput(secrets, sender_key, receiver, value);
    // The caller gets the blind from before the switch, not the one inside the commitment, and may
    // pass null to decline it.
    if (blind_out != nullptr) *blind_out = secrets.raw_blind;
    return output;
}

Output CreateMwebOutput(OutputSecrets& secrets, const SecretKey& sender_key, const StealthAddress& receiver,
                        uint64_t value)
{
    const PublicKey& A = receiver.GetScanPubKey();
    const PublicKey& B = receiver.GetSpendPubKey();

    // Sender nonce n and send key s.
    const mw::Hash nonce_hash = TaggedHash(EHashTag::NONCE, sender_key.vec());
    BigInt<16> n(nonce_hash.data());
    SecretBytes s_input;
    s_input.Append(A.data(), A.size());
    s_input.Append(B.data(), B.size());
    const std::vector<uint8_t> amount = AmountBytes(value);
    s_input.Append(amount.data(), amount.size());
    s_input.Append(n.data(), n.size());
    const SecretKey s(TaggedHash(EHashTag::SEND_KEY, s_input.bytes));

    // Shared secret t, receiver key Ko and key-exchange key Ke.
    const PublicKey sA = PublicKeyOps::MultiplyKey(A, s);
    // The output carries Ke but not sA, from which the shared secret comes.
    const mw::Hash t = TaggedHash(EHashTag::DERIVE, sA.vec());
    const PublicKey Ko = PublicKeyOps::MultiplyKey(B, SecretKey(TaggedHash(EHashTag::OUT_KEY, t.vec())));
    const PublicKey Ke = PublicKeyOps::MultiplyKey(B, s);

    // Masks, switched blinding factor and commitment.
    const OutputMask mask = DeriveOutputMask(t);
    // The commitment and the range proof must both use the switched factor, or the proof would be
    // about a different commitment.
    const BlindingFactor switched = PedersenOps::BlindSwitch(mask.blind, value);
    BigInt<16> masked_nonce;
    for (size_t i = 0; i < 16; ++i) masked_nonce[i] = n[i] ^ mask.nonce_mask[i];
    const Commitment C = PedersenOps::Commit(value, switched);
    const PublicKey Ks = PublicKeyOps::Calculate(sender_key);
    // One byte of a hash, so an unrelated output matches a given tag by chance about once in 256.
    const uint8_t view_tag = TaggedHash(EHashTag::TAG, sA.vec())[0];
    // XOR with the same mask restores the value, so whoever can derive the shared secret can read
    // it.
    const uint64_t masked_value = value ^ mask.value_mask;

    OutputMessage message(static_cast<uint8_t>(OutputFeature::StandardFields), Ke, view_tag, masked_value,
                          std::move(masked_nonce), {});

    // The proof is made over the serialized message too, so the message must be final by now, and
    // OutputProofData has to return the same bytes.
    const RangeProof::CPtr proof = Bulletproofs::Generate(value, SecretKey(switched.GetBigInt()), mw::RandomSecret(),
                                                          mw::RandomSecret(), BigInt<20>(), message.Serialized());

    const mw::Hash m = OutputMessageHash(C, Ks, Ko, message.GetHash(), proof->GetHash());
    Signature signature = Schnorr::Sign(sender_key, m);

    // Filled in only after the proof and signature succeed, so an exception from either leaves the
    // caller's secrets as they were.
    secrets.raw_blind = mask.blind;
    secrets.switched_blind = switched;
    secrets.shared_secret = t;
    return Output(C, Ks, Ko, std::move(message), proof, std::move(signature));
}

SignedMessage OutputSignedMessage(const Output& output)
{
    const mw::Hash m = OutputMessageHash(output.GetCommitment(), output.GetSenderPubKey(), output.GetReceiverPubKey(),
                                         output.GetOutputMessage().GetHash(), output.GetRangeProof()->GetHash());
    return SignedMessage(m, output.GetSenderPubKey(), output.GetSignature());
}

ProofData OutputProofData(const Output& output)
{
    return ProofData{output.GetCommitment(), output.GetRangeProof(), output.GetOutputMessage().Serialized()};
}
