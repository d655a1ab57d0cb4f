/*
 * Checks network names, address and subnet parsing, host resolution, the proxy table and the
 * socket helpers by calling them directly. The resolver fixture swaps the global
 * g_address_resolver for a lambda that answers from its own fields and records each call, so a
 * test sees both the result and whether the resolver was asked. The socket tests use real loopback
 * connections with short millisecond timeouts. The proxy settings and the SOCKS5 interrupt flag
 * are shared by the whole process: ProxyTable expects no I2P proxy and no name proxy when it
 * starts, and a test that raises the flag has to lower it again.
 */
#include <logging.h>
#include <netbase.h>
#include <test/util/state_guards.h>
#include <test/util/loopback.h>
#include <test/util/net.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const std::string NUL_TEXT("1.2.3.4\0example.com", 19);

// ------------------------------------------------------------------ names

TEST(netbase_tests, NetworkNames)
{
    const std::vector<std::pair<Network, std::string>> names{
        {NET_UNROUTABLE, "unroutable"}, {NET_IPV4, "ipv4"}, {NET_IPV6, "ipv6"}, {NET_ONION, "onion"},
        {NET_I2P, "i2p"}, {NET_CJDNS, "cjdns"}, {NET_INTERNAL, "internal"}};
    for (const auto& [net, name] : names) EXPECT_EQ(GetNetworkName(net), name);

    // Parsing is not the inverse of GetNetworkName: "i2p" and "cjdns" are printed for their
    // networks but parse to NET_UNROUTABLE, which doubles as the failure result. Case is ignored,
    // while a leading space is not trimmed.
    const std::vector<std::pair<std::string, Network>> parsed{
        {"ipv4", NET_IPV4}, {"IPv4", NET_IPV4}, {"IPV6", NET_IPV6}, {"onion", NET_ONION}, {"Onion", NET_ONION},
        {"i2p", NET_UNROUTABLE}, {"cjdns", NET_UNROUTABLE}, {"internal", NET_UNROUTABLE},
        {"unroutable", NET_UNROUTABLE}, {" ipv4", NET_UNROUTABLE}, {"", NET_UNROUTABLE}};
    for (const auto& [name, net] : parsed) EXPECT_EQ(NetworkFromName(name), net) << name;

    LogCapture log;
    EXPECT_EQ(NetworkFromName("tor"), NET_ONION);
    EXPECT_EQ(NetworkFromName("Tor"), NET_ONION);
    const std::string warning =
        "Warning: net name 'tor' is deprecated and will be removed in the future. You should use 'onion' instead.\n";
    // ASSERT rather than EXPECT, because the next two checks index the lines. Two calls give two
    // lines, so the warning is repeated per call, and it quotes 'tor' in lower case for "Tor" as
    // well.
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0], warning);
    EXPECT_EQ(log.Lines()[1], warning);
}

// ------------------------------------------------------------- resolution

/** Replaces the system resolver with a fed answer list while in scope. */
class netbase_resolver_tests : public ::testing::Test
{
protected:
    std::vector<ResolvedAddress> m_answer;
    // Zero means success, as with getaddrinfo; any other value is returned to the caller and
    // m_answer is not delivered.
    int m_code{0};
    // Every name and flags pair the code under test passed to the resolver, in call order. An
    // empty list proves that a lookup was settled without it.
    std::vector<std::pair<std::string, int>> m_calls;
    ResolverFn m_saved;

    void SetUp() override
    {
        m_saved = g_address_resolver;
        // The lambda captures this, so it must not outlive the fixture. TearDown puts the saved
        // resolver back, and googletest runs it even after a failed ASSERT.
        g_address_resolver = [this](const std::string& name, int flags, std::vector<ResolvedAddress>& out) {
            m_calls.emplace_back(name, flags);
            if (m_code == 0) out = m_answer;
            return m_code;
        };
    }
    void TearDown() override { g_address_resolver = m_saved; }

