// Inbound eviction: which peers the selection protects and which one it drops.
#include <net.h>

#include <test/util/connman.h>

#include <gtest/gtest.h>

namespace {

/** Candidates that differ only in id, connection time and net group (all distinct). */
std::vector<EvictionCandidate> Plain(int n, bool relays = true)
{
    std::vector<EvictionCandidate> out;
    for (int i = 0; i < n; i++) {
        out.push_back(EvictionCandidate{i, 1000 + i, 5000, 0, 0, false, relays, false, uint64_t(100 + i), false, false});
    }
    return out;
}

TEST(evict_tests, TwentyAlikeRelayingPeersAreAllProtected)
{
    // 4 by net group, 8 by ping, 4 by transaction time and its tie-breaks, 4 by block time.
    EXPECT_FALSE(SelectInboundToEvict(Plain(20)));
    EXPECT_TRUE(SelectInboundToEvict(Plain(21)));
    EXPECT_FALSE(SelectInboundToEvict({}));
}

TEST(evict_tests, PreferEvictGoesFirst)
{
    std::vector<EvictionCandidate> c = Plain(40);
    c[30].m_prefer_evict = true; // survives the protections, like every newer peer without groups 36-39
    for (int i = 0; i < 100; i++) {
        std::vector<EvictionCandidate> shuffled = c;
        FastRandomContext rng;
        ShuffleRange(shuffled.begin(), shuffled.end(), rng);
        EXPECT_EQ(SelectInboundToEvict(shuffled), NodeId{30});
    }
}

TEST(evict_tests, LargestGroupLosesItsNewestMember)
{
    // 29 candidates: the 24 oldest are protected by group, ping, transaction and block
    // time and by uptime; the five newest are grouped.
    struct Case {
        std::vector<uint64_t> groups_of_last_five; //!< net groups of the five newest candidates
        NodeId expected;
    };
    const Case cases[] = {
        // A group of three and a group of two: the newest of the three goes.
        {{7, 7, 7, 8, 8}, 26},
        // Two groups of two and a single: the group whose newest member is newer loses it.
        {{9, 9, 5, 5, 6}, 27},
    };
    for (const Case& c : cases) {
        std::vector<EvictionCandidate> cands;
        for (int i = 0; i < 29; i++) {
            // Older candidates have large groups (protected by group), low ping, recent activity.
            EvictionCandidate e{i, 1000 + i, 100000, 0, 0, false, true, false, 0, false, false};
            if (i < 24) {
                e.m_keyed_net_group = 1000 + i;
                e.m_min_ping_usec = i < 12 ? 1 : 100000;
                e.m_last_tx_time = (i >= 12 && i < 16) ? 50 : 0;
                e.m_last_block_time = (i >= 16 && i < 24) ? 50 : 0;
            } else {
                e.m_keyed_net_group = c.groups_of_last_five[i - 24];
            }
            cands.push_back(e);
        }
        EXPECT_EQ(SelectInboundToEvict(cands), c.expected);
    }
}

TEST(evict_tests, BlockRelayStepProtectsOnlyNonRelayingPeersWithServices)
{
    // 21 alike relaying peers leave one to evict (the newest of the rest).
    std::vector<EvictionCandidate> base = Plain(21);
    const std::optional<NodeId> victim = SelectInboundToEvict(base);
    ASSERT_TRUE(victim);
    // The same victim but not relaying and with the desirable services: protected by the block-relay step.
    std::vector<EvictionCandidate> c = base;
    c[*victim].m_relays_txs = false;
    c[*victim].m_relevant_services = true;
    const std::optional<NodeId> other = SelectInboundToEvict(c);
    EXPECT_NE(other, victim);
    // Without the services it is not protected by that step.
    c[*victim].m_relevant_services = false;
    EXPECT_EQ(SelectInboundToEvict(c), victim);
}

TEST(evict_tests, LocalPeersKeepPlacesInTheUptimeStep)
{
    // 36 candidates, oldest first: 0-3 protected by group, 4-11 by ping, 12-15 by
    // transaction time, 16-19 by block time; 20-35 reach the uptime step, which
    // protects 8 of them, up to 4 of those places for local peers.
    std::vector<EvictionCandidate> c;
    for (int i = 0; i < 36; i++) {
        c.push_back(EvictionCandidate{i, 1000 + i, (i >= 4 && i < 12) ? 1 : 5000, 0, 0, false, true, false,
                                      uint64_t(1000 - i), false, false});
    }
    EXPECT_EQ(SelectInboundToEvict(c), NodeId{35});
    // The four newest are local: they keep their places, and four fewer go by uptime.
    for (int i = 32; i < 36; i++) c[i].m_is_local = true;
    EXPECT_EQ(SelectInboundToEvict(c), NodeId{31});
}

/** Inbound nodes listed in a connection manager: only unprotected, unmarked inbound peers may go. */
class evict_connman_tests : public ConnmanTestBase
{
};

TEST_F(evict_connman_tests, OnlyPlainInboundPeersAreCandidates)
{
    ConnmanInspector inspector(*connman);
    inspector.ApplyOptions(Options());
    struct Entry {
        ConnectionType type;
        bool noban;
        bool marked;
    };
    std::vector<CNode*> nodes;
    for (int i = 0; i < 40; i++) {
        // Every kind that may not be evicted, many times over, and one plain inbound peer.
        const Entry e = i == 17 ? Entry{ConnectionType::INBOUND, false, false}
                        : i % 4 == 0 ? Entry{ConnectionType::INBOUND, true, false}
                        : i % 4 == 1 ? Entry{ConnectionType::INBOUND, false, true}
                        : i % 4 == 2 ? Entry{ConnectionType::OUTBOUND_FULL_RELAY, false, false}
                                     : Entry{ConnectionType::MANUAL, false, false};
        CNode* node = new CNode(i, NODE_NONE, 0, INVALID_SOCKET, CAddress(), uint64_t(i), 0, CAddress(), "", e.type, false);
        if (e.noban) node->m_permissions = NetPermissionFlag::NoBan;
        node->fMarkedForDisconnect = e.marked;
        inspector.AddNode(node);
        nodes.push_back(node);
    }
    // One candidate alone is protected by its net group: nothing to evict.
    EXPECT_FALSE(inspector.EvictInboundForNew());
    for (int i = 40; i < 61; i++) {
        CNode* node = new CNode(i, NODE_NONE, 0, INVALID_SOCKET, CAddress(), uint64_t(i), 0, CAddress(), "",
                                ConnectionType::INBOUND, false);
        inspector.AddNode(node);
        nodes.push_back(node);
    }
    ASSERT_TRUE(inspector.EvictInboundForNew());
    for (CNode* node : nodes) {
        const bool eligible = node->IsInbound() && !NetPermissionSet::HasFlag(node->m_permissions, NetPermissionFlag::NoBan);
        if (!eligible) { EXPECT_TRUE(node->nNodeId % 4 == 1 ? bool(node->fMarkedForDisconnect) : !node->fMarkedForDisconnect); }
    }
    int newly_marked = 0;
    for (CNode* node : nodes) {
        if (node->IsInbound() && node->fMarkedForDisconnect && node->nNodeId % 4 != 1) newly_marked++;
    }
    EXPECT_EQ(newly_marked, 1);
}

} // namespace
