// The node record (CNode), the choice of an inbound peer to evict, the
// connection manager's start-up and shutdown, listening sockets and the
// lifecycle of connected nodes.
#include <net.h>

#include <addrdb.h>
#include <banman.h>
#include <chainparams.h>
#include <crypto/common.h>
#include <logging.h>
#include <node/ui_interface.h>
#include <scheduler.h>
#include <timedata.h>
#include <util/check.h>
#include <util/logthrottle.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/thread.h>
#include <util/time.h>
#include <version.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>

#ifdef WIN32
#include <compat/win32/net.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

// ===== the node =====

CNode::CNode(NodeId id, ServiceFlags our_services, int our_start_height, SOCKET sock, const CAddress& addr,
             uint64_t net_group_key, uint64_t version_nonce, const CAddress& local_bind, const std::string& peer_name,
             ConnectionType conn_type, bool accepted_via_onion)
    : nNodeId(id), m_connection_type(conn_type), addrRemote(addr), addrLocalBind(local_bind),
      nNetGroupKey(net_group_key), nVersionNonce(version_nonce), nServicesOffered(our_services),
      nOurStartHeight(our_start_height), fAcceptedViaOnion(accepted_via_onion), nConnectedAt(GetWallClockSeconds()),
      hSock(sock),
      m_transport_in(std::make_unique<V1TransportDeserializer>(Params(), id, STREAM_TYPE_NETWORK, HANDSHAKE_SER_VERSION)),
      m_transport_out(std::make_unique<V1TransportSerializer>()),
      m_addr_known(conn_type == ConnectionType::BLOCK_RELAY ? nullptr
                                                             : std::make_unique<CGenerationalBloomFilter>(5000, 0.001)),
      m_txrelay(conn_type == ConnectionType::BLOCK_RELAY ? nullptr : std::make_unique<TxRelayState>()),
      strPeerName(peer_name.empty() ? addr.AsString() : peer_name)
{
    hashGetBlocksContinue.SetNull();
    {
        LOCK(cs_recvStats);
        // Every known type and the catch-all bucket get their key here. ReceiveMsgBytes only looks
        // keys up afterwards, so message names made up by a peer cannot grow the map.
        for (const std::string& type : AllMessageTypes()) mapRecvBytesPerMsgCmd[type] = 0;
        mapRecvBytesPerMsgCmd[OTHER_MESSAGE_TYPE_BUCKET] = 0;
    }
    if (IsLogCategoryOn(RADuz::NET)) {
        if (g_log_ips) {
            LogFormatted("Added connection to %s peer=%d\n", PeerAddrName(), nNodeId);
        } else {
            LogFormatted("Added connection peer=%d\n", nNodeId);
        }
    }
}

CNode::~CNode()
{
    // The node owns its socket. Closing it here covers a node that is deleted without having gone
    // through CloseSocketAndFlag.
    LOCK(cs_sock);
    CloseSocket(hSock);
}

std::string CNode::ConnectionTypeAsString(ConnectionType conn_type)
{
    switch (conn_type) {
    case ConnectionType::INBOUND: return "inbound";
    case ConnectionType::OUTBOUND_FULL_RELAY: return "outbound-full-relay";
    case ConnectionType::MANUAL: return "manual";
    case ConnectionType::FEELER: return "feeler";
    case ConnectionType::BLOCK_RELAY: return "block-relay-only";
    case ConnectionType::ADDR_FETCH: return "addr-fetch";
    }
    // Reached only by a value that none of the cases names. A new connection type needs its own
    // case here and in the two switches below.
    assert(false);
}

// Narrower than "not inbound": manual, feeler and address-fetch connections answer false as well.
bool CNode::IsOutboundOrBlockRelayConn() const
{
    switch (m_connection_type) {
    case ConnectionType::OUTBOUND_FULL_RELAY:
    case ConnectionType::BLOCK_RELAY:
        return true;
    case ConnectionType::INBOUND:
    case ConnectionType::MANUAL:
    case ConnectionType::FEELER:
    case ConnectionType::ADDR_FETCH:
        return false;
    }
    assert(false);
}

// Differs from IsOutboundOrBlockRelayConn in one case: an address-fetch connection answers true
// here.
bool CNode::ExpectServicesFromConn() const
{
    switch (m_connection_type) {
    case ConnectionType::OUTBOUND_FULL_RELAY:
    case ConnectionType::BLOCK_RELAY:
    case ConnectionType::ADDR_FETCH:
        return true;
    case ConnectionType::INBOUND:
    case ConnectionType::MANUAL:
    case ConnectionType::FEELER:
        return false;
    }
    assert(false);
}

std::string CNode::PeerAddrName() const
{
    LOCK(cs_peerName);
    return strPeerName;
}