    // Appends one IPv4 entry, so the answer order is the order of the Feed calls. The result of
    // inet_pton is not looked at, so the text has to be a valid address.
    void Feed4(const char* text)
    {
        ResolvedAddress e;
        e.family = AF_INET;
        e.addrlen = sizeof(sockaddr_in);
        auto* sin = reinterpret_cast<sockaddr_in*>(&e.addr);
        sin->sin_family = AF_INET;
        inet_pton(AF_INET, text, &sin->sin_addr);
        m_answer.push_back(e);
    }
    void Feed6(const char* text, uint32_t scope = 0)
    {
        ResolvedAddress e;
        e.family = AF_INET6;
        e.addrlen = sizeof(sockaddr_in6);
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&e.addr);
        sin6->sin6_family = AF_INET6;
        // The scope travels in the socket address, not in the text; ScopeAndFailures checks that
        // it survives into CNetAddr.
        sin6->sin6_scope_id = scope;
        inet_pton(AF_INET6, text, &sin6->sin6_addr);
        m_answer.push_back(e);
    }
};

std::vector<std::string> Texts(const std::vector<CNetAddr>& addrs)
{
    std::vector<std::string> out;
    for (const CNetAddr& a : addrs) out.push_back(a.ToStringIP());
    return out;
}

TEST_F(netbase_resolver_tests, OrderLimitAndDroppedInternal)
{
    Feed4("1.2.3.4");
    Feed6("fd3a:91c4:5e27::1"); // an internal placeholder: dropped, not counted
    Feed6("2a00::1");
    Feed6("::ffff:5.6.7.8");    // legacy rules: IPv4
    Feed4("1.2.3.4");           // duplicates stay
    ResolvedAddress odd;
    odd.family = AF_UNIX;
    m_answer.push_back(odd);    // unknown family: the default address

    // The old entry shows that a lookup replaces the vector's content instead of appending to it.
    std::vector<CNetAddr> out{AddrFromText("9.9.9.9")};
    // A limit of 0 means no limit: six entries are fed, the internal one is dropped, and five come
    // out. Allowing name lookup shows up as AI_ADDRCONFIG in the recorded flags.
    ASSERT_TRUE(LookupIntern("seed.example", out, 0, true));
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"1.2.3.4", "2a00::1", "5.6.7.8", "1.2.3.4", "::"}));
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0], std::make_pair(std::string("seed.example"), int(AI_ADDRCONFIG)));

    ASSERT_TRUE(LookupIntern("seed.example", out, 2, false));
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"1.2.3.4", "2a00::1"}));
    EXPECT_EQ(m_calls[1].second, AI_NUMERICHOST);

    std::vector<CService> services;
    // The port in the text, 8333, wins over the default 9333, and it is split off before the
    // resolver sees the name. With a limit of 3, the last service is the mapped address 5.6.7.8.
    ASSERT_TRUE(ResolveServices("seed.example:8333", services, 9333, true, 3));
    ASSERT_EQ(services.size(), 3u);
    EXPECT_EQ(services[2].AsString(), "5.6.7.8:8333");
    EXPECT_EQ(m_calls.back().first, "seed.example");
}

TEST_F(netbase_resolver_tests, ScopeAndFailures)
{
    Feed6("fe80::1", 4);
    std::vector<CNetAddr> out;
    ASSERT_TRUE(LookupIntern("link.example", out, 1, true));
    EXPECT_EQ(out[0].ScopeId(), 4u);

    // A resolver error or an answer of internal addresses only is a failure.
    m_code = EAI_NONAME;
    EXPECT_FALSE(LookupIntern("none.example", out, 0, true));
    // The vector still held fe80::1 from the lookup before, so a failed lookup clears it.
    EXPECT_TRUE(out.empty());
    m_code = 0;
    m_answer.clear();
    Feed6("fd3a:91c4:5e27::1");
    EXPECT_FALSE(LookupIntern("internal.example", out, 0, true));

    // Unlike the vector form, the single-address form leaves its output alone on failure, so a
    // caller keeps its earlier value.
    CNetAddr kept = AddrFromText("9.9.9.9");
    EXPECT_FALSE(ResolveHostAddr("internal.example", kept, true));
    EXPECT_EQ(kept, AddrFromText("9.9.9.9"));
}

