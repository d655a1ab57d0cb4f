/*
 * Checks the proof-of-work rules on small test chains: choosing the next block's bits, clamping a
 * retarget, judging a hash against its bits and turning work into time. The chain tests set nBits,
 * append blocks at chosen times and ask for the bits that follow a given block. nBits must be set
 * before Append, as a new block takes the value held then. The last test holds the threaded
 * checkers to answers computed one header at a time.
 */
#include <chain.h>
#include <chainparams.h>
#include <pow.h>
#include <primitives/block.h>
#include <test/util/index_chain.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// The static owner keeps the parameters alive until the program ends, so the returned reference
// stays valid after the call.
const Consensus::Params& MainConsensus()
{
    static const auto params = CreateChainParams(g_option_manager, "main");
    return params->GetConsensus();
}

const Consensus::Params& TestConsensus()
{
    static const auto params = CreateChainParams(g_option_manager, "test");
    return params->GetConsensus();
}

CBlockHeader HeaderAt(uint32_t time)
{
    CBlockHeader header;
    header.nTime = time;
    return header;
}

TEST(Pow, RetargetPeriodBoundaries)
{
    const auto& params = MainConsensus();
    ASSERT_EQ(params.DifficultyAdjustmentInterval(), 30);

    // Blocks exactly on schedule keep the bits.
    TestChain chain(0);
    chain.nBits = 0x1d00ffff;
    for (int i = 0; i < 60; ++i) chain.Append(1000000 + i * 120);

    // Heights 1..29 keep the genesis bits.
    EXPECT_EQ(GetNextWorkRequired(chain[10], nullptr, params), 0x1d00ffffu);

    // The first retarget (height 30) measures 29 intervals: a bit faster than
    // scheduled, so the target shrinks by 29/30.
    const unsigned int first = GetNextWorkRequired(chain[29], nullptr, params);
    arith_uint256 expected;
    expected.SetCompactBits(0x1d00ffff);
    // Multiplying first leaves a single truncating division: 29 * 120 = 3480 seconds measured over
    // 3600 scheduled. The target fills 224 bits, so a 12-bit factor still fits in 256.
    expected *= uint32_t(29 * 120);
    expected /= arith_uint256(3600);
    EXPECT_EQ(first, expected.GetCompact());

    // The retarget at height 60 walks 30 steps: exactly on schedule.
    EXPECT_EQ(GetNextWorkRequired(chain[59], nullptr, params), 0x1d00ffffu);
}

TEST(Pow, RetargetClampsAndLimit)
{
    const auto& params = MainConsensus();
    TestChain chain(1);
    CBlockIndex* last = chain[0];
    // The measured time is this value minus a case's first_time, so the rows measure 0, -100 and
    // 10000000 seconds.
    last->nTime = 10000000;

    struct Case {
        uint32_t bits;
        int64_t first_time;
        uint32_t expected;
    };
    arith_uint256 quarter;
    quarter.SetCompactBits(0x1c0ffff0);
    quarter >>= 2;
    // A quarter of 0x0ffff0 is 0x03fffc, giving 0x1c03fffc in the first two rows. In the last,
    // four times 0x0ffff0 is 0x3fffc0, above the limit's 0x0fffff at the same exponent, so the
    // limit's bits come back.
    const Case cases[] = {
        // Measured 0 (or negative) counts as a quarter of the timespan.
        {0x1c0ffff0, 10000000, quarter.GetCompact()},
        {0x1c0ffff0, 10000000 + 100, quarter.GetCompact()},
        // Far slower than scheduled: four times the target, capped at the limit.
        {0x1e0ffff0, 0, 0x1e0fffff},
    };
    for (const auto& c : cases) {
        last->nBits = c.bits;
        EXPECT_EQ(RetargetCompactBits(last, c.first_time, params), c.expected) << std::hex << c.bits;
    }
}

