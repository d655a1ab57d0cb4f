// Address relay: "addr"/"addrv2" with their rate limit, "getaddr" answers and
// the choice of peers a gossiped address is relayed to.
#include <net_processing.h>
#include <net_processing_state.h>

using namespace peerlogic;

// Takes in address lists from peers, spends a token bucket held per peer on them, and passes the
// survivors two ways: fresh ones from short unsolicited messages are gossiped to one or two peers,
// and reachable ones go to the connection manager in one batch. Relay targets come from a keyed
// hash, so the choice is stable for a while and needs no stored table. Answers to "getaddr" leave
// through the same PushAddress queue as the gossip.
void RelayAddressToPeers(const CAddress& addr, bool reachable, CConnman& connman)
{
    if (!reachable && !(addr.IsIPv4Net() || addr.IsIPv6() || addr.IsOnionNet())) return;
    const uint64_t hash = addr.Hash64();
    // The address hash is added to the time before the division, so each address changes its
    // targets at its own moment; until then repeats of it reach the same peers.
    const CSipHasher hasher = connman.KeyedHasher(RANDOMIZER_ID_ADDRESS_RELAY)
                                  .Write(hash << 32)
                                  .Write((uint64_t(GetTime()) + hash) / ADDRESS_RELAY_PERIOD);
    const unsigned int wanted = reachable ? 2 : 1 + (hasher.Finish() & 1);
    FastRandomContext rng;
    std::array<std::pair<uint64_t, CNode*>, 2> best{{{0, nullptr}, {0, nullptr}}};
    connman.ForEachPeer([&](CNode* pnode) {
        if (pnode->IsBlockRelayOnly()) return;
        const uint64_t key = CSipHasher(hasher).Write(uint64_t(pnode->nNodeId)).Finish();
        // Keeps the two highest keys. Keys 5, 9, 7 in turn give best = {5}, then {9, 5}, then {9,
        // 7}.
        if (key > best[0].first) {
            if (wanted == 2) best[1] = best[0];
            best[0] = {key, pnode};
        } else if (wanted == 2 && key > best[1].first) {
            best[1] = {key, pnode};
        }
    });
    for (unsigned int i = 0; i < wanted && best[i].second; i++) best[i].second->PushAddress(addr, rng);
}

void PeerManager::HandleAddr(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext& ctx)
{
    PeerRef peer = m_state->FindPeer(pfrom.nNodeId);
    if (!peer) return;
    std::vector<CAddress> addrs;
    if (ctx.type == NetMsgType::ADDRV2) {
        const int version = vRecv.GetVersion();
        vRecv.SetVersion(version | ADDR_V2_STREAM_FLAG);
        vRecv >> addrs;
        vRecv.SetVersion(version);
    } else {
        vRecv >> addrs;
    }
    if (pfrom.IsBlockRelayOnly()) return;
    if (addrs.size() > MAX_ADDR_TO_SEND) {
        Misbehaving(pfrom.nNodeId, 20, strprintf("%s message size = %u", ctx.type, addrs.size()));
        return;
    }
    const int64_t now = NetworkAdjustedTime();
    const int64_t fresh_since = now - ADDRESS_FRESH_SECONDS;
    const int64_t now_micros = GetMockableMicros();
    // Tokens grow with elapsed time up to the cap. A balance already above the cap is left alone,
    // since the min would cut it.
    if (peer->m_addr_token_bucket < MAX_ADDR_TO_SEND) {
        const int64_t elapsed = std::max<int64_t>(now_micros - peer->m_addr_token_time, 0);
        peer->m_addr_token_bucket =
            std::min<double>(peer->m_addr_token_bucket + elapsed / 1000000.0 * MAX_ADDR_RATE_PER_SECOND, MAX_ADDR_TO_SEND);
    }
    peer->m_addr_token_time = now_micros;
    const bool rate_limited = !NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Addr);

    // Shuffled so that the sender's order does not decide which addresses the rate limit drops.
    ShuffleRange(addrs.begin(), addrs.end(), FastRandomContext());
    std::vector<CAddress> keep;
    uint64_t processed = 0;
    uint64_t limited = 0;
    for (CAddress& addr : addrs) {
        if (ctx.interrupt) return;
        // Peers with the Addr permission go on with an empty bucket. A token is spent before the
        // filters below, so filtered addresses cost one too.
        if (peer->m_addr_token_bucket < 1.0) {
            if (rate_limited) {
                limited++;
                continue;
            }
        } else {
            peer->m_addr_token_bucket -= 1.0;
        }
        if (!MayHaveAddressDatabase(addr.nServices) && !HasAllDesirableServices(addr.nServices)) continue;
        if (addr.nTime <= 100000000 || addr.nTime > now + ADDRESS_FRESH_SECONDS) addr.nTime = now - 5 * 24 * 60 * 60;
        pfrom.AddAddressKnown(addr);
        if (m_banman && (m_banman->CheckDiscouraged(addr) || m_banman->AddressBanned(addr))) continue;
        processed++;
        const bool reachable = IsAddrReachable(addr);
        // The size tested is that of the whole message, rate-limited entries included. Replies to
        // our own "getaddr" are not gossiped.
        if (addr.nTime > fresh_since && !pfrom.fAwaitingAddrReply && addrs.size() <= MAX_ADDR_RELAY_SIZE &&
            addr.IsPubliclyRoutable()) {
            RelayAddressToPeers(addr, reachable, m_connman);
        }
        if (reachable) keep.push_back(addr);
    }
    peer->m_addr_processed += processed;
    peer->m_addr_rate_limited += limited;
    LogCategoryFormatted(RADuz::NET, "Received addr: %u addresses (%u processed, %u rate-limited) from peer=%d\n",
                         addrs.size(), processed, limited, pfrom.nNodeId);
    m_connman.AddAddresses(keep, pfrom.addrRemote, 2 * 60 * 60);
    // A full message may be followed by more of the same reply; a shorter one ends it.
    if (addrs.size() < MAX_ADDR_TO_SEND) pfrom.fAwaitingAddrReply = false;
    if (pfrom.IsAddrFetch()) pfrom.fMarkedForDisconnect = true;
}

void PeerManager::HandleGetAddr(CNode& pfrom, Peer&, CDataStream&, const MessageContext&)
{
    if (!pfrom.IsInbound()) {
        LogCategoryFormatted(RADuz::NET, "Ignoring \"getaddr\" from %s connection. peer=%d\n",
                             pfrom.ConnectionTypeAsString(), pfrom.nNodeId);
        return;
    }
    if (pfrom.fAnsweredGetAddr) {
        LogCategoryFormatted(RADuz::NET, "Ignoring repeated \"getaddr\". peer=%d\n", pfrom.nNodeId);
        return;
    }
    pfrom.fAnsweredGetAddr = true;
    // Gossip still queued for this peer is dropped to make room for the answer.
    pfrom.vAddrQueue.clear();
    const std::vector<CAddress> addrs =
        NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Addr)
            ? m_connman.CollectAddresses(MAX_ADDR_TO_SEND, GETADDR_MAX_PCT)
            : m_connman.AddressesForRequestor(pfrom, MAX_ADDR_TO_SEND, GETADDR_MAX_PCT);
    FastRandomContext rng;
    for (const CAddress& addr : addrs) pfrom.PushAddress(addr, rng);
}
