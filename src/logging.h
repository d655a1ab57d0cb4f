// The process-wide logger: debug categories, line prefixes, buffering before
// start-up, the log file with its shrink and reopen rules.
#ifndef VORN_LOGGING_H
#define VORN_LOGGING_H

#include <fs.h>
#include <sync.h>
#include <threadsafety.h>
#include <tinyformat.h>
#include <util/threadnames.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <string>
#include <vector>

static const bool DEFAULT_LOGTIMEMICROS = false;
static const bool DEFAULT_LOGIPS = false;
static const bool DEFAULT_LOGTIMESTAMPS = true;
static const bool DEFAULT_LOGTHREADNAMES = false;
extern const char* const DEFAULT_DEBUGLOGFILE;

/** Whether peers' addresses may appear in log lines (-logips). */
extern bool g_log_ips;

struct LogCategoryState {
    std::string category;
    bool active;
};

namespace RADuz {

using CategoryBits = uint32_t;

enum LogCategory : CategoryBits {
    NONE = 0,
    NET = (1U << 0),
    TOR = (1U << 1),
    MEMPOOL = (1U << 2),
    HTTP = (1U << 3),
    BENCH = (1U << 4),
    ZMQ = (1U << 5),
    WALLETDB = (1U << 6),
    RPC = (1U << 7),
    ESTIMATEFEE = (1U << 8),
    ADDRMAN = (1U << 9),
    SELECTCOINS = (1U << 10),
    REINDEX = (1U << 11),
    CMPCTBLOCK = (1U << 12),
    RAND = (1U << 13),
    PRUNE = (1U << 14),
    PROXY = (1U << 15),
    MEMPOOLREJ = (1U << 16),
    LIBEVENT = (1U << 17),
    COINDB = (1U << 18),
    QT = (1U << 19),
    LEVELDB = (1U << 20),
    VALIDATION = (1U << 21),
    ALL = ~(CategoryBits)0,
};

class Logger
{
public:
    using LineCallback = std::function<void(const std::string&)>;

    /** Writes one message: escaped, prefixed at line starts, then buffered or sent to the outputs. */
    void LogPrintStr(const std::string& str);

    /** Opens the log file (when logging to file) and replays the buffered lines. */
    // REQUIRES: called once, while lines are still buffered; a file path is set when writing to the file.
    bool StartLogging();
    /** Returns to buffering: closes the file and drops every line callback. */
    void DetachOutputs();
    /** Cuts the log file to its last 10,000,000 bytes when it exceeds 11,000,000 bytes. */
    // REQUIRES: a file path is set.
    void ShrinkDebugFile();

    bool HasAnyOutput() const;

    /** Adds a receiver of every line; the handle removes it again. */
    std::list<LineCallback>::iterator PushBackCallback(LineCallback fn);
    void DeleteCallback(std::list<LineCallback>::iterator it);

    bool TurnOnCategory(const std::string& name);
    bool TurnOffCategory(const std::string& name);
    void SetCategoryBits(CategoryBits mask) { m_category_mask.fetch_or(mask, std::memory_order_relaxed); }
    void ClearCategoryBits(CategoryBits mask) { m_category_mask.fetch_and(~mask, std::memory_order_relaxed); }
    bool IsCategoryEnabled(CategoryBits mask) const
    {
        return (m_category_mask.load(std::memory_order_relaxed) & mask) != 0;
    }
    bool NoCategoryEnabled() const { return m_category_mask.load(std::memory_order_relaxed) == 0; }
    CategoryBits GetCategoryMask() const { return m_category_mask.load(std::memory_order_relaxed); }
    std::vector<LogCategoryState> ListCategories() const;

    // Switches, set during start-up before other threads log.
    bool m_to_console{false};
    bool m_to_file{false};
    // Format switches; atomic, since tests change them while other threads log.
    std::atomic<bool> m_with_timestamps{DEFAULT_LOGTIMESTAMPS};
    std::atomic<bool> m_with_micros{DEFAULT_LOGTIMEMICROS};
    std::atomic<bool> m_with_thread_names{DEFAULT_LOGTHREADNAMES};
    fs::path m_file_path;

    /** The next message begins a new line. */
    std::atomic<bool> m_at_line_start{true};
    /** Set by the hang-up handler: the next file write reopens the file first. */
    std::atomic<bool> m_reopen_requested{false};

private:
    mutable Mutex m_lock;
    std::FILE* m_fileout GUARDED_BY(m_lock){nullptr};
    std::list<std::string> m_pending_lines GUARDED_BY(m_lock);
    bool m_buffering GUARDED_BY(m_lock){true};
    std::atomic<CategoryBits> m_category_mask{0};
    std::list<LineCallback> m_line_callbacks GUARDED_BY(m_lock);
};

} // namespace RADuz

/** The one process logger; created on first use and never destroyed. */
RADuz::Logger& GetProcessLogger();

/** Finds a category by its exact name; the empty name means every category. */
bool LookupLogCategory(const std::string& name, RADuz::CategoryBits& mask);

/** Bytes below 32 other than the newline, and 127, written as "\x%02x". */
std::string MaskControlBytes(const std::string& str);

/** A name or path placed inside a log line: every byte below 32, the newline too, and 127 as "\x%02x". */
std::string MaskLogField(const std::string& str);

/** The line with the time (and the mock time, when set) in front when it starts a new line. */
std::string FormatLogTimestamp(const RADuz::Logger& logger, const std::string& str);

static inline bool IsLogCategoryOn(RADuz::CategoryBits category)
{
    return GetProcessLogger().IsCategoryEnabled(category);
}

/** Writes a formatted line; format strings carry their own newline. */
template <typename... Args>
void LogFormatted(const char* fmt, const Args&... args)
{
    RADuz::Logger& logger = GetProcessLogger();
    if (!logger.HasAnyOutput()) return;
    std::string msg;
    try {
        msg = tfm::format(fmt, args...);
    } catch (const tinyformat::format_error& e) {
        msg = "Error \"" + std::string(e.what()) + "\" while formatting log message: " + fmt;
    }
    logger.LogPrintStr(msg);
}

/** Writes a formatted line only while its category is enabled. */
template <typename... Args>
void LogCategoryFormatted(RADuz::CategoryBits category, const char* fmt, const Args&... args)
{
    if (IsLogCategoryOn(category)) LogFormatted(fmt, args...);
}

/** Logs "ERROR: <message>" unconditionally and returns false. */
template <typename... Args>
bool ReportError(const char* fmt, const Args&... args)
{
    LogFormatted("ERROR: %s\n", tfm::format(fmt, args...));
    return false;
}

/**
 * Times a scope: logs "<prefix>: <title> started" when built and
 * "<prefix>: <title> completed (<elapsed><unit>)" when destroyed. By default
 * in seconds and unconditionally; otherwise in the given unit, and only while
 * the category is enabled (NONE: always).
 */
class LogTimedScope
{
public:
    enum class Unit { MILLISECONDS, SECONDS };

    LogTimedScope(std::string prefix, std::string title, RADuz::CategoryBits category = RADuz::NONE, Unit unit = Unit::SECONDS);
    ~LogTimedScope();
    LogTimedScope(const LogTimedScope&) = delete;
    LogTimedScope& operator=(const LogTimedScope&) = delete;

private:
    bool Enabled() const;

    const std::string m_prefix;
    const std::string m_title;
    const RADuz::CategoryBits m_category;
    const Unit m_unit;
    const int64_t m_start_micros;
};

#endif // VORN_LOGGING_H
