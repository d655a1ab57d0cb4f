#include <chainparams.h>
#include <node/blockmanager.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <validation.h>
#include <versionbits.h>

#include <gtest/gtest.h>

#include <stdexcept>

using regtest::RegtestHarness;

namespace {

/** Restores the initial-download inputs a test changes. */
class IbdSettingsGuard
{
public:
    ~IbdSettingsGuard()
    {
        fImporting = false;
        fReindexRunning = false;
    }

private:
    ChainOptionsGuard m_options;
};

void SetMinimumChainWork(const arith_uint256& work)
{
    EditChainOptions([&work](ChainstateManagerOptions& o) { o.minimum_chain_work = work; });
}

} // namespace

TEST(Chainstate, SubsidyHalvesEveryIntervalAndEndsAfter33)
{
    Consensus::Params params;
    params.nHalvingInterval = 150;
    const struct {
        int height;
        CAmount subsidy;
    } cases[] = {
        {0, 10'000'000'000},
        {149, 10'000'000'000},
        {150, 5'000'000'000},
        {299, 5'000'000'000},
        {33 * 150 - 1, 2},
        {33 * 150, 1},
        {34 * 150 - 1, 1},
        {34 * 150, 0},
        {64 * 150, 0},
        {1000 * 150, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(BlockSubsidyAt(c.height, params), c.subsidy) << c.height;
}

TEST(Chainstate, CreateChainstateRefusesSecondBackgroundChainstate)
{
    RegtestHarness h;
    EXPECT_EQ(&g_chainman.ActiveChainstate(), &h.Chainstate());
    try {
        g_chainman.CreateChainstate(nullptr);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "should not be overwriting a chainstate");
    }
    EXPECT_EQ(WITH_LOCK(g_chain_mutex, return h.Chainstate().Describe()),
              "Chainstate [ibd] @ height 0 (" + h.Params().GenesisBlock().GetHash().ToText() + ")");
}

TEST(Chainstate, HarnessMinesPastMwebActivationAndReloads)
{
    RegtestHarness h;
    const Consensus::Params& consensus = h.Params().GetConsensus();
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT - 2);
    {
        LOCK(g_chain_mutex);
        EXPECT_FALSE(IsMwebActiveAfter(h.Tip(), consensus));
        EXPECT_EQ(DeploymentStateAtTip(h.Params(), Consensus::DEPLOYMENT_MWEB), ThresholdState::LOCKED_IN);
    }
    h.Mine(1);
    EXPECT_TRUE(h.Chainstate().IsMwebActiveAtTip());
    EXPECT_EQ(DeploymentSinceHeightAtTip(h.Params(), Consensus::DEPLOYMENT_MWEB), regtest::MWEB_ACTIVATION_HEIGHT);

    // The first block with an extension block, then one whose HogEx spends the previous one.
    CBlockIndex* first = h.Mine(1);
    ASSERT_EQ(first->nHeight, regtest::MWEB_ACTIVATION_HEIGHT);
    EXPECT_TRUE(first->nStatus & BLOCK_HAVE_MWEB_FIELDS);
    ASSERT_TRUE(first->mweb_header);
    EXPECT_EQ(first->mweb_header->GetHeight(), regtest::MWEB_ACTIVATION_HEIGHT);
    EXPECT_GT(first->mweb_amount, 0); // the peg-in the first HogEx needs
    ASSERT_EQ(h.MwebCoins().size(), 1u);
    CBlockIndex* second = h.Mine(1);
    EXPECT_EQ(second->mweb_amount, first->mweb_amount);
    EXPECT_EQ(h.LastUndo().tx_undos.size(), 1u); // the HogEx
    ASSERT_EQ(h.LastUndo().tx_undos[0].vprevout.size(), 1u);
    EXPECT_NE(h.LastUndo().mweb_undo, nullptr);

    // A P2WPKH spend of a mature coinbase.
    const auto mature = h.MatureCoinbases();
    ASSERT_FALSE(mature.empty());
    const CAmount fee = 1000;
    regtest::BlockContents contents;
    contents.txs.push_back(h.Spend(mature[0], {CTxOut(mature[0].amount - fee, h.KeyScript())}));
    contents.fees = fee;
    CBlockIndex* spend_block = h.MineBlock(contents);
    EXPECT_FALSE(h.Chainstate().CoinsTip().HaveCoin(mature[0].outpoint));
    const unsigned int chain_tx = spend_block->nChainTxCount;
    const uint256 spend_hash = spend_block->GetBlockHash();

    h.Reload();
    {
        LOCK(g_chain_mutex);
        ASSERT_EQ(h.Tip()->GetBlockHash(), spend_hash); // entries were reloaded: no old pointers past this point
        EXPECT_EQ(h.Tip()->nChainTxCount, chain_tx);
        EXPECT_EQ(h.Chainstate().setBlockIndexCandidates.size(), 1u);
        EXPECT_EQ(g_best_header, h.Tip());
        h.Chainstate().CheckBlockIndex(consensus, true);
        EXPECT_EQ(SpendHeightOfView(h.Chainstate().CoinsTip()), h.Tip()->nHeight + 1);
    }
    // The reloaded MWEB state accepts the next extension block; activation runs without the main chain lock.
    h.Mine(1);
}

TEST(Chainstate, InitialDownloadLatch)
{
    RegtestHarness h;
    IbdSettingsGuard settings;
    h.Mine(3);
    const int64_t tip_time = h.Tip()->GetBlockTime();
    MockTimeGuard clock(tip_time + DEFAULT_MAX_TIP_AGE + 1);

    // Too old by one second.
    EXPECT_TRUE(h.Chainstate().InInitialDownload());
    // Importing or reindexing keeps it in initial download whatever the tip.
    SetMockTime(tip_time);
    fImporting = true;
    EXPECT_TRUE(h.Chainstate().InInitialDownload());
    fImporting = false;
    fReindexRunning = true;
    EXPECT_TRUE(h.Chainstate().InInitialDownload());
    fReindexRunning = false;
    // Not enough work.
    SetMinimumChainWork(h.Tip()->nChainWork + 1);
    EXPECT_TRUE(h.Chainstate().InInitialDownload());
    // Both limits inclusive on the leaving side: work equal, age exactly the maximum.
    SetMinimumChainWork(h.Tip()->nChainWork);
    SetMockTime(tip_time + DEFAULT_MAX_TIP_AGE);
    {
        LogCapture log;
        EXPECT_FALSE(h.Chainstate().InInitialDownload());
        EXPECT_TRUE(log.Contains("Leaving InitialBlockDownload (latching to false)\n"));
    }
    // Latched: nothing brings it back.
    SetMinimumChainWork(h.Tip()->nChainWork * 2);
    SetMockTime(tip_time + 10 * DEFAULT_MAX_TIP_AGE);
    fImporting = true;
    EXPECT_FALSE(h.Chainstate().InInitialDownload());
}

TEST(Chainstate, CoinsCachePressureThresholds)
{
    RegtestHarness h;
    CCoinsViewCache& tip = h.Chainstate().CoinsTip();
    // Over 90 MiB of coins, so that the 10 MiB margin is the nearer limit on large totals.
    const std::vector<unsigned char> big(9000, 0x51);
    const CScript script(big.begin(), big.end());
    for (uint32_t i = 0; i < 11000; i++) tip.AddCoin(COutPoint(uint256::ONE, i), Coin(CTxOut(1, script), 1, false), false);
    const int64_t usage = static_cast<int64_t>(tip.TotalMemoryUsage());
    ASSERT_GT(usage, 90 * 1024 * 1024);
    const int64_t MiB10 = 10 * 1024 * 1024;
    auto tip_budget = [](int64_t bytes) { return static_cast<size_t>(bytes); };

    struct Case {
        const char* what;
        size_t pool_usage;
        size_t tip_budget;
        int64_t pool_budget;
        CoinsCachePressure expect;
    };
    const Case cases[] = {
        {"10 MiB headroom", 0, tip_budget(usage + MiB10), 0, CoinsCachePressure::COINS_CACHE_OK},
        {"one byte less", 0, tip_budget(usage + MiB10 - 1), 0, CoinsCachePressure::COINS_CACHE_LARGE},
        {"exactly full", 0, tip_budget(usage), 0, CoinsCachePressure::COINS_CACHE_LARGE},
        {"over full", 0, tip_budget(usage - 1), 0, CoinsCachePressure::COINS_CACHE_CRITICAL},
        // Small totals: 90% is the nearer limit.
        {"at 90%", 0, tip_budget(usage * 10 / 9 + 10), -1, CoinsCachePressure::COINS_CACHE_OK},
        // The mempool's unused budget adds to the tip's; an overfull mempool adds nothing and takes nothing.
        {"pool room", 0, tip_budget(usage - 1), MiB10, CoinsCachePressure::COINS_CACHE_LARGE},
        {"pool room taken", 5 * 1024 * 1024, tip_budget(usage - 1), 5 * 1024 * 1024, CoinsCachePressure::COINS_CACHE_CRITICAL},
        {"pool over budget", 20 * 1024 * 1024, tip_budget(usage), MiB10, CoinsCachePressure::COINS_CACHE_LARGE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(h.Chainstate().AssessCoinsCache(c.pool_usage, c.tip_budget, c.pool_budget), c.expect) << c.what;
    }
    // The one-argument form: the tip budget (8 MiB here) and -maxmempool (300 MB).
    EXPECT_EQ(h.Chainstate().AssessCoinsCache(0), CoinsCachePressure::COINS_CACHE_OK);
    EXPECT_EQ(h.Chainstate().AssessCoinsCache(300 * 1000 * 1000), CoinsCachePressure::COINS_CACHE_CRITICAL);
}

TEST(Chainstate, VerificationProgress)
{
    ChainTxStats stats{0, 0, 0.0};
    EXPECT_EQ(EstimateVerificationProgress(stats, nullptr), 0.0);
    CBlockIndex entry;
    entry.nChainTxCount = 100;
    entry.nTime = 1;
    stats = ChainTxStats{1, 1000, 0.0};
    EXPECT_DOUBLE_EQ(EstimateVerificationProgress(stats, &entry), 0.1);
    stats = ChainTxStats{1, 10, 0.0};
    EXPECT_DOUBLE_EQ(EstimateVerificationProgress(stats, &entry), 1.0);
    stats = ChainTxStats{1, 10, 1.0}; // the entry's count beyond the statistics: time since the entry adds up
    EXPECT_LT(EstimateVerificationProgress(stats, &entry), 1.0);
}
