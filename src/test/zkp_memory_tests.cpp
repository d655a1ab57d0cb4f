// The range prover leaves no secret behind in the memory it used.
//
// The prover runs on a thread whose whole stack is a mapping the test owns.
// Afterwards the test searches that stack, and every other writable mapping
// of the process (the heaps with what was freed in them, libraries' data),
// for every value the prover derives from the value, the blinding factor and
// the nonces, each recomputed here and checked against the proof it made, so
// that the search looks for the right bytes. Only the main thread's stack,
// where the test computes its copies, is left out.
#include "zkp_test_util.h"

#include <zkp/internal.h>
#include <zkp/zkp.h>

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZKP_MEMORY_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZKP_MEMORY_TEST_SANITIZED 1
#endif
#ifndef ZKP_MEMORY_TEST_SANITIZED
#define ZKP_MEMORY_TEST_SANITIZED 0
#endif

namespace {

// ---- Secrets to look for ------------------------------------------------------

constexpr size_t PATTERN_LEN = 32;
constexpr size_t MAX_PATTERNS = 512;

struct Patterns {
    unsigned char bytes[MAX_PATTERNS][PATTERN_LEN];
    const char* name[MAX_PATTERNS];
    size_t count = 0;
};

Patterns g_patterns;

/** Index of a pattern at p (at least PATTERN_LEN bytes readable), or -1. */
// Compared byte by byte, not by memcmp: a sanitizer's memcmp checks the shadow of what it reads, and the scan
// reads the shadow itself.
__attribute__((no_sanitize("address", "thread"))) int MatchAt(const unsigned char* p)
{
    for (size_t k = 0; k < g_patterns.count; ++k) {
        const unsigned char* q = g_patterns.bytes[k];
        size_t i = 0;
        while (i < PATTERN_LEN && p[i] == q[i]) ++i;
        if (i == PATTERN_LEN) return int(k);
    }
    return -1;
}

/** Counts every pattern found in [p, p + n) into hits. */
__attribute__((no_sanitize("address", "thread"))) void Scan(const unsigned char* p, size_t n, std::atomic<size_t>* hits)
{
    for (size_t i = 0; i + PATTERN_LEN <= n; ++i) {
        const int k = MatchAt(p + i);
        if (k >= 0) hits[k].fetch_add(1);
    }
}

constexpr unsigned long MAX_SCANNED_MAPPING = 1UL << 30;

/** Counts the patterns found in every writable mapping of the process: the
 *  heaps of every thread, what they freed, the data of every library and
 *  the prover's thread stack; not the main thread's stack, where this test
 *  keeps its own copies, nor g_patterns itself. */
void ScanProcess(std::atomic<size_t>* hits)
{
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return;
    char line[512];
    const auto* own = reinterpret_cast<const unsigned char*>(&g_patterns);
    while (std::fgets(line, sizeof(line), maps)) {
        unsigned long lo, hi;
        char perms[8] = {0};
        if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) != 3) continue;
        if (perms[0] != 'r' || perms[1] != 'w' || std::strstr(line, "[stack]") || std::strstr(line, "[vvar")) continue;
        // A sanitizer's shadow is a reservation of terabytes that holds no
        // program data; the test's heaps and the prover's stack are far smaller.
        if (hi - lo > MAX_SCANNED_MAPPING) continue;
        // The mapping less its overlap with g_patterns.
        const auto* p = reinterpret_cast<const unsigned char*>(lo);
        const auto* end = reinterpret_cast<const unsigned char*>(hi);
        const unsigned char* cut = std::max(p, std::min(end, own));
        const unsigned char* resume = std::min(end, std::max(p, own + sizeof(g_patterns)));
        Scan(p, size_t(cut - p), hits);
        Scan(resume, size_t(end - resume), hits);
    }
    std::fclose(maps);
}

} // namespace

