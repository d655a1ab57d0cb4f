// The index framework on harness chains: the walk from genesis, interruption
// and restart, locators off the active chain, reorganisations during and
// after the walk, events, flush commits and waiting for the chain.
#include <index/base.h>

#include <chain.h>
#include <dbwrapper.h>
#include <node/fatal_error.h>
#include <node/blockmanager.h>
#include <primitives/block.h>
#include <shutdown.h>
#include <sync.h>
#include <test/util/chain_events.h>
#include <test/util/fault_fileops.h>
#include <test/util/fatal_error_guard.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <validation.h>
#include <util/fs_helpers.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

/** An index that records each block's hash under its height and remembers its calls. */
class RecordingIndex final : public BaseIndex
{
public:
    explicit RecordingIndex(const fs::path& path) : m_db(std::make_unique<IndexDatabase>(path, 1 << 20)) {}
    ~RecordingIndex() override { JoinSyncThread(); }

    /** Runs in WriteBlock before the record is written; false fails the write. */
    std::function<bool(const CBlockIndex*)> before_write;
    /** Runs at the start of every commit. */
    std::function<void()> during_commit;

    std::vector<int> Written() const { return WITH_LOCK(m_mutex, return m_written); }
    std::vector<std::pair<int, int>> Rewinds() const { return WITH_LOCK(m_mutex, return m_rewinds); }
    std::optional<uint256> RecordAt(int height) const
    {
        uint256 hash;
        if (!m_db->Read(std::make_pair(uint8_t{'h'}, height), hash)) return std::nullopt;
        return hash;
    }
    CBlockLocator StoredLocator() const
    {
        CBlockLocator locator;
        m_db->ReadBestLocator(locator);
        return locator;
    }

protected:
    bool WriteBlock(const CBlock& block, const CBlockIndex* pindex) override
    {
        WITH_LOCK(m_mutex, m_written.push_back(pindex->nHeight));
        if (before_write && !before_write(pindex)) return false;
        return m_db->Write(std::make_pair(uint8_t{'h'}, pindex->nHeight), block.GetHash());
    }
    bool CommitInternal(CDBBatch& batch) override
    {
        if (during_commit) during_commit();
        return BaseIndex::CommitInternal(batch);
    }
    bool Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip) override
    {
        WITH_LOCK(m_mutex, m_rewinds.emplace_back(current_tip->nHeight, new_tip->nHeight));
        return BaseIndex::Rewind(current_tip, new_tip);
    }
    IndexDatabase& Database() const override { return *m_db; }
    const char* IndexName() const override { return "testindex"; }

private:
    mutable Mutex m_mutex;
    std::vector<int> m_written;
    std::vector<std::pair<int, int>> m_rewinds;
    const std::unique_ptr<IndexDatabase> m_db;
};

std::vector<int> Heights(int from, int to)
{
    std::vector<int> out;
    for (int h = from; h <= to; h++) out.push_back(h);
    return out;
}

/** A harness chain of CHAIN_HEIGHT blocks with events delivered by a thread of their own. */
class BaseIndexTest : public ::testing::Test
{
protected:
    static constexpr int CHAIN_HEIGHT = 20;

    void SetUp() override
    {
        h.Mine(CHAIN_HEIGHT);
        // The mining's events are delivered now, before there is an index: an index started while they are still
        // queued can catch up first and then, by design, rewind and write the blocks again.
        SyncWithValidationInterfaceQueue();
    }

    /** A new index object over the test's database. */
    std::unique_ptr<RecordingIndex> NewIndex() { return std::make_unique<RecordingIndex>(m_dir.path() / "index"); }

    /**
     * Waits for the end of a walk that has caught up, so that its last log line is written before the test reads
     * the log (a capture must not be read while another thread logs), and leaves the index listening to events.
     */
    static void FinishWalk(RecordingIndex& index)
    {
        ASSERT_TRUE(chain_events::WaitUntilSynced(index));
        index.JoinSyncThread();
        RegisterValidationInterface(&index);
    }

    /** Stops the index and waits until no event delivery can still reach it. */
    static void Stop(std::unique_ptr<RecordingIndex>& index)
    {
        index->JoinSyncThread();
        SyncWithValidationInterfaceQueue();
        index.reset();
    }

