// The Windows process environment: the UTF-8 command line, known folders and
// the data directory, console code pages, commands, exception reports and
// the console control handler. The operations that util/system.h declares
// are declared here again with the same signatures, since util/system.h needs
// libraries that are not built for Windows here.
#ifndef VORN_COMPAT_WIN32_SYSTEM_H
#define VORN_COMPAT_WIN32_SYSTEM_H

#include <compat/win32/winapi.h>
#include <fs.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

// Operations of util/system.h.
fs::path DefaultDataDirectory();
void PrepareProcessEnvironment();
void runCommand(const std::string& command);
void ReportExceptionAndContinue(const std::exception* pex, const std::string& thread_name);
void LowerThreadPriorityBatch();
void UseNormalThreadPriority();

/**
 * The process's command line split into UTF-8 arguments (the run time's
 * argv is in the ANSI code page). The mains of vornd, vorn-qt and vorn-cli
 * build one first and hand its count and array to everything that follows.
 */
class Utf8CommandLine
{
public:
    /** Splits GetCommandLineW(). */
    Utf8CommandLine();
    /** Splits the given command line as CommandLineToArgvW does. */
    explicit Utf8CommandLine(const wchar_t* command_line);
    Utf8CommandLine(const Utf8CommandLine&) = delete;
    Utf8CommandLine& operator=(const Utf8CommandLine&) = delete;

    /** Empty when the command line was read; otherwise why not (Count() is then 0). */
    const std::string& Error() const { return m_error; }
    int Count() const { return m_count; }
    /** Count() pointers to the arguments, then a null pointer; valid while the object lives. */
    char** Args() { return m_pointers.data(); }

private:
    void Split(const wchar_t* command_line);

    int m_count{0};
    std::vector<std::string> m_args;
    std::vector<char*> m_pointers;
    std::string m_error;
};

/** A known folder (CSIDL_APPDATA, CSIDL_STARTUP, ...), created when missing if asked; empty (logged) on failure. */
fs::path KnownFolderPath(int folder, bool create = true);

/**
 * Console control handler (Ctrl+C, Ctrl+Break, close, logoff, shutdown):
 * requests a node shutdown and never returns, so the node's own shutdown
 * runs on the main thread until the process ends.
 */
BOOL WINAPI ConsoleCloseHandler(DWORD event);

/** vornd's -daemon step on Windows: the init error for a true -daemon; nullopt lets start-up go on. */
std::optional<std::string> DaemonStepError(bool daemon_requested);

#endif // VORN_COMPAT_WIN32_SYSTEM_H
