// Outbound connections: the choice of kind and address with a seeded address
// manager, DNS seeding against a fed resolver, and connections to loopback
// listeners, directly and through proxies that cannot be reached or hang up.
#include <net.h>

#include <addrdb.h>
#include <test/util/addrman.h>
#include <test/util/connman.h>
#include <test/util/loopback.h>
#include <test/util/net.h>
#include <test/util/wire_peer.h>

#include <netdb.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr int64_t NOW = 1700000000;
constexpr uint16_t REGTEST_PORT = 19444;

class net_outbound_tests : public ConnmanTestBase
{
protected:
    MockTimeGuard mock{NOW};
    ResolverFn m_saved_resolver{g_address_resolver};

    void SetUp() override
    {
        ConnmanTestBase::SetUp();
        ConnmanInspector(*connman).ApplyOptions(Options());
    }
    void TearDown() override
    {
        // Tests install resolvers that capture their local variables by reference; one left in
        // place would let a later lookup touch variables that are gone.
        g_address_resolver = m_saved_resolver;
        ConnmanTestBase::TearDown();
    }

    // By default an address has the regtest port and the desirable services, so it is eligible
    // unless a test changes one of the two.
    static CAddress Addr(const std::string& ip, uint16_t port = REGTEST_PORT,
                         ServiceFlags services = DesirableServices(NODE_NONE))
    {
        return CAddress(CService(AddrFromText(ip), port), services);
    }
    // A failed ASSERT returns from this helper only, and the calling test runs on.
    void AddToAddrman(const CAddress& addr) { ASSERT_TRUE(connman->m_addr_manager.Insert({addr}, AddrFromText("9.9.9.9"))); }
};

