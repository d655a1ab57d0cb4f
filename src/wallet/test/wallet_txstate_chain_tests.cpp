// Wallet transaction state against a regtest chain through the real chain
// interface: heights restored at load, smart time from block times, the best
// block written when the chain state is saved.
#include <chain.h>
#include <interfaces/chain.h>
#include <node/context.h>
#include <primitives/block.h>
#include <script/script.h>
#include <streams.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <validation.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace wallet;

namespace {

using Status = CWalletTx::TxStatus;

class WalletTxStateChain : public ::testing::Test
{
protected:
    WalletTxStateChain()
    {
        m_node.chainman = &h.Chainman();
        m_chain = interfaces::MakeChainInterface(m_node);
        h.MineTo(10);
        // A stale block off height 7.
        CBlockIndex* parent = Active(7);
        regtest::BlockContents contents;
        contents.time = parent->nTime + 1000;
        const CBlock block = h.MakeBlock(contents, parent);
        h.AddHeader(block);
        m_stale = h.StoreBlock(block)->GetBlockHash();
        m_wallet = std::make_unique<CWallet>(m_chain.get(), "w",
                                             wallet_test::CreateDatabase(DatabaseKind::SQLite, m_dir.path() / "w"));
        WITH_LOCK(m_wallet->m_wallet_mutex, m_wallet->m_last_block_processed_height = 10);
    }
    ~WalletTxStateChain() override
    {
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    CBlockIndex* Active(int height) { return h.BlockAt(height); }

    //! Loads a record with the given stored state; returns the filed record.
    const CWalletTx& Load(uint32_t tag, Status status, const uint256& block, int64_t order_pos = -1,
                          uint32_t received = 0, uint32_t smart = 0)
    {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(uint256::ONE, tag));
        mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        LOCK(m_wallet->m_wallet_mutex);
        EXPECT_TRUE(m_wallet->LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            wtx.m_confirm.status = status;
            wtx.m_confirm.hashBlock = block;
            wtx.m_confirm.block_index = status == Status::Confirmed ? 2 : 0;
            wtx.m_order_pos = order_pos;
            wtx.m_time_received = received;
            wtx.m_time_smart = smart;
            return true;
        }));
        return m_wallet->mapWallet.at(tx->GetHash());
    }

    TempDir m_dir;
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
    uint256 m_stale;
    std::unique_ptr<CWallet> m_wallet;
};

TEST_F(WalletTxStateChain, LoadTimeHeights)
{
    const uint256 active5 = Active(5)->GetBlockHash();
    struct Case {
        Status status;
        uint256 block;
        Status status_after;
        int height_after;
    };
    const Case cases[] = {
        {Status::Confirmed, active5, Status::Confirmed, 5},
        {Status::Conflicted, active5, Status::Conflicted, 5},
        {Status::Confirmed, m_stale, Status::Unconfirmed, 0},
        {Status::Conflicted, m_stale, Status::Unconfirmed, 0},
        {Status::Unconfirmed, uint256{}, Status::Unconfirmed, 0},
        {Status::Abandoned, uint256{}, Status::Abandoned, 0},
    };
    uint32_t tag = 0;
    for (const Case& c : cases) {
        const CWalletTx& wtx = Load(tag++, c.status, c.block);
        EXPECT_EQ(wtx.m_confirm.status, c.status_after) << "case " << tag;
        EXPECT_EQ(wtx.m_confirm.block_height, c.height_after) << "case " << tag;
        if (c.status_after == Status::Unconfirmed) {
            EXPECT_TRUE(wtx.m_confirm.hashBlock.IsNull());
            EXPECT_EQ(wtx.m_confirm.block_index, 0);
        }
    }
    const CWalletTx& tip = Load(tag++, Status::Confirmed, Active(10)->GetBlockHash());
    EXPECT_EQ(tip.GetDepthInMainChain(), 1);
    EXPECT_TRUE(tip.IsFinal());
}

TEST_F(WalletTxStateChain, SmartTime)
{
    const int64_t block_time = Active(5)->GetBlockTime();
    const uint256 block = Active(5)->GetBlockHash();
    const uint32_t base = static_cast<uint32_t>(block_time);
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> earlier; //!< (received, smart) in order
        uint32_t received;
        uint32_t expected;
    };
    // Times relative to the block time t: received t+100, block t.
    const Case cases[] = {
        // No other entry: min(block time, received).
        {{}, base + 100, base},
        {{}, base - 100, base - 100},
        // An earlier entry after the block time but before receipt lifts the result.
        {{{base + 50, 0}}, base + 100, base + 50},
        // Smart time of the entry counts before its received time.
        {{{base + 900, base + 60}}, base + 100, base + 60},
        // Received before the block: an entry within 300 s after receipt bounds it.
        {{{base - 800, 0}, {base - 40, 0}}, base - 100, base - 40},
        // An entry more than 300 s after receipt is passed over; the walk goes on.
        {{{base - 150, 0}, {base + 400, 0}}, base - 100, base - 100},
    };
    int64_t pos = 0;
    uint32_t tag = 100;
    for (const Case& c : cases) {
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet = std::make_unique<CWallet>(m_chain.get(), "w",
                                             wallet_test::CreateDatabase(DatabaseKind::SQLite, m_dir.path() / ("s" + std::to_string(tag))));
        WITH_LOCK(m_wallet->m_wallet_mutex, m_wallet->m_last_block_processed_height = 10);
        for (const auto& [received, smart] : c.earlier) Load(tag++, Status::Unconfirmed, uint256{}, pos++, received, smart);
        const CWalletTx& wtx = Load(tag++, Status::Confirmed, block, pos++, c.received);
        EXPECT_EQ(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->ComputeTimeSmart(wtx)), c.expected) << "case " << tag;
    }
    // Unconfirmed, or a block the node does not know: the received time.
    const CWalletTx& unconfirmed = Load(tag++, Status::Unconfirmed, uint256{}, pos++, 4321);
    EXPECT_EQ(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->ComputeTimeSmart(unconfirmed)), 4321u);
    CWalletTx unknown(m_wallet.get(), unconfirmed.tx);
    unknown.m_confirm.status = Status::Confirmed;
    unknown.m_confirm.hashBlock = uint256::ONE;
    unknown.m_time_received = 1234;
    EXPECT_EQ(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->ComputeTimeSmart(unknown)), 1234u);
}

TEST_F(WalletTxStateChain, ChainStateSavedWritesBestBlock)
{
    const CBlockLocator locator = m_chain->tipLocator();
    m_wallet->chainStateSaved(locator);
    const auto records = wallet_test::ReadAllRecords(m_wallet->WalletDatabaseRef());
    bool found = false;
    for (const auto& [key, value] : records) {
        if (key.find("bestblock") != std::string::npos) {
            CDataStream s(MakeSpan(value), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
            CBlockLocator read;
            s >> read;
            if (read.vHave == locator.vHave) found = true;
        }
    }
    EXPECT_TRUE(found);
}

} // namespace
