// The network command group: peer and network objects from fixed inputs, and
// the handlers over a connection manager and a ban manager that are not started.
#include <rpc/net.h>

#include <banman.h>
#include <init_options.h>
#include <net.h>
#include <netbase.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <test/util/connman.h>
#include <test/util/net.h>
#include <test/util/rpc_error.h>
#include <test/util/rpc_table.h>
#include <util/time.h>
#include <zmq/zmqnotificationinterface.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Keys = std::vector<std::string>;
using Error = std::pair<int, std::string>;

const Error NO_P2P{RPC_CLIENT_P2P_DISABLED, "Error: Peer-to-peer functionality missing or disabled"};

CNodeSnapshot BarePeer()
{
    CNodeSnapshot s;
    s.nodeid = 4;
    s.addrName = "1.2.3.4:26066";
    s.m_network = "ipv4";
    s.nServices = ServiceFlags(NODE_NETWORK | NODE_WITNESS);
    s.cleanSubVer = "/peer:1.0/";
    s.m_conn_type_string = "outbound-full-relay";
    return s;
}

TEST(RpcNetPeerInfo, OptionalKeysFollowTheirConditions)
{
    const Keys always_before{"id", "addr", "network", "services", "servicesnames", "relaytxes", "lastsend", "lastrecv",
                             "last_transaction", "last_block", "bytessent", "bytesrecv", "conntime", "timeoffset"};
    // A peer without ping, bind address, AS, sync figures or deprecated switches.
    const UniValue bare = PeerInfoJson(BarePeer(), nullptr, {});
    Keys expected = always_before;
    for (const char* key : {"version", "subver", "inbound", "startingheight", "permissions", "minfeefilter",
                            "bytessent_per_msg", "bytesrecv_per_msg", "connection_type"}) {
        expected.push_back(key);
    }
    EXPECT_EQ(bare.getKeys(), expected);
    EXPECT_EQ(bare["services"].get_str(), "0000000000000009");
    EXPECT_EQ(bare["servicesnames"].write(), "[\"NETWORK\",\"WITNESS\"]");

    // Everything present.
    CNodeSnapshot full = BarePeer();
    full.addrBind = CService(AddrFromText("10.0.0.1"), 26066);
    full.addrLocal = "5.6.7.8:26066";
    full.m_mapped_as = 64512;
    full.m_ping_usec = 1500;
    full.m_min_ping_usec = 1000;
    full.m_ping_wait_usec = 250000;
    full.m_permissionFlags = NetPermissionFlag::NoBan;
    full.minFeeFilter = 1000;
    full.mapSendBytesPerMsgCmd = {{"ping", 32}, {"addr", 0}, {"verack", 24}};
    full.mapRecvBytesPerMsgCmd = {{"*other*", 7}, {"pong", 0}};
    CPeerSyncStats stats;
    stats.m_misbehaviour_score = 10;
    stats.m_sync_height = 120;
    stats.m_common_height = 118;
    stats.m_heights_in_flight = {119, 120};
    stats.m_addr_processed = 5;
    stats.m_addr_rate_limited = 2;
    const UniValue all = PeerInfoJson(full, &stats, {true, true, true});
    EXPECT_EQ(all.getKeys(),
              (Keys{"id", "addr", "addrbind", "addrlocal", "network", "mapped_as", "services", "servicesnames", "relaytxes",
                    "lastsend", "lastrecv", "last_transaction", "last_block", "bytessent", "bytesrecv", "conntime",
                    "timeoffset", "pingtime", "minping", "pingwait", "version", "subver", "inbound", "addnode",
                    "startingheight", "banscore", "synced_headers", "synced_blocks", "inflight", "addr_processed",
                    "addr_rate_limited", "whitelisted", "permissions", "minfeefilter", "bytessent_per_msg",
                    "bytesrecv_per_msg", "connection_type"}));
    EXPECT_EQ(all["addrbind"].get_str(), "10.0.0.1:26066");
    EXPECT_EQ(all["pingtime"].get_real(), 0.0015);
    EXPECT_EQ(all["minping"].get_real(), 0.001);
    EXPECT_EQ(all["pingwait"].get_real(), 0.25);
    EXPECT_EQ(all["inflight"].write(), "[119,120]");
    EXPECT_EQ(all["permissions"].write(), "[\"noban\",\"download\"]"); // noban implies download
    EXPECT_EQ(all["minfeefilter"].getValStr(), "0.00001000");
    EXPECT_EQ(all["bytessent_per_msg"].write(), "{\"ping\":32,\"verack\":24}");
    EXPECT_EQ(all["bytesrecv_per_msg"].write(), "{\"*other*\":7}");

    // The ban score needs both its switch and the sync figures.
    const struct {
        bool with_stats;
        PeerInfoSwitches switches;
        Keys present;
        Keys absent;
    } cases[] = {
        {true, {false, true, false}, {"banscore", "synced_headers"}, {"addnode", "whitelisted"}},
        {false, {false, true, false}, {}, {"banscore", "synced_headers", "inflight", "addr_rate_limited"}},
        {false, {true, false, true}, {"addnode", "whitelisted"}, {"banscore"}},
        {true, {}, {"synced_blocks", "addr_processed"}, {"banscore", "addnode", "whitelisted"}},
    };
    for (const auto& c : cases) {
        const UniValue obj = PeerInfoJson(BarePeer(), c.with_stats ? &stats : nullptr, c.switches);
        for (const std::string& key : c.present) EXPECT_TRUE(obj.exists(key)) << key;
        for (const std::string& key : c.absent) EXPECT_FALSE(obj.exists(key)) << key;
    }
}

