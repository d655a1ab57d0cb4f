/*
 * Runs the SOCKS5 client code against scripted loopback servers and compares the bytes sent and
 * the log lines written with exact expected values. Scripts are lists of steps: "recv:N" takes N
 * bytes from the client, "send:HEX" answers with those bytes, and "close" ends the connection.
 * Most tests go through one helper that connects directly and then calls Socks5(), so they see
 * only the handshake. The last two call ConnectViaProxy() instead, which makes the connection
 * itself and also reports through a flag whether the proxy was at fault.
 */
#include <logging.h>
#include <netbase.h>
#include <test/util/state_guards.h>
#include <test/util/loopback.h>
#include <test/util/net.h>
#include <test/util/socks5_server.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// These strings build on one another, so their order matters: within a file, globals are
// initialized from top to bottom, and CONNECT reads DEST.
const std::string DEST = "example.com";
constexpr uint16_t PORT = 8333;
// Greeting without credentials, and the CONNECT request for DEST:PORT.
const std::string GREETING = "050100";
// Offers two methods, 00 (no authentication) and 02 (user name and password), so it is four bytes
// where the plain greeting is three.
const std::string GREETING_AUTH = "05020002";
// 0b is the length of "example.com" (11) and 208d is port 8333 in network byte order. Changing
// DEST means changing the length byte too.
const std::string CONNECT = "050100030b" + BytesToHex(MakeUCharSpan(DEST)) + "208d";
// Two hex digits make one byte: 5 header bytes, 11 name bytes and 2 port bytes give "recv:18".
const std::string RECV_CONNECT = "recv:" + std::to_string(CONNECT.size() / 2);
const std::string BOUND_OK = "send:05000001010203041f90";

CService ServerAt(uint16_t port) { return CService(AddrFromText("127.0.0.1"), port); }

// What one handshake left behind: the client's return value, its log lines, and one hex string for
// each "recv" step of the server.
struct Outcome {
    bool ok;
    std::vector<std::string> log;
    std::vector<std::string> received;
};

/** Runs one handshake against a server playing `steps`. */
Outcome Handshake(const std::vector<std::string>& steps, const std::string& dest = DEST, const Socks5Credentials* auth = nullptr,
            int64_t recv_timeout_ms = 5000)
{
    ScriptedSocks5Server server(steps);
    SOCKET sock = CreateSocket(ServerAt(server.Port()));
    // EXPECT rather than ASSERT, because the fatal macros only compile in functions that return
    // void.
    EXPECT_TRUE(ConnectDirect(ServerAt(server.Port()), sock, 5000, true));
    Outcome out;
    {
        // Capture starts after the connection is made and ends before the socket is closed, so the
        // log holds only what Socks5() wrote.
        LogCapture log;
        out.ok = Socks5(dest, PORT, auth, sock, recv_timeout_ms);
        out.log = log.Lines();
    }
    CloseSocket(sock);
    out.received = server.Received();
    return out;
}

// Adds no separator, since the captured lines carry their own newline. An empty log gives an empty
// string.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines) s += l;
    return s;
}

TEST(socks5_tests, SuccessSendsExactBytes)
{
    Outcome out;
    {
        // The two progress lines appear only with this category on; other tests rely on it being
        // off when they expect an empty log after success.
        LogCategoriesGuard categories(RADuz::NET);
        out = Handshake({"recv:3", "send:0500", RECV_CONNECT, BOUND_OK});
    }
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.received, (std::vector<std::string>{GREETING, CONNECT}));
    EXPECT_EQ(Joined(out.log), "SOCKS5 connecting example.com\nSOCKS5 connected example.com\n");
}

TEST(socks5_tests, ReplyCodes)
{
    const std::vector<std::string> texts{"general failure", "connection not allowed", "network unreachable",
                                         "host unreachable", "connection refused", "TTL expired",
                                         "protocol error", "address type not supported", "unknown"};
    for (int code = 1; code <= 9; ++code) {
        // Code 4 sends "05040001", which must yield texts[3], "host unreachable". The script stops
        // after the four header bytes, so the client has to fail without waiting for a bound
        // address. Code 9 is past the named codes and falls to "unknown".
        const Outcome out = Handshake({"recv:3", "send:0500", RECV_CONNECT, tfm::format("send:05%02x0001", code)});
        EXPECT_FALSE(out.ok) << code;
        EXPECT_EQ(Joined(out.log), "Socks5() connect to example.com:8333 failed: " + texts[code - 1] + "\n") << code;
    }
    EXPECT_EQ(Socks5ReplyText(0xff), "unknown");
}