void CNode::SetPeerNameIfEmpty(const std::string& name)
{
    LOCK(cs_peerName);
    // The first name wins. The constructor already falls back to the address text when it gets no
    // name, so this normally changes nothing.
    if (strPeerName.empty()) strPeerName = name;
}

CService CNode::SeenLocalAddr() const
{
    LOCK(cs_seenAddr);
    return addrSeenByPeer;
}

void CNode::SetLocalAddrAsSeen(const CService& addr)
{
    LOCK(cs_seenAddr);
    // The address can be set once. While a well-formed one is stored, a later call logs an error
    // and keeps the old value, even if both are equal.
    if (addrSeenByPeer.IsWellFormed()) {
        ReportError("Addr local already set for node: %i. Refusing to change from %s to %s", nNodeId,
                    addrSeenByPeer.AsString(), addr.AsString());
        return;
    }
    addrSeenByPeer = addr;
}

Network CNode::ArrivalNetwork() const
{
    // Connections through an onion service reach us from the local Tor process, so the remote
    // address says nothing about the network the peer came over; the flag stored at accept time
    // decides instead.
    if (IsInbound() && fAcceptedViaOnion) return NET_ONION;
    return addrRemote.GroupingNetwork();
}

int CNode::GetRefCount() const
{
    const int count = nRefCount.load();
    // A negative count means that more references were released than taken.
    assert(count >= 0);
    return count;
}

// Feeds raw socket bytes to the deserializer and queues each finished message in vRecvPending. One
// call may finish several messages or none; a message cut off by the end of the buffer stays in
// m_transport_in until the next call brings the rest. complete tells whether at least one message
// was queued.
bool CNode::ReceiveMsgBytes(const char* data, unsigned int count, bool& complete)
{
    complete = false;
    const int64_t now_micros = GetMockableMicros();
    LOCK(cs_recvStats);
    // Wall-clock seconds like nLastSendTime: the inactivity check compares both with the wall clock.
    nLastRecvTime = GetWallClockSeconds();
    nBytesReceived += count;
    while (count > 0) {
        const int handled = m_transport_in->Feed(data, count);
        // A negative result ends the call at once. Messages finished earlier in the same buffer
        // stay queued, and complete may already be true.
        if (handled < 0) return false;
        data += handled;
        count -= static_cast<unsigned int>(handled);

        if (m_transport_in->Complete()) {
            uint32_t dropped_wire_size = 0;
            std::optional<CNetMessage> msg = m_transport_in->TakeMessage(now_micros, dropped_wire_size);
            if (!msg) {
                // A message the deserializer rejects is counted under the catch-all bucket and
                // skipped; the loop goes on with the bytes after it, so one bad message does not
                // end the connection here.
                mapRecvBytesPerMsgCmd.at(OTHER_MESSAGE_TYPE_BUCKET) += dropped_wire_size;
                continue;
            }
            auto it = mapRecvBytesPerMsgCmd.find(msg->m_message_type);
            // An unknown message type is still queued below; only its byte count goes to the
            // shared bucket.
            if (it == mapRecvBytesPerMsgCmd.end()) it = mapRecvBytesPerMsgCmd.find(OTHER_MESSAGE_TYPE_BUCKET);
            assert(it != mapRecvBytesPerMsgCmd.end());
            it->second += msg->m_wire_size;
            vRecvPending.push_back(std::move(*msg));
            complete = true;
        }
    }
    return true;
}

void CNode::CloseSocketAndFlag()
{
    // The flag is set even when the socket is already gone, because DropDisconnectedNodes goes by
    // the flag and not by the socket.
    fMarkedForDisconnect = true;
    LOCK(cs_sock);
    if (hSock != INVALID_SOCKET) {
        LogCategoryFormatted(RADuz::NET, "disconnecting peer=%d\n", nNodeId);
        CloseSocket(hSock);
    }
}

void CNode::MarkInventoryKnown(const uint256& hash)
{
    // Block-relay connections are built without m_txrelay, so for them this does nothing.
    if (!m_txrelay) return;
    LOCK(m_txrelay->cs_txAnnounce);
    m_txrelay->filterKnownTx.InsertBytes(hash);
}

void CNode::AddAddressKnown(const CAddress& addr)
{
    // Unlike MarkInventoryKnown, this must not be called for a block-relay connection, which has
    // no address filter.
    assert(m_addr_known);
    m_addr_known->InsertBytes(addr.ServiceKey());
}

