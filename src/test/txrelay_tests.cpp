// Transaction relay through the peer manager: which announcements are
// tracked and when they are requested, the "tx" handler with its orphans and
// rejects, trickled announcements with the relay cache, "notfound" and the
// fee filter. Peers are socketless nodes of the peer harness; time is mocked.

#include <net_processing.h>

#include <chain.h>
#include <policy/policy.h>
#include <test/util/chain_guards.h>
#include <test/util/peer_harness.h>
#include <test/util/pool_spends.h>
#include <txorphanpool.h>
#include <util/time.h>
#include <validation.h>
#include <validation_mempool.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using pool_spends::Funded;
using pool_spends::OutputOf;

constexpr CAmount COIN_AMOUNT = 1000000;
constexpr CAmount FEE = 2000;

class txrelay_tests : public PeerManagerTestBase
{
protected:
    int64_t now{0};

    void SetUp() override
    {
        PeerManagerTestBase::SetUp();
        chain->Mine(10);
    }

    void LeaveIbdAt()
    {
        LeaveIbd();
        now = GetTime();
    }
    void Advance(int64_t seconds)
    {
        now += seconds;
        SetMockTime(now);
    }

    /** A handshaken peer; wtxid relay is negotiated when asked (version 70016 and up). */
    CNode* Peer(ConnectionType type, bool wtxid, NetPermissionFlag perms = NetPermissionFlag::None)
    {
        CNode* node = AddPeer(type, Ipv4("8.8.8.8"), TEST_OUR_SERVICES, perms);
        Deliver(node, NetMsgType::VERSION, VersionPayload(wtxid ? PROTOCOL_VERSION : 70015, TEST_OUR_SERVICES, 0x9000 + node->nNodeId));
        if (wtxid) Deliver(node, NetMsgType::WTXIDRELAY, {});
        Deliver(node, NetMsgType::VERACK, {});
        Sent(node);
        return node;
    }

    /** The transaction entries of the "getdata" messages sent in one pass. */
    std::vector<CInv> Requested(CNode* node)
    {
        SendMessagesTo(node);
        std::vector<CInv> out;
        for (const SentMessage& m : Sent(node)) {
            if (m.type != NetMsgType::GETDATA) continue;
            for (const CInv& inv : Decode<std::vector<CInv>>(m)) {
                if (inv.IsGenTxMsg()) out.push_back(inv);
            }
        }
        return out;
    }
    /** The transaction hashes announced by "inv" in one pass. */
    std::vector<uint256> Announced(CNode* node)
    {
        SendMessagesTo(node);
        std::vector<uint256> out;
        for (const SentMessage& m : Sent(node)) {
            if (m.type != NetMsgType::INV) continue;
            for (const CInv& inv : Decode<std::vector<CInv>>(m)) {
                if (inv.IsGenTxMsg()) out.push_back(inv.hash);
            }
        }
        return out;
    }

    CTransactionRef Spend(CAmount fee = FEE)
    {
        const Funded coin = pool_spends::Fund(*chain, COIN_AMOUNT);
        return pool_spends::PayKey(*chain, {coin}, fee);
    }
    void SendTx(CNode* node, const CTransactionRef& tx) { Send(node, NetMsgType::TX, tx); }
    bool InPool(const CTransactionRef& tx) { return mempool->ContainsTx(tx->GetHash()); }
    bool Known(const GenTxid& gtxid)
    {
        LOCK(g_chain_mutex);
        return peerman->AlreadyHaveTx(gtxid);
    }
    bool Orphan(const CTransactionRef& tx) { return peerman->HaveOrphanTx(tx->GetHash()); }
    /** A sender that relays a child of a parent nobody has seen; returns the child. */
    CTransactionRef SendOrphanFrom(CNode*& sender)
    {
        LeaveIbdAt();
        sender = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
        const CTransactionRef parent = Spend();
        const CTransactionRef child = pool_spends::PayKey(*chain, {OutputOf(parent, 0)}, FEE);
        SendTx(sender, child);
        return child;
    }
    void AddToPool(const CTransactionRef& tx)
    {
        LOCK(g_chain_mutex);
        TxValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(g_chainman.ActiveChainstate(), *mempool, state, tx, nullptr, false)) << state.ToString();
    }
    static uint256 Hash(uint64_t n)
    {
        uint256 h;
        std::memcpy(h.begin(), &n, sizeof(n));
        h.begin()[31] = 0x77;
        return h;
    }
};

