// Block acceptance and best-chain activation on the regtest harness chain:
// reorganisations with the mempool, invalid blocks inside a batch,
// invalidation and preference of tips, the unrequested-block rules, mutated
// blocks, the first HogEx without inputs, transaction lookup, and the coins
// cache budget during a long activation, and the next block prepared while
// a block's scripts are checked on the workers.
#include <chain.h>
#include <checkqueue.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <index/txindex.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/transaction.h>
#include <shutdown.h>
#include <streams.h>
#include <test/util/chain_events.h>
#include <test/util/chain_load.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <test/util/script_workers.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <txmempool.h>
#include <undo.h>
#include <util/system.h>
#include <validation.h>
#include <validation/pipeline.h>
#include <validation/input_stage.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

/** Records the block events in the order they are delivered. */
class EventLog final : public CValidationInterface
{
public:
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

protected:
    void BlockConnected(const std::shared_ptr<const CBlock>&, const CBlockIndex* pindex) override { Add("connected " + Name(pindex)); }
    void BlockDisconnected(const std::shared_ptr<const CBlock>&, const CBlockIndex* pindex) override
    {
        Add("disconnected " + Name(pindex));
    }
    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool) override
    {
        Add("tip " + Name(pindexNew) + " fork " + Name(pindexFork));
    }

private:
    static std::string Name(const CBlockIndex* pindex)
    {
        if (pindex == nullptr) return "none";
        return std::to_string(pindex->nHeight) + ":" + pindex->GetBlockHash().ToText().substr(0, 8);
    }
    void Add(std::string event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

std::string NameOf(const CBlockIndex* pindex) { return std::to_string(pindex->nHeight) + ":" + pindex->GetBlockHash().ToText().substr(0, 8); }

class ActivationTest : public ::testing::Test
{
protected:
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    CTxMemPool m_pool;

    ActivationTest() { h.Chainstate().m_tx_pool = &m_pool; }
    ~ActivationTest() override
    {
        SyncWithValidationInterfaceQueue();
        h.Chainstate().m_tx_pool = nullptr;
    }

    /** Checks and stores the block without activating anything; its entry. */
    CBlockIndex* Accept(const CBlock& block, bool requested = true)
    {
        LOCK(g_chain_mutex);
        BlockValidationState state;
        CBlockIndex* pindex = nullptr;
        bool new_block = false;
        EXPECT_TRUE(h.Chainstate().AcceptBlock(std::make_shared<const CBlock>(block), state, h.Params(), &pindex, requested, nullptr,
                                               &new_block))
            << state.ToString();
        return pindex;
    }

    /** Builds n blocks on prev (pre-MWEB heights), stores them and returns their entries, lowest first. */
    std::vector<CBlockIndex*> StoreBranch(const CBlockIndex* prev, int n, uint32_t time_offset, int invalid_at = -1)
    {
        std::vector<CBlockIndex*> branch;
        for (int i = 0; i < n; i++) {
            regtest::BlockContents contents;
            contents.time = prev->nTime + time_offset;
            // A coinbase paying one unit more than the block earns passes every check before connection.
            if (i == invalid_at) contents.fees = 1;
            branch.push_back(Accept(h.MakeBlock(contents, prev)));
            prev = branch.back();
        }
        return branch;
    }

    bool Activate()
    {
        BlockValidationState state;
        const bool ok = h.Chainstate().ActivateBestChain(state, h.Params());
        EXPECT_TRUE(state.IsValid()) << state.ToString();
        return ok;
    }

    /** A block of the harness chain spending a mature coinbase back to the harness key; the spend. */
    CTransactionRef MineSpend()
    {
        const regtest::SpendableOutput out = h.TakeMatureCoinbase();
        regtest::BlockContents contents;
        contents.txs.push_back(h.Spend(out, {CTxOut(out.amount - 1000, h.KeyScript())}));
        contents.fees = 1000;
        h.MineBlock(contents);
        return MakeTransactionRef(contents.txs[0]);
    }

    bool InPool(const CTransactionRef& tx) { return m_pool.ContainsTx(tx->GetHash()); }
    bool CoinOf(const CTransactionRef& tx)
    {
        LOCK(g_chain_mutex);
        return h.Chainstate().CoinsTip().HaveCoin(COutPoint(tx->GetHash(), 0));
    }
};

TEST_F(ActivationTest, LongerForkReorganisesAndResyncsTheMempool)
{
    h.MineTo(200);
    const CBlockIndex* fork_point = h.Tip();
    const CTransactionRef tx1 = MineSpend();
    const CTransactionRef tx2 = MineSpend();
    const CBlockIndex* old_tip = h.Tip();
    SyncWithValidationInterfaceQueue();

    auto log = std::make_shared<EventLog>();
    RegisterValidationInterfaceShared(log);
    // The fork: one block less work than the tip, then as much, then more.
    std::vector<CBlockIndex*> fork;
    const CBlockIndex* prev = fork_point;
    for (int i = 0; i < 3; i++) {
        regtest::BlockContents contents;
        contents.time = prev->nTime + 1000;
        const auto block = std::make_shared<const CBlock>(h.MakeBlock(contents, prev));
        bool new_block = false;
        ASSERT_TRUE(g_chainman.ProcessNewBlock(h.Params(), block, /*force_processing=*/true, &new_block));
        EXPECT_TRUE(new_block);
        fork.push_back(WITH_LOCK(g_chain_mutex, return FindBlockIndex(block->GetHash())));
        prev = fork.back();
        EXPECT_EQ(h.Tip(), i < 2 ? old_tip : fork.back()) << i;
    }
    SyncWithValidationInterfaceQueue();

    // The disconnected spends are back in the pool, their outputs no longer in the chain.
    EXPECT_TRUE(InPool(tx1));
    EXPECT_TRUE(InPool(tx2));
    EXPECT_FALSE(CoinOf(tx1));
    EXPECT_FALSE(CoinOf(tx2));
    // One pass: both disconnections, three connections, one tip update from the fork point.
    EXPECT_EQ(log->Events(), (std::vector<std::string>{"disconnected " + NameOf(old_tip), "disconnected " + NameOf(old_tip->pprev),
                                                      "connected " + NameOf(fork[0]), "connected " + NameOf(fork[1]),
                                                      "connected " + NameOf(fork[2]), "tip " + NameOf(fork[2]) + " fork " + NameOf(fork_point)}));

    // Mining the pool's transactions on the new chain takes them out of it again.
    regtest::BlockContents contents;
    contents.txs = {CMutableTransaction(*tx1), CMutableTransaction(*tx2)};
    contents.fees = 2000;
    h.MineBlock(contents);
    EXPECT_FALSE(InPool(tx1));
    EXPECT_FALSE(InPool(tx2));
    EXPECT_TRUE(CoinOf(tx1));
}

TEST_F(ActivationTest, InvalidBlockMidBatchIsMarkedAndTheOldChainComesBack)
{
    h.MineTo(200);
    const CBlockIndex* old_tip = h.Tip();
    const CBlockIndex* fork_point = old_tip->GetAncestor(197);
    // 198'..202', of which 200' pays its coinbase too much.
    const std::vector<CBlockIndex*> branch = StoreBranch(fork_point, 5, 1000, /*invalid_at=*/2);
    ASSERT_EQ(branch.back()->nHeight, 202);
    SyncWithValidationInterfaceQueue();
    auto log = std::make_shared<EventLog>();
    RegisterValidationInterfaceShared(log);

    ASSERT_TRUE(Activate());
    SyncWithValidationInterfaceQueue();

    // The branch up to the invalid block was connected, then the better old chain taken back.
    EXPECT_EQ(h.Tip(), old_tip);
    LOCK(g_chain_mutex);
    EXPECT_TRUE(branch[1]->IsValid(BLOCK_VALID_CONNECTED));
    EXPECT_TRUE(branch[2]->nStatus & BLOCK_FAILED_VALID);
    EXPECT_TRUE(branch[3]->nStatus & BLOCK_FAILED_MASK);
    EXPECT_TRUE(branch[4]->nStatus & BLOCK_FAILED_MASK);
    // The highest block of the batch is reported.
    EXPECT_EQ(g_best_invalid, branch[4]);
    EXPECT_EQ(h.Chainstate().CoinsTip().GetBestBlock(), old_tip->GetBlockHash());
    // The same tip as before the call: no tip update.
    const std::vector<std::string> events = log->Events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("tip ", 0) == 0; }), 0);
    EXPECT_EQ(events.back(), "connected " + NameOf(old_tip));
}

