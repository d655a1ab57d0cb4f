// The connection code of netbase.cpp on Winsock: the select() waits of the
// non-blocking connect and of the SOCKS5 client's receive loop, against
// loopback listeners that refuse, stay silent, or answer late.
#include <compat/win32/net.h>
#include <compat/win32/test/win_test_util.h>
#include <netbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

class NetbaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartNetworkStack());
        sockaddr_in addr{};
        m_listener = LoopbackListener(4, addr);
        ASSERT_NE(m_listener, INVALID_SOCKET);
        m_service = CService(addr);
    }

    /** A listener on a free loopback port with the given backlog, its address in addr; INVALID_SOCKET on failure. */
    static SOCKET LoopbackListener(int backlog, sockaddr_in& addr)
    {
        SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        addr = sockaddr_in{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof(addr);
        if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(sock, backlog) != 0 ||
            getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            CloseSocket(sock);
        }
        return sock;
    }
    void TearDown() override
    {
        if (m_proxy.joinable()) m_proxy.join();
        SetSocks5Interrupt(false);
        CloseSocket(m_listener);
        CloseSocket(m_client);
        WSACleanup();
    }

    /** A new non-blocking socket connected to the listener by ConnectDirect. */
    bool Connect()
    {
        m_client = CreateSocket(m_service);
        return m_client != INVALID_SOCKET && ConnectDirect(m_service, m_client, 10000, true);
    }

    /** The proxy's side: reads exactly n bytes from the accepted socket. */
    static std::string ReadExactly(SOCKET sock, size_t n)
    {
        std::string out;
        char buf[64];
        while (out.size() < n) {
            const int got = recv(sock, buf, int(std::min(sizeof(buf), n - out.size())), 0);
            if (got <= 0) break;
            out.append(buf, size_t(got));
        }
        return out;
    }

    static bool HasLine(const LogCapture& log, const std::string& part)
    {
        const std::vector<std::string> lines = log.Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    SOCKET m_listener{INVALID_SOCKET};
    SOCKET m_client{INVALID_SOCKET};
    CService m_service;
    std::thread m_proxy;
};

TEST_F(NetbaseTest, ConnectWaitsForTheListenerAndReportsAClosedPort)
{
    ASSERT_TRUE(Connect());

    // The port closes: the connect is refused, through the wait or at once.
    CloseSocket(m_listener);
    CloseSocket(m_client);
    LogCapture log;
    EXPECT_FALSE(Connect());
    EXPECT_TRUE(HasLine(log, "connect() to " + m_service.AsString() + " failed")) << log.Lines().size();
    EXPECT_TRUE(HasLine(log, "(10061)")) << "WSAECONNREFUSED";
}

// A connect that is refused only after it went into the wait: Winsock marks
// that failure in select()'s exception set alone, so the wait must end there
// (at once, with the refusal) and not at its time-out.
TEST_F(NetbaseTest, ConnectRefusedDuringTheWaitEndsTheWait)
{
    // A listener whose one-place queue is full drops further handshakes: a
    // connect to it stays in progress, and the kernel sends the handshake
    // again a second later.
    sockaddr_in addr{};
    SOCKET full = LoopbackListener(0, addr);
    ASSERT_NE(full, INVALID_SOCKET);
    SOCKET queued = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const CService service(addr);

    // Once the connect has been issued (the socket then has a local address),
    // the port closes: the handshake sent again is refused.
    m_client = CreateSocket(service);
    ASSERT_NE(m_client, INVALID_SOCKET);
    const SOCKET client = m_client;
    m_proxy = std::thread([&full, &queued, client] {
        sockaddr_in local{};
        int local_len = sizeof(local);
        while (getsockname(client, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) {
            local_len = sizeof(local);
            std::this_thread::yield();
        }
        CloseSocket(full);
        CloseSocket(queued);
    });
    LogCapture log;
    EXPECT_FALSE(ConnectDirect(service, m_client, 10000, true)) << "the full listener took the connection";
    m_proxy.join();
    EXPECT_TRUE(HasLine(log, "connect() to " + service.AsString() + " failed after select()")) << (log.Lines().empty() ? "" : log.Lines().back());
    EXPECT_TRUE(HasLine(log, "(10061)")) << "WSAECONNREFUSED";
}

TEST_F(NetbaseTest, ReceiveLoopTimesOutOnASilentPeerAndEndsAtItsClose)
{
    ASSERT_TRUE(Connect());
    SOCKET peer = accept(m_listener, nullptr, nullptr);
    ASSERT_NE(peer, INVALID_SOCKET);

    uint8_t buf[4];
    EXPECT_EQ(InterruptibleRecv(buf, 4, m_client, 200), RecvOutcome::Timeout);
    EXPECT_EQ(InterruptibleRecv(buf, 0, m_client, 0), RecvOutcome::Ok);

    // Two sends make one receive of four bytes.
    ASSERT_EQ(send(peer, "ab", 2, 0), 2);
    ASSERT_EQ(send(peer, "cd", 2, 0), 2);
    ASSERT_EQ(InterruptibleRecv(buf, 4, m_client, 10000), RecvOutcome::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");

    CloseSocket(peer);
    EXPECT_EQ(InterruptibleRecv(buf, 4, m_client, 10000), RecvOutcome::Disconnected);

    SOCKET not_a_socket = INVALID_SOCKET;
    EXPECT_EQ(InterruptibleRecv(buf, 4, not_a_socket, 10000), RecvOutcome::NetworkError);
}

TEST_F(NetbaseTest, Socks5AgainstASilentProxyTimesOutOrIsInterrupted)
{
    ASSERT_TRUE(Connect());
    LogCapture log;
    // The proxy accepts and never answers.
    EXPECT_FALSE(Socks5("example.com", 80, nullptr, m_client, 300));
    EXPECT_TRUE(HasLine(log, "Socks5() connect to example.com:80 failed: InterruptibleRecv() timeout or other failure"));

    // Without a deadline in reach, the interrupt ends the wait once the proxy has the greeting.
    CloseSocket(m_client);
    ASSERT_TRUE(Connect());
    m_proxy = std::thread([this] {
        const SOCKET first = accept(m_listener, nullptr, nullptr);
        const SOCKET second = accept(m_listener, nullptr, nullptr);
        if (ReadExactly(second, 3) == std::string("\x05\x01\x00", 3)) SetSocks5Interrupt(true);
        closesocket(first);
        closesocket(second);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Socks5("example.com", 80, nullptr, m_client, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "not the deadline";
}

TEST_F(NetbaseTest, Socks5WithAProxyThatAnswersLate)
{
    ASSERT_TRUE(Connect());
    m_proxy = std::thread([this] {
        const SOCKET peer = accept(m_listener, nullptr, nullptr);
        // A slow proxy: each answer comes a while after the request, in pieces.
        const auto late = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
        if (ReadExactly(peer, 3) == std::string("\x05\x01\x00", 3)) {
            late();
            send(peer, "\x05", 1, 0);
            late();
            send(peer, "\x00", 1, 0);
            // version, connect, reserved, domain name, its length, the name, the port
            const std::string request = ReadExactly(peer, 5 + 11 + 2);
            if (request == std::string("\x05\x01\x00\x03\x0b" "example.com\x00\x50", 18)) {
                late();
                send(peer, "\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90", 10, 0);
            }
        }
        ReadExactly(peer, 1); // until the client closes
        closesocket(peer);
    });
    EXPECT_TRUE(Socks5("example.com", 80, nullptr, m_client, 10000));
    CloseSocket(m_client);
}

} // namespace
