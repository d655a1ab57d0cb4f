// Collects the lines of the process logger while in scope.
#ifndef VORN_TEST_UTIL_LOGCAPTURE_H
#define VORN_TEST_UTIL_LOGCAPTURE_H

#include <logging.h>

#include <string>
#include <vector>

// Registers a callback on the process-wide logger that appends incoming lines to m_lines, with
// timestamps switched off so a test can compare whole lines. The destructor detaches the logger's
// outputs and puts the timestamp setting back.
class LogCapture
{
public:
    LogCapture()
    {
        RADuz::Logger& logger = GetProcessLogger();
        m_saved_timestamps = logger.m_with_timestamps;
        logger.m_with_timestamps = false;
        logger.StartLogging(); // lines held from before are dropped, not captured
        logger.PushBackCallback([this](const std::string& line) { m_lines.push_back(line); });
    }
    ~LogCapture()
    {
        RADuz::Logger& logger = GetProcessLogger();
        logger.DetachOutputs();
        logger.m_with_timestamps = m_saved_timestamps;
    }
    // The registered callback captures this, so a copy would not receive lines.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& Lines() const { return m_lines; }
    // Matches a whole line exactly, not a part of it.
    bool Contains(const std::string& line) const
    {
        for (const std::string& l : m_lines) {
            if (l == line) return true;
        }
        return false;
    }

private:
    std::vector<std::string> m_lines;
    bool m_saved_timestamps;
};

#endif // VORN_TEST_UTIL_LOGCAPTURE_H
