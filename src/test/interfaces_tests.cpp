// The chain interface over a regtest chain with a stale branch (block
// lookups, notifications, RPC registration) and the node interface without
// node components.
#include <chain.h>
#include <consensus/validation.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <chainparams.h>
#include <primitives/block.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <test/util/chain_events.h>
#include <test/util/peer_harness.h>
#include <test/util/regtest_harness.h>
#include <util/check.h>
#include <validation.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks the chain interface on a twenty-block regtest chain with a two-block stale branch, then
// the same interface's RPC registrations, then the node interface with and without components
// behind it. The fixture fills only the chain manager of its node context, so chain queries get
// real answers while mempool calls get the fallback ones. Notifications arrive through a queue, so
// the tests drain it before they read what was recorded. The RPC tests work on the process-wide
// command table. The peer test lends the fixture's connection manager to a node context and must
// hand it back before it can end.
class ChainInterfaceTest : public ::testing::Test
{
protected:
    ChainInterfaceTest()
    {
        m_node.chainman = &g_chainman;
        m_chain = interfaces::MakeChainInterface(m_node);
        h.MineTo(20);
        // A stale branch of two blocks off height 17.
        CBlockIndex* parent = WITH_LOCK(g_chain_mutex, return ChainActive()[17]);
        // Each pass builds on the block stored by the one before, which gives heights 18 and 19
        // with times 1000 and 2000 past block 17. The branch ends one below the active tip at 20,
        // so the active chain stays as it was.
        for (int i = 0; i < 2; ++i) {
            regtest::BlockContents contents;
            contents.time = parent->nTime + 1000;
            const CBlock block = h.MakeBlock(contents, parent);
            h.AddHeader(block);
            parent = h.StoreBlock(block);
        }
        m_stale_tip = parent;
    }

    // The lock covers the lookup only; callers read the returned entry after it is released.
    CBlockIndex* Active(int height) { return WITH_LOCK(g_chain_mutex, return ChainActive()[height]); }

    // Members are destroyed in reverse order, so the chain interface goes before the node context
    // it was made from, and the events thread goes before the harness.
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
    CBlockIndex* m_stale_tip{nullptr};
};

TEST_F(ChainInterfaceTest, HeightsAndFoundBlockFacts)
{
    EXPECT_EQ(m_chain->tipHeight(), 20);
    EXPECT_EQ(m_chain->heightOfBlock(Active(5)->GetBlockHash()), 5);
    // The block is in the index at height 19, but the answer counts only for the active chain.
    EXPECT_EQ(m_chain->heightOfBlock(m_stale_tip->GetBlockHash()), std::nullopt);
    EXPECT_EQ(m_chain->getBlockHash(7), Active(7)->GetBlockHash());
    EXPECT_THROW(m_chain->getBlockHash(21), NonFatalCheckError); // off the chain: a broken precondition
    // Heights just outside either end give a plain false here, unlike the hash lookup above, which
    // throws for 21.
    EXPECT_FALSE(m_chain->blockDataOnDisk(-1));
    EXPECT_TRUE(m_chain->blockDataOnDisk(20));
    EXPECT_FALSE(m_chain->blockDataOnDisk(21));

    const CBlockIndex* block = Active(3);
    uint256 hash;
    int height = -1;
    int64_t time = 0, max_time = 0, mtp = 0;
    CBlock data;
    // The request object carries references to the caller's variables, so one lookup fills all
    // six.
    EXPECT_TRUE(m_chain->findBlock(block->GetBlockHash(),
                                   interfaces::FoundBlock().hash(hash).height(height).time(time).maxTime(max_time).mtpTime(mtp).blockData(data)));
    EXPECT_EQ(hash, block->GetBlockHash());
    EXPECT_EQ(height, 3);
    EXPECT_EQ(time, block->GetBlockTime());
    EXPECT_EQ(max_time, block->GetBlockTimeMax());
    EXPECT_EQ(mtp, block->GetMedianTimePast()); // fewer than ten ancestors
    EXPECT_EQ(data.GetHash(), block->GetBlockHash());

    // An empty request asks only whether the block is known.
    EXPECT_TRUE(m_chain->findBlock(block->GetBlockHash(), {}));
    // The variable still holds 3 from the first lookup, so the check after this shows that a
    // failed lookup writes nothing.
    EXPECT_FALSE(m_chain->findBlock(uint256::ONE, interfaces::FoundBlock().height(height)));
    EXPECT_EQ(height, 3); // untouched
}