    /** Disconnects down to the given height and mines a branch of n blocks there, announcing every change. */
    CBlockIndex* Reorganise(int fork_height, int n)
    {
        while (h.Tip()->nHeight > fork_height) chain_events::DisconnectTip(h);
        regtest::BlockContents other;
        other.time = h.Tip()->nTime + 1000; // not the block that was there
        CBlockIndex* tip = chain_events::MineAndAnnounce(h, 1, other);
        return n > 1 ? chain_events::MineAndAnnounce(h, n - 1) : tip;
    }

    const CBlockIndex* ActiveAt(int height) { return WITH_LOCK(g_chain_mutex, return ChainActive()[height]); }

    /**
     * Mines a block while event delivery waits, then delivers its events: an index write that fails
     * on them stops the chain's own writes too, which must not meet the mining half-way.
     */
    const CBlockIndex* MineThenDeliver()
    {
        std::promise<void> gate;
        RunInValidationQueue([opened = gate.get_future().share()] { opened.wait(); });
        const CBlockIndex* tip = chain_events::MineAndAnnounce(h, 1);
        gate.set_value();
        SyncWithValidationInterfaceQueue();
        return tip;
    }

    regtest::RegtestHarness h;
    TempDir m_dir;
    ValidationEventsThread m_events;
    FatalErrorGuard m_fatal_reset;
};

} // namespace

TEST_F(BaseIndexTest, SyncsFromGenesisThenFollowsEvents)
{
    auto index = NewIndex();
    const IndexStatus before = index->Summarize();
    EXPECT_EQ(before.name, "testindex");
    EXPECT_FALSE(before.synced);
    EXPECT_EQ(before.best_block_height, -1);

    {
        LogCapture log;
        index->Start(g_chainman);
        ASSERT_NO_FATAL_FAILURE(FinishWalk(*index));
        EXPECT_TRUE(index->BlockUntilSyncedToCurrentChain());
        // At the tip already: no wait, nothing logged.
        for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("catching up"), std::string::npos) << line;
        EXPECT_TRUE(log.Contains("Syncing testindex with block chain from height 0\n"));
    }
    EXPECT_EQ(index->Written(), Heights(0, CHAIN_HEIGHT));
    EXPECT_EQ(index->RecordAt(CHAIN_HEIGHT), h.Tip()->GetBlockHash());

    // Caught up: the events carry it on, and a wait covers events still queued.
    const CBlockIndex* tip = chain_events::MineAndAnnounce(h, 3);
    EXPECT_TRUE(index->BlockUntilSyncedToCurrentChain());
    EXPECT_EQ(index->Written(), Heights(0, CHAIN_HEIGHT + 3));
    EXPECT_EQ(index->RecordAt(tip->nHeight), tip->GetBlockHash());
    const IndexStatus after = index->Summarize();
    EXPECT_TRUE(after.synced);
    EXPECT_EQ(after.best_block_height, CHAIN_HEIGHT + 3);
    Stop(index);
}

TEST_F(BaseIndexTest, InterruptedWalkResumesAfterTheLastCommit)
{
    auto index = NewIndex();
    index->before_write = [&](const CBlockIndex* pindex) {
        if (pindex->nHeight == 10) index->RequestInterrupt();
        return true;
    };
    index->Start(g_chainman);
    index->JoinSyncThread();
    EXPECT_EQ(index->Written(), Heights(0, 10));
    EXPECT_EQ(index->StoredLocator().vHave.front(), ActiveAt(10)->GetBlockHash());
    EXPECT_FALSE(index->Summarize().synced);
    EXPECT_EQ(index->Summarize().best_block_height, 10);
    Stop(index);

    index = NewIndex();
    LogCapture log;
    index->Start(g_chainman);
    index->JoinSyncThread();
    EXPECT_EQ(index->Written(), Heights(11, CHAIN_HEIGHT));
    EXPECT_TRUE(log.Contains("Syncing testindex with block chain from height 11\n"));
    EXPECT_TRUE(log.Contains("testindex is enabled at height 20\n"));
    EXPECT_TRUE(index->Summarize().synced);
    Stop(index);
}

