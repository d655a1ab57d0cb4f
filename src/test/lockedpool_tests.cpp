/*
 * Tests memory for secrets layer by layer: an Arena splits and merges chunks within one range, a
 * LockedPool maps arenas through a page allocator as requests need them, and LockedMemoryAllocator
 * serves containers. Arena tests run over plain vectors. Most pool tests use a fake page source
 * that records sizes and decides whether locking succeeds, so system limits play no part. The
 * remaining tests use ProcessLockedPool, the last one in a child process with fresh global state.
 */
#include <support/allocators/secure.h>
#include <support/lockedpool.h>
#include <logging.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t ARENA = LockedPool::ARENA_SIZE;

/** Page source backed by the heap, with a configurable lock outcome. */
class FakePageAllocator : public LockedPageAllocator
{
public:
    // The two numbers are independent: lock_limit is only reported to the pool, while lockable is
    // the budget of bytes that really lock.
    FakePageAllocator(size_t lock_limit, size_t lockable) : m_lock_limit(lock_limit), m_lockable(lockable) {}
    void* AllocateLockedPages(size_t len, bool* locked) override
    {
        // Leaves before the size is recorded or *locked is written, so a failed mapping has no
        // other effect.
        if (m_fail_map) return nullptr;
        sizes.push_back(len);
        *locked = m_locked_so_far + len <= m_lockable;
        // Only successful locks use up the budget, and freeing gives nothing back. With 64 KiB
        // lockable, a first 64 KiB request locks and any later non-empty one does not, though it
        // still gets memory.
        if (*locked) m_locked_so_far += len;
        return ::operator new(len);
    }
    void FreeLockedPages(void* addr, size_t len) override
    {
        freed.push_back(len);
        if (freed_log) freed_log->push_back(len);
        ::operator delete(addr);
    }
    size_t LockLimit() override { return m_lock_limit; }

    std::vector<size_t> sizes;
    std::vector<size_t> freed;
    bool m_fail_map{false};
    // Optional and not owned. The pool destroys the fake along with its own freed list, so a test
    // that looks at frees after that needs a vector outside.
    std::vector<size_t>* freed_log{nullptr};

private:
    size_t m_lock_limit;
    size_t m_lockable;
    size_t m_locked_so_far{0};
};

// Returns the message of a std::runtime_error, or an empty string if nothing was thrown. Other
// exception types pass through and fail the test.
std::string WhatOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(ArenaTest, RoundsToAlignmentAndAllocatesFromTheEnd)
{
    std::vector<char> mem(ARENA);
    Arena a(mem.data(), ARENA, 16);
    EXPECT_EQ(a.AllocateChunk(0), nullptr);

    char* first = static_cast<char*>(a.AllocateChunk(16));
    EXPECT_EQ(first, mem.data() + ARENA - 16);

    // One byte is rounded up to 16, which is why 32 bytes count as used below.
    char* one = static_cast<char*>(a.AllocateChunk(1));
    EXPECT_EQ(one, first - 16);
    // Compares remainders because the vector's buffer need not start on a 16-byte boundary;
    // alignment is kept relative to the base.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 16, reinterpret_cast<uintptr_t>(mem.data()) % 16);

    // The struct keyword is needed because a method of the same name hides the type.
    const struct Arena::Statistics s = a.Statistics();
    EXPECT_EQ(s.used, 32U);
    EXPECT_EQ(s.free, ARENA - 32);
    EXPECT_EQ(s.total, ARENA);
    EXPECT_EQ(s.chunks_used, 2U);
    EXPECT_EQ(s.chunks_free, 1U);

    EXPECT_EQ(a.AllocateChunk(ARENA), nullptr);
    EXPECT_TRUE(a.addressInArena(one));
    // The end of the range is exclusive.
    EXPECT_FALSE(a.addressInArena(mem.data() + ARENA));
}

TEST(ArenaTest, BestFitPrefersSmallestThenOldest)
{
    // Carve blocks of 64, sep, 32, sep, 48, sep, 48, sep, rest; then free the
    // four sized ones so they become separate free chunks.
    std::vector<char> mem(1024);
    Arena a(mem.data(), 1024, 16);
    std::vector<void*> blocks;
    // The 16-byte blocks stay allocated as separators; without them the freed neighbours would
    // merge.
    for (size_t sz : {64, 16, 32, 16, 48, 16, 48, 16}) blocks.push_back(a.AllocateChunk(sz));
    // Allocation runs from the end: blocks[0] is the highest.
    void* b64 = blocks[0];
    void* b32 = blocks[2];
    // Older means released first: this block was carved after blocks[4] but goes back before it.
    void* b48_older = blocks[6];
    void* b48_newer = blocks[4];
    a.ReleaseChunk(b64);
    a.ReleaseChunk(b32);
    a.ReleaseChunk(b48_older);
    a.ReleaseChunk(b48_newer);

    // Free now are 32, 48, 48, 64 and the 768 bytes left at the low end (1024 less 256). The exact
    // fit wins over the larger chunks.
    EXPECT_EQ(a.AllocateChunk(32), b32);
    EXPECT_EQ(a.AllocateChunk(48), b48_older);
    EXPECT_EQ(a.AllocateChunk(48), b48_newer);
    // A 16-byte request takes the end part of the 64-byte chunk.
    EXPECT_EQ(a.AllocateChunk(16), static_cast<char*>(b64) + 48);
}

