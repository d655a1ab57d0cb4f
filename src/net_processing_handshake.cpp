// The handshake and the connection settings a peer announces: "version",
// "verack", "wtxidrelay", "sendaddrv2", "sendheaders", "sendcmpct", and the
// "ping"/"pong" exchange.
#include <net_processing.h>
#include <net_processing_state.h>

using namespace peerlogic;

void PeerManager::SendVersionMessage(CNode& pnode, int64_t now_seconds)
{
    const ServiceFlags services = pnode.nServicesOffered;
    const uint64_t nonce = pnode.nVersionNonce;
    const int start_height = pnode.nOurStartHeight;
    const NodeId id = pnode.nNodeId;
    const CAddress addr = pnode.addrRemote;

    // The peer's address is echoed only if it is publicly routable, not a proxy and fits the old
    // address format. Otherwise an empty address is sent that keeps just the service bits.
    const CAddress addr_you = addr.IsPubliclyRoutable() && !IsProxyAddress(addr) && addr.IsAddrV1Compatible()
                                  ? addr
                                  : CAddress(CService(), addr.nServices);
    const CAddress addr_me(CService(), services);
    // Asks for transaction announcements only if the node relays transactions and this connection
    // has relay state. On a block-relay connection the flag is therefore false.
    const bool relay = m_options.relay_transactions && pnode.m_txrelay != nullptr;

    m_connman.QueueMessage(&pnode, MakeMessage(HANDSHAKE_SER_VERSION, NetMsgType::VERSION, PROTOCOL_VERSION, uint64_t(services),
                                               now_seconds, addr_you, addr_me, nonce, m_options.user_agent, start_height, relay));
    if (IsLogCategoryOn(RADuz::NET)) {
        if (g_log_ips) {
            LogFormatted("send version message: version %d, blocks=%d, us=%s, them=%s, peer=%d\n", PROTOCOL_VERSION,
                         start_height, addr_me.AsString(), addr_you.AsString(), id);
        } else {
            LogFormatted("send version message: version %d, blocks=%d, us=%s, peer=%d\n", PROTOCOL_VERSION, start_height,
                         addr_me.AsString(), id);
        }
    }
}