TEST_F(netbase_resolver_tests, OnionNamesAndNulNeverReachTheResolver)
{
    std::vector<CNetAddr> out;
    // The onion name is decoded from its own text, so it resolves even with name lookup disallowed
    // and no answer fed.
    ASSERT_TRUE(LookupIntern("aaaqeayeaudaocaj.onion", out, 0, false));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].IsOnionNet());
    EXPECT_FALSE(LookupIntern(NUL_TEXT, out, 0, true));
    EXPECT_TRUE(m_calls.empty());

    // Other private-network names go to the resolver like any host name.
    m_code = EAI_NONAME;
    // One recorded call after the empty list above shows that this name, unlike the onion one, was
    // handed to the resolver, even with lookup disallowed.
    EXPECT_FALSE(LookupIntern("aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dypq.b32.i2p", out, 0, false));
    EXPECT_EQ(m_calls.size(), 1u);
}

TEST(netbase_tests, NulIsRefusedEverywhere)
{
    std::vector<CNetAddr> addrs;
    CNetAddr addr;
    std::vector<CService> services;
    CService service;
    CSubNet subnet;
    EXPECT_FALSE(LookupIntern(NUL_TEXT, addrs, 0, false));
    EXPECT_FALSE(ResolveHostAddrs(NUL_TEXT, addrs, 0, false));
    EXPECT_FALSE(ResolveHostAddr(NUL_TEXT, addr, false));
    EXPECT_FALSE(ResolveServices(NUL_TEXT, services, 0, false, 0));
    EXPECT_FALSE(ResolveService(NUL_TEXT, service, 0, false));
    // This function has no success flag; it reports refusal through a service that is not well
    // formed.
    EXPECT_FALSE(ParseNumericService(NUL_TEXT, 1).IsWellFormed());
    EXPECT_FALSE(ParseSubNet(NUL_TEXT, subnet));
    // Ten characters plus the NUL make 11, so a NUL at the very end is refused too, although the
    // text before it is a valid subnet.
    EXPECT_FALSE(ParseSubNet(std::string("1.2.3.0/24\0", 11), subnet));
}

TEST(netbase_tests, HostPortTable)
{
    // A port in the text overrides the default and must lie in 1 to 65535. Without brackets,
    // several colons mean a bare IPv6 address: "2a00::1:80" keeps 80 as its last group and takes
    // the default port, giving [2a00::1:80]:1.
    const struct {
        std::string text;
        int default_port;
        std::string result; // empty: refused
    } cases[] = {
        {"1.2.3.4:80", 9050, "1.2.3.4:80"},
        {"1.2.3.4", 9050, "1.2.3.4:9050"},
        {"[::1]:8080", 0, "[::1]:8080"},
        {"::1", 9050, "[::1]:9050"},
        {"[::1]", 9050, "[::1]:9050"},
        {"2a00::1:80", 1, "[2a00::1:80]:1"},
        {"[2a00::1]:65535", 1, "[2a00::1]:65535"},
        {"1.2.3.4:65536", 1, ""},
        {"1.2.3.4:0", 1, ""},
        {"1.2.3.4:-1", 1, ""},
        {"1.2.3.4:", 1, ""},
        {"example.com:80", 1, ""},
        {"", 1, ""},
        {"aaaqeayeaudaocaj.onion:9735", 1, "aaaqeayeaudaocaj.onion:9735"},
    };
    for (const auto& c : cases) {
        // Preset so that a refused text can be seen to leave the service untouched.
        // ParseNumericService returns its result instead, so its refusals read "[::]:0".
        CService service(AddrFromText("9.9.9.9"), 9);
        const bool ok = ResolveService(c.text, service, c.default_port, false);
        EXPECT_EQ(ok, !c.result.empty()) << c.text;
        EXPECT_EQ(service.AsString(), ok ? c.result : "9.9.9.9:9") << c.text;
        EXPECT_EQ(ParseNumericService(c.text, c.default_port).AsString(), ok ? c.result : "[::]:0") << c.text;
    }
}