TEST(RpcNetNetworkInfo, ConnectionManagerKeysNetworksAndFees)
{
    NetworkInfoSettings settings;
    settings.user_agent = "/Vorn:0.1.0/";
    settings.tx_relay = false;
    settings.time_offset = -3;
    settings.networks = {{NET_IPV4, true, proxyType(CService(AddrFromText("127.0.0.1"), 9050), true)},
                         {NET_IPV6, false, proxyType()},
                         {NET_ONION, false, proxyType()}};
    settings.min_relay_fee = CFeeRate(1000);
    settings.incremental_relay_fee = CFeeRate(2500);
    settings.local_addresses = {{AddrFromText("5.6.7.8"), 26066, 4}};
    settings.warnings = "a warning";

    const UniValue without = NetworkInfoJson(settings, std::nullopt);
    EXPECT_EQ(without.getKeys(), (Keys{"version", "subversion", "protocolversion", "localrelay", "timeoffset", "networks",
                                       "relayfee", "incrementalfee", "localaddresses", "warnings"}));
    EXPECT_EQ(without["version"].get_int(), 210400);
    EXPECT_EQ(without["protocolversion"].get_int(), 70017);
    EXPECT_FALSE(without["localrelay"].get_bool());
    EXPECT_EQ(without["relayfee"].getValStr(), "0.00001000");
    EXPECT_EQ(without["incrementalfee"].getValStr(), "0.00002500");
    EXPECT_EQ(without["networks"].write(),
              "[{\"name\":\"ipv4\",\"limited\":false,\"reachable\":true,\"proxy\":\"127.0.0.1:9050\",\"proxy_randomize_credentials\":true},"
              "{\"name\":\"ipv6\",\"limited\":true,\"reachable\":false,\"proxy\":\"\",\"proxy_randomize_credentials\":false},"
              "{\"name\":\"onion\",\"limited\":true,\"reachable\":false,\"proxy\":\"\",\"proxy_randomize_credentials\":false}]");
    EXPECT_EQ(without["localaddresses"].write(), "[{\"address\":\"5.6.7.8\",\"port\":26066,\"score\":4}]");

    ConnmanNetworkState state;
    state.local_services = NODE_NETWORK | NODE_WITNESS;
    state.network_active = false;
    state.connections = 3;
    state.connections_in = 1;
    state.connections_out = 2;
    const UniValue with = NetworkInfoJson(settings, state);
    EXPECT_EQ(with.getKeys(), (Keys{"version", "subversion", "protocolversion", "localservices", "localservicesnames",
                                    "localrelay", "timeoffset", "networkactive", "connections", "connections_in",
                                    "connections_out", "networks", "relayfee", "incrementalfee", "localaddresses", "warnings"}));
    EXPECT_EQ(with["localservices"].get_str(), "0000000000000009");
    EXPECT_FALSE(with["networkactive"].get_bool());
    EXPECT_EQ(with["connections_out"].get_int(), 2);
}

