// The blocks read ahead of their connection: order, dropped entries, failed
// reads and reads no thread came to yet.
#include <node/blockreadahead.h>

#include <fs.h>
#include <util/system.h>
#include <test/util/chain_load.h>
#include <test/util/regtest_harness.h>
#include <test/util/script_workers.h>
#include <test/util/tempdir.h>
#include <validation.h>
#include <validation/pipeline.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace {

using node::BlockReadAhead;

uint256 HashOf(int n)
{
    uint256 h;
    h.begin()[0] = static_cast<unsigned char>(n);
    h.begin()[1] = 1;
    return h;
}

BlockReadAhead::Entry EntryOf(int n) { return {HashOf(n), FlatFilePos(0, static_cast<unsigned int>(n * 100)), n % 2 == 0}; }

std::vector<BlockReadAhead::Entry> Entries(std::initializer_list<int> ns)
{
    std::vector<BlockReadAhead::Entry> out;
    for (int n : ns) out.push_back(EntryOf(n));
    return out;
}

/** A reader whose blocks carry their entry's number in nNonce; some numbers fail, some throw, some wait to be let go. */
class FakeDisk
{
public:
    std::map<int, int> reads;
    std::set<int> failing, throwing, held;
    std::mutex mutex;
    std::condition_variable cv;

    BlockReadAhead::Reader Reader()
    {
        return [this](const BlockReadAhead::Entry& e) -> std::shared_ptr<CBlock> {
            const int n = e.pos.nPos / 100;
            std::unique_lock<std::mutex> lock(mutex);
            ++reads[n];
            EXPECT_EQ(e.pow_known, n % 2 == 0);
            EXPECT_EQ(e.hash, HashOf(n));
            cv.notify_all();
            cv.wait(lock, [&] { return held.count(n) == 0; });
            if (throwing.count(n)) throw std::runtime_error("unreadable");
            if (failing.count(n)) return nullptr;
            auto block = std::make_shared<CBlock>();
            block->nNonce = static_cast<uint32_t>(n);
            return block;
        };
    }
    void Release(int n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.erase(n);
        cv.notify_all();
    }
    void WaitForRead(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return reads.count(n) > 0; });
    }
    /** Whether block n was read within a generous limit (for reads no one takes). */
    bool ReadSoon(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds{60}, [&] { return reads.count(n) > 0; });
    }
    int Reads(int n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reads.count(n) ? reads[n] : 0;
    }
};

/** Threads of this process named as block readers. */
int ReaderThreads()
{
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.find("readblk") != std::string::npos) ++count;
    }
    return count;
}

std::optional<uint32_t> Taken(BlockReadAhead& ahead, int n)
{
    const auto block = ahead.Take(HashOf(n), FlatFilePos(0, static_cast<unsigned int>(n * 100)));
    if (!block) return std::nullopt;
    return block->nNonce;
}

TEST(BlockReadAhead, BlocksComeInTheirOrderEachReadOnce)
{
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        FakeDisk disk;
        BlockReadAhead ahead(disk.Reader(), threads);
        // The window slides by one block at a time, as the connection goes on.
        for (int first = 1; first <= 40; first++) {
            std::vector<BlockReadAhead::Entry> coming;
            for (int n = first; n < first + 8; n++) coming.push_back(EntryOf(n));
            ahead.Want(coming);
            EXPECT_EQ(Taken(ahead, first), static_cast<uint32_t>(first));
        }
        EXPECT_EQ(ahead.Pending(), 7u);
        ahead.Clear();
        EXPECT_EQ(ahead.Pending(), 0u);
        for (int n = 1; n <= 40; n++) EXPECT_EQ(disk.Reads(n), 1) << n;
    }
}

// An entry that joins a window already read is read by a waiting reader at
// once, not when its taker comes to it.
TEST(BlockReadAhead, AnEntryJoiningAWindowReadIsReadBeforeItIsTaken)
{
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        FakeDisk disk;
        BlockReadAhead ahead(disk.Reader(), threads);
        ahead.Want(Entries({1, 2, 3, 4, 5, 6, 7, 8}));
        for (int n = 1; n <= 8; n++) ASSERT_TRUE(disk.ReadSoon(n)) << n;
        for (int last = 9; last <= 12; last++) {
            std::vector<BlockReadAhead::Entry> coming;
            for (int n = last - 7; n <= last; n++) coming.push_back(EntryOf(n));
            ahead.Want(coming);
            ASSERT_TRUE(disk.ReadSoon(last)) << last;
        }
        for (int n = 5; n <= 12; n++) EXPECT_EQ(Taken(ahead, n), static_cast<uint32_t>(n));
        for (int n = 1; n <= 12; n++) EXPECT_EQ(disk.Reads(n), 1) << n;
    }
}