TEST_F(ActivationTest, InvalidBlockOnTopOfTheTipLeavesTheValidOnesConnected)
{
    h.MineTo(200);
    const std::vector<CBlockIndex*> branch = StoreBranch(h.Tip(), 5, 1, /*invalid_at=*/2);
    ASSERT_TRUE(Activate());
    EXPECT_EQ(h.Tip(), branch[1]);
    // Activation without a better candidate does nothing.
    ASSERT_TRUE(Activate());
    EXPECT_EQ(h.Tip(), branch[1]);
}

TEST_F(ActivationTest, InvalidatingTwelveBlocksReturnsTheTopTenBlocksTransactions)
{
    h.MineTo(200);
    std::vector<CTransactionRef> spends;
    for (int i = 0; i < 12; i++) spends.push_back(MineSpend());
    CBlockIndex* old_tip = h.Tip();
    CBlockIndex* invalidated = old_tip->GetAncestor(201);

    BlockValidationState state;
    ASSERT_TRUE(h.Chainstate().InvalidateBlock(state, h.Params(), invalidated)) << state.ToString();
    EXPECT_EQ(h.Tip()->nHeight, 200);
    for (size_t i = 0; i < spends.size(); i++) EXPECT_EQ(InPool(spends[i]), i >= 2) << "spend of height " << 201 + i;

    {
        LOCK(g_chain_mutex);
        EXPECT_TRUE(invalidated->nStatus & BLOCK_FAILED_VALID);
        EXPECT_EQ(g_chainman.m_blockman.m_failed_entries, std::set<CBlockIndex*>{invalidated});
        // The blocks above it failed through it.
        for (CBlockIndex* pindex = old_tip; pindex != invalidated; pindex = pindex->pprev) {
            EXPECT_EQ(pindex->nStatus & BLOCK_FAILED_MASK, BLOCK_FAILED_ANCESTOR) << pindex->nHeight;
        }
        EXPECT_EQ(g_best_invalid, invalidated);
    }

    // Nothing better to go to; a new block builds on the parent.
    ASSERT_TRUE(Activate());
    EXPECT_EQ(h.Tip()->nHeight, 200);
    h.Mine(1);
    EXPECT_EQ(h.Tip()->nHeight, 201);
    EXPECT_NE(h.Tip(), invalidated);

    // Invalidating a block off the active chain marks it and notifies nothing.
    ASSERT_TRUE(h.Chainstate().InvalidateBlock(state, h.Params(), invalidated));
    EXPECT_EQ(h.Tip()->nHeight, 201);
}

TEST_F(ActivationTest, InvalidatingTheGenesisBlockIsRefused)
{
    CBlockIndex* genesis = WITH_LOCK(g_chain_mutex, return h.Chainstate().m_chain.Genesis());
    h.Mine(2);
    BlockValidationState state;
    EXPECT_FALSE(h.Chainstate().InvalidateBlock(state, h.Params(), genesis));
    EXPECT_EQ(h.Tip()->nHeight, 2);
}

TEST_F(ActivationTest, PreciousChoosesBetweenTipsOfEqualWork)
{
    h.MineTo(200);
    const CBlockIndex* parent = h.Tip();
    CBlockIndex* a = h.MineBlock();
    CBlockIndex* b = StoreBranch(parent, 1, 1000)[0];
    ASSERT_TRUE(Activate());
    EXPECT_EQ(h.Tip(), a); // received first

    BlockValidationState state;
    ASSERT_TRUE(h.Chainstate().MakePrecious(state, h.Params(), b));
    EXPECT_EQ(h.Tip(), b);
    // A second call without growth prefers the newer choice.
    ASSERT_TRUE(h.Chainstate().MakePrecious(state, h.Params(), a));
    EXPECT_EQ(h.Tip(), a);
    EXPECT_LT(a->nSequenceId, b->nSequenceId);
    EXPECT_LT(b->nSequenceId, 0);

    // Less work than the tip: nothing happens.
    const int32_t parent_sequence = parent->nSequenceId;
    ASSERT_TRUE(h.Chainstate().MakePrecious(state, h.Params(), const_cast<CBlockIndex*>(parent)));
    EXPECT_EQ(parent->nSequenceId, parent_sequence);
    EXPECT_EQ(h.Tip(), a);
}

TEST_F(ActivationTest, StopAtHeightRequestsShutdownAfterThePass)
{
    EditChainOptions([](ChainstateManagerOptions& o) { o.stop_at_height = 3; });
    const std::vector<CBlockIndex*> branch = StoreBranch(h.Tip(), 5, 1);
    ASSERT_TRUE(Activate());
    // Every pass connects one block here (each adds work); the one that reached height 3 was the last.
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_EQ(h.Tip(), branch[2]);
    CancelShutdown();
}

TEST_F(ActivationTest, UnrequestedBlocksAreStoredOnlyCloseToTheTipAndWithEnoughWork)
{
    // Headers of 289 blocks above the tip.
    std::vector<CBlock> ahead;
    std::vector<CBlockHeader> headers;
    const CBlockIndex* prev = h.Tip();
    for (int i = 0; i < MAX_UNREQUESTED_BLOCKS_AHEAD + 1; i++) {
        ahead.push_back(h.MakeBlock({}, prev));
        headers.push_back(ahead.back().GetBlockHeader());
        prev = h.AddHeader(ahead.back());
    }
    BlockValidationState state;
    const auto process = [&](const CBlock& block, bool force) {
        bool new_block = false;
        EXPECT_TRUE(g_chainman.ProcessNewBlock(h.Params(), std::make_shared<const CBlock>(block), force, &new_block));
        return new_block;
    };
    const auto stored = [&](const CBlock& block) {
        LOCK(g_chain_mutex);
        return static_cast<bool>(FindBlockIndex(block.GetHash())->nStatus & BLOCK_HAVE_DATA);
    };

    EXPECT_TRUE(process(ahead[287], false)) << "288 above the tip";
    EXPECT_TRUE(stored(ahead[287]));
    EXPECT_FALSE(process(ahead[288], false)) << "289 above the tip";
    EXPECT_FALSE(stored(ahead[288]));
    EXPECT_TRUE(process(ahead[288], true));
    EXPECT_FALSE(process(ahead[288], true)) << "already stored";

    // Below the minimum chain work.
    {
        ChainOptionsGuard options;
        EditChainOptions([](ChainstateManagerOptions& o) { o.minimum_chain_work = arith_uint256(1) << 200; });
        EXPECT_FALSE(process(ahead[0], false));
        EXPECT_FALSE(stored(ahead[0]));
        EXPECT_TRUE(process(ahead[0], true));
    }
    EXPECT_EQ(h.Tip()->nHeight, 1);

    // Less work than the tip.
    h.Mine(3);
    regtest::BlockContents other;
    other.time = h.Tip()->nTime + 1000;
    const CBlock weaker = h.MakeBlock(other, h.Tip()->GetAncestor(h.Tip()->nHeight - 2));
    EXPECT_FALSE(process(weaker, false));
    EXPECT_FALSE(stored(weaker));
    EXPECT_TRUE(process(weaker, true));
    EXPECT_TRUE(stored(weaker));
}