TEST_F(ChainInterfaceTest, NextBlockAncestorsAndCommonAncestor)
{
    struct NextCase {
        const char* name;
        uint256 hash;
        int height;
        bool found;
        bool reorg;
        int next_height;
    };
    // Having no next block is not by itself a reorganisation: at the tip, block 20 is still the
    // active block of its height. The stale hash differs from the active block at 19, and at
    // height 25 there is no active block to match, so both of those report one.
    for (const NextCase& c : std::vector<NextCase>{{"inside", Active(10)->GetBlockHash(), 10, true, false, 11},
                                                   {"at the tip", Active(20)->GetBlockHash(), 20, false, false, -1},
                                                   {"stale block", m_stale_tip->GetBlockHash(), 19, false, true, -1},
                                                   {"above the tip", m_stale_tip->GetBlockHash(), 25, false, true, -1}}) {
        SCOPED_TRACE(c.name);
        int next_height = -1;
        // Starts as the opposite of the expected value, so the check passes only if the call
        // writes the flag.
        bool reorg = !c.reorg;
        EXPECT_EQ(m_chain->lookupNextBlock(c.hash, c.height, interfaces::FoundBlock().height(next_height), &reorg), c.found);
        EXPECT_EQ(reorg, c.reorg);
        EXPECT_EQ(next_height, c.next_height);
    }

    int height = -1;
    // Height 12 lies below the fork at 17, so the stale branch shares that ancestor with the
    // active chain.
    EXPECT_TRUE(m_chain->findAncestorByHeight(m_stale_tip->GetBlockHash(), 12, interfaces::FoundBlock().height(height)));
    EXPECT_EQ(height, 12);
    EXPECT_FALSE(m_chain->findAncestorByHeight(Active(5)->GetBlockHash(), 6, {}));
    // Block 17 is the fork point and so an ancestor of the stale tip; the active block 18 is a
    // sibling of the branch's first block and is not.
    EXPECT_TRUE(m_chain->ancestorOfBlock(m_stale_tip->GetBlockHash(), Active(17)->GetBlockHash(), {}));
    EXPECT_FALSE(m_chain->ancestorOfBlock(m_stale_tip->GetBlockHash(), Active(18)->GetBlockHash(), {}));

    uint256 common;
    int height1 = -1, height2 = -1;
    // The two sides have different lengths: from 19 and from 20 the walk back meets at 17, and
    // each request is filled from its own block.
    EXPECT_TRUE(m_chain->commonAncestor(m_stale_tip->GetBlockHash(), Active(20)->GetBlockHash(), interfaces::FoundBlock().hash(common),
                                        interfaces::FoundBlock().height(height1), interfaces::FoundBlock().height(height2)));
    EXPECT_EQ(common, Active(17)->GetBlockHash());
    EXPECT_EQ(height1, 19);
    EXPECT_EQ(height2, 20);

    // One unknown hash: false, but the known block's request is still filled.
    height1 = height2 = -1;
    EXPECT_FALSE(m_chain->commonAncestor(uint256::ONE, Active(9)->GetBlockHash(), {}, interfaces::FoundBlock().height(height1),
                                         interfaces::FoundBlock().height(height2)));
    EXPECT_EQ(height1, -1);
    EXPECT_EQ(height2, 9);

    EXPECT_TRUE(m_chain->blocksAvailable(Active(20)->GetBlockHash(), 0, std::nullopt));
    EXPECT_FALSE(m_chain->blocksAvailable(uint256::ONE, 0, std::nullopt));
}

// A block whose data cannot be read is not found: a rescan must not take it
// for an empty block.
TEST_F(ChainInterfaceTest, UnreadableBlockDataIsNotFound)
{
    h.Flush();
    const CBlockIndex* block = Active(6);
    // This takes away the whole block file, with every other block stored in it, while the index
    // entry stays in memory.
    fs::remove(BlockFilePathFor(FlatFilePos(block->nFile, 0)));
    CBlock data;
    int height = -1;
    EXPECT_FALSE(m_chain->findBlock(block->GetBlockHash(), interfaces::FoundBlock().height(height).blockData(data)));
    EXPECT_TRUE(data.IsNull());
    EXPECT_TRUE(data.vtx.empty());
    // Without a request for the data the index entry is enough, so the same block is found again.
    EXPECT_TRUE(m_chain->findBlock(block->GetBlockHash(), interfaces::FoundBlock().height(height)));
    EXPECT_EQ(height, 6);
}