TEST_F(BaseIndexTest, WalkInterruptedBeforeGenesisStoresNoLocator)
{
    auto index = NewIndex();
    index->RequestInterrupt();
    index->Start(g_chainman);
    index->JoinSyncThread();
    EXPECT_TRUE(index->Written().empty());
    EXPECT_TRUE(index->StoredLocator().IsNull());
    EXPECT_EQ(index->Summarize().best_block_height, -1);
    Stop(index);

    // Nothing claims a block: the next start indexes everything.
    index = NewIndex();
    index->Start(g_chainman);
    index->JoinSyncThread();
    EXPECT_EQ(index->Written(), Heights(0, CHAIN_HEIGHT));
    EXPECT_EQ(index->RecordAt(1), ActiveAt(1)->GetBlockHash());
    Stop(index);
}

TEST_F(BaseIndexTest, LocatorOffTheActiveChainRestartsAtTheFork)
{
    auto index = NewIndex();
    index->Start(g_chainman);
    index->JoinSyncThread();
    Stop(index);

    const CBlockIndex* tip = Reorganise(15, 7);
    index = NewIndex();
    index->Start(g_chainman);
    index->JoinSyncThread();
    EXPECT_EQ(index->Written(), Heights(16, 22));
    EXPECT_EQ(index->RecordAt(16), ActiveAt(16)->GetBlockHash());
    EXPECT_EQ(index->StoredLocator().vHave.front(), tip->GetBlockHash());
    Stop(index);
}

TEST_F(BaseIndexTest, ReorganisationDuringTheWalkRewindsToTheBranchPoint)
{
    auto index = NewIndex();
    std::promise<void> reached, resume;
    std::shared_future<void> resumed = resume.get_future().share();
    index->before_write = [&](const CBlockIndex* pindex) {
        if (pindex->nHeight == 12 && pindex->nTime < h.Params().GenesisBlock().nTime + 1000) {
            reached.set_value();
            resumed.wait();
        }
        return true;
    };
    index->Start(g_chainman);
    reached.get_future().wait();

    // Still walking: no waiting, and the status shows no catch-up.
    EXPECT_FALSE(index->BlockUntilSyncedToCurrentChain());
    EXPECT_FALSE(index->Summarize().synced);

    const CBlockIndex* tip = Reorganise(8, 6);
    // The events of the reorganisation reach the index while it still walks, which ignores them. Delivered after
    // the walk they would, by design, rewind it once more: an event for a block already indexed is written again.
    SyncWithValidationInterfaceQueue();
    resume.set_value();
    index->JoinSyncThread();

    EXPECT_EQ(index->Rewinds(), (std::vector<std::pair<int, int>>{{12, 8}}));
    std::vector<int> expected = Heights(0, 12);
    for (int height : Heights(9, 14)) expected.push_back(height);
    EXPECT_EQ(index->Written(), expected);
    EXPECT_EQ(index->RecordAt(9), ActiveAt(9)->GetBlockHash());
    EXPECT_EQ(index->Summarize().best_block_height, tip->nHeight);
    EXPECT_TRUE(index->Summarize().synced);
    Stop(index);
}

TEST_F(BaseIndexTest, ReorganisationAfterTheWalkRewindsOnTheFirstNewBlock)
{
    auto index = NewIndex();
    index->Start(g_chainman);
    ASSERT_NO_FATAL_FAILURE(FinishWalk(*index));

    const CBlockIndex* stale = ActiveAt(19);
    const CBlockIndex* tip = Reorganise(17, 5);
    ASSERT_TRUE(index->BlockUntilSyncedToCurrentChain());
    EXPECT_EQ(index->Rewinds(), (std::vector<std::pair<int, int>>{{20, 17}}));
    EXPECT_EQ(index->RecordAt(18), ActiveAt(18)->GetBlockHash());
    EXPECT_EQ(index->Summarize().best_block_height, tip->nHeight);

    // A block of the branch the index left is ignored with a warning.
    LogCapture log;
    chain_events::AnnounceConnected(stale);
    SyncWithValidationInterfaceQueue();
    EXPECT_TRUE(log.Contains("BlockConnected: WARNING: Block " + stale->GetBlockHash().ToHexText() +
                             " does not connect to an ancestor of known best chain (tip=" + tip->GetBlockHash().ToHexText() +
                             "); not updating index\n"));
    EXPECT_EQ(index->Summarize().best_block_height, tip->nHeight);
    EXPECT_EQ(index->Rewinds().size(), 1u);
    Stop(index);
}

