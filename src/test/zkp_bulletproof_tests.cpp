#include <test/zkp_test_util.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace zkp_test;

namespace {

constexpr size_t PROOF_SIZE = ZKP_BULLETPROOF_RANGEPROOF_SIZE;
using Proof = std::vector<unsigned char>;

class ZkpBulletproofTest : public ZkpTest {
protected:
    static void SetUpTestSuite()
    {
        s_ctx = zkp_context_create(0x301);
        s_gens = zkp_bulletproof_generators_create(s_ctx, &zkp_generator_const_g, 256);
    }
    static void TearDownTestSuite()
    {
        zkp_bulletproof_generators_destroy(s_ctx, s_gens);
        zkp_context_destroy(s_ctx);
    }

    zkp_pedersen_commitment Commit(const Bytes32& blind, uint64_t v)
    {
        zkp_pedersen_commitment c;
        EXPECT_EQ(zkp_pedersen_commit(s_ctx, &c, blind.data(), v, &zkp_generator_const_h, &zkp_generator_const_g), 1);
        return c;
    }

    Proof Prove(uint64_t v, const Bytes32& blind, const Bytes32& nonce, const Bytes32& priv, const Proof& extra,
                int* ret = nullptr)
    {
        Proof proof(PROOF_SIZE + 10, 0);
        size_t len = proof.size();
        const unsigned char* blinds[] = {blind.data()};
        unsigned char message[20] = {0};
        zkp_scratch_space* scratch = zkp_scratch_space_create(s_ctx, 1 << 28);
        int r = zkp_bulletproof_rangeproof_prove(s_ctx, scratch, s_gens, proof.data(), &len, nullptr, nullptr, nullptr,
                                                 &v, nullptr, blinds, nullptr, 1, &zkp_generator_const_h, 64,
                                                 nonce.data(), priv.data(), extra.empty() ? nullptr : extra.data(),
                                                 extra.size(), message);
        zkp_scratch_space_destroy(scratch);
        if (ret) {
            *ret = r;
        } else {
            EXPECT_EQ(r, 1);
        }
        if (r) {
            EXPECT_EQ(len, PROOF_SIZE);
        }
        proof.resize(len);
        return proof;
    }

    int Verify(const Proof& proof, const zkp_pedersen_commitment& c, const Proof& extra)
    {
        return zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), proof.size(), nullptr, &c, 1,
                                                 64, &zkp_generator_const_h, extra.empty() ? nullptr : extra.data(),
                                                 extra.size());
    }

    int VerifyMulti(const std::vector<Proof>& proofs, const std::vector<zkp_pedersen_commitment>& cs,
                    const std::vector<Proof>& extras)
    {
        std::vector<const unsigned char*> pp, ep;
        std::vector<const zkp_pedersen_commitment*> cp;
        std::vector<size_t> lens;
        std::vector<zkp_generator> gens(proofs.size(), zkp_generator_const_h);
        for (size_t i = 0; i < proofs.size(); ++i) {
            pp.push_back(proofs[i].data());
            cp.push_back(&cs[i]);
            ep.push_back(extras[i].empty() ? nullptr : extras[i].data());
            lens.push_back(extras[i].size());
        }
        zkp_scratch_space* scratch = zkp_scratch_space_create(s_ctx, 1 << 28);
        int r = zkp_bulletproof_rangeproof_verify_multi(s_ctx, scratch, s_gens, pp.data(), proofs.size(), PROOF_SIZE,
                                                        nullptr, cp.data(), 1, 64, gens.data(), ep.data(), lens.data());
        zkp_scratch_space_destroy(scratch);
        return r;
    }

    static zkp_context* s_ctx;
    static zkp_bulletproof_generators* s_gens;
};

zkp_context* ZkpBulletproofTest::s_ctx = nullptr;
zkp_bulletproof_generators* ZkpBulletproofTest::s_gens = nullptr;

const Proof EXTRA = {0x01, 0x02, 0x03, 0xfe};

