// Keeps a warning that outside parties can trigger at will from flooding the
// log: per key (typically the source address), the first line of an interval
// is written and later ones are only counted; the count is reported with the
// next line written for that key.
#ifndef VORN_UTIL_LOGTHROTTLE_H
#define VORN_UTIL_LOGTHROTTLE_H

#include <sync.h>
#include <threadsafety.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class LogThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    /**
     * At most one line per key and interval. At most max_keys keys are
     * tracked at a time; lines of further keys share one extra key, so at
     * most max_keys + 1 lines are written per interval whatever the input.
     */
    LogThrottle(std::chrono::seconds interval, size_t max_keys);

    /** Writes line (ending in a newline) unless its key already wrote one within the interval. */
    void Log(const std::string& key, const std::string& line) { Log(key, line, Clock::now()); }
    /** As above at the given time; the text written, or "" when the line was held back. */
    std::string Log(const std::string& key, const std::string& line, Clock::time_point now);

    /** Forgets every key and count. */
    void Clear();

private:
    struct Entry {
        Clock::time_point window_start;
        uint64_t suppressed{0};
    };
    /** Removes the keys whose interval ended without a held-back line. */
    void Prune(Clock::time_point now) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);

    const std::chrono::seconds m_interval;
    const size_t m_max_keys;
    Mutex m_mutex;
    std::map<std::string, Entry> m_entries GUARDED_BY(m_mutex);
    Entry m_overflow GUARDED_BY(m_mutex);
    bool m_overflow_used GUARDED_BY(m_mutex){false};
};

#endif // VORN_UTIL_LOGTHROTTLE_H