void PeerManager::HandleVersion(CNode& pfrom, Peer& peer, CDataStream& vRecv, const MessageContext&)
{
    // nPeerVersion stays zero until a version message has been accepted, so a nonzero value marks
    // a repeat. The repeat is penalised and changes no settings.
    if (pfrom.nPeerVersion != 0) {
        Misbehaving(pfrom.nNodeId, 1, "redundant version message");
        return;
    }
    int32_t version;
    uint64_t services_raw;
    int64_t time;
    CAddress addr_me;
    vRecv >> version >> services_raw >> time >> addr_me;
    const ServiceFlags services = ServiceFlags(services_raw);
    // Comes before the checks that may disconnect, so the address manager learns the announced
    // services even when the peer is then dropped.
    if (!pfrom.IsInbound()) {
        m_connman.m_addr_manager.UpdateServices(pfrom.addrRemote, services);
    }
    if (pfrom.ExpectServicesFromConn() && !HasAllDesirableServices(services)) {
        LogCategoryFormatted(RADuz::NET,
                             "peer=%d does not offer the expected services (%08x offered, %08x expected); disconnecting\n",
                             pfrom.nNodeId, services, DesirableServices(services));
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    if (version < MIN_PEER_PROTO_VERSION) {
        LogCategoryFormatted(RADuz::NET, "peer=%d using obsolete version %i; disconnecting\n", pfrom.nNodeId, version);
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    // These defaults stand if the message ends early, since each later field is read only while
    // data remains. A message that stops after the first address leaves the start height at -1 and
    // relay switched on.
    uint64_t nonce = 1;
    std::string clean_agent;
    int32_t start_height = -1;
    bool relay = true;
    if (!vRecv.empty()) {
        CAddress addr_from;
        vRecv >> addr_from >> nonce;
    }
    if (!vRecv.empty()) {
        std::string agent;
        // The length is limited while reading, and the text is filtered before it is stored or
        // logged, because the peer chooses it freely.
        vRecv >> LIMITED_STRING(agent, 256);
        clean_agent = FilterSafeChars(agent);
    }
    if (!vRecv.empty()) vRecv >> start_height;
    if (!vRecv.empty()) {
        uint8_t relay_byte;
        vRecv >> relay_byte;
        relay = relay_byte != 0;
    }
    // An inbound nonce that this node itself sent out means it has connected to itself. The test
    // comes before the reply, so no version message goes back on such a connection.
    if (pfrom.IsInbound() && !m_connman.NonceIsFresh(nonce)) {
        LogFormatted("connected to self at %s, disconnecting\n", pfrom.addrRemote.AsString());
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    if (pfrom.IsInbound()) {
        if (addr_me.IsPubliclyRoutable()) MarkLocalSeen(addr_me);
        // An inbound peer gets this node's version only now, after its own message has passed the
        // checks above.
        SendVersionMessage(pfrom, NetworkAdjustedTime());
    }
    // Later messages depend on what both sides understand. The lower number is taken, so a peer
    // announcing a newer protocol is still spoken to in PROTOCOL_VERSION.
    const int common = std::min(int(version), PROTOCOL_VERSION);
    pfrom.nCommonVersion = common;
    pfrom.nPeerVersion = version;
    // Both messages must go out before "verack". The handlers below disconnect a peer that sends
    // them once the handshake is done.
    if (version >= WTXID_RELAY_VERSION) {
        Push(pfrom, 0, NetMsgType::WTXIDRELAY);
        Push(pfrom, 0, NetMsgType::SENDADDRV2);
    }
    Push(pfrom, 0, NetMsgType::VERACK);

    pfrom.nPeerServices = services;
    pfrom.SetLocalAddrAsSeen(addr_me);
    {
        LOCK(pfrom.cs_userAgent);
        pfrom.strCleanUserAgent = clean_agent;
    }
    pfrom.nPeerStartHeight = start_height;
    pfrom.fLightClient = (services & (NODE_NETWORK | NODE_NETWORK_LIMITED)) == 0;
    pfrom.fLimitedServing = (services & (NODE_NETWORK | NODE_NETWORK_LIMITED)) == NODE_NETWORK_LIMITED;
    if (pfrom.m_txrelay) {
        LOCK(pfrom.m_txrelay->cs_bloom);
        pfrom.m_txrelay->fRelayTransactions = relay;
    }
    if (services & NODE_WITNESS) {
        LOCK(g_chain_mutex);
        NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
        state->m_has_witness = true;
        if (services & NODE_MWEB) state->m_has_mweb = true;
    }
    {
        LOCK(g_chain_mutex);
        NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
        // The old contribution is subtracted before the flag is recomputed and added again, which
        // keeps the total equal to the number of flagged peers. The new value depends on
        // fLightClient, so that field has to be set first.
        m_state->m_preferred_download_peers -= state->m_preferred_download;
        state->m_preferred_download =
            (!pfrom.IsInbound() || NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::NoBan)) &&
            !pfrom.IsAddrFetch() && !pfrom.fLightClient;
        m_state->m_preferred_download_peers += state->m_preferred_download;
    }
    if (!pfrom.IsInbound() && !pfrom.IsBlockRelayOnly()) {
        if (g_listen && !InIbd()) {
            CAddress addr = LocalAddressFor(pfrom.addrRemote, pfrom.nServicesOffered);
            FastRandomContext rng;
            if (addr.IsPubliclyRoutable()) {
                LogCategoryFormatted(RADuz::NET, "ProcessMessages: advertising address %s\n", addr.AsString());
                pfrom.PushAddress(addr, rng);
            } else if (PeerSeenAddrUsable(pfrom)) {
                addr.SetIP(addr_me);
                LogCategoryFormatted(RADuz::NET, "ProcessMessages: advertising address %s\n", addr.AsString());
                pfrom.PushAddress(addr, rng);
            }
        }
        Push(pfrom, 0, NetMsgType::GETADDR);
        pfrom.fAwaitingAddrReply = true;
        // The reply to "getaddr" can bring many addresses at once. The extra 1000 tokens keep the
        // rate limit from discarding the answer that was just asked for.
        peer.m_addr_token_bucket += 1000.0;
    }
    if (!pfrom.IsInbound()) m_connman.m_addr_manager.Promote(pfrom.addrRemote, true, NetworkAdjustedTime());

    const bool logips = g_log_ips;
    LogCategoryFormatted(RADuz::NET, "receive version message: %s: version %d, blocks=%d, us=%s, peer=%d%s\n",
                         clean_agent, version, start_height, addr_me.AsString(), pfrom.nNodeId,
                         logips ? (", peeraddr=" + pfrom.addrRemote.AsString()) : std::string());
    // A negative time is raised to zero first, which also keeps the subtraction from overflowing.
    // A peer clock at 1000030 against 1000000 here gives an offset of 30 seconds.
    const int64_t offset = std::max<int64_t>(time, 0) - GetTime();
    pfrom.nClockOffset = offset;
    AddTimeSample(pfrom.addrRemote, offset);
    if (version <= FINAL_ALERT_VERSION) {
        CSerializedMessage alert;
        alert.m_message_type = "alert";
        alert.m_payload = FinalAlertPayload();
        m_connman.QueueMessage(&pfrom, std::move(alert));
    }
    // A feeler connection only tests whether an address answers, so it ends here, after the
    // address has been promoted.
    if (pfrom.IsFeeler()) pfrom.fMarkedForDisconnect = true;
}

void PeerManager::HandleVerack(CNode& pfrom, Peer&, CDataStream&, const MessageContext&)
{
    // A second "verack" is ignored; otherwise the announcements below would be sent again.
    if (pfrom.fHandshakeDone) return;
    if (!pfrom.IsInbound()) {
        {
            LOCK(g_chain_mutex);
            m_state->GetNodeState(pfrom.nNodeId)->m_currently_connected = true;
        }
        const bool logips = g_log_ips;
        LogFormatted("New outbound peer connected: version: %d, blocks=%d, peer=%d%s (%s)\n", pfrom.nPeerVersion.load(),
                     pfrom.nPeerStartHeight.load(), pfrom.nNodeId,
                     logips ? strprintf(", peeraddr=%s", pfrom.addrRemote.AsString()) : std::string(),
                     pfrom.m_txrelay ? "full-relay" : "block-relay");
    }
    if (pfrom.nCommonVersion >= SENDHEADERS_VERSION) Push(pfrom, 0, NetMsgType::SENDHEADERS);
    if (pfrom.nCommonVersion >= SHORT_IDS_BLOCKS_VERSION) {
        // Versions are offered from highest to lowest, because a receiver that works like
        // HandleSendCmpct settles on the first one it can use.
        if (pfrom.nServicesOffered & NODE_MWEB) Push(pfrom, 0, NetMsgType::SENDCMPCT, false, uint64_t(3));
        if (pfrom.nServicesOffered & NODE_WITNESS) Push(pfrom, 0, NetMsgType::SENDCMPCT, false, uint64_t(2));
        Push(pfrom, 0, NetMsgType::SENDCMPCT, false, uint64_t(1));
    }
    pfrom.fHandshakeDone = true;
}

void PeerManager::HandleWtxidRelay(CNode& pfrom, Peer&, CDataStream&, const MessageContext&)
{
    // The choice of announcement ids has to be fixed before the handshake ends, so a late message
    // costs the peer its connection.
    if (pfrom.fHandshakeDone) {
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    if (pfrom.nCommonVersion >= WTXID_RELAY_VERSION) {
        LOCK(g_chain_mutex);
        NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
        // A repeated message must not raise m_wtxid_relay_peers again, as the counter stands for
        // peers and not for messages.
        if (!state->m_relays_wtxid) {
            state->m_relays_wtxid = true;
            m_state->m_wtxid_relay_peers++;
        }
    }
}

void PeerManager::HandleSendAddrV2(CNode& pfrom, Peer&, CDataStream&, const MessageContext&)
{
    if (pfrom.fHandshakeDone) {
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    pfrom.fWantsAddrV2 = true;
}

void PeerManager::HandleSendHeaders(CNode& pfrom, Peer&, CDataStream&, const MessageContext&)
{
    // Has no handshake check, so a peer may switch to header announcements at any time.
    LOCK(g_chain_mutex);
    m_state->GetNodeState(pfrom.nNodeId)->m_prefers_headers = true;
}

void PeerManager::HandleSendCmpct(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    bool announce = false;
    uint64_t version = 0;
    vRecv >> announce >> version;
    const ServiceFlags ours = pfrom.nServicesOffered;
    const bool usable = version == 1 || (version == 2 && (ours & NODE_WITNESS)) || (version == 3 && (ours & NODE_MWEB));
    if (!usable) return;
    LOCK(g_chain_mutex);
    NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
    // The first usable version fixes the form for this peer. If this node offers MWEB and the peer
    // sends 3, 2, 1, then 3 sets both flags and the later two change neither.
    if (!state->m_provides_header_and_ids) {
        state->m_provides_header_and_ids = true;
        state->m_cmpct_witness = version > 1;
        state->m_cmpct_mweb = version > 2;
    }
    // The announce flag is taken only from a message of the fixed version, so an offer for another
    // version cannot turn high-bandwidth mode on or off.
    if (state->m_cmpct_witness == (version > 1) && state->m_cmpct_mweb == (version > 2)) {
        state->m_prefers_header_and_ids = announce;
    }
    // True once the peer has named the highest version this node offers.
    // MaybeSetPeerAsAnnouncingHeaderAndIDs refuses peers without it. It is not reset by a later
    // message with a lower version.
    if (!state->m_cmpct_version_ok) {
        if (ours & NODE_MWEB) {
            state->m_cmpct_version_ok = version == 3;
        } else if (ours & NODE_WITNESS) {
            state->m_cmpct_version_ok = version == 2;
        } else {
            state->m_cmpct_version_ok = version == 1;
        }
    }
}

void PeerManager::HandlePing(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    // Peers at or below this version send pings without a nonce and expect no answer, so nothing
    // is read or sent for them.
    if (pfrom.nCommonVersion > BIP0031_VERSION) {
        uint64_t nonce = 0;
        vRecv >> nonce;
        Push(pfrom, 0, NetMsgType::PONG, nonce);
    }
}

// Compares the returned nonce with nPingNonce, where zero means that no ping is outstanding. The
// finished flag decides whether the current ping is given up or kept waiting.
void PeerManager::HandlePong(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext& ctx)
{
    const size_t avail = vRecv.size();
    bool finished = false;
    std::string problem;
    uint64_t nonce = 0;
    if (avail < sizeof(nonce)) {
        problem = "Short payload";
        finished = true;
    } else {
        vRecv >> nonce;
        if (pfrom.nPingNonce == 0) {
            problem = "Unsolicited pong without ping";
        } else if (nonce == pfrom.nPingNonce) {
            finished = true;
            // Both times are in microseconds. A ping sent at 5000000 and answered at 5080000 gives
            // 80000, which also becomes the best time if it is lower than the earlier one.
            const int64_t rtt = ctx.receive_time - pfrom.m_ping_sent_at;
            if (rtt < 0) {
                problem = "Timing mishap";
            } else {
                pfrom.nLastPingUsec = rtt;
                pfrom.nBestPingUsec = std::min(pfrom.nBestPingUsec.load(), rtt);
            }
        } else if (nonce == 0) {
            problem = "Nonce zero";
            finished = true;
        } else {
            // The pong may belong to an earlier ping, so finished stays false and the current ping
            // keeps waiting for its own answer.
            problem = "Nonce mismatch";
        }
    }
    if (!problem.empty()) {
        LogCategoryFormatted(RADuz::NET, "pong peer=%d: %s, %x expected, %x received, %u bytes\n", pfrom.nNodeId, problem,
                             pfrom.nPingNonce.load(), nonce, avail);
    }
    // Cleared only after the log line above, which still prints the expected nonce.
    if (finished) pfrom.nPingNonce = 0;
}