TEST_F(ZkpBulletproofTest, ProveVerifyEdgeValues)
{
    const uint64_t values[] = {0, 1, uint64_t(1) << 63, UINT64_MAX, 123456789};
    for (uint64_t v : values) {
        Bytes32 blind = RandomKey();
        zkp_pedersen_commitment c = Commit(blind, v);
        Proof proof = Prove(v, blind, RandomKey(), RandomKey(), EXTRA);
        ASSERT_EQ(proof.size(), PROOF_SIZE);
        EXPECT_EQ(proof[160] & 0xf0, 0);
        EXPECT_EQ(proof[290] & 0xf0, 0);
        EXPECT_EQ(Verify(proof, c, EXTRA), 1) << v;
        // Bound to the commitment and the extra data.
        EXPECT_EQ(Verify(proof, Commit(blind, v ^ 1), EXTRA), 0) << v;
        EXPECT_EQ(Verify(proof, c, {}), 0) << v;
        Proof other = EXTRA;
        other.back() ^= 0x80;
        EXPECT_EQ(Verify(proof, c, other), 0) << v;
    }
    // No extra data at all.
    Bytes32 blind = RandomKey();
    Proof proof = Prove(42, blind, RandomKey(), RandomKey(), {});
    EXPECT_EQ(Verify(proof, Commit(blind, 42), {}), 1);
    EXPECT_EQ(Verify(proof, Commit(blind, 42), EXTRA), 0);
}

TEST_F(ZkpBulletproofTest, KnownAnswer)
{
    // v = 1000, blind = 7, rewind nonce 0x11.., private nonce 0x22.., extra "extra",
    // message 00 01 .. 13; computed independently from the published formulas.
    const std::string want =
    "80cec4183faaea341c509a300657decd5d55aed2885b21b1cd9ccf22b96e8afc629b743e47b4f369801e3302ce651bef6524"
    "c180d68b2d7662e556507109268f60556ebef4bc79cf425a278c57acd9cf4dcfc446b7124d1aab64635684136ffbac4dff79"
    "87e79c01a1727b93c185187b948f81e05b72a96ee4b633696210da2dcd814d8cc3160900d2a00153259bc41dda2c1ceaea94"
    "a39592704064674eaa0705782f638cfd67666939ce2fb37ccf008b7a043e9758b6b01996f13fe11872f1ea309e21eeb3eaa1"
    "d79913e2e0db1a4e1df29c1e11f42f63f6bd7e586679e3e858692dd346168c85f22e2b6eb564d4dfc63a04267364e03391f1"
    "b95defe944ed7927dce7c5906a851c6559e0b7fe6020e26767b950abda98721483fe2b98f79e0b280c66908ca84196625ed1"
    "d37123035e00a6e439043c59d0fce9b8fa4ca17cab9f6c4f7782abe61d581a9fd346fd40c21a8403bdaf131989134c88a84a"
    "8e9a47ffce8340a544e662ffed18527062c5f710b45a55df3bb8905fa635dbccd2db0c33d30935d65ea6a06a15611b1d6391"
    "8dff97c513bca1baa961039043ce53ee3cba97c516dd2068dd268138c677041a956cf01449957b9a0a78fcb2cbe377861c7f"
    "0aca0ae309dbbf307048df1a076081bbdba4a879c7976d554fecde259ff09fa62bc0305928decc3e6bec8d2f5b1caebe4cf6"
    "e4250065dc72eba6fd55d4d907043319d6b908a33ab73386ca3472db9c31b3fa6cb3cd07111792614cf83888ac7a09c8f705"
    "583954fc11ff09e7da2061edd06eacf6e56093d29bfdf6d34edcd3c2904f6eeb7a6286cd782dc3e4dc8b43be63b49caf6161"
    "82dc3feddd08d36c97ace899dda3ca6cf69eea27563a62ae04a4a89dbeb7c70594efd36bb1881ff30d5ed38351dbc2c26d47"
    "1f7ab3c877f8e6cedd889b15680ac318c082d9e88b0806740a";
    Bytes32 blind = Scalar32(7), nonce, priv;
    nonce.fill(0x11);
    priv.fill(0x22);
    unsigned char message[20];
    for (int i = 0; i < 20; ++i) message[i] = (unsigned char)i;
    const Proof extra = {'e', 'x', 't', 'r', 'a'};
    uint64_t v = 1000;
    const unsigned char* blinds[] = {blind.data()};
    Proof proof(PROOF_SIZE);
    size_t len = proof.size();
    ASSERT_EQ(zkp_bulletproof_rangeproof_prove(s_ctx, nullptr, s_gens, proof.data(), &len, nullptr, nullptr, nullptr, &v,
                                               nullptr, blinds, nullptr, 1, &zkp_generator_const_h, 64, nonce.data(),
                                               priv.data(), extra.data(), extra.size(), message), 1);
    EXPECT_EQ(Hex(proof.data(), proof.size()), want);
    EXPECT_EQ(Verify(proof, Commit(blind, v), extra), 1);
}

