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

// ===== own addresses and reachability =====

bool g_listen = DEFAULT_LISTEN;
bool g_discover = DEFAULT_DISCOVER;
std::string g_sub_version;
bool g_relay_transactions{true};
RecursiveMutex g_local_addrs_mutex;
std::map<CNetAddr, CLocalAddrInfo> g_local_addrs;
static bool g_net_limited[NET_MAX] GUARDED_BY(g_local_addrs_mutex) = {};

uint16_t ReadListenPort()
{
    return static_cast<uint16_t>(g_option_manager.ReadIntOption("-port", Params().GetDefaultPort()));
}

bool IsNetworkReachable(Network net)
{
    LOCK(g_local_addrs_mutex);
    return !g_net_limited[net];
}

bool IsAddrReachable(const CNetAddr& addr) { return IsNetworkReachable(addr.EffectiveNetwork()); }

void SetNetworkReachable(Network net, bool reachable)
{
    if (net == NET_UNROUTABLE || net == NET_INTERNAL) return;
    LOCK(g_local_addrs_mutex);
    g_net_limited[net] = !reachable;
}

bool AddLocal(const CService& addr, int score)
{
    if (!addr.IsPubliclyRoutable()) return false;
    if (!g_discover && score < LocalScore::Manual) return false;
    if (!IsAddrReachable(addr)) return false;

    LogFormatted("AddLocal(%s,%i)\n", addr.AsString(), score);
    {
        LOCK(g_local_addrs_mutex);
        const auto [it, added] = g_local_addrs.emplace(CNetAddr(addr), CLocalAddrInfo{score, addr.PortNumber()});
        if (!added && score >= it->second.score) {
            it->second.score = score + 1;
            it->second.port = addr.PortNumber();
        }
    }
    return true;
}

bool AddLocal(const CNetAddr& addr, int score) { return AddLocal(CService(addr, ReadListenPort()), score); }

void RemoveLocal(const CService& addr)
{
    LOCK(g_local_addrs_mutex);
    LogFormatted("RemoveLocal(%s)\n", addr.AsString());
    g_local_addrs.erase(CNetAddr(addr));
}

bool IsOwnAddress(const CNetAddr& addr)
{
    LOCK(g_local_addrs_mutex);
    return g_local_addrs.count(addr) > 0;
}

bool MarkLocalSeen(const CService& addr)
{
    LOCK(g_local_addrs_mutex);
    const auto it = g_local_addrs.find(CNetAddr(addr));
    if (it == g_local_addrs.end()) return false;
    it->second.score++;
    return true;
}

bool PickLocalAddress(CService& out, const CNetAddr& peer)
{
    if (!g_listen) return false;
    int best_reachability = -1;
    int best_score = -1;
    LOCK(g_local_addrs_mutex);
    for (const auto& [addr, info] : g_local_addrs) {
        const int reachability = addr.ReachabilityScore(&peer);
        if (reachability > best_reachability || (reachability == best_reachability && info.score > best_score)) {
            out = CService(addr, info.port);
            best_reachability = reachability;
            best_score = info.score;
        }
    }
    return best_score >= 0;
}

CAddress LocalAddressFor(const CNetAddr& peer, ServiceFlags services)
{
    CAddress ret(CService(CNetAddr(), ReadListenPort()), services);
    CService picked;
    if (PickLocalAddress(picked, peer)) ret = CAddress(picked, services);
    ret.nTime = static_cast<uint32_t>(NetworkAdjustedTime());
    return ret;
}

bool PeerSeenAddrUsable(const CNode& node)
{
    const CService seen = node.SeenLocalAddr();
    return g_discover && node.addrRemote.IsPubliclyRoutable() && seen.IsPubliclyRoutable() && IsAddrReachable(seen);
}

void AdvertiseLocal(CNode* pnode)
{
    if (!g_listen || !pnode->fHandshakeDone) return;
    CAddress addr = LocalAddressFor(pnode->addrRemote, pnode->nServicesOffered);
    const bool addrman_test = g_option_manager.ReadBoolOption("-addrmantest", false);
    if (addrman_test) {
        addr = CAddress(ParseNumericService("127.0.0.1", ReadListenPort()), pnode->nServicesOffered);
    }
    FastRandomContext rng;
    if (PeerSeenAddrUsable(*pnode)) {
        int score = 0;
        {
            LOCK(g_local_addrs_mutex);
            const auto it = g_local_addrs.find(CNetAddr(addr));
            if (it != g_local_addrs.end()) score = it->second.score;
        }
        if (!addr.IsPubliclyRoutable() || rng.DrawBits(score > LocalScore::Manual ? 3 : 1) == 0) {
            addr.SetIP(pnode->SeenLocalAddr());
        }
    }
    if (addr.IsPubliclyRoutable() || addrman_test) {
        LogCategoryFormatted(RADuz::NET, "AdvertiseLocal: advertising address %s\n", addr.AsString());
        pnode->PushAddress(addr, rng);
    }
}

#ifdef WIN32
// Windows lists no interfaces: Discover resolves the host's own name.
std::vector<InterfaceAddress> SystemInterfaceAddresses() { return {}; }

InterfaceListerFn g_interface_lister = SystemInterfaceAddresses;

void Discover()
{
    if (!g_discover) return;
    DiscoverHostAddresses<CNetAddr>(
        [](const std::string& host, std::vector<CNetAddr>& out) { return ResolveHostAddrs(host, out, 0, true); },
        [](const CNetAddr& addr) { return AddLocal(addr, LocalScore::Interface); },
        [](const CNetAddr& addr) { return addr.ToStringIP(); });
}
#else
std::vector<InterfaceAddress> SystemInterfaceAddresses()
{
    std::vector<InterfaceAddress> out;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        InterfaceAddress entry;
        entry.name = ifa->ifa_name ? ifa->ifa_name : "";
        entry.up = (ifa->ifa_flags & IFF_UP) != 0;
        if (ifa->ifa_addr != nullptr) {
            const int family = ifa->ifa_addr->sa_family;
            if (family == AF_INET) {
                std::memcpy(&entry.address, ifa->ifa_addr, sizeof(struct sockaddr_in));
                entry.has_address = true;
            } else if (family == AF_INET6) {
                std::memcpy(&entry.address, ifa->ifa_addr, sizeof(struct sockaddr_in6));
                entry.has_address = true;
            } else {
                entry.address.ss_family = static_cast<sa_family_t>(family);
                entry.has_address = true;
            }
        }
        out.push_back(entry);
    }
    freeifaddrs(list);
    return out;
}

InterfaceListerFn g_interface_lister = SystemInterfaceAddresses;

void Discover()
{
    if (!g_discover) return;
    for (const InterfaceAddress& entry : g_interface_lister()) {
        if (!entry.has_address || !entry.up) continue;
        if (entry.name == "lo" || entry.name == "lo0") continue;
        if (entry.address.ss_family == AF_INET) {
            const auto* s4 = reinterpret_cast<const struct sockaddr_in*>(&entry.address);
            const CNetAddr addr(s4->sin_addr);
            if (AddLocal(addr, LocalScore::Interface)) {
                LogFormatted("%s: IPv4 %s: %s\n", "Discover", entry.name, addr.ToStringIP());
            }
        } else if (entry.address.ss_family == AF_INET6) {
            const auto* s6 = reinterpret_cast<const struct sockaddr_in6*>(&entry.address);
            const CNetAddr addr(s6->sin6_addr);
            if (AddLocal(addr, LocalScore::Interface)) {
                LogFormatted("%s: IPv6 %s: %s\n", "Discover", entry.name, addr.ToStringIP());
            }
        }
    }
}
#endif

int64_t PoissonSendTime(int64_t now, int average_interval_seconds)
{
    const double r = static_cast<double>(RandomBelow(uint64_t{1} << 48));
    const double delay = std::log1p(r * -0.0000000000000035527136788) * average_interval_seconds * -1000000.0 + 0.5;
    return now + static_cast<int64_t>(delay);
}

CAddress GetBoundAddress(SOCKET sock)
{
    CAddress bound;
    if (sock == INVALID_SOCKET) return bound;
    struct sockaddr_storage ss {};
    socklen_t len = sizeof(ss);
    if (getsockname(sock, reinterpret_cast<struct sockaddr*>(&ss), &len) == 0) {
        bound.FromSockAddr(reinterpret_cast<const struct sockaddr*>(&ss));
    } else {
        LogCategoryFormatted(RADuz::NET, "Warning: getsockname failed\n");
    }
    return bound;
}

// ===== version-1 transport =====

V1TransportDeserializer::V1TransportDeserializer(const CChainParams& params, NodeId peer_id, int stream_type,
                                                 int stream_version)
    : m_params(params), m_peer_id(peer_id), m_header_buffer(stream_type, stream_version),
      m_payload(stream_type, stream_version)
{
    ResetForNextMessage();
}

void V1TransportDeserializer::ResetForNextMessage()
{
    // A fresh stream gives back the memory of a dropped or abandoned payload.
    m_payload = CDataStream(m_header_buffer.GetType(), m_header_buffer.GetVersion());
    m_payload_capacity = 0;
    m_header_buffer.clear();
    m_header_buffer.resize(CMessageHeader::HEADER_SIZE);
    m_reading_payload = false;
    m_header_bytes = 0;
    m_payload_bytes = 0;
    m_payload_hash.SetNull();
    m_payload_hasher.Reset();
}

