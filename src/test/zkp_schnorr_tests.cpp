/*
 * Drives the Schnorr signing, serializing, single and batch verification calls against known
 * answers, tampered input and random bytes. The fixture wraps the C calls: a secret key becomes a
 * public key or a signature, and those go to a single check that asks two entry points at once or
 * to a batch check over parallel vectors. Keys and random bytes come from the fixture's fixed-seed
 * generator, which starts anew for each test. Helpers report errors with EXPECT and still return a
 * value, so a failure inside one shows up as a failure of the calling test.
 */
#include <test/zkp_test_util.h>

#include <openssl/sha.h>

#include <cstring>

using namespace zkp_test;

namespace {

class ZkpSchnorrTest : public ZkpTest {
protected:
    secp256k1_pubkey Pub(const Bytes32& sk)
    {
        // ASSERT macros return void and cannot be used in a function with a result, so a bad key
        // is recorded here and the test runs on.
        secp256k1_pubkey pk;
        EXPECT_EQ(secp256k1_ec_pubkey_create(zkp_context_secp256k1(ctx), &pk, sk.data()), 1);
        return pk;
    }

    zkp_schnorrsig Sign(const Bytes32& sk, const Bytes32& msg)
    {
        zkp_schnorrsig sig;
        EXPECT_EQ(zkp_schnorrsig_sign(ctx, &sig, nullptr, msg.data(), sk.data(), nullptr, nullptr), 1);
        return sig;
    }

    // A negative test therefore also demands that the aggregate check refuses the input, although
    // the result returned is that of the plain check.
    bool Verify(const zkp_schnorrsig& sig, const Bytes32& msg, const secp256k1_pubkey& pk)
    {
        int single = zkp_schnorrsig_verify(ctx, &sig, msg.data(), &pk);
        // The aggregate-signature single check must agree in the supported form.
        int agg = zkp_aggsig_verify_single(ctx, sig.data, msg.data(), nullptr, &pk, &pk, nullptr, 0);
        EXPECT_EQ(single, agg);
        return single == 1;
    }

    // The pointer arrays refer into the caller's vectors, which must stay alive and unchanged
    // during the call. The loop runs over sigs.size(), so msgs and pks need at least as many
    // entries.
    int Batch(const std::vector<zkp_schnorrsig>& sigs, const std::vector<Bytes32>& msgs,
              const std::vector<secp256k1_pubkey>& pks)
    {
        std::vector<const zkp_schnorrsig*> s;
        std::vector<const unsigned char*> m;
        std::vector<const secp256k1_pubkey*> p;
        for (size_t i = 0; i < sigs.size(); ++i) {
            s.push_back(&sigs[i]);
            m.push_back(msgs[i].data());
            p.push_back(&pks[i]);
        }
        zkp_scratch_space* scratch = zkp_scratch_space_create(ctx, 1 << 20);
        int ret = zkp_schnorrsig_verify_batch(ctx, scratch, s.data(), m.data(), p.data(), sigs.size());
        zkp_scratch_space_destroy(scratch);
        return ret;
    }
};

Bytes32 Sha(const std::string& s)
{
    Bytes32 h;
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), h.data());
    return h;
}

TEST_F(ZkpSchnorrTest, KnownAnswers)
{
    struct Case { Bytes32 sk; Bytes32 msg; const char* sig; };
    // The outer cases sit at the ends of the valid key range, 1 and n - 1, with messages of all
    // zeros and all ones. Exact bytes are compared, so a changed nonce derivation fails here even
    // if its signatures still verify.
    const Case cases[] = {
        {Scalar32(0x1234567890abcdefULL), Sha("msg"),
         "9048611ecce705541d7d71d1e3aec6499a8d8e2a1e2665246e8c961751a4aa7eefcebd1a23d4d4e9657fadbaa4945a6ff21dba376baf8122be431ec4caab321e"},
        {Scalar32(1), Bytes32{},
         "787a848e71043d280c50470e8e1532b2dd5d20ee912a45dbdd2bd1dfbf187ef67031a98831859dc34dffeedda86831842ccd0079e1f92af177f7f22cc1dced05"},
        {OrderMinus(1), FromHex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
         "9b521c11a7970cc60ae4145b1c31ff71f2a9806ba18114ebfe3bcb760c2c70e3ea97c94e925c98bd4f09378b1299ca43c6e6e8403dbaceb67aeab65a047bc159"},
    };
    for (const Case& c : cases) {
        // The context stays randomized from the first pass on, so the later vectors are matched
        // under a seeded context too.
        zkp_schnorrsig sig = Sign(c.sk, c.msg);
        unsigned char out[64];
        ASSERT_EQ(zkp_schnorrsig_serialize(ctx, out, &sig), 1);
        EXPECT_EQ(Hex(out, 64), c.sig);
        EXPECT_TRUE(Verify(sig, c.msg, Pub(c.sk)));
        // Deterministic, also after reseeding the context.
        ASSERT_EQ(zkp_context_randomize(ctx, Sha("seed").data()), 1);
        zkp_schnorrsig again = Sign(c.sk, c.msg);
        EXPECT_EQ(0, std::memcmp(sig.data, again.data, 64));
    }
}

