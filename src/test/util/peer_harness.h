// A peer manager over a regtest chain (real LevelDB in a temporary
// directory) and a connection manager that is not started. Peers are nodes
// without a socket: what the peer manager queues for them stays in their send
// queue, and Sent() takes it back out as (type, payload) records. Messages
// are handed to the peer manager directly, as the message loop would.
#ifndef VORN_TEST_UTIL_PEER_HARNESS_H
#define VORN_TEST_UTIL_PEER_HARNESS_H

#include <net.h>
#include <net_processing.h>
#include <protocol.h>
#include <streams.h>
#include <test/util/connman.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <timedata.h>
#include <txmempool.h>
#include <validation.h>
#include <version.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

struct SentMessage {
    std::string type;
    std::vector<unsigned char> payload;
};

/** Puts a received message at the end of the node's process queue, as the socket thread does. */
inline void QueueMessage(CNode* node, const std::string& type, const std::vector<unsigned char>& payload)
{
    CNetMessage msg(CDataStream(Span<const uint8_t>(payload.data(), payload.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION));
    msg.m_message_type = type;
    msg.m_payload_size = payload.size();
    msg.m_wire_size = payload.size() + 24;
    LOCK(node->cs_processQueue);
    node->nProcessQueueBytes += msg.m_wire_size;
    node->vProcessQueue.push_back(std::move(msg));
}

/** A "headers" payload of the headers. */
inline std::vector<unsigned char> HeadersPayload(const std::vector<CBlockHeader>& headers)
{
    std::vector<unsigned char> out;
    CVectorWriter w(STREAM_TYPE_NETWORK, PROTOCOL_VERSION, out, 0);
    WriteCompactSize(w, headers.size());
    for (const CBlockHeader& h : headers) {
        w << h;
        WriteCompactSize(w, 0);
    }
    return out;
}

/** The services the node offers its test peers unless told otherwise. */
static constexpr ServiceFlags TEST_OUR_SERVICES = ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB);

class PeerManagerTestBase : public ::testing::Test
{
protected:
    LocalAddressesGuard local_guard;
    MockTimeGuard mock_time;
    std::unique_ptr<regtest::RegtestHarness> chain;
    std::unique_ptr<CConnman> connman;
    std::unique_ptr<CTxMemPool> mempool;
    std::unique_ptr<PeerManager> peerman;
    std::atomic<bool> interrupt{false};
    NodeId next_id{0};

    void SetUp() override
    {
        ResetTimeOffsetForTest();
        chain = std::make_unique<regtest::RegtestHarness>();
        StartPeerManager();
    }
    void TearDown() override { StopPeerManager(); }

    /** A peer manager with the options over the chainstate manager (the process-wide one unless given). */
    void StartPeerManager(ChainstateManager& chainman = g_chainman, const PeerManagerOptions& options = {})
    {
        connman = std::make_unique<CConnman>(0x1111, 0x2222);
        mempool = std::make_unique<CTxMemPool>();
        peerman = PeerManager::Create(*connman, nullptr, nullptr, chainman, *mempool, options);
        CConnman::Options opts;
        opts.nMaxPeers = 125;
        opts.pMessageHandler = peerman.get();
        opts.nSendQueueLimit = 100 * 1000 * 1000;
        opts.nRecvQueueLimit = 5000 * 1000;
        opts.nOurServices = TEST_OUR_SERVICES;
        ConnmanInspector(*connman).ApplyOptions(opts);
        g_listen = false;
    }
    void StopPeerManager()
    {
        if (connman) {
            // As the shutdown sequence does: deleting a node finalises it, which takes these locks.
            LOCK2(g_chain_mutex, g_orphan_mutex);
            connman->ShutdownNodes();
        }
        peerman.reset();
        connman.reset();
        mempool.reset();
    }

    /** Leaves initial block download: the clock is set just past the tip's time. */
    void LeaveIbd()
    {
        SetMockTime(chain->Tip()->GetBlockTime() + 10);
        ASSERT_FALSE(ChainstateActive().InInitialDownload());
    }

    static CAddress Ipv4(const char* ip, uint16_t port = 9333, ServiceFlags services = NODE_NONE)
    {
        struct in_addr a;
        inet_pton(AF_INET, ip, &a);
        return CAddress(CService(CNetAddr(a), port), services);
    }