namespace {

using namespace zkp_test;
using zkp_detail::Add;
using zkp_detail::Mul;
using zkp_detail::Neg;
using zkp_detail::Scalar;
using zkp_detail::Sub;

constexpr size_t NBITS = 64;
constexpr size_t THREAD_STACK = 1 << 20;

struct ProveCall {
    size_t threads = 1;
    zkp_context* ctx;
    const zkp_bulletproof_generators* gens;
    uint64_t value;
    Bytes32 blind, nonce, priv;
    unsigned char message[20];
    unsigned char extra[64];
    unsigned char proof[ZKP_BULLETPROOF_RANGEPROOF_SIZE];
    int ok = -1;
};

void* RunProve(void* arg)
{
    auto* c = static_cast<ProveCall*>(arg);
    const ProverThreadsScope threads(c->threads);
    size_t len = sizeof(c->proof);
    const unsigned char* blinds[] = {c->blind.data()};
    c->ok = zkp_bulletproof_rangeproof_prove(c->ctx, nullptr, c->gens, c->proof, &len, nullptr, nullptr, nullptr,
                                             &c->value, nullptr, blinds, nullptr, 1, &zkp_generator_const_h, NBITS,
                                             c->nonce.data(), c->priv.data(), c->extra, sizeof(c->extra),
                                             c->message);
    return nullptr;
}

class ZkpProverMemory : public ZkpTest {
protected:
    void SetUp() override
    {
        ZkpTest::SetUp();
        gens = zkp_bulletproof_generators_create(ctx, &zkp_generator_const_g, 256);
        ASSERT_NE(gens, nullptr);
    }
    void TearDown() override
    {
        zkp_bulletproof_generators_destroy(ctx, gens);
        ZkpTest::TearDown();
    }

    static void Put(const char* name, const unsigned char* b)
    {
        ASSERT_LT(g_patterns.count, MAX_PATTERNS);
        std::memcpy(g_patterns.bytes[g_patterns.count], b, PATTERN_LEN);
        g_patterns.name[g_patterns.count++] = name;
    }
    static void Put(const char* name, const Scalar& s) { Put(name, s.b); }

    /** Every secret-derived value of the proof c made, recomputed and checked against it. */
    void CollectSecrets(const ProveCall& c)
    {
        g_patterns.count = 0;
        zkp_pedersen_commitment commit;
        ASSERT_EQ(zkp_pedersen_commit(ctx, &commit, c.blind.data(), c.value, &zkp_generator_const_h,
                                      &zkp_generator_const_g),
                  1);
        zkp_detail::BulletproofChallenges ch;
        ASSERT_TRUE(zkp_detail::BulletproofTranscript(c.proof, &commit, &zkp_generator_const_h, c.extra,
                                                      sizeof(c.extra), ch));
        const Scalar &y = ch.y, &z = ch.z, &x = ch.x;
        Scalar alpha0, rho, tau1, tau2, sl[NBITS], sr[NBITS];
        zkp_detail::BulletproofNoncePair(c.nonce.data(), 0, alpha0, rho);
        zkp_detail::BulletproofNoncePair(c.priv.data(), 1, tau1, tau2);
        for (size_t i = 0; i < NBITS; ++i) zkp_detail::BulletproofNoncePair(c.nonce.data(), i + 2, sl[i], sr[i]);
        Scalar packed = Scalar::FromU64(c.value);
        std::memcpy(packed.b + 4, c.message, 20);
        const Scalar alpha = Sub(alpha0, packed);

        const Scalar one = Scalar::FromU64(1), two = Scalar::FromU64(2), z2 = Mul(z, z);
        Scalar l0[NBITS], r0[NBITS], r1[NBITS], l[NBITS], r[NBITS];
        Scalar ypow = one, tpow = one, t1 = Scalar::Zero(), t2 = Scalar::Zero(), that = Scalar::Zero();
        unsigned char bits[NBITS];
        for (size_t i = 0; i < NBITS; ++i) {
            bits[i] = (unsigned char)((c.value >> i) & 1);
            l0[i] = bits[i] ? Sub(one, z) : Neg(z);
            r0[i] = Add(Mul(ypow, bits[i] ? z : Sub(z, one)), Mul(z2, tpow));
            r1[i] = Mul(ypow, sr[i]);
            l[i] = Add(l0[i], Mul(sl[i], x));
            r[i] = Add(r0[i], Mul(r1[i], x));
            t1 = Add(t1, Add(Mul(l0[i], r1[i]), Mul(sl[i], r0[i])));
            t2 = Add(t2, Mul(sl[i], r1[i]));
            that = Add(that, Mul(l[i], r[i]));
            ypow = Mul(ypow, y);
            tpow = Mul(tpow, two);
        }
        // The recomputation is the prover's: t-hat, -mu and T1 agree with the proof.
        ASSERT_EQ(Hex(that.b, 32), Hex(c.proof + 193, 32));
        const Scalar neg_mu = Neg(Add(alpha, Mul(rho, x)));
        ASSERT_EQ(Hex(neg_mu.b, 32), Hex(c.proof + 32, 32));
        const zkp_detail::Point t1h = zkp_detail::MulP(zkp_detail::GeneratorH(), t1);
        const zkp_detail::Point tau1g = zkp_detail::MulP(zkp_detail::GeneratorG(), tau1);
        unsigned char xy[64];
        zkp_detail::ToXY(zkp_detail::Add(t1h, tau1g), xy);
        ASSERT_EQ(Hex(xy, 32), Hex(c.proof + 129, 32));

        Put("blinding factor", c.blind.data());
        Put("alpha0", alpha0);
        Put("alpha", alpha);
        Put("rho", rho);
        Put("tau1", tau1);
        Put("tau2", tau2);
        Put("value and message", packed);
        Put("t1", t1);
        Put("t2", t2);
        // A half of equal bits is no pattern: free memory is full of zeros, and
        // of runs of ones (arrays of flags that other tests left behind).
        for (const unsigned char* half : {bits, bits + 32})
            if (std::any_of(half, half + 32, [&](unsigned char b) { return b != half[0]; })) Put("bits", half);
        for (size_t i = 0; i < NBITS; ++i) {
            Put("s_L", sl[i]);
            Put("s_R", sr[i]);
            Put("l0", l0[i]);
            Put("r0", r0[i]);
            Put("r1", r1[i]);
            Put("l", l[i]);
            Put("r", r[i]);
        }
    }

