// Flushing the chain state: what each mode writes under each cache pressure
// and timer, the prune-check switch, and a failed block-index write.
#include <chainparams.h>
#include <consensus/validation.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <shutdown.h>
#include <test/util/failing_block_tree.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <txdb.h>
#include <util/system.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

constexpr int64_t T0 = 1800000000;
constexpr int64_t HOUR = 60 * 60;
constexpr int64_t DAY = 24 * HOUR;

class FlushTest : public ::testing::Test
{
protected:
    regtest::RegtestHarness h;
    MockTimeGuard m_time{T0};

    FlushTest()
    {
        // The cache pressure then depends on the coins-tip budget alone.
        g_option_manager.OverrideOption("-maxmempool", "0");
        // Activation's periodic flushes start their timers at the mock time: nothing is written while mining.
        ResetFlushTimersForTest();
        h.MineTo(5);
        ResetFlushTimersForTest();
    }
    ~FlushTest() override { ResetFlushTimersForTest(); }

    CChainState& Chainstate() { return h.Chainstate(); }

    /** Sets the tip cache budget so that AssessCoinsCache gives the pressure. */
    void SetPressure(CoinsCachePressure pressure)
    {
        LOCK(g_chain_mutex);
        const size_t usage = Chainstate().CoinsTip().TotalMemoryUsage();
        switch (pressure) {
        case CoinsCachePressure::COINS_CACHE_OK: Chainstate().m_coinstip_cache_bytes = size_t{1} << 30; break;
        case CoinsCachePressure::COINS_CACHE_LARGE: Chainstate().m_coinstip_cache_bytes = usage + 1; break;
        case CoinsCachePressure::COINS_CACHE_CRITICAL: Chainstate().m_coinstip_cache_bytes = 1; break;
        }
        ASSERT_EQ(Chainstate().AssessCoinsCache(0), pressure);
    }

    bool Flush(FlushStateMode mode, int manual_prune_height = 0)
    {
        BlockValidationState state;
        const bool ok = Chainstate().FlushStateToDisk(h.Params(), state, mode, manual_prune_height);
        EXPECT_EQ(ok, state.IsValid()) << state.ToString();
        return ok;
    }

    bool IndexPending() { return WITH_LOCK(g_chain_mutex, return !g_dirty_block_index.empty()); }
    bool CoinsPending() { return Chainstate().CoinsDB().GetBestBlock() != h.Tip()->GetBlockHash(); }
};