void CNode::PushAddress(const CAddress& addr, FastRandomContext& rng)
{
    // An address that does not fit the older address message can be sent only to a peer that asked
    // for addrv2.
    const bool sendable = fWantsAddrV2 || addr.IsAddrV1Compatible();
    assert(m_addr_known);
    if (addr.IsWellFormed() && !m_addr_known->ContainsBytes(addr.ServiceKey()) && sendable) {
        if (vAddrQueue.size() >= MAX_ADDR_TO_SEND) {
            // A full queue overwrites a random entry instead of refusing the new address, so the
            // queue never exceeds MAX_ADDR_TO_SEND and late addresses still have a chance to be
            // sent.
            vAddrQueue[rng.randrange(vAddrQueue.size())] = addr;
        } else {
            vAddrQueue.push_back(addr);
        }
    }
}

// ===== inbound eviction =====

namespace {

// In this and the following comparators the candidates to be protected sort to the end, since
// SelectInboundToEvict takes protected peers off the tail. Reversing a comparison would protect
// the wrong peers.
bool CompareKeyedNetGroup(const EvictionCandidate& a, const EvictionCandidate& b)
{
    return a.m_keyed_net_group < b.m_keyed_net_group;
}

bool CompareMinPingDesc(const EvictionCandidate& a, const EvictionCandidate& b)
{
    // Descending order puts the quickest peers last: of pings of 300 ms and 20 ms, the 20 ms peer
    // is the one protected.
    return a.m_min_ping_usec > b.m_min_ping_usec;
}

// The latest transaction time sorts last. On a tie, peers that relay transactions come after those
// that do not, then peers without a bloom filter after those with one, and finally the longer
// connected after the newer.
bool CompareTxRecency(const EvictionCandidate& a, const EvictionCandidate& b)
{
    if (a.m_last_tx_time != b.m_last_tx_time) return a.m_last_tx_time < b.m_last_tx_time;
    if (a.m_relays_txs != b.m_relays_txs) return b.m_relays_txs;
    if (a.m_has_bloom_filter != b.m_has_bloom_filter) return a.m_has_bloom_filter;
    return a.m_connected_at > b.m_connected_at;
}

bool CompareBlockRelayOnlyRecency(const EvictionCandidate& a, const EvictionCandidate& b)
{
    // Transaction relayers sort to the front, which leaves the peers that do not relay
    // transactions at the tail, ordered there by their latest block.
    if (a.m_relays_txs != b.m_relays_txs) return a.m_relays_txs;
    if (a.m_last_block_time != b.m_last_block_time) return a.m_last_block_time < b.m_last_block_time;
    if (a.m_relevant_services != b.m_relevant_services) return b.m_relevant_services;
    return a.m_connected_at > b.m_connected_at;
}

bool CompareBlockRecency(const EvictionCandidate& a, const EvictionCandidate& b)
{
    if (a.m_last_block_time != b.m_last_block_time) return a.m_last_block_time < b.m_last_block_time;
    if (a.m_relevant_services != b.m_relevant_services) return b.m_relevant_services;
    return a.m_connected_at > b.m_connected_at;
}

bool CompareLocalThenUptime(const EvictionCandidate& a, const EvictionCandidate& b)
{
    // Local peers form the tail, with the longest connected of them at the very end.
    if (a.m_is_local != b.m_is_local) return b.m_is_local;
    return a.m_connected_at > b.m_connected_at;
}

bool CompareUptimeDesc(const EvictionCandidate& a, const EvictionCandidate& b)
{
    return a.m_connected_at > b.m_connected_at;
}

} // namespace