TEST(ArenaTest, ReleasingInAnyOrderMergesToOneChunk)
{
    std::vector<char> mem(ARENA);
    // Must start sorted, since next_permutation stops after the last ordering; from here all six
    // are visited.
    const std::array<int, 3> base_order{0, 1, 2};
    std::array<int, 3> order = base_order;
    do {
        Arena a(mem.data(), ARENA, 16);
        // Sizes round to 112, 16 and 4000, and the blocks touch. Releasing the middle one last has
        // to join free space on both sides.
        void* p[3] = {a.AllocateChunk(100), a.AllocateChunk(16), a.AllocateChunk(4000)};
        for (int i : order) a.ReleaseChunk(p[i]);
        const struct Arena::Statistics s = a.Statistics();
        EXPECT_EQ(s.chunks_free, 1U);
        EXPECT_EQ(s.chunks_used, 0U);
        EXPECT_EQ(s.free, ARENA);
        // The whole range is available again.
        EXPECT_EQ(a.AllocateChunk(ARENA), mem.data());
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(ArenaTest, InvalidOrDoubleFreeThrowsAndKeepsState)
{
    std::vector<char> mem(4096);
    Arena a(mem.data(), 4096, 16);
    void* p = a.AllocateChunk(32);
    a.ReleaseChunk(nullptr);
    a.ReleaseChunk(p);
    EXPECT_EQ(WhatOf([&] { a.ReleaseChunk(p); }), "Arena: invalid or double free");
    // An address inside the range that starts no chunk is refused just like a second release.
    EXPECT_EQ(WhatOf([&] { a.ReleaseChunk(mem.data() + 8); }), "Arena: invalid or double free");
    const struct Arena::Statistics s = a.Statistics();
    EXPECT_EQ(s.chunks_free, 1U);
    EXPECT_EQ(s.free, 4096U);
}

TEST(LockedPoolTest, RequestLimitsAndForeignAddresses)
{
    auto alloc = std::make_unique<FakePageAllocator>(std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max());
    LockedPool pool(std::move(alloc));
    EXPECT_EQ(pool.AllocateBlock(0), nullptr);
    // A block cannot span arenas, so ARENA is the largest request that can succeed.
    EXPECT_EQ(pool.AllocateBlock(ARENA + 1), nullptr);
    void* whole = pool.AllocateBlock(ARENA);
    ASSERT_NE(whole, nullptr);
    // The first arena is full: the next request maps a second one.
    void* small = pool.AllocateBlock(16);
    ASSERT_NE(small, nullptr);
    struct LockedPool::Statistics s = pool.Statistics();
    EXPECT_EQ(s.total, 2 * ARENA);
    EXPECT_EQ(s.locked, 2 * ARENA);
    EXPECT_EQ(s.used, ARENA + 16);
    EXPECT_EQ(s.chunks_used, 2U);

    int on_stack = 0;
    EXPECT_EQ(WhatOf([&] { pool.ReleaseBlock(&on_stack); }), "LockedPool: invalid address not pointing to any arena");
    pool.ReleaseBlock(small);
    // The emptied arena still recognises the address, so the error comes from the arena and not
    // from the pool's lookup.
    EXPECT_EQ(WhatOf([&] { pool.ReleaseBlock(small); }), "Arena: invalid or double free");
    pool.ReleaseBlock(whole);
    s = pool.Statistics();
    EXPECT_EQ(s.used, 0U);
    // One free chunk per arena; chunks of different arenas do not merge.
    EXPECT_EQ(s.chunks_free, 2U);
}

TEST(LockedPoolTest, FirstArenaCappedAtLockLimit)
{
    auto alloc = std::make_unique<FakePageAllocator>(64 * 1024, 64 * 1024);
    // The pool takes ownership below, so this pointer is valid only while the pool lives.
    FakePageAllocator* fake = alloc.get();
    // Static so that the lambda can reach it without a capture, and reset by hand because a
    // repeated run would keep the old count.
    static int failures;
    failures = 0;
    LockedPool pool(std::move(alloc), [] { ++failures; return true; });

    // The capped first arena cannot hold 100 KiB.
    EXPECT_EQ(pool.AllocateBlock(100 * 1024), nullptr);
    // The failed request still mapped an arena, and only one: no second arena is tried within the
    // same call.
    ASSERT_EQ(fake->sizes.size(), 1U);
    EXPECT_EQ(fake->sizes[0], 64U * 1024);
    struct LockedPool::Statistics s = pool.Statistics();
    EXPECT_EQ(s.locked, 64U * 1024);
    EXPECT_EQ(s.total, 64U * 1024);
    EXPECT_EQ(failures, 0);

    // Later arenas are full size; locking fails but they are still used.
    void* p = pool.AllocateBlock(100 * 1024);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(fake->sizes.size(), 2U);
    EXPECT_EQ(fake->sizes[1], ARENA);
    s = pool.Statistics();
    EXPECT_EQ(s.locked, 64U * 1024);
    EXPECT_EQ(s.total, 64U * 1024 + ARENA);
    EXPECT_EQ(failures, 1);
    pool.ReleaseBlock(p);
}

TEST(LockedPoolTest, ZeroLockLimitLeavesArenaSizeUnlocked)
{
    auto alloc = std::make_unique<FakePageAllocator>(0, 0);
    FakePageAllocator* fake = alloc.get();
    LockedPool pool(std::move(alloc), [] { return true; });
    void* p = pool.AllocateBlock(32);
    ASSERT_NE(p, nullptr);
    // A limit of zero is not applied as a cap, which would leave an arena of no size.
    EXPECT_EQ(fake->sizes.at(0), ARENA);
    EXPECT_EQ(pool.Statistics().locked, 0U);
    pool.ReleaseBlock(p);
}

TEST(LockedPoolTest, RefusedUnlockedArenaIsFreed)
{
    auto alloc = std::make_unique<FakePageAllocator>(0, 0);
    FakePageAllocator* fake = alloc.get();
    LockedPool pool(std::move(alloc), [] { return false; });
    EXPECT_EQ(pool.AllocateBlock(32), nullptr);
    // Pages are mapped before the callback is asked, so its refusal has to hand them back with the
    // length they were mapped with.
    EXPECT_EQ(fake->freed, std::vector<size_t>{ARENA});
    EXPECT_EQ(pool.Statistics().total, 0U);

    fake->m_fail_map = true;
    EXPECT_EQ(pool.AllocateBlock(32), nullptr);
}

TEST(LockedPoolTest, ArenasReturnPagesWhenPoolIsDestroyed)
{
    auto alloc = std::make_unique<FakePageAllocator>(std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max());
    std::vector<size_t> freed_log;
    // Has to be set before the move, after which alloc is null.
    alloc->freed_log = &freed_log;
    {
        LockedPool pool(std::move(alloc));
        // The result is dropped on purpose: the pool's destructor returns the pages even with
        // blocks outstanding.
        pool.AllocateBlock(ARENA);
        pool.AllocateBlock(16);
        // Entirely free arenas stay mapped while the pool lives.
        pool.ReleaseBlock(pool.AllocateBlock(16));
        EXPECT_TRUE(freed_log.empty());
    }
    // The extra parentheses stop the macro from splitting its arguments at the comma in the
    // braces.
    EXPECT_EQ(freed_log, (std::vector<size_t>{ARENA, ARENA}));
}

TEST(LockedMemoryAllocatorTest, WipesOnReleaseButPoolDoesNot)
{
    unsigned char* raw;
    {
        std::vector<unsigned char, LockedMemoryAllocator<unsigned char>> secret(32, 0xAB);
        raw = secret.data();
        // The pool still owns these pages after release; they must read as zero.
    }
    for (int i = 0; i < 32; ++i) EXPECT_EQ(raw[i], 0) << i;

    LockedPool& pool = ProcessLockedPool::Instance();
    unsigned char* block = static_cast<unsigned char*>(pool.AllocateBlock(32));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xCD, 32);
    pool.ReleaseBlock(block);
    // Releasing straight to the pool leaves the contents in place, so code that bypasses the
    // allocator must wipe its own secrets.
    EXPECT_EQ(block[0], 0xCD);
    EXPECT_EQ(block[31], 0xCD);
}

TEST(LockedMemoryAllocatorTest, OversizedRequestIsBadAlloc)
{
    LockedMemoryAllocator<unsigned char> a;
    // The pool answers an oversized request with nullptr; the allocator has to turn that into the
    // exception containers expect.
    EXPECT_THROW(a.allocate(ARENA + 1), std::bad_alloc);
    // Long enough that the string cannot keep the text inside its own object and must allocate.
    const std::string text(300, 'x');
    SecureString pass(text.c_str());
    EXPECT_EQ(std::string(pass.c_str()), text);
}

using SecretBytes = std::vector<unsigned char, LockedMemoryAllocator<unsigned char>>;

TEST(ProcessLockedPoolDeathTest, LockingFailureIsReportedOnce)
{
    // This style runs the test binary again for the child, so state left by earlier tests is not
    // inherited. The child exits with 3 if logging does not start, 2 if the callback refuses, and
    // 1 if the warning count is wrong.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process: a failed lock keeps the arena and logs one warning,
    // however often secrets are allocated afterwards.
    EXPECT_EXIT(
        {
            int warnings = 0;
            GetProcessLogger().PushBackCallback([&](const std::string& line) {
                if (line.find("Could not lock memory pages") != std::string::npos) ++warnings;
            });
            if (!GetProcessLogger().StartLogging()) std::exit(3);
            if (!ProcessLockedPool::OnLockingFailed()) std::exit(2);
            for (int i = 0; i < 3; ++i) {
                SecretBytes secret(32);
                // Reported by hand so the outcome does not depend on whether the system lets the
                // pages be locked. If real locking fails too, the count must still end at one.
                ProcessLockedPool::ReportLockingFailure();
            }
            std::exit(warnings == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