// ----- announcements and requests -----

struct DelayCase {
    const char* name;
    ConnectionType type;
    bool announcer_wtxid;
    bool other_wtxid_peer;
    bool overloaded;
    int64_t delay;
};

TEST_F(txrelay_tests, RequestDelaysByPreferenceIdKindAndLoad)
{
    const std::vector<DelayCase> cases = {
        {"preferred, wtxid", ConnectionType::OUTBOUND_FULL_RELAY, true, false, false, 0},
        {"non-preferred, wtxid", ConnectionType::INBOUND, true, false, false, 2},
        {"non-preferred, txid while wtxid relay in use", ConnectionType::INBOUND, false, true, false, 4},
        {"non-preferred, txid, wtxid relay in use, 100 in flight", ConnectionType::INBOUND, false, true, true, 6},
        {"preferred, txid, no wtxid peer", ConnectionType::OUTBOUND_FULL_RELAY, false, false, false, 0},
    };
    LeaveIbdAt();
    uint64_t counter = 0;
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.name);
        StopPeerManager();
        StartPeerManager();
        CNode* other = c.other_wtxid_peer ? Peer(ConnectionType::OUTBOUND_FULL_RELAY, true) : nullptr;
        (void)other;
        CNode* node = Peer(c.type, c.announcer_wtxid);
        const uint32_t type = c.announcer_wtxid ? MSG_WTX : MSG_TX;
        if (c.overloaded) {
            std::vector<CInv> load;
            for (int i = 0; i < 100; i++) load.emplace_back(type, Hash(++counter));
            Send(node, NetMsgType::INV, load);
            Advance(c.delay);
            ASSERT_EQ(Requested(node).size(), 100u);
            ASSERT_EQ(peerman->RequestedTransactions(node->nNodeId), 100u);
        }
        const uint256 hash = Hash(++counter);
        Send(node, NetMsgType::INV, std::vector<CInv>{CInv(type, hash)});
        if (c.delay > 0) {
            Advance(c.delay - 1);
            EXPECT_TRUE(Requested(node).empty());
            Advance(1);
        }
        const std::vector<CInv> req = Requested(node);
        ASSERT_EQ(req.size(), 1u);
        EXPECT_EQ(req[0].hash, hash);
        // A txid request carries the peer's fetch flags; a wtxid request is plain type 5.
        EXPECT_EQ(req[0].type, c.announcer_wtxid ? uint32_t(MSG_WTX) : uint32_t(MSG_TX | MSG_WITNESS_FLAG | MSG_MWEB_FLAG));
    }
}

TEST_F(txrelay_tests, AnnouncementsPerPeerAreCappedUnlessRelayPermission)
{
    LeaveIbdAt();
    CNode* plain = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    CNode* relay = Peer(ConnectionType::INBOUND, true, NetPermissionFlag::Relay);
    for (CNode* node : {plain, relay}) {
        std::vector<CInv> inv;
        for (uint64_t i = 0; i < 5001; i++) inv.emplace_back(MSG_WTX, Hash(node->nNodeId * 100000 + i));
        Send(node, NetMsgType::INV, inv);
    }
    EXPECT_EQ(peerman->TrackedAnnouncements(plain->nNodeId), 5000u);
    EXPECT_EQ(peerman->TrackedAnnouncements(relay->nNodeId), 5001u);
}