TEST_F(ActivationTest, MutatedBlockLeavesItsHeaderUnmarked)
{
    h.MineTo(101);
    const regtest::SpendableOutput out = h.TakeMatureCoinbase();
    regtest::BlockContents contents;
    contents.txs.push_back(h.Spend(out, {CTxOut(out.amount - 1000, h.KeyScript())}));
    contents.fees = 1000;
    const CBlock genuine = h.MakeBlock(contents);
    CBlock mutated = genuine;
    CMutableTransaction changed(*mutated.vtx[1]);
    changed.vout[0].nValue -= 1;
    mutated.vtx[1] = MakeTransactionRef(changed);
    ASSERT_EQ(mutated.GetHash(), genuine.GetHash());

    {
        LOCK(g_chain_mutex);
        BlockValidationState state;
        CBlockIndex* pindex = nullptr;
        EXPECT_FALSE(h.Chainstate().AcceptBlock(std::make_shared<const CBlock>(mutated), state, h.Params(), &pindex, true, nullptr, nullptr));
        EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_CONTENT_MISMATCH);
        ASSERT_NE(pindex, nullptr);
        EXPECT_EQ(pindex->nStatus & (BLOCK_FAILED_MASK | BLOCK_HAVE_DATA), 0u);
    }
    EXPECT_FALSE(g_chainman.ProcessNewBlock(h.Params(), std::make_shared<const CBlock>(mutated), true, nullptr));
    EXPECT_TRUE(g_chainman.ProcessNewBlock(h.Params(), std::make_shared<const CBlock>(genuine), true, nullptr));
    EXPECT_EQ(h.Tip()->GetBlockHash(), genuine.GetHash());
}

// The HogEx marker is outside the block hash: a twin that moves it is refused
// as mutated, before and after activation, and the genuine block still connects.
TEST_F(ActivationTest, HogExMarkerTwinsLeaveTheHashUnmarked)
{
    const auto expect_twin_refused = [&](const CBlock& genuine, size_t index, bool marker, const std::string& reason) {
        CBlock twin = genuine;
        CMutableTransaction changed(*twin.vtx.at(index));
        changed.is_hogex = marker;
        twin.vtx[index] = MakeTransactionRef(changed);
        ASSERT_EQ(twin.GetHash(), genuine.GetHash());
        {
            LOCK(g_chain_mutex);
            BlockValidationState state;
            CBlockIndex* pindex = nullptr;
            EXPECT_FALSE(h.Chainstate().AcceptBlock(std::make_shared<const CBlock>(twin), state, h.Params(), &pindex, true, nullptr, nullptr));
            EXPECT_EQ(state.GetRejectReason(), reason);
            EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_CONTENT_MISMATCH) << reason;
            ASSERT_NE(pindex, nullptr);
            EXPECT_EQ(pindex->nStatus & (BLOCK_FAILED_MASK | BLOCK_HAVE_DATA), 0u) << reason;
        }
    };

    h.MineTo(101);
    const regtest::SpendableOutput out = h.TakeMatureCoinbase();
    regtest::BlockContents contents;
    contents.txs.push_back(h.Spend(out, {CTxOut(out.amount - 1000, h.KeyScript())}));
    contents.fees = 1000;
    const CBlock before = h.MakeBlock(contents);
    expect_twin_refused(before, 1, true, "unexpected-mweb-data");
    EXPECT_TRUE(g_chainman.ProcessNewBlock(h.Params(), std::make_shared<const CBlock>(before), true, nullptr));
    EXPECT_EQ(h.Tip()->GetBlockHash(), before.GetHash());

    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT - 1);
    const CBlock first = h.MakeBlock(); // coinbase, the peg-in, the HogEx
    ASSERT_EQ(first.vtx.size(), 3u);
    expect_twin_refused(first, 1, true, "bad-hogex-position"); // the peg-in marked as a HogEx
    expect_twin_refused(first, 2, false, "hogex-missing");
    BlockValidationState state;
    EXPECT_NE(h.ProcessBlock(first, state), nullptr) << state.ToString();
}

TEST_F(ActivationTest, FirstHogExNeedsAPegIn)
{
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT - 1);
    const uint256 tip = h.Tip()->GetBlockHash();
    regtest::BlockContents contents;
    contents.first_hogex_pegin = false;
    const CBlock block = h.MakeBlock(contents);
    ASSERT_TRUE(block.vtx.back()->IsHogExTransaction());
    ASSERT_TRUE(block.vtx.back()->vin.empty());
    BlockValidationState state;
    EXPECT_EQ(h.ProcessBlock(block, state), nullptr);
    EXPECT_EQ(state.GetRejectReason(), "bad-txns-vin-empty");
    EXPECT_EQ(h.Tip()->GetBlockHash(), tip);

    // With a peg-in the first HogEx spends it, and the next HogEx spends the first.
    const CBlock first = h.MakeBlock();
    ASSERT_NE(h.ProcessBlock(first, state = {}), nullptr) << state.ToString();
    EXPECT_EQ(first.vtx.back()->vin.size(), 1u);
    const CBlock next = h.MakeBlock();
    EXPECT_EQ(next.vtx.back()->vin.at(0).prevout, COutPoint(first.vtx.back()->GetHash(), 0));
    ASSERT_NE(h.ProcessBlock(next, state = {}), nullptr) << state.ToString();
    EXPECT_GT(h.Tip()->mweb_amount, 0);
}

TEST_F(ActivationTest, LookupTransaction)
{
    h.MineTo(101);
    const CTransactionRef spend = MineSpend();
    const CBlockIndex* block = h.Tip();
    const Consensus::Params& consensus = h.Params().GetConsensus();
    uint256 hash_block;

    const CTransactionRef found = LookupTransaction(block, nullptr, nullptr, spend->GetHash(), consensus, hash_block);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetWitnessTxid(), spend->GetWitnessTxid());
    EXPECT_EQ(hash_block, block->GetBlockHash());

    // A transaction the pool holds, asked with and without a block.
    const regtest::SpendableOutput out = h.TakeMatureCoinbase();
    const CTransactionRef pooled = MakeTransactionRef(h.Spend(out, {CTxOut(out.amount - 1000, h.KeyScript())}));
    {
        LOCK2(g_chain_mutex, m_pool.m_pool_mutex);
        m_pool.AddEntryWithAncestors(CTxMemPoolEntry(pooled, 1000, 0, 102, true, 0, LockPoints{}));
    }
    hash_block.SetNull();
    EXPECT_EQ(LookupTransaction(nullptr, &m_pool, nullptr, pooled->GetHash(), consensus, hash_block), pooled);
    EXPECT_TRUE(hash_block.IsNull());
    EXPECT_EQ(LookupTransaction(block, &m_pool, nullptr, pooled->GetHash(), consensus, hash_block), nullptr) << "a block is never left";
    // Without the index a confirmed transaction is not found without its block.
    ASSERT_EQ(g_txindex, nullptr);
    EXPECT_EQ(LookupTransaction(nullptr, &m_pool, nullptr, spend->GetHash(), consensus, hash_block), nullptr);
}

