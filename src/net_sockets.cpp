// The socket thread: waiting on sockets, receiving and sending bytes,
// inactivity checks, and the acceptance of inbound connections with the
// eviction that makes room for them.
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

// ===== the socket thread =====

void CConnman::SocketThreadMain()
{
    // The interrupt is checked once per round, so a stop takes effect when the current round ends;
    // on the poll path the wait inside a round lasts at most 50 ms.
    while (!m_net_interrupt.IsInterrupted()) {
        DropDisconnectedNodes();
        ReportConnectionCount();
        ServiceSockets();
    }
}

// Fills the three sets with the sockets worth waiting on and returns false when there are none,
// which lets the poll path sleep instead of polling nothing. A peer with queued output is watched
// for writing and not for reading, so a peer that does not drain its replies cannot keep feeding
// in new requests.
bool CConnman::BuildInterestSets(std::set<SOCKET>& recv, std::set<SOCKET>& send, std::set<SOCKET>& error)
{
    const auto now = std::chrono::steady_clock::now();
    for (const ListeningSocket& listener : m_listen_sockets) {
        const auto paused = m_accept_paused_until.find(listener.socket);
        if (paused != m_accept_paused_until.end()) {
            // A resting listener stays out of the set. Its pending connection would otherwise make
            // the wait return at once, round after round, until the rest is over.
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
            // The error set holds every open peer socket, including one that is paused for
            // receiving and has nothing to send, so a hang-up is still noticed there.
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
    // The call below needs its leading :: to reach the free function; inside the class the member
    // of the same name would hide it.
    BuildInterestSets(recv, send, error);
    ::WaitSocketsSelect(recv, send, error, m_net_interrupt, recv_out, send_out, error_out);
}
#else
void CConnman::WaitSocketsPoll(std::set<SOCKET>& recv_out, std::set<SOCKET>& send_out, std::set<SOCKET>& error_out)
{
    std::set<SOCKET> recv, send, error;
    if (!BuildInterestSets(recv, send, error)) {
        // With nothing to wait for, the round still has to take some time, or the socket thread
        // would spin. The sleep is made on the interrupt object so that a shutdown can cut it
        // short.
        m_net_interrupt.SleepForMillis(50);
        return;
    }
    // The map merges the wishes for one socket into a single pollfd. A socket in both recv and
    // error, for example, ends up with POLLIN | POLLERR | POLLHUP.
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
    // On failure, an interrupting signal included, the output sets stay empty. ServiceSockets then
    // runs a round in which no socket is ready but the inactivity checks still take place.
    if (poll(fds.data(), fds.size(), 50) < 0) return;
    if (m_net_interrupt.IsInterrupted()) return;
    for (const struct pollfd& pfd : fds) {
        if (pfd.revents & POLLIN) recv_out.insert(pfd.fd);
        if (pfd.revents & POLLOUT) send_out.insert(pfd.fd);
        if (pfd.revents & (POLLERR | POLLHUP)) error_out.insert(pfd.fd);
    }
}
#endif

// One round: wait, accept, then receive, send and check each peer. Received bytes go through
// ReceiveMsgBytes into vRecvPending and from there to vProcessQueue for the message thread; output
// queued by QueueMessage leaves through SocketSendData.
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
        // One connection is taken per ready listener and round. Others still waiting make the
        // listener readable again in the next round.
        if (listener.socket != INVALID_SOCKET && recv_set.count(listener.socket)) AcceptInbound(listener);
    }

    std::vector<CNode*> peers_copy;
    {
        // The socket work runs on a copy so that cs_peers is not held across recv and send. The
        // references are taken under the same lock as the copy, leaving no gap in which a copied
        // peer is not yet counted as in use.
        LOCK(cs_peers);
        peers_copy = vPeers;
        for (CNode* pnode : peers_copy) pnode->AddRef();
    }
    for (CNode* pnode : peers_copy) {
        if (m_net_interrupt.IsInterrupted()) return;

        bool can_recv, can_send, has_error;
        {
            LOCK(pnode->cs_sock);
            // Another thread may close the socket between the wait and this point, so hSock is
            // read under cs_sock, and read again before recv because the lock is released in
            // between.
            if (pnode->hSock == INVALID_SOCKET) continue;
            can_recv = recv_set.count(pnode->hSock) > 0;
            can_send = send_set.count(pnode->hSock) > 0;
            has_error = error_set.count(pnode->hSock) > 0;
        }

        // An error also leads to recv, since that call reports what happened: a negative result
        // with an error code, or zero for a closed connection. Both are handled below.
        if (can_recv || has_error) {
            char buf[SOCKET_READ_CHUNK];
            ssize_t received;
            int recv_err = 0;
            {
                LOCK(pnode->cs_sock);
                if (pnode->hSock == INVALID_SOCKET) continue;
                // MSG_DONTWAIT keeps the thread from blocking when the readiness is stale or came
                // from the error set alone. The error code is fetched straight after the call,
                // before another call can overwrite it.
                received = recv(pnode->hSock, buf, sizeof(buf), MSG_DONTWAIT);
                if (received < 0) recv_err = LastSocketError();
            }
            if (received > 0) {
                bool complete = false;
                // A refusal closes the socket but does not leave the branch: the bytes are still
                // counted, and if complete was set the finished messages are still handed over.
                if (!pnode->ReceiveMsgBytes(buf, static_cast<unsigned int>(received), complete)) {
                    pnode->CloseSocketAndFlag();
                }
                AddBytesReceived(static_cast<uint64_t>(received));
                if (complete) {
                    size_t wire_bytes = 0;
                    // The sum has to be made before the splice, which empties vRecvPending. It
                    // also keeps the walk over the list outside cs_processQueue.
                    for (const CNetMessage& msg : pnode->vRecvPending) wire_bytes += msg.m_wire_size;
                    {
                        LOCK(pnode->cs_processQueue);
                        pnode->vProcessQueue.splice(pnode->vProcessQueue.end(), pnode->vRecvPending);
                        pnode->nProcessQueueBytes += wire_bytes;
                        // Reading pauses once the queue is above the limit, not at it. With a
                        // limit of 1000 and 900 bytes queued, a message of 150 gives 1050 and
                        // pauses the peer, while one of 100 does not. BuildInterestSets acts on
                        // the flag in a later round.
                        pnode->fRecvPaused = pnode->nProcessQueueBytes > m_options.nRecvQueueLimit;
                    }
                    WakeMessageThread();
                }
            } else if (received == 0) {
                // Zero bytes means the peer shut down its side. A peer already marked for
                // disconnection is closed without the log line, as its end was expected.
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
            // SocketSendData walks and erases vSendQueue and relies on its caller to hold this
            // lock.
            LOCK(pnode->cs_sendQueue);
            const size_t written = SocketSendData(pnode);
            if (written) AddBytesSent(written);
        }

        // Runs for silent peers as well, since a peer without traffic is the very case the
        // timeouts are for.
        CheckInactivity(pnode);
    }
    {
        LOCK(cs_peers);
        for (CNode* pnode : peers_copy) pnode->Release();
    }
}

// Queues header and payload as separate buffers and, if nothing was waiting, tries to send them at
// once on the calling thread. The sizes are taken first because both buffers are moved into the
// queue, and the header with its checksum is built before the lock is taken to keep the locked
// part short.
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
        // This must be read before the pushes below. If output is already waiting, the socket
        // thread is watching for writability and will send this message in its turn.
        const bool optimistic_send = pnode->vSendQueue.empty();
        pnode->mapSendBytesPerMsgCmd[msg.m_message_type] += total;
        pnode->nSendSize += total;
        if (pnode->nSendSize > m_options.nSendQueueLimit) pnode->fSendPaused = true;
        pnode->vSendQueue.push_back(std::move(header));
        // An empty payload must not be queued: SocketSendData asserts that each buffer is longer
        // than the send offset, which an empty one can't satisfy even at offset 0.
        if (payload_size) pnode->vSendQueue.push_back(std::move(msg.m_payload));
        if (optimistic_send) written = SocketSendData(pnode);
    }
    if (written) AddBytesSent(written);
}