TEST(Pow, MinDifficultyRule)
{
    const auto& params = TestConsensus();
    const unsigned int limit = BlobToArith(params.hashPowLimit).GetCompact();
    TestChain chain(0);
    chain.nBits = 0x1d00ffff;
    for (int i = 0; i < 5; ++i) chain.Append(1000000 + i * 120);
    CBlockIndex* last = chain.Tip();

    // The rule needs more than twice the 120-second spacing: a gap of 240 keeps the bits, 241
    // drops to the limit.
    CBlockHeader exactly = HeaderAt(last->nTime + 240);
    CBlockHeader later = HeaderAt(last->nTime + 241);
    EXPECT_EQ(GetNextWorkRequired(last, &exactly, params), 0x1d00ffffu);
    EXPECT_EQ(GetNextWorkRequired(last, &later, params), limit);

    // After a minimum-difficulty block, a normal one reverts to the last real bits.
    chain.nBits = limit;
    chain.Append(last->nTime + 241);
    // A gap of 120 seconds does not trigger the rule, so the search goes back past the block with
    // limit bits and finds 0x1d00ffff.
    CBlockHeader normal = HeaderAt(chain.Tip()->nTime + 120);
    EXPECT_EQ(GetNextWorkRequired(chain.Tip(), &normal, params), 0x1d00ffffu);
}

TEST(Pow, NoRetargetKeepsBits)
{
    const auto params = CreateChainParams(g_option_manager, "regtest");
    const auto& consensus = params->GetConsensus();
    TestChain chain(0);
    chain.nBits = 0x207fffff;
    // Thirty blocks one second apart: under the main parameters the next height, 30, would
    // retarget and shrink the target.
    for (int i = 0; i < 30; ++i) chain.Append(1000000 + i);
    CBlockHeader header = HeaderAt(chain.Tip()->nTime + 1);
    EXPECT_EQ(GetNextWorkRequired(chain.Tip(), &header, consensus), 0x207fffffu);
}

TEST(Pow, CheckProofOfWorkBits)
{
    const auto& params = MainConsensus();
    arith_uint256 target;
    target.SetCompactBits(0x1e0ffff0);
    const uint256 at_target = ArithToUint256(target);
    const uint256 above = ArithToUint256(target + 1);

    // A hash equal to the target passes, one above it fails. The later calls pass a zero hash,
    // which meets every positive target, so their refusal comes from the bits.
    EXPECT_TRUE(CheckProofOfWorkBits(at_target, 0x1e0ffff0, params));
    EXPECT_FALSE(CheckProofOfWorkBits(above, 0x1e0ffff0, params));
    EXPECT_FALSE(CheckProofOfWorkBits(uint256(), 0, params));                // zero target
    EXPECT_FALSE(CheckProofOfWorkBits(uint256(), 0x04923456, params));       // negative
    EXPECT_FALSE(CheckProofOfWorkBits(uint256(), 0xff123456, params));       // overflow
    EXPECT_FALSE(CheckProofOfWorkBits(uint256(), 0x1f00ffff, params));       // above the limit
}

