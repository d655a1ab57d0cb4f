// Flushing the chain state: what each mode writes under each cache pressure
// and timer, the prune-check switch, and failed writes: after the first one
// nothing more reaches the disk, and a restart finds the last complete flush.
#include <chainparams.h>
#include <consensus/validation.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <shutdown.h>
#include <node/fatal_error.h>
#include <test/util/chain_options.h>
#include <test/util/failing_block_tree.h>
#include <test/util/fatal_error_guard.h>
#include <test/util/fault_fileops.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/fileops.h>
#include <txdb.h>
#include <util/system.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Tests set the clock to offsets from this fixed time, so real time does not decide whether a
// flush is due.
constexpr int64_t T0 = 1800000000;
constexpr int64_t HOUR = 60 * 60;
constexpr int64_t DAY = 24 * HOUR;

// Gives each test a regtest chain of five blocks whose index entries and coins have not been
// written yet, with the clock at T0 and the flush timers unset. Tests set a cache pressure, move
// the clock, call Flush and then ask IndexPending and CoinsPending what reached the databases.
class FlushTest : public ::testing::Test
{
protected:
    regtest::RegtestHarness h;
    MockTimeGuard m_time{T0};

    FlushTest()
    {
        // The cache pressure then depends on the coins-tip budget alone.
        EditChainOptions([](ChainstateManagerOptions& o) { o.max_mempool_bytes = 0; });
        // Activation's periodic flushes start their timers at the mock time: nothing is written while mining.
        ResetFlushTimersForTest();
        h.MineTo(5);
        // Forgets the timers that mining started, so the first periodic flush in a test counts as
        // the first ever.
        ResetFlushTimersForTest();
    }
    // The timers outlive the fixture, so they are cleared for whichever test runs next.
    ~FlushTest() override { ResetFlushTimersForTest(); }

    CChainState& Chainstate() { return h.Chainstate(); }

    /** Sets the tip cache budget so that AssessCoinsCache gives the pressure. */
    void SetPressure(CoinsCachePressure pressure)
    {
        LOCK(g_chain_mutex);
        // The budget is set relative to the usage at this moment, so call this after mining, not
        // before. A budget of usage + 1 still holds the cache but leaves almost no room, which is
        // LARGE; a budget of one byte is exceeded, which is CRITICAL.
        const size_t usage = Chainstate().CoinsTip().TotalMemoryUsage();
        switch (pressure) {
        case CoinsCachePressure::COINS_CACHE_OK: Chainstate().m_coinstip_cache_bytes = size_t{1} << 30; break;
        case CoinsCachePressure::COINS_CACHE_LARGE: Chainstate().m_coinstip_cache_bytes = usage + 1; break;
        case CoinsCachePressure::COINS_CACHE_CRITICAL: Chainstate().m_coinstip_cache_bytes = 1; break;
        }
        // Confirms that the budget really gives the wanted pressure, so a change of thresholds
        // shows up here and not as a puzzling flush result.
        ASSERT_EQ(Chainstate().AssessCoinsCache(0), pressure);
    }

    // Also checks on each call that the return value and the validation state agree, so callers
    // need to look at the result only.
    bool Flush(FlushStateMode mode, int manual_prune_height = 0)
    {
        BlockValidationState state;
        const bool ok = Chainstate().FlushStateToDisk(h.Params(), state, mode, manual_prune_height);
        EXPECT_EQ(ok, state.IsValid()) << state.ToString();
        return ok;
    }

    // Entries leave this set once they are written, so an empty set means the index is up to date.
    bool IndexPending() { return WITH_LOCK(g_chain_mutex, return !g_chainman.m_blockman.m_dirty_block_index.empty()); }
    // The coins database records the block it was last written for; it lags behind the tip until a
    // full flush.
    bool CoinsPending() { return Chainstate().CoinsDB().GetBestBlock() != h.Tip()->GetBlockHash(); }
};

