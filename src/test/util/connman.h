// Looks inside a CConnman for tests (its node list, private steps and
// thread bodies), keeps the process-wide own-address state of a test from
// leaking, and runs a started connection manager on 127.0.0.1.
#ifndef VORN_TEST_UTIL_CONNMAN_H
#define VORN_TEST_UTIL_CONNMAN_H

#include <net.h>
#include <scheduler.h>
#include <test/util/chain_guards.h>
#include <test/util/net_events.h>
#include <test/util/options.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <timedata.h>
#include <util/system.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class ConnmanInspector
{
public:
    explicit ConnmanInspector(CConnman& connman) : c(connman) {}

    /** Lists a node (taking the node list's reference), as the connection paths do. */
    void AddNode(CNode* pnode)
    {
        pnode->AddRef();
        LOCK(c.cs_peers);
        c.vPeers.push_back(pnode);
    }
    std::vector<CNode*> Nodes() { return WITH_LOCK(c.cs_peers, return c.vPeers); }
    /** The listed node with this id, looked up under the list's lock; null when not listed. */
    CNode* FindNode(NodeId id, bool add_ref = false)
    {
        LOCK(c.cs_peers);
        for (CNode* pnode : c.vPeers) {
            if (pnode->nNodeId == id) return add_ref ? pnode->AddRef() : pnode;
        }
        return nullptr;
    }
    size_t DisconnectedCount() const { return c.lDisconnected.size(); }
    void DropDisconnectedNodes() { c.DropDisconnectedNodes(); }
    void ApplyOptions(const CConnman::Options& options) { c.ApplyOptions(options); }
    bool InactivityCheck(const CNode& node, int64_t now, int64_t mock_now_micros) const
    {
        return c.InactivityCheck(node, now, mock_now_micros);
    }
    bool EvictInboundForNew() { return c.EvictInboundForNew(); }
    std::optional<ConnectionType> ChooseOutboundType(int full, int block, int64_t now, int64_t& next_feeler, bool& anchor)
    {
        return c.ChooseOutboundType(full, block, now, next_feeler, anchor);
    }
    std::optional<CAddress> SelectOutboundAddress(ConnectionType type, bool anchor_mode,
                                                  const std::set<std::vector<unsigned char>>& groups, int& tries)
    {
        return c.SelectOutboundAddress(type, anchor_mode, groups, tries);
    }
    void QueryDnsSeeds(const std::vector<std::string>& seeds) { c.QueryDnsSeeds(seeds); }
    /** Replaces the pauses of the network threads. */
    void SetNetSleep(std::function<bool(int64_t)> sleep) { c.m_net_sleep = std::move(sleep); }
    void SetAnchors(std::vector<CAddress> anchors) { c.vAnchors = std::move(anchors); }
    std::vector<CAddress> Anchors() const { return c.vAnchors; }
    std::deque<std::string> AddrFetchQueue() { return WITH_LOCK(c.cs_addrFetch, return c.dqAddrFetch); }
    std::vector<ListeningSocket> ListenSockets() const { return c.m_listen_sockets; }
    /** The address and port of the first listening socket. */
    CService ListenService() const { return GetBoundAddress(c.m_listen_sockets.at(0).socket); }
    int OutboundSlotsFree()
    {
        int n = 0;
        while (c.semOutboundSlots->try_wait()) n++;
        for (int i = 0; i < n; i++) c.semOutboundSlots->post();
        return n;
    }
    void CreateSlots(int outbound, int manual)
    {
        c.semOutboundSlots = std::make_unique<CCountingSemaphore>(outbound);
        c.semManualSlots = std::make_unique<CCountingSemaphore>(manual);
    }
    static void ResetFixedSeedsAdded() { CConnman::s_fixed_seeds_added = false; }

private:
    CConnman& c;
};