TEST(netbase_tests, HostAddrs)
{
    std::vector<CNetAddr> addrs;
    ASSERT_TRUE(ResolveHostAddrs("[::1]", addrs, 0, false));
    EXPECT_EQ(Texts(addrs), std::vector<std::string>{"::1"});
    EXPECT_FALSE(ResolveHostAddrs("", addrs, 0, false));
    EXPECT_FALSE(ResolveHostAddrs("localhost", addrs, 0, false));
    // "localhost" is answered by the hosts file, so lookups work offline.
    ASSERT_TRUE(ResolveHostAddrs("localhost", addrs, 0, true));
    for (const CNetAddr& a : addrs) EXPECT_TRUE(a.IsLoopback()) << a.ToStringIP();
}

TEST(netbase_tests, SubnetTexts)
{
    const struct {
        std::string text;
        std::string subnet; // empty: refused
    } cases[] = {
        {"1.2.3.0/24", "1.2.3.0/24"},
        {"1.2.3.4/24", "1.2.3.0/24"},
        {"1.2.3.0/255.255.255.0", "1.2.3.0/24"},
        {"1.2.3.4", "1.2.3.4/32"},
        {"1.2.3.4/0", "0.0.0.0/0"},
        {"2a00::/16", "2a00::/16"},
        {"2a00::/ffff::", "2a00::/16"},
        {"[2a00::1]", "2a00::1/128"},
        {"aaaqeayeaudaocaj.onion", "aaaqeayeaudaocaj.onion"},
        {"1.2.3.4/", ""},
        {"1.2.3.4/abc", ""},
        {"example.com/8", ""},
        {"1.2.3.4/24/8", ""},
        {"1.2.3.4/33", ""},
        {"1.2.3.4/255.0.255.0", ""},
        {"1.2.3.4/ffff::", ""},
        {"::/129", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        CSubNet subnet;
        const bool ok = ParseSubNet(c.text, subnet);
        EXPECT_EQ(ok, !c.subnet.empty()) << c.text;
        if (ok) {
            EXPECT_EQ(subnet.ToString(), c.subnet) << c.text;
        }
    }
}

// ------------------------------------------------------------ proxy table

TEST(netbase_tests, ProxyTable)
{
    proxyType out(CService(AddrFromText("9.9.9.9"), 9), true);
    EXPECT_FALSE(GetProxy(NET_I2P, out));
    EXPECT_EQ(out.proxy.AsString(), "9.9.9.9:9");
    EXPECT_FALSE(SetProxy(NET_I2P, proxyType(CService())));
    // A port alone is not enough: the unspecified address is refused as a proxy, and the refused
    // calls leave the I2P entry unset.
    EXPECT_FALSE(SetProxy(NET_I2P, proxyType(CService(AddrFromText("0.0.0.0"), 9050))));
    EXPECT_FALSE(GetProxy(NET_I2P, out));

    const proxyType onion_proxy(CService(AddrFromText("127.0.0.1"), 9050), true);
    ASSERT_TRUE(SetProxy(NET_ONION, onion_proxy));
    ASSERT_TRUE(GetProxy(NET_ONION, out));
    EXPECT_EQ(out.proxy, onion_proxy.proxy);
    EXPECT_TRUE(out.randomize_credentials);
    // Port and scope play no part.
    EXPECT_TRUE(IsProxyAddress(AddrFromText("127.0.0.1")));
    EXPECT_FALSE(IsProxyAddress(AddrFromText("127.0.0.2")));

    EXPECT_FALSE(ConfigureNameProxy(proxyType()));
    EXPECT_FALSE(NameProxyConfigured());
    proxyType name_out(CService(AddrFromText("9.9.9.9"), 9));
    EXPECT_FALSE(ReadNameProxy(name_out));
    EXPECT_EQ(name_out.proxy.AsString(), "9.9.9.9:9");
    ASSERT_TRUE(ConfigureNameProxy(proxyType(CService(AddrFromText("::1"), 9050))));
    EXPECT_TRUE(NameProxyConfigured());
    ASSERT_TRUE(ReadNameProxy(name_out));
    EXPECT_EQ(name_out.proxy.AsString(), "[::1]:9050");
    EXPECT_FALSE(IsProxyAddress(AddrFromText("::1"))); // the name proxy is not in the table

    // EXPECT_DEATH runs the call in a child process, so an out-of-range network must end the
    // process rather than return false. The empty pattern accepts any message.
    EXPECT_DEATH(SetProxy(NET_MAX, onion_proxy), "");
}

// ---------------------------------------------------------------- sockets

TEST(netbase_tests, SocketHelpers)
{
    // 2500 ms splits into 2 whole seconds and a rest of 500 ms, which is 500000 microseconds.
    const timeval tv = MillisToTimeval(2500);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 500000);
    // The literal number is the value of ECONNREFUSED on Linux.
    EXPECT_EQ(SocketErrorText(ECONNREFUSED), std::string(strerror(ECONNREFUSED)) + " (111)");

    SOCKET none = INVALID_SOCKET;
    LogCapture log;
    EXPECT_FALSE(CloseSocket(none));
    EXPECT_TRUE(log.Lines().empty());

    // Ten zero bytes are 80 bits, or 16 base32 digits of 5 bits each, hence the sixteen letters
    // "a" in the expected log lines.
    const CService onion(AddrFromBIP155(CNetAddr::TORV2, std::vector<uint8_t>(10, 0)), 9050);
    EXPECT_EQ(CreateSocket(onion), INVALID_SOCKET);
    EXPECT_TRUE(log.Contains("Cannot create socket for aaaaaaaaaaaaaaaa.onion:9050: unsupported network\n"));
    EXPECT_FALSE(ConnectDirect(CService(AddrFromText("127.0.0.1"), 1), INVALID_SOCKET, 100, true));
    EXPECT_TRUE(log.Contains("Cannot connect to 127.0.0.1:1: invalid socket\n"));

    SOCKET sock = CreateSocket(CService(AddrFromText("::1"), 1));
    ASSERT_NE(sock, INVALID_SOCKET);
    int nodelay = 0;
    socklen_t len = sizeof(nodelay);
    getsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_EQ(nodelay, 1);
    // The socket is valid here, so the failure comes from the address having no socket form, not
    // from the handle check above.
    EXPECT_FALSE(ConnectDirect(onion, sock, 100, true));
    EXPECT_TRUE(log.Contains("Cannot connect to aaaaaaaaaaaaaaaa.onion:9050: unsupported network\n"));
    EXPECT_TRUE(CloseSocket(sock));
    // CloseSocket resets the caller's variable, so the same handle is not closed a second time by
    // a later call.
    EXPECT_EQ(sock, INVALID_SOCKET);
}