TEST(socks5_tests, FailureTexts)
{
    // Shared by the cases where the connection ends before the two-byte method reply is complete.
    const std::string closed_line = "Socks5() connect to example.com:8333 failed: InterruptibleRecv() timeout or other failure\n";
    const struct {
        const char* what;
        std::vector<std::string> steps;
        std::string log;
    } cases[] = {
        {"method refused", {"recv:3", "send:05ff"}, "ERROR: Proxy requested wrong authentication method ff\n"},
        {"method 2 unasked", {"recv:3", "send:0502"}, "ERROR: Proxy requested wrong authentication method 02\n"},
        {"closed after greeting", {"recv:3", "close"}, closed_line},
        {"half a method reply", {"recv:3", "send:05", "close"}, closed_line},
        {"wrong version", {"recv:3", "send:0400"}, "ERROR: Proxy failed to initialize\n"},
        {"reply version", {"recv:3", "send:0500", RECV_CONNECT, "send:04000001"}, "ERROR: Proxy failed to accept request\n"},
        {"reserved byte", {"recv:3", "send:0500", RECV_CONNECT, "send:05000101"}, "ERROR: Error: malformed proxy response\n"},
        {"bound type 2", {"recv:3", "send:0500", RECV_CONNECT, "send:05000002" "01020304" "1f90"},
         "ERROR: Error: malformed proxy response\n"},
        {"bound type 255", {"recv:3", "send:0500", RECV_CONNECT, "send:050000ff"}, "ERROR: Error: malformed proxy response\n"},
        {"closed in bound address", {"recv:3", "send:0500", RECV_CONNECT, "send:05000001" "0102", "close"},
         "ERROR: Error reading from proxy\n"},
        {"closed before name length", {"recv:3", "send:0500", RECV_CONNECT, "send:05000003", "close"},
         "ERROR: Error reading from proxy\n"},
        {"closed before port", {"recv:3", "send:0500", RECV_CONNECT, "send:05000001" "01020304", "close"},
         "ERROR: Error reading from proxy\n"},
        {"closed before reply", {"recv:3", "send:0500", RECV_CONNECT, "close"}, "ERROR: Error while reading proxy response\n"},
    };
    for (const auto& c : cases) {
        const Outcome out = Handshake(c.steps);
        EXPECT_FALSE(out.ok) << c.what;
        // Compares the whole log, so an extra line fails the case as surely as a wrong one.
        EXPECT_EQ(Joined(out.log), c.log) << c.what;
    }
}

TEST(socks5_tests, BoundAddressTypes)
{
    // The client must consume the bound address by its type before the port: 4 bytes for type 1, a
    // length byte and that many bytes for type 3, 16 bytes for type 4.
    const std::vector<std::string> replies{
        "send:05000001" "01020304" "1f90",
        "send:05000003" "00" "1f90",             // a name of length 0
        "send:05000003" "05" "6162636465" "1f90",
        "send:05000004" "20010db8000000000000000000000001" "1f90",
    };
    for (const std::string& reply : replies) {
        const Outcome out = Handshake({"recv:3", "send:0500", RECV_CONNECT, reply});
        EXPECT_TRUE(out.ok) << reply;
        EXPECT_TRUE(out.log.empty()) << reply;
    }
}

TEST(socks5_tests, HostNameLength)
{
    const std::string longest(255, 'a');
    // The request is 262 bytes: five up to and including the length byte, 255 of name, two of
    // port.
    const Outcome ok = Handshake({"recv:3", "send:0500", "recv:" + std::to_string(7 + 255), BOUND_OK}, longest);
    EXPECT_TRUE(ok.ok);
    // Fatal, because the next check indexes the second entry.
    ASSERT_EQ(ok.received.size(), 2u);
    EXPECT_EQ(ok.received[1].substr(0, 10), "05010003ff");

    // 256 bytes: refused before anything is sent.
    const Outcome refused = Handshake({"recv:3"}, std::string(256, 'a'));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(Joined(refused.log), "ERROR: Hostname too long\n");
    // The one "recv" step still records an entry, empty because the client closed without sending.
    EXPECT_EQ(refused.received, std::vector<std::string>{""});
}