/** Records the reason of every block check, by block hash. */
class CheckLog final : public CValidationInterface
{
public:
    std::string ReasonOf(const CBlockIndex* pindex)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_reasons.find(pindex->GetBlockHash());
        return it == m_reasons.end() ? "not checked" : it->second;
    }

protected:
    void BlockChecked(const CBlock& block, const BlockValidationState& state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reasons[block.GetHash()] = state.IsValid() ? "" : state.GetRejectReason();
    }

private:
    std::mutex m_mutex;
    std::map<uint256, std::string> m_reasons;
};

/**
 * Stores (checked, not connected) one block on prev per entry of coins, each
 * spending its coins to three outputs, then output 0 of the first of those
 * spends within the block, and output 1 of each spend of the block before
 * (coins made in the parent and spent at once, as a pipelined block does
 * over its parent's view). Fee: per spend. The entries, lowest first.
 */
std::vector<CBlockIndex*> StoreSpendingBatch(regtest::RegtestHarness& h, const CBlockIndex* prev,
                                             const std::vector<std::vector<regtest::SpendableOutput>>& coins, CAmount fee)
{
    std::vector<CBlockIndex*> batch;
    std::vector<regtest::SpendableOutput> from_parent;
    for (const std::vector<regtest::SpendableOutput>& block_coins : coins) {
        regtest::BlockContents contents;
        std::vector<regtest::SpendableOutput> made;
        const auto spend = [&](const regtest::SpendableOutput& out, int outputs) {
            const CAmount value = (out.amount - fee) / outputs;
            contents.txs.push_back(h.Spend(out, std::vector<CTxOut>(outputs, CTxOut(value, h.KeyScript()))));
            contents.fees += out.amount - value * outputs;
            const uint256 txid = CTransaction(contents.txs.back()).GetHash();
            std::vector<regtest::SpendableOutput> outs;
            for (int o = 0; o < outputs; o++) outs.push_back({COutPoint(txid, o), value, prev->nHeight + 1});
            return outs;
        };
        for (const regtest::SpendableOutput& out : block_coins) {
            const std::vector<regtest::SpendableOutput> outs = spend(out, 3);
            made.push_back(outs[1]);
            if (&out == &block_coins.front()) spend(outs[0], 1);
        }
        for (const regtest::SpendableOutput& out : from_parent) spend(out, 2);
        from_parent = made;
        const CBlock block = h.MakeBlock(contents, prev);
        LOCK(g_chain_mutex);
        BlockValidationState state;
        CBlockIndex* pindex = nullptr;
        bool new_block = false;
        EXPECT_TRUE(h.Chainstate().AcceptBlock(std::make_shared<const CBlock>(block), state, h.Params(), &pindex, true, nullptr, &new_block))
            << state.ToString();
        batch.push_back(pindex);
        prev = pindex;
    }
    return batch;
}

/** The undo records of the entries as stored, serialized. */
std::vector<std::vector<uint8_t>> UndoRecordsOf(const std::vector<CBlockIndex*>& entries)
{
    LOCK(g_chain_mutex);
    std::vector<std::vector<uint8_t>> records;
    for (const CBlockIndex* pindex : entries) {
        BlockUndoData undo;
        EXPECT_TRUE(UndoReadFromDisk(undo, pindex)) << pindex->nHeight;
        records.emplace_back();
        CVectorWriter writer(STREAM_TYPE_DISK, BLOCK_FILE_VERSION, records.back(), 0, undo);
    }
    return records;
}

/** The outputs of the block that can enter a coins cache. */
unsigned int SpendableOutputs(const CBlock& block)
{
    unsigned int n = 0;
    for (const CTransactionRef& tx : block.vtx) {
        for (const CTxOut& out : tx->vout) n += !out.scriptPubKey.IsProvablyUnspendable();
    }
    return n;
}

/** Reports the tip cache's size whenever a block is checked, that is between one ConnectTip and the next. */
class CacheWatch final : public CValidationInterface
{
public:
    size_t max_usage{0};
    size_t checked{0};

protected:
    void BlockChecked(const CBlock&, const BlockValidationState&) override
    {
        LOCK(g_chain_mutex);
        max_usage = std::max(max_usage, ChainstateActive().CoinsTip().TotalMemoryUsage());
        checked++;
    }
};

} // namespace

TEST(ActivationMemory, TwoThousandBlocksStayWithinAFourMebibyteCoinsBudget)
{
    TempDir dir;
    const chain_load::ChainSummary built = chain_load::BuildBusyChain(dir.path(), 2000);
    constexpr size_t BUDGET = size_t{4} << 20;

    chain_load::StartupChain node(dir.path());
    const ChainOptionsGuard options_guard;
    EditChainOptions([](ChainstateManagerOptions& o) { o.max_mempool_bytes = 0; });
    ValidationEventsThread events;
    auto watch = std::make_shared<CacheWatch>();
    RegisterValidationInterfaceShared(watch);
    // A reindex stores every block first and connects them in one activation.
    chain_load::LoadOptions options;
    options.reindex = true;
    options.coins_tip_cache = BUDGET;
    ASSERT_EQ(node.Start(options), "");
    SyncWithValidationInterfaceQueue();

    EXPECT_EQ(node.Tip()->nHeight, 2000);
    EXPECT_GE(watch->checked, size_t{2000});
    EXPECT_LE(watch->max_usage, BUDGET);
    EXPECT_GT(watch->max_usage, BUDGET / 2) << "the budget was never approached";
    EXPECT_LE(WITH_LOCK(g_chain_mutex, return node.Chainstate().CoinsTip().TotalMemoryUsage()), BUDGET);
    // The unbounded run that built the chain ends at the same coins.
    const chain_load::ChainSummary reached = chain_load::Summarize();
    EXPECT_EQ(reached, built) << reached.ToString() << "\n" << built.ToString();
}

