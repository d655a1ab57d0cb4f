// The process logger and the clock of the test program, in place of
// logging.cpp and util/time.cpp (they need libraries not built for Windows
// here): every line goes to the registered callbacks as written, and the
// clock is the system's unless a mock time is set.
#include <logging.h>
#include <util/time.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <iterator>

RADuz::Logger& GetProcessLogger()
{
    static RADuz::Logger* const logger = new RADuz::Logger();
    return *logger;
}

void RADuz::Logger::LogPrintStr(const std::string& str)
{
    LOCK(m_lock);
    for (const LineCallback& callback : m_line_callbacks) callback(str);
}

bool RADuz::Logger::HasAnyOutput() const
{
    LOCK(m_lock);
    return !m_line_callbacks.empty();
}

std::list<RADuz::Logger::LineCallback>::iterator RADuz::Logger::PushBackCallback(LineCallback fn)
{
    LOCK(m_lock);
    m_line_callbacks.push_back(std::move(fn));
    return std::prev(m_line_callbacks.end());
}

void RADuz::Logger::DeleteCallback(std::list<LineCallback>::iterator it)
{
    LOCK(m_lock);
    m_line_callbacks.erase(it);
}

static std::atomic<int64_t> g_mock_time{0};

int64_t GetTime()
{
    const int64_t mock = g_mock_time.load();
    return mock ? mock : static_cast<int64_t>(std::time(nullptr));
}

int64_t CurrentMockTime() { return g_mock_time.load(); }

void SetMockTime(int64_t mock_time_seconds)
{
    if (mock_time_seconds >= 0) g_mock_time.store(mock_time_seconds);
}

int64_t GetTimeMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