/** The network commands over a connection manager and a ban manager that are not started. */
class RpcNetHandlers : public ConnmanTestBase
{
protected:
    void SetUp() override
    {
        ConnmanTestBase::SetUp();
        ConnmanInspector(*connman).ApplyOptions(Options());
        rpc.node.connman = std::move(connman);
        rpc.node.banman = std::make_unique<BanMan>(dir.path() / "banlist.dat", nullptr, DEFAULT_MISBEHAVING_BANTIME);
    }
    void TearDown() override
    {
        SetPeerSyncStatsSource({});
        rpc.node.connman.reset();
        rpc.node.banman.reset();
        ConnmanTestBase::TearDown();
    }

    Error ErrorOf(const std::string& method, const std::string& params = "[]")
    {
        return RpcErrorOf([&] { rpc.Call(method, params); });
    }
    std::string HelpOf(const std::string& method) { return rpc.table.helpText(method, JSONRPCRequest(util::Ref{})); }

    TestRpcTable rpc{RegisterNetRpcCommands};
};

TEST_F(RpcNetHandlers, WithoutManagersOrContext)
{
    rpc.node.connman.reset();
    for (const char* method : {"getconnectioncount", "getnettotals", "getpeerinfo", "getnodeaddresses", "ping", "getaddednodeinfo"}) {
        EXPECT_EQ(ErrorOf(method), NO_P2P) << method;
    }
    EXPECT_EQ(ErrorOf("setnetworkactive", "[true]"), NO_P2P);
    EXPECT_EQ(ErrorOf("addpeeraddress", "[\"1.2.3.4\", 1]"), NO_P2P);
    EXPECT_EQ(ErrorOf("disconnectnode", "[\"x\"]"), NO_P2P);
    EXPECT_EQ(ErrorOf("addconnection", "[\"1.2.3.4:1\", \"feeler\"]"), NO_P2P);
    // addnode checks its usage first.
    EXPECT_EQ(ErrorOf("addnode", "[\"x\", \"Add\"]"), Error(RPC_MISC_ERROR, HelpOf("addnode")));
    EXPECT_EQ(ErrorOf("addnode", "[\"x\", \"add\"]"), NO_P2P);
    EXPECT_FALSE(rpc.Call("getnetworkinfo").exists("connections"));

    // setban bans without a connection manager; a missing ban manager fails after the usage check.
    EXPECT_TRUE(rpc.Call("setban", "[\"1.2.3.4\", \"add\"]").isNull());
    rpc.node.banman.reset();
    const Error no_bans{RPC_DATABASE_ERROR, "Error: Ban database not loaded"};
    EXPECT_EQ(ErrorOf("setban", "[\"not an address\", \"add\"]"), no_bans);
    EXPECT_EQ(ErrorOf("listbanned"), no_bans);
    EXPECT_EQ(ErrorOf("clearbanned"), no_bans);

    EXPECT_EQ(RpcErrorOf([&] { rpc.Call("getnetworkinfo", "[]", false); }), Error(RPC_INTERNAL_ERROR, "Node context not found"));
}

TEST_F(RpcNetHandlers, NodeWideStateAndCounts)
{
    EXPECT_EQ(rpc.Call("getconnectioncount").get_int(), 0);
    EXPECT_EQ(rpc.Call("getpeerinfo").write(), "[]");
    const UniValue info = rpc.Call("getnetworkinfo");
    EXPECT_TRUE(info["networkactive"].get_bool());
    Keys names;
    for (size_t i = 0; i < info["networks"].size(); ++i) names.push_back(info["networks"][i]["name"].get_str());
    EXPECT_EQ(names, (Keys{"ipv4", "ipv6", "onion"}));

    EXPECT_FALSE(rpc.Call("setnetworkactive", "[false]").get_bool());
    EXPECT_FALSE(rpc.Call("setnetworkactive", "[false]").get_bool());
    EXPECT_FALSE(rpc.Call("getnetworkinfo")["networkactive"].get_bool());
    EXPECT_TRUE(rpc.Call("setnetworkactive", "[true]").get_bool());

    const UniValue totals = rpc.Call("getnettotals");
    EXPECT_EQ(totals.getKeys(), (Keys{"totalbytesrecv", "totalbytessent", "timemillis", "uploadtarget"}));
    EXPECT_EQ(totals["uploadtarget"].write(),
              "{\"timeframe\":" + std::to_string(rpc.node.connman->OutboundTimeframe()) + ",\"target\":0,\"target_reached\":false,\"serve_historical_blocks\":true,"
              "\"bytes_left_in_cycle\":0,\"time_left_in_cycle\":0}");
}