// Turns each callback into a string in one list, so a single comparison checks kind, height and
// order. The list has no lock; a test that reads it must first wait until queued callbacks have
// run.
class RecordingNotifications : public interfaces::Chain::Notifications
{
public:
    void blockConnected(const CBlock&, int height) override { events.push_back("connected " + std::to_string(height)); }
    void blockRolledBack(const CBlock&, int height) override { events.push_back("rolled back " + std::to_string(height)); }
    void chainTipChanged() override { events.push_back("tip"); }
    void chainStateSaved(const CBlockLocator&) override { events.push_back("saved"); }
    std::vector<std::string> events;
};

TEST_F(ChainInterfaceTest, NotificationsInOrderUntilDetached)
{
    // Drained before subscribing, since announcements still queued could otherwise reach the
    // recorder and shift the expected list.
    SyncWithValidationInterfaceQueue(); // the fixture's own blocks
    auto recorder = std::make_shared<RecordingNotifications>();
    std::unique_ptr<interfaces::Handler> handler = m_chain->subscribeNotifications(recorder);
    chain_events::MineAndAnnounce(h, 2);
    chain_events::DisconnectTip(h);
    chain_events::FlushAndAnnounce(h);
    // The hash given is not the tip's, so this waits for the queued notifications; only then may
    // the list be read.
    m_chain->awaitNotificationsIfTipMoved(uint256());
    // An invalidation announces the lower tip as any other tip change.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"connected 21", "tip", "connected 22", "tip", "rolled back 22", "tip", "saved"}));

    // Nothing to wait for while the tip is the one given.
    m_chain->awaitNotificationsIfTipMoved(Active(21)->GetBlockHash());

    handler->disconnect();
    recorder->events.clear();
    // The tip is back at 21, so the new block takes height 22 again; the changed time gives it
    // another hash than the invalidated one.
    regtest::BlockContents other;
    other.time = Active(21)->nTime + 500; // not the block rolled back
    chain_events::MineAndAnnounce(h, 1, other);
    // Lets any delivery still due land before the check, which would otherwise pass merely by
    // being early.
    SyncWithValidationInterfaceQueue();
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(ChainInterfaceTest, NoMempoolGivesNeutralAnswers)
{
    // Nonzero starting values, so that the zeros below prove the call wrote them.
    size_t ancestors = 7, descendants = 7;
    m_chain->mempoolAncestry(uint256::ONE, ancestors, descendants);
    EXPECT_EQ(ancestors, 0u);
    EXPECT_EQ(descendants, 0u);
    EXPECT_FALSE(m_chain->txHasMempoolChildren(uint256::ONE));
    // With no mempool there are no relatives to count, so the limits count as met.
    EXPECT_TRUE(m_chain->fitsChainLimits(MakeTransactionRef(CMutableTransaction())));
    EXPECT_EQ(m_chain->mempoolFloorFee(), CFeeRate(0));
    std::string error;
    EXPECT_FALSE(m_chain->relayTransaction(MakeTransactionRef(CMutableTransaction()), 0, false, error));
    EXPECT_FALSE(error.empty());
    RecordingNotifications recorder;
    m_chain->replayMempoolTxs(recorder);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ChainInterfaceTest, NodeInterfaceChainQueriesAndTipCallbacks)
{
    std::unique_ptr<interfaces::Node> iface = interfaces::MakeNodeInterface(&m_node);
    EXPECT_EQ(iface->blockCount(), 20);
    EXPECT_EQ(iface->tipBlockHash(), Active(20)->GetBlockHash());
    EXPECT_EQ(iface->tipBlockTime(), Active(20)->GetBlockTime());
    int header_height = -1;
    int64_t header_time = 0;
    EXPECT_TRUE(iface->headerTipInfo(header_height, header_time));
    EXPECT_GE(header_height, 20);

    const CBlock coinbase_block = chain_events::StoredBlock(Active(5));
    const COutPoint unspent(coinbase_block.vtx[0]->GetHash(), 0);
    // Starts out holding an mw::Hash, so reading a transaction output back below shows that the
    // lookup replaced it.
    CTxOutput output(mw::Hash{});
    EXPECT_TRUE(iface->unspentOutputFor(OutputIndex(unspent), output));
    EXPECT_EQ(output.GetTxOut(), coinbase_block.vtx[0]->vout[0]);
    EXPECT_FALSE(iface->unspentOutputFor(OutputIndex(COutPoint(uint256::ONE, 0)), output));

    // The callbacks write to these lists by reference; declared before the handlers, the lists
    // outlive them.
    std::vector<double> block_progress, header_progress;
    const auto block_handler = iface->handleNotifyBlockTip([&](SynchronizationState, interfaces::BlockTip tip, double progress) {
        EXPECT_EQ(tip.block_height, 20);
        block_progress.push_back(progress);
    });
    const auto header_handler = iface->handleNotifyHeaderTip(
        [&](SynchronizationState, interfaces::BlockTip, double progress) { header_progress.push_back(progress); });
    g_node_ui.EmitBlockTip(SynchronizationState::SYNC_DONE, Active(20));
    g_node_ui.EmitHeaderTip(SynchronizationState::SYNC_DONE, Active(20));
    EXPECT_EQ(block_progress, std::vector<double>{EstimateVerificationProgress(Params().TxData(), Active(20))});
    // The header callback gets a progress of 0 for the same block whose block callback gets the
    // verification estimate.
    EXPECT_EQ(header_progress, std::vector<double>{0});
}

} // namespace