// Sends from the front of the queue until it is empty, the kernel takes less than offered, or an
// error occurs, and returns the bytes written. The caller holds cs_sendQueue; cs_sock is taken
// just around each send. nSendOffset is the part of the front buffer already sent.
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
            sent = send(pnode->hSock, reinterpret_cast<const char*>(data.data()) + pnode->nSendOffset,
                        data.size() - pnode->nSendOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) send_err = LastSocketError();
        }
        if (sent > 0) {
            pnode->nLastSendTime = GetWallClockSeconds();
            pnode->nBytesSent += static_cast<uint64_t>(sent);
            pnode->nSendOffset += static_cast<size_t>(sent);
            total += static_cast<size_t>(sent);
            if (pnode->nSendOffset != data.size()) break; // partial write
            pnode->nSendOffset = 0;
            // nSendSize shrinks by whole buffers. Take a 24-byte header and a 100-byte payload:
            // after 60 bytes are sent, the header is done, nSendOffset is 36 and nSendSize has
            // gone from 124 to 100, where it stays until the payload is finished.
            pnode->nSendSize -= data.size();
            pnode->fSendPaused = pnode->nSendSize > m_options.nSendQueueLimit;
            ++it;
        } else {
            // A transient error, such as a full kernel buffer, leaves the data and the offset in
            // place for a later attempt. Other errors close the socket.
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
    // Drops the buffers that went out completely; a partly sent one is where the iterator stopped,
    // so it stays at the front and matches nSendOffset.
    pnode->vSendQueue.erase(pnode->vSendQueue.begin(), it);
    return total;
}