// Removes protected peers from the candidates round by round and picks the victim from those left.
// With 40 candidates that all relay transactions, the first three rounds leave 24 and the block
// round 20. Ten places then go to uptime: if two peers are local, they take two and the eight
// longest connected take the rest, leaving 10 to choose from.
std::optional<NodeId> SelectInboundToEvict(std::vector<EvictionCandidate> candidates)
{
    SortAndDropLast(candidates, CompareKeyedNetGroup, 4);
    SortAndDropLast(candidates, CompareMinPingDesc, 8);
    SortAndDropLast(candidates, CompareTxRecency, 4);

    // Up to 8 block-relay-like peers that most recently sent blocks.
    std::sort(candidates.begin(), candidates.end(), CompareBlockRelayOnlyRecency);
    // Bounded by the list size so that end() minus the window stays inside the vector.
    const size_t block_relay_window = std::min<size_t>(8, candidates.size());
    // The window may also hold transaction relayers when there are fewer than eight others, so the
    // predicate is checked again and removes only the peers this round is meant for.
    candidates.erase(std::remove_if(candidates.end() - block_relay_window, candidates.end(),
                                    [](const EvictionCandidate& c) { return !c.m_relays_txs && c.m_relevant_services; }),
                     candidates.end());

    SortAndDropLast(candidates, CompareBlockRecency, 4);

    // Half of the rest by uptime, up to half of those places for local peers.
    size_t protect_by_uptime = candidates.size() / 2;
    // A quarter of the remaining list is half of the places reserved for uptime. With 20
    // candidates that is 5 of 10, and local peers beyond those 5 compete by uptime like the rest.
    const size_t local_window = candidates.size() / 4;
    std::sort(candidates.begin(), candidates.end(), CompareLocalThenUptime);
    const auto local_end = std::remove_if(candidates.end() - local_window, candidates.end(),
                                          [](const EvictionCandidate& c) { return c.m_is_local; });
    // Counted before the erase below, which invalidates local_end.
    const size_t locals = static_cast<size_t>(candidates.end() - local_end);
    candidates.erase(local_end, candidates.end());
    // Places that local peers did not use go to the longest connected peers, so the total stays at
    // half of the list.
    protect_by_uptime -= std::min(protect_by_uptime, locals);
    SortAndDropLast(candidates, CompareUptimeDesc, protect_by_uptime);

    // With few inbound peers the rounds above can protect all of them; then there is nobody to
    // evict.
    if (candidates.empty()) return std::nullopt;

    // If at least one remaining peer is marked for preferred eviction, the unmarked ones drop out
    // and the group choice below is made among the marked ones alone.
    if (std::any_of(candidates.begin(), candidates.end(), [](const EvictionCandidate& c) { return c.m_prefer_evict; })) {
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [](const EvictionCandidate& c) { return !c.m_prefer_evict; }),
                         candidates.end());
    }

    // The newest peer of the largest network group; ties to the group whose newest member is newest.
    std::map<uint64_t, std::vector<EvictionCandidate>> groups;
    uint64_t best_group = 0;
    size_t best_size = 0;
    int64_t best_time = 0;
    for (const EvictionCandidate& c : candidates) {
        std::vector<EvictionCandidate>& group = groups[c.m_keyed_net_group];
        group.push_back(c);
        // The uptime sort left the candidates newest first, and groups are filled in that order,
        // so front() is the newest member. If group A connected at 100 and 90 and group B at 95
        // and 80, both have two members, and A's peer from 100 is evicted.
        const int64_t group_time = group.front().m_connected_at;
        if (group.size() > best_size || (group.size() == best_size && group_time > best_time)) {
            best_group = c.m_keyed_net_group;
            best_size = group.size();
            best_time = group_time;
        }
    }
    return groups[best_group].front().m_id;
}

// ===== the connection manager: start-up and shutdown =====

std::atomic<bool> CConnman::s_fixed_seeds_added{false};

CConnman::CConnman(uint64_t key0, uint64_t key1, bool network_active) : nSipKey0(key0), nSipKey1(key1)
{
    // Sleeping goes through a replaceable function; the default one waits on m_net_interrupt, so
    // InterruptAll can cut the wait short.
    m_net_sleep = [this](int64_t millis) { return m_net_interrupt.SleepForMillis(millis); };
    SetTryAnotherOutboundPeer(false);
    // Options come before SetNetworkActive, which reads m_options.pUiSignals.
    ApplyOptions(Options{});
    SetNetworkActive(network_active);
}

CConnman::~CConnman()
{
    // The order matters: the threads must be told to stop before they are joined, and must have
    // ended before the nodes they work on are deleted.
    InterruptAll();
    JoinNetThreads();
    ShutdownNodes();
}

bool CConnman::NetSleep(int64_t millis) { return m_net_sleep(millis); }

void CConnman::ApplyOptions(const Options& options)
{
    m_options = options;
    // Full-relay slots are capped by the peer limit; the block-relay and feeler slots are added on
    // top. With 8, 2 and 1 slots and a limit of 5, the first becomes 5 and nMaxOutboundTotal 8.
    m_options.nMaxFullRelayOut = std::min(options.nMaxFullRelayOut, options.nMaxPeers);
    nMaxOutboundTotal = m_options.nMaxFullRelayOut + m_options.nMaxBlockRelayOut + m_options.nMaxFeelerOut;
    nChainHeight = options.nStartHeight;
    {
        LOCK(cs_sendTotals);
        nUploadCycleSecs = options.nUploadCycleSecs;
        nUploadTargetBytes = options.nUploadTargetBytes;
    }
    {
        LOCK(cs_manualNodes);
        vManualNodes = options.vManualNodes;
    }
}

