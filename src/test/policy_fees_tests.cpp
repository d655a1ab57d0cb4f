/*
 * Tests the fee estimator from the inside out: the counters of one horizon, the estimator fed with
 * blocks, the mempool's calls into it, the rounding of fee filters and the estimates file. Horizon
 * tests feed hand-picked counts to TxConfirmStats; estimator tests let BlockSimulation enter and
 * mine transactions until two fee rates have a known confirmation speed. Captured log lines and
 * the serialized image reveal counters that the estimates alone do not show. File tests build the
 * bytes field by field, change one thing and compare the estimator's image before and after.
 */
#include <policy/fees.h>

#include <logging.h>
#include <serialize.h>
#include <streams.h>
#include <test/util/fault_fileops.h>
#include <test/util/fee_estimator.h>
#include <test/util/files.h>
#include <test/util/mempool.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <txmempool.h>
#include <util/fileops.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace mempool_test;

// Top boundary of the bucket lists built here. The file reader refuses a highest boundary below
// it, so rates up to this value have a bucket to fall into.
constexpr double INF_BUCKET = 1e99;

/** Starts with "prefix". */
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

/** The first captured line starting with prefix; empty when none does. */
std::string LineStarting(const LogCapture& log, const std::string& prefix)
{
    for (const std::string& line : log.Lines()) {
        if (StartsWith(line, prefix)) return line;
    }
    return {};
}

/** The captured lines that report inconsistent removals. */
std::vector<std::string> ErrorLines(const LogCapture& log)
{
    std::vector<std::string> errors;
    for (const std::string& line : log.Lines()) {
        if (StartsWith(line, "Blockpolicy error")) errors.push_back(line);
    }
    return errors;
}

/** What the estimator would write now. */
std::string Image(const CBlockPolicyEstimator& estimator)
{
    // Comparing these bytes compares the stored state in one step: versions, heights, boundaries
    // and the three horizons. Transactions still being tracked have no field in the format, so a
    // difference in those alone does not show.
    CDataStream stream(STREAM_TYPE_DISK, 0);
    EXPECT_TRUE(estimator.Write(stream));
    return std::string(stream.begin(), stream.end());
}

/** Synthetic blocks in which four transactions at 20,000 confirm after 1 block and four at 2,000 after 10. */
class BlockSimulation : public fee_test::FeeBlockSimulation
{
public:
    using FeeBlockSimulation::FeeBlockSimulation;

    static constexpr CAmount HIGH = 20000;
    static constexpr CAmount LOW = 2000;

    void RunTwoSpeeds(int blocks)
    {
        // Entering comes before mining, so the fast four confirm in the block mined right after
        // them while the slow four wait for nine more. Once ten or more blocks have run, 9 x 4 =
        // 36 slow transactions are pending at the end, and they carry over into a following call.
        for (int i = 0; i < blocks; ++i) {
            for (int j = 0; j < 4; ++j) {
                Enter(HIGH, 1);
                Enter(LOW, 10);
            }
            Mine();
        }
    }
};

// --- One horizon ---------------------------------------------------------------

/** A horizon over the boundaries 1000, 2000 and 1e99. */
class feeest_stats : public ::testing::Test
{
protected:
    std::vector<double> buckets{1000, 2000, INF_BUCKET};
    // Repeats the boundaries of the vector with their indexes; the two must agree. A rate belongs
    // to the first boundary not below it, so 1500 goes to 2000, bucket 1.
    std::map<double, unsigned int> bucket_map{{1000, 0}, {2000, 1}, {INF_BUCKET, 2}};
};

TEST_F(feeest_stats, RatesFallInTheBucketOfTheBoundaryAtOrAboveThem)
{
    // After the buckets come the number of periods, the decay and the scale, which is the number
    // of blocks in one period. Periods times scale is the longest target the horizon can answer.
    TxConfirmStats stats(buckets, bucket_map, 2, 0.5, 1);
    const struct {
        double rate;
        unsigned int bucket;
    } cases[] = {
        {-5, 0}, {0, 0}, {1000, 0}, {1000.5, 1}, {2000, 1}, {2000.001, 2}, {9.2e18, 2},
    };
    // The returned index matters to callers: removeTx needs it back later to find the same
    // counter. Zero and negative rates land in the lowest bucket, and a rate equal to a boundary
    // stays in that boundary's bucket.
    for (const auto& c : cases) EXPECT_EQ(stats.AddUnconfirmed(7, c.rate), c.bucket) << c.rate;
}

TEST_F(feeest_stats, ConfirmationsCountFromTheirOwnPeriodOn)
{
    // Scale 2, three periods: a confirmation after 3 blocks is in period 2.
    TxConfirmStats stats(buckets, bucket_map, 3, 0.5, 2);
    // A confirmation after zero or a negative number of blocks is ignored, so even the total stays
    // at 0.
    stats.RecordConfirmation(0, 1500);
    stats.RecordConfirmation(-4, 1500);
    FeeEstimateDetail detail;
    EXPECT_EQ(stats.EstimateForTarget(6, 0.0001, 0.5, 10, &detail), -1);
    EXPECT_EQ(detail.fail.totalConfirmed, 0);

    // Three blocks at scale 2 round up to period 2. Target 2 looks at period 1 and misses it,
    // though the total already shows one confirmation; targets 3 and 4 look at period 2, target 6
    // at period 3, and these include it.
    stats.RecordConfirmation(3, 1500);
    EXPECT_EQ(stats.EstimateForTarget(2, 0.0001, 0.5, 10, &detail), -1) << "period 1 holds nothing";
    EXPECT_EQ(detail.fail.withinTarget, 0);
    EXPECT_EQ(detail.fail.totalConfirmed, 1);
    for (int target : {3, 4, 6}) {
        // The answer is an average, not a boundary: one confirmation at 1500 gives 1500, although
        // its bucket reaches from 1000 to 2000.
        EXPECT_EQ(stats.EstimateForTarget(target, 0.0001, 0.5, 10, &detail), 1500) << target;
        EXPECT_EQ(detail.pass.startRange, 1000);
        EXPECT_EQ(detail.pass.endRange, INF_BUCKET) << "the range grew from the empty top bucket";
        EXPECT_EQ(detail.scale, 2u);
    }

    // Beyond the horizon: counted as confirmed, within no target.
    TxConfirmStats late(buckets, bucket_map, 3, 0.5, 2);
    late.RecordConfirmation(7, 1500);
    EXPECT_EQ(late.EstimateForTarget(6, 0.0001, 0.5, 10, &detail), -1);
    EXPECT_EQ(detail.fail.withinTarget, 0);
    EXPECT_EQ(detail.fail.totalConfirmed, 1);

    // Targets outside the horizon have no estimate.
    EXPECT_EQ(stats.EstimateForTarget(0, 0.0001, 0.5, 10, nullptr), -1);
    EXPECT_EQ(stats.EstimateForTarget(7, 0.0001, 0.5, 10, nullptr), -1);
}