TEST_F(txrelay_tests, AnnouncementsAreIgnoredInIbdAndByWrongIdKind)
{
    CNode* node = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    ASSERT_TRUE(ChainstateActive().InInitialDownload());
    Send(node, NetMsgType::INV, std::vector<CInv>{CInv(MSG_WTX, Hash(1))});
    EXPECT_EQ(peerman->TrackedAnnouncements(node->nNodeId), 0u);
    LeaveIbdAt();
    // A wtxid-relay peer's txid entries are skipped.
    Send(node, NetMsgType::INV, std::vector<CInv>{CInv(MSG_TX, Hash(2)), CInv(MSG_WTX, Hash(3))});
    EXPECT_EQ(peerman->TrackedAnnouncements(node->nNodeId), 1u);
    // A block-relay-only connection may not announce transactions.
    CNode* block_only = Peer(ConnectionType::BLOCK_RELAY, true);
    Send(block_only, NetMsgType::INV, std::vector<CInv>{CInv(MSG_WTX, Hash(4))});
    EXPECT_TRUE(block_only->fMarkedForDisconnect);
}

TEST_F(txrelay_tests, NotFoundEndsRequestsUnlessTooLong)
{
    LeaveIbdAt();
    CNode* node = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    Send(node, NetMsgType::INV, std::vector<CInv>{CInv(MSG_WTX, Hash(1))});
    ASSERT_EQ(Requested(node).size(), 1u);
    std::vector<CInv> too_long(5017, CInv(MSG_WTX, Hash(1)));
    Send(node, NetMsgType::NOTFOUND, too_long);
    EXPECT_EQ(peerman->RequestedTransactions(node->nNodeId), 1u);
    std::vector<CInv> at_limit(5016, CInv(MSG_WTX, Hash(1)));
    Send(node, NetMsgType::NOTFOUND, at_limit);
    EXPECT_EQ(peerman->RequestedTransactions(node->nNodeId), 0u);
}

TEST_F(txrelay_tests, KnownTransactionsAreNotRequested)
{
    LeaveIbdAt();
    CNode* node = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    const CTransactionRef tx = Spend();
    Send(node, NetMsgType::INV, std::vector<CInv>{CInv(MSG_WTX, tx->GetWitnessTxid())});
    AddToPool(tx);
    EXPECT_TRUE(Requested(node).empty());
    EXPECT_EQ(peerman->TrackedAnnouncements(node->nNodeId), 0u);
}

// ----- the "tx" handler -----

TEST_F(txrelay_tests, OrphanWaitsForItsParentThenBothAreRelayed)
{
    LeaveIbdAt();
    CNode* sender = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    CNode* listener = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    const CTransactionRef parent = Spend();
    const CTransactionRef child = pool_spends::PayKey(*chain, {OutputOf(parent, 0)}, FEE);

    SendTx(sender, child);
    EXPECT_FALSE(InPool(child));
    EXPECT_TRUE(Orphan(child));
    EXPECT_TRUE(Known(GenTxid(true, child->GetWitnessTxid())));
    // The missing parent is requested by txid from the sender, 2 s late as txids are while wtxid relay is in use.
    Advance(1);
    EXPECT_TRUE(Requested(sender).empty());
    Advance(1);
    const std::vector<CInv> req = Requested(sender);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].hash, parent->GetHash());

    SendTx(sender, parent);
    EXPECT_TRUE(InPool(parent));
    EXPECT_TRUE(InPool(child));
    EXPECT_FALSE(Orphan(child));
    EXPECT_EQ(peerman->RequestedTransactions(sender->nNodeId), 0u);
    // Both are announced to the other peer by witness id, parent first; the sender knows them.
    const std::vector<uint256> inv = Announced(listener);
    EXPECT_EQ(inv, (std::vector<uint256>{parent->GetWitnessTxid(), child->GetWitnessTxid()}));
    EXPECT_TRUE(Announced(sender).empty());
}

