// Winsock start-up and clean-up, the socket wait, discovery and socket errors.
#include <compat/win32/net.h>
#include <compat/win32/test/win_test_util.h>
#include <util/threadinterrupt.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Winsock counts start-ups per process, and each one needs its own clean-up; this fixture pairs
// them around each test. If the start fails, the assertion keeps the test body from running.
class NetTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(StartNetworkStack()); }
    void TearDown() override { WSACleanup(); }
};

/** A connected pair of TCP sockets on 127.0.0.1 and the listener they came from. */
struct LoopbackPair {
    SOCKET listener{INVALID_SOCKET};
    SOCKET client{INVALID_SOCKET};
    SOCKET server{INVALID_SOCKET};

    // A failing step returns early and leaves server at INVALID_SOCKET, so tests need to check
    // just that member. The accept can follow the connect on the same thread because the system
    // completes the handshake into the listen queue.
    LoopbackPair()
    {
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname then writes the chosen one back
        // into addr for the connect.
        addr.sin_port = 0;
        int len = sizeof(addr);
        if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
        server = accept(listener, nullptr, nullptr);
    }
    // A pair that lives in a test body is destroyed before TearDown, so its sockets close while
    // Winsock is still running.
    ~LoopbackPair()
    {
        for (SOCKET* s : {&listener, &client, &server}) {
            if (*s != INVALID_SOCKET) closesocket(*s);
        }
    }
};

TEST_F(NetTest, StartsVersionTwoTwo)
{
    WSADATA data;
    // This raises the count to two and the clean-up below takes it back to one, so the socket
    // after it works on the fixture's start-up alone.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    WSACleanup();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET) << "started by StartNetworkStack";
    closesocket(s);
}

// Child: two start-ups, then one guard after the other; the first leaves
// Winsock running, the second ends it.
int CleanupGuardChild()
{
    // The start-up count goes 2, 1, 0 as the two guards leave their scopes. The exit codes 10 to
    // 13 tell which step failed; 0 means that Winsock had ended after the second guard.
    if (!StartNetworkStack() || !StartNetworkStack()) return 10;
    { WinsockCleanupGuard guard; }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return 11;
    closesocket(s);
    { WinsockCleanupGuard guard; }
    if (socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) != INVALID_SOCKET) return 12;
    return WSAGetLastError() == WSANOTINITIALISED ? 0 : 13;
}
const ChildModeRegistration cleanup_guard_child{"winsock-guard", CleanupGuardChild};

TEST(WinsockCleanupGuardTest, EndsWinsockOnce)
{
    // The count belongs to the whole process, so bringing it to zero happens in a child; the name
    // has to match the registered one.
    EXPECT_EQ(RunChild("winsock-guard", {}), 0U);
}

