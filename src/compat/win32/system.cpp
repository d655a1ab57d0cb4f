#include <compat/win32/system.h>

#include <compat/win32/text.h>
#include <logging.h>
#include <shutdown.h>
#include <tinyformat.h>

#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <iostream>
#include <typeinfo>

Utf8CommandLine::Utf8CommandLine() { Split(GetCommandLineW()); }

Utf8CommandLine::Utf8CommandLine(const wchar_t* command_line) { Split(command_line); }

void Utf8CommandLine::Split(const wchar_t* command_line)
{
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(command_line, &count);
    if (!wide_args) {
        m_error = "Unable to split the command line: " + WindowsErrorText();
    } else {
        try {
            m_args.reserve(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) m_args.push_back(WideToUtf8(wide_args[i]));
        } catch (const std::range_error&) {
            m_error = tfm::format("Command-line argument %d is not valid UTF-16", static_cast<int>(m_args.size()));
            m_args.clear();
        }
        LocalFree(wide_args);
    }
    for (std::string& arg : m_args) m_pointers.push_back(arg.data());
    m_pointers.push_back(nullptr);
    m_count = static_cast<int>(m_args.size());
}

void PrepareProcessEnvironment()
{
    SetConsoleCP(CP_UTF8);
    SetConsoleOutputCP(CP_UTF8);
    // Paths need no conversion locale: fs::path reads and writes narrow
    // text as UTF-8 itself.
}

fs::path KnownFolderPath(int folder, bool create)
{
    wchar_t buffer[MAX_PATH] = {0};
    if (SHGetSpecialFolderPathW(nullptr, buffer, folder, create)) return fs::path(std::wstring(buffer));
    LogFormatted("SHGetSpecialFolderPathW() failed, could not obtain requested path.\n");
    return fs::path();
}

fs::path DefaultDataDirectory()
{
    // An undeterminable folder leaves "Vorn" relative to the working directory.
    return KnownFolderPath(CSIDL_APPDATA) / "Vorn";
}

void runCommand(const std::string& command)
{
    if (command.empty()) return;
    const int status = ::_wsystem(Utf8ToWide(command).c_str());
    if (status != 0) {
        LogFormatted("runCommand error: system(%s) returned %d\n", command, status);
    }
}

/** The running executable's full path in UTF-8. */
static std::string ExecutablePath()
{
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD len = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (len == 0) return "vorn";
        if (len < buffer.size()) {
            buffer.resize(len);
            return WideToUtf8(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void ReportExceptionAndContinue(const std::exception* pex, const std::string& thread_name)
{
    const std::string module = ExecutablePath();
    std::string message;
    if (pex) {
        std::string type_name = typeid(*pex).name();
        if (!type_name.empty() && type_name[0] == '*') type_name.erase(0, 1);
        message = tfm::format("EXCEPTION: %s       \n%s       \n%s in %s       \n", type_name, pex->what(), module,
                              thread_name);
    } else {
        message = tfm::format("UNKNOWN EXCEPTION       \n%s in %s       \n", module, thread_name);
    }
    LogFormatted("\n\n************************\n%s\n", message);
    tfm::format(std::cerr, "\n\n************************\n%s\n", message);
}

void LowerThreadPriorityBatch()
{
    // Windows has no batch scheduling class; the thread keeps its priority.
}

void UseNormalThreadPriority()
{
    // Nothing was lowered (see LowerThreadPriorityBatch).
}

BOOL WINAPI ConsoleCloseHandler(DWORD)
{
    RequestShutdown();
    Sleep(INFINITE);
    return TRUE;
}

std::optional<std::string> DaemonStepError(bool daemon_requested)
{
    if (!daemon_requested) return std::nullopt;
    return std::string("-daemon is not supported on this operating system\n");
}
