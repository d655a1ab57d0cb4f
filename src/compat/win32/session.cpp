#include <compat/win32/session.h>

#include <shutdown.h>

bool HandleSessionMessage(const MSG& msg, long* result)
{
    switch (msg.message) {
    case WM_QUERYENDSESSION:
        // The GUI's shutdown poll sees the request and shuts down in order.
        RequestShutdown();
        *result = 0;
        return true;
    case WM_ENDSESSION:
        *result = 0;
        return true;
    default:
        return false;
    }
}
