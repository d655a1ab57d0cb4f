// Constant-time discipline of the commitment and the range-proof prover.
// contrib/run-valgrind.sh runs these tests under memcheck: every secret input
// (blinding factor, value, nonces, message) is marked undefined, so that a
// branch or a memory index that depends on a secret is a memcheck error. The
// library declassifies what the protocol reveals (zkp_detail::Declassify);
// src/test/zkp_consttime.supp names the validity checks of libsecp256k1 that
// are allowed to look at a secret. Outside valgrind the marks do nothing and
// the tests check the answers. DISABLED_ZkpConstantTimeControl shows that the setup
// sees a secret-dependent branch at all: it makes two on purpose, so its
// run under memcheck must report errors (contrib/run-valgrind.sh expects them).
#include "zkp_test_util.h"

#include <zkp/zkp.h>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#endif
#endif
#ifndef VALGRIND_MAKE_MEM_UNDEFINED
#define VALGRIND_MAKE_MEM_UNDEFINED(p, n) ((void)(p), (void)(n))
#define VALGRIND_MAKE_MEM_DEFINED(p, n) ((void)(p), (void)(n))
#define VALGRIND_COUNT_ERRORS 0u
#endif

#include <zkp/internal.h>

#include <cstring>
#include <vector>

using namespace zkp_test;

namespace {

template <typename T>
void Secret(T& v) { VALGRIND_MAKE_MEM_UNDEFINED(&v, sizeof(v)); }
template <typename T>
void Reveal(T& v) { VALGRIND_MAKE_MEM_DEFINED(&v, sizeof(v)); }

// Value classes whose timing a variable-time multiplication tells apart.
const uint64_t VALUES[] = {0, 1, 1000, uint64_t(1) << 32, uint64_t(1) << 63, UINT64_MAX};

class ZkpConstantTime : public ZkpTest {
protected:
    void SetUp() override
    {
        ZkpTest::SetUp();
        const Bytes32 seed = RandomKey();
        ASSERT_EQ(zkp_context_randomize(ctx, seed.data()), 1);
        gens = zkp_bulletproof_generators_create(ctx, &zkp_generator_const_g, 256);
        ASSERT_NE(gens, nullptr);
    }
    void TearDown() override
    {
        zkp_bulletproof_generators_destroy(ctx, gens);
        ZkpTest::TearDown();
    }

    /** Commit with every input defined, as the reference. */
    zkp_pedersen_commitment Commit(const Bytes32& blind, uint64_t v)
    {
        zkp_pedersen_commitment c;
        EXPECT_EQ(zkp_pedersen_commit(ctx, &c, blind.data(), v, &zkp_generator_const_h, &zkp_generator_const_g), 1);
        return c;
    }

    /** Prove v; with secret set, every secret input is marked undefined during the call. */
    std::vector<unsigned char> Prove(uint64_t v, Bytes32 blind, Bytes32 nonce, Bytes32 priv, Bytes32 message, bool secret)
    {
        std::vector<unsigned char> proof(ZKP_BULLETPROOF_RANGEPROOF_SIZE);
        size_t len = proof.size();
        const std::vector<unsigned char> extra(64, 0x5a);
        if (secret) {
            Secret(v);
            Secret(blind);
            Secret(nonce);
            Secret(priv);
            Secret(message);
        }
        const unsigned char* blinds[] = {blind.data()};
        int ok = zkp_bulletproof_rangeproof_prove(ctx, nullptr, gens, proof.data(), &len, nullptr, nullptr, nullptr, &v,
                                                  nullptr, blinds, nullptr, 1, &zkp_generator_const_h, 64, nonce.data(),
                                                  priv.data(), extra.data(), extra.size(), message.data());
        // The answer and the proof are public.
        Reveal(ok);
        Reveal(len);
        VALGRIND_MAKE_MEM_DEFINED(proof.data(), proof.size());
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(len, proof.size());
        return proof;
    }

    zkp_bulletproof_generators* gens = nullptr;
};

TEST_F(ZkpConstantTime, CommitWithSecretBlindAndValue)
{
    // H's table and G's base-point multiplication; then other generators (the
    // generic constant-time multiplication of both).
    const zkp_generator* gens_pairs[][2] = {{&zkp_generator_const_h, &zkp_generator_const_g},
                                            {&zkp_generator_const_g, &zkp_generator_const_h}};
    for (const auto& pair : gens_pairs) {
        for (uint64_t value : VALUES) {
            const Bytes32 blind = RandomKey();
            zkp_pedersen_commitment expected;
            ASSERT_EQ(zkp_pedersen_commit(ctx, &expected, blind.data(), value, pair[0], pair[1]), 1);
            Bytes32 b = blind;
            uint64_t v = value;
            Secret(b);
            Secret(v);
            zkp_pedersen_commitment c;
            int ok = zkp_pedersen_commit(ctx, &c, b.data(), v, pair[0], pair[1]);
            Reveal(ok);
            Reveal(c);
            EXPECT_EQ(ok, 1) << value;
            EXPECT_EQ(Hex(c.data, 64), Hex(expected.data, 64)) << value;
        }
    }
}

TEST_F(ZkpConstantTime, ProveWithSecretInputs)
{
    // On the calling thread alone, and shared out over the library's workers.
    for (const size_t threads : {1, 4})
    for (uint64_t value : VALUES) {
        const ProverThreadsScope scope(threads);
        const Bytes32 blind = RandomKey(), nonce = RandomKey(), priv = RandomKey(), message = RandomKey();
        const std::vector<unsigned char> marked = Prove(value, blind, nonce, priv, message, true);
        EXPECT_EQ(marked, Prove(value, blind, nonce, priv, message, false)) << value;
        const zkp_pedersen_commitment c = Commit(blind, value);
        const std::vector<unsigned char> extra(64, 0x5a);
        EXPECT_EQ(zkp_bulletproof_rangeproof_verify(ctx, nullptr, gens, marked.data(), marked.size(), nullptr, &c, 1, 64,
                                                    &zkp_generator_const_h, extra.data(), extra.size()),
                  1)
            << value << ", " << threads << " threads";
    }
}

// The positive control: a branch on a secret in our own code, and a
// variable-time multiplication by a secret scalar inside libsecp256k1,
// called from the library as its verifier calls it, are each reported. It
// counts memcheck's reports, so it runs only under memcheck: disabled in the
// plain suite, contrib/run-valgrind.sh runs it as a job that must report errors.
class DISABLED_ZkpConstantTimeControl : public ZkpConstantTime {};

TEST_F(DISABLED_ZkpConstantTimeControl, SecretDependentBranchesAreReported)
{
    Bytes32 secret = RandomKey();
    Secret(secret);

    const unsigned before = VALGRIND_COUNT_ERRORS;
    volatile int taken = 0;
    if (secret[7] & 1) taken = 1;
    const unsigned after_branch = VALGRIND_COUNT_ERRORS;
    EXPECT_GT(after_branch, before) << "a branch on a secret byte went unseen";

    zkp_detail::Scalar k;
    std::memcpy(k.b, secret.data(), 32);
    zkp_detail::Point p = zkp_detail::MulP(zkp_detail::GeneratorH(), k);
    Reveal(p);
    EXPECT_GT(VALGRIND_COUNT_ERRORS, after_branch) << "a variable-time multiplication by a secret went unseen";
    (void)taken;
}

} // namespace
