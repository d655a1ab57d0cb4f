/*
 * Checks the wrappers for key conversion, Pedersen commitments, public and secret key arithmetic,
 * Schnorr signatures, range proofs and the library context. Results are compared with fixed
 * answers or with the same value reached another way, and refusals by their exact error text,
 * which names the step that failed. Where results are cached, a test takes a zkp_calls counter
 * before the work and compares it afterwards, which tells a remembered answer from a computed one.
 * The signature and range-proof caches are global and outlive a single test, so the signature
 * tests that look into the cache sign with separate scalars.
 */
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/ConversionUtil.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/Hasher.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <mw/crypto/Schnorr.h>
#include <mw/crypto/SecretKeys.h>
#include <mw/exceptions/CryptoException.h>
#include <test/util/mw_values.h>
#include <test/util/zkp_call_counter.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The order n of the secp256k1 group, the smallest number too large to be a scalar. The two points
// below are the generator G and 2G in compressed form.
const std::string ORDER_HEX = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const std::string G_HEX = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string G2_HEX = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";

// Neither helper checks the range: n can be built here and is refused only by the operation that
// uses it.
SecretKey ScalarHex(const std::string& hex) { return SecretKey(BigInt<32>::FromHex(hex)); }
BlindingFactor BlindHex(const std::string& hex) { return BlindingFactor(BigInt<32>::FromHex(hex)); }

TEST(MwConversionTest, ParseFailuresNameTheValue)
{
    // FromHex accepts any 33 bytes. The prefix is judged only on conversion, where a compressed
    // key must start with 02 or 03.
    const std::string bad_key = "04" + std::string(64, '1');
    EXPECT_EQ(ErrorOf([&] { ToSecp256k1(PublicKey::FromHex(bad_key)); }),
              "ToSecp256k1: Failed to parse pubkey: " + bad_key);
    const std::string bad_commit = "07" + std::string(64, '1');
    EXPECT_EQ(ErrorOf([&] { ToSecp256k1(Commitment::FromHex(bad_commit)); }),
              "ToSecp256k1: Failed to parse commitment: " + bad_commit);
    EXPECT_EQ(ErrorOf([&] { ToSecp256k1(Commitment()); }),
              "ToSecp256k1: Failed to parse commitment: " + std::string(66, '0'));
    // A list stops at its first bad element.
    const PublicKey good = PublicKey::FromHex(G_HEX);
    // The bad key comes last, so the error must name that element and not the list or its first
    // entry.
    const std::vector<PublicKey> keys{good, good, PublicKey::FromHex(bad_key)};
    EXPECT_EQ(ErrorOf([&] { ToSecp256k1(keys); }), "ToSecp256k1: Failed to parse pubkey: " + bad_key);
    EXPECT_TRUE(ToSecp256k1(std::vector<PublicKey>{}).empty());
}

TEST(MwConversionTest, RoundTrips)
{
    const PublicKey key = PublicKey::FromHex(G2_HEX);
    EXPECT_EQ(ToPublicKey(ToSecp256k1(key)), key);
    const Commitment commit = PedersenOps::Commit(1000, Blind(7));
    EXPECT_EQ(ToCommitment(ToSecp256k1(commit)), commit);
    const Signature sig = Schnorr::Sign(Scalar(5), mw::Hash::ValueOf(1));
    EXPECT_EQ(ToSignature(ToSecp256k1(sig)), sig);
    // A commitment and a public key are both a prefix byte and a 32-byte x coordinate. The
    // conversion swaps the prefix, 08 or 09, for 02 or 03 and leaves x alone.
    const PublicKey as_key = ToPublicKey(commit);
    EXPECT_TRUE(as_key.data()[0] == 0x02 || as_key.data()[0] == 0x03);
    EXPECT_EQ(std::vector<uint8_t>(as_key.vec().begin() + 1, as_key.vec().end()),
              std::vector<uint8_t>(commit.vec().begin() + 1, commit.vec().end()));
    // Compact ECDSA form: any r, s below the order parse and serialize back.
    const CompactSignature compact(BigInt<64>::FromHex(std::string(63, '0') + "1" + std::string(63, '0') + "2"));
    // Here r is 1 and s is 2. Parsing checks only their range, not whether they sign anything.
    EXPECT_EQ(ToCompact(ToSecp256k1(compact)), compact);
}

