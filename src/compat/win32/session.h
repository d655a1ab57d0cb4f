// The Windows session messages that the GUI's native event filter
// (WinShutdownMonitor) handles.
#ifndef VORN_COMPAT_WIN32_SESSION_H
#define VORN_COMPAT_WIN32_SESSION_H

#include <compat/win32/winapi.h>

#include <string>

/**
 * WM_QUERYENDSESSION (0x11) asks the node to shut down and answers 0 (the
 * session end is never blocked); WM_ENDSESSION (0x16) answers 0. Both are
 * handled (true); any other message is not, and result stays untouched.
 */
bool HandleSessionMessage(const MSG& msg, long* result);

/** The reason Windows shows for the window while the session end waits for the program; %1 is the program's name. */
static constexpr const char* SHUTDOWN_BLOCK_REASON = "%1 didn't yet exit safely...";

/** SHUTDOWN_BLOCK_REASON for the program (untranslated; the GUI translates the template itself). */
std::wstring ShutdownBlockReason(const std::wstring& program_name);

enum class BlockReasonResult {
    Registered,
    Failed,      //!< the system refused it
    Unavailable, //!< the system has no ShutdownBlockReasonCreate
};

/** Registers reason for window through user32's ShutdownBlockReasonCreate, looked up at run time. */
BlockReasonResult RegisterShutdownBlockReason(HWND window, const std::wstring& reason);

#endif // VORN_COMPAT_WIN32_SESSION_H
