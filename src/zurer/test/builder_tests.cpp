/*
 * Checks the functions that create MWEB outputs, kernels and inputs against those that rebuild the
 * signed message and the proof data from the finished object. The tests start from small fixed
 * scalars, work out the hashed bytes, the keys or the receiver's secrets a second way, and
 * compare. Verifying the rebuilt message with Schnorr then shows that creation and checking agree
 * on the same bytes and the same key. Altered copies must fail to verify, and bad keys must raise
 * a particular error.
 */
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/ConversionUtil.h>
#include <mw/crypto/Hasher.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Schnorr.h>
#include <mw/crypto/SecretKeys.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/models/tx/InputBuilder.h>
#include <mw/models/tx/KernelBuilder.h>
#include <mw/models/tx/OutputBuilder.h>
#include <test/util/mw_values.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The first address key is B multiplied by the scan key, not the scan key's own public key. This
// lets the scan secret alone recover the shared point, while spending also takes the spend key.
struct Wallet {
    SecretKey scan{Scalar(11)};
    SecretKey spend{Scalar(23)};
    StealthAddress Address() const
    {
        const PublicKey B = PublicKeyOps::Calculate(spend);
        return StealthAddress(PublicKeyOps::MultiplyKey(B, scan), B);
    }
};

// A batch of one message.
bool Verifies(const SignedMessage& message) { return Schnorr::VerifySignedMessages({message}); }

TEST(MwOutputBuilderTest, ReceiverRecoversAmountViewTagAndNonce)
{
    const Wallet wallet;
    const SecretKey sender_key = Scalar(77);
    const uint64_t value = 1234567;
    // Filled in by CreateMwebOutput; a caller that doesn't need the blind passes nullptr, as later
    // tests do.
    BlindingFactor raw_blind;
    const Output output = CreateMwebOutput(&raw_blind, sender_key, wallet.Address(), value);
    const OutputMessage& message = output.GetOutputMessage();
    EXPECT_EQ(message.GetFeatures(), 0x01);
    // 1 feature byte + 33 for the key exchange key + 1 for the view tag + 8 for the masked value +
    // 16 for the masked nonce = 59.
    EXPECT_EQ(message.Serialized().size(), 59u);

    // Known answers for this sender key, address and value, computed apart
    // from this code from the tagged-hash derivation.
    EXPECT_EQ(message.GetKeyExchangePubKey().ToHex(), "02e6cd7846a7fadb902a50a3eb002f1e23219049abe02d403bfd66ad149877f222");
    EXPECT_EQ(output.GetReceiverPubKey().ToHex(), "026768da8343292abfbf2c8b3dd0962bb3e8cc2f5b05a42e37d831072719236225");
    EXPECT_EQ(message.GetViewTag(), 0xd8);
    EXPECT_EQ(message.GetMaskedValue(), 0xd318a51a95728628ULL);
    EXPECT_EQ(message.GetMaskedNonce().ToHex(), "a407a1efc1cb4801638f17d8cf7ea5a0");
    EXPECT_EQ(raw_blind.ToHex(), "70d11b6c37a26da7caca750ff7555e6324a9ca383fd67190a44b10f5ff929067");

    // What the receiver does with the scan secret alone.
    const PublicKey shared = PublicKeyOps::MultiplyKey(message.GetKeyExchangePubKey(), wallet.scan);
    const mw::Hash t = TaggedHash(EHashTag::DERIVE, shared.vec());
    // The tag is the first byte of a separate hash of the shared point, so a receiver can compare
    // it before deriving t or any mask.
    EXPECT_EQ(message.GetViewTag(), TaggedHash(EHashTag::TAG, shared.vec())[0]);
    const OutputMask mask = DeriveOutputMask(t);
    // Masking is XOR, so applying the same mask again gives back 1234567.
    EXPECT_EQ(message.GetMaskedValue() ^ mask.value_mask, value);
    const PublicKey B = wallet.Address().B();
    // The receiver key is B times a hash of t. It can be recomputed from public B and the scan
    // secret, so an output is recognised without the spend key.
    EXPECT_EQ(output.GetReceiverPubKey(), PublicKeyOps::MultiplyKey(B, SecretKey(TaggedHash(EHashTag::OUT_KEY, t.vec()))));
    EXPECT_EQ(raw_blind, mask.blind);
    // The blind from the mask isn't used directly: CommitSwitched has to be applied to it to get
    // the output's commitment.
    EXPECT_EQ(output.GetCommitment(), CommitSwitched(mask.blind, value));

    // The sender nonce n comes back too.
    const mw::Hash nonce_hash = TaggedHash(EHashTag::NONCE, sender_key.vec());
    // The nonce is the first 16 bytes of the 32-byte hash of the sender key. XOR promotes its
    // operands to int, hence the cast back to a byte.
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(static_cast<uint8_t>(message.GetMaskedNonce()[i] ^ mask.nonce_mask[i]), nonce_hash[i]);
    }
    // The one-time spend key matches the receiver key.
    const SecretKey spend_key = SecretKeyBuilder::From(wallet.spend).Mul(SecretKey(TaggedHash(EHashTag::OUT_KEY, t.vec()))).Total();
    EXPECT_EQ(PublicKeyOps::Calculate(spend_key), output.GetReceiverPubKey());
}