// With workers, each connection reads and checks the next block of the batch
// and runs its input stage while its scripts run; a failure in that next
// block (its scripts, its inputs, or a context-free rule the prepared copy
// already broke) must end exactly as without the workers' overlap: the chain
// at the last good block, the same reason reported for the failed block, the
// block marked failed, and only the good blocks announced. The block above
// the failed one, prepared over the failed block's view, is never checked.
TEST_F(ActivationTest, FailureInTheNextBlockOfAPipelinedBatchStopsAtTheLastGoodBlock)
{
    enum class Fault { SCRIPT, CONTEXT_FREE, INPUTS };
    struct Case {
        const char* name;
        int workers;
        Fault fault;
        const char* reason;
        uint64_t prepared_used;
        uint64_t prepared_inputs_used;
    };
    const std::vector<Case> cases{
        {"workers, script failure", 3, Fault::SCRIPT, "block-validation-failed", 2, 2},
        {"workers, input failure", 3, Fault::INPUTS, "bad-txns-inputs-missingorspent", 2, 1},
        {"workers, context-free failure", 3, Fault::CONTEXT_FREE, "bad-blk-sigops", 1, 1},
        // Checked at once, the failure is reported with the script error.
        {"inline, script failure", 0, Fault::SCRIPT,
         "non-mandatory-script-verify-flag (Script evaluated without error but finished with a false/empty top stack element)", 0, 0},
        {"inline, input failure", 0, Fault::INPUTS, "bad-txns-inputs-missingorspent", 0, 0},
        {"inline, context-free failure", 0, Fault::CONTEXT_FREE, "bad-blk-sigops", 0, 0},
    };
    h.MineTo(200);
    auto checks = std::make_shared<CheckLog>();
    RegisterValidationInterfaceShared(checks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CBlockIndex* start_tip = h.Tip();
        // Four blocks of two spends each on the tip; the third one fails.
        std::vector<CBlockIndex*> batch;
        const CBlockIndex* prev = start_tip;
        regtest::SpendableOutput spent_before{};
        CBlock failed;
        CBlock above;
        for (int i = 0; i < 4; i++) {
            regtest::BlockContents contents;
            for (int s = 0; s < 2; s++) {
                const regtest::SpendableOutput out = h.TakeMatureCoinbase();
                if (i == 1 && s == 0) spent_before = out;
                if (i == 2 && s == 1 && c.fault == Fault::INPUTS) {
                    // The coin block 1 spent, to another output.
                    contents.txs.push_back(h.Spend(spent_before, {CTxOut(spent_before.amount - 2000, h.KeyScript())}));
                    contents.fees += 2000;
                    continue;
                }
                contents.txs.push_back(h.Spend(out, {CTxOut(out.amount - 1000, h.KeyScript())}));
                contents.fees += 1000;
            }
            if (i == 2 && c.fault == Fault::SCRIPT) contents.txs[1].vout[0].nValue -= 1; // the signature no longer matches
            CBlock block = h.MakeBlock(contents, prev);
            if (i == 2 && c.fault == Fault::CONTEXT_FREE) {
                CMutableTransaction coinbase(*block.vtx[0]);
                CScript sigops;
                for (int k = 0; k <= MAX_BLOCK_SIGOPS_COST / WITNESS_SCALE_FACTOR; k++) sigops << OP_CHECKSIG;
                coinbase.vout.emplace_back(0, sigops);
                block.vtx[0] = MakeTransactionRef(std::move(coinbase));
                h.Remine(block);
                batch.push_back(h.StoreBlock(block)); // stored unchecked: only connection finds the fault
            } else {
                batch.push_back(Accept(block));
            }
            if (i == 2) failed = block;
            if (i == 3) above = block;
            prev = batch.back();
        }
        // Announcements of the blocks mined before are still queued: let them pass first.
        SyncWithValidationInterfaceQueue();
        auto log = std::make_shared<EventLog>();
        RegisterValidationInterfaceShared(log);
        const uint64_t used_before = WITH_LOCK(g_chain_mutex, return h.Chainstate().Pipeline().GetStats().prepared_used);
        const uint64_t inputs_used_before = WITH_LOCK(g_chain_mutex, return h.Chainstate().Pipeline().GetStats().prepared_inputs_used);
        {
            ScriptWorkers workers(c.workers);
            ASSERT_TRUE(Activate());
        }
        SyncWithValidationInterfaceQueue();
        DeregisterValidationInterfaceShared(log);

        EXPECT_EQ(h.Tip(), batch[1]);
        EXPECT_EQ(checks->ReasonOf(batch[1]), "");
        EXPECT_EQ(checks->ReasonOf(batch[2]), c.reason);
        EXPECT_EQ(checks->ReasonOf(batch[3]), "not checked");
        {
            LOCK(g_chain_mutex);
            EXPECT_EQ(h.Chainstate().Pipeline().GetStats().prepared_used - used_before, c.prepared_used);
            EXPECT_EQ(h.Chainstate().Pipeline().GetStats().prepared_inputs_used - inputs_used_before, c.prepared_inputs_used);
            EXPECT_FALSE(h.Chainstate().Pipeline().Next().block) << "nothing prepared above the failed block is kept";
            EXPECT_EQ(h.Chainstate().CoinsTip().GetBestBlock(), batch[1]->GetBlockHash());
            EXPECT_TRUE(batch[1]->IsValid(BLOCK_VALID_CONNECTED));
            EXPECT_TRUE(batch[2]->nStatus & BLOCK_FAILED_VALID);
            EXPECT_FALSE(batch[2]->nStatus & BLOCK_HAVE_UNDO_DATA);
            EXPECT_FALSE(batch[3]->IsValid(BLOCK_VALID_CONNECTED));
            EXPECT_EQ(g_best_invalid, batch[3]);
            // Nothing the failed block (or the one prepared above it) would have
            // spent or made reached the tip.
            const CCoinsViewCache& tip = h.Chainstate().CoinsTip();
            for (const CBlock* block : {&failed, &above}) {
                for (const CTransactionRef& tx : block->vtx) {
                    EXPECT_FALSE(tip.HaveCoin(COutPoint(tx->GetHash(), 0)));
                    if (tx->IsCoinBase() || (c.fault == Fault::INPUTS && tx == failed.vtx[2])) continue; // the double spend
                    for (const CTxIn& txin : tx->vin) EXPECT_TRUE(tip.HaveCoin(txin.prevout));
                }
            }
        }
        // Each good block announced once, in order, and the tip moved to each.
        const std::vector<std::string> expected{"connected " + NameOf(batch[0]), "tip " + NameOf(batch[0]) + " fork " + NameOf(start_tip),
                                                "connected " + NameOf(batch[1]), "tip " + NameOf(batch[1]) + " fork " + NameOf(batch[0])};
        EXPECT_EQ(log->Events(), expected);
    }
    DeregisterValidationInterfaceShared(checks);
}

