/*
 * Runs the versionbits state machine over synthetic chains made of whole 144-block periods and
 * compares the deployment state at period boundaries. A test builds parameters, appends periods
 * with a chosen number of signalling blocks and block time, then asks the state cache about a
 * block index. The answer holds for the block after the index passed in, so index 143 gives the
 * state of the period that starts at 144. States change between periods, so a test needs full
 * periods behind the index it asks about.
 */
#include <chain.h>
#include <consensus/params.h>
#include <test/util/index_chain.h>
#include <versionbits.h>

#include <gtest/gtest.h>

namespace {

constexpr int PERIOD = 144;
// Three quarters of the window: 144 * 3 / 4 = 108.
constexpr int THRESHOLD = 108;
constexpr int BIT = 4;
// Bit 4 adds the value 16 beneath the top-bits pattern; NO_SIGNAL carries the same pattern without
// it, so the two differ in this bit alone.
constexpr int32_t SIGNAL = VERSIONBITS_TOP_BITS | (1 << BIT);
constexpr int32_t NO_SIGNAL = VERSIONBITS_TOP_BITS;

Consensus::Params MakeParams(int64_t start, int64_t timeout, int64_t start_height = 0, int64_t timeout_height = 0)
{
    Consensus::Params params;
    params.nSignalWindow = PERIOD;
    params.nActivationThreshold = THRESHOLD;
    auto& dep = params.deployments[Consensus::DEPLOYMENT_MWEB];
    dep.nBit = BIT;
    dep.nStartTime = start;
    dep.nTimeout = timeout;
    dep.nStartHeight = start_height;
    dep.nTimeoutHeight = timeout_height;
    return params;
}

/** Appends one period in which the first `signalling` blocks signal. */
void AppendPeriod(TestChain& chain, int signalling, uint32_t time)
{
    // The version is chosen before each Append. With signalling = 108, blocks 0 to 107 of the
    // period signal and the last 36 do not.
    for (int i = 0; i < PERIOD; ++i) {
        chain.nVersion = i < signalling ? SIGNAL : NO_SIGNAL;
        chain.Append(time);
    }
}

// prev is the parent of the block being asked about; nullptr stands for the parent of the genesis
// block.
ThresholdState StateAfter(DeploymentStateCache& cache, const Consensus::Params& params, const CBlockIndex* prev)
{
    return cache.State(prev, params, Consensus::DEPLOYMENT_MWEB);
}

TEST(VersionBits, SpecialStartValues)
{
    DeploymentStateCache cache;
    const auto always = MakeParams(Consensus::VersionBitsDeployment::START_ALWAYS, Consensus::VersionBitsDeployment::TIMEOUT_NONE);
    const auto never = MakeParams(Consensus::VersionBitsDeployment::START_NEVER, Consensus::VersionBitsDeployment::TIMEOUT_NONE);
    const auto normal = MakeParams(1000, 2000);
    EXPECT_EQ(StateAfter(cache, always, nullptr), ThresholdState::ACTIVE);
    EXPECT_EQ(StateAfter(cache, never, nullptr), ThresholdState::FAILED);
    EXPECT_EQ(StateAfter(cache, normal, nullptr), ThresholdState::DEFINED);
    EXPECT_EQ(cache.StateSinceHeight(nullptr, always, Consensus::DEPLOYMENT_MWEB), 0);
    EXPECT_EQ(cache.StateSinceHeight(nullptr, never, Consensus::DEPLOYMENT_MWEB), 0);
}

TEST(VersionBits, ThresholdBoundary)
{
    // One block below the threshold and exactly at it. Cache and chain are built inside the loop,
    // so no state from the 107 pass reaches the 108 pass.
    for (int signalling : {THRESHOLD - 1, THRESHOLD}) {
        DeploymentStateCache cache;
        const auto params = MakeParams(1000, Consensus::VersionBitsDeployment::TIMEOUT_NONE);
        TestChain chain(0);
        AppendPeriod(chain, 0, 2000);          // 0..143: started from the next period
        AppendPeriod(chain, signalling, 2000); // 144..287
        EXPECT_EQ(StateAfter(cache, params, chain[143]), ThresholdState::STARTED);
        const ThresholdState after = StateAfter(cache, params, chain[287]);
        if (signalling >= THRESHOLD) {
            EXPECT_EQ(after, ThresholdState::LOCKED_IN);
            AppendPeriod(chain, 0, 2000);
            EXPECT_EQ(StateAfter(cache, params, chain[431]), ThresholdState::ACTIVE);
            EXPECT_EQ(cache.StateSinceHeight(chain[431], params, Consensus::DEPLOYMENT_MWEB), 432);
            // Index 300 lies in the locked-in period 288 to 431, so its answer stays 288 although
            // the chain has since reached the active period.
            EXPECT_EQ(cache.StateSinceHeight(chain[300], params, Consensus::DEPLOYMENT_MWEB), 288);
        } else {
            EXPECT_EQ(after, ThresholdState::STARTED);
        }
    }
}

TEST(VersionBits, SignalNeedsTopBits001)
{
    DeploymentStateCache cache;
    const auto params = MakeParams(1000, Consensus::VersionBitsDeployment::TIMEOUT_NONE);
    TestChain chain(0);
    AppendPeriod(chain, 0, 2000);
    chain.nVersion = 0x60000000 | (1 << BIT); // top bits 011 do not count
    for (int i = 0; i < PERIOD; ++i) chain.Append(2000);
    EXPECT_EQ(StateAfter(cache, params, chain.Tip()), ThresholdState::STARTED);
    // Index 150 is the seventh block of the period that starts at 144. The threshold is still
    // reachable, as 137 blocks remain and 108 are needed.
    const DeploymentSignalStats stats = DeploymentStateCache::Statistics(chain[150], params, Consensus::DEPLOYMENT_MWEB);
    EXPECT_EQ(stats.elapsed, 7);
    EXPECT_EQ(stats.count, 0);
    EXPECT_TRUE(stats.possible);
}

TEST(VersionBits, TimeBasedStartAndTimeoutInOnePeriodFails)
{
    DeploymentStateCache cache;
    const auto params = MakeParams(1000, 1500);
    TestChain chain(0);
    AppendPeriod(chain, 0, 500);  // median time below start
    AppendPeriod(chain, 0, 2000); // passes start and timeout
    AppendPeriod(chain, 0, 2000);
    AppendPeriod(chain, 0, 2000);
    EXPECT_EQ(StateAfter(cache, params, chain[143]), ThresholdState::DEFINED);
    // The period ending at 287 passes both the start of 1000 and the timeout of 1500, yet the
    // state moves one step per period: first STARTED, then FAILED at the next boundary.
    EXPECT_EQ(StateAfter(cache, params, chain[287]), ThresholdState::STARTED);
    EXPECT_EQ(StateAfter(cache, params, chain[431]), ThresholdState::FAILED);
    EXPECT_EQ(StateAfter(cache, params, chain[575]), ThresholdState::FAILED);
}

TEST(VersionBits, HeightBasedLocksInAtTimeoutWithoutSignal)
{
    DeploymentStateCache cache;
    const auto params = MakeParams(0, 0, 0, 0);
    TestChain chain(0);
    for (int p = 0; p < 4; ++p) AppendPeriod(chain, 0, 2000);
    EXPECT_EQ(StateAfter(cache, params, nullptr), ThresholdState::DEFINED);
    EXPECT_EQ(StateAfter(cache, params, chain[142]), ThresholdState::DEFINED); // heights 0..143
    // With both heights zero, the deployment starts at the first boundary, and the timeout locks
    // it in one period later with no signalling block at all.
    EXPECT_EQ(StateAfter(cache, params, chain[143]), ThresholdState::STARTED);
    EXPECT_EQ(StateAfter(cache, params, chain[287]), ThresholdState::LOCKED_IN);
    EXPECT_EQ(StateAfter(cache, params, chain[431]), ThresholdState::ACTIVE);
}

TEST(VersionBits, StatisticsAtPeriodEndAndInFirstPeriod)
{
    const auto params = MakeParams(1000, Consensus::VersionBitsDeployment::TIMEOUT_NONE);
    TestChain chain(0);
    AppendPeriod(chain, 10, 2000);
    // The last block of a period reports on the period to come, so the ten signals just appended
    // are not counted and elapsed is zero.
    const auto at_end = DeploymentStateCache::Statistics(chain[143], params, Consensus::DEPLOYMENT_MWEB);
    EXPECT_EQ(at_end.elapsed, 0);
    EXPECT_EQ(at_end.count, 0);
    EXPECT_TRUE(at_end.possible);
    // Inside the first period the previous one ends before genesis.
    const auto first = DeploymentStateCache::Statistics(chain[20], params, Consensus::DEPLOYMENT_MWEB);
    // Blocks 0 to 20 are 21 blocks, and the first ten of them signal.
    EXPECT_EQ(first.elapsed, 21);
    EXPECT_EQ(first.count, 10);
    EXPECT_EQ(DeploymentVersionMask(params, Consensus::DEPLOYMENT_MWEB), 1u << BIT);
}

} // namespace