TEST(MwOutputBuilderTest, DerivedPartsAreDeterministicProofsAreNot)
{
    const Wallet wallet;
    const Output a = CreateMwebOutput(nullptr, Scalar(5), wallet.Address(), 0);
    const Output b = CreateMwebOutput(nullptr, Scalar(5), wallet.Address(), 0);
    EXPECT_EQ(a.GetCommitment(), b.GetCommitment());
    EXPECT_EQ(a.GetSenderPubKey(), b.GetSenderPubKey());
    EXPECT_EQ(a.GetReceiverPubKey(), b.GetReceiverPubKey());
    EXPECT_EQ(a.GetOutputMessage().GetHash(), b.GetOutputMessage().GetHash());
    // The proofs differ from run to run although every argument is equal. The signature covers the
    // proof and so differs with it, and the output ID differs as well. Code that needs a stable
    // value has to use the parts compared as equal above.
    EXPECT_NE(*a.GetRangeProof(), *b.GetRangeProof());
    EXPECT_NE(a.GetSignature(), b.GetSignature());
    EXPECT_NE(a.GetOutputID(), b.GetOutputID());

    // Value 0: the masked value is the mask itself, and the proof verifies.
    const PublicKey shared = PublicKeyOps::MultiplyKey(a.GetOutputMessage().GetKeyExchangePubKey(), wallet.scan);
    EXPECT_EQ(a.GetOutputMessage().GetMaskedValue(), DeriveOutputMask(TaggedHash(EHashTag::DERIVE, shared.vec())).value_mask);
    // Outputs made with equal arguments but different proofs both verify, here in one batch.
    EXPECT_TRUE(Bulletproofs::VerifyBatch({OutputProofData(a), OutputProofData(b)}));
}

TEST(MwOutputBuilderTest, SignedMessageAndProofDataCoverEveryField)
{
    const Wallet wallet;
    const Output output = CreateMwebOutput(nullptr, Scalar(6), wallet.Address(), 500);
    EXPECT_TRUE(Verifies(OutputSignedMessage(output)));
    const ProofData proof = OutputProofData(output);
    // The serialized message goes into the proof as extra data, which is what ties the proof to
    // this message.
    EXPECT_EQ(proof.extraData, output.GetOutputMessage().Serialized());
    EXPECT_TRUE(Bulletproofs::VerifyBatch({proof}));

    // Same address and value but another sender key, which leads to another blind and so to
    // another commitment.
    const Output other = CreateMwebOutput(nullptr, Scalar(7), wallet.Address(), 500);
    const OutputMessage& m = output.GetOutputMessage();
    // Each copy swaps a single part and keeps the old signature: commitment, sender key, receiver
    // key, message (one bit of the view tag) and range proof. If one of them were left out of the
    // signed message, its copy could still verify.
    const std::vector<Output> mutated{
        Output(other.GetCommitment(), output.GetSenderPubKey(), output.GetReceiverPubKey(), m, output.GetRangeProof(), output.GetSignature()),
        Output(output.GetCommitment(), other.GetSenderPubKey(), output.GetReceiverPubKey(), m, output.GetRangeProof(), output.GetSignature()),
        Output(output.GetCommitment(), output.GetSenderPubKey(), other.GetReceiverPubKey(), m, output.GetRangeProof(), output.GetSignature()),
        Output(output.GetCommitment(), output.GetSenderPubKey(), output.GetReceiverPubKey(),
               OutputMessage(m.GetFeatures(), m.GetKeyExchangePubKey(), m.GetViewTag() ^ 1, m.GetMaskedValue(), m.GetMaskedNonce(), {}),
               output.GetRangeProof(), output.GetSignature()),
        Output(output.GetCommitment(), output.GetSenderPubKey(), output.GetReceiverPubKey(), m, other.GetRangeProof(), output.GetSignature()),
    };
    for (size_t i = 0; i < mutated.size(); ++i) EXPECT_FALSE(Verifies(OutputSignedMessage(mutated[i]))) << "case " << i;
    // The proof is bound to the message bytes.
    ProofData changed = proof;
    // One flipped bit in the last byte of the serialized message, which belongs to the masked
    // nonce.
    changed.extraData.back() ^= 1;
    EXPECT_FALSE(Bulletproofs::VerifyBatch({changed}));

    // Equality covers every field and takes a missing proof on either side.
    EXPECT_TRUE(proof == OutputProofData(output));
    EXPECT_TRUE(proof != changed);
    ProofData no_proof = proof;
    no_proof.pRangeProof = nullptr;
    EXPECT_TRUE(proof != no_proof);
    EXPECT_TRUE(no_proof != proof);
    // Two missing proofs count as equal. The two lines above put the null on either side, so a
    // comparison that dereferences only one pointer carelessly would show.
    EXPECT_TRUE(no_proof == no_proof);
    ProofData other_commit = proof;
    other_commit.commitment = other.GetCommitment();
    EXPECT_TRUE(proof != other_commit);
}

