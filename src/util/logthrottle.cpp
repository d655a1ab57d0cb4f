/*
 * Throttles log lines per key. Log finds the key's entry under m_mutex, or falls back to the
 * shared m_overflow entry when the table is still full after Prune; the line is then either
 * counted or written together with the count so far. The actual write comes after the mutex is
 * released.
 */
#include <util/logthrottle.h>

#include <logging.h>
#include <tinyformat.h>

LogThrottle::LogThrottle(std::chrono::seconds interval, size_t max_keys) : m_interval(interval), m_max_keys(max_keys) {}

void LogThrottle::Prune(Clock::time_point now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // An entry with held-back lines stays even after its interval, since erasing it would lose
        // the count still to be reported.
        if (it->second.suppressed == 0 && now - it->second.window_start >= m_interval) {
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

std::string LogThrottle::Log(const std::string& key, const std::string& line, Clock::time_point now)
{
    std::string text;
    {
        LOCK(m_mutex);
        Entry* entry;
        bool fresh = false;
        auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            entry = &it->second;
        } else {
            if (m_entries.size() >= m_max_keys) Prune(now);
            if (m_entries.size() < m_max_keys) {
                entry = &m_entries.emplace(key, Entry{now, 0}).first->second;
                fresh = true;
                if (m_overflow_used && now - m_overflow.window_start >= m_interval) {
                    // The shared key's count would be lost: the first line written reports it.
                    *entry = m_overflow;
                    m_overflow_used = false;
                }
            } else {
                entry = &m_overflow;
                if (!m_overflow_used) {
                    m_overflow = Entry{now, 0};
                    m_overflow_used = true;
                    fresh = true;
                }
            }
        }
        // With a 60 s interval, lines at 0, 10, 59 and 60 s give one written, two counted, and the
        // last written with a count of 2.
        if (!fresh && now - entry->window_start < m_interval) {
            ++entry->suppressed;
            return "";
        }
        text = line;
        if (entry->suppressed != 0) {
            // The line's newline is cut so that the count lands on the same line.
            const std::string body = !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
            text = strprintf("%s (%u similar lines held back in the last %d s)\n", body, entry->suppressed,
                             std::chrono::duration_cast<std::chrono::seconds>(now - entry->window_start).count());
        }
        entry->window_start = now;
        entry->suppressed = 0;
    }
    LogFormatted("%s", text);
    return text;
}

void LogThrottle::Clear()
{
    LOCK(m_mutex);
    m_entries.clear();
    m_overflow = Entry{};
    m_overflow_used = false;
}
