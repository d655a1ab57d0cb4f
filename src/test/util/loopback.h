// Loopback sockets for connection tests: a listener on an ephemeral port of
// 127.0.0.1 or ::1, and a bound port that refuses connections.
#ifndef VORN_TEST_UTIL_LOOPBACK_H
#define VORN_TEST_UTIL_LOOPBACK_H

#include <netaddress.h>

#include <cstdint>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class LoopbackSocket
{
public:
    /** Binds port 0 of 127.0.0.1 (or ::1); listens with the given backlog unless it is negative. */
    explicit LoopbackSocket(bool ipv6 = false, int backlog = 16)
    {
        m_fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) throw std::runtime_error("socket failed");
        struct sockaddr_storage ss {};
        socklen_t len;
        if (ipv6) {
            auto* a = reinterpret_cast<struct sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof(*a);
        } else {
            auto* a = reinterpret_cast<struct sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(*a);
        }
        if (bind(m_fd, reinterpret_cast<struct sockaddr*>(&ss), len) != 0) throw std::runtime_error("bind failed");
        if (backlog >= 0 && listen(m_fd, backlog) != 0) throw std::runtime_error("listen failed");
        len = sizeof(ss);
        getsockname(m_fd, reinterpret_cast<struct sockaddr*>(&ss), &len);
        m_service.FromSockAddr(reinterpret_cast<struct sockaddr*>(&ss));
    }
    ~LoopbackSocket() { close(m_fd); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    /** Address and port the socket is bound to. */
    const CService& Service() const { return m_service; }
    /** Accepts one connection (blocking); its descriptor. */
    int Accept() { return accept(m_fd, nullptr, nullptr); }

private:
    int m_fd{-1};
    CService m_service;
};

#endif // VORN_TEST_UTIL_LOOPBACK_H