TEST_F(txrelay_tests, OrphanOfARejectedParentIsNotKept)
{
    LeaveIbdAt();
    CNode* sender = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    // A parent without witness data (txid = witness id) refused by policy.
    const Funded coin = pool_spends::Fund(*chain, COIN_AMOUNT);
    CMutableTransaction bad = pool_spends::UnsignedSpend({coin}, {CTxOut(COIN_AMOUNT - FEE, chain->KeyScript())});
    bad.nVersion = 3;
    const CTransactionRef parent = MakeTransactionRef(bad);
    const CTransactionRef child = pool_spends::PayKey(*chain, {OutputOf(parent, 0)}, FEE);

    SendTx(sender, parent);
    EXPECT_FALSE(InPool(parent));
    EXPECT_TRUE(Known(GenTxid(false, parent->GetHash())));
    EXPECT_EQ(peerman->MisbehaviourScore(sender->nNodeId), 0);

    SendTx(sender, child);
    EXPECT_FALSE(Orphan(child));
    EXPECT_TRUE(Known(GenTxid(false, child->GetHash())));
    EXPECT_TRUE(Known(GenTxid(true, child->GetWitnessTxid())));
    EXPECT_TRUE(Requested(sender).empty());

    // After a tip change the rejects are forgotten and the parent may be fetched again.
    chain->Mine(1);
    SetMockTime(chain->Tip()->GetBlockTime() + 10);
    EXPECT_FALSE(Known(GenTxid(false, parent->GetHash())));
    EXPECT_FALSE(Known(GenTxid(true, child->GetWitnessTxid())));
}

TEST_F(txrelay_tests, ConsensusInvalidTransactionScoresAndTransactionsFromBlockRelayPeersDisconnect)
{
    LeaveIbdAt();
    CNode* sender = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    const Funded coin = pool_spends::Fund(*chain, COIN_AMOUNT);
    // Outputs above the inputs.
    const CTransactionRef overspend =
        pool_spends::SignedSpend(*chain, {coin}, {CTxOut(COIN_AMOUNT + 1, chain->KeyScript())});
    SendTx(sender, overspend);
    EXPECT_EQ(peerman->MisbehaviourScore(sender->nNodeId), 100);

    CNode* block_only = Peer(ConnectionType::BLOCK_RELAY, true);
    SendTx(block_only, Spend());
    EXPECT_TRUE(block_only->fMarkedForDisconnect);
}

// A peer manager that relays no transactions ("-blocksonly") drops a full-relay
// peer that sends one or announces one, unless the peer may relay.
TEST_F(txrelay_tests, BlocksOnlyNodeDisconnectsTransactionSenders)
{
    StopPeerManager();
    PeerManagerOptions blocks_only;
    blocks_only.relay_transactions = false;
    StartPeerManager(g_chainman, blocks_only);
    LeaveIbdAt();
    CNode* sender = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    SendTx(sender, Spend());
    EXPECT_TRUE(sender->fMarkedForDisconnect);
    EXPECT_EQ(mempool->EntryCount(), 0u);
    CNode* announcer = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    Send(announcer, NetMsgType::INV, std::vector<CInv>{CInv(MSG_WTX, Hash(7))});
    EXPECT_TRUE(announcer->fMarkedForDisconnect);
    CNode* relay = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true, NetPermissionFlag::Relay);
    SendTx(relay, Spend());
    EXPECT_FALSE(relay->fMarkedForDisconnect);
    EXPECT_EQ(mempool->EntryCount(), 1u);
}

TEST_F(txrelay_tests, SpenderTakenOutByAReorganisationWaitsForItsParentAsAnOrphan)
{
    // Whichever way the parent comes back, from a peer or into the pool by another road, the spender follows.
    std::vector<CNode*> peers;
    for (const bool parent_from_peer : {true, false}) {
        SCOPED_TRACE(parent_from_peer ? "parent from a peer" : "parent added to the pool");
        LeaveIbdAt();
        CNode* peer = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
        peers.push_back(peer);
        const CTransactionRef parent = Spend();
        const CTransactionRef child = pool_spends::PayKey(*chain, {OutputOf(parent, 0)}, FEE);

        peerman->TransactionRemovedFromMempool(child, MemPoolRemovalReason::Reorg, 0);
        EXPECT_TRUE(Orphan(child));
        EXPECT_TRUE(Known(GenTxid(false, child->GetHash())));
        if (parent_from_peer) {
            SendTx(peer, parent);
        } else {
            AddToPool(parent);
            peerman->TransactionAddedToMempool(parent, 0);
            // An orphan no peer sent is retried by any peer.
            for (CNode* node : peers) peerman->ProcessMessages(node, interrupt);
        }
        EXPECT_TRUE(InPool(parent));
        EXPECT_TRUE(InPool(child));
        EXPECT_FALSE(Orphan(child));
    }
    // Only a reorganisation keeps what leaves the pool.
    const CTransactionRef replaced = Spend();
    peerman->TransactionRemovedFromMempool(replaced, MemPoolRemovalReason::Replaced, 0);
    EXPECT_FALSE(Orphan(replaced));
}

