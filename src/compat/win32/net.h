// Windows networking: Winsock start-up and clean-up, the connection
// manager's socket wait over select(), own-address discovery through the host
// name, and the socket error text. SocketErrorText, CloseSocket and
// SetNonBlocking are netbase.h's operations, declared here again since
// netbase.h is not built for Windows here.
#ifndef VORN_COMPAT_WIN32_NET_H
#define VORN_COMPAT_WIN32_NET_H

#include <compat/win32/winapi.h>
#include <logging.h>
#include <util/threadinterrupt.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

/** Starts Winsock; true only when version 2.2 is granted. */
bool StartNetworkStack();

/** Its destructor ends Winsock once; the network code holds one static instance, destroyed at process exit. */
class WinsockCleanupGuard
{
public:
    WinsockCleanupGuard() = default;
    ~WinsockCleanupGuard();
    WinsockCleanupGuard(const WinsockCleanupGuard&) = delete;
    WinsockCleanupGuard& operator=(const WinsockCleanupGuard&) = delete;
};

/** "<system text> (<code>)", or "Unknown error (<code>)" when the system has no text. */
std::string SocketErrorText(int err);
/** Closes the socket (false for INVALID_SOCKET or a failed close, which is logged); the handle becomes INVALID_SOCKET. */
bool CloseSocket(SOCKET& sock);
/** Switches the socket's non-blocking mode (ioctlsocket FIONBIO). */
bool SetNonBlocking(const SOCKET& sock, bool on);

/** Sockets a select() set holds; later ones of a wait are left out of that pass. */
static constexpr size_t MAX_SELECT_SOCKETS = FD_SETSIZE;
/** Longest single wait of the socket thread, in milliseconds. */
static constexpr int SOCKET_WAIT_MS = 50;

/**
 * One pass of the socket thread's wait: waits at most 50 ms for the sockets
 * of recv (readable), send (writable) and error (failed) and adds the ready
 * ones to the result sets. Without any socket it only sleeps 50 ms on
 * interrupt. A failed select() is logged, then after a 50 ms pause every
 * socket of recv that fits in the set counts as readable, so the receive
 * pass finds the broken ones. Nothing is reported once interrupt is raised.
 */
void WaitSocketsSelect(const std::set<SOCKET>& recv, const std::set<SOCKET>& send, const std::set<SOCKET>& error,
                       CSleepInterrupter& interrupt, std::set<SOCKET>& recv_out, std::set<SOCKET>& send_out,
                       std::set<SOCKET>& error_out);

/**
 * Own-address discovery on Windows: the host's name (gethostname) is
 * resolved to all its addresses and each is offered to add_local; every
 * accepted one is logged. Nothing happens when the name or its resolution
 * fails.
 */
template <typename Addr>
void DiscoverHostAddresses(const std::function<bool(const std::string& host, std::vector<Addr>& out)>& resolve,
                           const std::function<bool(const Addr&)>& add_local,
                           const std::function<std::string(const Addr&)>& address_text)
{
    char host[256] = {0};
    if (gethostname(host, sizeof(host) - 1) == SOCKET_ERROR) return;
    std::vector<Addr> addresses;
    if (!resolve(host, addresses)) return;
    for (const Addr& addr : addresses) {
        if (add_local(addr)) LogFormatted("%s: %s - %s\n", "Discover", host, address_text(addr));
    }
}

#endif // VORN_COMPAT_WIN32_NET_H
