// Broadcast of local transactions: the chain check on transparent and MWEB
// outputs, the fee ceiling, acceptance failures, the wait for the validation
// events and relay through the node's hook.
#include <node/transaction.h>

#include <chainparams.h>
#include <consensus/validation.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <scheduler.h>
#include <test/util/chain_guards.h>
#include <test/util/mempool.h>
#include <test/util/pool_spends.h>
#include <test/util/regtest_harness.h>
#include <txmempool.h>
#include <util/thread.h>
#include <validation.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

/** Records the transactions the mempool announced as added. */
class AddListener : public CValidationInterface
{
public:
    void TransactionAddedToMempool(const CTransactionRef& tx, uint64_t) override
    {
        LOCK(m_mutex);
        m_added.push_back(tx->GetHash());
    }
    std::vector<uint256> Added()
    {
        LOCK(m_mutex);
        return m_added;
    }

private:
    Mutex m_mutex;
    std::vector<uint256> m_added;
};

class broadcast : public ::testing::Test
{
protected:
    NodeContext m_node;
    regtest::RegtestHarness m_h;
    CScheduler m_scheduler;
    std::thread m_thread;
    AddListener m_listener;
    std::vector<uint256> m_relayed;

    void SetUp() override
    {
        m_node.mempool = std::make_unique<CTxMemPool>();
        m_node.chainman = &g_chainman;
        m_h.Chainstate().m_tx_pool = m_node.mempool.get();
        m_node.relay_transaction = [this](const uint256& txid, const uint256&) { m_relayed.push_back(txid); };
        m_thread = std::thread([this] { RunNamedThread("scheduler", [this] { m_scheduler.RunTaskLoop(); }); });
        GetValidationSignals().RegisterBackgroundSignalScheduler(m_scheduler);
        RegisterValidationInterface(&m_listener);
        m_h.Mine(3);
    }
    void TearDown() override
    {
        SyncWithValidationInterfaceQueue();
        m_scheduler.StopWhenDrained();
        m_thread.join();
        GetValidationSignals().DrainBackgroundCallbacks();
        DeregisterValidationInterface(&m_listener);
        GetValidationSignals().DetachBackgroundSignalScheduler();
        m_h.Chainstate().m_tx_pool = nullptr;
    }

    TransactionError Broadcast(const CTransactionRef& tx, std::string& err, CAmount ceiling = 0, bool relay = true, bool wait = false)
    {
        return BroadcastTransaction(m_node, tx, err, ceiling, relay, wait);
    }
    bool InPool(const CTransactionRef& tx) const { return m_node.mempool->ContainsTx(tx->GetHash()); }
    bool Unbroadcast(const CTransactionRef& tx) const { return m_node.mempool->GetUnbroadcastTxids().count(tx->GetHash()) != 0; }
    CTransactionRef Pay(CAmount fee) { return pool_spends::PayKey(m_h, {pool_spends::Fund(m_h, 1000000)}, fee); }
};

// A transaction whose outputs are already coins of the tip is refused before
// anything else, relay or not, and the error text stays as it was.
TEST_F(broadcast, ConfirmedTransparentOutputs)
{
    CBlock block;
    ASSERT_TRUE(ReadBlockFromDisk(block, m_h.Tip(), Params().GetConsensus()));
    std::string err = "untouched";
    EXPECT_EQ(Broadcast(block.vtx[0], err, 0, true, true), TransactionError::ALREADY_IN_CHAIN);
    EXPECT_EQ(err, "untouched");
    EXPECT_TRUE(m_relayed.empty());
}

TEST_F(broadcast, ConfirmedMwebOutput)
{
    m_h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT + 1);
    ASSERT_FALSE(m_h.MwebCoins().empty());
    mempool_test::MwebParts parts;
    const CTransactionRef tx =
        mempool_test::MakeTx({}, {}, mempool_test::MwebParts::Body({}, {parts.NewOutput(), m_h.MwebCoins().front().output}, {parts.NewKernel(1000)}));
    std::string err;
    EXPECT_EQ(Broadcast(tx, err), TransactionError::ALREADY_IN_CHAIN);
    EXPECT_FALSE(InPool(tx));
}

// The ceiling is compared with the fee: equal passes, one below refuses
// without touching the pool.
TEST_F(broadcast, FeeCeiling)
{
    const CTransactionRef tx = Pay(5000);
    std::string err;
    EXPECT_EQ(Broadcast(tx, err, 4999), TransactionError::MAX_FEE_EXCEEDED);
    EXPECT_FALSE(InPool(tx));
    EXPECT_TRUE(err.empty());
    EXPECT_EQ(Broadcast(tx, err, 5000), TransactionError::OK);
    EXPECT_TRUE(InPool(tx));
    EXPECT_EQ(m_relayed, std::vector<uint256>{tx->GetHash()});
}