TEST_F(RpcNetHandlers, PeersFromTheNodeListWithTheirSyncFigures)
{
    ConnmanInspector inspector(*rpc.node.connman);
    CNode* in = new CNode(1, NODE_NONE, 0, INVALID_SOCKET, CAddress(CService(AddrFromText("1.2.3.4"), 5), NODE_NONE), 0, 0,
                          CAddress(), "1.2.3.4:5", ConnectionType::INBOUND, false);
    CNode* out = new CNode(2, NODE_NONE, 0, INVALID_SOCKET, CAddress(CService(AddrFromText("2.3.4.5"), 6), NODE_NONE), 0, 0,
                           CAddress(), "2.3.4.5:6", ConnectionType::MANUAL, false);
    inspector.AddNode(in);
    inspector.AddNode(out);
    out->nLastPingUsec = 2000;
    out->nBestPingUsec = 2000;
    SetPeerSyncStatsSource([](NodeId id, CPeerSyncStats& stats) {
        if (id != 2) return false;
        stats.m_sync_height = 7;
        return true;
    });

    // For a peer the source does not know, there are no sync figures.
    const UniValue peers = rpc.Call("getpeerinfo");
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0]["addr"].get_str(), "1.2.3.4:5");
    EXPECT_EQ(peers[0]["connection_type"].get_str(), "inbound");
    EXPECT_TRUE(peers[0]["inbound"].get_bool());
    EXPECT_FALSE(peers[0].exists("synced_headers"));
    EXPECT_FALSE(peers[0].exists("pingtime"));
    EXPECT_FALSE(peers[0].exists("minping"));
    EXPECT_EQ(peers[1]["connection_type"].get_str(), "manual");
    EXPECT_EQ(peers[1]["synced_headers"].get_int(), 7);
    EXPECT_EQ(peers[1]["synced_blocks"].get_int(), -1);
    EXPECT_EQ(peers[1]["pingtime"].get_real(), 0.002);
    EXPECT_EQ(rpc.Call("getconnectioncount").get_int(), 2);

    // Ping marks only fully connected peers.
    out->fHandshakeDone = true;
    rpc.Call("ping");
    EXPECT_FALSE(in->fPingRequested);
    EXPECT_TRUE(out->fPingRequested);

    // disconnectnode: by name, by id with an empty address, and the refused combinations.
    const struct {
        std::string params;
        Error error;
    } cases[] = {
        {"[]", {RPC_INVALID_PARAMS, "Only one of address and nodeid should be provided."}},
        {"[\"1.2.3.4:5\", 2]", {RPC_INVALID_PARAMS, "Only one of address and nodeid should be provided."}},
        {"[\"\"]", {RPC_CLIENT_NODE_NOT_CONNECTED, "Node not found in connected nodes"}},
        {"[\"\", 9]", {RPC_CLIENT_NODE_NOT_CONNECTED, "Node not found in connected nodes"}},
        {"{\"nodeid\": 2}", {0, "no error"}},
        {"[\"1.2.3.4:5\"]", {0, "no error"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf("disconnectnode", c.params), c.error) << c.params;
    EXPECT_TRUE(in->fMarkedForDisconnect);
    EXPECT_TRUE(out->fMarkedForDisconnect);
}

TEST_F(RpcNetHandlers, AddedNodesAndExtraConnections)
{
    EXPECT_EQ(rpc.Call("getaddednodeinfo").write(), "[]");
    EXPECT_EQ(ErrorOf("getaddednodeinfo", "[\"10.1.1.1\"]"), Error(RPC_CLIENT_NODE_NOT_ADDED, "Error: Node has not been added."));
    EXPECT_TRUE(rpc.Call("addnode", "[\"10.1.1.1\", \"add\"]").isNull());
    EXPECT_EQ(ErrorOf("addnode", "[\"10.1.1.1\", \"add\"]"), Error(RPC_CLIENT_NODE_ALREADY_ADDED, "Error: Node already added"));
    EXPECT_EQ(rpc.Call("getaddednodeinfo", "[\"10.1.1.1\"]").write(),
              "[{\"addednode\":\"10.1.1.1\",\"connected\":false,\"addresses\":[]}]");
    EXPECT_TRUE(rpc.Call("addnode", "[\"10.1.1.1\", \"remove\"]").isNull());
    EXPECT_EQ(ErrorOf("addnode", "[\"10.1.1.1\", \"remove\"]"),
              Error(RPC_CLIENT_NODE_NOT_ADDED, "Error: Node could not be removed. It has not been added previously."));
    for (const char* params : {"[\"x\"]", "[\"x\", \"Add\"]", "[\"x\", \"add\", 1]"}) {
        EXPECT_EQ(ErrorOf("addnode", params), Error(RPC_MISC_ERROR, HelpOf("addnode"))) << params;
    }

    EXPECT_EQ(ErrorOf("addconnection", "[\"1.2.3.4:1\", \"manual\"]"), Error(RPC_INVALID_PARAMETER, HelpOf("addconnection")));
    // No outbound slot free: refused for capacity, after the type was trimmed and accepted.
    ConnmanInspector(*rpc.node.connman).CreateSlots(0, 0);
    EXPECT_EQ(ErrorOf("addconnection", "[\"1.2.3.4:1\", \" feeler \"]"),
              Error(RPC_CLIENT_NODE_CAPACITY_REACHED, "Error: Already at capacity for specified connection type."));
    {
        ChainParamsGuard main_chain("main");
        EXPECT_EQ(ErrorOf("addconnection", "[\"1.2.3.4:1\", \"nonsense\"]"),
                  Error(RPC_MISC_ERROR, "addconnection is for regression testing (-regtest mode) only."));
    }
}

TEST_F(RpcNetHandlers, PeerAddressesIntoAndOutOfTheAddressManager)
{
    MockTimeGuard time(1700000000);
    EXPECT_EQ(rpc.Call("getnodeaddresses", "[0]").write(), "[]");
    EXPECT_TRUE(rpc.Call("addpeeraddress", "[\"1.2.3.4\", 70000]")["success"].get_bool());
    EXPECT_FALSE(rpc.Call("addpeeraddress", "[\"localhost\", 26066]")["success"].get_bool());
    EXPECT_TRUE(rpc.Call("addpeeraddress", "[\"5.6.7.8\", 26066]")["success"].get_bool());

    const UniValue one = rpc.Call("getnodeaddresses");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].getKeys(), (Keys{"time", "services", "address", "port"}));
    const UniValue all = rpc.Call("getnodeaddresses", "[0]");
    ASSERT_EQ(all.size(), 2u);
    std::map<std::string, int> ports;
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]["services"].get_int(), 9);
        EXPECT_EQ(all[i]["time"].get_int64(), 1700000000);
        ports[all[i]["address"].get_str()] = all[i]["port"].get_int();
    }
    EXPECT_EQ(ports, (std::map<std::string, int>{{"1.2.3.4", 4464}, {"5.6.7.8", 26066}}));
    EXPECT_EQ(ErrorOf("getnodeaddresses", "[-1]"), Error(RPC_INVALID_PARAMETER, "Address count out of range"));
}