TEST_F(BaseIndexTest, ChainStateFlushCommitsTheBestBlock)
{
    auto index = NewIndex();
    index->Start(g_chainman);
    ASSERT_TRUE(chain_events::WaitUntilSynced(*index));
    index->JoinSyncThread(); // the walk's own commit is done
    RegisterValidationInterface(index.get());

    // Connected blocks are not committed until the chain state is flushed.
    const CBlockIndex* tip = chain_events::MineAndAnnounce(h, 2);
    SyncWithValidationInterfaceQueue();
    EXPECT_EQ(index->StoredLocator().vHave.front(), ActiveAt(CHAIN_HEIGHT)->GetBlockHash());
    chain_events::FlushAndAnnounce(h);
    SyncWithValidationInterfaceQueue();
    EXPECT_EQ(index->StoredLocator().vHave.front(), tip->GetBlockHash());

    // An empty locator changes nothing.
    GetValidationSignals().ChainStateFlushed(CBlockLocator());
    SyncWithValidationInterfaceQueue();
    EXPECT_FALSE(IsShutdownRequested());

    // A flushed tip beyond the index's best block only warns (a block stored but not connected, so never announced).
    const CBlockIndex* unannounced = h.StoreBlock(h.MakeBlock());
    {
        LogCapture log;
        GetValidationSignals().ChainStateFlushed(CBlockLocator({unannounced->GetBlockHash()}));
        SyncWithValidationInterfaceQueue();
        EXPECT_TRUE(log.Contains("ChainStateFlushed: WARNING: Locator contains block (hash=" + unannounced->GetBlockHash().ToHexText() +
                                 ") not on known best chain (tip=" + tip->GetBlockHash().ToHexText() + "); not writing index locator\n"));
    }
    EXPECT_EQ(index->StoredLocator().vHave.front(), tip->GetBlockHash());
    EXPECT_FALSE(IsShutdownRequested());

    // An unknown block is fatal.
    {
        LogCapture log;
        const uint256 unknown = uint256S("0badbadbadbadbadbadbadbadbadbadbadbadbadbadbadbadbadbadbadbadbad0");
        GetValidationSignals().ChainStateFlushed(CBlockLocator({unknown}));
        SyncWithValidationInterfaceQueue();
        EXPECT_TRUE(log.Contains("*** ChainStateFlushed: First block (hash=" + unknown.ToHexText() + ") in locator was not found\n"));
        EXPECT_TRUE(IsShutdownRequested());
    }
    Stop(index);
}

TEST_F(BaseIndexTest, FailedWritesAreFatal)
{
    // On the walk: the thread ends with the last commit's best block.
    auto index = NewIndex();
    index->before_write = [](const CBlockIndex* pindex) { return pindex->nHeight != 5; };
    {
        LogCapture log;
        index->Start(g_chainman);
        index->JoinSyncThread();
        EXPECT_TRUE(log.Contains("*** ThreadSync: Failed to write block " + ActiveAt(5)->GetBlockHash().ToHexText() + " to index database\n"));
    }
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_TRUE(g_chainman.m_blockman.m_storage_failure.Failed()); // a failed index write is the storage failure of the process
    EXPECT_FALSE(index->Summarize().synced);
    EXPECT_EQ(index->Summarize().best_block_height, -1);
    EXPECT_EQ(index->Written(), Heights(0, 5));
    Stop(index);
    CancelShutdown();
    g_chainman.m_blockman.m_storage_failure.ResetForTest(); // stands for the restart

    // On an event: the best block stays.
    index = NewIndex();
    index->Start(g_chainman);
    ASSERT_NO_FATAL_FAILURE(FinishWalk(*index));
    index->before_write = [](const CBlockIndex*) { return false; };
    LogCapture log;
    const CBlockIndex* tip = MineThenDeliver();
    EXPECT_TRUE(log.Contains("*** BlockConnected: Failed to write block " + tip->GetBlockHash().ToHexText() + " to index\n"));
    EXPECT_EQ(index->Summarize().best_block_height, CHAIN_HEIGHT);
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_TRUE(g_chainman.m_blockman.m_storage_failure.Failed());
    Stop(index);
}