TEST_F(FlushTest, ModesPressureAndTimers)
{
    // Both limits are strict: exactly an hour or a day is not yet due. A large cache counts for
    // periodic calls only, a critical one also for FLUSH_IF_NEEDED, and FLUSH_NONE ignores
    // pressure and timers alike. No case writes coins without the index, as a restart has to find
    // the coins' best block there.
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
        // Each case starts from a full flush at T0, which sets both timers, so elapsed is exact
        // for either of them.
        SetMockTime(T0);
        SetPressure(CoinsCachePressure::COINS_CACHE_OK);
        ASSERT_TRUE(Flush(FlushStateMode::FLUSH_ALWAYS));
        // Mining happens at T0 with low pressure, so the new block stays unwritten and gives both
        // checks something to see.
        h.MineBlock();
        ASSERT_TRUE(IndexPending());
        ASSERT_TRUE(CoinsPending());

        SetMockTime(T0 + c.elapsed);
        // Set only now, because the new block changed the cache usage that COINS_CACHE_LARGE is
        // measured against.
        SetPressure(c.pressure);
        ASSERT_TRUE(Flush(c.mode));
        EXPECT_EQ(!IndexPending(), c.index_written);
        EXPECT_EQ(!CoinsPending(), c.coins_written);
        // Writing the coins also empties the tip cache.
        if (c.coins_written) { EXPECT_EQ(Chainstate().CoinsTip().CachedCoinCount(), 0u); }
    }
}

TEST_F(FlushTest, FirstPeriodicCallOnlyStartsTheTimers)
{
    SetPressure(CoinsCachePressure::COINS_CACHE_OK);
    // Ten days have passed since T0, but with unset timers this call has nothing to measure from.
    // It starts them and writes nothing.
    SetMockTime(T0 + 10 * DAY);
    ASSERT_TRUE(Flush(FlushStateMode::FLUSH_PERIODIC));
    EXPECT_TRUE(IndexPending());
    EXPECT_TRUE(CoinsPending());
    // An hour and a second after that first call the index is due, while the coins wait for a full
    // day.
    SetMockTime(T0 + 10 * DAY + HOUR + 1);
    ASSERT_TRUE(Flush(FlushStateMode::FLUSH_PERIODIC));
    EXPECT_FALSE(IndexPending());
    EXPECT_TRUE(CoinsPending());
}

TEST_F(FlushTest, NullBestBlockWritesTheIndexOnly)
{
    // Held across the whole test, although IndexPending locks it again on the same thread; this
    // works only because the mutex is recursive.
    LOCK(g_chain_mutex);
    CCoinsViewCache& tip = Chainstate().CoinsTip();
    const uint256 best = tip.GetBestBlock();
    const unsigned int cached = tip.CachedCoinCount();
    const uint256 db_best = Chainstate().CoinsDB().GetBestBlock();
    ASSERT_GT(cached, 0u);
    // With no best block the cached coins can't be tied to a point in the chain, so even
    // FLUSH_ALWAYS skips them and still reports success.
    tip.SetBestBlockHash(uint256());
    EXPECT_TRUE(Flush(FlushStateMode::FLUSH_ALWAYS));
    EXPECT_FALSE(IndexPending());
    // The coins were neither written nor dropped from the cache.
    EXPECT_EQ(tip.CachedCoinCount(), cached);
    EXPECT_EQ(Chainstate().CoinsDB().GetBestBlock(), db_best);
    // Put back so that the harness is torn down with a coins view that matches its chain.
    tip.SetBestBlockHash(best);
}

TEST_F(FlushTest, PruneCheckSwitch)
{
    // The switch is cleared only when the automatic check runs. A manual height prunes without
    // using it up, and reindexing leaves it for later.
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
        EditBlockManagerOptions([](BlockManagerOptions& o) { o.prune.prune_mode = true; });
        fReindexRunning = c.reindexing;
        // Set by hand before each case, so a cleared switch can only come from the flush below.
        g_chainman.m_blockman.m_files.m_check_for_pruning = true;
        // FLUSH_NONE shows that the prune check does not depend on the index or the coins being
        // written.
        EXPECT_TRUE(Flush(FlushStateMode::FLUSH_NONE, c.manual_height));
        EXPECT_EQ(g_chainman.m_blockman.m_files.m_check_for_pruning, c.check_left_set);
        EXPECT_FALSE(fHavePruned); // nothing old enough to prune on this short chain
        // This flag and the prune option are global, so both are restored before the next case.
        fReindexRunning = false;
        EditBlockManagerOptions([](BlockManagerOptions& o) { o.prune.prune_mode = false; });
    }
}