bool CConnman::InactivityCheck(const CNode& node, int64_t now, int64_t mock_now_micros) const
{
    // New peers get a grace period. With a timeout of 60 and a connection made at second 1000,
    // nothing is checked up to second 1060, and from 1061 on the tests below apply.
    if (now - node.nConnectedAt <= m_options.nHandshakeTimeoutSecs) return false;
    const int64_t last_recv = node.nLastRecvTime;
    const int64_t last_send = node.nLastSendTime;
    // Zero stands for no traffic yet, so this test must come before the subtractions below, which
    // would otherwise measure from time zero.
    if (last_recv == 0 || last_send == 0) {
        LogCategoryFormatted(RADuz::NET, "socket no message in first %i seconds, %d %d from %d\n", m_options.nHandshakeTimeoutSecs,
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
    // Ping times are in microseconds and follow the mockable clock, unlike the seconds used above,
    // hence the factor. A nonzero nonce means a ping is still unanswered; without that condition
    // an old, answered ping would count as a timeout.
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
    // This just sets the flag; the socket is not closed here.
    if (InactivityCheck(*pnode, GetWallClockSeconds(), GetMockableMicros())) pnode->fMarkedForDisconnect = true;
}

// ===== inbound acceptance and eviction =====

CSipHasher CConnman::KeyedHasher(uint64_t purpose) const
{
    // Writing the purpose first keeps the uses apart: the same input hashed for net groups and for
    // nonces gives unrelated results, although both share the two keys.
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

// Takes one connection from the listener and either closes it or turns it into a peer in vPeers.
// The refusals come before the CNode is created, so up to that point closing the socket is the
// only cleanup.
void CConnman::AcceptInbound(const ListeningSocket& listener)
{
    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    SOCKET sock = accept(listener.socket, reinterpret_cast<struct sockaddr*>(&sockaddr), &len);
    // Read at once, because the address conversion and logging that follow may change the error
    // code before it is examined.
    const int accept_err = LastSocketError();
    CAddress addr;
    if (sock != INVALID_SOCKET && !addr.FromSockAddr(reinterpret_cast<const struct sockaddr*>(&sockaddr))) {
        LogFormatted("Warning: Unknown socket family\n");
    }

    NetPermissionFlag permissions = listener.permissions;
    MergeWhitelistPermissions(permissions, addr);
    bool legacy_whitelisted = false;
    // Implicit is a placeholder that is replaced by concrete flags here. With m_whitelist_relay on
    // and m_whitelist_force_relay off, it becomes Relay, Mempool and NoBan.
    if (NetPermissionSet::HasFlag(permissions, NetPermissionFlag::Implicit)) {
        NetPermissionSet::ClearFlag(permissions, NetPermissionFlag::Implicit);
        if (m_options.m_whitelist_force_relay) {
            NetPermissionSet::AddFlag(permissions, NetPermissionFlag::ForceRelay);
        }
        if (m_options.m_whitelist_relay) {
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
    // Slots for outbound peers are set aside. With nMaxPeers at 125 and nMaxOutboundTotal at 11,
    // inbound peers may fill 114.
    const int max_inbound = m_options.nMaxPeers - nMaxOutboundTotal;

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
    if (m_options.pBanList && m_options.pBanList->AddressBanned(addr) && !noban) {
        LogCategoryFormatted(RADuz::NET, "connection from %s dropped (banned)\n", addr.AsString());
        CloseSocket(sock);
        return;
    }
    const bool discouraged = m_options.pBanList && m_options.pBanList->CheckDiscouraged(addr);
    // A discouraged address is still let in while there is room, but is refused one slot early:
    // with 114 slots it is turned away from 113 inbound peers on. NoBan overrides this as it does
    // a ban.
    if (discouraged && !noban && inbound_count + 1 >= max_inbound) {
        LogCategoryFormatted(RADuz::NET, "connection from %s dropped (discouraged)\n", addr.AsString());
        CloseSocket(sock);
        return;
    }
    // Eviction merely marks a victim, which remains in vPeers for now, so the inbound count can
    // exceed the maximum for a while.
    if (inbound_count >= max_inbound && !EvictInboundForNew()) {
        LogCategoryFormatted(RADuz::NET, "failed to find an eviction candidate - connection dropped (full)\n");
        CloseSocket(sock);
        return;
    }

    const NodeId id = NextNodeId();
    const uint64_t nonce = KeyedHasher(RANDOMIZER_ID_LOCALHOSTNONCE).Write(static_cast<uint64_t>(id)).Finish();
    const CAddress addr_bind = GetBoundAddress(sock);
    ServiceFlags services = m_options.nOurServices;
    if (NetPermissionSet::HasFlag(permissions, NetPermissionFlag::BloomFilter)) {
        services = static_cast<ServiceFlags>(services | NODE_BLOOM);
    }
    // Decided by the local address the connection came in on, not by the remote one.
    const bool via_onion = std::find(m_options.m_onion_binds.begin(), m_options.m_onion_binds.end(), addr_bind) != m_options.m_onion_binds.end();
    CNode* pnode = new CNode(id, services, nChainHeight, sock, addr, KeyedNetGroup(addr), nonce, addr_bind, "",
                             ConnectionType::INBOUND, via_onion);
    pnode->AddRef();
    pnode->m_permissions = permissions;
    pnode->fLegacyWhitelist = legacy_whitelisted;
    pnode->fEvictFirst = discouraged;
    // The peer is fully set up and known to the message handler before it enters vPeers, where
    // other threads can find it.
    m_options.pMessageHandler->InitializeNode(pnode);
    LogCategoryFormatted(RADuz::NET, "connection from %s accepted\n", addr.AsString());
    {
        LOCK(cs_peers);
        vPeers.push_back(pnode);
    }
    MixEventIntoRng(static_cast<uint32_t>(id));
}

// Picks an inbound peer to give up for a new one and marks it. Candidates are copied under
// cs_peers, but the choice is made without the lock, which is why the victim is carried as an id
// and not as a pointer.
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
            // Without m_txrelay a peer neither relays transactions nor has a filter, so both
            // values stay false.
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
    // The chosen peer left vPeers while the choice was being made. That counts as a failure, and
    // AcceptInbound drops the new connection.
    return false;
}