TEST(socks5_tests, Credentials)
{
    const Socks5Credentials auth{"user", "secret"};
    Outcome ok;
    {
        LogCategoriesGuard categories(RADuz::PROXY);
        // The 13 bytes are version 01, length 04 and "user", length 06 and "secret".
        ok = Handshake({"recv:4", "send:0502", "recv:13", "send:0100", RECV_CONNECT, BOUND_OK}, DEST, &auth);
    }
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.received, (std::vector<std::string>{GREETING_AUTH, "010475736572" "06736563726574", CONNECT}));
    EXPECT_EQ(Joined(ok.log), "SOCKS5 sending proxy authentication user:secret\n");

    // The proxy may still choose no authentication.
    EXPECT_TRUE(Handshake({"recv:4", "send:0500", RECV_CONNECT, BOUND_OK}, DEST, &auth).ok);

    const Outcome rejected = Handshake({"recv:4", "send:0502", "recv:13", "send:0101"}, DEST, &auth);
    EXPECT_FALSE(rejected.ok);
    EXPECT_EQ(Joined(rejected.log), "ERROR: Proxy authentication unsuccessful\n");

    const Outcome closed = Handshake({"recv:4", "send:0502", "recv:13", "close"}, DEST, &auth);
    EXPECT_EQ(Joined(closed.log), "ERROR: Error reading proxy authentication response\n");

    // One more than the single length byte can express. The script has no "recv" after the method
    // reply because nothing more should arrive.
    const Socks5Credentials too_long{std::string(256, 'u'), "p"};
    const Outcome long_user = Handshake({"recv:4", "send:0502"}, DEST, &too_long);
    EXPECT_FALSE(long_user.ok);
    EXPECT_EQ(Joined(long_user.log), "ERROR: Proxy username or password too long\n");
}

TEST(socks5_tests, SilentConnectTimesOutWithoutALogLine)
{
    // The server takes the request and has no further step, so the 300 ms limit ends the wait.
    // Compare "closed before reply" above, where a closed connection does log an error.
    const Outcome out = Handshake({"recv:3", "send:0500", RECV_CONNECT}, DEST, nullptr, 300);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.log.empty()) << Joined(out.log);
    EXPECT_EQ(out.received, (std::vector<std::string>{GREETING, CONNECT}));
}

TEST(socks5_tests, IsolationCredentialsCount)
{
    std::vector<std::string> auth_bytes;
    for (int i = 0; i < 2; ++i) {
        // Five bytes fit only one-digit credentials: version, length 1, digit, length 1, digit.
        ScriptedSocks5Server server({"recv:4", "send:0502", "recv:5", "send:0100", RECV_CONNECT, BOUND_OK});
        // The true argument turns on the generated credentials. The proxy object is new in each
        // round, so the count has to survive outside it, and an earlier use in the same process
        // would shift the expected values.
        const proxyType proxy(ServerAt(server.Port()), true);
        SOCKET sock = CreateSocket(proxy.proxy);
        bool proxy_failed = false;
        EXPECT_TRUE(ConnectViaProxy(proxy, DEST, PORT, sock, 5000, proxy_failed));
        EXPECT_FALSE(proxy_failed);
        CloseSocket(sock);
        const std::vector<std::string> got = server.Received();
        ASSERT_EQ(got.size(), 3u);
        // Entry 0 is the greeting and entry 2 the CONNECT request; the credentials lie between.
        auth_bytes.push_back(got[1]);
    }
    // User name and password are both the isolation counter: "0", then "1".
    EXPECT_EQ(auth_bytes, (std::vector<std::string>{"0101300130", "0101310131"}));
}

TEST(socks5_tests, DeadProxySetsTheFlag)
{
    LoopbackSocket closed(false, -1);
    const proxyType dead(closed.Service());
    SOCKET sock = CreateSocket(dead.proxy);
    bool proxy_failed = false;
    {
        LogCapture log;
        EXPECT_FALSE(ConnectViaProxy(dead, DEST, PORT, sock, 2000, proxy_failed));
        // Connections to a proxy count as manual: the refusal is always logged.
        EXPECT_TRUE(log.Contains("connect() to " + dead.proxy.AsString() + " failed after select(): " +
                                 SocketErrorText(ECONNREFUSED) + "\n"));
    }
    EXPECT_TRUE(proxy_failed);
    CloseSocket(sock);

    // A live proxy that cannot reach the destination leaves the flag alone.
    ScriptedSocks5Server server({"recv:3", "send:0500", RECV_CONNECT, "send:05040001"});
    const proxyType live(ServerAt(server.Port()));
    sock = CreateSocket(live.proxy);
    // Still true from the dead proxy; without this reset the check below could not show that the
    // call leaves it alone.
    proxy_failed = false;
    EXPECT_FALSE(ConnectViaProxy(live, DEST, PORT, sock, 2000, proxy_failed));
    EXPECT_FALSE(proxy_failed);
    CloseSocket(sock);
}

} // namespace