TEST_F(ZkpBulletproofTest, DeterministicForFixedNonces)
{
    Bytes32 blind = RandomKey(), nonce = RandomKey(), priv = RandomKey();
    Proof a = Prove(77, blind, nonce, priv, EXTRA);
    Proof b = Prove(77, blind, nonce, priv, EXTRA);
    EXPECT_EQ(a, b);
    // Other nonces give another proof; both verify.
    Proof c = Prove(77, blind, RandomKey(), priv, EXTRA);
    Proof d = Prove(77, blind, nonce, RandomKey(), EXTRA);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    EXPECT_NE(c, d);
    zkp_pedersen_commitment com = Commit(blind, 77);
    EXPECT_EQ(Verify(c, com, EXTRA), 1);
    EXPECT_EQ(Verify(d, com, EXTRA), 1);
}

TEST_F(ZkpBulletproofTest, TamperedProofsFail)
{
    Bytes32 blind = RandomKey();
    zkp_pedersen_commitment c = Commit(blind, 5000);
    Proof proof = Prove(5000, blind, RandomKey(), RandomKey(), EXTRA);
    ASSERT_EQ(Verify(proof, c, EXTRA), 1);
    // A flipped bit in every field: scalars, parity bytes, each x coordinate.
    std::vector<size_t> positions;
    for (size_t off = 0; off < 160; off += 16) positions.push_back(off + 3);
    positions.push_back(160);
    for (size_t k = 0; k < 4; ++k) positions.push_back(161 + 32 * k + 31);
    positions.push_back(289);
    positions.push_back(290);
    for (size_t k = 0; k < 12; ++k) positions.push_back(291 + 32 * k + (k % 32));
    for (size_t pos : positions) {
        for (unsigned char mask : {0x01, 0x08}) {
            Proof bad = proof;
            bad[pos] ^= mask;
            EXPECT_EQ(Verify(bad, c, EXTRA), 0) << pos << " " << int(mask);
        }
    }
    // Any padding bit.
    for (int bit = 4; bit < 8; ++bit) {
        Proof bad = proof;
        bad[160] |= (unsigned char)(1 << bit);
        EXPECT_EQ(Verify(bad, c, EXTRA), 0);
        bad = proof;
        bad[290] |= (unsigned char)(1 << bit);
        EXPECT_EQ(Verify(bad, c, EXTRA), 0);
    }
    // A scalar not below n.
    Proof bad = proof;
    Bytes32 n = OrderN();
    std::memcpy(bad.data() + 96, n.data(), 32);
    EXPECT_EQ(Verify(bad, c, EXTRA), 0);
    // Wrong length, bit count or commitment count.
    EXPECT_EQ(zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), PROOF_SIZE - 1, nullptr, &c, 1, 64,
                                                &zkp_generator_const_h, EXTRA.data(), EXTRA.size()), 0);
    EXPECT_EQ(zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), PROOF_SIZE, nullptr, &c, 1, 32,
                                                &zkp_generator_const_h, EXTRA.data(), EXTRA.size()), 0);
    EXPECT_EQ(zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), PROOF_SIZE, nullptr, &c, 2, 64,
                                                &zkp_generator_const_h, EXTRA.data(), EXTRA.size()), 0);
}