TEST_F(BaseIndexTest, DatabaseExceptionsEndInTheStorageFailure)
{
    // A full disk as LevelDB reports it, thrown where the index writes: on the walk and on an event
    // (the thread that delivers events would otherwise end the process).
    const auto full_disk = [](const CBlockIndex* pindex) -> bool {
        if (pindex->nHeight == 7 || pindex->nHeight == CHAIN_HEIGHT + 1) throw dbwrapper_error("Fatal LevelDB error: IO error: No space left on device");
        return true;
    };
    for (const bool on_event : {false, true}) {
        SCOPED_TRACE(on_event ? "event" : "walk");
        auto index = NewIndex();
        const CBlockIndex* failing;
        LogCapture log;
        if (on_event) {
            index->Start(g_chainman);
            ASSERT_NO_FATAL_FAILURE(FinishWalk(*index));
            index->before_write = full_disk;
            failing = MineThenDeliver();
        } else {
            index->before_write = full_disk;
            failing = ActiveAt(7);
            index->Start(g_chainman);
            index->JoinSyncThread();
        }
        const std::string expected = on_event ? "*** BlockConnected: Failed to write block " + failing->GetBlockHash().ToHexText() + " to index"
                                              : "*** ThreadSync: Failed to write block " + failing->GetBlockHash().ToHexText() + " to index database";
        EXPECT_TRUE(log.Contains(expected + ": Fatal LevelDB error: IO error: No space left on device\n"));
        EXPECT_TRUE(g_chainman.m_blockman.m_storage_failure.Failed());
        EXPECT_TRUE(IsShutdownRequested());

        if (on_event) {
            // Nothing more is written by the process, not even a retry of the block.
            const size_t written = index->Written().size();
            chain_events::AnnounceConnected(failing);
            SyncWithValidationInterfaceQueue();
            EXPECT_EQ(index->Written().size(), written);
        }
        Stop(index);
        CancelShutdown();
        g_chainman.m_blockman.m_storage_failure.ResetForTest();
    }
}

TEST_F(BaseIndexTest, LowDiskSpaceStopsTheIndexBeforeItWrites)
{
    auto index = NewIndex();
    index->Start(g_chainman);
    ASSERT_NO_FATAL_FAILURE(FinishWalk(*index));
    const size_t written = index->Written().size();

    FaultInjectingFileOps ops;
    util::ScopedFileOps scoped(ops);
    ops.SetAvailableSpace(MIN_DISK_SPACE_RESERVE - 1);
    LogCapture log;
    chain_events::MineAndAnnounce(h, 1);
    SyncWithValidationInterfaceQueue();
    EXPECT_TRUE(log.Contains("*** Disk space is too low!\n"));
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_EQ(index->Written().size(), written);
    EXPECT_EQ(index->Summarize().best_block_height, CHAIN_HEIGHT);
    Stop(index);
}

TEST_F(BaseIndexTest, EventsWaitForTheWalksLastCommit)
{
    // An event queued during the walk for its last block, delivered while the walk commits.
    std::promise<void> gate;
    RunInValidationQueue([opened = gate.get_future().share()] { opened.wait(); });
    chain_events::AnnounceConnected(h.Tip());

    auto index = NewIndex();
    std::atomic<bool> in_last_commit{false}, overlapped{false};
    bool released = false;
    index->during_commit = [&] {
        if (in_last_commit) overlapped = true;
        if (released || !index->Summarize().synced) return;
        released = true;
        in_last_commit = true;
        gate.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // room for the event to cut in
        in_last_commit = false;
    };
    index->before_write = [&](const CBlockIndex*) {
        if (in_last_commit) overlapped = true;
        return true;
    };
    index->Start(g_chainman);
    ASSERT_TRUE(chain_events::WaitUntilSynced(*index));
    SyncWithValidationInterfaceQueue();

    EXPECT_FALSE(overlapped);
    // The event was for a block already indexed: rewound to its parent and written again.
    EXPECT_EQ(index->Rewinds(), (std::vector<std::pair<int, int>>{{CHAIN_HEIGHT, CHAIN_HEIGHT - 1}}));
    EXPECT_EQ(index->Written().back(), CHAIN_HEIGHT);
    EXPECT_EQ(index->Summarize().best_block_height, CHAIN_HEIGHT);
    Stop(index);
}