// Connecting a batch with each block's input stage run over its parent's view
// (and then over the tip cache) writes the coins and undo records that
// block-by-block connection writes; the undo records take the chain back.
TEST_F(ActivationTest, PipelinedConnectionWritesTheSameCoinsAndUndoAsInline)
{
    h.MineTo(220);
    const chain_load::ChainSummary before = chain_load::Summarize();
    std::vector<std::vector<regtest::SpendableOutput>> coins(6);
    for (auto& block_coins : coins) {
        for (int i = 0; i < 3; i++) block_coins.push_back(h.TakeMatureCoinbase());
    }
    const std::vector<CBlockIndex*> batch = StoreSpendingBatch(h, h.Tip(), coins, 1000);
    const auto back_to_start = [&] {
        BlockValidationState state;
        ASSERT_TRUE(h.Chainstate().InvalidateBlock(state, h.Params(), batch[0])) << state.ToString();
        EXPECT_EQ(chain_load::Summarize(), before);
        LOCK(g_chain_mutex);
        h.Chainstate().ClearFailureFlags(batch[0]);
        // Written again by the next connection.
        for (CBlockIndex* pindex : batch) pindex->nStatus &= ~BLOCK_HAVE_UNDO_DATA;
    };

    ASSERT_TRUE(Activate());
    ASSERT_EQ(h.Tip(), batch.back());
    const chain_load::ChainSummary inline_summary = chain_load::Summarize();
    const std::vector<std::vector<uint8_t>> inline_undo = UndoRecordsOf(batch);
    back_to_start();

    const uint64_t inputs_used_before = WITH_LOCK(g_chain_mutex, return h.Chainstate().Pipeline().GetStats().prepared_inputs_used);
    {
        ScriptWorkers workers(3);
        ASSERT_TRUE(Activate());
    }
    ASSERT_EQ(h.Tip(), batch.back());
    EXPECT_EQ(WITH_LOCK(g_chain_mutex, return h.Chainstate().Pipeline().GetStats().prepared_inputs_used) - inputs_used_before, batch.size() - 1);
    const chain_load::ChainSummary pipelined = chain_load::Summarize();
    EXPECT_EQ(pipelined, inline_summary) << pipelined.ToString() << "\n" << inline_summary.ToString();
    EXPECT_EQ(UndoRecordsOf(batch), inline_undo);
    back_to_start();
}

// A block prepared above the tip is dropped when the chain moves elsewhere:
// a longer branch spending the same coins is connected (with its own blocks
// pipelined) as without the preparation, and the way back and forth again
// ends at the same coins.
TEST_F(ActivationTest, ReorganisationAfterAPreparationDropsIt)
{
    h.MineTo(220);
    const CBlockIndex* fork_point = h.Tip();
    std::vector<std::vector<regtest::SpendableOutput>> coins(4);
    for (auto& block_coins : coins) {
        for (int i = 0; i < 2; i++) block_coins.push_back(h.TakeMatureCoinbase());
    }
    const std::vector<CBlockIndex*> a = StoreSpendingBatch(h, fork_point, {coins[0], coins[1], coins[2]}, 1000);
    {
        ScriptWorkers workers(3);
        LOCK2(g_chain_mutex, MempoolMutexOf(h.Chainstate().m_tx_pool));
        BlockValidationState state;
        ConnectTrace trace;
        DisconnectedBlockTransactions disconnectpool;
        // Heading for a[1]: a[0]'s connection prepares it.
        const BlocksAtHand none;
        const BlockPipeline::Heading heading(h.Chainstate().Pipeline(), a[1], none, h.Params());
        ASSERT_TRUE(h.Chainstate().ConnectTip(state, h.Params(), a[0], nullptr, trace, disconnectpool)) << state.ToString();
        h.Chainstate().PruneBlockIndexCandidates();
        // a[1]'s input stage is kept, standing on the tip cache.
        ASSERT_TRUE(h.Chainstate().Pipeline().Next().inputs);
        EXPECT_EQ(h.Chainstate().Pipeline().Next().hash, a[1]->GetBlockHash());
    }
    // The longer branch spends the same coins to other outputs.
    const std::vector<CBlockIndex*> b = StoreSpendingBatch(h, fork_point, coins, 2000);
    const uint64_t inputs_used_before = WITH_LOCK(g_chain_mutex, return h.Chainstate().Pipeline().GetStats().prepared_inputs_used);
    {
        ScriptWorkers workers(3);
        ASSERT_TRUE(Activate());
    }
    ASSERT_EQ(h.Tip(), b.back());
    EXPECT_EQ(WITH_LOCK(g_chain_mutex, return h.Chainstate().Pipeline().GetStats().prepared_inputs_used) - inputs_used_before, b.size() - 1);
    const chain_load::ChainSummary pipelined = chain_load::Summarize();

    // Back to the first branch (pipelined), then to the longer one block by block.
    BlockValidationState state;
    {
        ScriptWorkers workers(3);
        ASSERT_TRUE(h.Chainstate().InvalidateBlock(state, h.Params(), b[0])) << state.ToString();
        ASSERT_TRUE(Activate());
    }
    EXPECT_EQ(h.Tip(), a.back());
    WITH_LOCK(g_chain_mutex, h.Chainstate().ClearFailureFlags(b[0]));
    ASSERT_TRUE(Activate());
    ASSERT_EQ(h.Tip(), b.back());
    const chain_load::ChainSummary inline_summary = chain_load::Summarize();
    EXPECT_EQ(pipelined, inline_summary) << pipelined.ToString() << "\n" << inline_summary.ToString();
}

// A block's script jobs run in a round of their own beside the end of the
// previous block's connection. Script failures in a block, in the block
// after it, or in both end exactly as when each block's jobs wait for its
// own connection: a failure of the later block never fails the earlier one,
// the earlier one's failure drops the later one's round unread, and the
// chain, the reasons, the block flags and the coins are the same.
TEST_F(ActivationTest, ScriptFailuresInABlockAndTheNextEndAsWithoutTheOverlap)
{
    struct Case {
        const char* name;
        std::vector<int> bad;
        int last_good;
    };
    const std::vector<Case> cases{
        {"the next block fails", {2}, 1},
        {"the block fails, the next is good", {1}, 0},
        {"both fail", {1, 2}, 0},
        {"none fails", {}, 4},
    };
    h.MineTo(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CBlockIndex* start_tip = h.Tip();
        const chain_load::ChainSummary before = chain_load::Summarize();
        // Five blocks of three spends each on the tip.
        std::vector<CBlockIndex*> batch;
        const CBlockIndex* prev = start_tip;
        for (int i = 0; i < 5; i++) {
            regtest::BlockContents contents;
            for (int s = 0; s < 3; s++) {
                const regtest::SpendableOutput out = h.TakeMatureCoinbase();
                contents.txs.push_back(h.Spend(out, {CTxOut(out.amount - 1000, h.KeyScript())}));
                contents.fees += 1000;
            }
            // The signature no longer matches.
            if (std::count(c.bad.begin(), c.bad.end(), i)) contents.txs[2].vout[0].nValue -= 1;
            batch.push_back(Accept(h.MakeBlock(contents, prev)));
            prev = batch.back();
        }
        SyncWithValidationInterfaceQueue();

        struct Outcome {
            const CBlockIndex* tip;
            std::vector<std::string> reasons;
            std::vector<uint32_t> status;
            chain_load::ChainSummary summary;
            uint64_t early;
        };
        const auto run = [&](bool overlap) {
            auto checks = std::make_shared<CheckLog>();
            RegisterValidationInterfaceShared(checks);
            const uint64_t early_before = WITH_LOCK(g_chain_mutex, return h.Chainstate().Pipeline().GetStats().prepared_scripts_early);
            EditChainOptions([&](ChainstateManagerOptions& o) { o.overlap_next_scripts = overlap; });
            {
                ScriptWorkers workers(3);
                EXPECT_TRUE(Activate());
            }
            EditChainOptions([](ChainstateManagerOptions& o) { o.overlap_next_scripts = true; });
            SyncWithValidationInterfaceQueue();
            DeregisterValidationInterfaceShared(checks);
            Outcome out;
            out.tip = h.Tip();
            out.summary = chain_load::Summarize();
            LOCK(g_chain_mutex);
            out.early = h.Chainstate().Pipeline().GetStats().prepared_scripts_early - early_before;
            for (CBlockIndex* pindex : batch) {
                out.reasons.push_back(checks->ReasonOf(pindex));
                out.status.push_back(pindex->nStatus);
            }
            EXPECT_FALSE(h.Chainstate().Pipeline().Next().block);
            return out;
        };
        const auto back_to_start = [&] {
            if (h.Tip() != start_tip) {
                BlockValidationState state;
                EXPECT_TRUE(h.Chainstate().InvalidateBlock(state, h.Params(), batch[0])) << state.ToString();
            }
            LOCK(g_chain_mutex);
            for (CBlockIndex* pindex : batch) h.Chainstate().ClearFailureFlags(pindex);
            // Written again by the next connection.
            for (CBlockIndex* pindex : batch) pindex->nStatus &= ~BLOCK_HAVE_UNDO_DATA;
        };

        const Outcome overlapped = run(true);
        back_to_start();
        EXPECT_EQ(chain_load::Summarize(), before);
        const Outcome waiting = run(false);
        back_to_start();

        EXPECT_EQ(overlapped.tip, batch[c.last_good]);
        EXPECT_EQ(overlapped.tip, waiting.tip);
        EXPECT_EQ(overlapped.reasons, waiting.reasons);
        EXPECT_EQ(overlapped.status, waiting.status);
        EXPECT_EQ(overlapped.summary, waiting.summary) << overlapped.summary.ToString() << "\n" << waiting.summary.ToString();
        for (int i = 0; i < 5; i++) {
            const char* expected = i <= c.last_good ? "" : i == c.last_good + 1 ? "block-validation-failed" : "not checked";
            EXPECT_EQ(overlapped.reasons[i], expected) << i;
        }
        // Each connection after the first that got to its wait used a round started during its parent's.
        EXPECT_EQ(overlapped.early, static_cast<uint64_t>(std::min(c.last_good + 1, 4)));
        EXPECT_EQ(waiting.early, 0u);
        // Out of the next case's way.
        BlockValidationState state;
        EXPECT_TRUE(h.Chainstate().InvalidateBlock(state, h.Params(), batch[0])) << state.ToString();
        EXPECT_EQ(h.Tip(), start_tip);
    }
}