TEST_F(feeest_stats, RemovalsFailAfterWholePeriodsAndNeverGoNegative)
{
    // The error lines checked below belong to this log category, so it has to be on; otherwise an
    // empty list would prove nothing.
    LogCategoriesGuard categories(RADuz::ESTIMATEFEE);
    LogCapture log;
    // Scale 24, two periods: a ring of 48 heights.
    const auto left_after = [&](unsigned int waited, bool in_block) {
        TxConfirmStats stats(buckets, bucket_map, 2, 0.5, 24);
        const unsigned int bucket = stats.AddUnconfirmed(100, 1500);
        stats.removeTx(100, 100 + waited, bucket, in_block);
        FeeEstimateDetail row0, row1;
        stats.EstimateForTarget(24, 0, 0.5, 100 + waited, &row0);
        stats.EstimateForTarget(48, 0, 0.5, 100 + waited, &row1);
        return std::make_pair(row0.fail.leftMempool, row1.fail.leftMempool);
    };
    EXPECT_EQ(left_after(30, false), std::make_pair(1.0, 0.0));
    EXPECT_EQ(left_after(12, false), std::make_pair(0.0, 0.0));
    EXPECT_EQ(left_after(30, true), std::make_pair(0.0, 0.0));
    EXPECT_TRUE(ErrorLines(log).empty());

    // Best seen height 0: zero blocks old, taken from its ring row, no failure.
    TxConfirmStats fresh(buckets, bucket_map, 2, 0.5, 24);
    fresh.AddUnconfirmed(5, 1500);
    fresh.removeTx(5, 0, 1, false);
    EXPECT_TRUE(ErrorLines(log).empty());

    // Exactly a ring's length later it is among the old counts.
    TxConfirmStats stats(buckets, bucket_map, 2, 0.5, 24);
    stats.AddUnconfirmed(100, 1500);
    // Row 148 % 48 = 4 is also the row of height 100, so starting height 148 moves the transaction
    // from the ring to the old counts. The removal below has to look there, being 48 blocks late.
    stats.ResetBlockRow(148);
    stats.removeTx(100, 148, 1, true);
    EXPECT_TRUE(ErrorLines(log).empty());
    // Three removals with nothing left to remove, one for each kind of report: the old count is
    // already 0; height 120 is still in the ring, at row 120 % 48 = 24, which is empty; height 150
    // lies two blocks above the best seen one. The counters are unsigned in meaning, so they stay
    // at 0 and a line is logged.
    stats.removeTx(100, 148, 1, true);
    stats.removeTx(120, 148, 1, true);
    stats.removeTx(150, 148, 1, true);
    EXPECT_EQ(ErrorLines(log), (std::vector<std::string>{
                               "Blockpolicy error, mempool tx removed from >25 blocks,bucketIndex=1 already\n",
                               "Blockpolicy error, mempool tx removed from blockIndex=24,bucketIndex=1 already\n",
                               "Blockpolicy error, blocks ago is negative for mempool tx\n",
                           }));
}

// Below a full ring of heights the walk over the waiting rows must not wrap
// around and count a row twice: one transaction waiting is one in the pool.
TEST_F(feeest_stats, WaitingTransactionsCountOnceAtLowHeights)
{
    // Scale 2, three periods: a ring of 6 rows.
    const struct {
        // A transaction counts as waiting when block height minus entry height is at least the
        // target: entered at 3, block 4, it has waited 1 block, enough for target 1 but not for
        // target 2. Walking below height 0 with unsigned 32-bit heights would reach 4294967295,
        // which modulo 6 is row 3 again, so the first case would give 2 and the fifth 1.
        unsigned int entry_height;
        unsigned int block_height;
        int target;
        int waiting;
    } cases[] = {
        {3, 4, 1, 1}, {0, 2, 1, 1}, {1, 4, 2, 1}, {4, 4, 1, 0}, {3, 4, 2, 0}, {5, 9, 1, 1},
    };
    for (const auto& c : cases) {
        TxConfirmStats stats(buckets, bucket_map, 3, 0.5, 2);
        stats.AddUnconfirmed(c.entry_height, 1500);
        FeeEstimateDetail detail;
        EXPECT_EQ(stats.EstimateForTarget(c.target, 0.0001, 0.5, c.block_height, &detail), -1);
        EXPECT_EQ(detail.fail.inMempool, c.waiting) << "entered at " << c.entry_height << ", block " << c.block_height
                                                    << ", target " << c.target;
    }
}

TEST_F(feeest_stats, RangesGrowUntilTheyHoldEnoughData)
{
    // Four confirmations at 1500, two of them within 1 block; a range needs 4.
    TxConfirmStats stats(buckets, bucket_map, 4, 0.5, 1);
    // A confirmation after 1 block counts for all four periods, one after 3 blocks only for
    // periods 3 and 4. Target 1 therefore sees 2 of the 4.
    for (int i = 0; i < 2; ++i) {
        stats.RecordConfirmation(1, 1500);
        stats.RecordConfirmation(3, 1500);
    }
    FeeEstimateDetail detail;
    // 2 of 4: exactly the threshold passes. The range grew from the empty top
    // bucket; the cheapest bucket below never gathers enough and is reported failing.
    EXPECT_EQ(stats.EstimateForTarget(1, 2, 0.5, 10, &detail), 1500);
    EXPECT_EQ(detail.pass.startRange, 1000);
    EXPECT_EQ(detail.pass.endRange, INF_BUCKET);
    EXPECT_EQ(detail.pass.withinTarget, 2);
    EXPECT_EQ(detail.pass.totalConfirmed, 4);
    EXPECT_EQ(detail.fail.startRange, 0);
    EXPECT_EQ(detail.fail.endRange, 1000);
    EXPECT_EQ(detail.fail.totalConfirmed, 0);

    // Just above the threshold the range fails and keeps growing downwards.
    EXPECT_EQ(stats.EstimateForTarget(1, 2, 0.51, 10, &detail), -1);
    EXPECT_EQ(detail.pass.startRange, -1);
    EXPECT_EQ(detail.fail.startRange, 1000);
    EXPECT_EQ(detail.fail.endRange, INF_BUCKET);
    EXPECT_EQ(detail.fail.withinTarget, 2);
    EXPECT_EQ(detail.fail.totalConfirmed, 4);

    // The answer is the average rate in the bucket holding the median
    // confirmation of the cheapest passing range, counted from its cheap end.
    TxConfirmStats mixed(buckets, bucket_map, 4, 0.5, 1);
    // Each bucket alone is short of 4, so the range spans all three. Half of the 4 confirmations
    // is 2: the lowest bucket holds 1, the next brings the sum to 3, so the median lies there and
    // the answer is (1200 + 1800) / 2 = 1500. The 5000 in the top bucket does not pull it up.
    mixed.RecordConfirmation(1, 900);
    mixed.RecordConfirmation(1, 1200);
    mixed.RecordConfirmation(1, 1800);
    mixed.RecordConfirmation(1, 5000);
    EXPECT_EQ(mixed.EstimateForTarget(1, 2, 0.9, 10, &detail), 1500);
    EXPECT_EQ(detail.pass.startRange, 0);
    EXPECT_EQ(detail.pass.endRange, INF_BUCKET);
}

