// Messages from peers through the real peer manager over a small regtest
// chain (built once, on first use). Each input connects one to three test
// peers of chosen connection types, permissions and services (most after a
// completed handshake), then plays a sequence of steps: a message of any
// type the node reads (or an unknown one) with arbitrary payload bytes from
// one of the peers, a round of SendMessages, the periodic eviction check,
// dropping disconnected peers, a new peer (up to four), or an advance of the
// mock clock. Validation events reach the peer manager after each step.
// What the node queues for its peers must be well framed, read back whole
// and keep to the protocol's limits; a peer's protocol state must be released
// when it goes. The chain is copied back from its pristine copy whenever an
// input changed the block index, so that an input replays alone as it ran.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/peer_chain.h>

#include <blockencodings.h>
#include <chain.h>
#include <chainparams.h>
#include <crypto/common.h>
#include <hash.h>
#include <logging.h>
#include <merkleblock.h>
#include <net.h>
#include <net_processing.h>
#include <node/blockmanager.h>
#include <protocol.h>
#include <scheduler.h>
#include <streams.h>
#include <sync.h>
#include <test/util/connman.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <timedata.h>
#include <txmempool.h>
#include <txorphanpool.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>
#include <version.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <ios>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <arpa/inet.h>

namespace {

/** FUZZ_TRACE=1 in the environment prints each step and what the node answered (to replay an input by hand). */
const bool g_trace = std::getenv("FUZZ_TRACE") != nullptr;

/** The regtest chain: mined once into a pristine directory, worked on in a copy. */
class FuzzChain
{
public:
    FuzzChain()
    {
        {
            regtest::RegtestHarness harness(m_pristine.path());
            peer_fuzz::BuildChain(harness);
            harness.Flush();
        }
        Restore();
    }
    ~FuzzChain() { m_harness.reset(); }
    FuzzChain(const FuzzChain&) = delete;
    FuzzChain& operator=(const FuzzChain&) = delete;

    regtest::RegtestHarness& Harness() { return *m_harness; }

    /** Puts the pristine chain back when the block index or the tip moved. */
    void RestoreIfChanged()
    {
        if (Snapshot() != m_state) Restore();
    }

private:
    using State = std::tuple<size_t, const CBlockIndex*, const CBlockIndex*, const CBlockIndex*, size_t>;

    static State Snapshot()
    {
        LOCK(g_chain_mutex);
        return State{g_chainman.m_blockman.m_block_index.size(), ChainActive().Tip(), g_best_header, g_best_invalid,
                     g_chainman.m_blockman.m_dirty_block_index.size()};
    }

    void Restore()
    {
        if (g_trace) std::fprintf(stderr, "chain restored\n");
        m_harness.reset();
        fs::remove_all(m_work.path());
        fs::copy(m_pristine.path(), m_work.path(), fs::copy_options::recursive);
        m_harness = std::make_unique<regtest::RegtestHarness>(m_work.path());
        m_state = Snapshot();
    }

    TempDir m_pristine;
    TempDir m_work;
    std::unique_ptr<regtest::RegtestHarness> m_harness;
    State m_state;
};

constexpr ServiceFlags PEER_SERVICES = ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB);

const ConnectionType CONNECTION_TYPES[] = {ConnectionType::INBOUND, ConnectionType::OUTBOUND_FULL_RELAY,
                                           ConnectionType::MANUAL, ConnectionType::FEELER,
                                           ConnectionType::BLOCK_RELAY, ConnectionType::ADDR_FETCH};
const NetPermissionFlag PERMISSIONS[] = {NetPermissionFlag::None, NetPermissionFlag::NoBan, NetPermissionFlag::Relay,
                                         NetPermissionFlag::ForceRelay, NetPermissionFlag::Mempool,
                                         NetPermissionFlag::BloomFilter, NetPermissionFlag::Addr, NetPermissionFlag::All};