TEST_F(ZkpSchnorrTest, SignRefusesBadKeys)
{
    Bytes32 msg = Sha("m");
    zkp_schnorrsig sig;
    // These are the values just outside the valid range 1 to n - 1.
    for (const Bytes32& sk : {Scalar32(0), OrderN()})
        EXPECT_EQ(zkp_schnorrsig_sign(ctx, &sig, nullptr, msg.data(), sk.data(), nullptr, nullptr), 0);
    Bytes32 sk = Scalar32(3);
    // The key is valid here, so only the null message can cause the refusal.
    EXPECT_EQ(zkp_schnorrsig_sign(ctx, &sig, nullptr, nullptr, sk.data(), nullptr, nullptr), 0);
}

TEST_F(ZkpSchnorrTest, TamperingFails)
{
    Bytes32 sk = RandomKey(), other = RandomKey(), msg = Sha("hello"), msg2 = Sha("hellp");
    secp256k1_pubkey pk = Pub(sk);
    zkp_schnorrsig sig = Sign(sk, msg);
    ASSERT_TRUE(Verify(sig, msg, pk));
    EXPECT_FALSE(Verify(sig, msg2, pk));
    EXPECT_FALSE(Verify(sig, msg, Pub(other)));
    // A step of 7 is shorter than a byte, so all 64 bytes get at least one flip, and the position
    // within the byte keeps moving: bit 14 is byte 1, mask 0x40. The last value is 511, the top
    // bit of byte 63.
    for (int bit = 0; bit < 512; bit += 7) {
        zkp_schnorrsig bad = sig;
        bad.data[bit / 8] ^= (unsigned char)(1 << (bit % 8));
        EXPECT_FALSE(Verify(bad, msg, pk)) << bit;
    }
    // r >= p and s >= n are refused before any arithmetic.
    zkp_schnorrsig bad = sig;
    std::memset(bad.data, 0xff, 32);
    EXPECT_FALSE(Verify(bad, msg, pk));
    // Restores r, so that s alone is out of range in the next check.
    bad = sig;
    Bytes32 n = OrderN();
    std::memcpy(bad.data + 32, n.data(), 32);
    EXPECT_FALSE(Verify(bad, msg, pk));
}

TEST_F(ZkpSchnorrTest, ParseSerializeRoundTrip)
{
    unsigned char in[64], out[64];
    // 37 is odd, so the 64 values are all different modulo 256 and a misplaced byte would show.
    // They need not form a valid signature, as parsing does not verify.
    for (int i = 0; i < 64; ++i) in[i] = (unsigned char)(i * 37 + 1);
    zkp_schnorrsig sig;
    ASSERT_EQ(zkp_schnorrsig_parse(ctx, &sig, in), 1);
    ASSERT_EQ(zkp_schnorrsig_serialize(ctx, out, &sig), 1);
    EXPECT_EQ(0, std::memcmp(in, out, 64));
    EXPECT_EQ(zkp_schnorrsig_parse(ctx, &sig, nullptr), 0);
}

TEST_F(ZkpSchnorrTest, AggsigSingleSupportsOnlyThePlainForm)
{
    Bytes32 sk = RandomKey(), msg = Sha("agg");
    secp256k1_pubkey pk = Pub(sk), other = Pub(RandomKey());
    zkp_schnorrsig sig = Sign(sk, msg);
    EXPECT_EQ(zkp_aggsig_verify_single(ctx, sig.data, msg.data(), nullptr, &pk, &pk, nullptr, 0), 1);
    // Same bytes at another address: the two keys must be compared by content, not by pointer.
    secp256k1_pubkey copy = pk;
    EXPECT_EQ(zkp_aggsig_verify_single(ctx, sig.data, msg.data(), nullptr, &pk, &copy, nullptr, 0), 1);
    EXPECT_EQ(zkp_aggsig_verify_single(ctx, sig.data, msg.data(), &other, &pk, &pk, nullptr, 0), 0);
    EXPECT_EQ(zkp_aggsig_verify_single(ctx, sig.data, msg.data(), nullptr, &pk, &other, nullptr, 0), 0);
    EXPECT_EQ(zkp_aggsig_verify_single(ctx, sig.data, msg.data(), nullptr, &pk, &pk, &other, 0), 0);
    EXPECT_EQ(zkp_aggsig_verify_single(ctx, sig.data, msg.data(), nullptr, &pk, &pk, nullptr, 1), 0);
}