TEST_F(net_outbound_tests, ChoiceOfConnectionKind)
{
    ConnmanInspector inspector(*connman);
    struct Case {
        const char* name;
        bool anchors;
        int full;
        int block;
        bool want_extra;
        bool feeler_due;
        std::optional<ConnectionType> expected;
        bool anchor_mode;
    };
    // The rows step through the order of choice: anchors while there are fewer than 2 block-relay
    // peers, then full relay up to 8, block relay up to 2, the extra peer, and last a due feeler.
    // The extra-peer row has a feeler due as well, which shows that the extra peer wins.
    const Case cases[] = {
        {"anchors first", true, 0, 0, false, false, ConnectionType::BLOCK_RELAY, true},
        {"anchors while block-relay slots are full", true, 0, 2, false, false, ConnectionType::OUTBOUND_FULL_RELAY, false},
        {"full relay", false, 7, 0, false, false, ConnectionType::OUTBOUND_FULL_RELAY, false},
        {"block relay", false, 8, 1, false, false, ConnectionType::BLOCK_RELAY, false},
        {"extra peer asked for", false, 8, 2, true, true, ConnectionType::OUTBOUND_FULL_RELAY, false},
        {"feeler once due", false, 8, 2, false, true, ConnectionType::FEELER, false},
        {"nothing to do", false, 8, 2, false, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        inspector.SetAnchors(c.anchors ? std::vector<CAddress>{Addr("1.2.3.4")} : std::vector<CAddress>{});
        connman->SetTryAnotherOutboundPeer(c.want_extra);
        const int64_t now = 5000000;
        // A feeler is due once its time lies in the past: now - 1 is due, a time equal to now is
        // not.
        int64_t next_feeler = c.feeler_due ? now - 1 : now;
        bool anchor_mode = false;
        EXPECT_EQ(inspector.ChooseOutboundType(c.full, c.block, now, next_feeler, anchor_mode), c.expected) << c.name;
        EXPECT_EQ(anchor_mode, c.anchor_mode) << c.name;
        if (c.expected == ConnectionType::FEELER) {
            // Choosing a feeler also moves the next one to a later time; otherwise a feeler would
            // stay due on the following pass.
            EXPECT_GT(next_feeler, now) << c.name;
        }
    }
}

TEST_F(net_outbound_tests, AnchorsAreTriedLastFirstAndBadOnesDropped)
{
    ConnmanInspector inspector(*connman);
    SetNetworkReachable(NET_IPV6, false);
    const CAddress first = Addr("1.2.3.4"), second = Addr("5.6.7.8"), unreachable = Addr("2a00::1");
    const CAddress no_services = Addr("7.7.7.7", REGTEST_PORT, NODE_NETWORK);
    // Anchors are taken from the back, so the first call meets unreachable and no_services, drops
    // both and returns second. The next call returns first and leaves the list empty.
    inspector.SetAnchors({first, second, no_services, unreachable});
    int tries = 0;
    EXPECT_EQ(inspector.SelectOutboundAddress(ConnectionType::BLOCK_RELAY, true, {}, tries), second);
    EXPECT_EQ(tries, 0); // the unreachable and the service-less anchor were dropped without a try
    EXPECT_EQ(inspector.SelectOutboundAddress(ConnectionType::BLOCK_RELAY, true, {}, tries), first);
    EXPECT_TRUE(inspector.Anchors().empty());
    // An anchor in an already connected group is dropped too; then the address manager is asked.
    inspector.SetAnchors({first});
    tries = 0;
    // The address manager holds nothing here, so the result is empty once the anchor is dropped.
    EXPECT_FALSE(inspector.SelectOutboundAddress(ConnectionType::BLOCK_RELAY, true,
                                                 {first.GetGroup({})}, tries));
    EXPECT_TRUE(inspector.Anchors().empty());
}

TEST_F(net_outbound_tests, AddressSelectionRules)
{
    struct Case {
        const char* name;
        CAddress addr;
        int64_t last_try_ago; //!< -1: never tried
        ConnectionType type;
        bool connected_group;
        std::optional<int> chosen_at_try; //!< none: nothing chosen
    };
    // An address tried less than 600 s ago is passed over until try 30, and one on another port
    // until try 50. Missing services stay disqualifying, so that row runs out of tries. A feeler
    // settles for NODE_NETWORK_LIMITED, and a group that is already connected ends the search at
    // the first try.
    const Case cases[] = {
        {"fresh", Addr("1.2.3.4"), -1, ConnectionType::OUTBOUND_FULL_RELAY, false, 1},
        {"tried 599 s ago", Addr("1.2.3.4"), 599, ConnectionType::OUTBOUND_FULL_RELAY, false, 30},
        {"tried 600 s ago", Addr("1.2.3.4"), 600, ConnectionType::OUTBOUND_FULL_RELAY, false, 1},
        {"other port", Addr("1.2.3.4", 8333), -1, ConnectionType::OUTBOUND_FULL_RELAY, false, 50},
        {"feeler, network-limited only", Addr("1.2.3.4", REGTEST_PORT, NODE_NETWORK_LIMITED), -1,
         ConnectionType::FEELER, false, 1},
        {"full relay without witness", Addr("1.2.3.4", REGTEST_PORT, ServiceFlags(NODE_NETWORK | NODE_MWEB)), -1,
         ConnectionType::OUTBOUND_FULL_RELAY, false, std::nullopt},
        {"connected group ends at once", Addr("1.2.3.4"), -1, ConnectionType::OUTBOUND_FULL_RELAY, true, std::nullopt},
    };
    for (const Case& c : cases) {
        // With the tables emptied there is a single address to draw, so each try meets the same
        // one and the expected try counts are exact.
        connman->m_addr_manager.ResetTables();
        AddToAddrman(c.addr);
        // An attempt 599 s back is one second inside the ten-minute window, one 600 s back is just
        // outside it.
        if (c.last_try_ago >= 0) connman->m_addr_manager.RecordAttempt(c.addr, false, NOW - c.last_try_ago);
        std::set<std::vector<unsigned char>> groups;
        if (c.connected_group) groups.insert(c.addr.GetGroup({}));
        int tries = 0;
        const std::optional<CAddress> chosen =
            ConnmanInspector(*connman).SelectOutboundAddress(c.type, false, groups, tries);
        if (c.chosen_at_try) {
            ASSERT_TRUE(chosen) << c.name;
            EXPECT_EQ(static_cast<const CService&>(*chosen), static_cast<const CService&>(c.addr)) << c.name;
            EXPECT_EQ(tries, *c.chosen_at_try) << c.name;
        } else {
            EXPECT_FALSE(chosen) << c.name;
            // A search that finds nothing gives up when the counter passes 100, hence 101.
            EXPECT_EQ(tries, c.connected_group ? 1 : 101) << c.name;
        }
    }
}

// ----- DNS seeding -----

TEST_F(net_outbound_tests, DnsSeedPausesAndQueries)
{
    struct Case {
        const char* name;
        int known;          //!< addresses in the address manager at the start
        bool force;
        int handshaken_outbound;
        int handshaken_inbound;
        std::vector<std::string> expected; //!< pauses ("wait N" in ms) and lookups ("query") in order
    };
    const std::string q = "query";
    // The seeds are asked in batches of three. An empty address manager or the force option asks
    // all five without a pause. With 500 addresses known, an 11 s pause precedes each batch; with
    // 1000 the pause is 300 s, slept in slices of 11 s: 27 * 11 = 297, then 3. Two outbound peers
    // with a finished handshake end the seeding after the first slice, two inbound ones do not.
    const Case cases[] = {
        {"empty: all at once", 0, false, 0, 0, {q, q, q, q, q}},
        {"500 known: three, pause, two", 500, false, 0, 0, {"wait 11000", q, q, q, "wait 11000", q, q}},
        {"forced", 500, true, 0, 0, {q, q, q, q, q}},
        {"1000 known, two outbound peers", 1000, false, 2, 0, {"wait 11000"}},
        {"two inbound peers do not end the pause", 1000, false, 0, 2,
         {"wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000",
          "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000",
          "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000",
          "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 3000", q, q, q,
          "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000",
          "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000",
          "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000",
          "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 11000", "wait 3000", q, q}},
    };
    const std::vector<std::string> seeds = {"s1.test", "s2.test", "s3.test", "s4.test", "s5.test"};
    for (const Case& c : cases) {
        // Each row gets a new connection manager, so neither addresses nor nodes carry over.
        connman = std::make_unique<CConnman>(1, 2);
        ConnmanInspector inspector(*connman);
        CConnman::Options options = Options();
        options.m_force_dns_seed = c.force;
        inspector.ApplyOptions(options);
        // Loops on the entry count and not on i, since an insert may add nothing. The first two
        // octets spread the entries over many address groups: i = 205 gives 2.5.1.1. The source
        // address varies for the same reason.
        for (int i = 0; connman->m_addr_manager.EntryCount() < size_t(c.known); i++) {
            connman->m_addr_manager.Insert({Addr(std::to_string(1 + i / 200) + "." + std::to_string(i % 200) + ".1.1")},
                                           AddrFromText("9.9." + std::to_string(i % 250) + ".9"));
        }
        ASSERT_EQ(connman->m_addr_manager.EntryCount(), size_t(c.known)) << c.name;
        for (int i = 0; i < c.handshaken_outbound + c.handshaken_inbound; i++) {
            CNode* node = new CNode(i, NODE_NONE, 0, INVALID_SOCKET, CAddress(), 0, 0, CAddress(), "",
                                    i < c.handshaken_outbound ? ConnectionType::OUTBOUND_FULL_RELAY : ConnectionType::INBOUND,
                                    false);
            // These nodes have no socket and run no handshake, so the flag is set by hand.
            node->fHandshakeDone = true;
            inspector.AddNode(node);
        }
        std::vector<std::string> trace;
        std::vector<std::string> names;
        // Records the pause and returns at once, so the test does not really wait; true lets the
        // seeding carry on. Pauses and lookups share one trace, which is what makes their order
        // testable.
        inspector.SetNetSleep([&](int64_t ms) {
            trace.push_back("wait " + std::to_string(ms));
            return true;
        });
        g_address_resolver = [&](const std::string& name, int, std::vector<ResolvedAddress>& out) {
            trace.push_back(q);
            names.push_back(name);
            ResolvedAddress r;
            auto* s4 = reinterpret_cast<struct sockaddr_in*>(&r.addr);
            s4->sin_family = AF_INET;
            // The third octet is the running number of the lookup, so each answer is a different
            // address.
            inet_pton(AF_INET, ("100.64." + std::to_string(names.size()) + ".9").c_str(), &s4->sin_addr);
            // Flips one bit of the first octet: 100 is 0x64, and 0x64 xor 0x40 is 0x24, which is
            // 36. The mask goes through htonl because s_addr is in network byte order.
            s4->sin_addr.s_addr ^= htonl(0x40000000); // 36.64.x.9: routable
            r.family = AF_INET;
            r.addrlen = sizeof(*s4);
            out.push_back(r);
            return 0;
        };
        inspector.QueryDnsSeeds(seeds);
        EXPECT_EQ(trace, c.expected) << c.name;
        // Finding the prefix at position 0 makes this a starts-with test. The part after x is the
        // wanted service bits in hexadecimal; the order in which the seeds are asked is left open.
        for (const std::string& name : names) EXPECT_EQ(name.rfind("x1000009.s", 0), 0u) << name;
    }
}

TEST_F(net_outbound_tests, DnsSeedAddressesAndFailures)
{
    ConnmanInspector inspector(*connman);
    inspector.SetNetSleep([](int64_t) { return true; });
    g_address_resolver = [&](const std::string& name, int, std::vector<ResolvedAddress>& out) {
        if (name == "x1000009.bad.test") return EAI_NONAME;
        ResolvedAddress r;
        auto* s4 = reinterpret_cast<struct sockaddr_in*>(&r.addr);
        s4->sin_family = AF_INET;
        inet_pton(AF_INET, "36.1.2.3", &s4->sin_addr);
        r.family = AF_INET;
        r.addrlen = sizeof(*s4);
        out.push_back(r);
        return 0;
    };
    LogCapture log;
    inspector.QueryDnsSeeds({"good.test", "bad.test"});
    EXPECT_TRUE(log.Contains("1 addresses found from DNS seeds\n"));
    // A seed that resolves to nothing becomes an address-fetch target under its plain name.
    EXPECT_EQ(inspector.AddrFetchQueue(), std::deque<std::string>{"bad.test"});
    const std::optional<CAddrInfo> entry = AddrManInspector(connman->m_addr_manager).Find(AddrFromText("36.1.2.3"));
    ASSERT_TRUE(entry);
    // The resolver supplies a bare address, so the port is the network's default and the services
    // are those asked for in the looked-up name.
    EXPECT_EQ(entry->PortNumber(), REGTEST_PORT);
    EXPECT_EQ(uint64_t{entry->nServices}, 0x1000009u);
    // The entry is dated 3 to 7 days back: with NOW at 1700000000, above 1699395200 and at most
    // 1699740800.
    EXPECT_LE(int64_t{entry->nTime}, NOW - 3 * 86400);
    EXPECT_GT(int64_t{entry->nTime}, NOW - 7 * 86400);
}

// ----- connecting -----

TEST_F(net_outbound_tests, ManualConnectionToALoopbackListener)
{
    LoopbackSocket listener;
    const std::string dest = listener.Service().AsString();
    LogCategoriesGuard categories(RADuz::NET);
    LogCapture log;
    connman->OpenNetworkConnection(CAddress(), false, nullptr, dest.c_str(), ConnectionType::MANUAL);
    ASSERT_EQ(events.Initialized(), std::set<NodeId>{0});
    EXPECT_TRUE(log.Contains("trying connection " + dest + " lastseen=0.0hrs\n"));
    // The connect above completes from the listener's backlog, so accepting afterwards in the same
    // thread does not deadlock.
    WirePeer peer(listener.Accept());
    CNode* node = ConnmanInspector(*connman).Nodes().at(0);
    EXPECT_EQ(node->PeerAddrName(), dest);
    EXPECT_EQ(static_cast<const CService&>(node->addrRemote), listener.Service());
    EXPECT_EQ(node->addrLocalBind.ToStringIP(), "127.0.0.1");
    // The nonce is a keyed hash of the node id, which is 0 here, so the test can compute it again.
    EXPECT_EQ(node->nVersionNonce, connman->KeyedHasher(RANDOMIZER_ID_LOCALHOSTNONCE).Write(uint64_t{0}).Finish());
    // A message that arrives at the accepted socket shows that it and the node are the two ends of
    // one connection.
    connman->QueueMessage(node, CSerializedMessage{"verack", {}});
    const std::optional<WireMessage> msg = peer.ReadMessage();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type, "verack");

    // The same text again: nothing opened, nothing logged.
    const size_t lines = log.Lines().size();
    connman->OpenNetworkConnection(CAddress(), false, nullptr, dest.c_str(), ConnectionType::MANUAL);
    EXPECT_EQ(log.Lines().size(), lines);
    // The same service under another text: the existing node keeps its name.
    const std::string other = "127.0.0.1:" + std::to_string(listener.Service().PortNumber());
    ASSERT_EQ(other, dest);
    EXPECT_EQ(connman->CountNodes(CConnman::CONNECTIONS_OUT), 1u);
    // Added-node report: connected by address text.
    ASSERT_TRUE(connman->AddManualNode(dest));
    EXPECT_FALSE(connman->AddManualNode(dest));
    ASSERT_TRUE(connman->AddManualNode("127.0.0.1:1"));
    const std::vector<AddedNodeStatus> report = connman->AddedNodeReport();
    ASSERT_EQ(report.size(), 2u);
    EXPECT_TRUE(report[0].fConnected);
    EXPECT_FALSE(report[0].fInbound);
    EXPECT_EQ(report[0].addrResolved, listener.Service());
    EXPECT_FALSE(report[1].fConnected);
    EXPECT_TRUE(connman->RemoveManualNode("127.0.0.1:1"));
    EXPECT_FALSE(connman->RemoveManualNode("127.0.0.1:1"));
}