TEST(MwOutputBuilderTest, RefusesBadKeys)
{
    const Wallet wallet;
    // 2 + 64 hex digits make 33 bytes, the length of a compressed key, so PublicKey accepts them.
    // Compressed keys start with 02 or 03, so the prefix 04 is refused once secp256k1 parses the
    // key.
    const std::string bad = "04" + std::string(64, 'c');
    EXPECT_EQ(ErrorOf([&] { CreateMwebOutput(nullptr, Scalar(5), StealthAddress(PublicKey::FromHex(bad), wallet.Address().B()), 1); }),
              "ToSecp256k1: Failed to parse pubkey: " + bad);
    // Holds a known value, so a write to the out parameter would be noticed.
    BlindingFactor untouched = Blind(9);
    EXPECT_EQ(ErrorOf([&] { CreateMwebOutput(&untouched, SecretKey(), wallet.Address(), 1); }),
              "Calculate: Failed to verify secret key");
    // A failed call leaves the caller's blind as it was.
    EXPECT_EQ(untouched, Blind(9));
}

TEST(MwKernelBuilderTest, MessageEncoding)
{
    // A commitment to the value 0, so the excess depends on the blind alone. The kernels below are
    // made with the same blind and must show the same excess.
    const Commitment E = PedersenOps::Commit(0, Blind(3));
    auto hash_of = [](const std::vector<uint8_t>& bytes) { return Blake3Hash32(bytes); };
    // The signed bytes start with the feature byte and the 33-byte excess; optional parts are
    // appended after them.
    std::vector<uint8_t> base{0x00};
    base.insert(base.end(), E.vec().begin(), E.vec().end());

    const Kernel plain = CreateMwebKernel(Blind(3), std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
    EXPECT_EQ(plain.GetFeatures(), 0x00);
    EXPECT_EQ(plain.GetExcess(), E);
    EXPECT_EQ(KernelSignedMessage(plain).GetMsgHash(), hash_of(base));
    // Without a stealth excess the signature is checked under the excess itself, converted to a
    // public key.
    EXPECT_EQ(KernelSignedMessage(plain).GetPublicKey(), ToPublicKey(E));

    // Present zero fee and zero lock height contribute one 0x00 byte each.
    std::vector<uint8_t> with_zeros{0x09};
    with_zeros.insert(with_zeros.end(), E.vec().begin(), E.vec().end());
    with_zeros.push_back(0x00);
    with_zeros.push_back(0x00);
    const Kernel zeros = CreateMwebKernel(Blind(3), std::nullopt, CAmount{0}, std::nullopt, {}, int32_t{0});
    EXPECT_EQ(zeros.GetFeatures(), 0x09);
    EXPECT_EQ(KernelSignedMessage(zeros).GetMsgHash(), hash_of(with_zeros));

    // Fee 1000 (VarInt 86 68), peg-in 5 (05), one peg-out of 7 to script 51.
    std::vector<uint8_t> full{0x07};
    full.insert(full.end(), E.vec().begin(), E.vec().end());
    // VarInt puts the high part first and subtracts one from it: 1000 = 7 * 128 + 104, so the
    // bytes are 0x80 | (7 - 1) = 0x86 and 104 = 0x68. The last four bytes are the peg-out count 1,
    // the amount 7, the script length 1 and the script 0x51.
    for (uint8_t b : {0x86, 0x68, 0x05, 0x01, 0x07, 0x01, 0x51}) full.push_back(b);
    const Kernel pegs = CreateMwebKernel(Blind(3), std::nullopt, CAmount{1000}, CAmount{5},
                                         {PegOutCoin(7, CScript() << OP_TRUE)}, std::nullopt);
    EXPECT_EQ(pegs.GetFeatures(), 0x07);
    EXPECT_EQ(KernelSignedMessage(pegs).GetMsgHash(), hash_of(full));
    EXPECT_TRUE(Verifies(KernelSignedMessage(pegs)));

    // Every part present, in signing order: lock height (300: 81 2c) and
    // the stealth excess follow the peg-outs; extra data comes last with
    // its length.
    const PublicKey X = PublicKeyOps::Calculate(Scalar(8));
    // All six optional parts are present, which gives 0x3F.
    std::vector<uint8_t> all{0x3F};
    all.insert(all.end(), E.vec().begin(), E.vec().end());
    // After the fee and the peg-in comes the peg-out count 2, then 07 01 51 for the first coin and
    // 81 2c 02 51 51 for the second, whose amount is 300 = 2 * 128 + 44. The closing 81 2c is the
    // lock height, also 300.
    for (uint8_t b : {0x86, 0x68, 0x05, 0x02, 0x07, 0x01, 0x51, 0x81, 0x2c, 0x02, 0x51, 0x51, 0x81, 0x2c}) all.push_back(b);
    // The key goes in as its plain 33 bytes with no length before it, unlike the scripts and the
    // extra data.
    all.insert(all.end(), X.vec().begin(), X.vec().end());
    for (uint8_t b : {0x02, 0xAA, 0xBB}) all.push_back(b);
    // Called directly with a feature byte, so the encoding is tested without creating a kernel.
    EXPECT_EQ(KernelSignatureMessage(0x3F, E, X, CAmount{1000}, CAmount{5},
                                     {PegOutCoin(7, CScript() << OP_TRUE), PegOutCoin(300, CScript() << OP_TRUE << OP_TRUE)},
                                     int32_t{300}, {0xAA, 0xBB}),
              hash_of(all));

    // Deterministic: equal arguments, identical kernel.
    const Kernel again = CreateMwebKernel(Blind(3), std::nullopt, CAmount{1000}, CAmount{5},
                                          {PegOutCoin(7, CScript() << OP_TRUE)}, std::nullopt);
    EXPECT_EQ(again.GetKernelID(), pegs.GetKernelID());
    // Equal signatures mean that signing adds no fresh randomness; what varies between two equal
    // outputs is the range proof.
    EXPECT_EQ(again.GetSignature(), pegs.GetSignature());
}

TEST(MwKernelBuilderTest, StealthExcessSignsUnderAggregateKey)
{
    const Kernel kernel = CreateMwebKernel(Blind(3), Scalar(8), CAmount{10}, std::nullopt, {}, std::nullopt);
    // 0x11 is the fee bit 0x01 plus the stealth excess bit 0x10.
    EXPECT_EQ(kernel.GetFeatures(), 0x11);
    ASSERT_TRUE(kernel.GetStealthExcess());
    EXPECT_EQ(*kernel.GetStealthExcess(), PublicKeyOps::Calculate(Scalar(8)));

    const SignedMessage signed_message = KernelSignedMessage(kernel);
    EXPECT_TRUE(Verifies(signed_message));
    std::vector<uint8_t> m{0x11};
    m.insert(m.end(), kernel.GetExcess().vec().begin(), kernel.GetExcess().vec().end());
    // The fee 10 as a VarInt; values up to 127 take a single byte.
    m.push_back(0x0A);
    m.insert(m.end(), kernel.GetStealthExcess()->vec().begin(), kernel.GetStealthExcess()->vec().end());
    EXPECT_EQ(signed_message.GetMsgHash(), Blake3Hash32(m));
    const PublicKey Epub = ToPublicKey(kernel.GetExcess());
    // The factor h hashes both keys, excess first. The order matters, since swapping them gives
    // another factor and another key.
    const SecretKey h(Blake3Hasher().Append(Epub.GetBigInt()).Append(kernel.GetStealthExcess()->GetBigInt()).hash());
    // The key is h * E + X, so one signature needs both the kernel blind and the stealth secret.
    EXPECT_EQ(signed_message.GetPublicKey(), PublicKeyOps::Add({PublicKeyOps::MultiplyKey(Epub, h), *kernel.GetStealthExcess()}));
    // The excess alone doesn't verify the signature, so a checker must rebuild the aggregate key
    // whenever a stealth excess is present.
    EXPECT_FALSE(Schnorr::VerifySchnorrSignature(kernel.GetSignature(), Epub, signed_message.GetMsgHash()));

    // Default-constructed keys are refused at different points: the blind when the excess
    // commitment is made, the stealth key when its public key is calculated.
    EXPECT_EQ(ErrorOf([] { CreateMwebKernel(BlindingFactor(), std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt); }),
              "Commit: Failed to create commitment.");
    EXPECT_EQ(ErrorOf([] { CreateMwebKernel(Blind(3), SecretKey(), std::nullopt, std::nullopt, {}, std::nullopt); }),
              "Calculate: Failed to verify secret key");
}

TEST(MwInputBuilderTest, SignsUnderAggregatedKey)
{
    const mw::Hash output_id = mw::Hash::ValueOf(0x42);
    const Commitment commit = PedersenOps::Commit(5, Blind(2));
    // The first scalar is the input key, the second the output key; the comparisons below fix that
    // order.
    const Input input = CreateMwebInput(output_id, commit, Scalar(4), Scalar(6));
    EXPECT_EQ(input.GetFeatures(), 0x01);
    ASSERT_TRUE(input.GetInputPubKey());
    EXPECT_TRUE(input.GetExtraData().empty());
    EXPECT_EQ(input.GetCommitment(), commit);

    // The message is the feature byte and the 32-byte output ID, 33 bytes in all. The two public
    // keys aren't in it; they take effect through the key the signature is checked under.
    std::vector<uint8_t> m{0x01};
    m.insert(m.end(), output_id.begin(), output_id.end());
    const SignedMessage signed_message = InputSignedMessage(input);
    EXPECT_EQ(signed_message.GetMsgHash(), Blake3Hash32(m));
    const PublicKey& Ki = *input.GetInputPubKey();
    const PublicKey& Ko = input.GetOutputPubKey();
    EXPECT_EQ(Ki, PublicKeyOps::Calculate(Scalar(4)));
    EXPECT_EQ(Ko, PublicKeyOps::Calculate(Scalar(6)));
    const SecretKey h(Blake3Hasher().Append(Ki.GetBigInt()).Append(Ko.GetBigInt()).hash()); // BLAKE3(Ki || Ko)
    // As with the kernel, one signature covers two keys: h * Ko + Ki, with h hashing Ki before Ko.
    EXPECT_EQ(signed_message.GetPublicKey(), PublicKeyOps::Add({PublicKeyOps::MultiplyKey(Ko, h), Ki}));
    EXPECT_TRUE(Verifies(signed_message));
    // Neither key verifies the signature by itself, so it shows knowledge of both secrets.
    EXPECT_FALSE(Schnorr::VerifySchnorrSignature(input.GetSignature(), input.GetOutputPubKey(), signed_message.GetMsgHash()));
    EXPECT_FALSE(Schnorr::VerifySchnorrSignature(input.GetSignature(), *input.GetInputPubKey(), signed_message.GetMsgHash()));

    // Same keys: identical input. Another input key: same message, other key.
    EXPECT_EQ(CreateMwebInput(output_id, commit, Scalar(4), Scalar(6)).GetHash(), input.GetHash());
    const Input other = CreateMwebInput(output_id, commit, Scalar(9), Scalar(6));
    EXPECT_EQ(InputSignedMessage(other).GetMsgHash(), signed_message.GetMsgHash());
    // Changing only the input key leaves the message hash the same but changes the aggregate key,
    // so a signature isn't carried over to another input key.
    EXPECT_NE(InputSignedMessage(other).GetPublicKey(), signed_message.GetPublicKey());

    // Without the key bit the input is checked under Ko alone; extra data
    // enters the message with its length.
    std::vector<uint8_t> m2{0x02};
    m2.insert(m2.end(), output_id.begin(), output_id.end());
    m2.push_back(0x02);
    m2.push_back(0xAA);
    m2.push_back(0xBB);
    // Signed by hand with the output secret, because CreateMwebInput takes an input key and made
    // 0x01 above.
    const Signature sig = Schnorr::Sign(Scalar(6), Blake3Hash32(m2));
    const Input no_key(0x02, output_id, commit, std::nullopt, PublicKeyOps::Calculate(Scalar(6)), {0xAA, 0xBB}, sig);
    EXPECT_EQ(InputSignedMessage(no_key).GetMsgHash(), Blake3Hash32(m2));
    EXPECT_TRUE(Verifies(InputSignedMessage(no_key)));

    // The output key is checked too: with a usable input key, a default-constructed output key
    // still raises the error.
    EXPECT_EQ(ErrorOf([&] { CreateMwebInput(output_id, commit, Scalar(4), SecretKey()); }),
              "Calculate: Failed to verify secret key");
}

} // namespace