bool CConnman::Start(CScheduler& scheduler, const Options& options)
{
    ApplyOptions(options);
    {
        LOCK(cs_recvTotals);
        nTotalRecv = 0;
    }
    {
        LOCK(cs_sendTotals);
        nTotalSent = 0;
        nCycleBytesSent = 0;
        nCycleStart = 0;
    }

    // Binding comes before any thread is started, so a failure here can return without having to
    // stop one. A single successful bind is enough.
    if (g_listen && !BindAll(options.m_binds, options.m_white_binds, options.m_onion_binds)) {
        if (m_options.pUiSignals) {
            m_options.pUiSignals->EmitMessageBox(TranslateText("Failed to listen on any port. Use -listen=0 if you want this."),
                                       "", CNodeUISignals::MSG_ERROR);
        }
        return false;
    }

    for (const std::string& seed : options.vAddrFetchSeeds) QueueAddrFetch(seed);

    if (m_options.pUiSignals) m_options.pUiSignals->EmitInitMessage(TranslateText("Loading P2P addresses...").translated);
    const int64_t load_start = GetTimeMillis();
    if (CPeersFile().Read(m_addr_manager)) {
        LogFormatted("Loaded %i addresses from peers.dat  %dms\n", m_addr_manager.EntryCount(),
                     GetTimeMillis() - load_start);
    } else {
        // A failed read may leave the address tables half filled, so they are emptied before an
        // empty file is written in place of the bad one.
        m_addr_manager.ResetTables();
        LogFormatted("Invalid or missing peers.dat; recreating\n");
        FlushPeersFile();
    }

    if (m_options.fAutoOutbound) {
        vAnchors = LoadAnchors(GetDataDirectory() / "anchors.dat");
        // At most two anchors are used, the same limit ShutdownNodes applies when it writes them.
        if (vAnchors.size() > 2) vAnchors.resize(2);
        LogFormatted("%i block-relay-only anchors will be tried for connections.\n", vAnchors.size());
    }

    g_node_ui.EmitInitMessage(TranslateText("Starting network threads...").translated);
    // From here on ShutdownNodes writes the address file. Before this point a shutdown would
    // overwrite peers.dat with tables that were never loaded.
    fAddrFilesLoaded = true;

    // The slots are also bounded by the peer limit: a total of 8 with a limit of 5 gives 5 slots.
    if (!semOutboundSlots) semOutboundSlots = std::make_unique<CCountingSemaphore>(std::min(nMaxOutboundTotal, m_options.nMaxPeers));
    if (!semManualSlots) semManualSlots = std::make_unique<CCountingSemaphore>(m_options.nMaxManualOut);

    // The message handler is needed by the threads started below and by DeleteNode.
    assert(m_options.pMessageHandler);

    // Clears the stop signals an earlier InterruptAll may have left behind; they must be reset
    // before the threads start, or those would stop at once.
    SetSocks5Interrupt(false);
    m_net_interrupt.Reset();
    fStopMessageThread = false;
    {
        LOCK(cs_messageWake);
        fMessageWake = false;
    }

    thrNet = std::thread(RunNamedThread, std::string("net"), std::function<void()>([this] { SocketThreadMain(); }));

    if (options.m_dns_seed) {
        thrDnsSeed = std::thread(RunNamedThread, std::string("dnsseed"),
                                 std::function<void()>([this] { DnsSeedThreadMain(); }));
    } else {
        LogFormatted("DNS seeding disabled\n");
    }

    thrAddCon = std::thread(RunNamedThread, std::string("addcon"), std::function<void()>([this] { AddedNodesThreadMain(); }));

    if (m_options.fAutoOutbound && !options.vConnectOnly.empty()) {
        if (m_options.pUiSignals) {
            m_options.pUiSignals->EmitMessageBox(
                TranslateText("Cannot provide specific connections and have addrman find outgoing connections at the same."),
                "", CNodeUISignals::MSG_ERROR);
        }
        return false;
    }
    if (m_options.fAutoOutbound || !options.vConnectOnly.empty()) {
        // The thread's function keeps its own copy of the list, because options belongs to the
        // caller and may be gone while the thread runs.
        std::vector<std::string> connect_only = options.vConnectOnly;
        thrOpenCon = std::thread(RunNamedThread, std::string("opencon"),
                                 std::function<void()>([this, connect_only] { OpenConnectionsThreadMain(connect_only); }));
    }

    thrMsgHand = std::thread(RunNamedThread, std::string("msghand"), std::function<void()>([this] { MessageThreadMain(); }));

    // Writes the address file every 900000 ms, or 15 minutes, so that an unclean exit loses
    // little.
    scheduler.scheduleEvery([this] { FlushPeersFile(); }, std::chrono::milliseconds{900000});
    return true;
}