#if defined(__linux__)
// Readers started by a thread of the lowered batch class (the import thread)
// read in the normal class: they serve the activations that follow it too.
TEST(BlockReadAhead, ReadersKeepTheNormalClassOfTheirStarter)
{
    FakeDisk disk;
    std::atomic<int> reader_policy{-1};
    const BlockReadAhead::Reader read = disk.Reader();
    std::optional<BlockReadAhead> ahead;
    ahead.emplace([&](const BlockReadAhead::Entry& e) {
        int policy = -1;
        sched_param param{};
        if (pthread_getschedparam(pthread_self(), &policy, &param) == 0) reader_policy = policy;
        return read(e);
    }, 2);
    std::thread starter([&] {
        LowerThreadPriorityBatch();
        int policy = -1;
        sched_param param{};
        // EXPECT, not ASSERT: returning before Want would leave the wait below hanging.
        EXPECT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
        EXPECT_EQ(policy, SCHED_BATCH);
        ahead->Want(Entries({1}));
    });
    starter.join();
    disk.WaitForRead(1);
    EXPECT_EQ(reader_policy.load(), SCHED_OTHER);
    ahead.reset();
}
#endif

TEST(BlockReadAhead, FailedReadsAndEntriesNotAskedForGiveNothing)
{
    FakeDisk disk;
    disk.failing = {2};
    disk.throwing = {3};
    BlockReadAhead ahead(disk.Reader(), 2);
    // Nothing asked for yet: no thread runs, nothing is read.
    EXPECT_EQ(Taken(ahead, 1), std::nullopt);
    ahead.Want(Entries({1, 2, 3, 4}));
    EXPECT_EQ(Taken(ahead, 1), 1u);
    EXPECT_EQ(Taken(ahead, 2), std::nullopt);
    EXPECT_EQ(Taken(ahead, 3), std::nullopt);
    // The same hash at another position is another block.
    EXPECT_EQ(ahead.Take(HashOf(4), FlatFilePos(1, 400)), nullptr);
    EXPECT_EQ(Taken(ahead, 4), 4u);
    // Taking an entry further on drops those before it.
    ahead.Want(Entries({5, 6, 7}));
    EXPECT_EQ(Taken(ahead, 7), 7u);
    EXPECT_EQ(Taken(ahead, 5), std::nullopt);
    EXPECT_EQ(ahead.Pending(), 0u);
}

TEST(BlockReadAhead, AReadNoThreadReachedIsDoneByTheTaker)
{
    FakeDisk disk;
    disk.held = {1};
    BlockReadAhead ahead(disk.Reader(), 1);
    ahead.Want(Entries({1, 2}));
    disk.WaitForRead(1);
    // The only reader is held at block 1; block 2 is read by the caller at once.
    EXPECT_EQ(Taken(ahead, 2), 2u);
    EXPECT_EQ(disk.Reads(2), 1);
    disk.Release(1);
}

TEST(BlockReadAhead, ATakerWaitsForTheReadRunningAndEntriesKeptAreNotReadAgain)
{
    FakeDisk disk;
    disk.held = {1};
    BlockReadAhead ahead(disk.Reader(), 2);
    ahead.Want(Entries({1, 2, 3}));
    disk.WaitForRead(1);
    // Asking again for entries already there keeps their reads.
    ahead.Want(Entries({1, 2, 3, 4}));
    std::optional<uint32_t> got;
    std::thread taker([&] { got = Taken(ahead, 1); });
    disk.Release(1);
    taker.join();
    EXPECT_EQ(got, 1u);
    for (int n : {2, 3, 4}) EXPECT_EQ(Taken(ahead, n), static_cast<uint32_t>(n));
    for (int n : {1, 2, 3, 4}) EXPECT_EQ(disk.Reads(n), 1) << n;
}

TEST(BlockReadAhead, DroppedWhileReadingAndDestroyedWithReadsQueued)
{
    FakeDisk disk;
    disk.held = {1};
    {
        BlockReadAhead ahead(disk.Reader(), 1);
        ahead.Want(Entries({1, 2, 3}));
        disk.WaitForRead(1);
        // A new window without block 1: its read finishes unseen.
        ahead.Want(Entries({5, 6}));
        disk.Release(1);
        EXPECT_EQ(Taken(ahead, 1), std::nullopt);
        EXPECT_EQ(Taken(ahead, 5), 5u);
        ahead.Want(Entries({7, 8, 9, 10}));
    } // joins its thread with reads still queued
    EXPECT_EQ(disk.Reads(2), 0);
    EXPECT_EQ(disk.Reads(3), 0);
}