TEST_F(RpcNetHandlers, BansOfAddressesAndSubnets)
{
    MockTimeGuard time(1700000000);
    const struct {
        std::string params;
        Error error;
    } steps[] = {
        {"[\"192.168.0.6\", \"add\"]", {0, "no error"}},
        {"[\"192.168.0.6\", \"add\"]", {RPC_CLIENT_NODE_ALREADY_ADDED, "Error: IP/Subnet already banned"}},
        {"[\"10.0.0.0/24\", \"add\", 3600]", {0, "no error"}},
        {"[\"10.0.0.7\", \"add\"]", {RPC_CLIENT_NODE_ALREADY_ADDED, "Error: IP/Subnet already banned"}},
        {"[\"10.0.0.7\", \"remove\"]", {RPC_CLIENT_INVALID_IP_OR_SUBNET, "Error: Unban failed. Requested address/subnet was not previously manually banned."}},
        {"[\"localhost\", \"add\"]", {RPC_CLIENT_INVALID_IP_OR_SUBNET, "Error: Invalid IP/Subnet"}},
        {"[\"10.0.0.0/99\", \"add\"]", {RPC_CLIENT_INVALID_IP_OR_SUBNET, "Error: Invalid IP/Subnet"}},
        {"[\"1.1.1.1\", \"add\", 1600000000, true]", {0, "no error"}},
        {"[\"2.2.2.2\", \"add\", 1800000000, true]", {0, "no error"}},
        {"[\"1.1.1.1\", \"ban\"]", {RPC_MISC_ERROR, "help"}},
        {"[\"1.1.1.1\"]", {RPC_MISC_ERROR, "help"}},
    };
    for (const auto& s : steps) {
        Error expected = s.error;
        if (expected.second == "help") expected.second = HelpOf("setban");
        EXPECT_EQ(ErrorOf("setban", s.params), expected) << s.params;
    }
    // The ban already over is swept before listing; the default time is a day from now.
    EXPECT_EQ(rpc.Call("listbanned").write(),
              "[{\"address\":\"2.2.2.2/32\",\"banned_until\":1800000000,\"ban_created\":1700000000},"
              "{\"address\":\"10.0.0.0/24\",\"banned_until\":1700003600,\"ban_created\":1700000000},"
              "{\"address\":\"192.168.0.6/32\",\"banned_until\":1700086400,\"ban_created\":1700000000}]");
    EXPECT_TRUE(rpc.Call("setban", "[\"10.0.0.0/24\", \"remove\"]").isNull());
    EXPECT_TRUE(rpc.Call("clearbanned").isNull());
    EXPECT_EQ(rpc.Call("listbanned").write(), "[]");

    // A ban marks connected peers inside it.
    ConnmanInspector inspector(*rpc.node.connman);
    CNode* peer = new CNode(1, NODE_NONE, 0, INVALID_SOCKET, CAddress(CService(AddrFromText("10.0.0.9"), 5), NODE_NONE), 0, 0,
                            CAddress(), "10.0.0.9:5", ConnectionType::INBOUND, false);
    inspector.AddNode(peer);
    rpc.Call("setban", "[\"10.0.0.0/8\", \"add\"]");
    EXPECT_TRUE(peer->fMarkedForDisconnect);
}

