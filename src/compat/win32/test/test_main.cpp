// Main of test_vorn_win.exe: with "--child=<mode>" it runs that child mode
// of a test; otherwise the tests, with the lock-order check on.
#include <compat/win32/test/win_test_util.h>

#include <sync.h>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace {

std::map<std::string, ChildMain>& ChildModes()
{
    // Built on first use, because child modes register from namespace-scope objects in other
    // source files, whose initialisation order relative to this file is unspecified.
    static std::map<std::string, ChildMain> modes;
    return modes;
}

const char CHILD_PREFIX[] = "--child=";

} // namespace

// A second registration under the same name replaces the first.
ChildModeRegistration::ChildModeRegistration(const char* name, ChildMain main) { ChildModes()[name] = main; }

bool RunChildModeIfAsked(int& exit_code)
{
    // The mode name is ASCII: the run time's narrow arguments carry it intact.
    if (__argc < 2) return false;
    const std::string arg = __argv[1];
    if (arg.rfind(CHILD_PREFIX, 0) != 0) return false;
    // sizeof counts the terminating zero, 9 in all, so 8 characters are cut: "--child=console"
    // looks up "console".
    const auto it = ChildModes().find(arg.substr(sizeof(CHILD_PREFIX) - 1));
    // An unknown mode ends the child with 99 and still counts as handled, so a child never falls
    // through to running the tests.
    exit_code = it == ChildModes().end() ? 99 : it->second();
    return true;
}

std::wstring QuoteArgument(const std::wstring& arg)
{
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Text ending in one backslash gets two here; a single one would escape the closing quote and
    // run into the next argument.
    out.append(backslashes * 2, L'\\'); // before the closing quote
    out += L'"';
    return out;
}

ChildProcess::ChildProcess(const std::string& mode, const std::vector<std::wstring>& args, DWORD creation_flags)
{
    wchar_t exe[MAX_PATH] = {0};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The program comes first, so that the mode lands in __argv[1], where RunChildModeIfAsked
    // looks. The mode is widened byte by byte, which holds for ASCII only.
    std::wstring command = QuoteArgument(exe) + L" " + QuoteArgument(std::wstring(mode.begin(), mode.end()).insert(0, L"--child="));
    for (const std::wstring& arg : args) command += L" " + QuoteArgument(arg);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in_read, child_out_write;
    if (!CreatePipe(&child_in_read, &m_to_child, &inherit, 0)) throw std::runtime_error("CreatePipe");
    if (!CreatePipe(&m_from_child, &child_out_write, &inherit, 0)) throw std::runtime_error("CreatePipe");
    // This side's ends must not be inherited: a child holding the write end of its own input would
    // never see that input end.
    SetHandleInformation(m_to_child, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_from_child, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // A child with a console of its own keeps it as its standard input.
    if (!(creation_flags & CREATE_NO_WINDOW)) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_in_read;
        startup.hStdOutput = child_out_write;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may write to the command line, hence the mutable buffer. On failure m_process
    // stays null, which Started and Wait report.
    if (CreateProcessW(exe, command.data(), nullptr, nullptr, TRUE, creation_flags, nullptr, nullptr, &startup, &info)) {
        m_process = info.hProcess;
        CloseHandle(info.hThread);
    }
    // While this process kept the child's write end open, Read would block after the child's exit
    // instead of returning 0.
    CloseHandle(child_in_read);
    CloseHandle(child_out_write);
}

ChildProcess::~ChildProcess()
{
    // The pipes close before the wait, so a child still reading its input sees the end and can
    // finish.
    CloseHandle(m_to_child);
    CloseHandle(m_from_child);
    if (m_process) {
        WaitForSingleObject(m_process, INFINITE);
        CloseHandle(m_process);
    }
}

char ChildProcess::Read()
{
    char c = 0;
    DWORD read = 0;
    if (!ReadFile(m_from_child, &c, 1, &read, nullptr) || read != 1) return 0;
    return c;
}

void ChildProcess::Write(char c)
{
    DWORD written = 0;
    WriteFile(m_to_child, &c, 1, &written, nullptr);
}

DWORD ChildProcess::Wait()
{
    // A child that never started gives 4294967295.
    if (!m_process) return DWORD(-1);
    WaitForSingleObject(m_process, INFINITE);
    DWORD code = DWORD(-1);
    GetExitCodeProcess(m_process, &code);
    return code;
}

DWORD RunChild(const std::string& mode, const std::vector<std::wstring>& args, DWORD creation_flags)
{
    ChildProcess child(mode, args, creation_flags);
    return child.Wait();
}

int main(int argc, char** argv)
{
    int exit_code;
    // Comes before the test framework starts, so a child mode runs without it and without the
    // lock-order check.
    if (RunChildModeIfAsked(exit_code)) return exit_code;
    lockorder::SetEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