TEST_F(ZkpBulletproofTest, VerifyMultiIsAndOfSingles)
{
    std::vector<Proof> proofs, extras;
    std::vector<zkp_pedersen_commitment> cs;
    for (uint64_t i = 0; i < 6; ++i) {
        Bytes32 blind = RandomKey();
        uint64_t v = i * 1000003;
        extras.push_back(i % 2 ? Proof{} : Proof{(unsigned char)i, 9});
        proofs.push_back(Prove(v, blind, RandomKey(), RandomKey(), extras.back()));
        cs.push_back(Commit(blind, v));
    }
    EXPECT_EQ(VerifyMulti({}, {}, {}), 1);
    EXPECT_EQ(VerifyMulti(proofs, cs, extras), 1);
    // A duplicated proof is fine.
    EXPECT_EQ(VerifyMulti({proofs[0], proofs[0]}, {cs[0], cs[0]}, {extras[0], extras[0]}), 1);
    for (size_t k : {size_t(0), size_t(3), size_t(5)}) {
        auto p = proofs;
        p[k][40] ^= 1;
        EXPECT_EQ(VerifyMulti(p, cs, extras), 0) << k;
        auto e = extras;
        e[k].push_back(0);
        EXPECT_EQ(VerifyMulti(proofs, cs, e), 0) << k;
    }
    // Commitments swapped between two proofs.
    auto c2 = cs;
    std::swap(c2[1], c2[2]);
    EXPECT_EQ(VerifyMulti(proofs, c2, extras), 0);
}

TEST_F(ZkpBulletproofTest, ProveRefusals)
{
    Bytes32 nonce = RandomKey(), priv = RandomKey();
    int ret = -1;
    Prove(5, OrderN(), nonce, priv, {}, &ret);
    EXPECT_EQ(ret, 0);
    Prove(0, Scalar32(0), nonce, priv, {}, &ret); // the commitment would be infinity
    EXPECT_EQ(ret, 0);

    Bytes32 blind = RandomKey();
    const unsigned char* blinds[] = {blind.data()};
    uint64_t v = 9, minv = 1;
    Proof proof(PROOF_SIZE);
    size_t len = PROOF_SIZE;
    unsigned char taux[32];
    zkp_pedersen_commitment wrong = Commit(blind, v + 1), right = Commit(blind, v);
    const zkp_pedersen_commitment* wp[] = {&wrong};
    const zkp_pedersen_commitment* rp[] = {&right};
    size_t small = PROOF_SIZE - 1;
    // Output buffer too small, unsupported options, a commitment that does not match; then a good call.
    struct Case {
        size_t* plen;
        unsigned char* tau_x;
        const uint64_t* min_value;
        const zkp_pedersen_commitment* const* commits;
        size_t nbits;
        int expected;
    };
    const Case cases[] = {
        {&small, nullptr, nullptr, nullptr, 64, 0},
        {&len, taux, nullptr, nullptr, 64, 0},
        {&len, nullptr, &minv, nullptr, 64, 0},
        {&len, nullptr, nullptr, nullptr, 32, 0},
        {&len, nullptr, nullptr, wp, 64, 0},
        {&len, nullptr, nullptr, rp, 64, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zkp_bulletproof_rangeproof_prove(s_ctx, nullptr, s_gens, proof.data(), c.plen, c.tau_x, nullptr, nullptr,
                                                   &v, c.min_value, blinds, c.commits, 1, &zkp_generator_const_h, c.nbits,
                                                   nonce.data(), priv.data(), nullptr, 0, nullptr),
                  c.expected)
            << "case " << (&c - cases);
    }
    EXPECT_EQ(Verify(proof, right, {}), 1);
}