int V1TransportDeserializer::ParseHeader(const char* data, unsigned int count)
{
    const uint32_t copied = std::min<uint32_t>(CMessageHeader::HEADER_SIZE - m_header_bytes, count);
    std::memcpy(&m_header_buffer[m_header_bytes], data, copied);
    m_header_bytes += copied;
    if (m_header_bytes < CMessageHeader::HEADER_SIZE) return static_cast<int>(copied);

    m_header_buffer >> m_header;
    if (m_header.pchMessageStart != m_params.MessageStart()) {
        LogCategoryFormatted(RADuz::NET, "HEADER ERROR - MESSAGESTART (%s, %u bytes), received %s, peer=%d\n",
                             FilterSafeChars(m_header.CommandText()), m_header.nMessageSize,
                             BytesToHex(m_header.pchMessageStart), m_peer_id);
        return -1;
    }
    if (m_header.nMessageSize > MAX_PROTOCOL_MESSAGE_LENGTH) {
        LogCategoryFormatted(RADuz::NET, "HEADER ERROR - SIZE (%s, %u bytes), peer=%d\n",
                             FilterSafeChars(m_header.CommandText()), m_header.nMessageSize, m_peer_id);
        return -1;
    }
    m_reading_payload = true;
    return static_cast<int>(copied);
}

int V1TransportDeserializer::CopyPayload(const char* data, unsigned int count)
{
    const uint32_t n = std::min<uint32_t>(m_header.nMessageSize - m_payload_bytes, count);
    if (m_payload_capacity < size_t{m_payload_bytes} + n) {
        // Grow by at most one step ahead of the data and never past the announced length.
        m_payload_capacity = std::min<size_t>(m_header.nMessageSize, size_t{m_payload_bytes} + n + PAYLOAD_GROWTH_STEP);
        m_payload.reserve(m_payload_capacity);
    }
    m_payload_hasher.Write(Span<const unsigned char>(reinterpret_cast<const unsigned char*>(data), n));
    m_payload.write(data, n);
    m_payload_bytes += n;
    return static_cast<int>(n);
}

int V1TransportDeserializer::Feed(const char* data, unsigned int count)
{
    const int ret = m_reading_payload ? CopyPayload(data, count) : ParseHeader(data, count);
    if (ret < 0) {
        ResetForNextMessage();
        return -1;
    }
    return ret;
}

const uint256& V1TransportDeserializer::GetMessageHash()
{
    Assert(Complete());
    if (m_payload_hash.IsNull()) m_payload_hasher.Finalize(m_payload_hash);
    return m_payload_hash;
}

std::optional<CNetMessage> V1TransportDeserializer::TakeMessage(int64_t receive_time_micros,
                                                                uint32_t& dropped_wire_size)
{
    const uint256& hash = GetMessageHash();
    CNetMessage msg(std::move(m_payload));
    msg.m_message_type = m_header.CommandText();
    msg.m_receive_time = receive_time_micros;
    msg.m_payload_size = m_header.nMessageSize;
    msg.m_wire_size = m_header.nMessageSize + CMessageHeader::HEADER_SIZE;
    MixEventIntoRng(ReadLE32(hash.begin()));

    bool keep = true;
    if (std::memcmp(hash.begin(), m_header.pchChecksum, CMessageHeader::CHECKSUM_SIZE) != 0) {
        LogCategoryFormatted(RADuz::NET, "CHECKSUM ERROR (%s, %u bytes), expected %s was %s, peer=%d\n",
                             FilterSafeChars(msg.m_message_type), msg.m_payload_size,
                             BytesToHex(Span<const uint8_t>(hash.begin(), CMessageHeader::CHECKSUM_SIZE)),
                             BytesToHex(Span<const uint8_t>(m_header.pchChecksum, CMessageHeader::CHECKSUM_SIZE)),
                             m_peer_id);
        keep = false;
    } else if (!m_header.IsCommandPrintable()) {
        LogCategoryFormatted(RADuz::NET, "HEADER ERROR - COMMAND (%s, %u bytes), peer=%d\n",
                             FilterSafeChars(msg.m_message_type), msg.m_payload_size, m_peer_id);
        keep = false;
    }
    if (!keep) dropped_wire_size = msg.m_wire_size;
    ResetForNextMessage();
    if (!keep) return std::nullopt;
    return msg;
}

void V1TransportSerializer::BuildHeader(const CSerializedMessage& msg, std::vector<unsigned char>& header)
{
    uint256 hash;
    CHash256().Write(Span<const unsigned char>(msg.m_payload.data(), msg.m_payload.size())).Finalize(hash);
    CMessageHeader hdr(Params().MessageStart(), msg.m_message_type.c_str(), static_cast<uint32_t>(msg.m_payload.size()));
    std::memcpy(hdr.pchChecksum, hash.begin(), CMessageHeader::CHECKSUM_SIZE);

    header.resize(CMessageHeader::HEADER_SIZE);
    unsigned char* p = header.data();
    std::memcpy(p, hdr.pchMessageStart.data(), CMessageHeader::MESSAGE_START_SIZE);
    std::memcpy(p + CMessageHeader::MESSAGE_START_SIZE, hdr.pchCommand, CMessageHeader::COMMAND_SIZE);
    WriteLE32(p + CMessageHeader::MESSAGE_SIZE_OFFSET, hdr.nMessageSize);
    std::memcpy(p + CMessageHeader::CHECKSUM_OFFSET, hdr.pchChecksum, CMessageHeader::CHECKSUM_SIZE);
}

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
    assert(false);
}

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
    if (addrSeenByPeer.IsWellFormed()) {
        ReportError("Addr local already set for node: %i. Refusing to change from %s to %s", nNodeId,
                    addrSeenByPeer.AsString(), addr.AsString());
        return;
    }
    addrSeenByPeer = addr;
}

Network CNode::ArrivalNetwork() const
{
    if (IsInbound() && fAcceptedViaOnion) return NET_ONION;
    return addrRemote.GroupingNetwork();
}

int CNode::GetRefCount() const
{
    const int count = nRefCount.load();
    assert(count >= 0);
    return count;
}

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
        if (handled < 0) return false;
        data += handled;
        count -= static_cast<unsigned int>(handled);

        if (m_transport_in->Complete()) {
            uint32_t dropped_wire_size = 0;
            std::optional<CNetMessage> msg = m_transport_in->TakeMessage(now_micros, dropped_wire_size);
            if (!msg) {
                mapRecvBytesPerMsgCmd.at(OTHER_MESSAGE_TYPE_BUCKET) += dropped_wire_size;
                continue;
            }
            auto it = mapRecvBytesPerMsgCmd.find(msg->m_message_type);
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
    fMarkedForDisconnect = true;
    LOCK(cs_sock);
    if (hSock != INVALID_SOCKET) {
        LogCategoryFormatted(RADuz::NET, "disconnecting peer=%d\n", nNodeId);
        CloseSocket(hSock);
    }
}

void CNode::MarkInventoryKnown(const uint256& hash)
{
    if (!m_txrelay) return;
    LOCK(m_txrelay->cs_txAnnounce);
    m_txrelay->filterKnownTx.InsertBytes(hash);
}

void CNode::AddAddressKnown(const CAddress& addr)
{
    assert(m_addr_known);
    m_addr_known->InsertBytes(addr.ServiceKey());
}

void CNode::PushAddress(const CAddress& addr, FastRandomContext& rng)
{
    const bool sendable = fWantsAddrV2 || addr.IsAddrV1Compatible();
    assert(m_addr_known);
    if (addr.IsWellFormed() && !m_addr_known->ContainsBytes(addr.ServiceKey()) && sendable) {
        if (vAddrQueue.size() >= MAX_ADDR_TO_SEND) {
            vAddrQueue[rng.randrange(vAddrQueue.size())] = addr;
        } else {
            vAddrQueue.push_back(addr);
        }
    }
}

// ===== inbound eviction =====

namespace {

bool CompareKeyedNetGroup(const EvictionCandidate& a, const EvictionCandidate& b)
{
    return a.m_keyed_net_group < b.m_keyed_net_group;
}

bool CompareMinPingDesc(const EvictionCandidate& a, const EvictionCandidate& b)
{
    return a.m_min_ping_usec > b.m_min_ping_usec;
}

bool CompareTxRecency(const EvictionCandidate& a, const EvictionCandidate& b)
{
    if (a.m_last_tx_time != b.m_last_tx_time) return a.m_last_tx_time < b.m_last_tx_time;
    if (a.m_relays_txs != b.m_relays_txs) return b.m_relays_txs;
    if (a.m_has_bloom_filter != b.m_has_bloom_filter) return a.m_has_bloom_filter;
    return a.m_connected_at > b.m_connected_at;
}

bool CompareBlockRelayOnlyRecency(const EvictionCandidate& a, const EvictionCandidate& b)
{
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
    if (a.m_is_local != b.m_is_local) return b.m_is_local;
    return a.m_connected_at > b.m_connected_at;
}

bool CompareUptimeDesc(const EvictionCandidate& a, const EvictionCandidate& b)
{
    return a.m_connected_at > b.m_connected_at;
}

} // namespace

std::optional<NodeId> SelectInboundToEvict(std::vector<EvictionCandidate> candidates)
{
    SortAndDropLast(candidates, CompareKeyedNetGroup, 4);
    SortAndDropLast(candidates, CompareMinPingDesc, 8);
    SortAndDropLast(candidates, CompareTxRecency, 4);

    // Up to 8 block-relay-like peers that most recently sent blocks.
    std::sort(candidates.begin(), candidates.end(), CompareBlockRelayOnlyRecency);
    const size_t block_relay_window = std::min<size_t>(8, candidates.size());
    candidates.erase(std::remove_if(candidates.end() - block_relay_window, candidates.end(),
                                    [](const EvictionCandidate& c) { return !c.m_relays_txs && c.m_relevant_services; }),
                     candidates.end());

    SortAndDropLast(candidates, CompareBlockRecency, 4);

    // Half of the rest by uptime, up to half of those places for local peers.
    size_t protect_by_uptime = candidates.size() / 2;
    const size_t local_window = candidates.size() / 4;
    std::sort(candidates.begin(), candidates.end(), CompareLocalThenUptime);
    const auto local_end = std::remove_if(candidates.end() - local_window, candidates.end(),
                                          [](const EvictionCandidate& c) { return c.m_is_local; });
    const size_t locals = static_cast<size_t>(candidates.end() - local_end);
    candidates.erase(local_end, candidates.end());
    protect_by_uptime -= std::min(protect_by_uptime, locals);
    SortAndDropLast(candidates, CompareUptimeDesc, protect_by_uptime);

    if (candidates.empty()) return std::nullopt;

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
    m_net_sleep = [this](int64_t millis) { return m_net_interrupt.SleepForMillis(millis); };
    SetTryAnotherOutboundPeer(false);
    ApplyOptions(Options{});
    SetNetworkActive(network_active);
}