TEST_F(FlushTest, ModesPressureAndTimers)
{
    struct Case {
        const char* name;
        FlushStateMode mode;
        CoinsCachePressure pressure;
        //! Seconds since the last full flush (and write).
        int64_t elapsed;
        bool index_written;
        bool coins_written;
    };
    using M = FlushStateMode;
    using P = CoinsCachePressure;
    const std::vector<Case> cases{
        {"periodic, exactly an hour", M::FLUSH_PERIODIC, P::COINS_CACHE_OK, HOUR, false, false},
        {"periodic, over an hour", M::FLUSH_PERIODIC, P::COINS_CACHE_OK, HOUR + 1, true, false},
        {"periodic, exactly a day", M::FLUSH_PERIODIC, P::COINS_CACHE_OK, DAY, true, false},
        {"periodic, over a day", M::FLUSH_PERIODIC, P::COINS_CACHE_OK, DAY + 1, true, true},
        {"periodic, large cache", M::FLUSH_PERIODIC, P::COINS_CACHE_LARGE, 0, true, true},
        {"periodic, critical cache", M::FLUSH_PERIODIC, P::COINS_CACHE_CRITICAL, 0, true, true},
        {"if needed, large cache, timers due", M::FLUSH_IF_NEEDED, P::COINS_CACHE_LARGE, DAY + 1, false, false},
        {"if needed, critical cache", M::FLUSH_IF_NEEDED, P::COINS_CACHE_CRITICAL, 0, true, true},
        {"none, critical cache, timers due", M::FLUSH_NONE, P::COINS_CACHE_CRITICAL, DAY + 1, false, false},
        {"always", M::FLUSH_ALWAYS, P::COINS_CACHE_OK, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetMockTime(T0);
        SetPressure(CoinsCachePressure::COINS_CACHE_OK);
        ASSERT_TRUE(Flush(FlushStateMode::FLUSH_ALWAYS));
        h.MineBlock();
        ASSERT_TRUE(IndexPending());
        ASSERT_TRUE(CoinsPending());

        SetMockTime(T0 + c.elapsed);
        SetPressure(c.pressure);
        ASSERT_TRUE(Flush(c.mode));
        EXPECT_EQ(!IndexPending(), c.index_written);
        EXPECT_EQ(!CoinsPending(), c.coins_written);
        if (c.coins_written) { EXPECT_EQ(Chainstate().CoinsTip().CachedCoinCount(), 0u); }
    }
}

TEST_F(FlushTest, FirstPeriodicCallOnlyStartsTheTimers)
{
    SetPressure(CoinsCachePressure::COINS_CACHE_OK);
    SetMockTime(T0 + 10 * DAY);
    ASSERT_TRUE(Flush(FlushStateMode::FLUSH_PERIODIC));
    EXPECT_TRUE(IndexPending());
    EXPECT_TRUE(CoinsPending());
    SetMockTime(T0 + 10 * DAY + HOUR + 1);
    ASSERT_TRUE(Flush(FlushStateMode::FLUSH_PERIODIC));
    EXPECT_FALSE(IndexPending());
    EXPECT_TRUE(CoinsPending());
}

TEST_F(FlushTest, NullBestBlockWritesTheIndexOnly)
{
    LOCK(g_chain_mutex);
    CCoinsViewCache& tip = Chainstate().CoinsTip();
    const uint256 best = tip.GetBestBlock();
    const unsigned int cached = tip.CachedCoinCount();
    const uint256 db_best = Chainstate().CoinsDB().GetBestBlock();
    ASSERT_GT(cached, 0u);
    tip.SetBestBlockHash(uint256());
    EXPECT_TRUE(Flush(FlushStateMode::FLUSH_ALWAYS));
    EXPECT_FALSE(IndexPending());
    EXPECT_EQ(tip.CachedCoinCount(), cached);
    EXPECT_EQ(Chainstate().CoinsDB().GetBestBlock(), db_best);
    tip.SetBestBlockHash(best);
}

TEST_F(FlushTest, PruneCheckSwitch)
{
    struct Case {
        const char* name;
        bool reindexing;
        int manual_height;
        bool check_left_set;
    };
    const std::vector<Case> cases{
        {"automatic check clears it", false, 0, false},
        {"manual prune leaves it", false, 3, true},
        {"reindexing: no pruning at all", true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fPruneMode = true;
        fReindexRunning = c.reindexing;
        g_check_for_pruning = true;
        EXPECT_TRUE(Flush(FlushStateMode::FLUSH_NONE, c.manual_height));
        EXPECT_EQ(g_check_for_pruning, c.check_left_set);
        EXPECT_FALSE(fHavePruned); // nothing old enough to prune on this short chain
        fReindexRunning = false;
        fPruneMode = false;
    }
}

TEST_F(FlushTest, FailedIndexWriteKeepsEntriesDirtyAndWritesNoCoins)
{
    SetPressure(CoinsCachePressure::COINS_CACHE_OK);
    ASSERT_TRUE(Flush(FlushStateMode::FLUSH_ALWAYS));
    const uint256 flushed_best = Chainstate().CoinsDB().GetBestBlock();
    std::vector<CBlock> blocks;
    for (int i = 0; i < 3; i++) {
        CBlock block = h.MakeBlock();
        BlockValidationState state;
        ASSERT_NE(h.ProcessBlock(block, state), nullptr);
        blocks.push_back(block);
    }
    const std::set<CBlockIndex*> dirty = WITH_LOCK(g_chain_mutex, return g_dirty_block_index);
    const std::set<int> dirty_files = WITH_LOCK(g_blockfile_mutex, return g_dirty_block_files);
    ASSERT_FALSE(dirty.empty());

    g_block_tree_db.reset();
    auto failing = std::make_unique<FailingBlockTreeDB>(size_t{1} << 20, false, false);
    failing->m_failures_left = 1;
    FailingBlockTreeDB* db = failing.get();
    g_block_tree_db = std::move(failing);

    BlockValidationState state;
    EXPECT_FALSE(Chainstate().FlushStateToDisk(h.Params(), state, FlushStateMode::FLUSH_ALWAYS));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetRejectReason(), "Failed to write to block index database");
    EXPECT_TRUE(IsShutdownRequested());
    CancelShutdown();
    EXPECT_EQ(WITH_LOCK(g_chain_mutex, return g_dirty_block_index), dirty);
    EXPECT_EQ(WITH_LOCK(g_blockfile_mutex, return g_dirty_block_files), dirty_files);
    EXPECT_EQ(Chainstate().CoinsDB().GetBestBlock(), flushed_best);

    // The next flush (shutdown's) writes the kept entries, then the coins.
    EXPECT_TRUE(Flush(FlushStateMode::FLUSH_ALWAYS));
    EXPECT_EQ(db->m_writes, 2);
    EXPECT_FALSE(IndexPending());
    EXPECT_FALSE(CoinsPending());

    // After a restart every block of the coins can be undone from its stored record.
    h.Reload();
    LOCK(g_chain_mutex);
    CCoinsViewCache view(&Chainstate().CoinsTip());
    CBlockIndex* pindex = h.Tip();
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it, pindex = pindex->pprev) {
        ASSERT_EQ(pindex->GetBlockHash(), it->GetHash());
        EXPECT_TRUE(pindex->nStatus & BLOCK_HAVE_UNDO_DATA);
        EXPECT_EQ(Chainstate().DisconnectBlock(*it, pindex, view), OUTCOME_CLEAN);
    }
    EXPECT_EQ(view.GetBestBlock(), flushed_best);
}

} // namespace
