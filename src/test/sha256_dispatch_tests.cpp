// The processor-specific SHA-256 routines against the portable ones, the
// routine choice for given processor features, and the batched double hash.

#include <crypto/sha256.h>
#include <test/crypto_test_helpers.h>
#include <test/util/sha256_guard.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace crypto_test;

namespace {

// The standard SHA-256 initial state, used as a realistic start for the compress checks and as the
// state that zero blocks must leave alone.
constexpr uint32_t IV[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Bits of CPUID leaf 1 in ECX, used both to query this processor and to build invented feature
// records.
constexpr uint32_t ECX_SSE41 = 1u << 19, ECX_OSXSAVE = 1u << 27, ECX_AVX = 1u << 28;
// Bits of CPUID leaf 7 in EBX.
constexpr uint32_t EBX_AVX2 = 1u << 5, EBX_SHA = 1u << 29;

bool CpuHas(uint32_t ecx_bits, uint32_t ebx_bits, bool need_avx_state = false)
{
    const Sha256CpuFeatures f = ReadSha256CpuFeatures();
    // Compares with the whole mask, so every requested bit must be set; a mask of 0 asks for
    // nothing and passes.
    if ((f.leaf1_ecx & ecx_bits) != ecx_bits || (f.leaf7_ebx & ebx_bits) != ebx_bits) return false;
    // Bits 1 and 2 of XCR0 say that the OS saves the SSE and AVX registers. Both are needed: 7 & 6
    // is 6 and passes, 3 & 6 is 2 and fails.
    return !need_avx_state || (f.xcr0 & 6) == 6;
}

/** Random-looking bytes, reproducible. */
std::vector<unsigned char> Noise(size_t len, uint32_t seed)
{
    std::vector<unsigned char> v(len);
    // The added 1 keeps seed 0 from starting at zero, a state that the xorshift below could never
    // leave.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    return v;
}

// Runs fn and the portable routine from equal states over the same blocks and compares the
// resulting states.
void CheckCompressAgainstPortable(Sha256CompressFn fn)
{
    // Unaligned input, 0 to 9 blocks, from several starting states.
    const auto data = Noise(64 * 9 + 1, 7);
    // Zero blocks is included because a routine must then return the state unchanged, even if it
    // reorders the words on entry and exit.
    for (size_t blocks = 0; blocks <= 9; ++blocks) {
        for (uint32_t seed = 0; seed < 3; ++seed) {
            uint32_t expected[8], actual[8];
            const auto start = Noise(32, 100 + seed);
            // Seed 0 starts from the standard initial state and the others from noise, so a
            // routine that only works from the standard one is caught.
            std::memcpy(expected, seed == 0 ? reinterpret_cast<const unsigned char*>(IV) : start.data(), 32);
            std::memcpy(actual, expected, 32);
            Sha256CompressPortable(expected, data.data() + 1, blocks);
            // The offset of 1 makes an aligned load of the input fail; the extra byte in data
            // leaves room for nine whole blocks after it.
            fn(actual, data.data() + 1, blocks);
            EXPECT_EQ(0, std::memcmp(expected, actual, 32)) << blocks << " blocks, seed " << seed;
        }
    }
}

// Here fn hashes as many separate 64-byte inputs as there are lanes, writing 32 bytes for each.
// The portable routine supplies the expected digests one at a time.
void CheckDoubleHashAgainstPortable(Sha256d64Fn fn, size_t lanes)
{
    for (uint32_t seed = 0; seed < 20; ++seed) {
        auto buf = Noise(64 * lanes + 1, seed);
        const unsigned char* in = buf.data() + 1; // unaligned
        std::vector<unsigned char> expected(32 * lanes), actual(32 * lanes);
        // Has to run before the in-place call, which overwrites the inputs.
        for (size_t i = 0; i < lanes; ++i) Sha256d64Portable(expected.data() + 32 * i, in + 64 * i);
        fn(actual.data(), in);
        EXPECT_EQ(ToHex(actual), ToHex(expected)) << "seed " << seed;

        // In place: out == in.
        fn(buf.data() + 1, buf.data() + 1);
        // Output for 8 lanes covers 256 bytes, which are the inputs of lanes 0 to 3, so a routine
        // that stores a digest before loading all it needs gives wrong results here.
        EXPECT_EQ(ToHex(buf.data() + 1, 32 * lanes), ToHex(expected)) << "in place, seed " << seed;
    }
    // A change in one lane's input changes only that lane's digest.
    auto base = Noise(64 * lanes, 99);
    std::vector<unsigned char> d0(32 * lanes), d1(32 * lanes);
    fn(d0.data(), base.data());
    for (size_t lane = 0; lane < lanes; ++lane) {
        auto changed = base;
        // One flipped bit is enough to change that lane's digest completely.
        changed[64 * lane + 17] ^= 1;
        fn(d1.data(), changed.data());
        for (size_t j = 0; j < lanes; ++j) {
            // Equality is expected exactly when j is not the changed lane. With 4 lanes and lane 1
            // changed, digests 0, 2 and 3 must match and digest 1 must differ, so mixed-up lanes
            // show up.
            EXPECT_EQ(std::memcmp(d0.data() + 32 * j, d1.data() + 32 * j, 32) == 0, j != lane) << lane << "/" << j;
        }
    }
}

} // namespace

TEST(Sha256PortableTest, DoubleHashMatchesHasher)
{
    for (uint32_t seed = 0; seed < 10; ++seed) {
        const auto in = Noise(64, seed);
        unsigned char once[32], twice[32], direct[32];
        // The streaming hasher does its own padding for the 64-byte message and then for the
        // 32-byte digest, so it checks the fixed-size routines by a separate path.
        CDigestSHA256().Write(in.data(), 64).Finish(once);
        CDigestSHA256().Write(once, 32).Finish(twice);
        Sha256d64Portable(direct, in.data());
        EXPECT_EQ(ToHex(direct, 32), ToHex(twice, 32));
        // Builds the double hash from a compress function given as a template argument. The
        // processor-specific tests use the same wrapper, so it is checked here with the portable
        // function first.
        Sha256d64FromCompress<Sha256CompressPortable>(direct, in.data());
        EXPECT_EQ(ToHex(direct, 32), ToHex(twice, 32));
    }
}

TEST(Sha256PortableTest, ZeroBlocksLeaveStateAndSelfTestPasses)
{
    uint32_t s[8];
    std::memcpy(s, IV, sizeof(s));
    // With no blocks the data pointer must not be read, so null is allowed.
    Sha256CompressPortable(s, nullptr, 0);
    EXPECT_EQ(0, std::memcmp(s, IV, sizeof(s)));

    // Taken before the install, because the selection is shared by the whole process and the
    // previous one has to be kept for later tests.
    Sha256RoutinesGuard guard;
    // The 2-, 4- and 8-way slots stay null, so the self-test must also pass when only the one-way
    // routines exist.
    Sha256Selection portable;
    portable.compress = Sha256CompressPortable;
    portable.d64x1 = Sha256d64Portable;
    InstallSha256Routines(portable);
    EXPECT_TRUE(SelfTest());
}

TEST(Sha256PortableTest, SelfTestCatchesAWrongRoutine)
{
    Sha256RoutinesGuard guard;
    Sha256Selection broken = CurrentSha256Selection();
    // Correct except for one bit in byte 127, the last byte of the fourth digest (3 * 32 + 31), so
    // the self-test has to compare up to the very end of the last lane.
    broken.d64x4 = [](unsigned char* out, const unsigned char* in) {
        for (int i = 0; i < 4; ++i) Sha256d64Portable(out + 32 * i, in + 64 * i);
        out[127] ^= 1;
    };
    InstallSha256Routines(broken);
    EXPECT_FALSE(SelfTest());
}

TEST(Sha256X86Test, Sse4Compress)
{
    // The skip returns before the routine is called; an unsupported instruction would end the
    // whole test program.
    if (!CpuHas(ECX_SSE41, 0)) GTEST_SKIP() << "processor lacks SSE4.1";
    CheckCompressAgainstPortable(Sha256CompressSse4);
    CheckDoubleHashAgainstPortable(Sha256d64FromCompress<Sha256CompressSse4>, 1);
}

TEST(Sha256X86Test, Sse41FourWay)
{
    if (!CpuHas(ECX_SSE41, 0)) GTEST_SKIP() << "processor lacks SSE4.1";
    CheckDoubleHashAgainstPortable(Sha256d64x4Sse41, 4);
}

TEST(Sha256X86Test, Avx2EightWay)
{
    // AVX2 support in the processor is not enough: without OS support for the wider registers, the
    // instructions fault. The last argument adds that check.
    if (!CpuHas(ECX_SSE41 | ECX_OSXSAVE | ECX_AVX, EBX_AVX2, true)) GTEST_SKIP() << "processor or OS lacks AVX2";
    CheckDoubleHashAgainstPortable(Sha256d64EightWayAvx2, 8);
}

TEST(Sha256X86Test, ShaNiTransformAndTwoWay)
{
    // No AVX state is requested, because the SHA instructions work on the 128-bit registers.
    if (!CpuHas(ECX_SSE41, EBX_SHA)) GTEST_SKIP() << "processor lacks the SHA extensions";
    CheckCompressAgainstPortable(Sha256TransformShaNi);
    CheckDoubleHashAgainstPortable(Sha256d64FromCompress<Sha256TransformShaNi>, 1);
    CheckDoubleHashAgainstPortable(Sha256d64TwoWayShaNi, 2);
}

// The SHA-extension routines built over software models of the instructions.
void Sha256TransformShaNiModel(uint32_t* state, const unsigned char* data, size_t blocks);
// Defined in src/test/sha256_shani_model.cpp, where macros rename the real routines before their
// source is included. The declarations stand outside the unnamed namespace so that they link to
// those definitions.
void Sha256d64TwoWayShaNiModel(unsigned char* out, const unsigned char* in);

TEST(Sha256X86Test, ShaNiDataFlowOverInstructionModels)
{
    // Only SSE4.1 is required, so the schedule and state handling are tested even where
    // ShaNiTransformAndTwoWay skips.
    if (!CpuHas(ECX_SSE41, 0)) GTEST_SKIP() << "processor lacks SSE4.1";
    CheckCompressAgainstPortable(Sha256TransformShaNiModel);
    CheckDoubleHashAgainstPortable(Sha256d64FromCompress<Sha256TransformShaNiModel>, 1);
    CheckDoubleHashAgainstPortable(Sha256d64TwoWayShaNiModel, 2);
}

TEST(Sha256SelectionTest, ChoiceForFeatureRecords)
{
    Sha256Selection portable;
    portable.compress = Sha256CompressPortable;
    portable.d64x1 = Sha256d64Portable;

    struct Case {
        Sha256CpuFeatures features;
        const char* description;
        bool x2, x4, x8;
    };
    // The two values differ in bit 2, the AVX register state: 0x7 has it and 0x3 does not.
    const uint64_t XCR0_AVX = 0x7, XCR0_NO_AVX = 0x3;
    // Each record holds leaf 1 ECX, leaf 7 EBX and XCR0, in that order. With SSE4.1, OSXSAVE, AVX
    // and AVX2 all set, 0x7 fills the 4- and 8-way slots, while 0x3 leaves only the 4-way one.
    const Case cases[] = {
        {{0, 0, 0}, "standard", false, false, false},
        // No SSE4.1: nothing else counts.
        {{ECX_OSXSAVE | ECX_AVX, EBX_AVX2 | EBX_SHA, XCR0_AVX}, "standard", false, false, false},
        {{ECX_SSE41, 0, 0}, "sse4(1way),sse41(4way)", false, true, false},
        {{ECX_SSE41 | ECX_OSXSAVE | ECX_AVX, EBX_AVX2, XCR0_AVX}, "sse4(1way),sse41(4way),avx2(8way)", false, true, true},
        // The OS does not keep the AVX register state.
        {{ECX_SSE41 | ECX_OSXSAVE | ECX_AVX, EBX_AVX2, XCR0_NO_AVX}, "sse4(1way),sse41(4way)", false, true, false},
        // AVX2 without the AVX/OSXSAVE bits of leaf 1.
        {{ECX_SSE41 | ECX_OSXSAVE, EBX_AVX2, XCR0_AVX}, "sse4(1way),sse41(4way)", false, true, false},
        {{ECX_SSE41 | ECX_AVX, EBX_AVX2, XCR0_AVX}, "sse4(1way),sse41(4way)", false, true, false},
        // SHA extensions win over everything else and leave 4/8-way empty.
        {{ECX_SSE41, EBX_SHA, 0}, "shani(1way,2way)", true, false, false},
        {{ECX_SSE41 | ECX_OSXSAVE | ECX_AVX, EBX_AVX2 | EBX_SHA, XCR0_AVX}, "shani(1way,2way)", true, false, false},
    };
    for (const Case& c : cases) {
        // The choice depends only on the record passed in, so every row runs on any processor.
        const Sha256Selection sel = ChooseSha256Routines(c.features, portable);
        EXPECT_EQ(sel.description, c.description);
        EXPECT_EQ(sel.d64x2 != nullptr, c.x2) << c.description;
        EXPECT_EQ(sel.d64x4 != nullptr, c.x4) << c.description;
        EXPECT_EQ(sel.d64x8 != nullptr, c.x8) << c.description;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        const bool shani = std::string(c.description).rfind("shani", 0) == 0;
        const bool sse4 = std::string(c.description).rfind("sse4", 0) == 0;
        // Only function addresses are compared; no chosen routine is called.
        EXPECT_EQ(sel.compress, shani ? Sha256TransformShaNi : sse4 ? Sha256CompressSse4 : Sha256CompressPortable);
        if (shani) {
            EXPECT_EQ(sel.d64x8, nullptr);
        }
    }

    // Filled slots are never cleared by a later choice.
    Sha256Selection filled = portable;
    filled.d64x8 = Sha256d64EightWayAvx2;
    // The table's null 8-way slot for the SHA extensions therefore holds only because the
    // selection passed in had that slot empty.
    EXPECT_EQ(ChooseSha256Routines({ECX_SSE41, EBX_SHA, 0}, filled).d64x8, Sha256d64EightWayAvx2);
    EXPECT_EQ(ChooseSha256Routines({0, 0, 0}, filled).d64x8, Sha256d64EightWayAvx2);
}

TEST(Sha256SelectionTest, AutoDetectOnThisMachine)
{
    Sha256RoutinesGuard guard;
    const std::string first = SHA256AutoDetect();
    // An empty starting selection is enough, since only the description is compared.
    EXPECT_EQ(first, ChooseSha256Routines(ReadSha256CpuFeatures(), Sha256Selection{}).description);
    EXPECT_EQ(SHA256AutoDetect(), first);
    EXPECT_TRUE(SelfTest());
    // The node's start-up line.
    char line[128];
    // The longest description in the table has 33 characters, giving a line of 68, so the buffer
    // doesn't cut it short.
    std::snprintf(line, sizeof(line), "Using the '%s' SHA256 implementation\n", first.c_str());
    std::printf("%s", line);
    EXPECT_NE(std::string(line).find("Using the '" + first + "' SHA256 implementation"), std::string::npos);
}

namespace {

// Indexed by lane count, so 9 entries make index 8 valid. It is a global because the routine slots
// take plain functions, which cannot carry a counter of their own.
int g_calls[9];
// Each lane count gives a separate function, which can fill its own slot while giving correct
// digests.
template <size_t Lanes>
void Counting(unsigned char* out, const unsigned char* in)
{
    ++g_calls[Lanes];
    for (size_t i = 0; i < Lanes; ++i) Sha256d64Portable(out + 32 * i, in + 64 * i);
}

} // namespace

TEST(Sha256BlocksTest, SplitsIntoLanesAndHashesInPlace)
{
    Sha256RoutinesGuard guard;
    const auto input = Noise(64 * 15, 3);
    std::vector<unsigned char> expected(32 * 15);
    for (size_t i = 0; i < 15; ++i) Sha256d64Portable(expected.data() + 32 * i, input.data() + 64 * i);

    struct Case {
        bool x2, x4, x8;
        int c1, c2, c4, c8;
    };
    // The largest available batch is used first and the rest moves down to smaller ones: with only
    // the 4-way slot, 15 blocks are three batches of 4 and three single calls.
    const Case cases[] = {
        {false, true, true, 3, 0, 1, 1}, // sse4 + avx2: 8 + 4 + 1 + 1 + 1
        {true, false, false, 1, 7, 0, 0}, // shani: 7 x 2 + 1
        {false, true, false, 3, 0, 3, 0},
        {false, false, false, 15, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Sha256Selection sel;
        sel.compress = Sha256CompressPortable;
        sel.d64x1 = Counting<1>;
        sel.d64x2 = c.x2 ? Counting<2> : nullptr;
        sel.d64x4 = c.x4 ? Counting<4> : nullptr;
        sel.d64x8 = c.x8 ? Counting<8> : nullptr;
        InstallSha256Routines(sel);
        // Reset after the install, so the counts belong to the call below alone. They are checked
        // before the in-place call adds to them.
        std::memset(g_calls, 0, sizeof(g_calls));
        std::vector<unsigned char> out(32 * 15);
        Sha256dBlocks64(out.data(), input.data(), 15);
        EXPECT_EQ(ToHex(out), ToHex(expected));
        EXPECT_EQ(g_calls[1], c.c1);
        EXPECT_EQ(g_calls[2], c.c2);
        EXPECT_EQ(g_calls[4], c.c4);
        EXPECT_EQ(g_calls[8], c.c8);

        // In place (out == in), as Merkle-tree levels are hashed.
        auto buf = input;
        // Going from the front, digests never reach unread blocks: digest i ends at 32 * i + 32,
        // while block i + 1 starts at 64 * i + 64.
        Sha256dBlocks64(buf.data(), buf.data(), 15);
        EXPECT_EQ(ToHex(buf.data(), 32 * 15), ToHex(expected));

        // n = 0 writes nothing.
        std::memset(g_calls, 0, sizeof(g_calls));
        // Only the first byte is set to 0xAB, and it is the one checked afterwards.
        unsigned char untouched[32] = {0xAB};
        Sha256dBlocks64(untouched, input.data(), 0);
        EXPECT_EQ(untouched[0], 0xAB);
        EXPECT_EQ(g_calls[1] + g_calls[2] + g_calls[4] + g_calls[8], 0);
    }
}

TEST(Sha256BlocksTest, DetectedRoutinesAgreeWithPortable)
{
    Sha256RoutinesGuard guard;
    SHA256AutoDetect();
    // The sizes cover whole batches and leftovers: 8 fills one 8-way call exactly, and 33 is four
    // of them and a single block, or sixteen pairs and a single block.
    for (size_t n : {size_t{1}, size_t{2}, size_t{7}, size_t{8}, size_t{15}, size_t{33}}) {
        const auto input = Noise(64 * n, uint32_t(n));
        std::vector<unsigned char> expected(32 * n), out(32 * n);
        for (size_t i = 0; i < n; ++i) Sha256d64Portable(expected.data() + 32 * i, input.data() + 64 * i);
        Sha256dBlocks64(out.data(), input.data(), n);
        EXPECT_EQ(ToHex(out), ToHex(expected)) << n;
    }
    // The streaming hasher over the detected compress routine.
    const auto big = Noise(10000, 5);
    unsigned char a[32];
    // Must finish before the routines are switched below. The 10000 bytes are 156 full blocks and
    // 16 bytes, so bulk hashing and final padding both run.
    CDigestSHA256().Write(big.data(), big.size()).Finish(a);
    // Puts back the selection from before detection, so the second digest comes from the earlier
    // routines.
    InstallSha256Routines(guard.saved);
    unsigned char b[32];
    CDigestSHA256().Write(big.data(), big.size()).Finish(b);
    EXPECT_EQ(ToHex(a, 32), ToHex(b, 32));
}