void CConnman::InterruptAll()
{
    {
        // The stop flag changes under the mutex of the condition variable. Otherwise the message
        // thread could test the flag, miss the notification and then go to sleep.
        LOCK(cs_messageWake);
        fStopMessageThread = true;
    }
    cvMessageWake.notify_all();

    m_net_interrupt.Interrupt();
    SetSocks5Interrupt(true);

    if (semOutboundSlots) {
        // Posts as many times as there can be slots, so a thread blocked on waiting for a free
        // slot wakes up and sees the interrupt.
        for (int i = 0; i < nMaxOutboundTotal; i++) semOutboundSlots->post();
    }
    if (semManualSlots) {
        for (int i = 0; i < m_options.nMaxManualOut; i++) semManualSlots->post();
    }
}

void CConnman::JoinNetThreads()
{
    // joinable() is false for a thread that was never started or has been joined already, so this
    // can run after a partial start and more than once.
    if (thrMsgHand.joinable()) thrMsgHand.join();
    if (thrOpenCon.joinable()) thrOpenCon.join();
    if (thrAddCon.joinable()) thrAddCon.join();
    if (thrDnsSeed.joinable()) thrDnsSeed.join();
    if (thrNet.joinable()) thrNet.join();
}

void CConnman::ShutdownNodes()
{
    // Cleared after the write, so a second call, such as the destructor's after an explicit
    // shutdown, does not write the files again.
    if (fAddrFilesLoaded) {
        FlushPeersFile();
        fAddrFilesLoaded = false;
        if (m_options.fAutoOutbound) {
            // The anchors are collected before vPeers is emptied below; afterwards the list would
            // be empty.
            std::vector<CAddress> anchors = BlockRelayPeerAddrs();
            if (anchors.size() > 2) anchors.resize(2);
            DumpAnchors(GetDataDirectory() / "anchors.dat", anchors);
        }
    }

    // The peers leave the list under cs_peers and are finalized outside it, as
    // DropDisconnectedNodes does: finalizing takes g_chain_mutex, and holders of
    // g_chain_mutex take cs_peers (block events reach peers through ForPeer).
    std::vector<CNode*> peers;
    WITH_LOCK(cs_peers, peers.swap(vPeers));
    for (CNode* pnode : peers) pnode->CloseSocketAndFlag();
    for (ListeningSocket& listener : m_listen_sockets) {
        if (listener.socket != INVALID_SOCKET && !CloseSocket(listener.socket)) {
            LogFormatted("CloseSocket(hListenSocket) failed with error %s\n", SocketErrorText(LastSocketError()));
        }
    }
    // Reference counts are not checked here, unlike in DropDisconnectedNodes, so the network
    // threads must have been joined first.
    for (CNode* pnode : peers) DeleteNode(pnode);
    for (CNode* pnode : lDisconnected) DeleteNode(pnode);
    lDisconnected.clear();
    m_listen_sockets.clear();
    m_accept_paused_until.clear();
    semOutboundSlots.reset();
    semManualSlots.reset();
}

void CConnman::FlushPeersFile()
{
    const int64_t start = GetTimeMillis();
    CPeersFile().Write(m_addr_manager);
    LogCategoryFormatted(RADuz::NET, "Flushed %d addresses to peers.dat  %dms\n", m_addr_manager.EntryCount(),
                         GetTimeMillis() - start);
}

void CConnman::SetTryAnotherOutboundPeer(bool flag)
{
    fWantExtraOutbound = flag;
    LogCategoryFormatted(RADuz::NET, "net: setting try another outbound peer=%s\n", flag ? "true" : "false");
}

// ===== network activity and listening sockets =====

void CConnman::SetNetworkActive(bool active)
{
    LogFormatted("%s: %s\n", "SetNetworkActive", active ? 1 : 0);
    // Returns early when nothing changes, so the interface is notified only of real changes.
    // Existing peers are not dropped here; DropDisconnectedNodes does that on its next run.
    if (m_network_active == active) return;
    m_network_active = active;
    if (m_options.pUiSignals) m_options.pUiSignals->EmitP2PActiveChanged(active);
}