TEST_F(ZkpSchnorrTest, BatchEqualsAndOfSingles)
{
    const size_t n = 72; // large enough for the multi-scalar path
    std::vector<zkp_schnorrsig> sigs;
    std::vector<Bytes32> msgs;
    std::vector<secp256k1_pubkey> pks;
    for (size_t i = 0; i < n; ++i) {
        Bytes32 sk = RandomKey();
        msgs.push_back(Sha("batch" + std::to_string(i)));
        pks.push_back(Pub(sk));
        sigs.push_back(Sign(sk, msgs.back()));
    }
    // An empty batch holds, like an AND over no terms.
    EXPECT_EQ(Batch({}, {}, {}), 1);
    EXPECT_EQ(Batch(sigs, msgs, pks), 1);
    EXPECT_EQ(Batch({sigs[0]}, {msgs[0]}, {pks[0]}), 1);
    // The same signature twice is fine.
    EXPECT_EQ(Batch({sigs[1], sigs[1]}, {msgs[1], msgs[1]}, {pks[1], pks[1]}), 1);

    // One bad entry anywhere makes the batch fail, whatever its kind.
    for (size_t pos : {size_t(0), n / 2, n - 1}) {
        // Each copy is restored before the next one is damaged, so every check sees one kind of
        // error.
        auto s = sigs; auto m = msgs; auto p = pks;
        // Byte 40 lies in the s half, bytes 32 to 63.
        s[pos].data[40] ^= 1;
        EXPECT_EQ(Batch(s, m, p), 0) << pos;
        s = sigs;
        m[pos][0] ^= 1;
        EXPECT_EQ(Batch(s, m, p), 0) << pos;
        m = msgs;
        // The modulo pairs the last entry with the first; both entries now carry a wrong key.
        std::swap(p[pos], p[(pos + 1) % n]);
        EXPECT_EQ(Batch(s, m, p), 0) << pos;
        p = pks;
        std::memset(s[pos].data, 0xff, 32); // r >= p
        EXPECT_EQ(Batch(s, m, p), 0) << pos;
    }
    // Two signatures swapped between messages: each single fails.
    auto s = sigs;
    std::swap(s[2], s[3]);
    EXPECT_EQ(Batch(s, msgs, pks), 0);
    // Two errors that cancel in a plain sum are still caught: add d to one s and subtract it from another.
    s = sigs;
    // Tweaking adds modulo n, so adding n - 1 subtracts 1. The sum of all s values is unchanged,
    // and the batch can only notice if the equations are weighted differently.
    Bytes32 d = Scalar32(1);
    ASSERT_EQ(secp256k1_ec_seckey_tweak_add(zkp_context_secp256k1(ctx), s[4].data + 32, d.data()), 1);
    Bytes32 nd = OrderMinus(1);
    ASSERT_EQ(secp256k1_ec_seckey_tweak_add(zkp_context_secp256k1(ctx), s[5].data + 32, nd.data()), 1);
    EXPECT_EQ(Batch(s, msgs, pks), 0);
}

TEST_F(ZkpSchnorrTest, RandomInputsNeverVerify)
{
    // The distribution is over int because the standard does not allow character types there.
    std::uniform_int_distribution<int> d(0, 255);
    secp256k1_pubkey pk = Pub(RandomKey());
    std::vector<zkp_schnorrsig> sigs(8);
    std::vector<Bytes32> msgs(8);
    std::vector<secp256k1_pubkey> pks(8, pk);
    for (int round = 0; round < 40; ++round) {
        for (auto& s : sigs)
            for (auto& c : s.data) c = (unsigned char)d(rng);
        // Zero is within the range of s, so this input is not refused for being too large.
        if (round % 4 == 0) std::memset(sigs[0].data + 32, 0, 32); // s = 0
        for (auto& m : msgs)
            for (auto& c : m) c = (unsigned char)d(rng);
        EXPECT_FALSE(Verify(sigs[0], msgs[0], pk));
        EXPECT_EQ(Batch(sigs, msgs, pks), 0);
    }
    // An unset key is refused rather than handed to libsecp256k1.
    secp256k1_pubkey unset;
    std::memset(&unset, 0, sizeof(unset));
    EXPECT_FALSE(zkp_schnorrsig_verify(ctx, &sigs[0], msgs[0].data(), &unset));
    EXPECT_EQ(zkp_aggsig_verify_single(ctx, sigs[0].data, msgs[0].data(), nullptr, &unset, &unset, nullptr, 0), 0);
}

} // namespace