TEST(feeest_estimates, NoDataMeansNoEstimate)
{
    LogCategoriesGuard categories(RADuz::ESTIMATEFEE);
    LogCapture log;
    CBlockPolicyEstimator estimator;
    FeeEstimateDetail detail;
    // Without data the failing range covers all buckets, 0 to 1e99, while the pass range stays at
    // -1. The resulting -1 from the horizon reaches the caller as a rate of 0, but the log line
    // still prints the -1.
    EXPECT_EQ(estimator.estimateRawFee(5, 0.85, FeeEstimateHorizon::MED_HALFLIFE, &detail), CFeeRate(0));
    EXPECT_EQ(detail.pass.startRange, -1);
    EXPECT_EQ(detail.pass.endRange, -1);
    EXPECT_EQ(detail.pass.totalConfirmed, 0);
    EXPECT_EQ(detail.fail.startRange, 0);
    EXPECT_EQ(detail.fail.endRange, INF_BUCKET);
    EXPECT_EQ(detail.fail.totalConfirmed, 0);
    EXPECT_EQ(detail.decay, 0.9952);
    EXPECT_EQ(detail.scale, 2u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "FeeEst: 5 > 85% decay 0.99520: feerate: -1 from (-1 - -1) 0.00% 0.0/(0.0 0 mem 0.0 out) "
                              "Fail: (0 - 1e+99) 0.00% 0.0/(0.0 0 mem 0.0 out)\n");
}

// --- The estimator -------------------------------------------------------------

TEST(feeest_estimates, TracksOnlyEntriesAtTheBestSeenHeight)
{
    LogCategoriesGuard categories(RADuz::ESTIMATEFEE);
    LogCapture log;
    BlockSimulation sim(0);
    CBlockPolicyEstimator& estimator = sim.estimator;

    // Before any block of this run, with the tip at 50: neither tracked nor counted.
    const CTxMemPoolEntry early = sim.NewEntry(5000, 50);
    estimator.processTransaction(early, true);
    EXPECT_FALSE(estimator.forgetTx(early.GetTx().GetHash(), false));
    estimator.processConnectedBlock(50, {});
    EXPECT_TRUE(log.Contains("Blockpolicy estimates updated by 0 of 0 block txs, since last block 0 of 0 tracked, "
                             "mempool map size 0, max target 0 from current\n"));

    // Three entries, three treatments: the first matches the best seen height and is tracked; the
    // second matches but is not wanted as a sample, so it is only counted; the third is one block
    // older and is ignored. This is where "1 of 2 tracked" below comes from. Offering the first
    // one again logs an error and changes no count.
    const CTxMemPoolEntry tracked = sim.NewEntry(5000, 50);
    const CTxMemPoolEntry no_sample = sim.NewEntry(5000, 50);
    const CTxMemPoolEntry older = sim.NewEntry(5000, 49);
    estimator.processTransaction(tracked, true);
    estimator.processTransaction(no_sample, false);
    estimator.processTransaction(older, true);
    estimator.processTransaction(tracked, true);
    EXPECT_TRUE(log.Contains("Blockpolicy error mempool tx " + tracked.GetTx().GetHash().ToText() + " already being tracked\n"));

    // Blocks at or below the best seen height change nothing, not even the counters.
    const std::string before = Image(estimator);
    const size_t lines = log.Lines().size();
    estimator.processConnectedBlock(50, {&tracked});
    estimator.processConnectedBlock(12, {&tracked});
    EXPECT_EQ(Image(estimator), before);
    EXPECT_EQ(log.Lines().size(), lines);

    // Listed twice, counted once; the untracked entry is not counted.
    estimator.processConnectedBlock(51, {&tracked, &older, &tracked});
    EXPECT_TRUE(log.Contains("Blockpolicy first recorded height 51\n"));
    EXPECT_TRUE(log.Contains("Blockpolicy estimates updated by 1 of 3 block txs, since last block 1 of 2 tracked, "
                             "mempool map size 0, max target 0 from current\n"));
    // A confirmed transaction is no longer tracked, so there is nothing left to forget.
    EXPECT_FALSE(estimator.forgetTx(tracked.GetTx().GetHash(), false));
}

TEST(feeest_estimates, LearnsWhichRatesConfirmWithinWhichTargets)
{
    BlockSimulation sim;
    // Both rates keep a bucket to themselves, so the average in the bucket is the rate itself and
    // the results can be compared exactly. The low rate takes 10 blocks and therefore passes for
    // target 20 but not for target 2.
    sim.RunTwoSpeeds(100);
    const CBlockPolicyEstimator& estimator = sim.estimator;

    FeeEstimateCalc calc;
    EXPECT_EQ(estimator.estimateSmartFeeRate(2, &calc, false), CFeeRate(BlockSimulation::HIGH));
    EXPECT_EQ(calc.desiredTarget, 2);
    EXPECT_EQ(calc.returnedTarget, 2);
    EXPECT_NE(calc.reason, FeeReason::NONE);

    // Target 1 is answered as target 2.
    EXPECT_EQ(estimator.estimateSmartFeeRate(1, &calc, false), CFeeRate(BlockSimulation::HIGH));
    EXPECT_EQ(calc.desiredTarget, 1);
    EXPECT_EQ(calc.returnedTarget, 2);

    for (bool conservative : {false, true}) {
        EXPECT_EQ(estimator.estimateSmartFeeRate(20, &calc, conservative), CFeeRate(BlockSimulation::LOW));
        EXPECT_EQ(estimator.estimateSmartFeeRate(2, nullptr, conservative), CFeeRate(BlockSimulation::HIGH));
    }

    // Target 12 is the short horizon's last one and already covers the 10 blocks of the low rate;
    // 13 lies beyond it and gives 0. A threshold of 1.01 cannot be met, as no share of
    // confirmations exceeds 1.
    EXPECT_EQ(estimator.estimateRawFee(2, 0.95, FeeEstimateHorizon::SHORT_HALFLIFE), CFeeRate(BlockSimulation::HIGH));
    EXPECT_EQ(estimator.estimateRawFee(12, 0.95, FeeEstimateHorizon::SHORT_HALFLIFE), CFeeRate(BlockSimulation::LOW));
    EXPECT_EQ(estimator.estimateRawFee(48, 0.95, FeeEstimateHorizon::LONG_HALFLIFE), CFeeRate(BlockSimulation::LOW));
    EXPECT_EQ(estimator.estimateRawFee(2, 1.01, FeeEstimateHorizon::SHORT_HALFLIFE), CFeeRate(0));
    for (int target : {0, -1, 13}) {
        EXPECT_EQ(estimator.estimateRawFee(target, 0.95, FeeEstimateHorizon::SHORT_HALFLIFE), CFeeRate(0)) << target;
    }
}