TEST(RpcNetZmqListing, PublishersInCreationOrder)
{
    OptionManagerGuard options;
    TempDir dir;
    NodeContext node;
    SetupServerArgs(node);
    TestRpcTable rpc(RegisterZmqRpcCommands);
    EXPECT_EQ(rpc.Call("getzmqnotifications").write(), "[]");

    const std::string block = "ipc://" + fs::PathToString(dir.path() / "block");
    const std::string tx = "ipc://" + fs::PathToString(dir.path() / "tx");
    const std::string block_arg = "-zmqpubhashblock=" + block, tx_arg = "-zmqpubrawtx=" + tx;
    const char* argv[] = {"vornd", block_arg.c_str(), tx_arg.c_str(), "-zmqpubrawtxhwm=5"};
    std::string error;
    ASSERT_TRUE(g_option_manager.ParseCommandLine(4, argv, error)) << error;
    g_zmq_interface = CZMQNotificationInterface::FromOptions();
    ASSERT_NE(g_zmq_interface, nullptr);
    const std::string listed = rpc.Call("getzmqnotifications").write();
    g_zmq_interface.reset();
    EXPECT_EQ(listed, "[{\"type\":\"pubhashblock\",\"address\":\"" + block + "\",\"hwm\":1000},"
                      "{\"type\":\"pubrawtx\",\"address\":\"" + tx + "\",\"hwm\":5}]");
    EXPECT_NE(rpc.table.helpText("", JSONRPCRequest(util::Ref{})).find("== Zmq =="), std::string::npos);
}

} // namespace