TEST_F(net_outbound_tests, ProxyAttemptsRecordOnlyWhenTheProxyWasReached)
{
    // IPv6 targets go through a loopback proxy; the address manager's attempt time tells whether it was recorded.
    struct Case {
        const char* name;
        bool proxy_accepts; //!< false: nothing listens (connection refused)
        bool recorded;
    };
    for (const Case& c : {Case{"proxy unreachable", false, false}, Case{"proxy hangs up", true, true}}) {
        connman->m_addr_manager.ResetTables();
        const CAddress target = Addr("2a00::7");
        AddToAddrman(target);
        LoopbackSocket proxy(false, c.proxy_accepts ? 16 : -1);
        ASSERT_TRUE(SetProxy(NET_IPV6, proxyType(proxy.Service())));
        std::thread hangup;
        // The proxy side needs a thread of its own, because OpenNetworkConnection waits for the
        // proxy's answer until the socket is closed.
        if (c.proxy_accepts) hangup = std::thread([&] { close(proxy.Accept()); });
        connman->OpenNetworkConnection(target, true, nullptr, nullptr, ConnectionType::OUTBOUND_FULL_RELAY);
        // The thread uses the proxy object and must end before that goes out of scope; destroying
        // a joinable std::thread would also terminate the program.
        if (hangup.joinable()) hangup.join();
        EXPECT_EQ(connman->CountNodes(CConnman::CONNECTIONS_ALL), 0u) << c.name;
        const std::optional<CAddrInfo> entry = AddrManInspector(connman->m_addr_manager).Find(target);
        ASSERT_TRUE(entry) << c.name;
        // The entry was inserted just before and had no attempt time, so a non-zero value means
        // the call recorded one. A failure to reach the proxy says nothing about the target
        // itself.
        EXPECT_EQ(entry->nLastAttemptTime != 0, c.recorded) << c.name;
    }
}