TEST(feeest_estimates, TargetsAreClampedToTheUsableHistory)
{
    BlockSimulation sim;
    // Asks for a target, hands the rate out through the reference and returns the target actually
    // answered. The target asked for must come back unchanged even when the answer is for another
    // one.
    const auto returned = [&](int target, CFeeRate& rate) {
        FeeEstimateCalc calc;
        rate = sim.estimator.estimateSmartFeeRate(target, &calc, false);
        EXPECT_EQ(calc.desiredTarget, target);
        return calc.returnedTarget;
    };
    CFeeRate rate;

    // Outside 1..1008: rate 0, the target asked for comes back.
    for (int target : {0, -3, 1009}) {
        EXPECT_EQ(returned(target, rate), target);
        EXPECT_EQ(rate, CFeeRate(0));
    }

    // Less than 4 blocks of history: nothing to answer with.
    sim.RunTwoSpeeds(3);
    for (int target : {1, 2, 5, 1008}) {
        EXPECT_LE(returned(target, rate), 1) << target;
        EXPECT_EQ(rate, CFeeRate(0));
    }

    // History since the first recorded height (the block after the start) halved.
    sim.RunTwoSpeeds(57); // 59 blocks since
    // Half of 59, rounded down, is 29. A target of 1008 is lowered to it, which still covers the
    // 10 blocks of the low rate; targets up to 29 are answered as asked.
    EXPECT_EQ(returned(1008, rate), 29);
    EXPECT_EQ(rate, CFeeRate(BlockSimulation::LOW));
    EXPECT_EQ(returned(29, rate), 29);
    EXPECT_EQ(returned(3, rate), 3);
    EXPECT_EQ(rate, CFeeRate(BlockSimulation::HIGH));
}

TEST(feeest_estimates, HorizonsNamesAndUnknownHorizons)
{
    CBlockPolicyEstimator estimator;
    EXPECT_EQ(estimator.HighestTargetTracked(FeeEstimateHorizon::SHORT_HALFLIFE), 12u);
    EXPECT_EQ(estimator.HighestTargetTracked(FeeEstimateHorizon::MED_HALFLIFE), 48u);
    EXPECT_EQ(estimator.HighestTargetTracked(FeeEstimateHorizon::LONG_HALFLIFE), 1008u);
    // A value outside the enumeration, as a cast from a number can produce. Both functions must
    // throw for it, and the text is checked because it names the function that threw; ADD_FAILURE
    // covers a call that returns instead.
    const auto unknown = static_cast<FeeEstimateHorizon>(3);
    try {
        estimator.estimateRawFee(2, 0.5, unknown);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "CBlockPolicyEstimator::estimateRawFee unknown FeeEstimateHorizon");
    }
    try {
        estimator.HighestTargetTracked(unknown);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "CBlockPolicyEstimator::HighestTargetTracked unknown FeeEstimateHorizon");
    }
    EXPECT_EQ(FeeHorizonName(FeeEstimateHorizon::SHORT_HALFLIFE), "short");
    EXPECT_EQ(FeeHorizonName(FeeEstimateHorizon::MED_HALFLIFE), "medium");
    EXPECT_EQ(FeeHorizonName(FeeEstimateHorizon::LONG_HALFLIFE), "long");
    EXPECT_EQ(FeeHorizonName(static_cast<FeeEstimateHorizon>(7)), "unknown");
}

TEST(feeest_estimates, DroppingUnconfirmedRecordsTheWaitersAsFailures)
{
    LogCategoriesGuard categories(RADuz::ESTIMATEFEE);
    LogCapture log;
    CBlockPolicyEstimator empty;
    // With nothing tracked the call still logs its line, with a count of 0.
    empty.DropUnconfirmed();
    EXPECT_FALSE(LineStarting(log, "Recorded 0 unconfirmed txs from mempool in ").empty());

    BlockSimulation sim;
    sim.RunTwoSpeeds(30);
    // Pending: four slow ones from each of the 9 heights before the best seen one.
    FeeEstimateDetail detail;
    EXPECT_EQ(sim.estimator.estimateRawFee(1, 0.95, FeeEstimateHorizon::SHORT_HALFLIFE, &detail),
              CFeeRate(BlockSimulation::HIGH));
    // The slow transactions have waited 1 to 9 blocks, so for target 1 they all count as still
    // waiting: 9 heights of 4 each. None has left the pool so far.
    EXPECT_EQ(detail.fail.inMempool, 36);
    EXPECT_EQ(detail.fail.leftMempool, 0);

    // Each waiter is removed as not confirmed, which moves it from the waiting count to the
    // failures. No block is connected in between, so the same 36 reappears undiminished.
    sim.estimator.DropUnconfirmed();
    EXPECT_FALSE(LineStarting(log, "Recorded 36 unconfirmed txs from mempool in ").empty());
    sim.estimator.estimateRawFee(1, 0.95, FeeEstimateHorizon::SHORT_HALFLIFE, &detail);
    EXPECT_EQ(detail.fail.inMempool, 0);
    EXPECT_EQ(detail.fail.leftMempool, 36) << "those that waited a block or more";
}

// --- The mempool's calls ---------------------------------------------------------

