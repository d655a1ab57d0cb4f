/*
 * Checks a fixed-size cache under LRU and FIFO policies, then the Locked, Reader and Writer
 * handles that guard a shared value. The cache tests fill a cache past its capacity and read the
 * eviction order back through Contains, Size and a log fed by the erase callback. The lock tests
 * start a rival thread and take its future not being ready after a short wait as proof that it is
 * blocked. Their handles often sit in unique_ptr, so that each one can be released at a chosen
 * moment.
 */
#include <mw/crypto/Cache.h>
#include <mw/crypto/Locked.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using IntCache = caches::fixed_sized_cache<int, std::string, caches::LRUCachePolicy<int>>;

struct Erased {
    std::vector<std::pair<int, std::string>> entries;
    IntCache::on_erase_cb Callback()
    {
        // The lambda keeps a pointer to this object, so an Erased must stay in place and be
        // declared before the cache that uses it. The cache calls back even while it is being
        // destroyed.
        return [this](const int& key, const std::string& value) { entries.emplace_back(key, value); };
    }
};

TEST(MwCacheTest, EvictsLeastRecentlyPutOrRead)
{
    Erased erased;
    IntCache cache(3, caches::LRUCachePolicy<int>(), erased.Callback());
    cache.Put(1, "a");
    cache.Put(2, "b");
    cache.Put(3, "c");
    EXPECT_TRUE(cache.Contains(1)); // does not refresh 1
    // The cache is full with 1, 2, 3 in order of age, so this put pushes out 1. The callback
    // receives the evicted key with its value.
    cache.Put(4, "d");
    EXPECT_FALSE(cache.Contains(1));
    ASSERT_EQ(erased.entries.size(), 1u);
    EXPECT_EQ(erased.entries[0], std::make_pair(1, std::string("a")));

    EXPECT_EQ(cache.Get(2), "b"); // refreshes 2: 3 is now the oldest
    // The order of age is now 3, 4, 2, so 3 leaves and 4, 2, 5 remain.
    cache.Put(5, "e");
    EXPECT_TRUE(cache.Contains(2));
    EXPECT_FALSE(cache.Contains(3));

    // Re-putting a present key overwrites, refreshes and evicts nothing.
    cache.Put(4, "D");
    // Still only the evictions of 1 and 3. The re-put of 4 left the order as 2, 5, 4.
    EXPECT_EQ(erased.entries.size(), 2u);
    EXPECT_EQ(cache.Get(4), "D");
    cache.Put(6, "f"); // oldest now 2
    EXPECT_FALSE(cache.Contains(2));
    EXPECT_TRUE(cache.Contains(4) && cache.Contains(5) && cache.Contains(6));
}

TEST(MwCacheTest, MissingKeyAndBounds)
{
    IntCache cache(2);
    cache.Put(1, "a");
    cache.Put(2, "b");
    try {
        cache.Get(9);
        // FAIL returns from the test instead of throwing, so the handler below sees only what Get
        // threw.
        FAIL() << "expected range_error";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "No such element in the cache");
    }
    cache.Put(3, "c"); // the failed Get left 1 as the oldest
    EXPECT_FALSE(cache.Contains(1));

    IntCache one(1);
    // With room for one entry each put evicts the one before it: 0 to 3 go, 4 stays.
    for (int i = 0; i < 5; ++i) one.Put(i, "x");
    EXPECT_EQ(one.Size(), 1u);
    EXPECT_TRUE(one.Contains(4));

    // Capacity 0 means no limit, so even the first key is still there after 5000 puts.
    IntCache unbounded(0);
    for (int i = 0; i < 5000; ++i) unbounded.Put(i, "x");
    EXPECT_EQ(unbounded.Size(), 5000u);
    EXPECT_TRUE(unbounded.Contains(0));
}

TEST(MwCacheTest, FullAtCapacityAndClearedOnDestruction)
{
    Erased erased;
    {
        IntCache cache(3000, caches::LRUCachePolicy<int>(), erased.Callback());
        for (int i = 0; i < 3000; ++i) cache.Put(i, std::to_string(i));
        EXPECT_EQ(erased.entries.size(), 0u);
        // Reading 0 makes 1 the oldest, so the put of key 3000 must evict 1.
        cache.Get(0);
        cache.Put(3000, "new");
        ASSERT_EQ(erased.entries.size(), 1u);
        EXPECT_EQ(erased.entries[0].first, 1);
        EXPECT_EQ(cache.Size(), 3000u);
    }
    // One eviction plus the 3000 entries still held when the inner scope destroyed the cache.
    EXPECT_EQ(erased.entries.size(), 3001u);
}

using FifoCache = caches::fixed_sized_cache<int, std::string, caches::FIFOCachePolicy<int>>;

TEST(MwCacheTest, FifoEvictsOldestInsertedWhateverIsRead)
{
    Erased erased;
    FifoCache cache(3, caches::FIFOCachePolicy<int>(), erased.Callback());
    cache.Put(1, "a");
    cache.Put(2, "b");
    cache.Put(3, "c");
    EXPECT_EQ(cache.Get(1), "a"); // a read does not move 1
    cache.Put(1, "A");            // a re-put replaces the value and keeps the place
    EXPECT_EQ(cache.Size(), 3u);
    // The victim carries "A", which shows that the re-put changed the value but not the place in
    // the queue.
    cache.Put(4, "d");
    EXPECT_FALSE(cache.Contains(1));
    ASSERT_EQ(erased.entries.size(), 1u);
    EXPECT_EQ(erased.entries[0], std::make_pair(1, std::string("A")));
    cache.Put(5, "e");
    cache.Put(6, "f");
    EXPECT_FALSE(cache.Contains(2));
    EXPECT_FALSE(cache.Contains(3));
    EXPECT_TRUE(cache.Contains(4) && cache.Contains(5) && cache.Contains(6));
    EXPECT_THROW(cache.Get(2), std::range_error);
}

