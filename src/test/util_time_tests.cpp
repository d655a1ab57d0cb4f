/*
 * Tests the time helpers: which clocks follow the mock time, conversion between Unix seconds and
 * ISO text, and sleeping. The mock time and the SIGALRM handler belong to the whole process, so
 * the tests that change them use a guard or put the old value back. Checks against real clocks use
 * bounds, because time passes between two readings.
 */
#include <util/time.h>

#include <test/util/state_guards.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

#include <sys/time.h>

namespace {

// GoogleTest builds a new fixture for each test, so each one gets its own guard.
class MockTimeTest : public ::testing::Test
{
protected:
    MockTimeGuard mock_time;
};

TEST_F(MockTimeTest, MockableClocksFollowMockTimeOthersDoNot)
{
    SetMockTime(5);
    EXPECT_EQ(GetTime(), 5);
    EXPECT_EQ(GetMockableSeconds(), 5);
    EXPECT_EQ(GetMockableMillis(), 5000);
    EXPECT_EQ(GetMockableMicros(), 5000000);
    EXPECT_EQ(CurrentMockTime(), 5);

    // The never-mocked clocks still read the wall clock (well after 2020).
    EXPECT_GT(GetTimeMillis(), int64_t{1600000000000});
    EXPECT_GT(GetTimeMicros(), int64_t{1600000000000000});
    EXPECT_GT(GetWallClockSeconds(), int64_t{1600000000});

    // Zero switches mocking off, and the same clocks read real time again.
    SetMockTime(0);
    EXPECT_EQ(CurrentMockTime(), 0);
    EXPECT_GT(GetTime(), int64_t{1600000000});
    EXPECT_GT(GetMockableSeconds(), int64_t{1600000000});
    // The two clocks are read one after the other, so a second may tick over in between.
    EXPECT_LE(GetMockableSeconds() - GetTime(), 1);
    EXPECT_GE(GetMockableSeconds() - GetTime(), -1);
}

TEST_F(MockTimeTest, NegativeMockTimeIsNeverStored)
{
    SetMockTime(42);
    // The negative value is ignored, not treated as "off", so 42 stays.
    SetMockTime(-1);
    EXPECT_EQ(CurrentMockTime(), 42);
}

TEST(TimeTest, WallClockSecondsMatchMicros)
{
    // The reading is bracketed by two others, so a second that changes midway does not fail the
    // test.
    const int64_t before = GetTimeMicros() / 1000000;
    const int64_t secs = GetWallClockSeconds();
    const int64_t after = GetTimeMicros() / 1000000;
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, after);
}

TEST(TimeTest, FormatIsoTexts)
{
    struct Case {
        int64_t t;
        const char* datetime;
        const char* date;
    };
    // The epoch, an ordinary time, a leap day in a century year divisible by 400, and the last
    // second with a four-digit year.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z", "1970-01-01"},
        {1234567890, "2009-02-13T23:31:30Z", "2009-02-13"},
        {951782400, "2000-02-29T00:00:00Z", "2000-02-29"},
        {253402300799, "9999-12-31T23:59:59Z", "9999-12-31"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatIsoDateTime(c.t), c.datetime) << c.t;
        EXPECT_EQ(FormatIsoDate(c.t), c.date) << c.t;
    }
}

TEST(TimeTest, ParseIsoDateTime)
{
    struct Case {
        const char* text;
        int64_t expected;
    };
    // Zero is also the result for unusable text, so the epoch cannot be told from a failure.
    const Case cases[] = {
        {"2009-02-13T23:31:30Z", 1234567890},
        {"2000-02-29T00:00:00Z", 951782400},
        {"9999-12-31T23:59:59Z", 253402300799},
        {"1970-01-01T00:00:01Z", 1},
        {"1970-01-01T00:00:00Z", 0}, // the epoch itself
        {"1969-12-31T23:59:59Z", 0}, // before the epoch
        {"", 0},
        {"no time at all", 0},
        {"2009-13-13T23:31:30Z", 0}, // month 13
        {"2009-02-30T23:31:30Z", 0}, // 30 February
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseIsoDateTime(c.text), c.expected) << c.text;
    }
}

TEST(TimeTest, FormatThenParseRoundTrips)
{
    // A spread of times from the epoch to the end of year 9999.
    const int64_t last = 253402300799;
    // Starts at 1, since 0 also means failure. The 33 steps end short of the last second, which is
    // checked on its own below.
    for (int64_t t = 1; t <= last; t += 7777777777) {
        EXPECT_EQ(ParseIsoDateTime(FormatIsoDateTime(t)), t) << t;
    }
    EXPECT_EQ(ParseIsoDateTime(FormatIsoDateTime(last)), last);
}

TEST(TimeTest, SleepNonPositiveReturnsAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    SleepMicros(0);
    SleepMicros(-1000000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A handler must exist: the default action of SIGALRM ends the process, and an ignored signal
// would not interrupt the sleep.
extern "C" void IgnoreAlarm(int) {}

TEST(TimeTest, SignalDoesNotShortenSleep)
{
    struct sigaction sa {};
    sa.sa_handler = IgnoreAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: nanosleep returns EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);

    struct itimerval timer {};
    // The interval stays zero, so the timer fires once.
    timer.it_value.tv_usec = 50000; // fires 50 ms into a 300 ms sleep
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    const auto start = std::chrono::steady_clock::now();
    SleepMicros(300000);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Restored before the expectation, so later tests see the earlier handler.
    sigaction(SIGALRM, &old, nullptr);

    EXPECT_GE(elapsed, std::chrono::microseconds(300000));
}

} // namespace