TEST(feeest_mempool, PoolReportsAdditionsBlocksAndRemovals)
{
    LogCategoriesGuard categories(RADuz::ESTIMATEFEE);
    LogCapture log;
    CBlockPolicyEstimator estimator;
    // Sets the best seen height to 10, the height that the entries below carry. Entries at another
    // height would be ignored by the estimator.
    estimator.processConnectedBlock(10, {});
    CTxMemPool pool(&estimator);
    MwebParts mweb;
    uint32_t coins = 0;
    EntryMaker make;
    make.height = 10;

    const CTransactionRef in_block = MakeTx({ChainOutpoint(++coins)}, {1000});
    const CTransactionRef stays = MakeTx({ChainOutpoint(++coins)}, {1000});
    const CTransactionRef no_sample = MakeTx({ChainOutpoint(++coins)}, {1000});
    const Kernel kernel = mweb.NewKernel(100);
    // This transaction is never listed in a block by its id. The block below carries its kernel,
    // and that is what confirms it.
    const CTransactionRef by_kernel = MakeTx({ChainOutpoint(++coins)}, {1000}, MwebParts::Body({}, {mweb.NewOutput()}, {kernel}));
    const Kernel kernel2 = mweb.NewKernel(100);
    const CTransactionRef both_ways = MakeTx({ChainOutpoint(++coins)}, {1000}, MwebParts::Body({}, {mweb.NewOutput()}, {kernel2}));
    {
        LOCK(pool.m_pool_mutex);
        for (const CTransactionRef& tx : {in_block, stays, by_kernel, both_ways}) pool.AddEntryWithAncestors(make(tx));
        pool.AddEntryWithAncestors(make(no_sample), false);

        // The block confirms one transaction by id and one by kernel, hence 2 of 2. Five were
        // added since the last block and four of them were offered as samples, hence 4 of 5. Two
        // remain tracked: the one that stays and the one found both ways later.
        pool.RemoveConfirmed(MakeBlock({in_block}, {kernel}), 11);
    }
    EXPECT_TRUE(log.Contains("Blockpolicy estimates updated by 2 of 2 block txs, since last block 4 of 5 tracked, "
                             "mempool map size 2, max target 0 from current\n"));

    {
        LOCK(pool.m_pool_mutex);
        // Expiry must reach the estimator as well, otherwise the map would still hold one entry
        // after the next block.
        pool.removeRecursive(*stays, MemPoolRemovalReason::Expiry);
        // The transaction is in the block by id and by kernel, so it is reported twice and counted
        // once: 1 of 2. Only the entry added without a sample is left in the pool.
        pool.RemoveConfirmed(MakeBlock({both_ways}, {kernel2}), 12);
    }
    EXPECT_TRUE(log.Contains("Blockpolicy estimates updated by 1 of 2 block txs, since last block 0 of 0 tracked, "
                             "mempool map size 0, max target 0 from current\n"));
    EXPECT_EQ(pool.EntryCount(), 1u);
}

// --- Fee-filter rounding -----------------------------------------------------------

TEST(feeest_quantizer, RoundsToTheBoundaryAboveOrBelow)
{
    FeeFilterQuantizer quantizer(CFeeRate(1000));

    // Walking down from above every boundary visits each boundary once.
    std::vector<CAmount> boundaries;
    // An amount above the largest boundary has nothing above it, so the result is the largest
    // boundary itself and gives the walk a fixed start.
    CAmount at = quantizer.Round(std::numeric_limits<CAmount>::max());
    boundaries.push_back(at);
    while (at > 0) {
        CAmount next;
        // Rounding a boundary returns at random either that boundary or the next lower one.
        // Repeating until the value drops makes the walk visit them one by one without depending
        // on the random sequence. It must end at 0, because 0 rounds to itself.
        do {
            next = quantizer.Round(at);
            ASSERT_TRUE(next == at || next < at);
        } while (next == at);
        boundaries.push_back(at = next);
    }
    ASSERT_EQ(boundaries.size(), 105u);
    EXPECT_EQ(boundaries[0], 9170997) << "the largest boundary, truncated";
    // The boundaries start at half the given rate, 500, and grow by a tenth: 550, 605, then 665.5
    // cut to 665. Zero is a boundary of its own below them.
    EXPECT_EQ(std::vector<CAmount>(boundaries.end() - 5, boundaries.end()), (std::vector<CAmount>{665, 605, 550, 500, 0}));

    std::set<CAmount> seen;
    // The result is random, so one call proves little. 200 calls are made so that both neighbours
    // turn up; a third value would fail the comparison.
    for (int i = 0; i < 200; ++i) seen.insert(quantizer.Round(550));
    EXPECT_EQ(seen, (std::set<CAmount>{500, 550}));
    for (CAmount amount : {CAmount(0), CAmount(-7)}) EXPECT_EQ(quantizer.Round(amount), 0);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(quantizer.Round(100000000), 9170997);

    // Rates up to 3 per 1000 bytes start the boundaries at 1.
    FeeFilterQuantizer tiny(CFeeRate(3));
    for (int i = 0; i < 20; ++i) {
        // The amount 1 is itself a boundary, with 0 as the one below, so these two are the
        // possible results.
        const CAmount r = tiny.Round(1);
        EXPECT_TRUE(r == 0 || r == 1) << r;
    }
}

// --- fee_estimates.dat --------------------------------------------------------------

/** One stored horizon, field by field. */
struct HorizonImage {
    double decay;
    uint32_t scale;
    std::vector<double> sums;
    std::vector<double> counts;
    std::vector<std::vector<double>> conf;
    std::vector<std::vector<double>> fail;

    // Counts run 1.25, 2.25, 3.25 and so on, and the sums are 1500 times as large, so the average
    // rate is 1500 in every bucket. Each period's row repeats the counts, which means everything
    // confirmed within the first period. The fractions show whether stored values survive a round
    // trip without rounding.
    static HorizonImage Filled(size_t buckets, size_t periods, uint32_t scale, double decay)
    {
        HorizonImage h{decay, scale, {}, {}, {}, {}};
        for (size_t j = 0; j < buckets; ++j) {
            h.counts.push_back(1.25 + j);
            h.sums.push_back(h.counts.back() * 1500);
        }
        h.conf.assign(periods, h.counts);
        h.fail.assign(periods, std::vector<double>(buckets, 0.5));
        return h;
    }
};

/** A stored file, field by field: small horizons over three buckets. */
struct FileImage {
    // The defaults form a valid file: the first two numbers are the oldest version able to read it
    // and the version that wrote it, and the heights keep first <= best <= best seen, 200, 290 and
    // 300. Tests change one field at a time from here.
    int32_t required{149900};
    int32_t wrote{210400};
    uint32_t best_seen{300};
    uint32_t first{200};
    uint32_t best{290};
    std::vector<double> buckets{1000, 2000, INF_BUCKET};
    HorizonImage medium{HorizonImage::Filled(3, 3, 2, 0.9)};
    HorizonImage shorter{HorizonImage::Filled(3, 2, 1, 0.8)};
    HorizonImage longer{HorizonImage::Filled(3, 4, 3, 0.99)};

