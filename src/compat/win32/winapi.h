// The Windows headers, in the order the tree needs them: Winsock 2 with room
// for 1024 sockets in a set, before windows.h; without the GDI, whose macros
// (ERROR among them) clash with names of the tree, and without min and max.
#ifndef VORN_COMPAT_WIN32_WINAPI_H
#define VORN_COMPAT_WIN32_WINAPI_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef NOGDI
#define NOGDI
#endif
#undef FD_SETSIZE
#define FD_SETSIZE 1024

// user32 declares BOOL CancelShutdown(void), which would clash with
// shutdown.h's; it is declared under another name instead.
#define CancelShutdown Win32CancelShutdown
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#undef CancelShutdown
// winerror.h's NO_ERROR (0) would replace an enumerator of the tree; the
// Windows code here says ERROR_SUCCESS.
#undef NO_ERROR

// Fails when winsock2.h was included earlier with its default of 64.
static_assert(sizeof(fd_set::fd_array) / sizeof(SOCKET) == 1024, "winsock2.h included before compat/win32/winapi.h");

#endif // VORN_COMPAT_WIN32_WINAPI_H
