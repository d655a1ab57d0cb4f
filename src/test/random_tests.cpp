/*
 * Exercises the process-wide random generator and the seedable FastRandomContext. Output of the
 * former cannot be predicted, so its tests look at duplicates, bounds, untouched bytes and timing.
 * Deterministic contexts are compared with a known keystream or with a twin given the same seed.
 * Twins stay equal only while both consume the same amount of stream, and several tests use this
 * to show how much a call draws. Checks that need an unused generator or end in an abort run in a
 * child process.
 */
#include <random.h>
#include <uint256.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace {

// Writes the high nibble first and keeps byte order, so equal buffers give equal strings and the
// result can serve as a set key.
std::string Hex(const unsigned char* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

TEST(RandomDeathTest, FirstRequestDoesTheStartupSeeding)
{
    // The child starts the program anew, so no earlier test can have used up the one-time seeding.
    // Its exit code carries the verdict: 0 only if both timing conditions hold.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: the first request, even without output, runs the
    // 100 ms start-up strengthening; a later fast request does not repeat it.
    EXPECT_EXIT(
        {
            const auto t0 = std::chrono::steady_clock::now();
            ProcRand(nullptr, 0, RNGLevel::Fast);
            const auto t1 = std::chrono::steady_clock::now();
            unsigned char buf[32];
            FillRandomBytes(buf, 32);
            const auto t2 = std::chrono::steady_clock::now();
            const bool seeded_first = t1 - t0 >= std::chrono::milliseconds(100);
            const bool fast_after = t2 - t1 < t1 - t0;
            std::exit(seeded_first && fast_after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RandomTest, NeverRepeats32Bytes)
{
    // One set serves all the sources, so a value repeated between two of them is caught too. A
    // chance collision among some 21,000 values of 256 bits is out of the question.
    std::set<std::string> seen;
    for (int i = 0; i < 20000; ++i) {
        unsigned char buf[32];
        FillRandomBytes(buf, 32);
        EXPECT_TRUE(seen.insert(Hex(buf, 32)).second) << i;
    }
    for (int i = 0; i < 200; ++i) {
        unsigned char buf[32];
        FillStrongRandomBytes(buf, 32);
        EXPECT_TRUE(seen.insert(Hex(buf, 32)).second) << i;
    }
    for (int i = 0; i < 1000; ++i) {
        const uint256 h = RandomHash256();
        EXPECT_TRUE(seen.insert(Hex(h.begin(), 32)).second) << i;
    }
    MixPeriodicEntropy();
    MixEventIntoRng(12345);
    unsigned char buf[32];
    FillRandomBytes(buf, 32);
    EXPECT_TRUE(seen.insert(Hex(buf, 32)).second);
}

TEST(RandomTest, ShortRequestsFillOnlyTheirBytes)
{
    unsigned char buf[33];
    // Bytes 7 to 32 act as a guard: any write past the requested length would replace the 0xAA
    // pattern.
    std::memset(buf, 0xAA, sizeof(buf));
    FillRandomBytes(buf, 7);
    for (size_t i = 7; i < sizeof(buf); ++i) EXPECT_EQ(buf[i], 0xAA);
    FillRandomBytes(nullptr, 0);
}

TEST(RandomTest, SanityCheckAndInitialisation)
{
    InitialiseRng();
    EXPECT_TRUE(CheckRngSanity());
}

TEST(RandomTest, RandomBelowBounds)
{
    for (int i = 0; i < 100; ++i) EXPECT_EQ(RandomBelow(1), 0U);
    std::vector<int> hits(10, 0);
    for (int i = 0; i < 5000; ++i) {
        const int v = RandomIntBelow(10);
        // These stop the test on failure because v is used as an index into the ten counters just
        // below.
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 10);
        ++hits[v];
    }
    // Each value is expected about 500 times in 5000 draws, so an empty counter means an
    // unreachable value, not bad luck.
    for (int h : hits) EXPECT_GT(h, 0);
    EXPECT_LT(RandomBelow(uint64_t{1} << 63), uint64_t{1} << 63);
}

TEST(RandomDeathTest, ContractViolations)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One byte over the limit of 32, yet the buffer is large enough, so the size check alone is
    // what stops the call.
    unsigned char buf[33];
    EXPECT_DEATH(ProcRand(buf, 33, RNGLevel::Fast), "num <= 32");
    FastRandomContext ctx(true);
    EXPECT_DEATH(ctx.randrange(0), "range");
}

TEST(FastRandomContextTest, DeterministicKeystream)
{
    // The deterministic context is ChaCha20 with a zero key and nonce; its
    // keystream starts 76b8e0ada0f13d90 405d6ae55386bd28 ...
    FastRandomContext ctx(true);
    // The first eight keystream bytes, 76 b8 e0 ad a0 f1 3d 90, are read as a little-endian
    // number. Draw256 then continues at byte 8 and keeps the bytes in stream order.
    EXPECT_EQ(ctx.Draw64(), 0x903df1a0ade0b876ULL);
    const uint256 next = ctx.Draw256();
    EXPECT_EQ(Hex(next.begin(), 32), "405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7da41597c5157488d");
    // A zero seed is the same stream.
    FastRandomContext zero_seed{uint256()};
    EXPECT_EQ(zero_seed.Draw64(), 0x903df1a0ade0b876ULL);
}

TEST(FastRandomContextTest, FixedSeedRepeats)
{
    uint256 seed;
    std::memset(seed.begin(), 0x42, 32);
    FastRandomContext a(seed), b(seed);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(a.Draw64(), b.Draw64());
        // The width runs through 1 to 64, so buffered bits are left over at varying points between
        // the other draws.
        ASSERT_EQ(a.DrawBits(i % 64 + 1), b.DrawBits(i % 64 + 1));
        ASSERT_EQ(a.randrange(1000 + i), b.randrange(1000 + i));
    }
    EXPECT_EQ(a.DrawBytes(100), b.DrawBytes(100));
    EXPECT_EQ(a.Draw256(), b.Draw256());

    // Unseeded contexts differ from each other.
    FastRandomContext c, d;
    EXPECT_NE(c.Draw256(), d.Draw256());
}

TEST(FastRandomContextTest, DrawBitsAndRanges)
{
    for (int bits = 0; bits <= 64; ++bits) {
        FastRandomContext ctx(true);
        for (int i = 0; i < 20; ++i) {
            const uint64_t v = ctx.DrawBits(bits);
            // Width 64 has no upper bound to test, and shifting a 64-bit value by 64 is undefined.
            // Width 0 must give 0, the only value below 1.
            if (bits < 64) {
                EXPECT_LT(v, uint64_t{1} << bits);
            }
        }
    }
    // A power-of-two range draws exactly k bits and never rejects.
    for (int k = 1; k < 64; ++k) {
        FastRandomContext a(true), b(true);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(a.randrange(uint64_t{1} << k), b.DrawBits(k)) << k;
    }
    // Range 1 draws nothing.
    FastRandomContext a(true), b(true);
    EXPECT_EQ(a.randrange(1), 0U);
    EXPECT_EQ(a.Draw64(), b.Draw64());
    // Small draws come from the bit buffer: 64 one-bit draws use one Draw64.
    FastRandomContext c(true), d(true);
    const uint64_t word = d.Draw64();
    uint64_t rebuilt = 0;
    // The first bit drawn is the lowest bit of the word, so bit i goes back to position i.
    for (int i = 0; i < 64; ++i) rebuilt |= c.DrawBits(1) << i;
    EXPECT_EQ(rebuilt, word);
    // Equal next words show that the 64 small draws consumed exactly one word and left no bits
    // behind.
    EXPECT_EQ(c.Draw64(), d.Draw64());
}

TEST(FastRandomContextTest, MovedFromContextReseeds)
{
    FastRandomContext reference(true);
    reference.Draw64();
    // The second word of the stream: the move must carry over the position, not just the key, so
    // dst continues here instead of starting again.
    const uint64_t expected_next = reference.Draw64();

    FastRandomContext src(true);
    src.Draw64();
    FastRandomContext dst(true);
    dst = std::move(src);
    EXPECT_EQ(dst.Draw64(), expected_next);
    // The source now keys itself from the process generator.
    FastRandomContext fresh_det(true);
    // A source that had merely restarted with the zero key would return this same first word.
    EXPECT_NE(src.Draw64(), fresh_det.Draw64());
}

TEST(FastRandomContextTest, ShuffleIsADeterministicPermutation)
{
    std::vector<int> v(100);
    std::iota(v.begin(), v.end(), 0);
    std::vector<int> w = v;
    FastRandomContext a(true), b(true);
    ShuffleRange(v.begin(), v.end(), a);
    ShuffleRange(w.begin(), w.end(), b);
    EXPECT_EQ(v, w);
    // Sorting back to 0 to 99 proves that no element was lost or duplicated.
    std::vector<int> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 100; ++i) EXPECT_EQ(sorted[i], i);
    std::vector<int> identity(100);
    std::iota(identity.begin(), identity.end(), 0);
    // The seed is fixed, so this result is the same on every run and cannot fail by chance.
    EXPECT_NE(v, identity);

    // One element draws nothing.
    FastRandomContext c(true), d(true);
    std::vector<int> one{7};
    ShuffleRange(one.begin(), one.end(), c);
    EXPECT_EQ(c.Draw64(), d.Draw64());
}

} // namespace
