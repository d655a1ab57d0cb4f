/*
 * Formats log messages and passes them to the console, the registered callbacks and the log file.
 * Until StartLogging runs, finished lines wait in memory; it then replays them in order, and
 * DetachOutputs goes back to buffering. One mutex guards the buffer, the file handle and the
 * callback list, while the category mask is atomic and is read without it. Category names are
 * resolved through a single table that serves switching and listing.
 */
#include <logging.h>

#include <util/check.h>
#include <util/time.h>

#include <system_error>
#include <utility>

const char* const DEFAULT_DEBUGLOGFILE = "debug.log";

bool g_log_ips = DEFAULT_LOGIPS;

RADuz::Logger& GetProcessLogger()
{
    // Never destroyed, so that code running during process exit can still log.
    static RADuz::Logger* const logger = new RADuz::Logger();
    return *logger;
}

namespace {

struct LogCategoryEntry {
    RADuz::CategoryBits flag;
    std::string category;
};

// A category can be switched by name and listed only if it has an entry here, and ListCategories
// keeps this order. NONE and ALL have two names each.
const LogCategoryEntry LogCategories[] = {
    {RADuz::NONE, "0"},
    {RADuz::NONE, "none"},
    {RADuz::NET, "net"},
    {RADuz::TOR, "tor"},
    {RADuz::MEMPOOL, "mempool"},
    {RADuz::HTTP, "http"},
    {RADuz::BENCH, "bench"},
    {RADuz::ZMQ, "zmq"},
    {RADuz::WALLETDB, "walletdb"},
    {RADuz::RPC, "rpc"},
    {RADuz::ESTIMATEFEE, "estimatefee"},
    {RADuz::ADDRMAN, "addrman"},
    {RADuz::SELECTCOINS, "selectcoins"},
    {RADuz::REINDEX, "reindex"},
    {RADuz::CMPCTBLOCK, "cmpctblock"},
    {RADuz::RAND, "rand"},
    {RADuz::PRUNE, "prune"},
    {RADuz::PROXY, "proxy"},
    {RADuz::MEMPOOLREJ, "mempoolrej"},
    {RADuz::LIBEVENT, "libevent"},
    {RADuz::COINDB, "coindb"},
    {RADuz::QT, "qt"},
    {RADuz::LEVELDB, "leveldb"},
    {RADuz::VALIDATION, "validation"},
    {RADuz::ALL, "1"},
    {RADuz::ALL, "all"},
};

void WriteAll(std::FILE* file, const std::string& str)
{
    // Write errors are ignored: logging must never fail its caller.
    (void)std::fwrite(str.data(), 1, str.size(), file);
}

// The gap between the two sizes means that a file just cut has to grow by more than 1,000,000
// bytes before it is cut again.
constexpr long SHRINK_THRESHOLD = 11 * 1000000;
constexpr long SHRINK_KEEP = 10 * 1000000;

} // namespace

// An unknown name returns false and leaves mask untouched. "0" and "none" are found but give an
// empty mask, so turning them on or off changes no category.
bool LookupLogCategory(const std::string& name, RADuz::CategoryBits& mask)
{
    if (name.empty()) {
        mask = RADuz::ALL;
        return true;
    }
    for (const LogCategoryEntry& entry : LogCategories) {
        if (entry.category == name) {
            mask = entry.flag;
            return true;
        }
    }
    return false;
}