TEST_F(FlushTest, FailedIndexWriteKeepsEntriesDirtyAndWritesNothingMore)
{
    FatalErrorGuard fatal;
    SetPressure(CoinsCachePressure::COINS_CACHE_OK);
    // Gives the coins database a known best block; the three blocks mined next must not move it.
    ASSERT_TRUE(Flush(FlushStateMode::FLUSH_ALWAYS));
    const uint256 flushed_best = Chainstate().CoinsDB().GetBestBlock();
    std::vector<CBlock> blocks;
    for (int i = 0; i < 3; i++) {
        CBlock block = h.MakeBlock();
        BlockValidationState state;
        ASSERT_NE(h.ProcessBlock(block, state), nullptr);
        blocks.push_back(block);
    }
    // Copies, not references, so they can be compared with the sets as they stand after the failed
    // flush.
    const std::set<CBlockIndex*> dirty = WITH_LOCK(g_chain_mutex, return g_chainman.m_blockman.m_dirty_block_index);
    const std::set<int> dirty_files = WITH_LOCK(g_chainman.m_blockman.m_files.m_mutex, return g_chainman.m_blockman.m_files.m_dirty_files);
    ASSERT_FALSE(dirty.empty());

    // The old database is closed before its replacement is created.
    g_block_tree_db.reset();
    auto failing = std::make_unique<FailingBlockTreeDB>(size_t{1} << 20, false, false);
    failing->m_failures_left = 1;
    // Ownership moves to the global pointer on the next line; this raw pointer stays valid while
    // the global holds the object.
    FailingBlockTreeDB* db = failing.get();
    g_block_tree_db = std::move(failing);
    // A newly made database has no link to the block manager's failure record, so it is connected
    // here.
    g_block_tree_db->WatchStorageFailure(&g_chainman.m_blockman.m_storage_failure);

    BlockValidationState state;
    EXPECT_FALSE(Chainstate().FlushStateToDisk(h.Params(), state, FlushStateMode::FLUSH_ALWAYS));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetRejectReason(), "Failed to write to block index database");
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_EQ(g_chainman.m_blockman.m_storage_failure.Text(), "Failed to write to block index database");
    // Nothing may be marked as written when the batch failed, so both sets must be exactly as
    // before.
    EXPECT_EQ(WITH_LOCK(g_chain_mutex, return g_chainman.m_blockman.m_dirty_block_index), dirty);
    EXPECT_EQ(WITH_LOCK(g_chainman.m_blockman.m_files.m_mutex, return g_chainman.m_blockman.m_files.m_dirty_files), dirty_files);
    // The coins come after the index, so its failure must keep them from being written.
    EXPECT_EQ(Chainstate().CoinsDB().GetBestBlock(), flushed_best);

    // The next flush (shutdown's) writes neither the kept entries nor the coins.
    BlockValidationState again;
    EXPECT_FALSE(Chainstate().FlushStateToDisk(h.Params(), again, FlushStateMode::FLUSH_ALWAYS));
    EXPECT_EQ(again.GetRejectReason(), "Failed to write to block index database");
    // The double fails only once, so a second attempt would have gone through and been counted. A
    // count of 1 shows that the later flush stopped before reaching the database.
    EXPECT_EQ(db->m_writes, 1);
    EXPECT_TRUE(IndexPending());
    EXPECT_EQ(Chainstate().CoinsDB().GetBestBlock(), flushed_best);
}

/** Lines of the log that raise a fatal error. */
size_t FatalLines(const LogCapture& log)
{
    // Kept in a local so that begin and end belong to the same vector. Searching backwards from
    // offset 0 can match only at the start of a line, so the marker inside a message is not
    // counted.
    const std::vector<std::string> lines = log.Lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("*** ", 0) == 0; });
}