    std::string Bytes() const
    {
        CDataStream s(STREAM_TYPE_DISK, 0);
        // The order is the file format: header, boundaries, then the medium horizon before the
        // short and the long one. Reordering the loop would change which horizon a stored block of
        // data belongs to.
        s << required << wrote << best_seen << first << best << buckets;
        for (const HorizonImage* h : {&medium, &shorter, &longer}) s << h->decay << h->scale << h->sums << h->counts << h->conf << h->fail;
        return std::string(s.begin(), s.end());
    }

    /** Boundaries 1, 2, ... n-1 and 1e99, with horizons to match. */
    void SetBuckets(size_t n)
    {
        buckets.clear();
        for (size_t i = 1; i < n; ++i) buckets.push_back(double(i));
        buckets.push_back(INF_BUCKET);
        // The horizons are rebuilt with the new width, so that a changed bucket count is not
        // mistaken for a mismatch between rows and boundaries. With n = 1 the list holds the top
        // boundary alone.
        medium = HorizonImage::Filled(n, 3, 2, 0.9);
        shorter = HorizonImage::Filled(n, 2, 1, 0.8);
        longer = HorizonImage::Filled(n, 4, 3, 0.99);
    }
};

class feeest_file : public ::testing::Test
{
protected:
    TempDir dir;
    fs::path path{dir.path() / FEE_ESTIMATES_FILENAME};

    /** Reads bytes as the estimates file into estimator. */
    bool ReadBytes(CBlockPolicyEstimator& estimator, const std::string& bytes)
    {
        WriteFile(path, bytes);
        return ReadFeeEstimates(estimator, path);
    }

