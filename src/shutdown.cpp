/*
 * One atomic flag carries the stop request across threads; raising it again changes nothing.
 */
#include <shutdown.h>

#include <atomic>

std::atomic<bool> g_shutdown_requested{false};

void RequestShutdown()
{
    g_shutdown_requested.exchange(true);
}

void CancelShutdown()
{
    g_shutdown_requested.exchange(false);
}

bool IsShutdownRequested()
{
    return g_shutdown_requested.load();
}