TEST_F(txrelay_tests, CachedTransactionOfADisconnectedBlockIsTriedAtTheNextBlock)
{
    // One the pool held and cached before a disconnected block took it, not back in the pool when the next block
    // connects: it waits as an orphan and is tried at once. With its parent back already (or confirmed by that
    // block) it goes in then, as no parent's arrival would wake it; without, it waits for the parent.
    for (const bool parent_back : {true, false}) {
        SCOPED_TRACE(parent_back ? "parent back" : "parent missing");
        LeaveIbdAt();
        CNode* peer = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
        const CTransactionRef parent = Spend();
        const CTransactionRef child = pool_spends::PayKey(*chain, {OutputOf(parent, 0)}, FEE);
        mempool->mwebKernelTxCache.Put(mw::Hash(child->GetHash().begin()), child);
        CBlock disconnected;
        disconnected.vtx = {child};
        peerman->BlockDisconnected(std::make_shared<const CBlock>(disconnected), nullptr);
        // Back by a road that announces nothing to the peer manager.
        if (parent_back) AddToPool(parent);
        peerman->BlockConnected(std::make_shared<const CBlock>(), nullptr);
        EXPECT_TRUE(Orphan(child));
        peerman->ProcessMessages(peer, interrupt);
        EXPECT_EQ(InPool(child), parent_back);
        EXPECT_EQ(Orphan(child), !parent_back);
        if (!parent_back) {
            SendTx(peer, parent);
            EXPECT_TRUE(InPool(parent));
            EXPECT_TRUE(InPool(child));
            EXPECT_FALSE(Orphan(child));
        }
    }
}

TEST_F(txrelay_tests, TransactionsOfBlocksAnInvalidationTookBackAreAskedOfPeersAtOnce)
{
    // A lower tip connects no block: what the pool did not take back is asked of the peers at the tip's report, once.
    LeaveIbdAt();
    CNode* peer = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    const CTransactionRef lost = Spend();
    CBlock disconnected;
    disconnected.vtx = {lost};
    peerman->BlockDisconnected(std::make_shared<const CBlock>(disconnected), nullptr);
    const CBlockIndex* tip = WITH_LOCK(g_chain_mutex, return g_chainman.ActiveChainstate().m_chain.Tip());
    peerman->UpdatedBlockTip(tip, tip, false);
    Advance(2);
    const std::vector<CInv> req = Requested(peer);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].hash, lost->GetHash());
    peerman->BlockConnected(std::make_shared<const CBlock>(), nullptr);
    Advance(120);
    EXPECT_TRUE(Requested(peer).empty());
}

TEST_F(txrelay_tests, ReorganisationRemovalWithEveryParentPresentIsNotKept)
{
    // Taken out as no longer final or immature, with its inputs in the chain or the pool: a peer announcing it
    // once it is valid again is asked for it.
    LeaveIbdAt();
    CNode* announcer = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    for (const bool parent_in_pool : {false, true}) {
        SCOPED_TRACE(parent_in_pool ? "parent in the pool" : "inputs in the chain");
        CTransactionRef removed = Spend();
        if (parent_in_pool) {
            AddToPool(removed);
            removed = pool_spends::PayKey(*chain, {OutputOf(removed, 0)}, FEE);
        }
        peerman->TransactionRemovedFromMempool(removed, MemPoolRemovalReason::Reorg, 0);
        EXPECT_FALSE(Orphan(removed));
        EXPECT_FALSE(Known(GenTxid(true, removed->GetWitnessTxid())));
        Send(announcer, NetMsgType::INV, std::vector<CInv>{CInv(MSG_WTX, removed->GetWitnessTxid())});
        const std::vector<CInv> req = Requested(announcer);
        ASSERT_EQ(req.size(), 1u);
        EXPECT_EQ(req[0].hash, removed->GetWitnessTxid());
    }
}

