// Services for the protocol logic: the message thread, per-peer iteration,
// counts and disconnection, added nodes, address answers and the upload target.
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
            const bool more = m_options.pMessageHandler->ProcessMessages(pnode, fStopMessageThread);
            if (more && !pnode->fSendPaused) more_work = true;
            if (fStopMessageThread) return;
            {
                LOCK(pnode->cs_sendLogic);
                m_options.pMessageHandler->SendMessages(pnode);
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
    return std::max(count - m_options.nMaxFullRelayOut - m_options.nMaxBlockRelayOut, 0);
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
    if (m_options.pBanList) {
        addrs.erase(std::remove_if(addrs.begin(), addrs.end(),
                                   [this](const CAddress& addr) {
                                       return m_options.pBanList->CheckDiscouraged(addr) || m_options.pBanList->AddressBanned(addr);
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