// If the policy kept its queue across Clear, the next eviction would pick 1 or 2, which are no
// longer stored, instead of 3.
TEST(MwCacheTest, FifoClearForgetsTheOrder)
{
    FifoCache cache(2);
    cache.Put(1, "a");
    cache.Put(2, "b");
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    cache.Put(3, "c");
    cache.Put(4, "d");
    cache.Put(5, "e"); // evicts 3, the oldest since the clear
    EXPECT_FALSE(cache.Contains(3));
    EXPECT_TRUE(cache.Contains(4) && cache.Contains(5));
}

// Locked, Reader and Writer.

template <typename F>
bool FinishesWithin(std::future<F>& future, int ms)
{
    return future.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

TEST(MwLockedTest, ReadersShareAndBlockWriters)
{
    Locked<int> locked(std::make_shared<int>(1));
    auto reader1 = std::make_unique<Reader<int>>(locked.Read());
    auto reader2 = std::make_unique<Reader<int>>(locked.Read());
    EXPECT_EQ(**reader1 + **reader2, 2);

    // The explicit async policy matters: a deferred task would run only inside get() and its
    // future would never report ready.
    std::future<void> writer = std::async(std::launch::async, [&] { *locked.Write() = 5; });
    EXPECT_FALSE(FinishesWithin(writer, 50));
    reader1.reset();
    EXPECT_FALSE(FinishesWithin(writer, 50));
    reader2.reset();
    // Waits for the write to finish, so the read below cannot run ahead of it.
    writer.get();
    EXPECT_EQ(*locked.Read(), 5);
}

TEST(MwLockedTest, CopiesOfWriterShareTheLock)
{
    Locked<int> locked(std::make_shared<int>(0));
    auto writer = std::make_unique<Writer<int>>(locked.Write());
    // Copying must not lock again, since this thread already holds the exclusive lock. The lock is
    // freed when the last copy goes.
    auto copy = std::make_unique<Writer<int>>(*writer);
    std::future<int> reader = std::async(std::launch::async, [&] { return *locked.Read(); });
    **copy = 7;
    writer.reset();
    EXPECT_FALSE(FinishesWithin(reader, 50));
    copy.reset();
    EXPECT_EQ(reader.get(), 7);
}

TEST(MwLockedTest, CopiesOfReaderShareTheLock)
{
    Locked<int> locked(std::make_shared<int>(0));
    auto reader = std::make_unique<Reader<int>>(locked.Read());
    auto copy = std::make_unique<Reader<int>>(*reader);
    std::future<void> writer = std::async(std::launch::async, [&] { *locked.Write() = 1; });
    reader.reset();
    EXPECT_FALSE(FinishesWithin(writer, 50));
    copy.reset();
    writer.get();
}

int ReadThrough(const Reader<int>& reader) { return *reader; }

TEST(MwLockedTest, WriterServesAsReaderWithoutSecondLock)
{
    Locked<int> locked(std::make_shared<int>(3));
    {
        Writer<int> writer = locked.Write();
        *writer = 4;
        EXPECT_EQ(ReadThrough(writer), 4);
        const Reader<int> as_reader = writer; // copy of the reader part: takes nothing
        EXPECT_EQ(*as_reader, 4);
    }
    // Both handles are gone: the lock is free again.
    std::future<void> writer = std::async(std::launch::async, [&] { *locked.Write() = 5; });
    // The long limit costs nothing on success, as the wait ends once the write is done.
    EXPECT_TRUE(FinishesWithin(writer, 5000));
    EXPECT_EQ(*locked.Read(), 5);
}

// The Reader must keep both the value and its lock alive, because it reads and later unlocks after
// the Locked is gone.
TEST(MwLockedTest, HandlesOutliveTheLocked)
{
    auto locked = std::make_unique<Locked<std::string>>(std::make_shared<std::string>("kept"));
    Reader<std::string> reader = locked->Read();
    locked.reset();
    EXPECT_EQ(*reader, "kept");
}

// A thread that waited for its own Writer would wait forever, so Read has to throw instead.
TEST(MwLockedTest, ReadingUnderOwnWriterReportsDeadlock)
{
    Locked<int> locked(std::make_shared<int>(0));
    Writer<int> writer = locked.Write();
    try {
        locked.Read();
        FAIL() << "expected system_error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::resource_deadlock_would_occur);
    }
}

TEST(MwLockedTest, ConcurrentWritersExclude)
{
    Locked<std::pair<int, int>> locked(std::make_shared<std::pair<int, int>>(0, 0));
    // Atomic because several readers may set it at the same time under the shared lock.
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Odd rounds write, so each thread adds 1000 and four threads give 4000. Both
                // halves change under one Writer, so a reader that sees them differ has caught a
                // half-done update.
                if (i % 2) {
                    Writer<std::pair<int, int>> w = locked.Write();
                    ++w->first;
                    ++w->second;
                } else {
                    Reader<std::pair<int, int>> r = locked.Read();
                    if (r->first != r->second) torn = true;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(locked.Read()->first, 4000);
}

} // namespace