TEST(MwPedersenTest, KnownAnswers)
{
    EXPECT_EQ(PedersenOps::Commit(1000, Blind(7)).ToHex(),
              "099e224b4f125c83b7f5f648cb58436c5ff2b8b190b4440b418fd540621eedbd96");
    EXPECT_EQ(PedersenOps::BlindSwitch(Blind(7), 1000).ToHex(),
              "2033503925c1fabb00ef842a1dde25ee03e92c17a062e00b8e9014c29357d849");
    // A switched commitment is a plain one made with the switched blinding factor, so both routes
    // must meet.
    EXPECT_EQ(CommitSwitched(Blind(7), 1000), CommitPlain(PedersenOps::BlindSwitch(Blind(7), 1000), 1000));
    EXPECT_EQ(CommitTransparent(5), PedersenOps::Commit(5));
}

TEST(MwPedersenTest, Refusals)
{
    // With neither an amount nor a blinding factor the sum is the point at infinity, which has no
    // encoding.
    EXPECT_EQ(ErrorOf([] { PedersenOps::Commit(0); }), "Commit: Failed to create commitment.");
    EXPECT_EQ(ErrorOf([] { CommitTransparent(0); }), "Commit: Failed to create commitment.");
    EXPECT_EQ(ErrorOf([] { PedersenOps::Commit(1, BlindHex(ORDER_HEX)); }), "Commit: Failed to create commitment.");
    EXPECT_EQ(ErrorOf([] { PedersenOps::BlindSwitch(BlindHex(ORDER_HEX), 1); }), "BlindSwitch: secp256k1_blind_switch failed");
    EXPECT_EQ(ErrorOf([] { PedersenOps::SumBlindingFactors({BlindHex(ORDER_HEX)}, {}); }),
              "PedersenBlindSum: secp256k1_pedersen_blind_sum error");
    const Commitment c = PedersenOps::Commit(5, Blind(3));
    // Equal commitments cancel to the point at infinity and the library reports an error. Equal
    // blinding factors, in contrast, sum to a valid zero, as the Sums test shows.
    EXPECT_EQ(ErrorOf([&] { PedersenOps::SumCommitments({c}, {c}); }),
              "PedersenCommitSum: secp256k1_pedersen_commit_sum error");
}