// Two registrations of one name: a wallet-not-found error passes the request
// on to the next record; on the last one it reaches the caller. A detached
// registration no longer answers.
TEST(ChainInterfaceRpc, WalletNotFoundForwardsToTheNextRegistration)
{
    // Warm-up is state of the whole process and an earlier test may have ended it, so it is ended
    // only if still on. During warm-up the requests would fail before reaching a handler.
    if (RpcWarmupStatus()) SetRPCWarmupFinished();
    NodeContext node;
    std::unique_ptr<interfaces::Chain> chain = interfaces::MakeChainInterface(node);
    int calls_first = 0, calls_second = 0;
    bool second_fails = false;
    const CRPCCommand first("wallet", "testforward", [&](const JSONRPCRequest&, UniValue&, bool) -> bool {
        ++calls_first;
        throw RpcErrorObject(RPC_WALLET_NOT_FOUND, "no such wallet");
    }, {}, 0);
    const CRPCCommand second("wallet", "testforward", [&](const JSONRPCRequest&, UniValue& result, bool) -> bool {
        ++calls_second;
        if (second_fails) throw RpcErrorObject(RPC_WALLET_NOT_FOUND, "no such wallet either");
        result = "second";
        return true;
    }, {}, 0);
    // The handlers are declared after the commands and the counters those capture, so they are
    // destroyed first.
    std::unique_ptr<interfaces::Handler> h1 = chain->registerRpc(first);
    std::unique_ptr<interfaces::Handler> h2 = chain->registerRpc(second);

    util::Ref context;
    JSONRPCRequest request(context);
    request.m_method = "testforward";
    request.m_params = UniValue(UniValue::VARR);
    // The first record is tried and throws wallet-not-found, then the second answers: one call
    // counted on the first, and the result comes from the second.
    EXPECT_EQ(g_rpc_table.dispatch(request).get_str(), "second");
    EXPECT_EQ(calls_first, 1);

    second_fails = true;
    try {
        g_rpc_table.dispatch(request);
        ADD_FAILURE() << "no error";
    } catch (const UniValue& e) {
        EXPECT_EQ(e["code"].get_int(), RPC_WALLET_NOT_FOUND);
    }

    // With the first record gone the request goes straight to the second, so the reset counter
    // stays at 0.
    h1->disconnect();
    second_fails = false;
    calls_first = 0;
    EXPECT_EQ(g_rpc_table.dispatch(request).get_str(), "second");
    EXPECT_EQ(calls_first, 0);
    h2->disconnect();
    // No record of the name is left, so dispatch itself throws.
    EXPECT_THROW(g_rpc_table.dispatch(request), UniValue);
}