bool CConnman::BindAll(const std::vector<CService>& binds, const std::vector<NetWhitebindRule>& white_binds,
                       const std::vector<CService>& onion_binds)
{
    // Collects whether at least one bind succeeded; failures of single addresses do not stop the
    // others.
    bool bound = false;
    for (const CService& addr : binds) {
        bound |= BindAndAdvertise(addr, BindFlags::Explicit | BindFlags::ReportError, NetPermissionFlag::None);
    }
    for (const NetWhitebindRule& rule : white_binds) {
        bound |= BindAndAdvertise(rule.m_service, BindFlags::Explicit | BindFlags::ReportError, rule.m_flags);
    }
    // Onion binds do not count here: with only those given, the wildcard addresses are bound as
    // well.
    if (binds.empty() && white_binds.empty()) {
        const uint16_t port = ListenPort();
        struct in6_addr any6 = IN6ADDR_ANY_INIT;
        struct in_addr any4;
        any4.s_addr = htonl(INADDR_ANY);
        const bool bound6 = BindAndAdvertise(CService(any6, port), BindFlags::None, NetPermissionFlag::None);
        bound |= bound6;
        // A failed IPv6 bind is silent, since a host may lack IPv6. The IPv4 failure is shown to
        // the user only if IPv6 failed too, when neither wildcard address could be bound.
        bound |= BindAndAdvertise(CService(any4, port), bound6 ? BindFlags::None : BindFlags::ReportError,
                                  NetPermissionFlag::None);
    }
    for (const CService& addr : onion_binds) {
        // An onion target is a local endpoint for the Tor process, so its address is not announced
        // to peers.
        bound |= BindAndAdvertise(addr, BindFlags::Explicit | BindFlags::DontAdvertise, NetPermissionFlag::None);
    }
    return bound;
}

bool CConnman::BindAndAdvertise(const CService& addr, unsigned int flags, NetPermissionFlag permissions)
{
    // Addresses the user named are tried even on a network considered unreachable; the wildcard
    // defaults are skipped there.
    if (!(flags & BindFlags::Explicit) && !IsAddrReachable(addr)) return false;
    bilingual_str error;
    if (!BindListenSocket(addr, error, permissions)) {
        if ((flags & BindFlags::ReportError) && m_options.pUiSignals) {
            m_options.pUiSignals->EmitMessageBox(error, "", CNodeUISignals::MSG_ERROR);
        }
        return false;
    }
    // Addresses bound with the no-ban or download permission are meant for chosen peers and are
    // not announced, even when publicly routable.
    if (addr.IsPubliclyRoutable() && g_discover && !(flags & BindFlags::DontAdvertise) &&
        !NetPermissionSet::HasFlag(permissions, NetPermissionFlag::NoBan) &&
        !NetPermissionSet::HasFlag(permissions, NetPermissionFlag::Download)) {
        AddLocal(addr, LocalScore::Bind);
    }
    return true;
}

bool CConnman::BindListenSocket(const CService& addr, bilingual_str& error, NetPermissionFlag permissions)
{
    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    if (!addr.FillSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &len)) {
        error = PlainBilingual(strprintf("Error: Bind address family for %s not supported", addr.AsString()));
        LogFormatted("%s\n", error.original);
        return false;
    }

    SOCKET sock = CreateSocket(addr);
    if (sock == INVALID_SOCKET) {
        error = PlainBilingual(strprintf("Error: Couldn't open socket for incoming connections (socket returned error %s)",
                                         SocketErrorText(LastSocketError())));
        LogFormatted("%s\n", error.original);
        return false;
    }

    // Lets a restarted node bind again while old connections on the port are still in TIME_WAIT.
    // It has to be set before bind().
    const int on = 1;
    (void)setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on));
    // Without this an IPv6 wildcard socket may take IPv4 traffic too, and the separate IPv4 bind
    // on the same port in BindAll could fail.
    if (addr.IsIPv6()) (void)setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof(on));

    if (bind(sock, reinterpret_cast<struct sockaddr*>(&sockaddr), len) != 0) {
        // The error code is saved first, because later calls may overwrite it.
        const int err = LastSocketError();
        if (err == SOCKET_ERROR_ADDRESS_IN_USE) {
            error = strprintf(TranslateText("Unable to bind to %s on this computer. %s is probably already running."),
                              addr.AsString(), "Vorn Core");
        } else {
            error = strprintf(TranslateText("Unable to bind to %s on this computer (bind returned error %s)"),
                              addr.AsString(), SocketErrorText(err));
        }
        LogFormatted("%s\n", error.original);
        CloseSocket(sock);
        return false;
    }
    LogFormatted("Bound to %s\n", addr.AsString());

    if (listen(sock, 4096) != 0) {
        error = strprintf(TranslateText("Error: Listening for incoming connections failed (listen returned error %s)"),
                          SocketErrorText(LastSocketError()));
        LogFormatted("%s\n", error.original);
        CloseSocket(sock);
        return false;
    }

    // The list takes ownership of the socket, and ShutdownNodes closes it. The failure paths above
    // close it themselves.
    m_listen_sockets.push_back(ListeningSocket{sock, permissions});
    return true;
}

void CConnman::MergeWhitelistPermissions(NetPermissionFlag& flags, const CNetAddr& addr) const
{
    for (const NetWhitelistRule& rule : m_options.vWhitelistRanges) {
        // Rules add up: an address in two ranges gets the permissions of both, whatever their
        // order.
        if (rule.m_subnet.Match(addr)) NetPermissionSet::AddFlag(flags, rule.m_flags);
    }
}