TEST(BlockReadAhead, StoppedThreadsEndAndStartAgainWithTheNextWant)
{
    FakeDisk disk;
    disk.held = {1};
    BlockReadAhead ahead(disk.Reader(), 2);
    ahead.Want(Entries({1, 2, 3}));
    disk.WaitForRead(1);
    EXPECT_GT(ReaderThreads(), 0);
    disk.Release(1);
    EXPECT_EQ(Taken(ahead, 1), 1u);
    ahead.Stop();
    EXPECT_EQ(ahead.Pending(), 0u);
    EXPECT_EQ(ReaderThreads(), 0);
    EXPECT_EQ(Taken(ahead, 2), std::nullopt);
    disk.held = {4};
    ahead.Want(Entries({4, 5}));
    disk.WaitForRead(4);
    EXPECT_GT(ReaderThreads(), 0);
    disk.Release(4);
    EXPECT_EQ(Taken(ahead, 4), 4u);
    EXPECT_EQ(Taken(ahead, 5), 5u);
}

// Drain waits for the reads running and drops the rest; the same threads serve the next Want.
TEST(BlockReadAhead, DrainedThreadsFinishTheirReadsAndServeTheNextWant)
{
    FakeDisk disk;
    std::set<std::thread::id> readers;
    BlockReadAhead::Reader read = disk.Reader();
    BlockReadAhead ahead(
        [&](const BlockReadAhead::Entry& e) {
            {
                std::lock_guard<std::mutex> lock(disk.mutex);
                readers.insert(std::this_thread::get_id());
            }
            return read(e);
        },
        1);
    disk.held = {1};
    ahead.Want(Entries({1, 2, 3}));
    disk.WaitForRead(1);
    std::atomic<bool> drained{false};
    std::thread drainer([&] {
        ahead.Drain();
        drained = true;
    });
    // Drain drops the entries at once, but cannot return before the read of block 1 does.
    while (ahead.Pending() != 0) std::this_thread::yield();
    EXPECT_FALSE(drained.load());
    disk.Release(1);
    drainer.join();
    EXPECT_TRUE(drained.load());
    EXPECT_EQ(ahead.Pending(), 0u);
    EXPECT_EQ(disk.Reads(2), 0);
    EXPECT_EQ(Taken(ahead, 1), std::nullopt);
    EXPECT_EQ(ReaderThreads(), 1);

    disk.held = {4};
    ahead.Want(Entries({4, 5}));
    disk.WaitForRead(4);
    disk.Release(4);
    EXPECT_EQ(Taken(ahead, 4), 4u);
    EXPECT_EQ(Taken(ahead, 5), 5u);
    EXPECT_EQ(ReaderThreads(), 1);
    std::lock_guard<std::mutex> lock(disk.mutex);
    EXPECT_EQ(readers.size(), 1u);
}

TEST(BlockReadAhead, ReindexingLeavesNoReaderRunning)
{
    constexpr int HEIGHT = 40;
    TempDir source;
    uint256 tip;
    {
        regtest::RegtestHarness h(source.path());
        h.MineTo(HEIGHT);
        h.Flush();
        tip = h.Tip()->GetBlockHash();
    }
    TempDir dir;
    fs::copy(source.path(), dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    chain_load::StartupChain node(dir.path());
    chain_load::LoadOptions options;
    options.reindex_chainstate = true;
    options.check_blocks = 0;
    std::string error;
    {
        const ScriptWorkers workers(3);
        error = node.Start(options);
    }
    ASSERT_EQ(error, "");
    ASSERT_NE(node.Tip(), nullptr);
    EXPECT_EQ(node.Tip()->GetBlockHash(), tip);
    // Blocks were read ahead, by threads that stay (idle) for the chainstate's
    // next activation and end with it.
    EXPECT_GT(WITH_LOCK(g_chain_mutex, return node.Chainstate().Pipeline().GetStats().read_ahead_used), 0u);
    EXPECT_LE(ReaderThreads(), READ_AHEAD_THREADS);
    node.Unload();
    EXPECT_EQ(ReaderThreads(), 0);
}

} // namespace