namespace {

std::string MaskBytes(const std::string& str, bool keep_newline)
{
    std::string escaped;
    escaped.reserve(str.size());
    for (const char c : str) {
        // Where char is signed, bytes from 128 up would compare as negative and be escaped; as
        // unsigned values they pass unchanged, which keeps UTF-8 text readable. A tab, byte 9,
        // becomes the four characters \x09.
        const unsigned char ch = static_cast<unsigned char>(c);
        if ((ch < 32 && !(keep_newline && ch == '\n')) || ch == 127) {
            escaped += strprintf("\\x%02x", static_cast<int>(ch));
        } else {
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

std::string MaskControlBytes(const std::string& str)
{
    // The newline has to survive, since it ends the line in the outputs.
    return MaskBytes(str, /*keep_newline=*/true);
}

std::string MaskLogField(const std::string& str)
{
    return MaskBytes(str, /*keep_newline=*/false);
}

std::string FormatLogTimestamp(const RADuz::Logger& logger, const std::string& str)
{
    if (!logger.m_with_timestamps) return str;
    if (!logger.m_at_line_start) return str;
    const int64_t now_micros = GetTimeMicros();
    std::string stamp = FormatIsoDateTime(now_micros / 1000000);
    if (logger.m_with_micros) {
        // The last character is taken off and Z is put back after the fraction. It is padded to
        // six digits: 4200 microseconds past the second give ".004200Z".
        stamp.pop_back();
        stamp += strprintf(".%06dZ", now_micros % 1000000);
    }
    const int64_t mocktime = CurrentMockTime();
    if (mocktime) {
        stamp += " (mocktime: " + FormatIsoDateTime(mocktime) + ")";
    }
    return stamp + ' ' + str;
}

namespace RADuz {

bool Logger::HasAnyOutput() const
{
    // Buffering counts as an output; otherwise LogFormatted would drop the messages logged before
    // start-up is complete.
    LOCK(m_lock);
    return m_buffering || m_to_console || m_to_file || !m_line_callbacks.empty();
}

std::list<Logger::LineCallback>::iterator Logger::PushBackCallback(LineCallback fn)
{
    LOCK(m_lock);
    m_line_callbacks.push_back(std::move(fn));
    // List iterators stay valid while other entries come and go, so this can serve as the handle
    // for removal. DetachOutputs clears the list, after which old handles must not be passed to
    // DeleteCallback.
    return std::prev(m_line_callbacks.end());
}

void Logger::DeleteCallback(std::list<LineCallback>::iterator it)
{
    LOCK(m_lock);
    m_line_callbacks.erase(it);
}

void Logger::LogPrintStr(const std::string& str)
{
    LOCK(m_lock);
    // Masking comes before the prefixes are added. The thread name goes in first and the time in
    // front of it, so a line reads time, [thread], message.
    std::string line = MaskControlBytes(str);
    if (m_with_thread_names && m_at_line_start) {
        line.insert(0, "[" + GetThreadLogName() + "] ");
    }
    line = FormatLogTimestamp(*this, line);
    // Updated after both prefixes have used the old value. A message without a final newline is
    // continued by the next one, which then gets no prefix.
    m_at_line_start = !str.empty() && str.back() == '\n';

    if (m_buffering) {
        // Stored with its prefixes, so the replay shows when a line was logged and not when it was
        // written out.
        m_pending_lines.push_back(std::move(line));
        return;
    }
    if (m_to_console) {
        WriteAll(stdout, line);
        std::fflush(stdout);
    }
    // Callbacks run with m_lock held, so they must not log or change the callback list themselves.
    for (const auto& callback : m_line_callbacks) {
        callback(line);
    }
    if (m_to_file) {
        Assert(m_fileout != nullptr);
        // The exchange consumes the request, so one signal causes one attempt. The new file is
        // opened before the old one is closed, and if that fails, logging goes on in the old file.
        if (m_reopen_requested.exchange(false)) {
            std::FILE* new_fileout = fsbridge::OpenPathFile(m_file_path, "a");
            if (new_fileout) {
                std::setbuf(new_fileout, nullptr);
                std::fclose(m_fileout);
                m_fileout = new_fileout;
            }
        }
        WriteAll(m_fileout, line);
    }
}

bool Logger::StartLogging()
{
    LOCK(m_lock);
    Assert(m_buffering);
    Assert(m_fileout == nullptr);

    if (m_to_file) {
        Assert(!m_file_path.empty());
        m_fileout = fsbridge::OpenPathFile(m_file_path, "a");
        // Buffering is still on at this point, so the pending lines are kept when the file cannot
        // be opened.
        if (!m_fileout) return false;
        std::setbuf(m_fileout, nullptr);
        WriteAll(m_fileout, "\n\n\n\n\n");
    }

    // The lock is held through the whole replay, so lines from other threads cannot get in between
    // the older ones.
    m_buffering = false;
    while (!m_pending_lines.empty()) {
        const std::string& line = m_pending_lines.front();
        if (m_to_file) WriteAll(m_fileout, line);
        if (m_to_console) WriteAll(stdout, line);
        for (const auto& callback : m_line_callbacks) {
            callback(line);
        }
        m_pending_lines.pop_front();
    }
    if (m_to_console) std::fflush(stdout);
    return true;
}

void Logger::DetachOutputs()
{
    LOCK(m_lock);
    // Lines logged from here on gather in memory until StartLogging is called; closing and
    // clearing the handle meets what that method asserts.
    m_buffering = true;
    if (m_fileout) std::fclose(m_fileout);
    m_fileout = nullptr;
    m_line_callbacks.clear();
}

// Works through its own file handles and without m_lock. Lines added to the file between the read
// and the rewrite would be lost, so it belongs before StartLogging.
void Logger::ShrinkDebugFile()
{
    Assert(!m_file_path.empty());

    std::FILE* file = fsbridge::OpenPathFile(m_file_path, "r");
    if (!file) return;

    std::error_code ec;
    const uintmax_t size_or_error = fs::file_size(m_file_path, ec);
    // A size that cannot be read counts as 0, which leaves the file alone.
    const uintmax_t size = ec ? 0 : size_or_error;
    if (size <= static_cast<uintmax_t>(SHRINK_THRESHOLD)) {
        std::fclose(file);
        return;
    }

    std::vector<char> buffer(SHRINK_KEEP);
    // The file is larger than SHRINK_THRESHOLD here, so going back SHRINK_KEEP bytes from the end
    // stays inside it. The kept part may begin in the middle of a line.
    if (std::fseek(file, -SHRINK_KEEP, SEEK_END) != 0) {
        LogFormatted("Failed to shrink debug log file: fseek(...) failed\n");
        std::fclose(file);
        return;
    }
    const size_t bytes_read = std::fread(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);

    file = fsbridge::OpenPathFile(m_file_path, "w");
    if (file) {
        std::fwrite(buffer.data(), 1, bytes_read, file);
        std::fclose(file);
    }
}

bool Logger::TurnOnCategory(const std::string& name)
{
    CategoryBits mask;
    if (!LookupLogCategory(name, mask)) return false;
    SetCategoryBits(mask);
    return true;
}

bool Logger::TurnOffCategory(const std::string& name)
{
    CategoryBits mask;
    if (!LookupLogCategory(name, mask)) return false;
    ClearCategoryBits(mask);
    return true;
}

std::vector<LogCategoryState> Logger::ListCategories() const
{
    std::vector<LogCategoryState> result;
    // The mask is read once, so the whole list reflects a single moment even if another thread
    // switches categories meanwhile.
    const CategoryBits enabled = GetCategoryMask();
    for (const LogCategoryEntry& entry : LogCategories) {
        if (entry.flag == NONE || entry.flag == ALL) continue;
        result.push_back(LogCategoryState{entry.category, (enabled & entry.flag) != 0});
    }
    return result;
}

} // namespace RADuz

LogTimedScope::LogTimedScope(std::string prefix, std::string title, RADuz::CategoryBits category, Unit unit)
    : m_prefix(std::move(prefix)), m_title(std::move(title)), m_category(category), m_unit(unit), m_start_micros(GetTimeMicros())
{
    if (Enabled()) LogFormatted("%s\n", strprintf("%s: %s", m_prefix, m_title + " started"));
}

LogTimedScope::~LogTimedScope()
{
    // Checked again at the end: if the category is switched during the scope, just one of the two
    // lines may appear.
    if (!Enabled()) return;
    const bool millis = m_unit == Unit::MILLISECONDS;
    // 1,500,000 microseconds are shown as 1500.00ms or 1.50s.
    const double elapsed = (GetTimeMicros() - m_start_micros) / (millis ? 1000.0 : 1000000.0);
    LogFormatted("%s\n", strprintf("%s: %s (%.2f%s)", m_prefix, m_title + " completed", elapsed, millis ? "ms" : "s"));
}

bool LogTimedScope::Enabled() const { return m_category == RADuz::NONE || IsLogCategoryOn(m_category); }
