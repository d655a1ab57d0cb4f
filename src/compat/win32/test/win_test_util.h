// Fixtures of the Windows layer's tests: log capture over the test logger,
// mock time, and child processes of this program.
#ifndef VORN_COMPAT_WIN32_TEST_WIN_TEST_UTIL_H
#define VORN_COMPAT_WIN32_TEST_WIN_TEST_UTIL_H

#include <compat/win32/winapi.h>
#include <fs.h>
#include <logging.h>
#include <sync.h>
#include <util/time.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

/** The bytes of path; empty when it cannot be opened. */
inline std::string ReadFile(const fs::path& path)
{
    fsbridge::ifstream file(path, std::ios_base::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/** Replaces the contents of path with data. */
inline void WriteFile(const fs::path& path, const std::string& data)
{
    fsbridge::ofstream file(path, std::ios_base::binary | std::ios_base::trunc);
    file << data;
}

/** Collects the log lines written while it lives. */
class LogCapture
{
public:
    LogCapture()
    {
        m_handle = GetProcessLogger().PushBackCallback([this](const std::string& line) {
            LOCK(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~LogCapture() { GetProcessLogger().DeleteCallback(m_handle); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const
    {
        LOCK(m_mutex);
        return m_lines;
    }

private:
    mutable Mutex m_mutex;
    std::vector<std::string> m_lines GUARDED_BY(m_mutex);
    std::list<RADuz::Logger::LineCallback>::iterator m_handle;
};

/** Sets the mock time for the scope and switches it off again. */
class MockTimeGuard
{
public:
    explicit MockTimeGuard(int64_t seconds) { SetMockTime(seconds); }
    ~MockTimeGuard() { SetMockTime(0); }
    void Set(int64_t seconds) { SetMockTime(seconds); }
    MockTimeGuard(const MockTimeGuard&) = delete;
    MockTimeGuard& operator=(const MockTimeGuard&) = delete;
};

/**
 * A mode of this test program run as a child process ("--child=<name>"):
 * returns the child's exit code. Its arguments follow the mode on the
 * command line.
 */
using ChildMain = int (*)();
struct ChildModeRegistration {
    ChildModeRegistration(const char* name, ChildMain main);
};
/** Runs the registered mode of this process's command line; false when there is none. */
bool RunChildModeIfAsked(int& exit_code);

/** The command line text of one argument, quoted as CommandLineToArgvW reads it back. */
std::wstring QuoteArgument(const std::wstring& arg);

/** This program started as a child in a mode, with pipes on its standard input and output. */
class ChildProcess
{
public:
    ChildProcess(const std::string& mode, const std::vector<std::wstring>& args, DWORD creation_flags = 0);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_process != nullptr; }
    /** One byte of the child's standard output; 0 at its end. */
    char Read();
    /** One byte to the child's standard input. */
    void Write(char c);
    /** Waits for the child to end; its exit code. */
    DWORD Wait();

private:
    HANDLE m_process{nullptr};
    HANDLE m_to_child{nullptr};
    HANDLE m_from_child{nullptr};
};

/** Runs a mode to its end; the child's exit code. */
DWORD RunChild(const std::string& mode, const std::vector<std::wstring>& args, DWORD creation_flags = 0);

#endif // VORN_COMPAT_WIN32_TEST_WIN_TEST_UTIL_H