// Acceptance failures map to their results with the state's text, with or
// without the ceiling's test acceptance; nothing is relayed.
TEST_F(broadcast, AcceptanceFailures)
{
    const CTransactionRef missing = pool_spends::PayKey(m_h, {{COutPoint(uint256::ONE, 2), 100000}}, 1000);
    const CTransactionRef below = Pay(-1);
    // A bad signature on a transaction whose fee is also above the ceiling: the signature is what is reported.
    CMutableTransaction forged(*Pay(5000));
    forged.vin[0].scriptWitness.stack[0][10] ^= 1;
    const CTransactionRef bad_sig = MakeTransactionRef(std::move(forged));
    const struct {
        CTransactionRef tx;
        CAmount ceiling;
        TransactionError result;
        std::string text;
    } cases[] = {
        {missing, 0, TransactionError::MISSING_INPUTS, "bad-txns-inputs-missingorspent"},
        {missing, 100000, TransactionError::MISSING_INPUTS, "bad-txns-inputs-missingorspent"},
        {below, 0, TransactionError::MEMPOOL_REJECTED, "bad-txns-in-belowout"},
        {bad_sig, 4999, TransactionError::MEMPOOL_REJECTED, "non-mandatory-script-verify-flag"},
        {bad_sig, 0, TransactionError::MEMPOOL_REJECTED, "non-mandatory-script-verify-flag"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(Broadcast(c.tx, err, c.ceiling), c.result) << c.text;
        EXPECT_EQ(err.rfind(c.text, 0), 0u) << err;
        EXPECT_FALSE(InPool(c.tx));
    }
    EXPECT_TRUE(m_relayed.empty());
    EXPECT_TRUE(m_node.mempool->GetUnbroadcastTxids().empty());
}

TEST(broadcast_errors, StatesMapToResults)
{
    TxValidationState valid;
    TxValidationState missing;
    missing.MarkInvalid(TxValidationResult::TX_INPUTS_MISSING, "bad-txns-inputs-missingorspent");
    TxValidationState rejected;
    rejected.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-in-belowout", "value in < value out");
    TxValidationState error;
    error.Error("out of memory");
    const struct {
        const TxValidationState& state;
        TransactionError result;
        std::string text;
    } cases[] = {
        {valid, TransactionError::MEMPOOL_ERROR, "Valid"},
        {missing, TransactionError::MISSING_INPUTS, "bad-txns-inputs-missingorspent"},
        {rejected, TransactionError::MEMPOOL_REJECTED, "bad-txns-in-belowout, value in < value out"},
        {error, TransactionError::MEMPOOL_ERROR, "out of memory"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(TransactionErrorFromState(c.state, err), c.result) << c.text;
        EXPECT_EQ(err, c.text);
    }
}

// With the wait flag the call returns only after the listeners saw the add.
// A transaction already pooled returns at once, even with the event queue
// held, and is announced again; relay off neither announces nor marks it.
TEST_F(broadcast, WaitRelayAndAlreadyPooled)
{
    const CTransactionRef tx = Pay(1000);
    std::string err;
    ASSERT_EQ(Broadcast(tx, err, 0, true, true), TransactionError::OK);
    EXPECT_EQ(m_listener.Added(), std::vector<uint256>{tx->GetHash()});
    EXPECT_TRUE(Unbroadcast(tx));

    m_node.mempool->DropUnbroadcastTx(tx->GetHash());
    std::promise<void> gate;
    RunInValidationQueue([opened = gate.get_future().share()] { opened.wait(); });
    auto again = std::async(std::launch::async, [&] { return Broadcast(tx, err, 0, true, true); });
    const bool returned = again.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    gate.set_value();
    ASSERT_TRUE(returned) << "the call waited for the held queue";
    EXPECT_EQ(again.get(), TransactionError::OK);
    EXPECT_EQ(m_relayed, (std::vector<uint256>{tx->GetHash(), tx->GetHash()}));
    EXPECT_TRUE(Unbroadcast(tx));

    const CTransactionRef quiet = Pay(1000);
    ASSERT_EQ(Broadcast(quiet, err, 0, false, false), TransactionError::OK);
    EXPECT_TRUE(InPool(quiet));
    EXPECT_FALSE(Unbroadcast(quiet));
    EXPECT_EQ(m_relayed.size(), 2u);
}

} // namespace
