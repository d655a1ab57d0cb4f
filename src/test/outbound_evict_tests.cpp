// Outbound peers behind our tip, the stale-tip test and the eviction of the
// surplus outbound peer, on the peer harness with mock time.

#include <net_processing.h>

#include <chain.h>
#include <test/util/peer_harness.h>
#include <util/time.h>

#include <gtest/gtest.h>

namespace {

class outbound_evict_tests : public PeerManagerTestBase
{
protected:
    int64_t now{0};

    void SetUp() override
    {
        PeerManagerTestBase::SetUp();
        chain->Mine(10);
        LeaveIbd();
        now = GetTime();
    }
    /** Runs the chain-sync timeout at t; true when "getheaders" went out. */
    bool Consider(CNode* node, int64_t t)
    {
        Sent(node);
        {
            LOCK(g_chain_mutex);
            peerman->ConsiderEviction(*node, t);
        }
        return Find(Sent(node), NetMsgType::GETHEADERS).has_value();
    }
    /** A handshaken peer whose initial headers sync has started. */
    CNode* Syncing(ConnectionType type)
    {
        CNode* node = Connect(type);
        SendMessagesTo(node);
        Sent(node);
        return node;
    }
    void Announce(CNode* node, const CBlockIndex* pindex)
    {
        Send(node, NetMsgType::INV, std::vector<CInv>{CInv(MSG_BLOCK, pindex->GetBlockHash())});
        Sent(node);
    }
};

TEST_F(outbound_evict_tests, PeerBehindGetsTwentyMinutesThenGetheadersThenTwoMinutes)
{
    CNode* behind = Syncing(ConnectionType::OUTBOUND_FULL_RELAY);
    ASSERT_TRUE(peerman->GetNodeStateView(behind->nNodeId).sync_started);
    EXPECT_FALSE(Consider(behind, now));
    EXPECT_FALSE(Consider(behind, now + 1200));
    EXPECT_TRUE(Consider(behind, now + 1201));
    EXPECT_FALSE(Consider(behind, now + 1201 + 120));
    EXPECT_FALSE(behind->fMarkedForDisconnect);
    EXPECT_FALSE(Consider(behind, now + 1201 + 121));
    EXPECT_TRUE(behind->fMarkedForDisconnect);
}

TEST_F(outbound_evict_tests, PeersAtOurWorkInboundAndUnsyncedAreLeftAlone)
{
    CNode* level = Syncing(ConnectionType::OUTBOUND_FULL_RELAY);
    Announce(level, chain->Tip());
    CNode* inbound = Syncing(ConnectionType::INBOUND);
    CNode* unsynced = Connect(ConnectionType::OUTBOUND_FULL_RELAY);
    ASSERT_FALSE(peerman->GetNodeStateView(unsynced->nNodeId).sync_started);
    for (CNode* node : {level, inbound, unsynced}) {
        for (int64_t t : {now, now + 1201, now + 1400, now + 5000}) EXPECT_FALSE(Consider(node, t));
        EXPECT_FALSE(node->fMarkedForDisconnect);
    }
}

TEST_F(outbound_evict_tests, ReachingTheBenchmarkButNotTheNewTipRearms)
{
    CNode* peer = Syncing(ConnectionType::BLOCK_RELAY);
    const CBlockIndex* benchmark = chain->Tip();
    EXPECT_FALSE(Consider(peer, now));
    chain->Mine(1);
    Announce(peer, benchmark);
    EXPECT_FALSE(Consider(peer, now + 600));
    // The deadline moved to now + 600 + 1200.
    EXPECT_FALSE(Consider(peer, now + 1201));
    EXPECT_FALSE(Consider(peer, now + 1800));
    EXPECT_TRUE(Consider(peer, now + 1801));
    // Catching up with our tip clears the timeout.
    Announce(peer, chain->Tip());
    EXPECT_FALSE(Consider(peer, now + 5000));
    EXPECT_FALSE(peer->fMarkedForDisconnect);
}

TEST_F(outbound_evict_tests, StaleTipAsksForAnExtraOutboundPeer)
{
    // The last block connected at now; spacing 150 s makes the tip possibly stale after 450 s.
    auto block = std::make_shared<CBlock>();
    peerman->BlockConnected(block, chain->Tip());
    SetMockTime(now + 1000);
    peerman->StaleTipAndEvictionCheck();
    EXPECT_TRUE(connman->WantsExtraOutboundPeer());
    // A new block; the next test (150 s later, not earlier) clears the flag.
    peerman->BlockConnected(block, chain->Tip());
    SetMockTime(now + 1100);
    peerman->StaleTipAndEvictionCheck();
    EXPECT_TRUE(connman->WantsExtraOutboundPeer());
    SetMockTime(now + 1151);
    peerman->StaleTipAndEvictionCheck();
    EXPECT_FALSE(connman->WantsExtraOutboundPeer());
    // With networking off the flag is never set.
    connman->SetNetworkActive(false);
    SetMockTime(now + 5000);
    peerman->StaleTipAndEvictionCheck();
    EXPECT_FALSE(connman->WantsExtraOutboundPeer());
}

TEST_F(outbound_evict_tests, SurplusPeerWithTheOldestAnnouncementIsDropped)
{
    // No outbound slots are configured, so every outbound peer is surplus.
    CNode* older = Connect(ConnectionType::OUTBOUND_FULL_RELAY);
    CNode* newer = Connect(ConnectionType::OUTBOUND_FULL_RELAY);
    CNode* block_only = Connect(ConnectionType::BLOCK_RELAY);
    // Connection times are wall-clock seconds, so the three may differ by one; the age checked is the chosen peer's.
    const int64_t connected = newer->nConnectedAt;
    ASSERT_LE(older->nConnectedAt, connected);
    connman->SetTryAnotherOutboundPeer(true);
    auto evict = [&](int64_t t) {
        LOCK(g_chain_mutex);
        peerman->EvictExtraOutboundPeers(t);
    };
    // Equal announcement times: the newer full-relay peer is chosen, but kept while young.
    evict(connected + 30);
    EXPECT_FALSE(newer->fMarkedForDisconnect);
    EXPECT_TRUE(connman->WantsExtraOutboundPeer());
    evict(connected + 31);
    EXPECT_TRUE(newer->fMarkedForDisconnect);
    EXPECT_FALSE(connman->WantsExtraOutboundPeer());
    evict(connected + 31);
    EXPECT_TRUE(older->fMarkedForDisconnect);
    // Block-relay-only connections are never chosen.
    evict(connected + 31);
    EXPECT_FALSE(block_only->fMarkedForDisconnect);
}

} // namespace
