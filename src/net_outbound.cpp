// Outbound connections: opening them, the choice of connection type and
// address, extra and address-fetch connections, and DNS seeding.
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

// ===== outbound connections =====

void CConnman::OpenNetworkConnection(const CAddress& addr, bool count_failure, CSemaphoreGrant* grant,
                                     const char* dest, ConnectionType conn_type)
{
    assert(conn_type != ConnectionType::INBOUND);
    if (m_net_interrupt.IsInterrupted() || !m_network_active) return;

    if (!dest) {
        if (m_options.pBanList && (m_options.pBanList->CheckDiscouraged(addr) || m_options.pBanList->AddressBanned(addr))) return;
        if (IsOwnAddress(addr)) return;
        if (HasPeerAt(addr)) return;
    } else if (FindByName(dest)) {
        return;
    }

    CNode* pnode = ConnectNode(addr, dest, count_failure, conn_type);
    if (!pnode) return;
    if (grant) grant->MoveTo(pnode->outboundSlot);
    m_options.pMessageHandler->InitializeNode(pnode);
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
        if (ResolveServices(dest, resolved, default_port, m_options.m_name_lookup && !NameProxyConfigured(), 256) &&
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
                                        m_options.m_connect_timeout_ms, proxy_failed);
        } else {
            sock = CreateSocket(addr_connect);
            if (sock == INVALID_SOCKET) return nullptr;
            connected = ConnectDirect(addr_connect, sock, m_options.m_connect_timeout_ms, conn_type == ConnectionType::MANUAL);
        }
        if (!proxy_failed) m_addr_manager.RecordAttempt(addr_connect, count_failure);
    } else if (dest && ReadNameProxy(proxy)) {
        sock = CreateSocket(proxy.proxy);
        if (sock == INVALID_SOCKET) return nullptr;
        std::string host;
        int port = default_port;
        SeparateHostPort(std::string(dest), port, host);
        bool proxy_failed = false;
        connected = ConnectViaProxy(proxy, host, static_cast<uint16_t>(port), sock, m_options.m_connect_timeout_ms, proxy_failed);
    }
    if (!connected) {
        if (sock != INVALID_SOCKET) CloseSocket(sock);
        return nullptr;
    }

    const NodeId id = NextNodeId();
    const uint64_t nonce = KeyedHasher(RANDOMIZER_ID_LOCALHOSTNONCE).Write(static_cast<uint64_t>(id)).Finish();
    const CAddress addr_bind = GetBoundAddress(sock);
    CNode* pnode = new CNode(id, m_options.nOurServices, nChainHeight, sock, addr_connect, KeyedNetGroup(addr_connect), nonce,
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
        limit = m_options.nMaxFullRelayOut;
        break;
    case ConnectionType::BLOCK_RELAY:
        limit = m_options.nMaxBlockRelayOut;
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
    if (!vAnchors.empty() && block_relay_count < m_options.nMaxBlockRelayOut) {
        anchor_mode = true;
        return ConnectionType::BLOCK_RELAY;
    }
    if (full_relay_count < m_options.nMaxFullRelayOut) return ConnectionType::OUTBOUND_FULL_RELAY;
    if (block_relay_count < m_options.nMaxBlockRelayOut) return ConnectionType::BLOCK_RELAY;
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
        const bool count_failure = static_cast<int>(connected_groups.size()) >= std::min(m_options.nMaxPeers - 1, 2);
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
    if (m_options.m_force_dns_seed || m_addr_manager.EntryCount() == 0) {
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
