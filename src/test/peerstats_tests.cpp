// The protocol statistics of a peer as "getpeerinfo" and the GUI read them.

#include <net_processing.h>

#include <chain.h>
#include <test/util/peer_harness.h>

#include <gtest/gtest.h>

namespace {

class peerstats_tests : public PeerManagerTestBase
{
};

TEST_F(peerstats_tests, RowsOfAFreshAnAnnouncingAndAGonePeer)
{
    chain->Mine(5);
    CNode* fresh = Connect(ConnectionType::INBOUND);
    CPeerSyncStats stats;
    ASSERT_TRUE(peerman->GetPeerSyncStats(fresh->nNodeId, stats));
    // A height of -1 means no block is known yet for this peer, which keeps it apart from height
    // 0, the genesis block.
    EXPECT_EQ(stats.m_sync_height, -1);
    EXPECT_EQ(stats.m_common_height, -1);
    EXPECT_TRUE(stats.m_heights_in_flight.empty());
    EXPECT_EQ(stats.m_misbehaviour_score, 0);

    CNode* busy = Connect(ConnectionType::OUTBOUND_FULL_RELAY);
    // Announcing the tip's parent, a block we already have, is enough to set the sync height one
    // below our tip; no headers need to follow.
    Send(busy, NetMsgType::INV, std::vector<CInv>{CInv(MSG_BLOCK, chain->Tip()->pprev->GetBlockHash())});
    peerman->Misbehaving(busy->nNodeId, 7, "test");
    // The outbound peer got 1000 address tokens with our "getaddr".
    CAddress addr = Ipv4("11.0.0.1", 9333, NODE_NETWORK);
    addr.nTime = static_cast<uint32_t>(GetTime());
    CAddress servicesless = Ipv4("11.0.0.2", 9333, NODE_NONE);
    // Two addresses are sent but one is counted as processed: the entry without service flags is
    // passed over, and it is not counted as rate limited either.
    Send(busy, NetMsgType::ADDR, std::vector<CAddress>{addr, servicesless});
    CPeerSyncStats row;
    ASSERT_TRUE(peerman->GetPeerSyncStats(busy->nNodeId, row));
    EXPECT_EQ(row.m_sync_height, chain->Tip()->nHeight - 1);
    EXPECT_EQ(row.m_misbehaviour_score, 7);
    EXPECT_EQ(row.m_addr_processed, 1u);
    EXPECT_EQ(row.m_addr_rate_limited, 0u);

    // An id with no peer behind it makes the call return false.
    CPeerSyncStats none;
    EXPECT_FALSE(peerman->GetPeerSyncStats(9999, none));
}

} // namespace