CConnman::~CConnman()
{
    InterruptAll();
    JoinNetThreads();
    ShutdownNodes();
}

bool CConnman::NetSleep(int64_t millis) { return m_net_sleep(millis); }

void CConnman::ApplyOptions(const Options& options)
{
    nOurServices = options.nOurServices;
    nMaxPeers = options.nMaxPeers;
    nMaxFullRelayOut = std::min(options.nMaxFullRelayOut, options.nMaxPeers);
    nMaxBlockRelayOut = options.nMaxBlockRelayOut;
    fAutoOutbound = options.fAutoOutbound;
    nMaxManualOut = options.nMaxManualOut;
    nMaxFeelerOut = options.nMaxFeelerOut;
    nMaxOutboundTotal = nMaxFullRelayOut + nMaxBlockRelayOut + nMaxFeelerOut;
    nChainHeight = options.nStartHeight;
    pUiSignals = options.pUiSignals;
    m_msgproc = options.pMessageHandler;
    pBanList = options.pBanList;
    nSendQueueLimit = options.nSendQueueLimit;
    nRecvQueueLimit = options.nRecvQueueLimit;
    nHandshakeTimeoutSecs = options.nHandshakeTimeoutSecs;
    {
        LOCK(cs_sendTotals);
        nUploadCycleSecs = options.nUploadCycleSecs;
        nUploadTargetBytes = options.nUploadTargetBytes;
    }
    vWhitelistRanges = options.vWhitelistRanges;
    {
        LOCK(cs_manualNodes);
        vManualNodes = options.vManualNodes;
    }
    m_onion_binds = options.m_onion_binds;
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

    if (g_listen && !BindAll(options.m_binds, options.m_white_binds, options.m_onion_binds)) {
        if (pUiSignals) {
            pUiSignals->EmitMessageBox(TranslateText("Failed to listen on any port. Use -listen=0 if you want this."),
                                       "", CNodeUISignals::MSG_ERROR);
        }
        return false;
    }

    for (const std::string& seed : options.vAddrFetchSeeds) QueueAddrFetch(seed);

    if (pUiSignals) pUiSignals->EmitInitMessage(TranslateText("Loading P2P addresses...").translated);
    const int64_t load_start = GetTimeMillis();
    if (CPeersFile().Read(m_addr_manager)) {
        LogFormatted("Loaded %i addresses from peers.dat  %dms\n", m_addr_manager.EntryCount(),
                     GetTimeMillis() - load_start);
    } else {
        m_addr_manager.ResetTables();
        LogFormatted("Invalid or missing peers.dat; recreating\n");
        FlushPeersFile();
    }

    if (fAutoOutbound) {
        vAnchors = LoadAnchors(GetDataDirectory() / "anchors.dat");
        if (vAnchors.size() > 2) vAnchors.resize(2);
        LogFormatted("%i block-relay-only anchors will be tried for connections.\n", vAnchors.size());
    }

    g_node_ui.EmitInitMessage(TranslateText("Starting network threads...").translated);
    fAddrFilesLoaded = true;

    if (!semOutboundSlots) semOutboundSlots = std::make_unique<CCountingSemaphore>(std::min(nMaxOutboundTotal, nMaxPeers));
    if (!semManualSlots) semManualSlots = std::make_unique<CCountingSemaphore>(nMaxManualOut);

    assert(m_msgproc);

    SetSocks5Interrupt(false);
    m_net_interrupt.Reset();
    fStopMessageThread = false;
    {
        LOCK(cs_messageWake);
        fMessageWake = false;
    }

    thrNet = std::thread(RunNamedThread, std::string("net"), std::function<void()>([this] { SocketThreadMain(); }));

    if (g_option_manager.ReadBoolOption("-dnsseed", DEFAULT_DNSSEED)) {
        thrDnsSeed = std::thread(RunNamedThread, std::string("dnsseed"),
                                 std::function<void()>([this] { DnsSeedThreadMain(); }));
    } else {
        LogFormatted("DNS seeding disabled\n");
    }

    thrAddCon = std::thread(RunNamedThread, std::string("addcon"), std::function<void()>([this] { AddedNodesThreadMain(); }));

    if (fAutoOutbound && !options.vConnectOnly.empty()) {
        if (pUiSignals) {
            pUiSignals->EmitMessageBox(
                TranslateText("Cannot provide specific connections and have addrman find outgoing connections at the same."),
                "", CNodeUISignals::MSG_ERROR);
        }
        return false;
    }
    if (fAutoOutbound || !options.vConnectOnly.empty()) {
        std::vector<std::string> connect_only = options.vConnectOnly;
        thrOpenCon = std::thread(RunNamedThread, std::string("opencon"),
                                 std::function<void()>([this, connect_only] { OpenConnectionsThreadMain(connect_only); }));
    }

    thrMsgHand = std::thread(RunNamedThread, std::string("msghand"), std::function<void()>([this] { MessageThreadMain(); }));

    scheduler.scheduleEvery([this] { FlushPeersFile(); }, std::chrono::milliseconds{900000});
    return true;
}

void CConnman::InterruptAll()
{
    {
        LOCK(cs_messageWake);
        fStopMessageThread = true;
    }
    cvMessageWake.notify_all();

    m_net_interrupt.Interrupt();
    SetSocks5Interrupt(true);

    if (semOutboundSlots) {
        for (int i = 0; i < nMaxOutboundTotal; i++) semOutboundSlots->post();
    }
    if (semManualSlots) {
        for (int i = 0; i < nMaxManualOut; i++) semManualSlots->post();
    }
}

void CConnman::JoinNetThreads()
{
    if (thrMsgHand.joinable()) thrMsgHand.join();
    if (thrOpenCon.joinable()) thrOpenCon.join();
    if (thrAddCon.joinable()) thrAddCon.join();
    if (thrDnsSeed.joinable()) thrDnsSeed.join();
    if (thrNet.joinable()) thrNet.join();
}

void CConnman::ShutdownNodes()
{
    if (fAddrFilesLoaded) {
        FlushPeersFile();
        fAddrFilesLoaded = false;
        if (fAutoOutbound) {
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
            LogFormatted("CloseSocket(hListenSocket) failed with error %s\n", SocketErrorText(errno));
        }
    }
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
    if (m_network_active == active) return;
    m_network_active = active;
    if (pUiSignals) pUiSignals->EmitP2PActiveChanged(active);
}

bool CConnman::BindAll(const std::vector<CService>& binds, const std::vector<NetWhitebindRule>& white_binds,
                       const std::vector<CService>& onion_binds)
{
    bool bound = false;
    for (const CService& addr : binds) {
        bound |= BindAndAdvertise(addr, BindFlags::Explicit | BindFlags::ReportError, NetPermissionFlag::None);
    }
    for (const NetWhitebindRule& rule : white_binds) {
        bound |= BindAndAdvertise(rule.m_service, BindFlags::Explicit | BindFlags::ReportError, rule.m_flags);
    }
    if (binds.empty() && white_binds.empty()) {
        const uint16_t port = ReadListenPort();
        struct in6_addr any6 = IN6ADDR_ANY_INIT;
        struct in_addr any4;
        any4.s_addr = htonl(INADDR_ANY);
        const bool bound6 = BindAndAdvertise(CService(any6, port), BindFlags::None, NetPermissionFlag::None);
        bound |= bound6;
        bound |= BindAndAdvertise(CService(any4, port), bound6 ? BindFlags::None : BindFlags::ReportError,
                                  NetPermissionFlag::None);
    }
    for (const CService& addr : onion_binds) {
        bound |= BindAndAdvertise(addr, BindFlags::Explicit | BindFlags::DontAdvertise, NetPermissionFlag::None);
    }
    return bound;
}

bool CConnman::BindAndAdvertise(const CService& addr, unsigned int flags, NetPermissionFlag permissions)
{
    if (!(flags & BindFlags::Explicit) && !IsAddrReachable(addr)) return false;
    bilingual_str error;
    if (!BindListenSocket(addr, error, permissions)) {
        if ((flags & BindFlags::ReportError) && pUiSignals) {
            pUiSignals->EmitMessageBox(error, "", CNodeUISignals::MSG_ERROR);
        }
        return false;
    }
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
                                         SocketErrorText(errno)));
        LogFormatted("%s\n", error.original);
        return false;
    }

    const int on = 1;
    (void)setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (addr.IsIPv6()) (void)setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));

    if (bind(sock, reinterpret_cast<struct sockaddr*>(&sockaddr), len) != 0) {
        const int err = errno;
        if (err == EADDRINUSE) {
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
                          SocketErrorText(errno));
        LogFormatted("%s\n", error.original);
        CloseSocket(sock);
        return false;
    }

    m_listen_sockets.push_back(ListeningSocket{sock, permissions});
    return true;
}

void CConnman::MergeWhitelistPermissions(NetPermissionFlag& flags, const CNetAddr& addr) const
{
    for (const NetWhitelistRule& rule : vWhitelistRanges) {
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
        if (static_cast<const CNetAddr&>(pnode->addrRemote) == addr) return pnode;
    }
    return nullptr;
}