// Without components the node interface answers neutrally and changes nothing.
TEST(NodeInterface, NeutralAnswersWithoutComponents)
{
    if (RpcWarmupStatus()) SetRPCWarmupFinished();
    NodeContext node;
    std::unique_ptr<interfaces::Node> iface = interfaces::MakeNodeInterface(&node);
    EXPECT_EQ(iface->nodeContext(), &node);
    banmap_t bans;
    EXPECT_FALSE(iface->bannedEntries(bans));
    EXPECT_FALSE(iface->banNetAddr(CNetAddr(), 100));
    EXPECT_FALSE(iface->unbanSubnet(CSubNet()));
    EXPECT_FALSE(iface->dropPeerById(1));
    EXPECT_EQ(iface->peerCount(3), 0u);
    // Starts with one row, so the emptiness check below shows that the call clears the list even
    // when it fails.
    interfaces::Node::PeerStatsList peer_stats(1);
    EXPECT_FALSE(iface->peerStatsList(peer_stats));
    EXPECT_TRUE(peer_stats.empty());
    EXPECT_EQ(iface->receivedBytesTotal(), 0);
    EXPECT_EQ(iface->sentBytesTotal(), 0);
    EXPECT_EQ(iface->mempoolTxCount(), 0u);
    EXPECT_EQ(iface->mempoolMemoryUsage(), 0u);
    EXPECT_FALSE(iface->isP2PActive());
    int target = -7;
    // The target pointer is optional; the second call passes one, and the odd starting value shows
    // that it gets written even without an estimator.
    iface->smartFeeEstimate(2, false, nullptr);
    iface->smartFeeEstimate(2, false, &target);
    EXPECT_NE(target, -7);
    try {
        iface->runRpc("nosuchmethod", UniValue(UniValue::VARR), "");
        ADD_FAILURE() << "no error";
    } catch (const UniValue& e) {
        EXPECT_EQ(e["code"].get_int(), RPC_METHOD_NOT_FOUND);
    }
}

// Peer rows pair the connection snapshot with the peer logic's figures; while
// another thread holds the main lock the rows come back at once, unfilled.
class NodeInterfacePeers : public PeerManagerTestBase
{
};

TEST_F(NodeInterfacePeers, PeerStatsListNeverWaitsForTheMainLock)
{
    CNode* a = AddPeer(ConnectionType::OUTBOUND_FULL_RELAY);
    CNode* b = AddPeer(ConnectionType::INBOUND, Ipv4("9.9.9.9"));
    // Gives the second peer a score other than the default, so a filled row can be told from an
    // unfilled one.
    peerman->Misbehaving(b->nNodeId, 20, "test");
    NodeContext node;
    // Until the move back below, the fixture has no connection manager of its own.
    node.connman = std::move(connman);
    // The node sees the fixture's peer manager without owning it (the fixture stops it).
    node.peer_manager = std::shared_ptr<PeerManager>(std::shared_ptr<PeerManager>(), peerman.get());
    std::unique_ptr<interfaces::Node> iface = interfaces::MakeNodeInterface(&node);

    interfaces::Node::PeerStatsList rows;
    // The results are kept and asserted only at the end: a failed ASSERT returns at once, which
    // would skip handing back the connection manager and, further down, joining the thread.
    const bool listed = iface->peerStatsList(rows);
    // The holder lets go after a long wait at most: a call that waited for
    // the lock would then find the figures and fail the checks below.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        LOCK(g_chain_mutex);
        locked.set_value();
        release.get_future().wait_for(std::chrono::seconds(30));
    });
    // Makes sure the other thread really holds the lock before the second query starts.
    locked.get_future().wait();
    interfaces::Node::PeerStatsList busy_rows;
    const bool answered = iface->peerStatsList(busy_rows);
    release.set_value();
    holder.join();
    // The fixture shuts its connection manager down itself.
    connman = std::move(node.connman);

    ASSERT_TRUE(listed);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::get<0>(rows[0]).nodeid, a->nNodeId);
    EXPECT_EQ(std::get<0>(rows[1]).nodeid, b->nNodeId);
    EXPECT_TRUE(std::get<0>(rows[1]).fInbound);
    for (const auto& row : rows) EXPECT_TRUE(std::get<1>(row));
    EXPECT_EQ(std::get<2>(rows[0]).m_misbehaviour_score, 0);
    EXPECT_EQ(std::get<2>(rows[1]).m_misbehaviour_score, 20);
    // The peers were only added and have announced no blocks, so both heights stay at -1 even in a
    // filled row.
    EXPECT_EQ(std::get<2>(rows[0]).m_sync_height, -1);
    EXPECT_EQ(std::get<2>(rows[0]).m_common_height, -1);

    ASSERT_TRUE(answered);
    rows = std::move(busy_rows);
    ASSERT_EQ(rows.size(), 2u);
    // The rows still list both peers, but the flag is false and the figures are defaults: the
    // second peer shows 0 here, not its 20.
    for (const auto& row : rows) {
        EXPECT_FALSE(std::get<1>(row));
        EXPECT_EQ(std::get<2>(row).m_misbehaviour_score, 0);
        EXPECT_EQ(std::get<2>(row).m_sync_height, -1);
        EXPECT_TRUE(std::get<2>(row).m_heights_in_flight.empty());
    }
}
