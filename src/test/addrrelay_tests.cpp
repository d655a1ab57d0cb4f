// Address relay through the peer manager: message size limits and the
// awaited getaddr reply, the per-peer token bucket, the choice of the day's
// relay peers and the single cached "getaddr" answer.

#include <net_processing.h>

#include <test/util/peer_harness.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <set>

namespace {

// Tests connect nodes through the harness, drive address relay with messages or with a direct
// call, and then read the effect from the node's own fields, its address queue or the peer
// manager's statistics.
class addrrelay_tests : public PeerManagerTestBase
{
protected:
    /** count fresh routable IPv4 addresses with network service, timed now. */
    static std::vector<CAddress> Fresh(size_t count, uint32_t first = 0)
    {
        std::vector<CAddress> out;
        for (uint32_t i = first; i < first + count; i++) {
            const std::string ip = strprintf("11.%u.%u.%u", (i >> 16) & 0xff, (i >> 8) & 0xff, (i & 0xff) + 1);
            CAddress addr = Ipv4(ip.c_str(), 9333, NODE_NETWORK);
            // The timestamp comes from the mockable clock, so with a fixed mock time the addresses
            // are zero seconds old when sent.
            addr.nTime = static_cast<uint32_t>(GetTime());
            out.push_back(addr);
        }
        return out;
    }
    // Returns a snapshot, so a test has to call it again after each message to see new counts.
    CPeerSyncStats Stats(CNode* node)
    {
        CPeerSyncStats stats;
        EXPECT_TRUE(peerman->GetPeerSyncStats(node->nNodeId, stats));
        return stats;
    }
    // Scans the addresses still waiting to be sent to this node, so it has to be asked before the
    // queue is cleared.
    static bool Queued(CNode* node, const CAddress& addr)
    {
        for (const CAddress& queued : node->vAddrQueue) {
            if (queued == addr) return true;
        }
        return false;
    }
};

struct SizeCase {
    size_t count;
    int score;
    bool still_awaiting;
};

TEST_F(addrrelay_tests, SizeLimitAndTheAwaitedReply)
{
    // 1001 is one over the limit: the message costs 20 points and is dropped whole, so the awaited
    // reply stays open. 1000 is accepted but, being full, doesn't end the wait; 999 does.
    const std::vector<SizeCase> cases = {{1001, 20, true}, {1000, 0, true}, {999, 0, false}};
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.count);
        CNode* node = Connect();
        // Guards the later check: without the flag set at the start, the 999 case would pass
        // without anything having been cleared.
        ASSERT_TRUE(node->fAwaitingAddrReply);
        Send(node, NetMsgType::ADDR, Fresh(c.count));
        EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), c.score);
        EXPECT_EQ(node->fAwaitingAddrReply, c.still_awaiting);
        // The outbound peer got 1000 extra tokens with our "getaddr": every address is processed.
        EXPECT_EQ(Stats(node).m_addr_processed, c.score ? 0u : c.count);
    }
    // Block-relay-only connections are ignored whatever the size.
    CNode* block_only = Connect(ConnectionType::BLOCK_RELAY);
    Send(block_only, NetMsgType::ADDR, Fresh(1001));
    EXPECT_EQ(peerman->MisbehaviourScore(block_only->nNodeId), 0);
}

TEST_F(addrrelay_tests, FreshInboundPeerHasOneToken)
{
    // The clock is frozen so that no tokens refill between the sends. With one token, 10 addresses
    // split into 1 processed and 9 rate limited.
    const int64_t start = GetTime();
    SetMockTime(start);
    CNode* plain = Connect(ConnectionType::INBOUND);
    Send(plain, NetMsgType::ADDR, Fresh(10));
    EXPECT_EQ(Stats(plain).m_addr_processed, 1u);
    EXPECT_EQ(Stats(plain).m_addr_rate_limited, 9u);

    // The Addr permission lifts the bucket: the same 10 addresses from an equally new inbound peer
    // all pass.
    CNode* allowed = Connect(ConnectionType::INBOUND, PROTOCOL_VERSION, ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB),
                             NetPermissionFlag::Addr);
    Send(allowed, NetMsgType::ADDR, Fresh(10, 100));
    EXPECT_EQ(Stats(allowed).m_addr_processed, 10u);
    EXPECT_EQ(Stats(allowed).m_addr_rate_limited, 0u);

    // Tokens refill at 0.1 per second.
    SetMockTime(start + 30);
    // 30 seconds at 0.1 per second add 3 tokens. The counter is cumulative, so 1 + 3 = 4 of the 20
    // addresses sent have been processed.
    Send(plain, NetMsgType::ADDR, Fresh(10, 200));
    EXPECT_EQ(Stats(plain).m_addr_processed, 4u);
}