TEST_F(ZkpBulletproofTest, RandomBytesNeverVerify)
{
    std::uniform_int_distribution<int> d(0, 255);
    Bytes32 blind = RandomKey();
    zkp_pedersen_commitment c = Commit(blind, 1);
    Proof valid = Prove(1, blind, RandomKey(), RandomKey(), {});
    for (int round = 0; round < 150; ++round) {
        Proof junk(PROOF_SIZE);
        for (auto& b : junk) b = (unsigned char)d(rng);
        if (round % 3 == 0) {
            // Keep the structure valid (scalars below n, points on the curve,
            // clear padding) so that the full verification runs.
            junk = valid;
            for (size_t i = 0; i < 160; ++i) junk[i] = (unsigned char)d(rng);
            for (size_t k = 0; k < 5; ++k) junk[32 * k] &= 0x7f;
            junk[160] = (unsigned char)(d(rng) & 0x0f);
            junk[289] = (unsigned char)d(rng);
            junk[290] = (unsigned char)(d(rng) & 0x0f);
            if (round % 2) std::swap_ranges(junk.begin() + 291, junk.begin() + 323, junk.begin() + 323);
        }
        EXPECT_EQ(Verify(junk, c, {}), 0) << round;
        EXPECT_EQ(VerifyMulti({valid, junk}, {c, c}, {{}, {}}), 0) << round;
    }
}

TEST_F(ZkpBulletproofTest, OtherValueGenerator)
{
    // A value generator other than H: 5*G, built from its uncompressed encoding.
    secp256k1_pubkey pk;
    Bytes32 five = Scalar32(5);
    ASSERT_EQ(secp256k1_ec_pubkey_create(zkp_context_secp256k1(s_ctx), &pk, five.data()), 1);
    unsigned char u[65];
    size_t ulen = 65;
    secp256k1_ec_pubkey_serialize(zkp_context_secp256k1(s_ctx), u, &ulen, &pk, SECP256K1_EC_UNCOMPRESSED);
    zkp_generator gen;
    std::memcpy(gen.data, u + 1, 64);

    Bytes32 blind = RandomKey(), nonce = RandomKey(), priv = RandomKey();
    uint64_t v = 99;
    zkp_pedersen_commitment c;
    ASSERT_EQ(zkp_pedersen_commit(s_ctx, &c, blind.data(), v, &gen, &zkp_generator_const_g), 1);
    const unsigned char* blinds[] = {blind.data()};
    Proof proof(PROOF_SIZE);
    size_t len = proof.size();
    ASSERT_EQ(zkp_bulletproof_rangeproof_prove(s_ctx, nullptr, s_gens, proof.data(), &len, nullptr, nullptr, nullptr, &v,
                                               nullptr, blinds, nullptr, 1, &gen, 64, nonce.data(), priv.data(),
                                               nullptr, 0, nullptr), 1);
    EXPECT_EQ(zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), len, nullptr, &c, 1, 64, &gen,
                                                nullptr, 0), 1);
    EXPECT_EQ(zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), len, nullptr, &c, 1, 64,
                                                &zkp_generator_const_h, nullptr, 0), 0);
}

TEST_F(ZkpBulletproofTest, ConcurrentFirstVerification)
{
    // A fresh generator set builds its tables on first use; several threads
    // verifying at once must all see complete tables.
    zkp_bulletproof_generators* gens = zkp_bulletproof_generators_create(s_ctx, &zkp_generator_const_g, 256);
    ASSERT_NE(gens, nullptr);
    Bytes32 blind = RandomKey();
    zkp_pedersen_commitment c = Commit(blind, 31337);
    Proof proof = Prove(31337, blind, RandomKey(), RandomKey(), EXTRA);
    std::atomic<int> good{0}, bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Proof mine = proof;
            if (t == 3) mine[100] ^= 1;
            int r = zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, gens, mine.data(), mine.size(), nullptr, &c, 1, 64,
                                                      &zkp_generator_const_h, EXTRA.data(), EXTRA.size());
            (r ? good : bad)++;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 3);
    EXPECT_EQ(bad.load(), 1);
    zkp_bulletproof_generators_destroy(s_ctx, gens);
    EXPECT_EQ(zkp_bulletproof_generators_create(s_ctx, &zkp_generator_const_g, 64), nullptr); // too few for 64 bits
}

} // namespace