TEST_F(txrelay_tests, OrphansOfAPeerGoWithIt)
{
    CNode* sender = nullptr;
    const CTransactionRef child = SendOrphanFrom(sender);
    ASSERT_TRUE(Orphan(child));
    sender->fMarkedForDisconnect = true;
    ConnmanInspector(*connman).DropDisconnectedNodes();
    EXPECT_FALSE(Orphan(child));
}

TEST_F(txrelay_tests, OrphansBelongToTheirPeerManager)
{
    CNode* sender = nullptr;
    const CTransactionRef child = SendOrphanFrom(sender);
    ASSERT_TRUE(Orphan(child));
    {
        CConnman other_connman(0x3333, 0x4444);
        CTxMemPool other_pool;
        std::unique_ptr<PeerManager> other = PeerManager::Create(other_connman, nullptr, nullptr, g_chainman, other_pool);
        EXPECT_FALSE(other->HaveOrphanTx(child->GetHash()));
        // Building a second manager leaves the first one's orphans alone ...
        EXPECT_TRUE(Orphan(child));
    }
    // ... and so does its teardown.
    EXPECT_TRUE(Orphan(child));
}

TEST_F(txrelay_tests, KnownTransactionIsRelayedAgainOnlyFromAForceRelayPeer)
{
    LeaveIbdAt();
    const CTransactionRef tx = Spend();
    AddToPool(tx);
    CNode* listener = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    CNode* plain = Peer(ConnectionType::INBOUND, true);
    CNode* forced = Peer(ConnectionType::INBOUND, true, NetPermissionFlag::ForceRelay);
    SendTx(plain, tx);
    EXPECT_TRUE(Announced(listener).empty());
    SendTx(forced, tx);
    Advance(3600);
    EXPECT_EQ(Announced(listener), std::vector<uint256>{tx->GetWitnessTxid()});
}

struct MempoolRequestCase {
    const char* name;
    NetPermissionFlag perms;
    bool disconnected;
    bool answered;
};

TEST_F(txrelay_tests, MempoolRequestsWithoutBloomService)
{
    const std::vector<MempoolRequestCase> cases = {
        {"plain peer", NetPermissionFlag::None, true, false},
        {"noban peer", NetPermissionFlag::NoBan, false, false},
        {"mempool permission", NetPermissionFlag::Mempool, false, true},
    };
    LeaveIbdAt();
    const CTransactionRef tx = Spend();
    AddToPool(tx);
    for (const MempoolRequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNode* node = Peer(ConnectionType::INBOUND, true, c.perms);
        Send(node, NetMsgType::MEMPOOL);
        EXPECT_EQ(node->fMarkedForDisconnect.load(), c.disconnected);
        if (c.disconnected) continue;
        Advance(3600);
        const std::vector<uint256> inv = Announced(node);
        EXPECT_EQ(inv, c.answered ? std::vector<uint256>{tx->GetWitnessTxid()} : std::vector<uint256>{});
    }
}

// ----- announcements to peers -----