TEST(Pow, ComputeBlockWorkAndEquivalentTime)
{
    CBlockIndex entry;
    entry.nBits = 0x1d00ffff;
    // Work is 2^256 / (target + 1). The target of 0x207fffff lies just under 2^255, which gives 2.
    EXPECT_EQ(ComputeBlockWork(entry), arith_uint256(4295032833ULL));
    entry.nBits = 0x207fffff;
    EXPECT_EQ(ComputeBlockWork(entry), arith_uint256(2));
    entry.nBits = 0;
    EXPECT_EQ(ComputeBlockWork(entry), arith_uint256(0));

    const auto& params = MainConsensus();
    TestChain chain(0);
    chain.nBits = 0x207fffff; // work 2 per block
    for (int i = 0; i < 10; ++i) chain.Append(1000 + i);
    EXPECT_EQ(WorkToEquivalentTime(*chain[5], *chain[5], *chain.Tip(), params), 0);
    // Five blocks of work 2 differ by 10, and 10 * 120 / 2 = 600 seconds. Swapping the first two
    // arguments flips the sign.
    EXPECT_EQ(WorkToEquivalentTime(*chain[9], *chain[4], *chain.Tip(), params), 5 * 120);
    EXPECT_EQ(WorkToEquivalentTime(*chain[4], *chain[9], *chain.Tip(), params), -5 * 120);

    // At work 2 per tip block a work difference d stands for d * 60 seconds;
    // results that need 64 bits saturate, keeping the sign.
    const int64_t max = std::numeric_limits<int64_t>::max();
    CBlockIndex low, high;
    // Times 60 this is 9223372036854775800, the last multiple of 60 below the 64-bit maximum; one
    // more unit of work passes it. The negative side stops at -max, not at the type's minimum.
    high.nChainWork = arith_uint256(153722867280912930ULL);
    EXPECT_EQ(WorkToEquivalentTime(high, low, *chain.Tip(), params), 9223372036854775800LL);
    high.nChainWork = arith_uint256(153722867280912931ULL);
    EXPECT_EQ(WorkToEquivalentTime(high, low, *chain.Tip(), params), max);
    EXPECT_EQ(WorkToEquivalentTime(low, high, *chain.Tip(), params), -max);
}

} // namespace

const Consensus::Params& RegtestConsensus()
{
    static const auto params = CreateChainParams(g_option_manager, "regtest");
    return params->GetConsensus();
}

TEST(Pow, HashedSideBySideAnswersAsOneThread)
{
    // Regtest's limit lets about half of all hashes through: a mix of met and short headers.
    const Consensus::Params& consensus = RegtestConsensus();
    std::vector<CBlockHeader> headers(60);
    std::vector<const CBlockHeader*> pointers;
    std::vector<char> expected;
    for (size_t i = 0; i < headers.size(); ++i) {
        headers[i].nBits = 0x207fffff;
        headers[i].nNonce = static_cast<uint32_t>(i);
        // The vector already has its final size, so these pointers stay valid; growing it here
        // could move the headers.
        pointers.push_back(&headers[i]);
        expected.push_back(CheckProofOfWorkBits(headers[i].ComputeScryptHash(), headers[i].nBits, consensus));
    }
    // With one kind of answer missing, a checker returning a constant would pass.
    ASSERT_NE(std::count(expected.begin(), expected.end(), 1), 0);
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0), 0);

    for (int threads : {1, 2, 5}) EXPECT_EQ(PowMetSideBySide(pointers, threads, consensus), expected) << threads;

    enum Order { FORWARD, BACKWARD, STRIDE, STOP_EARLY };
    struct Case {
        int helpers;
        size_t window;
        Order order;
    };
    // Includes no helpers, windows of 0 and 1, and a window of 100 that exceeds the 60 headers.
    const Case cases[] = {{0, 4, FORWARD}, {3, 1, FORWARD}, {3, 8, FORWARD}, {5, 100, FORWARD}, {3, 8, BACKWARD},
                          {2, 4, STRIDE}, {4, 16, STOP_EARLY}, {4, 0, FORWARD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "helpers " << c.helpers << ", window " << c.window << ", order " << c.order);
        std::vector<size_t> asked;
        for (size_t i = 0; i < headers.size(); ++i) asked.push_back(i);
        if (c.order == BACKWARD) std::reverse(asked.begin(), asked.end());
        if (c.order == STRIDE) {
            asked.clear();
            for (size_t start = 0; start < 3; ++start) {
                for (size_t i = start; i < headers.size(); i += 3) asked.push_back(i);
            }
        }
        if (c.order == STOP_EARLY) asked.resize(5);
        // Destroyed with hashing under way (STOP_EARLY) it stops its threads.
        PowCheckAhead check(pointers, c.helpers, c.window, consensus);
        for (size_t i : asked) EXPECT_EQ(check.Met(i), expected[i] != 0) << i;
    }
}
