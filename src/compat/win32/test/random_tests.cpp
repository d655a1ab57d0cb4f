// Operating-system randomness, environment data and locked pages.
#include <compat/win32/random.h>
#include <compat/win32/test/win_test_util.h>
#include <crypto/sha512.h>
#include <randomenv.h>
#include <support/lockedpool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(OsRandomnessTest, ThirtyTwoFreshBytesPerCall)
{
    std::array<unsigned char, 32> a{}, b{};
    ReadOsRandomness(a.data());
    ReadOsRandomness(b.data());
    EXPECT_NE(a, b);
    EXPECT_NE(a, (std::array<unsigned char, 32>{}));
}

/** Feeds AddDynamicEnvironmentData scripted performance-data answers and records the buffer sizes offered. */
class PerformanceDataTest : public ::testing::Test
{
protected:
    // Each test's mock times lie beyond those of every test before it, so
    // that the last read (a process-wide time) is older.
    const int64_t base{NextBase()};
    std::vector<DWORD> offered;
    std::vector<LONG> answers; //!< one per call; ERROR_SUCCESS once they run out
    DWORD data_size{1000};

    void SetUp() override
    {
        g_performance_data_reader = [this](unsigned char* buffer, DWORD* size) -> LONG {
            offered.push_back(*size);
            const LONG answer = answers.empty() ? ERROR_SUCCESS : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            if (answer == ERROR_SUCCESS) {
                std::memset(buffer, 0x5A, data_size);
                *size = data_size;
            }
            return answer;
        };
    }
    void TearDown() override { g_performance_data_reader = QuerySystemPerformanceData; }

    static int64_t NextBase()
    {
        static int64_t next = 4000000000;
        next += 1000000;
        return next;
    }

    /** Bytes AddDynamicEnvironmentData writes. */
    static uint64_t DynamicBytes()
    {
        CSHA512 hasher;
        AddDynamicEnvironmentData(hasher);
        return hasher.Size();
    }
};

// The file time, three clock readings and two addresses.
constexpr uint64_t FIXED_DYNAMIC_BYTES = 8 + 3 * 8 + 2 * 8;

TEST_F(PerformanceDataTest, ReadOncePerTenMinutesOfTheMockClock)
{
    MockTimeGuard time(base);
    EXPECT_EQ(DynamicBytes(), FIXED_DYNAMIC_BYTES + data_size);
    EXPECT_EQ(DynamicBytes(), FIXED_DYNAMIC_BYTES) << "mock time unchanged";
    time.Set(base + PERFORMANCE_DATA_INTERVAL - 1);
    EXPECT_EQ(DynamicBytes(), FIXED_DYNAMIC_BYTES);
    EXPECT_EQ(offered.size(), 1U);
    time.Set(base + PERFORMANCE_DATA_INTERVAL);
    EXPECT_EQ(DynamicBytes(), FIXED_DYNAMIC_BYTES + data_size);
    EXPECT_EQ(offered, (std::vector<DWORD>{PERFORMANCE_DATA_FIRST_SIZE, PERFORMANCE_DATA_FIRST_SIZE}));
}

TEST_F(PerformanceDataTest, GrowsTheBufferUpToItsCap)
{
    MockTimeGuard time(base);
    // Asked for more twice, then answered.
    answers = {ERROR_MORE_DATA, ERROR_MORE_DATA};
    EXPECT_EQ(DynamicBytes(), FIXED_DYNAMIC_BYTES + data_size);
    EXPECT_EQ(offered, (std::vector<DWORD>{250000, 375000, 562500}));

    // Still too small at the cap: the data is left out.
    offered.clear();
    answers.assign(20, ERROR_MORE_DATA);
    time.Set(base + PERFORMANCE_DATA_INTERVAL);
    EXPECT_EQ(DynamicBytes(), FIXED_DYNAMIC_BYTES);
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.back(), PERFORMANCE_DATA_MAX_SIZE);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), DWORD{PERFORMANCE_DATA_MAX_SIZE}), 1);
    EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end()));

    // Any other failure contributes nothing either.
    offered.clear();
    answers = {ERROR_ACCESS_DENIED};
    time.Set(base + 2 * PERFORMANCE_DATA_INTERVAL);
    EXPECT_EQ(DynamicBytes(), FIXED_DYNAMIC_BYTES);
    EXPECT_EQ(offered.size(), 1U);
}

TEST(EnvironmentDataTest, SystemPerformanceDataAndStaticData)
{
    // The real query runs and its answer is well formed.
    std::vector<unsigned char> buffer(PERFORMANCE_DATA_FIRST_SIZE);
    DWORD size = static_cast<DWORD>(buffer.size());
    const LONG result = QuerySystemPerformanceData(buffer.data(), &size);
    RegCloseKey(HKEY_PERFORMANCE_DATA);
    EXPECT_TRUE(result == ERROR_SUCCESS || result == ERROR_MORE_DATA) << result;

    // The static data names the thread: two threads write different data.
    const auto digest = [] {
        CSHA512 hasher;
        AddStaticEnvironmentData(hasher);
        std::array<unsigned char, CSHA512::OUTPUT_SIZE> out;
        hasher.Finish(out.data());
        return out;
    };
    std::array<unsigned char, CSHA512::OUTPUT_SIZE> here = digest(), there{};
    std::thread([&] { there = digest(); }).join();
    EXPECT_NE(here, there);
}

TEST(LockedPagesTest, OneByteTakesOneLockedPageWipedOnFree)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;

    Win32LockedPageAllocator allocator;
    bool locked = false;
    auto* p = static_cast<unsigned char*>(allocator.AllocateLockedPages(1, &locked));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(locked);
    MEMORY_BASIC_INFORMATION region;
    ASSERT_EQ(VirtualQuery(p, &region, sizeof(region)), sizeof(region));
    EXPECT_EQ(region.RegionSize, page);
    EXPECT_EQ(region.State, DWORD{MEM_COMMIT});
    EXPECT_EQ(region.Protect, DWORD{PAGE_READWRITE});

    std::memset(p, 0xA5, page);
    allocator.FreeLockedPages(p, 1);
    // The pages stay committed (the pool releases nothing before exit), wiped.
    EXPECT_TRUE(std::all_of(p, p + page, [](unsigned char c) { return c == 0; }));

    EXPECT_EQ(allocator.LockLimit(), SIZE_MAX);
}

TEST(LockedPagesTest, ProcessPoolTakesItsArenasFromThePageSource)
{
    // Whether a whole arena can be locked depends on the process's minimum
    // working set; the pool keeps an unlocked arena either way.
    void* block = ProcessLockedPool::Instance().AllocateBlock(32);
    ASSERT_NE(block, nullptr);
    const auto stats = ProcessLockedPool::Instance().Statistics();
    const size_t arena_size = LockedPool::ARENA_SIZE;
    EXPECT_GE(stats.total, arena_size);
    EXPECT_GE(stats.used, 32U);
    ProcessLockedPool::Instance().ReleaseBlock(block);
}

} // namespace