TEST_F(NetTest, WaitReportsReadyLoopbackSockets)
{
    LoopbackPair pair;
    ASSERT_NE(pair.server, INVALID_SOCKET);
    CSleepInterrupter interrupt;

    // Nothing to read yet; the client can write.
    std::set<SOCKET> recv_out, send_out, error_out;
    WaitSocketsSelect({pair.listener, pair.server}, {pair.client}, {pair.client, pair.server}, interrupt, recv_out,
                      send_out, error_out);
    EXPECT_EQ(recv_out, std::set<SOCKET>{});
    EXPECT_EQ(send_out, std::set<SOCKET>{pair.client});
    EXPECT_EQ(error_out, std::set<SOCKET>{});

    ASSERT_EQ(send(pair.client, "ping", 4, 0), 4);
    // The bytes may take a pass or more to arrive.
    for (int pass = 0; pass < 200 && recv_out.empty(); ++pass) {
        WaitSocketsSelect({pair.listener, pair.server}, {}, {pair.server}, interrupt, recv_out, send_out, error_out);
    }
    EXPECT_EQ(recv_out, std::set<SOCKET>{pair.server});

    // A pending connection makes the listener readable.
    const SOCKET second = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    int len = sizeof(addr);
    getsockname(pair.listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ASSERT_EQ(connect(second, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // The loop runs while recv_out is empty, so the server left over from the ping would end it
    // before the first pass.
    recv_out.clear();
    for (int pass = 0; pass < 200 && recv_out.empty(); ++pass) {
        WaitSocketsSelect({pair.listener}, {}, {}, interrupt, recv_out, send_out, error_out);
    }
    EXPECT_EQ(recv_out, std::set<SOCKET>{pair.listener});
    closesocket(second);

    // Once interrupted, a pass reports nothing.
    interrupt.Interrupt();
    recv_out.clear();
    send_out.clear();
    // The four bytes of "ping" are still unread and the client can write, so both sockets would be
    // reported without the interrupt.
    WaitSocketsSelect({pair.server}, {pair.client}, {}, interrupt, recv_out, send_out, error_out);
    EXPECT_TRUE(recv_out.empty() && send_out.empty());
    // Without sockets it only sleeps on the flag, which is raised.
    WaitSocketsSelect({}, {}, {}, interrupt, recv_out, send_out, error_out);
    EXPECT_TRUE(recv_out.empty() && send_out.empty() && error_out.empty());
}

TEST_F(NetTest, FirstThousandTwentyFourOfASetAreWaitedOn)
{
    // 1100 values that name no socket: select fails, which is logged once,
    // and after the pause the receive set's first 1024 count as readable.
    std::set<SOCKET> many;
    // The set is sorted and holds 4, 8 and so on up to 4400; the first 1024 end at 4096, which
    // leaves 76 values that must not come back.
    for (SOCKET s = 1; s <= 1100; ++s) many.insert(s * 4);
    CSleepInterrupter interrupt;
    std::set<SOCKET> recv_out, send_out, error_out;
    LogCapture log;
    WaitSocketsSelect(many, many, many, interrupt, recv_out, send_out, error_out);

    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("socket select error ", 0), 0U) << lines[0];
    std::set<SOCKET> first(many.begin(), std::next(many.begin(), MAX_SELECT_SOCKETS));
    EXPECT_EQ(recv_out, first);
    EXPECT_TRUE(send_out.empty());
    EXPECT_TRUE(error_out.empty());
}

TEST(SocketErrorTextTest, SystemTextOrUnknown)
{
    const std::string refused = SocketErrorText(WSAECONNREFUSED);
    const std::string suffix = " (10061)";
    // Guards the substr below against wrapping round when the text is shorter than the suffix, and
    // asks for some text in front of the code.
    ASSERT_GT(refused.size(), suffix.size() + 1);
    EXPECT_EQ(refused.substr(refused.size() - suffix.size()), suffix);
    EXPECT_EQ(refused.find_first_of("\r\n"), std::string::npos) << "one line";
    EXPECT_EQ(refused.rfind("Unknown error", 0), std::string::npos);

    EXPECT_EQ(SocketErrorText(123456), "Unknown error (123456)");
}

TEST_F(NetTest, CloseSocketAndNonBlockingMode)
{
    LogCapture log;
    SOCKET none = INVALID_SOCKET;
    EXPECT_FALSE(CloseSocket(none));
    EXPECT_TRUE(log.Lines().empty()) << "nothing to close, nothing logged";

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    // CloseSocket sets the caller's variable to INVALID_SOCKET, on failure too, as the bogus value
    // below shows, so the same handle is not closed twice through it.
    EXPECT_TRUE(CloseSocket(s));
    EXPECT_EQ(s, INVALID_SOCKET);

    SOCKET bogus = 0x7FFFFFF0;
    EXPECT_FALSE(CloseSocket(bogus));
    EXPECT_EQ(bogus, INVALID_SOCKET);
    ASSERT_EQ(log.Lines().size(), 1U);
    // 0x7FFFFFF0 is 2147483632 in decimal: the log names the value from before the reset.
    EXPECT_EQ(log.Lines()[0], "Socket close failed: 2147483632. Error: " + SocketErrorText(WSAENOTSOCK) + "\n");

    LoopbackPair pair;
    ASSERT_NE(pair.server, INVALID_SOCKET);
    ASSERT_TRUE(SetNonBlocking(pair.server, true));
    char c;
    EXPECT_EQ(recv(pair.server, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK) << "no data: the call returns at once";
    ASSERT_TRUE(SetNonBlocking(pair.server, false));
    ASSERT_EQ(send(pair.client, "x", 1, 0), 1);
    // The byte may not have arrived yet; in non-blocking mode this call could fail like the one
    // above.
    EXPECT_EQ(recv(pair.server, &c, 1, 0), 1) << "blocking again: waits for the byte";
}

TEST_F(NetTest, DiscoverOffersTheHostsAddresses)
{
    char host[256] = {0};
    ASSERT_EQ(gethostname(host, sizeof(host)), 0);

    std::string resolved_name;
    std::vector<std::string> offered;
    // A fake look-up that records the name asked for and returns fixed addresses, so the result
    // does not depend on the machine's network.
    const auto resolve = [&](const std::string& name, std::vector<std::string>& out) {
        resolved_name = name;
        out = {"192.0.2.7", "2001:db8::7", "10.0.0.1"};
        return true;
    };
    const auto add_local = [&](const std::string& addr) {
        offered.push_back(addr);
        return addr != "10.0.0.1"; // not routable: refused
    };
    LogCapture log;
    DiscoverHostAddresses<std::string>(resolve, add_local, [](const std::string& a) { return a; });
    EXPECT_EQ(resolved_name, host);
    EXPECT_EQ(offered, (std::vector<std::string>{"192.0.2.7", "2001:db8::7", "10.0.0.1"}));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Discover: " + std::string(host) + " - 192.0.2.7\n",
                                                     "Discover: " + std::string(host) + " - 2001:db8::7\n"}));

    // A name that does not resolve adds nothing.
    offered.clear();
    DiscoverHostAddresses<std::string>([](const std::string&, std::vector<std::string>&) { return false; }, add_local,
                                       [](const std::string& a) { return a; });
    EXPECT_TRUE(offered.empty());
}

} // namespace