TEST(netbase_tests, ConnectRefusedLogsOnlyManual)
{
    LoopbackSocket closed(false, -1); // bound, never listening: refuses
    const CService target = closed.Service();
    const std::string line = "connect() to " + target.AsString() + " failed after select(): " +
                             SocketErrorText(ECONNREFUSED) + "\n";
    for (const bool manual : {true, false}) {
        // A fresh capture per pass keeps the line logged by the manual attempt out of the second
        // pass, which must log nothing.
        LogCapture log;
        SOCKET sock = CreateSocket(target);
        EXPECT_FALSE(ConnectDirect(target, sock, 2000, manual));
        EXPECT_EQ(log.Contains(line), manual) << manual;
        if (!manual) {
            EXPECT_TRUE(log.Lines().empty());
        }
        CloseSocket(sock);
    }
}

TEST(netbase_tests, ConnectTimesOutOnFullAcceptQueue)
{
    // Nothing accepts on this listener, so finished connections stay queued until there is no room
    // for more.
    LoopbackSocket listener(false, 0);
    const CService target = listener.Service();
    std::vector<SOCKET> fillers;
    // Connect until the accept queue is full and a connection attempt goes unanswered.
    bool timed_out = false;
    // The number of connections that fit is up to the kernel, so the loop probes for it and gives
    // up after eight tries.
    for (int i = 0; i < 8 && !timed_out; ++i) {
        SOCKET sock = CreateSocket(target);
        timed_out = !ConnectDirect(target, sock, 300, false);
        // All sockets stay open until the end of the test; closing them early could free room in
        // the queue and let the later attempts succeed.
        fillers.push_back(sock);
    }
    ASSERT_TRUE(timed_out);

    // Unlike a refusal, a timeout is logged only with the net category on, even for a manual
    // connection.
    for (const bool net_log : {false, true}) {
        LogCategoriesGuard categories(net_log ? RADuz::NET : RADuz::NONE);
        LogCapture log;
        SOCKET sock = CreateSocket(target);
        EXPECT_FALSE(ConnectDirect(target, sock, 200, true));
        EXPECT_EQ(log.Contains("connection to " + target.AsString() + " timeout\n"), net_log);
        CloseSocket(sock);
    }
    for (SOCKET& s : fillers) CloseSocket(s);
}

