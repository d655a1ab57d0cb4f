/*
 * Reads the wall clock, sleeps, and converts between epoch seconds and UTC texts. One atomic holds
 * the mock time in seconds, where 0 means none. GetTime and the GetMockable functions look at it
 * first and scale it to their unit, while GetTimeMicros, GetTimeMillis and GetWallClockSeconds
 * ignore it.
 */
#include <util/time.h>

#include <compat/time.h>
#include <tinyformat.h>
#include <util/check.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <locale>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>

// Relaxed access is enough, since the value stands alone and publishes no other data.
static std::atomic<int64_t> g_mock_time{0};

int64_t GetTime()
{
    const int64_t mocktime = g_mock_time.load(std::memory_order_relaxed);
    if (mocktime) return mocktime;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    Assert(now > 0);
    return now;
}

int64_t GetTimeMicros()
{
    static const boost::posix_time::ptime epoch{boost::gregorian::date(1970, 1, 1)};
    const int64_t now = (boost::posix_time::microsec_clock::universal_time() - epoch).total_microseconds();
    Assert(now > 0);
    return now;
}

int64_t GetTimeMillis()
{
    const int64_t now = GetTimeMicros() / 1000;
    Assert(now > 0);
    return now;
}

int64_t GetWallClockSeconds() { return GetTimeMicros() / 1000000; }

int64_t GetMockableSeconds()
{
    // One load serves both the test and the result, so a concurrent SetMockTime(0) can't make this
    // return 0.
    const int64_t mocktime = g_mock_time.load(std::memory_order_relaxed);
    return mocktime ? mocktime : GetTimeMicros() / 1000000;
}

int64_t GetMockableMillis()
{
    const int64_t mocktime = g_mock_time.load(std::memory_order_relaxed);
    // A mock time of 5 gives 5000 here, so mocked milliseconds move in whole seconds.
    return mocktime ? mocktime * 1000 : GetTimeMicros() / 1000;
}

int64_t GetMockableMicros()
{
    const int64_t mocktime = g_mock_time.load(std::memory_order_relaxed);
    return mocktime ? mocktime * 1000000 : GetTimeMicros();
}

int64_t CurrentMockTime() { return g_mock_time.load(std::memory_order_relaxed); }

void SetMockTime(int64_t mock_time_seconds)
{
    if (mock_time_seconds < 0) return; // callers refuse negative values; never store one
    g_mock_time.store(mock_time_seconds, std::memory_order_relaxed);
}

void SleepMicros(int64_t micros)
{
    if (micros <= 0) return;
    struct timespec req;
    // 1500000 becomes 1 second and 500000000 nanoseconds; the remainder keeps tv_nsec below
    // 1000000000, as nanosleep requires.
    req.tv_sec = static_cast<time_t>(micros / 1000000);
    req.tv_nsec = static_cast<long>((micros % 1000000) * 1000);
    struct timespec rem;
    while (nanosleep(&req, &rem) == -1 && errno == EINTR) {
        // After a signal, sleep only for the time left; starting again with the full time would
        // lengthen the wait.
        req = rem;
    }
}

std::string FormatIsoDateTime(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm ts;
    if (!UtcCalendarTime(t, ts)) return {};
    // struct tm counts years from 1900 and months from 0, so March 2024 is held as 124 and 2.
    return strprintf("%04i-%02i-%02iT%02i:%02i:%02iZ", ts.tm_year + 1900, ts.tm_mon + 1, ts.tm_mday,
                     ts.tm_hour, ts.tm_min, ts.tm_sec);
}

std::string FormatIsoDate(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm ts;
    if (!UtcCalendarTime(t, ts)) return {};
    return strprintf("%04i-%02i-%02i", ts.tm_year + 1900, ts.tm_mon + 1, ts.tm_mday);
}

int64_t ParseIsoDateTime(const std::string& text)
{
    static const boost::posix_time::ptime epoch{boost::gregorian::date(1970, 1, 1)};
    // The locale owns the facet and deletes it; as a static, it is built once, on the first call.
    static const std::locale loc(std::locale::classic(),
                                 new boost::posix_time::time_input_facet("%Y-%m-%dT%H:%M:%SZ"));
    boost::posix_time::ptime ptime(boost::date_time::not_a_date_time);
    try {
        std::istringstream iss(text);
        iss.imbue(loc);
        iss >> ptime;
    } catch (...) {
        ptime = boost::posix_time::ptime(boost::date_time::not_a_date_time);
    }
    // The epoch itself also gives 0, the same result as a failure.
    if (ptime.is_not_a_date_time() || epoch > ptime) return 0;
    return (ptime - epoch).total_seconds();
}