    zkp_bulletproof_generators* gens = nullptr;
};

TEST_F(ZkpProverMemory, NoSecretLeftOnTheStackOrInFreedBlocks)
{
    // Values whose bits differ (all zero, all one, mixed); a message of its own each. On the prover's thread
    // alone, and shared with the library's workers, whose stacks and heaps are searched too.
    for (const size_t threads : {1, 4})
    for (const uint64_t value : {uint64_t(0), uint64_t(0x5a5a5a5a12345678), UINT64_MAX}) {
        ProveCall call{};
        call.threads = threads;
        call.ctx = ctx;
        call.gens = gens;
        call.value = value;
        call.blind = RandomKey();
        call.nonce = RandomKey();
        call.priv = RandomKey();
        for (int i = 0; i < 20; ++i) call.message[i] = (unsigned char)(0xc0 + i);
        std::memset(call.extra, 0x5a, sizeof(call.extra));

        // A first proof builds the generators' tables and the thread's pools,
        // which hold public values only; then the same proof under watch.
        RunProve(&call);
        ASSERT_EQ(call.ok, 1);
        ASSERT_NO_FATAL_FAILURE(CollectSecrets(call));
        const std::vector<unsigned char> first(call.proof, call.proof + sizeof(call.proof));

        void* stack = mmap(nullptr, THREAD_STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(stack, MAP_FAILED);
        pthread_attr_t attr;
        ASSERT_EQ(pthread_attr_init(&attr), 0);
        ASSERT_EQ(pthread_attr_setstack(&attr, stack, THREAD_STACK), 0);
        call.ok = -1;
        pthread_t thread;
        const int created = pthread_create(&thread, &attr, RunProve, &call);
        if (created == 0) pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        ASSERT_EQ(created, 0);
        ASSERT_EQ(call.ok, 1);
        EXPECT_EQ(std::vector<unsigned char>(call.proof, call.proof + sizeof(call.proof)), first);

        std::atomic<size_t> stack_hits[MAX_PATTERNS], other_hits[MAX_PATTERNS];
        for (auto& h : stack_hits) h.store(0);
        for (auto& h : other_hits) h.store(0);
        Scan(static_cast<unsigned char*>(stack), THREAD_STACK, stack_hits);
#if ZKP_MEMORY_TEST_SANITIZED
        // A sanitizer's allocator keeps freed blocks apart and its shadow spans hundreds of megabytes: the search
        // of the whole process is left to the plain builds; the prover's own stack is still searched.
        (void)ScanProcess;
#else
        ScanProcess(other_hits); // the thread stack again among the rest
#endif
        munmap(stack, THREAD_STACK);
        for (size_t k = 0; k < g_patterns.count; ++k) {
            EXPECT_EQ(stack_hits[k].load(), 0u) << g_patterns.name[k] << " (#" << k << ") left on the stack, value "
                                                << value << ", " << threads << " threads";
            EXPECT_EQ(other_hits[k].load() - stack_hits[k].load(), 0u)
                << g_patterns.name[k] << " (#" << k << ") left in the heap or elsewhere, value " << value << ", "
                << threads << " threads";
        }
    }
}

} // namespace