/** A connected pair: our socket from ConnectDirect, the peer's from accept. */
struct ConnectedPair {
    LoopbackSocket listener;
    SOCKET ours{INVALID_SOCKET};
    int theirs{-1};
    explicit ConnectedPair(bool ipv6 = false) : listener(ipv6)
    {
        // One thread can do both ends: the kernel completes the handshake for a listening socket,
        // so the connect finishes before Accept is called.
        ours = CreateSocket(listener.Service());
        if (!ConnectDirect(listener.Service(), ours, 2000, true)) throw std::runtime_error("connect failed");
        theirs = listener.Accept();
    }
    ~ConnectedPair()
    {
        CloseSocket(ours);
        // The -1 check lets a test close the peer's end itself and mark it as done.
        if (theirs != -1) close(theirs);
    }
};

TEST(netbase_tests, InterruptibleRecvOutcomes)
{
    ConnectedPair pair(true); // over ::1
    uint8_t buf[8];
    // A request for zero bytes is met before the socket is used, so even an invalid one gives Ok.
    EXPECT_EQ(InterruptibleRecv(buf, 0, INVALID_SOCKET), RecvOutcome::Ok);

    ASSERT_EQ(send(pair.theirs, "abcdefgh", 8, 0), 8);
    EXPECT_EQ(InterruptibleRecv(buf, 8, pair.ours, 1000), RecvOutcome::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "abcdefgh");

    // The read before took all eight bytes, so nothing is pending and the 150 ms run out.
    EXPECT_EQ(InterruptibleRecv(buf, 4, pair.ours, 150), RecvOutcome::Timeout);

    ASSERT_EQ(send(pair.theirs, "ab", 2, 0), 2);
    close(pair.theirs);
    pair.theirs = -1;
    // Two of the four bytes arrive before the end of the stream; a partial read counts as
    // Disconnected, not Ok.
    EXPECT_EQ(InterruptibleRecv(buf, 4, pair.ours, 1000), RecvOutcome::Disconnected);

    EXPECT_EQ(InterruptibleRecv(buf, 4, 12345, 1000), RecvOutcome::NetworkError); // not a socket
}

TEST(netbase_tests, InterruptEndsAWait)
{
    ConnectedPair pair;
    uint8_t buf[4];
    std::thread interrupter([] {
        // Either order ends in Interrupted (the flag stays); the delay usually lands it during the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SetSocks5Interrupt(true);
    });
    // With the full 20-second deadline, only the interrupt can end this early.
    const RecvOutcome outcome = InterruptibleRecv(buf, 4, pair.ours);
    // Joined before any check that could leave the test, since destroying a joinable std::thread
    // terminates the process.
    interrupter.join();
    EXPECT_EQ(outcome, RecvOutcome::Interrupted);
    // The flag stays until cleared; even arriving data does not help.
    ASSERT_EQ(send(pair.theirs, "abcd", 4, 0), 4);
    EXPECT_EQ(InterruptibleRecv(buf, 4, pair.ours), RecvOutcome::Interrupted);
    // The flag is shared by the process, so leaving it set would make later waiting receives end
    // as Interrupted.
    SetSocks5Interrupt(false);
}

} // namespace