CNode* CConnman::FindByService(const CService& addr)
{
    LOCK(cs_peers);
    for (CNode* pnode : vPeers) {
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
        const std::vector<CNode*> peers_copy = vPeers;
        for (CNode* pnode : peers_copy) {
            if (!pnode->fMarkedForDisconnect) continue;
            vPeers.erase(std::remove(vPeers.begin(), vPeers.end(), pnode), vPeers.end());
            pnode->outboundSlot.Release();
            pnode->CloseSocketAndFlag();
            pnode->Release();
            lDisconnected.push_back(pnode);
        }
    }
    const std::list<CNode*> disconnected_copy = lDisconnected;
    for (CNode* pnode : disconnected_copy) {
        if (pnode->GetRefCount() > 0) continue;
        bool send_lock_free = false;
        {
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
    m_msgproc->FinalizeNode(*pnode, update_connection_time);
    if (update_connection_time) m_addr_manager.RecordConnected(pnode->addrRemote);
    delete pnode;
}

void CConnman::ReportConnectionCount()
{
    size_t count;
    {
        LOCK(cs_peers);
        count = vPeers.size();
    }
    if (count != nReportedCount) {
        nReportedCount = static_cast<unsigned int>(count);
        if (pUiSignals) pUiSignals->EmitPeerCountChanged(static_cast<int>(count));
    }
}

// ===== the socket thread =====

void CConnman::SocketThreadMain()
{
    while (!m_net_interrupt.IsInterrupted()) {
        DropDisconnectedNodes();
        ReportConnectionCount();
        ServiceSockets();
    }
}

bool CConnman::BuildInterestSets(std::set<SOCKET>& recv, std::set<SOCKET>& send, std::set<SOCKET>& error)
{
    const auto now = std::chrono::steady_clock::now();
    for (const ListeningSocket& listener : m_listen_sockets) {
        const auto paused = m_accept_paused_until.find(listener.socket);
        if (paused != m_accept_paused_until.end()) {
            if (now < paused->second) continue;
            m_accept_paused_until.erase(paused);
        }
        recv.insert(listener.socket);
    }
    {
        LOCK(cs_peers);
        for (CNode* pnode : vPeers) {
            const bool recv_paused = pnode->fRecvPaused;
            bool has_output;
            {
                LOCK(pnode->cs_sendQueue);
                has_output = !pnode->vSendQueue.empty();
            }
            LOCK(pnode->cs_sock);
            if (pnode->hSock == INVALID_SOCKET) continue;
            error.insert(pnode->hSock);
            if (has_output) {
                send.insert(pnode->hSock);
            } else if (!recv_paused) {
                recv.insert(pnode->hSock);
            }
        }
    }
    return !recv.empty() || !send.empty() || !error.empty();
}

#ifdef WIN32
void CConnman::WaitSocketsSelect(std::set<SOCKET>& recv_out, std::set<SOCKET>& send_out, std::set<SOCKET>& error_out)
{
    std::set<SOCKET> recv, send, error;
    BuildInterestSets(recv, send, error);
    ::WaitSocketsSelect(recv, send, error, m_net_interrupt, recv_out, send_out, error_out);
}
#else
void CConnman::WaitSocketsPoll(std::set<SOCKET>& recv_out, std::set<SOCKET>& send_out, std::set<SOCKET>& error_out)
{
    std::set<SOCKET> recv, send, error;
    if (!BuildInterestSets(recv, send, error)) {
        m_net_interrupt.SleepForMillis(50);
        return;
    }
    std::map<SOCKET, short> requests;
    for (SOCKET s : recv) requests[s] |= POLLIN;
    for (SOCKET s : send) requests[s] |= POLLOUT;
    for (SOCKET s : error) requests[s] |= POLLERR | POLLHUP;
    std::vector<struct pollfd> fds;
    fds.reserve(requests.size());
    for (const auto& [sock, events] : requests) {
        struct pollfd pfd {};
        pfd.fd = sock;
        pfd.events = events;
        fds.push_back(pfd);
    }
    if (poll(fds.data(), fds.size(), 50) < 0) return;
    if (m_net_interrupt.IsInterrupted()) return;
    for (const struct pollfd& pfd : fds) {
        if (pfd.revents & POLLIN) recv_out.insert(pfd.fd);
        if (pfd.revents & POLLOUT) send_out.insert(pfd.fd);
        if (pfd.revents & (POLLERR | POLLHUP)) error_out.insert(pfd.fd);
    }
}
#endif

namespace {
bool IsTransientSocketError(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EMSGSIZE || err == EINTR || err == EINPROGRESS;
}
} // namespace

void CConnman::ServiceSockets()
{
    std::set<SOCKET> recv_set, send_set, error_set;
#ifdef WIN32
    WaitSocketsSelect(recv_set, send_set, error_set);
#else
    WaitSocketsPoll(recv_set, send_set, error_set);
#endif
    if (m_net_interrupt.IsInterrupted()) return;

    for (const ListeningSocket& listener : m_listen_sockets) {
        if (listener.socket != INVALID_SOCKET && recv_set.count(listener.socket)) AcceptInbound(listener);
    }

    std::vector<CNode*> peers_copy;
    {
        LOCK(cs_peers);
        peers_copy = vPeers;
        for (CNode* pnode : peers_copy) pnode->AddRef();
    }
    for (CNode* pnode : peers_copy) {
        if (m_net_interrupt.IsInterrupted()) return;

        bool can_recv, can_send, has_error;
        {
            LOCK(pnode->cs_sock);
            if (pnode->hSock == INVALID_SOCKET) continue;
            can_recv = recv_set.count(pnode->hSock) > 0;
            can_send = send_set.count(pnode->hSock) > 0;
            has_error = error_set.count(pnode->hSock) > 0;
        }

        if (can_recv || has_error) {
            char buf[SOCKET_READ_CHUNK];
            ssize_t received;
            int recv_err = 0;
            {
                LOCK(pnode->cs_sock);
                if (pnode->hSock == INVALID_SOCKET) continue;
                received = recv(pnode->hSock, buf, sizeof(buf), MSG_DONTWAIT);
                if (received < 0) recv_err = errno;
            }
            if (received > 0) {
                bool complete = false;
                if (!pnode->ReceiveMsgBytes(buf, static_cast<unsigned int>(received), complete)) {
                    pnode->CloseSocketAndFlag();
                }
                AddBytesReceived(static_cast<uint64_t>(received));
                if (complete) {
                    size_t wire_bytes = 0;
                    for (const CNetMessage& msg : pnode->vRecvPending) wire_bytes += msg.m_wire_size;
                    {
                        LOCK(pnode->cs_processQueue);
                        pnode->vProcessQueue.splice(pnode->vProcessQueue.end(), pnode->vRecvPending);
                        pnode->nProcessQueueBytes += wire_bytes;
                        pnode->fRecvPaused = pnode->nProcessQueueBytes > nRecvQueueLimit;
                    }
                    WakeMessageThread();
                }
            } else if (received == 0) {
                if (!pnode->fMarkedForDisconnect) {
                    LogCategoryFormatted(RADuz::NET, "socket closed for peer=%d\n", pnode->nNodeId);
                }
                pnode->CloseSocketAndFlag();
            } else if (!IsTransientSocketError(recv_err)) {
                if (!pnode->fMarkedForDisconnect) {
                    LogCategoryFormatted(RADuz::NET, "socket recv error for peer=%d: %s\n", pnode->nNodeId,
                                         SocketErrorText(recv_err));
                }
                pnode->CloseSocketAndFlag();
            }
        }

        if (can_send) {
            LOCK(pnode->cs_sendQueue);
            const size_t written = SocketSendData(pnode);
            if (written) AddBytesSent(written);
        }

        CheckInactivity(pnode);
    }
    {
        LOCK(cs_peers);
        for (CNode* pnode : peers_copy) pnode->Release();
    }
}

void CConnman::QueueMessage(CNode* pnode, CSerializedMessage&& msg)
{
    const size_t payload_size = msg.m_payload.size();
    LogCategoryFormatted(RADuz::NET, "sending %s (%d bytes) peer=%d\n", FilterSafeChars(msg.m_message_type),
                         payload_size, pnode->nNodeId);

    std::vector<unsigned char> header;
    pnode->m_transport_out->BuildHeader(msg, header);
    const size_t total = payload_size + header.size();

    size_t written = 0;
    {
        LOCK(pnode->cs_sendQueue);
        const bool optimistic_send = pnode->vSendQueue.empty();
        pnode->mapSendBytesPerMsgCmd[msg.m_message_type] += total;
        pnode->nSendSize += total;
        if (pnode->nSendSize > nSendQueueLimit) pnode->fSendPaused = true;
        pnode->vSendQueue.push_back(std::move(header));
        if (payload_size) pnode->vSendQueue.push_back(std::move(msg.m_payload));
        if (optimistic_send) written = SocketSendData(pnode);
    }
    if (written) AddBytesSent(written);
}

size_t CConnman::SocketSendData(CNode* pnode)
{
    size_t total = 0;
    auto it = pnode->vSendQueue.begin();
    while (it != pnode->vSendQueue.end()) {
        const std::vector<unsigned char>& data = *it;
        assert(data.size() > pnode->nSendOffset);
        ssize_t sent;
        int send_err = 0;
        {
            LOCK(pnode->cs_sock);
            if (pnode->hSock == INVALID_SOCKET) break;
            sent = send(pnode->hSock, data.data() + pnode->nSendOffset, data.size() - pnode->nSendOffset,
                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) send_err = errno;
        }
        if (sent > 0) {
            pnode->nLastSendTime = GetWallClockSeconds();
            pnode->nBytesSent += static_cast<uint64_t>(sent);
            pnode->nSendOffset += static_cast<size_t>(sent);
            total += static_cast<size_t>(sent);
            if (pnode->nSendOffset != data.size()) break; // partial write
            pnode->nSendOffset = 0;
            pnode->nSendSize -= data.size();
            pnode->fSendPaused = pnode->nSendSize > nSendQueueLimit;
            ++it;
        } else {
            if (sent < 0 && !IsTransientSocketError(send_err)) {
                LogFormatted("socket send error %s\n", SocketErrorText(send_err));
                pnode->CloseSocketAndFlag();
            }
            break;
        }
    }
    if (it == pnode->vSendQueue.end()) {
        assert(pnode->nSendOffset == 0);
        assert(pnode->nSendSize == 0);
    }
    pnode->vSendQueue.erase(pnode->vSendQueue.begin(), it);
    return total;
}

bool CConnman::InactivityCheck(const CNode& node, int64_t now, int64_t mock_now_micros) const
{
    if (now - node.nConnectedAt <= nHandshakeTimeoutSecs) return false;
    const int64_t last_recv = node.nLastRecvTime;
    const int64_t last_send = node.nLastSendTime;
    if (last_recv == 0 || last_send == 0) {
        LogCategoryFormatted(RADuz::NET, "socket no message in first %i seconds, %d %d from %d\n", nHandshakeTimeoutSecs,
                             last_recv != 0 ? 1 : 0, last_send != 0 ? 1 : 0, node.nNodeId);
        return true;
    }
    if (now - last_send > TIMEOUT_INTERVAL) {
        LogFormatted("socket sending timeout: %is\n", now - last_send);
        return true;
    }
    const int64_t recv_limit = node.nCommonVersion > 60000 ? TIMEOUT_INTERVAL : OLD_PEER_RECV_TIMEOUT;
    if (now - last_recv > recv_limit) {
        LogFormatted("socket receive timeout: %is\n", now - last_recv);
        return true;
    }
    const int64_t ping_sent = node.m_ping_sent_at;
    if (node.nPingNonce != 0 && ping_sent + TIMEOUT_INTERVAL * 1000000 < mock_now_micros) {
        LogFormatted("ping timeout: %fs\n", 0.000001 * static_cast<double>(mock_now_micros - ping_sent));
        return true;
    }
    if (!node.fHandshakeDone) {
        LogCategoryFormatted(RADuz::NET, "version handshake timeout from %d\n", node.nNodeId);
        return true;
    }
    return false;
}

void CConnman::CheckInactivity(CNode* pnode)
{
    if (InactivityCheck(*pnode, GetWallClockSeconds(), GetMockableMicros())) pnode->fMarkedForDisconnect = true;
}

// ===== inbound acceptance and eviction =====

CSipHasher CConnman::KeyedHasher(uint64_t purpose) const
{
    CSipHasher hasher(nSipKey0, nSipKey1);
    hasher.Write(purpose);
    return hasher;
}

uint64_t CConnman::KeyedNetGroup(const CNetAddr& addr) const
{
    const std::vector<unsigned char> group = addr.GetGroup(m_addr_manager.GetAsmap());
    return KeyedHasher(RANDOMIZER_ID_NETGROUP).Write(group.data(), group.size()).Finish();
}

namespace {
//! Rest of a listener after accept(2) failed for another reason than a missing connection.
constexpr std::chrono::milliseconds P2P_ACCEPT_BACKOFF{500};
LogThrottle g_accept_error_log{std::chrono::seconds{60}, 4};
} // namespace

void CConnman::AcceptInbound(const ListeningSocket& listener)
{
    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    SOCKET sock = accept(listener.socket, reinterpret_cast<struct sockaddr*>(&sockaddr), &len);
    const int accept_err = errno;
    CAddress addr;
    if (sock != INVALID_SOCKET && !addr.FromSockAddr(reinterpret_cast<const struct sockaddr*>(&sockaddr))) {
        LogFormatted("Warning: Unknown socket family\n");
    }

    NetPermissionFlag permissions = listener.permissions;
    MergeWhitelistPermissions(permissions, addr);
    bool legacy_whitelisted = false;
    if (NetPermissionSet::HasFlag(permissions, NetPermissionFlag::Implicit)) {
        NetPermissionSet::ClearFlag(permissions, NetPermissionFlag::Implicit);
        if (g_option_manager.ReadBoolOption("-whitelistforcerelay", DEFAULT_WHITELISTFORCERELAY)) {
            NetPermissionSet::AddFlag(permissions, NetPermissionFlag::ForceRelay);
        }
        if (g_option_manager.ReadBoolOption("-whitelistrelay", DEFAULT_WHITELISTRELAY)) {
            NetPermissionSet::AddFlag(permissions, NetPermissionFlag::Relay);
        }
        NetPermissionSet::AddFlag(permissions, NetPermissionFlag::Mempool);
        NetPermissionSet::AddFlag(permissions, NetPermissionFlag::NoBan);
        legacy_whitelisted = true;
    }

    int inbound_count = 0;
    {
        LOCK(cs_peers);
        for (const CNode* pnode : vPeers) {
            if (pnode->IsInbound()) inbound_count++;
        }
    }
    const int max_inbound = nMaxPeers - nMaxOutboundTotal;

    if (sock == INVALID_SOCKET) {
        if (accept_err != EAGAIN && accept_err != EWOULDBLOCK && accept_err != EINTR && accept_err != ECONNABORTED) {
            // Retrying at once would fail the same way (out of descriptors, say) and spin:
            // the listener rests, and the failure is logged once per rest at most.
            m_accept_paused_until[listener.socket] = std::chrono::steady_clock::now() + P2P_ACCEPT_BACKOFF;
            g_accept_error_log.Log(IsAcceptResourceError(accept_err) ? "resources" : "other",
                                   strprintf("socket error accept failed: %s; not accepting connections for %d ms\n",
                                             SocketErrorText(accept_err), P2P_ACCEPT_BACKOFF.count()));
        }
        return;
    }
    if (AcceptedSocketInFileReserve(sock)) {
        g_accept_error_log.Log("reserve", strprintf("connection from %s dropped: the remaining file descriptors are kept for the node's files\n",
                                                    addr.AsString()));
        CloseSocket(sock);
        return;
    }
    if (!m_network_active) {
        LogFormatted("connection from %s dropped: not accepting new connections\n", addr.AsString());
        CloseSocket(sock);
        return;
    }
    EnableNoDelay(sock);

    const bool noban = NetPermissionSet::HasFlag(permissions, NetPermissionFlag::NoBan);
    if (pBanList && pBanList->AddressBanned(addr) && !noban) {
        LogCategoryFormatted(RADuz::NET, "connection from %s dropped (banned)\n", addr.AsString());
        CloseSocket(sock);
        return;
    }
    const bool discouraged = pBanList && pBanList->CheckDiscouraged(addr);
    if (discouraged && !noban && inbound_count + 1 >= max_inbound) {
        LogCategoryFormatted(RADuz::NET, "connection from %s dropped (discouraged)\n", addr.AsString());
        CloseSocket(sock);
        return;
    }
    if (inbound_count >= max_inbound && !EvictInboundForNew()) {
        LogCategoryFormatted(RADuz::NET, "failed to find an eviction candidate - connection dropped (full)\n");
        CloseSocket(sock);
        return;
    }

    const NodeId id = NextNodeId();
    const uint64_t nonce = KeyedHasher(RANDOMIZER_ID_LOCALHOSTNONCE).Write(static_cast<uint64_t>(id)).Finish();
    const CAddress addr_bind = GetBoundAddress(sock);
    ServiceFlags services = nOurServices;
    if (NetPermissionSet::HasFlag(permissions, NetPermissionFlag::BloomFilter)) {
        services = static_cast<ServiceFlags>(services | NODE_BLOOM);
    }
    const bool via_onion = std::find(m_onion_binds.begin(), m_onion_binds.end(), addr_bind) != m_onion_binds.end();
    CNode* pnode = new CNode(id, services, nChainHeight, sock, addr, KeyedNetGroup(addr), nonce, addr_bind, "",
                             ConnectionType::INBOUND, via_onion);
    pnode->AddRef();
    pnode->m_permissions = permissions;
    pnode->fLegacyWhitelist = legacy_whitelisted;
    pnode->fEvictFirst = discouraged;
    m_msgproc->InitializeNode(pnode);
    LogCategoryFormatted(RADuz::NET, "connection from %s accepted\n", addr.AsString());
    {
        LOCK(cs_peers);
        vPeers.push_back(pnode);
    }
    MixEventIntoRng(static_cast<uint32_t>(id));
}

bool CConnman::EvictInboundForNew()
{
    std::vector<EvictionCandidate> candidates;
    {
        LOCK(cs_peers);
        for (const CNode* node : vPeers) {
            if (!node->IsInbound() || node->fMarkedForDisconnect) continue;
            if (NetPermissionSet::HasFlag(node->m_permissions, NetPermissionFlag::NoBan)) continue;
            bool relays = false;
            bool bloom = false;
            if (node->m_txrelay) {
                LOCK(node->m_txrelay->cs_bloom);
                relays = node->m_txrelay->fRelayTransactions;
                bloom = node->m_txrelay->pBloomFilter != nullptr;
            }
            const ServiceFlags services = node->nPeerServices;
            candidates.push_back(EvictionCandidate{node->nNodeId, node->nConnectedAt, node->nBestPingUsec,
                                                   node->nLastNewBlockTime, node->nLastNewTxTime,
                                                   HasAllDesirableServices(services), relays, bloom,
                                                   node->nNetGroupKey, node->fEvictFirst,
                                                   node->addrRemote.IsLoopback()});
        }
    }
    const std::optional<NodeId> victim = SelectInboundToEvict(std::move(candidates));
    if (!victim) return false;
    LOCK(cs_peers);
    for (CNode* pnode : vPeers) {
        if (pnode->nNodeId == *victim) {
            pnode->fMarkedForDisconnect = true;
            return true;
        }
    }
    return false;
}

// ===== outbound connections =====

void CConnman::OpenNetworkConnection(const CAddress& addr, bool count_failure, CSemaphoreGrant* grant,
                                     const char* dest, ConnectionType conn_type)
{
    assert(conn_type != ConnectionType::INBOUND);
    if (m_net_interrupt.IsInterrupted() || !m_network_active) return;

    if (!dest) {
        if (pBanList && (pBanList->CheckDiscouraged(addr) || pBanList->AddressBanned(addr))) return;
        if (IsOwnAddress(addr)) return;
        if (HasPeerAt(addr)) return;
    } else if (FindByName(dest)) {
        return;
    }

    CNode* pnode = ConnectNode(addr, dest, count_failure, conn_type);
    if (!pnode) return;
    if (grant) grant->MoveTo(pnode->outboundSlot);
    m_msgproc->InitializeNode(pnode);
    LOCK(cs_peers);
    vPeers.push_back(pnode);
}

CNode* CConnman::ConnectNode(CAddress addr_connect, const char* dest, bool count_failure, ConnectionType conn_type)
{
    assert(conn_type != ConnectionType::INBOUND);
    if (!dest) {
        if (IsOwnAddress(addr_connect)) return nullptr;
        if (FindByService(addr_connect)) {
            LogFormatted("Failed to open new connection, already connected\n");
            return nullptr;
        }
    }

    LogCategoryFormatted(RADuz::NET, "trying connection %s lastseen=%.1fhrs\n", dest ? dest : addr_connect.AsString(),
                         dest ? 0.0 : (double)(NetworkAdjustedTime() - addr_connect.nTime) / 3600.0);

    const uint16_t default_port = Params().GetDefaultPort();
    if (dest) {
        std::vector<CService> resolved;
        if (ResolveServices(dest, resolved, default_port, g_name_lookup && !NameProxyConfigured(), 256) &&
            !resolved.empty()) {
            addr_connect = CAddress(resolved[RandomBelow(resolved.size())], NODE_NONE);
            if (!addr_connect.IsWellFormed()) {
                LogCategoryFormatted(RADuz::NET, "Resolver returned invalid address %s for %s\n",
                                     addr_connect.AsString(), dest);
                return nullptr;
            }
            LOCK(cs_peers);
            CNode* existing = FindByService(addr_connect);
            if (existing) {
                existing->SetPeerNameIfEmpty(dest);
                LogFormatted("Failed to open new connection, already connected\n");
                return nullptr;
            }
        }
    }

    bool connected = false;
    SOCKET sock = INVALID_SOCKET;
    proxyType proxy;
    if (addr_connect.IsWellFormed()) {
        bool proxy_failed = false;
        if (GetProxy(addr_connect.EffectiveNetwork(), proxy)) {
            sock = CreateSocket(proxy.proxy);
            if (sock == INVALID_SOCKET) return nullptr;
            connected = ConnectViaProxy(proxy, addr_connect.ToStringIP(), addr_connect.PortNumber(), sock,
                                        g_connect_timeout_ms, proxy_failed);
        } else {
            sock = CreateSocket(addr_connect);
            if (sock == INVALID_SOCKET) return nullptr;
            connected = ConnectDirect(addr_connect, sock, g_connect_timeout_ms, conn_type == ConnectionType::MANUAL);
        }
        if (!proxy_failed) m_addr_manager.RecordAttempt(addr_connect, count_failure);
    } else if (dest && ReadNameProxy(proxy)) {
        sock = CreateSocket(proxy.proxy);
        if (sock == INVALID_SOCKET) return nullptr;
        std::string host;
        int port = default_port;
        SeparateHostPort(std::string(dest), port, host);
        bool proxy_failed = false;
        connected = ConnectViaProxy(proxy, host, static_cast<uint16_t>(port), sock, g_connect_timeout_ms, proxy_failed);
    }
    if (!connected) {
        if (sock != INVALID_SOCKET) CloseSocket(sock);
        return nullptr;
    }

    const NodeId id = NextNodeId();
    const uint64_t nonce = KeyedHasher(RANDOMIZER_ID_LOCALHOSTNONCE).Write(static_cast<uint64_t>(id)).Finish();
    const CAddress addr_bind = GetBoundAddress(sock);
    CNode* pnode = new CNode(id, nOurServices, nChainHeight, sock, addr_connect, KeyedNetGroup(addr_connect), nonce,
                             addr_bind, dest ? dest : "", conn_type, false);
    pnode->AddRef();
    MixEventIntoRng(static_cast<uint32_t>(id));
    return pnode;
}

bool CConnman::NonceIsFresh(uint64_t nonce)
{
    LOCK(cs_peers);
    for (const CNode* pnode : vPeers) {
        if (!pnode->fHandshakeDone && !pnode->IsInbound() && pnode->nVersionNonce == nonce) return false;
    }
    return true;
}

void CConnman::QueueAddrFetch(const std::string& target)
{
    LOCK(cs_addrFetch);
    dqAddrFetch.push_back(target);
}

void CConnman::OpenQueuedAddrFetch()
{
    std::string target;
    {
        LOCK(cs_addrFetch);
        if (dqAddrFetch.empty()) return;
        target = dqAddrFetch.front();
        dqAddrFetch.pop_front();
    }
    CSemaphoreGrant grant(*semOutboundSlots, true);
    if (grant) OpenNetworkConnection(CAddress(), false, &grant, target.c_str(), ConnectionType::ADDR_FETCH);
}

bool CConnman::OpenExtraConnection(const std::string& target, ConnectionType conn_type)
{
    std::optional<int> limit;
    switch (conn_type) {
    case ConnectionType::INBOUND:
    case ConnectionType::MANUAL:
        return false;
    case ConnectionType::OUTBOUND_FULL_RELAY:
        limit = nMaxFullRelayOut;
        break;
    case ConnectionType::BLOCK_RELAY:
        limit = nMaxBlockRelayOut;
        break;
    case ConnectionType::FEELER:
    case ConnectionType::ADDR_FETCH:
        break;
    }
    if (limit) {
        int existing = 0;
        LOCK(cs_peers);
        for (const CNode* pnode : vPeers) {
            if (pnode->m_connection_type == conn_type) existing++;
        }
        if (existing >= *limit) return false;
    }
    if (!semOutboundSlots) return false;
    CSemaphoreGrant grant(*semOutboundSlots, true);
    if (!grant) return false;
    OpenNetworkConnection(CAddress(), false, &grant, target.c_str(), conn_type);
    return true;
}

std::vector<CAddress> CConnman::FixedSeedAddresses() const
{
    std::vector<CAddress> out;
    const std::vector<uint8_t>& seeds = Params().FixedSeeds();
    CDataStream stream(seeds, STREAM_TYPE_NETWORK, PROTOCOL_VERSION | ADDR_V2_STREAM_FLAG);
    FastRandomContext rng;
    const int64_t now = GetMockableSeconds();
    constexpr int64_t ONE_WEEK = 7 * 24 * 60 * 60;
    while (!stream.eof()) {
        CService endpoint;
        stream >> endpoint;
        CAddress addr(endpoint, DesirableServices(NODE_NONE));
        addr.nTime = static_cast<uint32_t>(now - ONE_WEEK - static_cast<int64_t>(rng.randrange(ONE_WEEK)));
        LogCategoryFormatted(RADuz::NET, "Added hardcoded seed: %s\n", addr.AsString());
        out.push_back(addr);
    }
    return out;
}

std::optional<ConnectionType> CConnman::ChooseOutboundType(int full_relay_count, int block_relay_count,
                                                           int64_t now_micros, int64_t& next_feeler, bool& anchor_mode)
{
    anchor_mode = false;
    if (!vAnchors.empty() && block_relay_count < nMaxBlockRelayOut) {
        anchor_mode = true;
        return ConnectionType::BLOCK_RELAY;
    }
    if (full_relay_count < nMaxFullRelayOut) return ConnectionType::OUTBOUND_FULL_RELAY;
    if (block_relay_count < nMaxBlockRelayOut) return ConnectionType::BLOCK_RELAY;
    if (fWantExtraOutbound) return ConnectionType::OUTBOUND_FULL_RELAY;
    if (now_micros > next_feeler) {
        next_feeler = PoissonSendTime(now_micros, FEELER_INTERVAL);
        return ConnectionType::FEELER;
    }
    return std::nullopt;
}

std::optional<CAddress> CConnman::SelectOutboundAddress(ConnectionType conn_type, bool anchor_mode,
                                                        const std::set<std::vector<unsigned char>>& connected_groups,
                                                        int& tries)
{
    const std::vector<bool>& asmap = m_addr_manager.GetAsmap();
    const int64_t adjusted = NetworkAdjustedTime();
    const uint16_t default_port = Params().GetDefaultPort();
    while (!m_net_interrupt.IsInterrupted()) {
        if (anchor_mode) {
            while (!vAnchors.empty()) {
                const CAddress anchor = vAnchors.back();
                vAnchors.pop_back();
                if (!anchor.IsWellFormed() || IsOwnAddress(anchor) || !IsAddrReachable(anchor) ||
                    !HasAllDesirableServices(anchor.nServices) || connected_groups.count(anchor.GetGroup(asmap))) {
                    continue;
                }
                LogCategoryFormatted(RADuz::NET, "Trying to make an anchor connection to %s\n", anchor.AsString());
                return anchor;
            }
        }

        if (++tries > 100) return std::nullopt;

        CAddrInfo candidate;
        if (conn_type == ConnectionType::FEELER) {
            candidate = m_addr_manager.PickTriedCollision();
            if (!candidate.IsWellFormed()) {
                candidate = m_addr_manager.Select(true);
            } else if (HasPeerAt(candidate)) {
                m_addr_manager.Promote(candidate, true, adjusted);
                candidate = m_addr_manager.Select(true);
            }
        } else {
            candidate = m_addr_manager.Select(false);
            if (connected_groups.count(candidate.GetGroup(asmap))) return std::nullopt;
        }

        if (!candidate.IsWellFormed() || IsOwnAddress(candidate)) return std::nullopt;
        if (!IsAddrReachable(candidate)) continue;
        if (adjusted - candidate.nLastAttemptTime < 600 && tries < 30) continue;
        if (conn_type == ConnectionType::FEELER) {
            if (!(candidate.nServices & (NODE_NETWORK | NODE_NETWORK_LIMITED))) continue;
        } else if (!HasAllDesirableServices(candidate.nServices)) {
            continue;
        }
        if (candidate.PortNumber() != default_port && tries < 50) continue;
        return CAddress(candidate);
    }
    return std::nullopt;
}

void CConnman::OpenConnectionsThreadMain(std::vector<std::string> connect_only)
{
    if (!connect_only.empty()) {
        for (int64_t pass = 0; !m_net_interrupt.IsInterrupted(); pass++) {
            OpenQueuedAddrFetch();
            for (const std::string& target : connect_only) {
                OpenNetworkConnection(CAddress(), false, nullptr, target.c_str(), ConnectionType::MANUAL);
                for (int i = 0; i < std::min<int64_t>(pass, 10); i++) {
                    if (!NetSleep(500)) return;
                }
            }
            if (!NetSleep(500)) return;
        }
        return;
    }

    const int64_t start = GetMockableSeconds();
    int64_t next_feeler = PoissonSendTime(start * 1000000, FEELER_INTERVAL);
    while (!m_net_interrupt.IsInterrupted()) {
        OpenQueuedAddrFetch();
        if (!NetSleep(500)) return;

        CSemaphoreGrant grant(*semOutboundSlots);
        if (m_net_interrupt.IsInterrupted()) return;

        if (m_addr_manager.EntryCount() == 0 && GetMockableSeconds() - start > 60 && !s_fixed_seeds_added) {
            LogFormatted("Adding fixed seed nodes as DNS doesn't seem to be available.\n");
            CNetAddr local;
            local.SetInternalName("fixedseeds");
            m_addr_manager.Insert(FixedSeedAddresses(), local);
            s_fixed_seeds_added = true;
        }

        int full_relay = 0;
        int block_relay = 0;
        std::set<std::vector<unsigned char>> connected_groups;
        {
            LOCK(cs_peers);
            for (const CNode* pnode : vPeers) {
                if (pnode->IsFullRelayOutbound()) full_relay++;
                if (pnode->IsBlockRelayOnly()) block_relay++;
                if (!pnode->IsInbound() && !pnode->IsManual()) {
                    connected_groups.insert(pnode->addrRemote.GetGroup(m_addr_manager.GetAsmap()));
                }
            }
        }

        bool anchor_mode = false;
        const std::optional<ConnectionType> conn_type =
            ChooseOutboundType(full_relay, block_relay, GetTimeMicros(), next_feeler, anchor_mode);
        if (!conn_type) continue;

        m_addr_manager.SettleCollisions();
        int tries = 0;
        const std::optional<CAddress> addr = SelectOutboundAddress(*conn_type, anchor_mode, connected_groups, tries);
        if (!addr) continue;

        if (*conn_type == ConnectionType::FEELER) {
            if (!NetSleep(RandomIntBelow(1000))) return;
            LogCategoryFormatted(RADuz::NET, "Making feeler connection to %s\n", addr->AsString());
        }
        const bool count_failure = static_cast<int>(connected_groups.size()) >= std::min(nMaxPeers - 1, 2);
        OpenNetworkConnection(*addr, count_failure, &grant, nullptr, *conn_type);
    }
}

// ===== DNS seeding =====

void CConnman::DnsSeedThreadMain() { QueryDnsSeeds(Params().DNSSeeds()); }

void CConnman::QueryDnsSeeds(std::vector<std::string> seeds)
{
    FastRandomContext rng;
    ShuffleRange(seeds.begin(), seeds.end(), rng);

    int seeds_right_now = 0;
    int found = 0;
    if (g_option_manager.ReadBoolOption("-forcednsseed", DEFAULT_FORCEDNSSEED) || m_addr_manager.EntryCount() == 0) {
        seeds_right_now = static_cast<int>(seeds.size());
    }
    const int64_t pause_seconds = m_addr_manager.EntryCount() >= 1000 ? 300 : 11;

    for (const std::string& seed : seeds) {
        if (seeds_right_now == 0) {
            seeds_right_now += 3;
            if (m_addr_manager.EntryCount() > 0) {
                LogFormatted("Waiting %d seconds before querying DNS seeds.\n", pause_seconds);
                int64_t remaining = pause_seconds;
                while (remaining > 0) {
                    const int64_t step = std::min<int64_t>(11, remaining);
                    if (!NetSleep(step * 1000)) return;
                    remaining -= step;
                    int relay_peers = 0;
                    {
                        LOCK(cs_peers);
                        for (const CNode* pnode : vPeers) {
                            if (pnode->fHandshakeDone && pnode->IsOutboundOrBlockRelayConn()) relay_peers++;
                        }
                    }
                    if (relay_peers >= 2) {
                        if (found > 0) {
                            LogFormatted("%d addresses found from DNS seeds\n", found);
                            LogFormatted("P2P peers available. Finished DNS seeding.\n");
                        } else {
                            LogFormatted("P2P peers available. Skipped DNS seeding.\n");
                        }
                        return;
                    }
                }
            }
        }

        if (m_net_interrupt.IsInterrupted()) return;

        if (!m_network_active) {
            LogFormatted("Waiting for network to be reactivated before querying DNS seeds.\n");
            do {
                if (!NetSleep(1000)) return;
            } while (!m_network_active);
        }

        LogFormatted("Loading addresses from DNS seed %s\n", seed);
        if (NameProxyConfigured()) {
            QueueAddrFetch(seed);
        } else {
            const ServiceFlags wanted = DesirableServices(NODE_NONE);
            const std::string host = strprintf("x%x.%s", static_cast<uint64_t>(wanted), seed);
            CNetAddr source;
            source.SetInternalName(host);
            std::vector<CNetAddr> ips;
            if (ResolveHostAddrs(host, ips, 256, true)) {
                std::vector<CAddress> addrs;
                const uint16_t port = Params().GetDefaultPort();
                for (const CNetAddr& ip : ips) {
                    CAddress addr(CService(ip, port), wanted);
                    addr.nTime = static_cast<uint32_t>(GetMockableSeconds() - 3 * 24 * 60 * 60 -
                                                       static_cast<int64_t>(rng.randrange(4 * 24 * 60 * 60)));
                    addrs.push_back(addr);
                    found++;
                }
                m_addr_manager.Insert(addrs, source);
            } else {
                QueueAddrFetch(seed);
            }
        }
        seeds_right_now--;
    }
    LogFormatted("%d addresses found from DNS seeds\n", found);
}

// ===== the message thread and services for the protocol logic =====

void CConnman::MessageThreadMain()
{
    while (!fStopMessageThread) {
        std::vector<CNode*> peers_copy;
        {
            LOCK(cs_peers);
            peers_copy = vPeers;
            for (CNode* pnode : peers_copy) pnode->AddRef();
        }

        bool more_work = false;
        for (CNode* pnode : peers_copy) {
            if (pnode->fMarkedForDisconnect) continue;
            const bool more = m_msgproc->ProcessMessages(pnode, fStopMessageThread);
            if (more && !pnode->fSendPaused) more_work = true;
            if (fStopMessageThread) return;
            {
                LOCK(pnode->cs_sendLogic);
                m_msgproc->SendMessages(pnode);
            }
            if (fStopMessageThread) return;
        }

        {
            LOCK(cs_peers);
            for (CNode* pnode : peers_copy) pnode->Release();
        }

        WAIT_LOCK(cs_messageWake, lock);
        if (!more_work) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds{100};
            while (!fMessageWake && !fStopMessageThread) {
                if (cvMessageWake.wait_until(lock, deadline) == std::cv_status::timeout) break;
            }
        }
        fMessageWake = false;
    }
}

void CConnman::WakeMessageThread()
{
    {
        LOCK(cs_messageWake);
        fMessageWake = true;
    }
    cvMessageWake.notify_one();
}

int64_t CConnman::NextInboundInvTime(int64_t now, int average_interval_seconds)
{
    if (m_next_inbound_announce < now) {
        m_next_inbound_announce = PoissonSendTime(now, average_interval_seconds);
    }
    return m_next_inbound_announce;
}

namespace {
bool IsPeerReady(const CNode* pnode) { return pnode->fHandshakeDone && !pnode->fMarkedForDisconnect; }
} // namespace

bool CConnman::ForPeer(NodeId id, std::function<bool(CNode*)> func)
{
    LOCK(cs_peers);
    for (CNode* pnode : vPeers) {
        if (pnode->nNodeId == id) return IsPeerReady(pnode) && func(pnode);
    }
    return false;
}

void CConnman::ForEachPeer(const std::function<void(CNode*)>& func)
{
    LOCK(cs_peers);
    for (CNode* pnode : vPeers) {
        if (IsPeerReady(pnode)) func(pnode);
    }
}

int CConnman::CountSurplusOutbound()
{
    int count = 0;
    {
        LOCK(cs_peers);
        for (const CNode* pnode : vPeers) {
            if (pnode->fHandshakeDone && !pnode->fMarkedForDisconnect && pnode->IsOutboundOrBlockRelayConn()) count++;
        }
    }
    return std::max(count - nMaxFullRelayOut - nMaxBlockRelayOut, 0);
}

size_t CConnman::CountNodes(NumConnections flags)
{
    LOCK(cs_peers);
    if (flags == CONNECTIONS_ALL) return vPeers.size();
    size_t count = 0;
    for (const CNode* pnode : vPeers) {
        if (flags & (pnode->IsInbound() ? CONNECTIONS_IN : CONNECTIONS_OUT)) count++;
    }
    return count;
}

bool CConnman::DisconnectById(NodeId id)
{
    LOCK(cs_peers);
    for (CNode* pnode : vPeers) {
        if (pnode->nNodeId == id) {
            pnode->fMarkedForDisconnect = true;
            return true;
        }
    }
    return false;
}

bool CConnman::DisconnectByName(const std::string& name)
{
    LOCK(cs_peers);
    CNode* pnode = FindByName(name);
    if (!pnode) return false;
    pnode->fMarkedForDisconnect = true;
    return true;
}

bool CConnman::DisconnectSubnet(const CSubNet& subnet)
{
    bool matched = false;
    LOCK(cs_peers);
    for (CNode* pnode : vPeers) {
        if (subnet.Match(pnode->addrRemote)) {
            pnode->fMarkedForDisconnect = true;
            matched = true;
        }
    }
    return matched;
}

bool CConnman::DisconnectAddress(const CNetAddr& addr) { return DisconnectSubnet(CSubNet(addr)); }

bool CConnman::AddAddresses(const std::vector<CAddress>& addrs, const CAddress& source, int64_t time_penalty)
{
    return m_addr_manager.Insert(addrs, source, time_penalty);
}

// ===== added nodes and the address-request cache =====

bool CConnman::AddManualNode(const std::string& entry)
{
    LOCK(cs_manualNodes);
    if (std::find(vManualNodes.begin(), vManualNodes.end(), entry) != vManualNodes.end()) return false;
    vManualNodes.push_back(entry);
    return true;
}

bool CConnman::RemoveManualNode(const std::string& entry)
{
    LOCK(cs_manualNodes);
    const auto it = std::find(vManualNodes.begin(), vManualNodes.end(), entry);
    if (it == vManualNodes.end()) return false;
    vManualNodes.erase(it);
    return true;
}

void CConnman::SnapshotNodes(std::vector<CNodeSnapshot>& out)
{
    out.clear();
    const int64_t now_micros = GetMockableMicros();
    LOCK(cs_peers);
    out.reserve(vPeers.size());
    for (CNode* node : vPeers) {
        CNodeSnapshot& s = out.emplace_back();
        s.nodeid = node->nNodeId;
        s.nServices = node->nPeerServices;
        if (node->m_txrelay) {
            {
                LOCK(node->m_txrelay->cs_bloom);
                s.fRelayTxes = node->m_txrelay->fRelayTransactions;
            }
            LOCK(node->m_txrelay->cs_feerate);
            s.minFeeFilter = node->m_txrelay->nPeerFeeFilter;
        }
        s.nLastSend = node->nLastSendTime;
        s.nLastRecv = node->nLastRecvTime;
        s.nLastTXTime = node->nLastNewTxTime;
        s.nLastBlockTime = node->nLastNewBlockTime;
        s.nTimeConnected = node->nConnectedAt;
        s.nTimeOffset = node->nClockOffset;
        s.addrName = node->PeerAddrName();
        s.addrBind = node->addrLocalBind;
        const CService seen = node->SeenLocalAddr();
        if (seen.IsWellFormed()) s.addrLocal = seen.AsString();
        s.m_network = GetNetworkName(node->ArrivalNetwork());
        s.m_mapped_as = node->addrRemote.GetMappedAS(m_addr_manager.GetAsmap());
        s.nVersion = node->nPeerVersion;
        s.cleanSubVer = WITH_LOCK(node->cs_userAgent, return node->strCleanUserAgent);
        s.fInbound = node->IsInbound();
        s.m_manual_connection = node->IsManual();
        s.nStartingHeight = node->nPeerStartHeight;
        {
            LOCK(node->cs_sendQueue);
            s.nSendBytes = node->nBytesSent;
            s.mapSendBytesPerMsgCmd = node->mapSendBytesPerMsgCmd;
        }
        {
            LOCK(node->cs_recvStats);
            s.nRecvBytes = node->nBytesReceived;
            s.mapRecvBytesPerMsgCmd = node->mapRecvBytesPerMsgCmd;
        }
        s.m_permissionFlags = node->m_permissions;
        s.m_legacyWhitelisted = node->fLegacyWhitelist;
        s.m_ping_usec = node->nLastPingUsec;
        s.m_min_ping_usec = node->nBestPingUsec;
        const int64_t ping_sent = node->m_ping_sent_at;
        if (node->nPingNonce != 0 && ping_sent != 0) s.m_ping_wait_usec = now_micros - ping_sent;
        s.m_conn_type_string = node->ConnectionTypeAsString();
    }
}

std::vector<AddedNodeStatus> CConnman::AddedNodeReport()
{
    std::vector<std::string> entries;
    {
        LOCK(cs_manualNodes);
        entries = vManualNodes;
    }

    std::map<CService, bool> by_address;
    std::map<std::string, std::pair<bool, CService>> by_name;
    {
        LOCK(cs_peers);
        for (const CNode* pnode : vPeers) {
            if (pnode->addrRemote.IsWellFormed()) by_address[pnode->addrRemote] = pnode->IsInbound();
            const std::string name = pnode->PeerAddrName();
            if (!name.empty()) by_name[name] = std::make_pair(pnode->IsInbound(), static_cast<const CService&>(pnode->addrRemote));
        }
    }

    std::vector<AddedNodeStatus> report;
    const uint16_t default_port = Params().GetDefaultPort();
    for (const std::string& entry : entries) {
        AddedNodeStatus status{entry, CService(), false, false};
        const CService service = ParseNumericService(entry, default_port);
        if (service.IsWellFormed()) {
            const auto it = by_address.find(service);
            if (it != by_address.end()) {
                status.addrResolved = service;
                status.fConnected = true;
                status.fInbound = it->second;
            }
        } else {
            const auto it = by_name.find(entry);
            if (it != by_name.end()) {
                status.addrResolved = it->second.second;
                status.fConnected = true;
                status.fInbound = it->second.first;
            }
        }
        report.push_back(status);
    }
    return report;
}

void CConnman::AddedNodesThreadMain()
{
    while (true) {
        CSemaphoreGrant grant(*semManualSlots);
        const std::vector<AddedNodeStatus> report = AddedNodeReport();
        bool tried = false;
        for (const AddedNodeStatus& status : report) {
            if (status.fConnected) continue;
            if (!grant && !grant.TryAcquire()) break;
            tried = true;
            OpenNetworkConnection(CAddress(), false, &grant, status.strEntry.c_str(), ConnectionType::MANUAL);
            if (!NetSleep(500)) return;
        }
        if (!NetSleep(tried ? 60000 : 2000)) return;
    }
}

std::vector<CAddress> CConnman::CollectAddresses(size_t max_addresses, size_t max_pct)
{
    std::vector<CAddress> addrs = m_addr_manager.GetAddr(max_addresses, max_pct);
    if (pBanList) {
        addrs.erase(std::remove_if(addrs.begin(), addrs.end(),
                                   [this](const CAddress& addr) {
                                       return pBanList->CheckDiscouraged(addr) || pBanList->AddressBanned(addr);
                                   }),
                    addrs.end());
    }
    return addrs;
}

std::vector<CAddress> CConnman::AddressesForRequestor(CNode& requestor, size_t max_addresses, size_t max_pct)
{
    SOCKET sock;
    {
        LOCK(requestor.cs_sock);
        sock = requestor.hSock;
    }
    const CAddress local = GetBoundAddress(sock);
    const std::vector<unsigned char> local_bytes = local.AddrKeyBytes();
    const uint64_t key = KeyedHasher(RANDOMIZER_ID_ADDRCACHE)
                             .Write(static_cast<uint64_t>(requestor.addrRemote.EffectiveNetwork()))
                             .Write(local_bytes.data(), local_bytes.size())
                             .Finish();
    const int64_t now = GetMockableMicros();
    CachedAddrAnswer& entry = mapAddrAnswerCache[key];
    if (entry.nExpiry < now) {
        entry.vAddrs = CollectAddresses(max_addresses, max_pct);
        entry.nExpiry = now + int64_t{21} * 60 * 60 * 1000000 +
                        static_cast<int64_t>(RandomBelow(6 * 60 * 60 * 1000)) * 1000;
    }
    return entry.vAddrs;
}

// ===== bandwidth and upload target =====

void CConnman::AddBytesReceived(uint64_t bytes)
{
    LOCK(cs_recvTotals);
    nTotalRecv += bytes;
}

void CConnman::AddBytesSent(uint64_t bytes)
{
    LOCK(cs_sendTotals);
    nTotalSent += bytes;
    const uint64_t now = static_cast<uint64_t>(GetTime());
    if (nCycleStart + nUploadCycleSecs < now) {
        nCycleStart = now;
        nCycleBytesSent = bytes;
    } else {
        nCycleBytesSent += bytes;
    }
}

uint64_t CConnman::BytesReceivedTotal()
{
    LOCK(cs_recvTotals);
    return nTotalRecv;
}

uint64_t CConnman::BytesSentTotal()
{
    LOCK(cs_sendTotals);
    return nTotalSent;
}

uint64_t CConnman::OutboundLimitBytes()
{
    LOCK(cs_sendTotals);
    return nUploadTargetBytes;
}

uint64_t CConnman::OutboundTimeframe()
{
    LOCK(cs_sendTotals);
    return nUploadCycleSecs;
}

void CConnman::SetUploadTarget(uint64_t bytes)
{
    LOCK(cs_sendTotals);
    nUploadTargetBytes = bytes;
}

void CConnman::SetUploadCycle(uint64_t seconds)
{
    LOCK(cs_sendTotals);
    if (nUploadCycleSecs != seconds) nCycleStart = static_cast<uint64_t>(GetTime());
    nUploadCycleSecs = seconds;
}

uint64_t CConnman::TimeLeftInCycle()
{
    LOCK(cs_sendTotals);
    if (nUploadTargetBytes == 0) return 0;
    if (nCycleStart == 0) return nUploadCycleSecs;
    const uint64_t now = static_cast<uint64_t>(GetTime());
    const uint64_t cycle_end = nCycleStart + nUploadCycleSecs;
    return cycle_end < now ? 0 : cycle_end - now;
}

uint64_t CConnman::OutboundBytesLeft()
{
    LOCK(cs_sendTotals);
    if (nUploadTargetBytes == 0) return 0;
    return nCycleBytesSent >= nUploadTargetBytes ? 0 : nUploadTargetBytes - nCycleBytesSent;
}

bool CConnman::OutboundLimitReached(bool historical)
{
    LOCK(cs_sendTotals);
    if (nUploadTargetBytes == 0) return false;
    if (!historical) return nCycleBytesSent >= nUploadTargetBytes;
    const uint64_t reserve = (TimeLeftInCycle() / 600) * HISTORICAL_BLOCK_RESERVE;
    if (reserve >= nUploadTargetBytes) return true;
    return nCycleBytesSent >= nUploadTargetBytes - reserve;
}