// The read ahead also looks up the coming blocks' outputs, which the check
// that no unspent coin is overwritten reads: those the database does not
// hold are loaded as absent, and the one it holds is not, so the block that
// would overwrite it is still refused, prefetched or not. A block spending
// no coin of the database has its outputs left alone.
TEST_F(ActivationTest, OutputsPrefetchedAsAbsentLeaveTheOverwriteCheck)
{
    h.MineTo(110);
    CChainState& cs = h.Chainstate();
    struct Case {
        int extra_outputs; // a transaction of many outputs is looked up by one seek
        uint32_t taken;
    };
    for (const Case& c : {Case{0, 0}, Case{5, 3}}) {
        CBlock block = h.MakeBlock();
        CMutableTransaction coinbase(*block.vtx[0]);
        for (int i = 0; i < c.extra_outputs; i++) coinbase.vout.emplace_back(0, h.KeyScript());
        block.vtx[0] = MakeTransactionRef(std::move(coinbase));
        h.Remine(block);
        const COutPoint taken(block.vtx[0]->GetHash(), c.taken);
        CBlockIndex* entry = Accept(block);
        for (const bool prefetch : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.extra_outputs << " more outputs, prefetched " << prefetch);
            {
                LOCK(g_chain_mutex);
                cs.ClearFailureFlags(entry);
                cs.CoinsTip().AddCoin(taken, Coin(block.vtx[0]->vout[c.taken], 1, true), false);
            }
            h.Flush(); // in the database only
            if (prefetch) {
                cs.Pipeline().PrefetchInputs(block, block.GetHash());
                LOCK(g_chain_mutex);
                const uint64_t absent = cs.Pipeline().GetStats().prefetched_absent_loaded;
                cs.Pipeline().LoadPrefetchedInputs(block.GetHash(), BlockCoinKeys(block));
                EXPECT_EQ(cs.Pipeline().GetStats().prefetched_absent_loaded, absent + SpendableOutputs(block) - 1);
                EXPECT_TRUE(cs.CoinsTip().HaveCoin(taken));
            }
            auto checks = std::make_shared<CheckLog>();
            RegisterValidationInterfaceShared(checks);
            EXPECT_TRUE(Activate());
            SyncWithValidationInterfaceQueue();
            DeregisterValidationInterfaceShared(checks);
            EXPECT_NE(h.Tip(), entry);
            EXPECT_EQ(checks->ReasonOf(entry), "bad-txns-BIP30");
            // Refused for good once the case ends, out of the next one's way.
            EXPECT_TRUE(WITH_LOCK(g_chain_mutex, return cs.CoinsTip().SpendOutput(taken)));
        }
        h.Flush();
    }
    // A block that spends no coin of the database leaves its outputs to its connection.
    regtest::BlockContents contents;
    CMutableTransaction spend;
    spend.vin = {CTxIn(COutPoint(uint256::ONE, 7))};
    spend.vout.assign(5, CTxOut(1000, h.KeyScript()));
    contents.txs.push_back(spend);
    const CBlock block = h.MakeBlock(contents);
    cs.Pipeline().PrefetchInputs(block, block.GetHash());
    LOCK(g_chain_mutex);
    const uint64_t absent = cs.Pipeline().GetStats().prefetched_absent_loaded;
    const unsigned int cached = cs.CoinsTip().CachedCoinCount();
    cs.Pipeline().LoadPrefetchedInputs(block.GetHash(), BlockCoinKeys(block));
    EXPECT_EQ(cs.Pipeline().GetStats().prefetched_absent_loaded, absent);
    EXPECT_EQ(cs.CoinsTip().CachedCoinCount(), cached);
}