const ServiceFlags OUR_SERVICES[] = {PEER_SERVICES, ServiceFlags(PEER_SERVICES | NODE_BLOOM),
                                     ServiceFlags(NODE_NETWORK | NODE_WITNESS), NODE_NETWORK};
const ServiceFlags THEIR_SERVICES[] = {PEER_SERVICES, ServiceFlags(NODE_NETWORK | NODE_WITNESS), NODE_NETWORK,
                                       ServiceFlags(NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_MWEB), NODE_NONE};
const int VERSIONS[] = {PROTOCOL_VERSION, 70016, 70015, 70014, 70012, 70001, MIN_PEER_PROTO_VERSION};
const char* const ADDRESSES[] = {"8.8.8.8", "1.2.3.4", "5.6.7.8", "127.0.0.1", "10.0.0.1"};

template <typename T, size_t N>
const T& Pick(FuzzedDataProvider& provider, const T (&table)[N])
{
    return table[provider.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

/**
 * Validation events of one input: queued on a scheduler no thread runs and
 * delivered after each step, as a prompt scheduler thread would. (The chain
 * is built and put back with no scheduler attached: those events are dropped.)
 */
class ValidationEvents
{
public:
    ValidationEvents() { GetValidationSignals().RegisterBackgroundSignalScheduler(m_scheduler); }
    ~ValidationEvents()
    {
        GetValidationSignals().DrainBackgroundCallbacks();
        GetValidationSignals().DetachBackgroundSignalScheduler();
    }
    ValidationEvents(const ValidationEvents&) = delete;
    ValidationEvents& operator=(const ValidationEvents&) = delete;

private:
    CScheduler m_scheduler;
};

/** The connection manager (not started), the mempool and the peer manager of one input. */
class Node
{
public:
    explicit Node(ServiceFlags our_services)
        : m_connman(std::make_unique<CConnman>(0x1111, 0x2222)), m_mempool(std::make_unique<CTxMemPool>()),
          m_peerman(PeerManager::Create(*m_connman, nullptr, nullptr, g_chainman, *m_mempool))
    {
        CConnman::Options opts;
        opts.nMaxPeers = 125;
        opts.pMessageHandler = m_peerman.get();
        opts.nSendQueueLimit = 100 * 1000 * 1000;
        opts.nRecvQueueLimit = 5000 * 1000;
        opts.nOurServices = our_services;
        ConnmanInspector(*m_connman).ApplyOptions(opts);
        RegisterValidationInterface(m_peerman.get());
    }
    ~Node()
    {
        GetValidationSignals().DrainBackgroundCallbacks();
        DeregisterValidationInterface(m_peerman.get());
        {
            // As the shutdown sequence does: deleting a node finalises it, which takes these locks.
            LOCK2(g_chain_mutex, g_orphan_mutex);
            m_connman->ShutdownNodes();
        }
        // The blocks requested from the peers went with them (the high-bandwidth list forgets gone peers lazily).
        FUZZ_ASSERT(m_peerman->BlocksInFlightCount() == 0);
        m_peerman.reset();
        m_connman.reset();
        m_mempool.reset();
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    PeerManager& Peerman() { return *m_peerman; }
    std::vector<CNode*> Peers() { return ConnmanInspector(*m_connman).Nodes(); }

    CNode* AddPeer(FuzzedDataProvider& provider, ServiceFlags our_services)
    {
        const ConnectionType type = Pick(provider, CONNECTION_TYPES);
        struct in_addr a;
        inet_pton(AF_INET, Pick(provider, ADDRESSES), &a);
        const CAddress addr(CService(CNetAddr(a), 9333), NODE_NONE);
        const NetPermissionFlag permissions = Pick(provider, PERMISSIONS);
        const NodeId id = m_next_id++;
        CNode* node = new CNode(id, our_services, WITH_LOCK(g_chain_mutex, return ChainActive().Height()), INVALID_SOCKET, addr, 0, 0xabc000 + id,
                                CAddress(), "", type, false);
        node->m_permissions = permissions;
        m_peerman->InitializeNode(node);
        ConnmanInspector(*m_connman).AddNode(node);
        if (provider.ConsumeIntegralInRange<int>(0, 7) != 0) {
            // The handshake of a usual peer.
            const int version_number = Pick(provider, VERSIONS);
            const ServiceFlags services = Pick(provider, THEIR_SERVICES);
            const int start_height = provider.ConsumeIntegralInRange<int>(0, 200);
            const bool relay = provider.ConsumeBool();
            const bool wtxid_relay = provider.ConsumeBool();
            const bool addr_v2 = provider.ConsumeBool();
            std::vector<unsigned char> version;
            CVectorWriter(STREAM_TYPE_NETWORK, HANDSHAKE_SER_VERSION, version, 0, version_number, uint64_t(services),
                          int64_t(GetTime()), CAddress(), CAddress(), uint64_t(0x7000 + id), std::string("/peer:1.0/"),
                          start_height, relay);
            Deliver(*node, NetMsgType::VERSION, version);
            if (wtxid_relay) Deliver(*node, NetMsgType::WTXIDRELAY, {});
            if (addr_v2) Deliver(*node, NetMsgType::SENDADDRV2, {});
            Deliver(*node, NetMsgType::VERACK, {});
        }
        return node;
    }

    /** One message, then what the message loop does before the next one (queued getdata, orphans). */
    void Deliver(CNode& node, const std::string& type, const std::vector<unsigned char>& payload)
    {
        if (g_trace) std::fprintf(stderr, "peer=%lld %s: %s (%zu bytes)\n", static_cast<long long>(node.nNodeId), node.fMarkedForDisconnect ? "gone" : "sends", type.c_str(), payload.size());
        if (node.fMarkedForDisconnect) return; // the loop reads nothing more from it
        CDataStream stream(Span<const uint8_t>(payload.data(), payload.size()), STREAM_TYPE_NETWORK, node.nCommonVersion);
        try {
            m_peerman->ProcessMessage(node, type, stream, GetMockableMicros(), m_interrupt);
        } catch (const std::ios_base::failure&) {
            // A malformed payload: the message loop logs it and goes on.
        }
        GetValidationSignals().DrainBackgroundCallbacks();
        for (int i = 0; i < 100 && m_peerman->ProcessMessages(&node, m_interrupt); ++i) {
        }
        if (g_trace) {
            std::fprintf(stderr, "  score %d%s, tip height %d\n", m_peerman->MisbehaviourScore(node.nNodeId).value_or(-1),
                         node.fMarkedForDisconnect ? ", disconnecting" : "", WITH_LOCK(g_chain_mutex, return ChainActive().Height()));
        }
        CheckSent(node);
    }

    void SendMessages(CNode& node)
    {
        if (g_trace) std::fprintf(stderr, "peer=%lld: send messages\n", static_cast<long long>(node.nNodeId));
        {
            LOCK(node.cs_sendLogic);
            m_peerman->SendMessages(&node);
        }
        CheckSent(node);
    }

    void DropDisconnected() { ConnmanInspector(*m_connman).DropDisconnectedNodes(); }

private:
    /**
     * A peer reads the message whole with the rules the node reads it by, and
     * it keeps to the protocol's limits (headers, inventory, addresses, locators).
     */
    void CheckReadable(const CNode& node, const std::string& type, const std::vector<unsigned char>& payload)
    {
        CDataStream s(Span<const uint8_t>(payload.data(), payload.size()), STREAM_TYPE_NETWORK, node.nCommonVersion);
        try {
            if (type == NetMsgType::HEADERS) {
                const uint64_t count = ReadCompactSize(s);
                FUZZ_ASSERT(count <= MAX_HEADERS_RESULTS);
                for (uint64_t i = 0; i < count; ++i) {
                    CBlockHeader header;
                    s >> header;
                    FUZZ_ASSERT(ReadCompactSize(s) == 0);
                }
            } else if (type == NetMsgType::INV || type == NetMsgType::GETDATA || type == NetMsgType::NOTFOUND) {
                std::vector<CInv> inv;
                s >> inv;
                FUZZ_ASSERT(!inv.empty() && inv.size() <= MAX_INV_SZ);
            } else if (type == NetMsgType::ADDR || type == NetMsgType::ADDRV2) {
                if (type == NetMsgType::ADDRV2) s.SetVersion(s.GetVersion() | ADDR_V2_STREAM_FLAG);
                std::vector<CAddress> addrs;
                s >> addrs;
                FUZZ_ASSERT(!addrs.empty() && addrs.size() <= MAX_ADDR_TO_SEND);
            } else if (type == NetMsgType::GETHEADERS || type == NetMsgType::GETBLOCKS) {
                CBlockLocator locator;
                uint256 stop;
                s >> locator >> stop;
                FUZZ_ASSERT(locator.vHave.size() <= MAX_LOCATOR_SZ);
            } else if (type == NetMsgType::BLOCK) {
                CBlock block;
                s >> block;
            } else if (type == NetMsgType::TX) {
                CMutableTransaction tx;
                s >> tx;
            } else if (type == NetMsgType::CMPCTBLOCK) {
                if (!m_peerman->GetNodeStateView(node.nNodeId).cmpct_mweb) s.SetVersion(s.GetVersion() | SERIALIZE_WITHOUT_MWEB);
                CBlockHeaderAndShortTxIDs cmpct;
                s >> cmpct;
            } else if (type == NetMsgType::BLOCKTXN) {
                BlockTxnResponse resp;
                s >> resp;
            } else if (type == NetMsgType::GETBLOCKTXN) {
                BlockTxnRequest req;
                s >> req;
            } else if (type == NetMsgType::MERKLEBLOCK) {
                CMerkleProofBlock merkle_block;
                s >> merkle_block;
            } else if (type == NetMsgType::SENDCMPCT) {
                bool announce;
                uint64_t version;
                s >> announce >> version;
            } else if (type == NetMsgType::PONG || type == NetMsgType::FEEFILTER || (type == NetMsgType::PING && !s.empty())) {
                uint64_t value;
                s >> value;
            } else {
                return; // the handshake, serving replies and the final alert
            }
        } catch (const std::ios_base::failure& e) {
            std::fprintf(stderr, "node sent an unreadable %s to peer=%lld: %s\n", type.c_str(), static_cast<long long>(node.nNodeId), e.what());
            FUZZ_ASSERT(false);
        }
        FUZZ_ASSERT(s.empty());
    }

    /** Everything queued for the node is a well-framed message; the queue is then emptied as if sent. */
    void CheckSent(CNode& node)
    {
        std::deque<std::vector<unsigned char>> queue;
        {
            LOCK(node.cs_sendQueue);
            queue.swap(node.vSendQueue);
            node.nSendSize = 0;
            node.nSendOffset = 0;
            node.fSendPaused = false;
        }
        for (size_t i = 0; i < queue.size(); ++i) {
            const std::vector<unsigned char>& header = queue[i];
            FUZZ_ASSERT(header.size() == CMessageHeader::HEADER_SIZE);
            FUZZ_ASSERT(std::memcmp(header.data(), Params().MessageStart().data(), CMessageHeader::MESSAGE_START_SIZE) == 0);
            CMessageHeader parsed;
            CDataStream(Span<const uint8_t>(header.data(), header.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION) >> parsed;
            FUZZ_ASSERT(parsed.IsCommandPrintable());
            const uint32_t size = ReadLE32(header.data() + CMessageHeader::MESSAGE_SIZE_OFFSET);
            FUZZ_ASSERT(size <= MAX_PROTOCOL_MESSAGE_LENGTH);
            std::vector<unsigned char> empty;
            const std::vector<unsigned char>& payload = size > 0 ? queue.at(++i) : empty;
            FUZZ_ASSERT(payload.size() == size);
            const uint256 hash = Hash(payload);
            FUZZ_ASSERT(std::memcmp(hash.begin(), header.data() + CMessageHeader::CHECKSUM_OFFSET, CMessageHeader::CHECKSUM_SIZE) == 0);
            if (g_trace) std::fprintf(stderr, "  node -> peer=%lld: %s (%u bytes)\n", static_cast<long long>(node.nNodeId), parsed.CommandText().c_str(), size);
            CheckReadable(node, parsed.CommandText(), payload);
        }
    }

    std::unique_ptr<CConnman> m_connman;
    std::unique_ptr<CTxMemPool> m_mempool;
    std::unique_ptr<PeerManager> m_peerman;
    std::atomic<bool> m_interrupt{false};
    NodeId m_next_id{0};
};

std::string ConsumeMessageType(FuzzedDataProvider& provider)
{
    const std::vector<std::string>& types = AllMessageTypes();
    const size_t pick = provider.ConsumeIntegralInRange<size_t>(0, types.size());
    if (pick < types.size()) return types[pick];
    return provider.ConsumeRandomLengthString(CMessageHeader::COMMAND_SIZE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzChain chain;
    lockorder::SetEnabled(true);
    LocalAddressesGuard local_addresses;
    ResetTimeOffsetForTest();
    FuzzedDataProvider provider(data, size);

    // The clock just past the tip (initial block download left) or far enough past it to be in it again.
    CChainState& chainstate = chain.Harness().Chainstate();
    const int64_t tip_time = chain.Harness().Tip()->GetBlockTime();
    const bool in_ibd = provider.ConsumeIntegralInRange<int>(0, 7) == 0;
    MockTimeGuard mock_time(in_ibd ? tip_time + g_chainman.GetOptions().max_tip_age + 60 : tip_time + 10);
    chainstate.m_initial_download_done = false;
    FUZZ_ASSERT(chainstate.InInitialDownload() == in_ibd);
    g_listen = provider.ConsumeBool();

    {
        ValidationEvents events;
        const ServiceFlags our_services = Pick(provider, OUR_SERVICES);
        Node node(our_services);
        const int first_peers = provider.ConsumeIntegralInRange<int>(1, 3);
        for (int i = 0; i < first_peers; ++i) node.AddPeer(provider, our_services);

        for (int step = 0; step < 256 && provider.remaining_bytes() > 0; ++step) {
            std::vector<CNode*> peers = node.Peers();
            const int action = provider.ConsumeIntegralInRange<int>(0, 15);
            if (action == 15 && peers.size() < 4) {
                node.AddPeer(provider, our_services);
                continue;
            }
            if (action == 14) {
                SetMockTime(GetTime() + provider.ConsumeIntegralInRange<int64_t>(0, 3 * 24 * 3600));
                continue;
            }
            if (action == 13) {
                SetMockTime(GetTime() + provider.ConsumeIntegralInRange<int64_t>(0, 90));
                continue;
            }
            if (action == 12) {
                node.DropDisconnected();
                continue;
            }
            if (action == 11) {
                node.Peerman().StaleTipAndEvictionCheck();
                GetValidationSignals().DrainBackgroundCallbacks();
                continue;
            }
            if (peers.empty()) continue;
            CNode& peer = *peers[provider.ConsumeIntegralInRange<size_t>(0, peers.size() - 1)];
            if (action == 10) {
                node.SendMessages(peer);
                continue;
            }
            const std::string type = ConsumeMessageType(provider);
            const std::string payload = provider.ConsumeRandomLengthString();
            node.Deliver(peer, type, std::vector<unsigned char>(payload.begin(), payload.end()));
        }
    }

    chain.RestoreIfChanged();
    lockorder::SetEnabled(false);
    return 0;
}