TEST_F(txrelay_tests, TrickleLimitGrowsWithTheBacklog)
{
    const std::vector<std::pair<size_t, unsigned int>> cases = {
        {0, 35}, {999, 35}, {1000, 40}, {2500, 45}, {199000, 1000}, {200000, 1000}};
    for (const auto& [pending, limit] : cases) EXPECT_EQ(InventoryBroadcastLimit(pending), limit) << pending;

    LeaveIbdAt();
    CNode* listener = Peer(ConnectionType::OUTBOUND_FULL_RELAY, false);
    std::vector<CTransactionRef> txs;
    // Fees 100 sat apart: a signature a byte longer must not reorder them by fee rate.
    for (int i = 0; i < 40; i++) {
        txs.push_back(Spend(FEE + 100 * i));
        AddToPool(txs.back());
        peerman->RelayTransaction(txs.back()->GetHash(), txs.back()->GetWitnessTxid());
    }
    // One pass announces 35, the best-paying first; the rest wait for the next due pass.
    std::vector<uint256> first = Announced(listener);
    ASSERT_EQ(first.size(), 35u);
    EXPECT_EQ(first.front(), txs.back()->GetHash());
    EXPECT_TRUE(Announced(listener).empty());
    Advance(3600);
    EXPECT_EQ(Announced(listener).size(), 5u);
}

TEST_F(txrelay_tests, RelayCacheServesByBothIdsForFifteenMinutes)
{
    LeaveIbdAt();
    CNode* listener = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    const CTransactionRef tx = Spend();
    AddToPool(tx);
    ASSERT_NE(tx->GetHash(), tx->GetWitnessTxid());
    peerman->RelayTransaction(tx->GetHash(), tx->GetWitnessTxid());
    ASSERT_EQ(Announced(listener), std::vector<uint256>{tx->GetWitnessTxid()});
    EXPECT_EQ(peerman->RelayCacheLookup(tx->GetHash()), tx);
    EXPECT_EQ(peerman->RelayCacheLookup(tx->GetWitnessTxid()), tx);

    // Gone from the pool, the announced transaction is still served to the peer from the cache.
    mempool->Clear();
    Send(listener, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_WTX, tx->GetWitnessTxid())});
    EXPECT_EQ(Types(Sent(listener)), std::vector<std::string>{"tx"});

    // The next announcement after 15 minutes expires the entry.
    Advance(15 * 60 + 1);
    const CTransactionRef later = Spend();
    AddToPool(later);
    peerman->RelayTransaction(later->GetHash(), later->GetWitnessTxid());
    ASSERT_EQ(Announced(listener).size(), 1u);
    EXPECT_EQ(peerman->RelayCacheLookup(tx->GetHash()), nullptr);
    EXPECT_EQ(peerman->RelayCacheLookup(tx->GetWitnessTxid()), nullptr);
    EXPECT_EQ(peerman->RelayCacheLookup(later->GetHash()), later);
}

// A peer is told of a transaction once; our own that no peer has asked for yet is told again, since the peer may
// have lost it (a reorganisation takes the same transactions out of every pool).
TEST_F(txrelay_tests, OwnUnrequestedTransactionIsAnnouncedAgain)
{
    LeaveIbdAt();
    CNode* listener = Peer(ConnectionType::OUTBOUND_FULL_RELAY, false);
    const CTransactionRef tx = Spend();
    AddToPool(tx);
    peerman->RelayTransaction(tx->GetHash(), tx->GetWitnessTxid());
    ASSERT_EQ(Announced(listener), std::vector<uint256>{tx->GetHash()});

    Advance(60);
    peerman->RelayTransaction(tx->GetHash(), tx->GetWitnessTxid());
    EXPECT_TRUE(Announced(listener).empty());

    mempool->AddUnbroadcastTx(tx->GetHash());
    for (int round = 0; round < 2; ++round) {
        Advance(60);
        peerman->RelayTransaction(tx->GetHash(), tx->GetWitnessTxid());
        EXPECT_EQ(Announced(listener), std::vector<uint256>{tx->GetHash()}) << round;
    }

    // Asked for, it is no longer unbroadcast and is told once again only.
    Send(listener, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_TX, tx->GetHash())});
    EXPECT_EQ(Types(Sent(listener)), std::vector<std::string>{"tx"});
    Advance(60);
    peerman->RelayTransaction(tx->GetHash(), tx->GetWitnessTxid());
    EXPECT_TRUE(Announced(listener).empty());
}