TEST_F(addrrelay_tests, SmallFreshMessagesAreRelayedLargeOnesNot)
{
    // The permission keeps the token bucket out of this test, so an empty queue can only come from
    // the relay rules.
    CNode* sender = Connect(ConnectionType::INBOUND, PROTOCOL_VERSION, ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB),
                            NetPermissionFlag::Addr);
    std::vector<CNode*> others;
    for (int i = 0; i < 4; i++) others.push_back(Connect(ConnectionType::INBOUND));
    auto queued_total = [&] {
        size_t n = 0;
        for (CNode* node : others) n += node->vAddrQueue.size();
        n += sender->vAddrQueue.size();
        return n;
    };
    // Eleven addresses in one message are too many for relay, although each is fresh; the single
    // address sent next is relayed.
    Send(sender, NetMsgType::ADDR, Fresh(11));
    EXPECT_EQ(queued_total(), 0u);
    // A reachable address goes to exactly two peers (the sender knows its own and is never queued it).
    const std::vector<CAddress> one = Fresh(1, 500);
    Send(sender, NetMsgType::ADDR, one);
    size_t holders = 0;
    for (CNode* node : others) holders += Queued(node, one[0]);
    // The lower bound is one because a place in the choice may fall to the sender, which isn't
    // among the counted nodes.
    EXPECT_GE(holders, 1u);
    EXPECT_LE(holders, 2u);
    EXPECT_FALSE(Queued(sender, one[0]));
    // A stale address is stored but not relayed.
    for (CNode* node : others) node->vAddrQueue.clear();
    std::vector<CAddress> stale = Fresh(1, 600);
    // One second past ten minutes is already too old for relay.
    stale[0].nTime = static_cast<uint32_t>(GetTime() - 601);
    Send(sender, NetMsgType::ADDR, stale);
    EXPECT_EQ(queued_total(), 0u);
}

TEST_F(addrrelay_tests, SameTwoRelayPeersAllDay)
{
    CNode* sender = Connect(ConnectionType::BLOCK_RELAY);
    std::vector<CNode*> peers;
    for (int i = 0; i < 6; i++) {
        peers.push_back(Connect(ConnectionType::INBOUND, PROTOCOL_VERSION, ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB),
                                NetPermissionFlag::Addr));
    }
    const CAddress base = Fresh(1, 700)[0];
    // Asks which peers are chosen at a given time. The queues are emptied first, since holders
    // left from an earlier call would otherwise be counted again, and the address is re-stamped so
    // that its age stays zero.
    auto chosen_at = [&](int64_t time) {
        SetMockTime(time);
        CAddress addr = base;
        addr.nTime = static_cast<uint32_t>(time);
        for (CNode* node : peers) node->vAddrQueue.clear();
        RelayAddressToPeers(addr, true, *connman);
        std::set<NodeId> out;
        for (CNode* node : peers) {
            if (Queued(node, addr)) out.insert(node->nNodeId);
        }
        return out;
    };
    (void)sender;
    // The choice changes where (time + address hash) crosses a multiple of one day.
    const uint64_t hash = base.Hash64();
    int64_t start = 1700000000;
    // Moves start forward until start + hash is a multiple of 86400. With a remainder of 1000,
    // 85400 seconds are added; with a remainder of 0, a whole day is, which also ends on a
    // boundary.
    start += 86400 - int64_t((uint64_t(start) + hash) % 86400);
    const std::set<NodeId> first = chosen_at(start);
    ASSERT_EQ(first.size(), 2u);
    // 86399 is the last second before the next multiple, so the whole window has to give the same
    // set.
    for (int64_t offset : {int64_t(1), int64_t(3600), int64_t(43200), int64_t(86399)}) {
        EXPECT_EQ(chosen_at(start + offset), first) << offset;
    }
    bool changed = false;
    // Another day can pick the same pair again, as six peers form only 15 pairs. Up to 20 days are
    // tried, and the first difference ends the loop.
    for (int day = 1; day <= 20 && !changed; day++) changed = chosen_at(start + day * 86400) != first;
    EXPECT_TRUE(changed);
}

TEST_F(addrrelay_tests, OneCachedGetAddrAnswerPerInboundPeer)
{
    std::vector<CAddress> stored;
    for (const CAddress& addr : Fresh(200, 1000)) stored.push_back(addr);
    connman->AddAddresses(stored, Ipv4("12.0.0.1"), 0);
    // Sends one request, runs the send side so that queued addresses go out, and collects them
    // from both message formats. ADDRV2 payloads decode only with the extra stream flag. Sorting
    // lets two answers be compared whatever their order.
    auto answer = [&](CNode* node) {
        Send(node, NetMsgType::GETADDR);
        SendMessagesTo(node);
        std::vector<CAddress> out;
        for (const SentMessage& m : Sent(node)) {
            if (m.type == NetMsgType::ADDR || m.type == NetMsgType::ADDRV2) {
                const int version = PROTOCOL_VERSION | (m.type == NetMsgType::ADDRV2 ? ADDR_V2_STREAM_FLAG : 0);
                for (const CAddress& a : Decode<std::vector<CAddress>>(m, version)) out.push_back(a);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    CNode* first = Connect(ConnectionType::INBOUND);
    const std::vector<CAddress> got = answer(first);
    ASSERT_FALSE(got.empty());
    // At most 23% of the 200 stored addresses are given out, which is 46. The multiplication comes
    // first, as 23 / 100 in integers would be 0.
    EXPECT_LE(got.size(), 200u * 23 / 100);
    // A repeated request on the same connection is ignored.
    EXPECT_TRUE(answer(first).empty());
    // Another inbound peer on the same network gets the cached answer.
    EXPECT_EQ(answer(Connect(ConnectionType::INBOUND)), got);
    // Outbound peers get no answer at all, so the cache plays no part here.
    EXPECT_TRUE(answer(Connect(ConnectionType::OUTBOUND_FULL_RELAY)).empty());
}

} // namespace