// One failed write, sync or truncation of a blk or rev file, wherever it
// happens: the fatal error is raised once, no block index and no coins are
// written after it, nothing else reaches the disk in the process, and after a
// power cut a restart finds the last complete flush and goes on from it.
TEST(StorageFailure, FailedBlockFileWriteOrSyncStopsAllDurableWrites)
{
    using Op = FaultInjectingFileOps::Op;
    enum class During { FLUSH, NEW_BLOCK };
    const std::string blk_flush = "Flushing block file to disk failed. This is likely the result of an I/O error.";
    const std::string rev_flush = "Flushing undo file to disk failed. This is likely the result of an I/O error.";
    // The operation fails on its n-th call after arming, so n picks the file: a flush syncs the
    // blk file before the rev file, and a new block writes its block record before its undo
    // record.
    struct Case {
        const char* name;
        During during;
        Op op;
        int n;
        std::string error;
    };
    const std::vector<Case> cases{
        {"blk fdatasync", During::FLUSH, Op::DATA_SYNC, 1, blk_flush},
        {"rev fdatasync", During::FLUSH, Op::DATA_SYNC, 2, rev_flush},
        {"blocks directory sync", During::FLUSH, Op::SYNC_DIRECTORY, 1, blk_flush},
        {"block record write", During::NEW_BLOCK, Op::WRITE, 1, "Failed to write block"},
        {"undo record write", During::NEW_BLOCK, Op::WRITE, 2, "Failed to write undo data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FatalErrorGuard fatal;
        // Declared outside the inner scope because both harnesses, before and after the power cut,
        // use the same directory.
        TempDir dir;
        // Installed before the first harness, so everything the node creates is subject to the
        // power cut.
        FaultInjectingFileOps ops;
        util::ScopedFileOps scope(ops);
        uint256 flushed_tip;
        uint256 unflushed_tip;
        {
            // The inner scope ends this harness before the cut, standing in for the end of the
            // first process.
            regtest::RegtestHarness h(dir.path());
            h.MineTo(5);
            h.Flush();
            // Height 5 is durable; the three blocks mined next take the tip to height 8 without a
            // flush.
            flushed_tip = h.Tip()->GetBlockHash();
            h.Mine(3);
            unflushed_tip = h.Tip()->GetBlockHash();

            LogCapture log;
            // Armed only after the mining, so the count starts with the step under test.
            ops.FailCall(c.op, c.n);
            BlockValidationState state;
            if (c.during == During::FLUSH) {
                EXPECT_FALSE(h.Chainstate().FlushStateToDisk(h.Params(), state, FlushStateMode::FLUSH_ALWAYS));
                EXPECT_EQ(state.GetRejectReason(), c.error);
            } else {
                EXPECT_EQ(h.ProcessBlock(h.MakeBlock(), state), nullptr);
                // The block that could not be stored must not become the tip.
                EXPECT_EQ(h.Tip()->GetBlockHash(), unflushed_tip);
            }
            EXPECT_TRUE(state.IsError()) << state.ToString();
            EXPECT_TRUE(g_chainman.m_blockman.m_storage_failure.Failed());
            EXPECT_EQ(g_chainman.m_blockman.m_storage_failure.Text(), c.error);
            EXPECT_TRUE(log.Contains("*** " + c.error + "\n"));
            EXPECT_TRUE(IsShutdownRequested());
            EXPECT_EQ(h.Chainstate().CoinsDB().GetBestBlock(), flushed_tip);
            // The entries stay pending, so the unwritten blocks are not mistaken for saved ones.
            EXPECT_FALSE(WITH_LOCK(g_chain_mutex, return g_chainman.m_blockman.m_dirty_block_index.empty()));

            // Shutdown's flush and a new block are refused without a single file operation.
            const int calls = ops.StateChangingCalls();
            BlockValidationState later;
            EXPECT_FALSE(h.Chainstate().FlushStateToDisk(h.Params(), later, FlushStateMode::FLUSH_ALWAYS));
            EXPECT_TRUE(later.IsError());
            EXPECT_EQ(later.GetRejectReason(), c.error);
            BlockValidationState block_state;
            EXPECT_EQ(h.ProcessBlock(h.MakeBlock(), block_state), nullptr);
            // The injected failure is already used up, so file operations would work again. An
            // unchanged count shows that the recorded failure itself blocks them.
            EXPECT_EQ(ops.StateChangingCalls(), calls);
            EXPECT_EQ(h.Chainstate().CoinsDB().GetBestBlock(), flushed_tip);
            // Three calls failed after the log capture began, but only the first raised the fatal
            // error.
            EXPECT_EQ(FatalLines(log), 1u);
        }

        // A power cut, then a new process.
        ops.PowerCut();
        // The failure record and the shutdown request are globals that a real new process would
        // start without, so they are cleared by hand.
        g_chainman.m_blockman.m_storage_failure.ResetForTest();
        CancelShutdown();
        regtest::RegtestHarness h(dir.path());
        EXPECT_EQ(h.Tip()->GetBlockHash(), flushed_tip);
        EXPECT_EQ(h.Tip()->nHeight, 5);
        // The index knows nothing of the lost blocks, so it agrees with the recovered tip.
        EXPECT_EQ(WITH_LOCK(g_chain_mutex, return FindBlockIndex(unflushed_tip)), nullptr);
        h.Mine(2);
        h.Reload();
        // 5 recovered + 2 new = 7: the recovered chain can be extended and survives a reload.
        EXPECT_EQ(h.Tip()->nHeight, 7);
    }
}

// Leaving a full blk file finalizes it first; when that fails the new file is
// not begun and nothing is booked.
TEST(StorageFailure, FailedFinalizeKeepsTheCurrentFile)
{
    FatalErrorGuard fatal;
    regtest::RegtestHarness h;
    FaultInjectingFileOps ops;
    util::ScopedFileOps scope(ops);
    // Both mutexes are held because the test edits the file records and calls their methods
    // directly.
    LOCK2(g_chain_mutex, g_chainman.m_blockman.m_files.m_mutex);
    const unsigned int record = 1000;
    // Only the recorded size changes, not the file. Adding 1000 bytes brings it exactly to
    // MAX_BLOCKFILE_SIZE, which already counts as full and forces a move to file 1.
    g_chainman.m_blockman.m_files.m_file_info[0].nBlkBytes = MAX_BLOCKFILE_SIZE - record;
    // A copy, so later changes to the record would show up in the comparison.
    const CBlockFileInfo before = g_chainman.m_blockman.m_files.m_file_info[0];
    // Finalizing cuts the file to its used length, and that is the step made to fail.
    ops.FailCall(FaultInjectingFileOps::Op::TRUNCATE, 1);
    FlatFilePos pos;
    EXPECT_FALSE(g_chainman.m_blockman.m_files.FindBlockPos(pos, record, 1, h.Chainstate().m_chain, 1000));
    EXPECT_EQ(g_chainman.m_blockman.m_storage_failure.Text(), "Flushing block file to disk failed. This is likely the result of an I/O error.");
    // The number of the current file and its totals may change only after the old file is
    // finalized, so all of them stay as they were.
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_last_file, 0);
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_file_info[0].nBlkBytes, before.nBlkBytes);
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_file_info[0].nBlockCount, before.nBlockCount);
    EXPECT_FALSE(fs::exists(BlockFilePathFor(FlatFilePos(1, 0))));

    // Later flushes of the files do nothing at all.
    const int calls = ops.StateChangingCalls();
    EXPECT_FALSE(g_chainman.m_blockman.m_files.FindBlockPos(pos, record, 1, h.Chainstate().m_chain, 1000));
    EXPECT_FALSE(g_chainman.m_blockman.m_files.FlushCurrentBlockFile());
    // Asks for a finalizing flush of the undo file, a different file from the one that failed: the
    // recorded failure stops both kinds.
    EXPECT_FALSE(g_chainman.m_blockman.m_files.FlushUndoFileOf(0, true));
    EXPECT_EQ(ops.StateChangingCalls(), calls);
}

} // namespace