TEST_F(txrelay_tests, OwnTransactionAPeerAnnouncesOrSendsIsNoLongerUnbroadcast)
{
    // Two nodes whose wallets both hand the pool the same payment mark it each: neither asks the other for it.
    struct Case {
        const char* name;
        bool wtxid_peer;
        bool send_tx;
    };
    const Case cases[] = {
        {"announced by wtxid", true, false},
        {"announced by txid", false, false},
        {"sent", true, true},
    };
    LeaveIbdAt();
    for (const Case& c : cases) {
        CNode* node = Peer(ConnectionType::OUTBOUND_FULL_RELAY, c.wtxid_peer);
        const CTransactionRef tx = Spend();
        const CTransactionRef other = Spend();
        AddToPool(tx);
        AddToPool(other);
        mempool->AddUnbroadcastTx(tx->GetHash());
        mempool->AddUnbroadcastTx(other->GetHash());
        if (c.send_tx) {
            SendTx(node, tx);
        } else {
            const uint32_t type = c.wtxid_peer ? MSG_WTX : MSG_TX;
            Send(node, NetMsgType::INV, std::vector<CInv>{CInv(type, c.wtxid_peer ? tx->GetWitnessTxid() : tx->GetHash())});
        }
        const std::set<uint256> left = mempool->GetUnbroadcastTxids();
        EXPECT_EQ(left.count(tx->GetHash()), 0u) << c.name;
        EXPECT_EQ(left.count(other->GetHash()), 1u) << c.name;
        mempool->DropUnbroadcastTx(other->GetHash());
    }
}

TEST_F(txrelay_tests, BlockRelayOnlyPeersGetNoTransactionsOrFeeFilter)
{
    LeaveIbdAt();
    CNode* block_only = Peer(ConnectionType::BLOCK_RELAY, true);
    const CTransactionRef tx = Spend();
    AddToPool(tx);
    peerman->RelayTransaction(tx->GetHash(), tx->GetWitnessTxid());
    SendMessagesTo(block_only);
    for (const SentMessage& m : Sent(block_only)) {
        EXPECT_NE(m.type, NetMsgType::FEEFILTER);
        if (m.type == NetMsgType::INV) {
            for (const CInv& inv : Decode<std::vector<CInv>>(m)) EXPECT_FALSE(inv.IsGenTxMsg());
        }
    }
}

TEST_F(txrelay_tests, FeeFilterIsTheMaximumDuringIbdAndDropsAfter)
{
    auto filters = [&](CNode* node) {
        SendMessagesTo(node);
        std::vector<CAmount> out;
        for (const SentMessage& m : Sent(node)) {
            if (m.type == NetMsgType::FEEFILTER) out.push_back(Decode<CAmount>(m));
        }
        return out;
    };
    CNode* node = Peer(ConnectionType::OUTBOUND_FULL_RELAY, true);
    ASSERT_TRUE(ChainstateActive().InInitialDownload());
    const std::vector<CAmount> ibd = filters(node);
    ASSERT_EQ(ibd.size(), 1u);
    // The money-range limit quantized: the top bucket, far above any relay floor.
    EXPECT_GT(ibd[0], 1000 * mempool->Policy().min_relay_fee.GetFee(1000));
    EXPECT_TRUE(filters(node).empty());
    // Out of initial download the IBD value is replaced at once by the pool floor (the relay minimum).
    LeaveIbdAt();
    EXPECT_EQ(filters(node), std::vector<CAmount>{mempool->Policy().min_relay_fee.GetFee(1000)});

    // Peers of version 70012 or with the forcerelay permission get none.
    CNode* old = AddPeer(ConnectionType::OUTBOUND_FULL_RELAY);
    Deliver(old, NetMsgType::VERSION, VersionPayload(70012, TEST_OUR_SERVICES, 0x4242));
    Deliver(old, NetMsgType::VERACK, {});
    Sent(old);
    EXPECT_TRUE(filters(old).empty());
    CNode* forced = Peer(ConnectionType::INBOUND, true, NetPermissionFlag::ForceRelay);
    EXPECT_TRUE(filters(forced).empty());
}

} // namespace
