// The socket types of the platform (Winsock's on Windows, the BSD socket
// headers elsewhere, where a socket handle is the descriptor) and the few
// socket operations whose form differs between them.
#ifndef VORN_COMPAT_SOCKETS_H
#define VORN_COMPAT_SOCKETS_H

#ifdef WIN32
#include <compat/win32/winapi.h>

// Winsock sockets raise no signal and are made non-blocking as a whole.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif
#ifndef MSG_DONTWAIT
#define MSG_DONTWAIT 0
#endif
#else
#include <cerrno>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

/** Socket handles are the operating system's descriptors. */
using SOCKET = int;
static constexpr SOCKET INVALID_SOCKET = -1;
#endif

/** The error number of this thread's last failed socket call. */
inline int LastSocketError()
{
#ifdef WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

/** The error number of a bind to an address that is in use. */
#ifdef WIN32
static constexpr int SOCKET_ERROR_ADDRESS_IN_USE = WSAEADDRINUSE;
#else
static constexpr int SOCKET_ERROR_ADDRESS_IN_USE = EADDRINUSE;
#endif

/** Whether a failed non-blocking connect or recv only has to wait for the socket. */
inline bool IsSocketWaitError(int err)
{
#ifdef WIN32
    return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS || err == WSAEINVAL;
#else
    return err == EINPROGRESS || err == EAGAIN || err == EWOULDBLOCK || err == EINVAL;
#endif
}

/** Whether a failed recv or send of a peer's socket leaves the connection usable. */
inline bool IsTransientSocketError(int err)
{
#ifdef WIN32
    return err == WSAEWOULDBLOCK || err == WSAEMSGSIZE || err == WSAEINTR || err == WSAEINPROGRESS;
#else
    return err == EAGAIN || err == EWOULDBLOCK || err == EMSGSIZE || err == EINTR || err == EINPROGRESS;
#endif
}

/** What WaitSocket waits for; a failed socket ends the wait as well. */
enum SocketWaitEvents : int {
    SOCKET_WAIT_RECV = 1,
    SOCKET_WAIT_SEND = 2,
};

/**
 * Waits at most timeout_ms for one socket to become ready for one of the
 * events: 1 when it is, 0 at the time-out, -1 when the wait itself fails
 * (LastSocketError). Windows waits with select(), with the socket in the
 * exception set as well, where a failed non-blocking connect shows.
 */
inline int WaitSocket(SOCKET sock, int events, int timeout_ms)
{
#ifdef WIN32
    fd_set recv_set, send_set, error_set;
    FD_ZERO(&recv_set);
    FD_ZERO(&send_set);
    FD_ZERO(&error_set);
    if (events & SOCKET_WAIT_RECV) FD_SET(sock, &recv_set);
    if (events & SOCKET_WAIT_SEND) FD_SET(sock, &send_set);
    FD_SET(sock, &error_set);
    if (timeout_ms < 0) timeout_ms = 0;
    struct timeval timeout;
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    // The first argument is ignored by Winsock.
    const int rc = select(0, &recv_set, &send_set, &error_set, &timeout);
    if (rc == SOCKET_ERROR) return -1;
    return rc > 0 ? 1 : 0;
#else
    struct pollfd pfd {};
    pfd.fd = sock;
    if (events & SOCKET_WAIT_RECV) pfd.events |= POLLIN;
    if (events & SOCKET_WAIT_SEND) pfd.events |= POLLOUT;
    const int rc = poll(&pfd, 1, timeout_ms);
    if (rc < 0) return -1;
    return rc > 0 ? 1 : 0;
#endif
}

/** Reads the socket's pending error (SO_ERROR) into pending; false when it cannot be read (LastSocketError). */
inline bool ReadPendingSocketError(SOCKET sock, int& pending)
{
    pending = 0;
    socklen_t len = sizeof(pending);
    return getsockopt(sock, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &len) == 0;
}

#endif // VORN_COMPAT_SOCKETS_H