// ===== node lifecycle =====

CNode* CConnman::FindByName(const std::string& name)
{
    LOCK(cs_peers);
    for (CNode* pnode : vPeers) {
        if (pnode->PeerAddrName() == name) return pnode;
    }
    return nullptr;
}

CNode* CConnman::FindByIp(const CNetAddr& addr)
{
    LOCK(cs_peers);
    for (CNode* pnode : vPeers) {
        // Comparing as CNetAddr leaves out the port, so another connection from the same host
        // matches.
        if (static_cast<const CNetAddr&>(pnode->addrRemote) == addr) return pnode;
    }
    return nullptr;
}

CNode* CConnman::FindByService(const CService& addr)
{
    LOCK(cs_peers);
    for (CNode* pnode : vPeers) {
        // Comparing as CService includes the port, so two peers behind one address are told apart.
        if (static_cast<const CService&>(pnode->addrRemote) == addr) return pnode;
    }
    return nullptr;
}

CNode* CConnman::FindInSubnet(const CSubNet& subnet)
{
    LOCK(cs_peers);
    for (CNode* pnode : vPeers) {
        if (subnet.Match(pnode->addrRemote)) return pnode;
    }
    return nullptr;
}

bool CConnman::HasPeerAt(const CAddress& addr)
{
    // The name is compared as well, which catches a peer whose stored name equals the address text
    // although its remote address differs. The port matters in the name check but not in the first
    // one.
    return FindByIp(addr) != nullptr || FindByName(addr.AsString()) != nullptr;
}

std::vector<CAddress> CConnman::BlockRelayPeerAddrs()
{
    std::vector<CAddress> out;
    LOCK(cs_peers);
    for (const CNode* pnode : vPeers) {
        if (pnode->IsBlockRelayOnly()) out.push_back(pnode->addrRemote);
    }
    return out;
}

// Takes flagged peers out of vPeers at once but deletes them only when nobody uses them any more.
// Between the two steps they wait in lDisconnected, possibly over several calls.
void CConnman::DropDisconnectedNodes()
{
    {
        LOCK(cs_peers);
        if (!m_network_active) {
            for (CNode* pnode : vPeers) {
                if (!pnode->fMarkedForDisconnect) {
                    LogCategoryFormatted(RADuz::NET, "Network not active, dropping peer=%d\n", pnode->nNodeId);
                    pnode->fMarkedForDisconnect = true;
                }
            }
        }
        // Iterates over a copy, since the loop erases from vPeers.
        const std::vector<CNode*> peers_copy = vPeers;
        for (CNode* pnode : peers_copy) {
            if (!pnode->fMarkedForDisconnect) continue;
            vPeers.erase(std::remove(vPeers.begin(), vPeers.end(), pnode), vPeers.end());
            // The outbound slot is freed now and not at deletion, so a replacement connection need
            // not wait for the last reference to go.
            pnode->outboundSlot.Release();
            pnode->CloseSocketAndFlag();
            // Gives up the reference held for the peer's place in vPeers; references held
            // elsewhere keep the node alive in lDisconnected.
            pnode->Release();
            lDisconnected.push_back(pnode);
        }
    }
    const std::list<CNode*> disconnected_copy = lDisconnected;
    for (CNode* pnode : disconnected_copy) {
        // Another user still holds the node; a later call tries again.
        if (pnode->GetRefCount() > 0) continue;
        bool send_lock_free = false;
        {
            // Only probes whether a thread is still inside the send queue. The lock is released
            // before DeleteNode, because it must not be held while the mutex itself is destroyed.
            TRY_LOCK(pnode->cs_sendQueue, lock_send);
            send_lock_free = bool(lock_send);
        }
        if (!send_lock_free) continue;
        lDisconnected.remove(pnode);
        DeleteNode(pnode);
    }
}

void CConnman::DeleteNode(CNode* pnode)
{
    assert(pnode);
    bool update_connection_time = false;
    // The message handler drops its state for the peer while the node still exists, and it decides
    // whether the address gets a fresh connection time.
    m_options.pMessageHandler->FinalizeNode(*pnode, update_connection_time);
    if (update_connection_time) m_addr_manager.RecordConnected(pnode->addrRemote);
    delete pnode;
}

void CConnman::ReportConnectionCount()
{
    size_t count;
    {
        // The count is taken under the lock, but the interface is notified outside it, so a
        // listener does not run while cs_peers is held here.
        LOCK(cs_peers);
        count = vPeers.size();
    }
    if (count != nReportedCount) {
        nReportedCount = static_cast<unsigned int>(count);
        if (m_options.pUiSignals) m_options.pUiSignals->EmitPeerCountChanged(static_cast<int>(count));
    }
}