TEST(MwPedersenTest, Sums)
{
    const Commitment c1 = PedersenOps::Commit(100, Blind(3));
    const Commitment c2 = PedersenOps::Commit(23, Blind(9));
    // Zero entries are dropped; nothing left gives zero without a library call.
    EXPECT_TRUE(PedersenOps::SumCommitments({}, {}).IsZero());
    EXPECT_TRUE(PedersenOps::SumCommitments({Commitment()}, {Commitment()}).IsZero());
    EXPECT_EQ(PedersenOps::SumCommitments({c1}, {}), c1);
    EXPECT_EQ(PedersenOps::SumCommitments({Commitment(), c1}, {Commitment()}), c1);
    // Homomorphism.
    EXPECT_EQ(PedersenOps::SumCommitments({c1, c2}, {}), PedersenOps::Commit(123, Blind(12)));
    // Amounts give 100 - 23 = 77 and blinds 3 - 9 = -6, which is n - 6: the last byte of n, 41,
    // becomes 3b.
    EXPECT_EQ(PedersenOps::SumCommitments({c1}, {c2}), PedersenOps::Commit(77, BlindHex(
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd036413b"))); // 3 - 9 mod n
    const BlindingFactor sum = PedersenOps::SumBlindingFactors({Blind(3), Blind(9)}, {});
    EXPECT_EQ(sum, Blind(12));
    EXPECT_TRUE(PedersenOps::SumBlindingFactors({Blind(4)}, {Blind(4)}).IsZero());
    EXPECT_TRUE(PedersenOps::SumBlindingFactors({}, {}).IsZero());
    // 9 - 3 = 6. The zero entry in the subtracted list changes nothing.
    EXPECT_EQ(PedersenOps::SumBlindingFactors({Blind(9)}, {Blind(3), BlindingFactor()}), Blind(6));
}

TEST(MwPublicKeyTest, Arithmetic)
{
    const PublicKey G = PublicKey::FromHex(G_HEX);
    const PublicKey G2 = PublicKey::FromHex(G2_HEX);
    EXPECT_EQ(PublicKeyOps::Calculate(Scalar(1)), G);
    EXPECT_EQ(PublicKeyOps::Calculate(Scalar(2)), G2);
    EXPECT_EQ(PublicKeyOps::MultiplyKey(G, Scalar(1)), G);
    EXPECT_EQ(PublicKeyOps::MultiplyKey(G, Scalar(2)), G2);
    // Division multiplies by the inverse of the scalar, so half of 2G is G.
    EXPECT_EQ(PublicKeyOps::DivideKey(G2, Scalar(2)), G);
    const SecretKey s = ScalarHex("3b1248a566f33514070855b4a993b851570c494404bf2559faefd62a30026496");
    const PublicKey P = PublicKeyOps::Calculate(Scalar(77));
    // An arbitrary full-length scalar, so that the inverse is tried on more than small numbers.
    EXPECT_EQ(PublicKeyDivScalar(PublicKeyTimesScalar(P, s), s), P);
    EXPECT_EQ(PublicKeyAdd(G, G), G2);
    EXPECT_EQ(PublicKeyOps::Add({G}), G);
    EXPECT_EQ(PublicKeyOps::Add({G, G2}), PublicKeyOps::Add({G2, G}));
    // The second list is subtracted: G + 2G - 2G = G.
    EXPECT_EQ(PublicKeyOps::Add({G, G2}, {G2}), G);
    EXPECT_EQ(PublicKeyFromSecret(Scalar(2)), G2);
    const Commitment c = PedersenOps::Commit(1000, Blind(7));
    EXPECT_EQ(PublicKeyFromCommitment(c), PublicKeyOps::ToPublicKey(c));
}

// s*K + A: remembered results must answer only for the same K, s and A.
TEST(MwPublicKeyTest, TweakAddRemembersEachTriple)
{
    // K is 5G and A is 9G, so each expected point is a small multiple of G: 3 * 5 + 9 = 24, 3 * 5
    // + 5 = 20, 4 * 5 + 9 = 29 and 3 * 9 + 9 = 36. Each later case changes one part of the first,
    // so a lookup that ignored that part would return a wrong point.
    const PublicKey K = PublicKeyOps::Calculate(Scalar(5));
    const PublicKey A = PublicKeyOps::Calculate(Scalar(9));
    struct Case {
        PublicKey key;
        SecretKey scalar;
        PublicKey addend;
        PublicKey expected;
    };
    const std::vector<Case> cases{
        {K, Scalar(3), A, PublicKeyOps::Calculate(Scalar(24))},
        {K, Scalar(3), K, PublicKeyOps::Calculate(Scalar(20))},  // another addend
        {K, Scalar(4), A, PublicKeyOps::Calculate(Scalar(29))},  // another scalar
        {A, Scalar(3), A, PublicKeyOps::Calculate(Scalar(36))},  // another key
    };
    // The first pass computes and the second can answer from memory; both must give the same
    // points.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) EXPECT_EQ(PublicKeyOps::TweakAdd(c.key, c.scalar, c.addend), c.expected) << pass;
    }
    // The counter is read after both passes, so a third round that multiplies even once shows up.
    const uint64_t muls = zkp_calls::KeyMultiplications();
    for (const Case& c : cases) PublicKeyOps::TweakAdd(c.key, c.scalar, c.addend);
    EXPECT_EQ(zkp_calls::KeyMultiplications(), muls); // all remembered
}

TEST(MwPublicKeyTest, Refusals)
{
    const PublicKey G = PublicKey::FromHex(G_HEX);
    const std::string bad = "05" + std::string(64, 'a');
    struct Case {
        std::function<void()> fn;
        std::string what;
    };
    // The text tells which step refused. Dividing by zero gets through the inversion and fails at
    // the multiplication, while n already fails at the inversion. G - G and an empty sum both
    // leave no point to encode.
    const std::vector<Case> cases{
        {[] { PublicKeyOps::Calculate(SecretKey()); }, "Calculate: Failed to verify secret key"},
        {[] { PublicKeyOps::Calculate(ScalarHex(ORDER_HEX)); }, "Calculate: Failed to verify secret key"},
        {[&] { PublicKeyOps::MultiplyKey(G, SecretKey()); }, "MultiplyKey: secp256k1_ec_pubkey_tweak_mul failed"},
        {[&] { PublicKeyOps::DivideKey(G, SecretKey()); }, "DivideKey: secp256k1_ec_pubkey_tweak_mul failed"},
        {[&] { PublicKeyOps::DivideKey(G, ScalarHex(ORDER_HEX)); }, "DivideKey: secp256k1_ec_privkey_tweak_inv failed"},
        {[&] { PublicKeyOps::Add({G}, {G}); }, "Add: Failed to combine public keys."},
        {[] { PublicKeyOps::Add({}, {}); }, "Add: Failed to combine public keys."},
        {[&] { PublicKeyOps::Add({G}, {PublicKey::FromHex(bad)}); }, "ToSecp256k1: Failed to parse pubkey: " + bad},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ErrorOf(cases[i].fn), cases[i].what) << "case " << i;
}

TEST(MwSecretKeyTest, Chains)
{
    // Steps apply in the order written: 2 * 3 + 4 = 10.
    EXPECT_EQ(SecretKeyBuilder::From(Scalar(2)).Mul(Scalar(3)).Add(Scalar(4)).Total(), Scalar(10));
    EXPECT_EQ(SecretKeyBuilder::From(Scalar(9)).Add(SecretKey()).Total(), Scalar(9));
    EXPECT_EQ(SecretKeyBuilder::From(Scalar(9)).Mul(Scalar(1)).Total(), Scalar(9));
    EXPECT_EQ(SecretKeyBuilder::From(Scalar(1)).Total(), Scalar(1));
    // n - 9 + 9 = 0 is refused.
    const SecretKey minus9 = ScalarHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364138");
    EXPECT_EQ(ErrorOf([&] { SecretKeyBuilder::From(Scalar(9)).Add(minus9); }), "Add: secp256k1_ec_privkey_tweak_add failed");
    // Zero may be added but not multiplied by, since the product would be zero, which is no valid
    // secret key.
    EXPECT_EQ(ErrorOf([] { SecretKeyBuilder::From(Scalar(9)).Mul(SecretKey()); }), "Mul: secp256k1_ec_privkey_tweak_mul failed");
    // The start value is checked at once, so a chain cannot begin from zero or n.
    EXPECT_EQ(ErrorOf([] { SecretKeyBuilder::From(SecretKey()); }), "From: secp256k1_ec_seckey_verify failed");
    EXPECT_EQ(ErrorOf([] { SecretKeyBuilder::From(ScalarHex(ORDER_HEX)); }), "From: secp256k1_ec_seckey_verify failed");
}

TEST(MwSchnorrTest, SignKnownAnswerAndRefusals)
{
    const SecretKey x = ScalarHex(std::string(48, '0') + "1234567890abcdef");
    const mw::Hash m = mw::Hash::FromHex("e46b320165eec91e6344fa10340d5b3208304d6cad29d0d5aed18466d1d9d80e");
    const Signature sig = Schnorr::Sign(x, m);
    EXPECT_EQ(sig.ToHex(),
              "9048611ecce705541d7d71d1e3aec6499a8d8e2a1e2665246e8c961751a4aa7e"
              "efcebd1a23d4d4e9657fadbaa4945a6ff21dba376baf8122be431ec4caab321e");
    // Signing is deterministic: the same key and message give the same bytes each time, which the
    // fixed answer above relies on.
    EXPECT_EQ(Schnorr::Sign(x, m), sig);

    const SignedMessage signed_message = Schnorr::SignMessage(x, m);
    EXPECT_EQ(signed_message.GetMsgHash(), m);
    EXPECT_EQ(signed_message.GetPublicKey(), PublicKeyOps::Calculate(x));
    EXPECT_EQ(signed_message.GetSignature(), sig);
    // 32 bytes of message hash, 33 of public key and 64 of signature make 129.
    EXPECT_EQ(signed_message.Serialized().size(), 129u);
    EXPECT_EQ(signed_message.GetHash(), Blake3Hash32(signed_message.Serialized()));

    EXPECT_EQ(ErrorOf([&] { Schnorr::Sign(SecretKey(), m); }), "Sign: Failed to sign message.");
    // SignMessage derives the public key before it signs, so a zero key is reported by Calculate
    // and not by Sign.
    EXPECT_EQ(ErrorOf([&] { Schnorr::SignMessage(SecretKey(), m); }), "Calculate: Failed to verify secret key");
}

// Message i uses first + i both as secret key and as the value hashed. Equal arguments give equal
// messages, which an earlier test may already have cached, so callers that expect a cache miss
// need a range of their own.
std::vector<SignedMessage> SignedMessages(uint8_t first, size_t count)
{
    std::vector<SignedMessage> messages;
    for (size_t i = 0; i < count; ++i) {
        messages.push_back(Schnorr::SignMessage(Scalar(first + i), mw::Hash::ValueOf(first + i)));
    }
    return messages;
}

SignedMessage WithSignatureByteFlipped(const SignedMessage& message)
{
    Signature sig = message.GetSignature();
    // Flips the lowest bit of the last of the 64 bytes. The key still parses, so verification
    // returns false instead of throwing.
    sig.data()[63] ^= 0x01;
    return SignedMessage(message.GetMsgHash(), message.GetPublicKey(), sig);
}

TEST(MwSchnorrTest, BatchVerificationAndCache)
{
    const std::vector<SignedMessage> messages = SignedMessages(10, 4);

    uint64_t calls = zkp_calls::SchnorrVerifications();
    // An empty batch is true and never reaches the library.
    EXPECT_TRUE(Schnorr::VerifySignedMessages({}));
    EXPECT_EQ(zkp_calls::SchnorrVerifications(), calls);

    // One bad signature fails the batch and caches none of it.
    std::vector<SignedMessage> with_bad = messages;
    with_bad[2] = WithSignatureByteFlipped(messages[2]);
    EXPECT_FALSE(Schnorr::VerifySignedMessages(with_bad));
    // This message is valid by itself, but a failed batch does not tell which members were good,
    // so none may be stored. The temporary Writer gives up the lock at the end of the statement,
    // before the next verification needs the cache.
    EXPECT_FALSE(g_verified_signature_cache.Write()->Contains(messages[0]));

    // A good batch is verified by one library call, then served by the cache.
    calls = zkp_calls::SchnorrVerifications();
    EXPECT_TRUE(Schnorr::VerifySignedMessages(messages));
    // Four messages, one call.
    EXPECT_EQ(zkp_calls::SchnorrVerifications(), calls + 1);
    EXPECT_TRUE(Schnorr::VerifySignedMessages(messages));
    EXPECT_TRUE(Schnorr::VerifySchnorrSignature(messages[1].GetSignature(), messages[1].GetPublicKey(), messages[1].GetMsgHash()));
    // Neither the repeated batch nor the single check of one of its members reached the library.
    EXPECT_EQ(zkp_calls::SchnorrVerifications(), calls + 1);

    // A message differing in one signature byte is not taken from the cache.
    EXPECT_FALSE(Schnorr::VerifySignedMessages({messages[0], WithSignatureByteFlipped(messages[1])}));
    // The first message is cached, but the altered one is not, so one more call is needed and it
    // fails.
    EXPECT_EQ(zkp_calls::SchnorrVerifications(), calls + 2);

    // Single verification fills the cache for the batch form too.
    const SignedMessage single = Schnorr::SignMessage(Scalar(99), mw::Hash::ValueOf(99));
    EXPECT_TRUE(Schnorr::VerifySchnorrSignature(single.GetSignature(), single.GetPublicKey(), single.GetMsgHash()));
    // The signature and key are cached by now, but with another hash, so this must not count as a
    // hit.
    EXPECT_FALSE(Schnorr::VerifySchnorrSignature(single.GetSignature(), single.GetPublicKey(), mw::Hash::ValueOf(98)));
    calls = zkp_calls::SchnorrVerifications();
    EXPECT_TRUE(Schnorr::VerifySignedMessages({single}));
    EXPECT_EQ(zkp_calls::SchnorrVerifications(), calls);
}

TEST(MwSchnorrTest, UnparsableKeyThrowsUnlessCached)
{
    const std::vector<SignedMessage> messages = SignedMessages(30, 2);
    const std::string bad = "04" + std::string(64, 'b');
    // A valid hash and signature under a key that does not parse. Both forms of verification throw
    // for it instead of returning false.
    const SignedMessage bad_key(messages[0].GetMsgHash(), PublicKey::FromHex(bad), messages[0].GetSignature());
    EXPECT_EQ(ErrorOf([&] { (void)Schnorr::VerifySignedMessages({messages[0], bad_key}); }),
              "ToSecp256k1: Failed to parse pubkey: " + bad);
    EXPECT_EQ(ErrorOf([&] { (void)Schnorr::VerifySchnorrSignature(bad_key.GetSignature(), bad_key.GetPublicKey(), bad_key.GetMsgHash()); }),
              "ToSecp256k1: Failed to parse pubkey: " + bad);
    // The exception left the batch before anything was stored, the good message included.
    EXPECT_FALSE(g_verified_signature_cache.Write()->Contains(messages[0]));
}

TEST(MwSchnorrTest, SignedMessageHashForTables)
{
    // Two equal records hash alike; one differing in any part hashes differently.
    const std::vector<SignedMessage> messages = SignedMessages(40, 1);
    const SignedMessage copy = messages[0];
    std::hash<SignedMessage> hasher;
    EXPECT_EQ(hasher(copy), hasher(messages[0]));
    // Only the last byte differs, so the hash has to cover the record to its end.
    EXPECT_NE(hasher(WithSignatureByteFlipped(copy)), hasher(copy));
    // The mixing function over a single zero byte, checked by hand:
    // k = 0; h = (0 ^ 0) * M + 0xE6546B64 for each byte.
    const uint64_t M = 0xC6A4A7935BD1E995ULL;
    uint64_t h = 0;
    // One round for each of the 129 serialized bytes, wrapping modulo 2^64. The first round leaves
    // 0xE6546B64, since h starts at zero.
    for (int i = 0; i < 129; ++i) h = h * M + 0xE6546B64ULL;
    const SignedMessage zero{mw::Hash(), PublicKey(), Signature()};
    EXPECT_EQ(hasher(zero), static_cast<size_t>(h));
}

TEST(MwBulletproofTest, ProveVerifyAndCache)
{
    const SecretKey blind = Scalar(42);
    // The commitment must use the same amount and blinding factor as the proofs, or they would not
    // verify against it.
    const Commitment commit = PedersenOps::Commit(12345, BlindingFactor(blind.GetBigInt()));
    const std::vector<uint8_t> extra{1, 2, 3};
    const RangeProof::CPtr proof1 = Bulletproofs::Generate(12345, blind, mw::RandomSecret(), mw::RandomSecret(), BigInt<20>(), extra);
    // Same inputs but fresh random secrets, so the bytes differ while both proofs are valid for
    // the commitment.
    const RangeProof::CPtr proof2 = Bulletproofs::Generate(12345, blind, mw::RandomSecret(), mw::RandomSecret(), BigInt<20>(), extra);
    EXPECT_EQ(proof1->size(), RangeProof::SIZE);
    EXPECT_NE(*proof1, *proof2);

    uint64_t calls = zkp_calls::RangeProofVerifications();
    EXPECT_TRUE(Bulletproofs::VerifyBatch({}));
    EXPECT_EQ(zkp_calls::RangeProofVerifications(), calls);

    // The extra data is bound into the proof: a changed last byte, or no data at all, makes it
    // fail.
    EXPECT_FALSE(Bulletproofs::VerifyBatch({ProofData{commit, proof1, {1, 2, 4}}}));
    EXPECT_FALSE(Bulletproofs::VerifyBatch({ProofData{commit, proof1, {}}}));
    // The cache is looked up by commitment, so a failed proof must leave no entry there.
    EXPECT_FALSE(RANGE_PROOF_CACHE.Write()->Contains(commit));

    calls = zkp_calls::RangeProofVerifications();
    EXPECT_TRUE(Bulletproofs::VerifyBatch({ProofData{commit, proof1, extra}}));
    EXPECT_TRUE(Bulletproofs::VerifyBatch({ProofData{commit, proof1, extra}}));
    // Two identical batches, one call: the second was answered from the cache.
    EXPECT_EQ(zkp_calls::RangeProofVerifications(), calls + 1);

    // Another proof under a cached commitment is verified again and replaces it.
    EXPECT_TRUE(Bulletproofs::VerifyBatch({ProofData{commit, proof2, extra}}));
    EXPECT_EQ(zkp_calls::RangeProofVerifications(), calls + 2);
    // The entry under this commitment now holds the second proof, so a hit depends on the proof as
    // well as the commitment.
    EXPECT_EQ(*RANGE_PROOF_CACHE.Write()->Get(commit).pRangeProof, *proof2);

    // A bad commitment encoding throws while scanning.
    const std::string bad = "0a" + std::string(64, '0');
    // The commitment has to be parsed before the library can verify, so this ends in an exception
    // and not in false.
    EXPECT_EQ(ErrorOf([&] { (void)Bulletproofs::VerifyBatch({ProofData{Commitment::FromHex(bad), proof1, extra}}); }),
              "ToSecp256k1: Failed to parse commitment: " + bad);
}

TEST(MwContextTest, RandomizedNeedsWriterAndReseeds)
{
    // Signing and proving reseed under the exclusive lock; while a reader is
    // held elsewhere, Randomized still works through a fresh context holder.
    Locked<Context> holder(std::make_shared<Context>());
    {
        // The inner scope releases the exclusive lock before the same thread asks for a Reader
        // below.
        Writer<Context> writer = holder.Write();
        EXPECT_NE(writer->Randomized(), nullptr);
        EXPECT_NE(writer->GetGenerators(), nullptr);
    }
    const Reader<Context> reader = holder.Read();
    EXPECT_NE(reader->Get(), nullptr);

    // A context for everything but range proofs builds no generators.
    Locked<Context> plain(std::make_shared<Context>(false));
    // This holder has its own lock, so a Writer can be taken while the Reader of the other one is
    // still alive.
    Writer<Context> writer = plain.Write();
    EXPECT_NE(writer->Randomized(), nullptr);
    EXPECT_EQ(writer->GetGenerators(), nullptr);
    // The shared range-proof context, unlike the plain one above, must come with generators.
    EXPECT_NE(RANGE_PROOF_CONTEXT.Read()->GetGenerators(), nullptr);
}

} // namespace
