// The Windows session messages that the GUI's native event filter
// (WinShutdownMonitor) handles.
#ifndef VORN_COMPAT_WIN32_SESSION_H
#define VORN_COMPAT_WIN32_SESSION_H

#include <compat/win32/winapi.h>

/**
 * WM_QUERYENDSESSION (0x11) asks the node to shut down and answers 0 (the
 * session end is never blocked); WM_ENDSESSION (0x16) answers 0. Both are
 * handled (true); any other message is not, and result stays untouched.
 */
bool HandleSessionMessage(const MSG& msg, long* result);

#endif // VORN_COMPAT_WIN32_SESSION_H