    /** The names in the directory. */
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(fs::PathToString(entry.path().filename()));
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(feeest_file, FreshEstimatorWritesTheBuiltInLayout)
{
    CBlockPolicyEstimator fresh;
    ASSERT_TRUE(WriteFeeEstimates(fresh, path));
    const std::string bytes = ReadFile(path);
    // The size follows from the layout. Versions and heights take 20 bytes, and a row of 190
    // doubles with its length byte takes 1521. The horizons have 24, 12 and 42 periods and take
    // 76064, 39560 and 130820 bytes; with the 1541 bytes before them that makes 247985.
    ASSERT_EQ(bytes.size(), 247985u);
    EXPECT_EQ(Names(), std::vector<std::string>{"fee_estimates.dat"});

    // Versions 149900 and 210400, all heights 0, 190 boundaries from 1000 up to 1e99.
    CDataStream s(Span<const char>(bytes.data(), bytes.size()), STREAM_TYPE_DISK, 0);
    int32_t required, wrote;
    uint32_t best_seen, first, best;
    std::vector<double> buckets;
    s >> required >> wrote >> best_seen >> first >> best >> buckets;
    EXPECT_EQ(required, 149900);
    EXPECT_EQ(wrote, 210400);
    EXPECT_EQ(best_seen + first + best, 0u);
    ASSERT_EQ(buckets.size(), 190u);
    EXPECT_EQ(buckets[0], 1000);
    // Neighbouring boundaries differ by a factor of 1.05. After 188 such steps from 1000 the value
    // is close to 9.63 million, which is checked as a range because the repeated products are not
    // exact; the top boundary then follows.
    EXPECT_EQ(buckets[1], 1050);
    EXPECT_LT(buckets[188], 9.63e6);
    EXPECT_GT(buckets[188], 9.62e6);
    EXPECT_EQ(buckets[189], INF_BUCKET);
    double decay;
    uint32_t scale;
    s >> decay >> scale;
    EXPECT_EQ(decay, 0.9952) << "the medium horizon comes first";
    EXPECT_EQ(scale, 2u);

    // Read back, the empty history counts for nothing.
    CBlockPolicyEstimator loaded;
    ASSERT_TRUE(ReadFeeEstimates(loaded, path));
    FeeEstimateCalc calc;
    loaded.estimateSmartFeeRate(10, &calc, false);
    EXPECT_EQ(calc.returnedTarget, 0);
}

TEST_F(feeest_file, WriteReadWriteIsByteIdentical)
{
    BlockSimulation sim;
    sim.RunTwoSpeeds(60);
    sim.estimator.DropUnconfirmed(); // as at shutdown: the loaded copy tracks nothing either
    ASSERT_TRUE(WriteFeeEstimates(sim.estimator, path));
    const std::string first = ReadFile(path);
    // The file holds the serialized estimator and nothing else, no extra header or checksum.
    EXPECT_EQ(first, Image(sim.estimator));

    CBlockPolicyEstimator loaded;
    ASSERT_TRUE(ReadFeeEstimates(loaded, path));
    ASSERT_TRUE(WriteFeeEstimates(loaded, path));
    EXPECT_EQ(ReadFile(path), first);

    // The same answers from the loaded history (the range written was this run's).
    for (int target : {2, 5, 20, 1008}) {
        FeeEstimateCalc a, b;
        EXPECT_EQ(loaded.estimateSmartFeeRate(target, &b, true), sim.estimator.estimateSmartFeeRate(target, &a, true));
        EXPECT_EQ(b.returnedTarget, a.returnedTarget);
    }
}

TEST_F(feeest_file, LoadedHistoryCountsForNothingAfter6048Blocks)
{
    BlockSimulation sim;
    sim.RunTwoSpeeds(60); // a range of 59 blocks up to sim.height
    ASSERT_TRUE(WriteFeeEstimates(sim.estimator, path));
    CBlockPolicyEstimator loaded;
    ASSERT_TRUE(ReadFeeEstimates(loaded, path));

    // The highest target is used as a probe: it is lowered to half the usable history, so the
    // returned target measures that history, here 59 / 2 = 29, and 0 once it is gone.
    const auto usable = [&] {
        FeeEstimateCalc calc;
        loaded.estimateSmartFeeRate(1008, &calc, false);
        return calc.returnedTarget;
    };
    EXPECT_EQ(usable(), 29);
    // The blocks are empty, so they start no record of this run and the loaded range stays the one
    // source of history. An age of exactly 6048 blocks is still accepted; one block more is not.
    loaded.processConnectedBlock(sim.height + 6048, {});
    EXPECT_EQ(usable(), 29);
    loaded.processConnectedBlock(sim.height + 6049, {});
    EXPECT_EQ(usable(), 0);
}

TEST_F(feeest_file, AcceptedFilesAreTakenAsStored)
{
    // Several of these sit exactly on a limit: 2 and 1000 buckets, 42 periods of 24 blocks = 1008,
    // and a range that ends at the best seen height. The next value beyond most of them appears
    // among the refused files.
    const struct {
        const char* name;
        std::function<void(FileImage&)> change;
    } cases[] = {
        {"as built", [](FileImage&) {}},
        {"two buckets", [](FileImage& f) { f.SetBuckets(2); }},
        {"1000 buckets", [](FileImage& f) { f.SetBuckets(1000); }},
        {"decay 0.5", [](FileImage& f) { f.longer.decay = 0.5; }},
        {"scale 24, 42 periods", [](FileImage& f) { f.longer = HorizonImage::Filled(3, 42, 24, 0.99); }},
        {"range ending at the best seen height", [](FileImage& f) { f.first = f.best = f.best_seen; }},
        {"highest boundary infinite", [](FileImage& f) { f.buckets.back() = std::numeric_limits<double>::infinity(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileImage image;
        c.change(image);
        CBlockPolicyEstimator estimator;
        ASSERT_TRUE(ReadBytes(estimator, image.Bytes()));
        // The estimator has seen no block since loading, so it must write back the stored heights,
        // boundaries and counts unchanged, whatever layout a new estimator would have used.
        EXPECT_EQ(Image(estimator), image.Bytes());
    }
}

TEST_F(feeest_file, RefusedFilesLeaveTheEstimatorUnchanged)
{
    const std::string unreadable = "CBlockPolicyEstimator::Read(): unable to read policy estimator data (non-fatal): ";
    const auto corrupt = [&](const std::string& why) { return unreadable + "Corrupt estimates file. " + why + "\n"; };
    const std::string valid = FileImage{}.Bytes();

    // Each case breaks one rule and leaves the rest consistent, so that the logged reason points
    // at that rule: 43 periods of 24 blocks are 1032, above 1008, and 1001 buckets come with rows
    // of matching width. A value that is not a number compares false with everything, so the range
    // checks have to be written such that it fails them.
    const struct {
        const char* name;
        std::function<std::string()> bytes;
        std::string log;
    } cases[] = {
        {"up-version", [] { FileImage f; f.required = 210401; return f.Bytes(); },
         "ERROR: CBlockPolicyEstimator::Read(): up-version (210401) fee estimate file\n"},
        {"first above best", [] { FileImage f; f.first = 10; f.best = 5; return f.Bytes(); },
         corrupt("Historical block range for estimates is invalid")},
        {"best above best seen", [] { FileImage f; f.best = 301; return f.Bytes(); },
         corrupt("Historical block range for estimates is invalid")},
        {"one bucket", [] { FileImage f; f.SetBuckets(1); return f.Bytes(); },
         corrupt("Must have between 2 and 1000 feerate buckets")},
        {"1001 buckets", [] { FileImage f; f.SetBuckets(1001); return f.Bytes(); },
         corrupt("Must have between 2 and 1000 feerate buckets")},
        {"repeated boundary", [] { FileImage f; f.buckets = {1000, 1000, INF_BUCKET}; return f.Bytes(); },
         corrupt("Feerate buckets must be strictly ascending")},
        {"falling boundaries", [] { FileImage f; f.buckets = {2000, 1000, INF_BUCKET}; return f.Bytes(); },
         corrupt("Feerate buckets must be strictly ascending")},
        {"boundary not a number", [] { FileImage f; f.buckets[1] = std::nan(""); return f.Bytes(); },
         corrupt("Feerate buckets must be strictly ascending")},
        {"highest boundary below 1e99", [] { FileImage f; f.buckets.back() = 1e98; return f.Bytes(); },
         corrupt("Highest feerate bucket must be at least 1e99")},
        {"decay 0", [] { FileImage f; f.shorter.decay = 0; return f.Bytes(); },
         corrupt("Decay must be between 0 and 1 (non-inclusive)")},
        {"decay 1", [] { FileImage f; f.longer.decay = 1; return f.Bytes(); },
         corrupt("Decay must be between 0 and 1 (non-inclusive)")},
        {"decay not a number", [] { FileImage f; f.medium.decay = std::nan(""); return f.Bytes(); },
         corrupt("Decay must be between 0 and 1 (non-inclusive)")},
        {"scale 0", [] { FileImage f; f.medium.scale = 0; return f.Bytes(); }, corrupt("Scale must be non-zero")},
        {"short fee-rate sums", [] { FileImage f; f.longer.sums.pop_back(); return f.Bytes(); },
         corrupt("Mismatch in feerate average bucket count")},
        {"short counts", [] { FileImage f; f.shorter.counts.pop_back(); return f.Bytes(); },
         corrupt("Mismatch in tx count bucket count")},
        {"scale 24, 43 periods", [] { FileImage f; f.longer = HorizonImage::Filled(3, 43, 24, 0.99); return f.Bytes(); },
         corrupt(" Must maintain estimates for between 1 and 1008 (one week) confirms")},
        {"no periods", [] { FileImage f; f.medium = HorizonImage::Filled(3, 0, 2, 0.9); return f.Bytes(); },
         corrupt(" Must maintain estimates for between 1 and 1008 (one week) confirms")},
        {"short confirmation row", [] { FileImage f; f.medium.conf[2].pop_back(); return f.Bytes(); },
         corrupt("Mismatch in feerate conf average bucket count")},
        {"failure rows missing", [] { FileImage f; f.medium.fail.pop_back(); return f.Bytes(); },
         corrupt("Mismatch in confirms tracked for failures")},
        {"long failure row", [] { FileImage f; f.longer.fail[0].push_back(1); return f.Bytes(); },
         corrupt("Mismatch in one of failure average bucket counts")},
        {"cut in the long horizon", [&] { return valid.substr(0, valid.size() - 5); },
         unreadable + "CAutoFile::read: end of file"},
        {"count too large",
         [] {
             FileImage f;
             CDataStream s(STREAM_TYPE_DISK, 0);
             // A valid header and boundaries, then a decay and scale, so that the reader gets as
             // far as the first row of the medium horizon. The length written next is one above
             // the 33554432 that the compact size reader accepts, so it is refused before a row is
             // read.
             s << f.required << f.wrote << f.best_seen << f.first << f.best << f.buckets << 0.5 << uint32_t{1};
             WriteCompactSize(s, 33554433);
             return std::string(s.begin(), s.end());
         },
         unreadable + "ReadCompactSize(): size too large"},
        {"empty file", [] { return std::string(); }, unreadable + "CAutoFile::read: end of file"},
    };

    // The estimator is given real history first. With an empty one, a failed read that cleared the
    // data could not be told from one that left it alone, which is also why the estimate must not
    // be 0.
    BlockSimulation sim;
    sim.RunTwoSpeeds(20);
    const std::string before = Image(sim.estimator);
    const CFeeRate estimate = sim.estimator.estimateRawFee(2, 0.85, FeeEstimateHorizon::SHORT_HALFLIFE);
    ASSERT_NE(estimate, CFeeRate(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(ReadBytes(sim.estimator, c.bytes()));
        // Stream errors may carry the standard library's description after the text.
        ASSERT_EQ(log.Lines().size(), 1u);
        // The comparison is by prefix, and exactly one line is allowed, so a failure may not be
        // reported twice.
        EXPECT_TRUE(StartsWith(log.Lines()[0], c.log)) << log.Lines()[0];
        EXPECT_EQ(Image(sim.estimator), before);
    }
    EXPECT_EQ(sim.estimator.estimateRawFee(2, 0.85, FeeEstimateHorizon::SHORT_HALFLIFE), estimate);

    // A file of the old kind is skipped and reported as read.
    FileImage old;
    // One below 149900, the lowest value accepted. Unlike a damaged file, this returns true, yet
    // nothing is loaded: true does not mean that the estimator changed.
    old.required = 149899;
    LogCapture log;
    EXPECT_TRUE(ReadBytes(sim.estimator, old.Bytes()));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Read: incompatible old fee estimation data (non-fatal). Version: 149899\n"});
    EXPECT_EQ(Image(sim.estimator), before);

    // No file: nothing to read, nothing logged.
    fs::remove(path);
    EXPECT_FALSE(ReadFeeEstimates(sim.estimator, path));
    // The same capture is still running, so a count of 1 means that the missing file added no line
    // to the one from the old file.
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(feeest_file, StoredHorizonsOfOtherLengthsAnswerWithinTheirOwn)
{
    // A short horizon longer than the medium one: the conservative estimate
    // asks the medium horizon for a target beyond it.
    FileImage image;
    image.first = 100;
    // The length of a horizon is periods times scale: 42 x 24 = 1008 for the short one, 1 for the
    // medium one and 2 for the long one. The usual order of lengths is turned around, so code may
    // not assume that the medium horizon covers what the short one does.
    image.shorter = HorizonImage::Filled(3, 42, 24, 0.99);
    image.medium = HorizonImage::Filled(3, 1, 1, 0.9);
    image.longer = HorizonImage::Filled(3, 2, 1, 0.9);
    CBlockPolicyEstimator estimator;
    ASSERT_TRUE(ReadBytes(estimator, image.Bytes()));
    for (int target = 1; target <= 2; ++target) {
        FeeEstimateCalc calc;
        const CFeeRate rate = estimator.estimateSmartFeeRate(target, &calc, true);
        // Target 1 is raised to 2, which is also the long horizon's last target, so both rounds
        // return 2. The average is 1500 in every bucket, so the rate does not depend on which
        // range passes.
        EXPECT_EQ(calc.returnedTarget, 2);
        EXPECT_EQ(rate, CFeeRate(1500)) << "the medium horizon's answer";
    }
}

TEST_F(feeest_file, FailedWritesKeepTheOldFile)
{
    using Op = FaultInjectingFileOps::Op;
    CBlockPolicyEstimator fresh;
    ASSERT_TRUE(WriteFeeEstimates(fresh, path));
    // The old file comes from an empty estimator and the new data from a run of 10 blocks, so
    // their bytes differ and a replaced file would be noticed.
    const std::string old_bytes = ReadFile(path);
    BlockSimulation sim;
    sim.RunTwoSpeeds(10);

    const std::string shutdown_line = "Shutdown: Failed to write fee estimates to " + fs::PathToString(path) + "\n";
    // One failure for each step of the write. A failed write is reported by the estimator itself,
    // the other steps by the caller with the path, and in each case just one line may appear.
    const struct {
        Op op;
        std::string log;
    } cases[] = {
        {Op::OPEN, shutdown_line},
        {Op::WRITE, "CBlockPolicyEstimator::Write(): unable to write policy estimator data (non-fatal)\n"},
        {Op::SYNC, shutdown_line},
        {Op::RENAME, shutdown_line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.op));
        FaultInjectingFileOps ops;
        // Declared after the operations it installs, so it is destroyed first and they are no
        // longer in use when they go away.
        util::ScopedFileOps use(ops);
        ops.FailCall(c.op, 1, ENOSPC);
        LogCapture log;
        EXPECT_FALSE(WriteFeeEstimates(sim.estimator, path));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.log});
        EXPECT_EQ(ReadFile(path), old_bytes);
        // No temporary file may remain either, whichever step failed.
        EXPECT_EQ(Names(), std::vector<std::string>{"fee_estimates.dat"});
    }
    CBlockPolicyEstimator loaded;
    EXPECT_TRUE(ReadFeeEstimates(loaded, path));

    // A temporary file left by an earlier crash is replaced.
    WriteFile(dir.path() / "fee_estimates.dat.new", "partial");
    ASSERT_TRUE(WriteFeeEstimates(sim.estimator, path));
    EXPECT_EQ(ReadFile(path), Image(sim.estimator));
    EXPECT_EQ(Names(), std::vector<std::string>{"fee_estimates.dat"});
}

TEST_F(feeest_file, CrashAtAnyPointLeavesTheOldOrTheNewFile)
{
    CBlockPolicyEstimator fresh;
    ASSERT_TRUE(WriteFeeEstimates(fresh, path));
    const std::string old_bytes = ReadFile(path);
    BlockSimulation sim;
    sim.RunTwoSpeeds(10);
    const std::string new_bytes = Image(sim.estimator);

    int calls;
    {
        FaultInjectingFileOps ops;
        util::ScopedFileOps use(ops);
        // A run without faults counts the calls that change state. It writes the same empty
        // estimator, so the old file's contents are unchanged afterwards.
        ASSERT_TRUE(WriteFeeEstimates(fresh, path));
        calls = ops.StateChangingCalls();
    }
    // Guards the loop below: with hardly any calls counted, it would pass without testing much.
    ASSERT_GT(calls, 3);
    // Crashes at each call in turn. The extra round, n = calls + 1, never reaches its crash and
    // shows that the write succeeds when left alone.
    for (int n = 1; n <= calls + 1; ++n) {
        SCOPED_TRACE(n);
        // Restores the starting point, since an earlier round may have left another state behind.
        // It runs before the faulty operations are installed.
        WriteFile(path, old_bytes);
        FaultInjectingFileOps ops;
        {
            util::ScopedFileOps use(ops);
            ops.CrashAtCall(n);
            LogCapture quiet;
            EXPECT_EQ(WriteFeeEstimates(sim.estimator, path), n > calls);
            ops.PowerCut();
        }
        const std::string after = ReadFile(path);
        // Old bytes are expected even when the crash hits the last call, so the new file counts as
        // written only once that call is done. In no round may a mixture or a shortened file
        // appear.
        EXPECT_EQ(after, n > calls ? new_bytes : old_bytes);
        CBlockPolicyEstimator loaded;
        EXPECT_TRUE(ReadFeeEstimates(loaded, path));
    }
}

} // namespace