    /** A listed node without a socket, initialised by the peer manager. */
    CNode* AddPeer(ConnectionType type, const CAddress& addr = Ipv4("8.8.8.8"), ServiceFlags ours = TEST_OUR_SERVICES,
                   NetPermissionFlag perms = NetPermissionFlag::None)
    {
        const NodeId id = next_id++;
        CNode* node = new CNode(id, ours, regtest::ActiveChainCopy().Height(), INVALID_SOCKET, addr, 0, 0xabc000 + id, CAddress(), "",
                                type, false);
        node->m_permissions = perms;
        peerman->InitializeNode(node);
        ConnmanInspector(*connman).AddNode(node);
        return node;
    }

    /** The "version" payload a peer sends. */
    static std::vector<unsigned char> VersionPayload(int version, ServiceFlags services, uint64_t nonce = 0x5555,
                                                     int start_height = 0, const std::string& agent = "/peer:1.0/")
    {
        std::vector<unsigned char> out;
        CVectorWriter(STREAM_TYPE_NETWORK, HANDSHAKE_SER_VERSION, out, 0, version, uint64_t(services), int64_t(GetTime()),
                      CAddress(), CAddress(), nonce, agent, start_height, true);
        return out;
    }

    /** Hands one message to the peer manager (at the node's common version). */
    void Deliver(CNode* node, const std::string& type, const std::vector<unsigned char>& payload)
    {
        CDataStream stream(Span<const uint8_t>(payload.data(), payload.size()), STREAM_TYPE_NETWORK, node->nCommonVersion);
        peerman->ProcessMessage(*node, type, stream, GetMockableMicros(), interrupt);
    }
    /** One send pass for the node, under its send-logic lock as the message loop holds it. */
    bool SendMessagesTo(CNode* node)
    {
        LOCK(node->cs_sendLogic);
        return peerman->SendMessages(node);
    }
    template <typename... Args>
    void Send(CNode* node, const std::string& type, Args&&... args)
    {
        Deliver(node, type, Payload(node->nCommonVersion, std::forward<Args>(args)...));
    }
    template <typename... Args>
    static std::vector<unsigned char> Payload(int version, Args&&... args)
    {
        std::vector<unsigned char> out;
        CVectorWriter(STREAM_TYPE_NETWORK, version, out, 0, std::forward<Args>(args)...);
        return out;
    }

    /** A peer that completed the handshake; what it was sent so far is dropped. */
    CNode* Connect(ConnectionType type = ConnectionType::OUTBOUND_FULL_RELAY, int version = PROTOCOL_VERSION,
                   ServiceFlags services = ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB),
                   NetPermissionFlag perms = NetPermissionFlag::None, const CAddress& addr = Ipv4("8.8.8.8"))
    {
        CNode* node = AddPeer(type, addr, TEST_OUR_SERVICES, perms);
        Deliver(node, NetMsgType::VERSION, VersionPayload(version, services, 0x7000 + node->nNodeId));
        Deliver(node, NetMsgType::VERACK, {});
        Sent(node);
        return node;
    }

    /** Everything queued for the node since the last call, in order. */
    static std::vector<SentMessage> Sent(CNode* node)
    {
        std::vector<SentMessage> out;
        LOCK(node->cs_sendQueue);
        auto& q = node->vSendQueue;
        for (size_t i = 0; i < q.size(); i++) {
            const std::vector<unsigned char>& header = q[i];
            SentMessage msg;
            const char* type = reinterpret_cast<const char*>(header.data() + 4);
            msg.type.assign(type, strnlen(type, 12));
            uint32_t size;
            std::memcpy(&size, header.data() + 16, 4);
            if (size > 0) msg.payload = q[++i];
            out.push_back(std::move(msg));
        }
        q.clear();
        node->nSendSize = 0;
        node->fSendPaused = false;
        return out;
    }
    static std::vector<std::string> Types(const std::vector<SentMessage>& msgs)
    {
        std::vector<std::string> out;
        for (const SentMessage& m : msgs) out.push_back(m.type);
        return out;
    }
    /** The first message of the type (a copy: the list may be a temporary). */
    static std::optional<SentMessage> Find(const std::vector<SentMessage>& msgs, const std::string& type)
    {
        for (const SentMessage& m : msgs) {
            if (m.type == type) return m;
        }
        return std::nullopt;
    }
    template <typename T>
    static T Decode(const SentMessage& msg, int version = PROTOCOL_VERSION)
    {
        CDataStream s(Span<const uint8_t>(msg.payload.data(), msg.payload.size()), STREAM_TYPE_NETWORK, version);
        T out;
        s >> out;
        return out;
    }
};

#endif // VORN_TEST_UTIL_PEER_HARNESS_H