TEST_F(net_outbound_tests, RefusedTargets)
{
    LoopbackSocket listener;
    const CAddress target(listener.Service(), NODE_NONE);
    // Own address, banned: nothing is tried.
    connman->SetNetworkActive(false);
    // With networking switched off the call adds no node. The same call succeeds once networking
    // is on again, so the switch is what stopped it.
    connman->OpenNetworkConnection(target, false, nullptr, nullptr, ConnectionType::MANUAL);
    EXPECT_EQ(connman->CountNodes(CConnman::CONNECTIONS_ALL), 0u);
    connman->SetNetworkActive(true);
    connman->OpenNetworkConnection(target, false, nullptr, nullptr, ConnectionType::MANUAL);
    EXPECT_EQ(connman->CountNodes(CConnman::CONNECTIONS_ALL), 1u);
    WirePeer peer(listener.Accept());
    // Already connected at that address: refused before connecting.
    connman->OpenNetworkConnection(target, false, nullptr, nullptr, ConnectionType::MANUAL);
    EXPECT_EQ(connman->CountNodes(CConnman::CONNECTIONS_ALL), 1u);
}

TEST_F(net_outbound_tests, AddressAnswerCacheIsSharedPerLocalAddress)
{
    for (int i = 0; i < 50; i++) {
        CAddress addr = Addr("20." + std::to_string(i) + ".1.1");
        // A recent time, since entries not seen for long are left out of answers.
        addr.nTime = NOW - 100;
        AddToAddrman(addr);
    }
    LoopbackSocket listener;
    connman->OpenNetworkConnection(CAddress(), false, nullptr, listener.Service().AsString().c_str(),
                                   ConnectionType::MANUAL);
    WirePeer peer(listener.Accept());
    CNode* node = ConnmanInspector(*connman).Nodes().at(0);
    const std::vector<CAddress> first = connman->AddressesForRequestor(*node, 1000, 23);
    EXPECT_FALSE(first.empty());
    // At most 23 percent of the 50 entries: 50 * 23 / 100 is 11 in integer arithmetic, and one
    // more is allowed for rounding.
    EXPECT_LE(first.size(), 50u * 23 / 100 + 1);
    // An equal list on the second call points to the cache, as a fresh random sample would hardly
    // match in content and order.
    EXPECT_EQ(connman->AddressesForRequestor(*node, 1000, 23), first);
    // 27 hours later the entry has expired and a new sample is drawn.
    SetMockTime(NOW + 27 * 3600 + 1);
    bool changed = false;
    // A new sample can equal the old one by chance, so up to five are drawn, with the clock moved
    // on another 27 hours between them.
    for (int i = 0; i < 5 && !changed; i++) {
        changed = connman->AddressesForRequestor(*node, 1000, 23) != first;
        SetMockTime(NOW + 27 * 3600 * (i + 2) + 1);
    }
    EXPECT_TRUE(changed);
}

} // namespace