/** Clears the own-address table and the reachability set for the scope and restores -listen, -discover, -port and -addrmantest. */
class LocalAddressesGuard
{
public:
    LocalAddressesGuard() { Clear(); }
    ~LocalAddressesGuard()
    {
        Clear();
        g_listen = m_listen;
        g_discover = m_discover;
        g_listen_port = m_listen_port;
        g_advertise_loopback = m_advertise_loopback;
        g_interface_lister = SystemInterfaceAddresses;
    }
    LocalAddressesGuard(const LocalAddressesGuard&) = delete;
    LocalAddressesGuard& operator=(const LocalAddressesGuard&) = delete;

private:
    static void Clear()
    {
        {
            LOCK(g_local_addrs_mutex);
            g_local_addrs.clear();
        }
        for (int n = 0; n < NET_MAX; n++) SetNetworkReachable(static_cast<Network>(n), true);
    }
    const bool m_listen{g_listen};
    const bool m_discover{g_discover};
    const std::optional<uint16_t> m_listen_port{g_listen_port};
    const bool m_advertise_loopback{g_advertise_loopback};
};

/**
 * A regtest data directory of its own, the own-address state restored
 * afterwards, and a connection manager that is built but not started.
 * Options() listens on 127.0.0.1 at an ephemeral port with the recording
 * protocol logic; StartConnman() starts it.
 */
class ConnmanTestBase : public ::testing::Test
{
protected:
    TempDir dir;
    OptionManagerGuard option_guard;
    ChainParamsGuard chain{"regtest"};
    LocalAddressesGuard local_guard;
    RecordingNetEvents events;
    CScheduler scheduler;
    std::unique_ptr<CConnman> connman;
    fs::path datadir;

    void SetUp() override
    {
        ResetTimeOffsetForTest();
        datadir = UseTestDataDirectory(dir.path());
        fs::create_directories(datadir);
        g_listen = true;
        g_discover = false;
        connman = std::make_unique<CConnman>(0x1234, 0x5678);
    }
    void TearDown() override
    {
        connman.reset();
        ClearDataDirectoryCache();
    }

    CConnman::Options Options()
    {
        CConnman::Options opts;
        opts.nMaxPeers = 125;
        opts.nMaxFullRelayOut = 8;
        opts.nMaxBlockRelayOut = 2;
        opts.nMaxManualOut = 8;
        opts.nMaxFeelerOut = 1;
        opts.pMessageHandler = &events;
        opts.nSendQueueLimit = 1000 * 1000;
        opts.nRecvQueueLimit = 5000 * 1000;
        opts.fAutoOutbound = false;
        opts.m_dns_seed = false;
        struct in_addr lo;
        lo.s_addr = htonl(INADDR_LOOPBACK);
        opts.m_binds = {CService(lo, 0)};
        return opts;
    }

    void StartConnman(const CConnman::Options& opts)
    {
        events.SetRecvFloodLimit(opts.nRecvQueueLimit);
        ASSERT_TRUE(connman->Start(scheduler, opts));
    }
    void StartConnman() { StartConnman(Options()); }

    /**
     * The listed node with this id, waiting until the socket thread listed it.
     * The socket thread deletes it once its peer is gone: use HoldNode to read
     * it while the peer may go away.
     */
    CNode* WaitForNode(NodeId id, bool add_ref = false)
    {
        CNode* found = nullptr;
        WaitUntil([&] { return (found = ConnmanInspector(*connman).FindNode(id, add_ref)) != nullptr; });
        return found;
    }

    /** A reference to a listed node: the socket thread keeps the node while it is held. */
    class HeldNode
    {
    public:
        explicit HeldNode(CNode* node) : m_node(node) {}
        ~HeldNode()
        {
            if (m_node) m_node->Release();
        }
        HeldNode(const HeldNode&) = delete;
        HeldNode& operator=(const HeldNode&) = delete;
        CNode* operator->() const { return m_node; }
        explicit operator bool() const { return m_node != nullptr; }

    private:
        CNode* const m_node;
    };
    /** WaitForNode with a reference taken under the list's lock, released before the connection manager goes. */
    HeldNode HoldNode(NodeId id) { return HeldNode(WaitForNode(id, /*add_ref=*/true)); }
};

#endif // VORN_TEST_UTIL_CONNMAN_H