// The read ahead looks up the coming blocks' inputs in the coins database on
// its own threads. What it found is loaded into the tip cache only while the
// database is unwritten since: a coin the block before spent and a flush
// erased is not brought back, so a block spending it again fails as it would
// without the lookup, with a tiny cache flushed after every block or a large one.
TEST_F(ActivationTest, CoinsPrefetchedBeforeADatabaseWriteAreNotLoaded)
{
    h.MineTo(200);
    const regtest::SpendableOutput twice = h.TakeMatureCoinbase();
    const regtest::SpendableOutput other = h.TakeMatureCoinbase();
    const auto spend = [&](const regtest::SpendableOutput& out, CAmount fee, const CBlockIndex* prev) {
        regtest::BlockContents contents;
        contents.txs.push_back(h.Spend(out, {CTxOut(out.amount - fee, h.KeyScript())}));
        contents.fees = fee;
        return h.MakeBlock(contents, prev);
    };
    const CBlockIndex* start = h.Tip();
    const CBlock first = spend(twice, 1000, start);
    CBlockIndex* first_entry = Accept(first);
    const CBlock again = spend(twice, 2000, first_entry); // the same coin, spent by its parent
    const CBlock valid = spend(other, 1000, first_entry);
    h.Flush(); // every coin in the database, none in the cache
    CChainState& cs = h.Chainstate();

    // On the read-ahead's side, then a write between the lookup and the load.
    cs.Pipeline().PrefetchInputs(again, again.GetHash());
    cs.Pipeline().PrefetchInputs(valid, valid.GetHash());
    ASSERT_TRUE(Activate());
    ASSERT_EQ(h.Tip(), first_entry);
    h.Flush();
    {
        LOCK(g_chain_mutex);
        const uint64_t stale = cs.Pipeline().GetStats().prefetches_stale;
        cs.Pipeline().LoadPrefetchedInputs(again.GetHash(), BlockCoinKeys(again));
        EXPECT_EQ(cs.Pipeline().GetStats().prefetches_stale, stale + 1);
        EXPECT_FALSE(cs.CoinsTip().HaveCoin(twice.outpoint));
        // Without a write since, what was found is loaded, unchanged.
        cs.Pipeline().PrefetchInputs(valid, valid.GetHash());
        const uint64_t loaded = cs.Pipeline().GetStats().prefetched_coins_loaded;
        const uint64_t absent = cs.Pipeline().GetStats().prefetched_absent_loaded;
        const unsigned int cached = cs.CoinsTip().CachedCoinCount();
        cs.Pipeline().LoadPrefetchedInputs(valid.GetHash(), BlockCoinKeys(valid));
        EXPECT_EQ(cs.Pipeline().GetStats().prefetched_coins_loaded, loaded + 1);
        // Each spendable output the database does not hold is an entry without a coin.
        EXPECT_EQ(cs.Pipeline().GetStats().prefetched_absent_loaded, absent + SpendableOutputs(valid));
        EXPECT_EQ(cs.CoinsTip().CachedCoinCount(), cached + 1 + SpendableOutputs(valid));
        Coin coin;
        ASSERT_TRUE(cs.CoinsTip().ReadCoin(other.outpoint, coin));
        Coin stored;
        ASSERT_TRUE(cs.CoinsDB().ReadCoin(other.outpoint, stored));
        EXPECT_EQ(coin.out, stored.out);
        EXPECT_EQ(coin.nHeight, stored.nHeight);
        EXPECT_EQ(coin.fCoinBase, stored.fCoinBase);

        // Several transactions and inputs, one of them not in the database: each coin found goes under its own key.
        std::vector<regtest::SpendableOutput> coins;
        for (int i = 0; i < 3; i++) coins.push_back(h.TakeMatureCoinbase());
        CBlock multi = spend(coins[0], 1000, h.Tip());
        CMutableTransaction second;
        second.vin = {CTxIn(coins[1].outpoint), CTxIn(COutPoint(uint256::ONE, 7)), CTxIn(coins[2].outpoint)};
        second.vout = {CTxOut(1000, h.KeyScript())};
        multi.vtx.push_back(MakeTransactionRef(std::move(second)));
        cs.Pipeline().PrefetchInputs(multi, multi.GetHash());
        const unsigned int before = cs.CoinsTip().CachedCoinCount() + SpendableOutputs(multi);
        cs.Pipeline().LoadPrefetchedInputs(multi.GetHash(), BlockCoinKeys(multi));
        EXPECT_EQ(cs.CoinsTip().CachedCoinCount(), before + 3);
        for (const regtest::SpendableOutput& out : coins) {
            Coin cached;
            Coin in_db;
            ASSERT_TRUE(cs.CoinsTip().ReadCoin(out.outpoint, cached));
            ASSERT_TRUE(cs.CoinsDB().ReadCoin(out.outpoint, in_db));
            EXPECT_EQ(cached.out, in_db.out);
            EXPECT_EQ(cached.nHeight, in_db.nHeight);
        }
        EXPECT_EQ(cs.CoinsTip().CachedCoinCount(), before + 3) << "every coin read was loaded";
    }
    BlockValidationState state;
    ASSERT_TRUE(cs.InvalidateBlock(state, h.Params(), first_entry)) << state.ToString();
    WITH_LOCK(g_chain_mutex, cs.ClearFailureFlags(first_entry));

    // Through the read ahead, which reads the blocks after the next one: the double spend two blocks
    // above the first spend, looked up before that spend was flushed and loaded after. The blocks are
    // also looked up before the activation starts, so that a lookup is there whatever the read ahead's
    // threads got to before each connection.
    auto checks = std::make_shared<CheckLog>();
    RegisterValidationInterfaceShared(checks);
    const CBlock base_block = spend(h.TakeMatureCoinbase(), 1000, start);
    CBlockIndex* base = Accept(base_block);
    const CBlock spends_block = spend(twice, 1000, base);
    CBlockIndex* spends = Accept(spends_block);
    const CBlock mid_block = spend(h.TakeMatureCoinbase(), 1000, spends);
    CBlockIndex* mid = Accept(mid_block);
    const CBlock again_block = spend(twice, 2000, mid);
    CBlockIndex* again_entry = Accept(again_block);
    Accept(spend(other, 3000, again_entry));
    struct Case {
        const char* name;
        bool tiny_cache;
        bool prefetch;
    };
    std::vector<chain_load::ChainSummary> summaries;
    for (const Case& c : {Case{"tiny cache", true, true}, Case{"large cache", false, true}, Case{"tiny cache, no lookups", true, false}}) {
        SCOPED_TRACE(c.name);
        h.Flush();
        const size_t saved_cache = cs.m_coinstip_cache_bytes;
        const int64_t saved_mempool = g_chainman.GetOptions().max_mempool_bytes;
        if (c.tiny_cache) {
            cs.m_coinstip_cache_bytes = 1;
            EditChainOptions([](ChainstateManagerOptions& o) { o.max_mempool_bytes = 0; });
        }
        EditChainOptions([&](ChainstateManagerOptions& o) { o.prefetch_inputs = c.prefetch; });
        const uint64_t loaded = WITH_LOCK(g_chain_mutex, return cs.Pipeline().GetStats().prefetched_coins_loaded + cs.Pipeline().GetStats().prefetches_stale);
        if (c.prefetch) {
            for (const CBlock* block : {&base_block, &spends_block, &mid_block, &again_block}) {
                cs.Pipeline().PrefetchInputs(*block, block->GetHash());
            }
        }
        {
            ScriptWorkers workers(3);
            ASSERT_TRUE(Activate());
        }
        EditChainOptions([](ChainstateManagerOptions& o) { o.prefetch_inputs = true; });
        cs.m_coinstip_cache_bytes = saved_cache;
        EditChainOptions([&](ChainstateManagerOptions& o) { o.max_mempool_bytes = saved_mempool; });
        SyncWithValidationInterfaceQueue();
        EXPECT_EQ(h.Tip(), mid);
        EXPECT_EQ(checks->ReasonOf(again_entry), "bad-txns-inputs-missingorspent");
        if (c.prefetch) {
            EXPECT_GT(WITH_LOCK(g_chain_mutex, return cs.Pipeline().GetStats().prefetched_coins_loaded + cs.Pipeline().GetStats().prefetches_stale), loaded);
        }
        summaries.push_back(chain_load::Summarize());
        ASSERT_TRUE(cs.InvalidateBlock(state, h.Params(), base)) << state.ToString();
        LOCK(g_chain_mutex);
        cs.ClearFailureFlags(base);
        cs.ClearFailureFlags(again_entry);
        for (CBlockIndex* pindex : {base, spends, mid, again_entry}) pindex->nStatus &= ~BLOCK_HAVE_UNDO_DATA;
    }
    DeregisterValidationInterfaceShared(checks);
    EXPECT_EQ(summaries[0], summaries[2]);
    EXPECT_EQ(summaries[1], summaries[2]);
    EXPECT_EQ(h.Tip(), start);
}
