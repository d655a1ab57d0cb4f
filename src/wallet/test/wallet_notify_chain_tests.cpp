// The wallet following a regtest chain past MWEB activation through the real
// chain interface: mempool and block notifications with their extension
// blocks and HogEx peg-out maps, disconnection, and rescans over missing
// blocks, stale blocks, aborts and the rescan slot.
#include <chain.h>
#include <fs.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/KernelList.h>
#include <mw/node/CoinsView.h>
#include <primitives/block.h>
#include <span.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <validation.h>
#include <validationinterface.h>
#include <wallet/mweb_transact.h>
#include <wallet/mweb_wallet.h>
#include <wallet/test/wallet_send_fixture.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace {

using Status = CWalletTx::TxStatus;

class WalletNotifyChain : public TxAssemblerChain
{
protected:
    const CBlockIndex* Active(int height) { return m_node.h.BlockAt(height); }

    static void Connect(CWallet& w, const CBlockIndex* index) { w.blockConnected(chain_events::StoredBlock(index), index->nHeight); }
    static void Disconnect(CWallet& w, const CBlockIndex* index) { w.blockRolledBack(chain_events::StoredBlock(index), index->nHeight); }

    using TxAssemblerChain::PayTo;
    /** A harness spend paying amount to a new script of w, not yet mined. */
    CTransactionRef PayTo(CWallet& w, CAmount amount) { return PayTo(w, std::vector<CAmount>{amount}); }

    static const CWalletTx* Find(CWallet& w, const uint256& key)
    {
        LOCK(w.m_wallet_mutex);
        auto it = w.mapWallet.find(key);
        return it == w.mapWallet.end() ? nullptr : &it->second;
    }

    static void ExpectConfirmed(const CWalletTx* wtx, const CBlockIndex* block, int index)
    {
        ASSERT_NE(wtx, nullptr);
        EXPECT_EQ(wtx->m_confirm.status, Status::Confirmed);
        EXPECT_EQ(wtx->m_confirm.hashBlock, block->GetBlockHash());
        EXPECT_EQ(wtx->m_confirm.block_height, block->nHeight);
        EXPECT_EQ(wtx->m_confirm.block_index, index);
    }
    static void ExpectUnconfirmed(const CWalletTx* wtx)
    {
        ASSERT_NE(wtx, nullptr);
        EXPECT_EQ(wtx->m_confirm.status, Status::Unconfirmed);
        EXPECT_TRUE(wtx->m_confirm.hashBlock.IsNull());
        EXPECT_EQ(wtx->m_confirm.block_height, 0);
        EXPECT_EQ(wtx->m_confirm.block_index, 0);
    }

    /** Counts the change signals of w while alive. */
    struct ChangeCounter {
        explicit ChangeCounter(CWallet& w)
            : conn(w.NotifyTransactionChanged.connect([this](CWallet*, const uint256&, ChangeType) { ++count; })) {}
        ~ChangeCounter() { conn.disconnect(); }
        int count{0};
        boost::signals2::connection conn;
    };
};

// A mempool transaction paying the wallet is recorded unconfirmed and in the
// mempool; its block confirms it at its position and takes it out of the
// mempool; disconnecting the block makes it unconfirmed again whatever state
// it had meanwhile.
TEST_F(WalletNotifyChain, BlockConfirmsAndDisconnectUnconfirms)
{
    struct Case {
        const char* name;
        std::optional<Status> before_disconnect; //!< forced onto the record before the block goes
    };
    const Case cases[] = {{"confirmed", std::nullopt}, {"conflicted", Status::Conflicted}, {"abandoned", Status::Abandoned}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWallet& w = NewWallet();
        const CTransactionRef tx = PayTo(w, COIN);
        w.mempoolTransactionAccepted(tx, 0);
        const CWalletTx* wtx = Find(w, tx->GetHash());
        ExpectUnconfirmed(wtx);
        EXPECT_TRUE(wtx->InMempool());

        const CBlockIndex* block = MineQuietly({tx}, FUND_FEE);
        Connect(w, block);
        ExpectConfirmed(wtx, block, 1);
        EXPECT_FALSE(wtx->InMempool());
        EXPECT_EQ(w.GetLastBlockHash(), block->GetBlockHash());
        EXPECT_EQ(w.GetLastBlockHeight(), block->nHeight);

        if (c.before_disconnect) {
            LOCK(w.m_wallet_mutex);
            CWalletTx& record = w.mapWallet.at(tx->GetHash());
            record.m_confirm.status = *c.before_disconnect;
            if (*c.before_disconnect == Status::Abandoned) record.m_confirm.hashBlock = ABANDONED_MARK;
        }
        Disconnect(w, block);
        ExpectUnconfirmed(wtx);
        EXPECT_EQ(w.GetLastBlockHash(), block->pprev->GetBlockHash());
        EXPECT_EQ(w.GetLastBlockHeight(), block->nHeight - 1);
    }
}

// Through the node's subscription: a block connected by the node confirms
// the wallet's transaction, and invalidating it makes the record unconfirmed
// with the wallet's tip back at the parent.
TEST_F(WalletNotifyChain, SubscribedWalletFollowsTheNode)
{
    CWallet& w = NewWallet();
    std::unique_ptr<interfaces::Handler> handler = m_chain->subscribeNotifications(std::shared_ptr<CWallet>(&w, [](CWallet*) {}));
    const CTransactionRef tx = PayTo(w, COIN);
    const CBlockIndex* block = MineQuietly({tx}, FUND_FEE);
    SyncWithValidationInterfaceQueue();
    ExpectConfirmed(Find(w, tx->GetHash()), block, 1);
    EXPECT_EQ(w.GetLastBlockHash(), block->GetBlockHash());

    chain_events::DisconnectTip(m_node.h);
    SyncWithValidationInterfaceQueue();
    ExpectUnconfirmed(Find(w, tx->GetHash()));
    EXPECT_EQ(w.GetLastBlockHeight(), block->nHeight - 1);
    handler->disconnect();
    SyncWithValidationInterfaceQueue();
}

// A reorganisation that replaces the block of a wallet spend by one holding
// a double spend: the spend goes back to unconfirmed when its block leaves,
// then becomes conflicted by the replacing block; the double spend is confirmed.
TEST_F(WalletNotifyChain, ReorgConflictsTheReplacedSpend)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN});
    const AssembledTx first = Assemble(w, {To(ForeignScript(), COIN / 2)});
    const AssembledTx second = Assemble(w, {To(ForeignScript(), COIN / 3)});
    ASSERT_EQ(first.tx->vin.size(), 1u);
    ASSERT_EQ(second.tx->vin.size(), 1u);
    ASSERT_EQ(first.tx->vin[0].prevout, second.tx->vin[0].prevout);

    const CBlockIndex* old_block = MineQuietly({first.tx}, first.fee);
    Connect(w, old_block);
    const CWalletTx* spend = Find(w, first.tx->GetHash());
    ExpectConfirmed(spend, old_block, 1);

    const CBlock old_data = chain_events::StoredBlock(old_block);
    chain_events::DisconnectTip(m_node.h);
    w.blockRolledBack(old_data, old_block->nHeight);
    ExpectUnconfirmed(spend);

    regtest::BlockContents contents;
    contents.txs.emplace_back(*second.tx);
    contents.fees = second.fee;
    contents.time = old_block->nTime + 50;
    const CBlockIndex* new_block = m_node.h.MineBlock(contents);
    Connect(w, new_block);
    ExpectConfirmed(Find(w, second.tx->GetHash()), new_block, 1);
    EXPECT_EQ(spend->m_confirm.status, Status::Conflicted);
    EXPECT_EQ(spend->m_confirm.hashBlock, new_block->GetBlockHash());
    EXPECT_EQ(spend->GetDepthInMainChain(), -1);
}

// A transaction leaving the mempool only loses its mempool flag, unless it
// conflicts with a block: then its record is written again, still unconfirmed.
TEST_F(WalletNotifyChain, MempoolDropReasons)
{
    struct Case {
        MemPoolRemovalReason reason;
        int changes;
    };
    const Case cases[] = {
        {MemPoolRemovalReason::Expiry, 0}, {MemPoolRemovalReason::SizeLimit, 0}, {MemPoolRemovalReason::Reorg, 0},
        {MemPoolRemovalReason::Block, 0},  {MemPoolRemovalReason::Replaced, 0},  {MemPoolRemovalReason::Conflict, 1},
    };
    CWallet& w = NewWallet();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reason));
        const CTransactionRef tx = PayTo(w, COIN);
        w.mempoolTransactionAccepted(tx, 0);
        const CWalletTx* wtx = Find(w, tx->GetHash());
        ASSERT_NE(wtx, nullptr);
        ASSERT_TRUE(wtx->InMempool());
        ChangeCounter counter(w);
        w.mempoolTransactionDropped(tx, c.reason, 0);
        EXPECT_FALSE(wtx->InMempool());
        EXPECT_EQ(counter.count, c.changes);
        ExpectUnconfirmed(wtx);
    }
    // A transaction the wallet does not hold leaves no trace.
    const CTransactionRef foreign = MakeTransactionRef(m_node.h.Spend(m_node.h.TakeMatureCoinbase(), {CTxOut(COIN, ForeignScript())}));
    w.mempoolTransactionAccepted(foreign, 0);
    w.mempoolTransactionDropped(foreign, MemPoolRemovalReason::Conflict, 0);
    EXPECT_EQ(Find(w, foreign->GetHash()), nullptr);
}

// The HogEx record's peg-out map: entry 0 is the zero entry; every further
// output is paired with the kernel peg-out of equal amount and script, equal
// peg-outs in block order of their kernels.
TEST_F(WalletNotifyChain, HogExPegoutMap)
{
    CWallet& payee = NewWallet();
    const CScript script = NewScript(payee);

    // No peg-outs: a HogEx the wallet already holds gets only the zero entry.
    const CBlockIndex* plain = MineQuietly({});
    const CTransactionRef plain_hogex = chain_events::StoredBlock(plain).vtx.back();
    ASSERT_TRUE(plain_hogex->IsHogExTransaction());
    ASSERT_EQ(plain_hogex->vout.size(), 1u);
    {
        LOCK(payee.m_wallet_mutex);
        ASSERT_TRUE(payee.LoadToWallet(plain_hogex->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = plain_hogex;
            wtx.pegout_indices = {PegoutIndex{mw::Hash(std::vector<uint8_t>(32, 7)), 3}, PegoutIndex{}};
            wtx.m_order_pos = m_next_pos++;
            return true;
        }));
    }
    Connect(payee, plain);
    const CWalletTx* plain_record = Find(payee, plain_hogex->GetHash());
    ExpectConfirmed(plain_record, plain, 1);
    EXPECT_EQ(plain_record->pegout_indices, std::vector<PegoutIndex>{PegoutIndex{}});

    // Two senders peg out equal amounts to the same script in one block.
    CWallet& a = NewWallet();
    CWallet& b = NewWallet();
    FundMweb(a, 10 * COIN);
    FundMweb(b, 10 * COIN);
    const AssembledTx out_a = Assemble(a, {To(script, COIN)});
    const AssembledTx out_b = Assemble(b, {To(script, COIN)});
    const CBlockIndex* pegouts = MineQuietly({out_a.tx, out_b.tx}, out_a.fee + out_b.fee);
    const CBlock block = chain_events::StoredBlock(pegouts);
    const CTransactionRef hogex = block.vtx.back();
    ASSERT_EQ(hogex->vout.size(), 3u);
    std::vector<PegoutIndex> expected{PegoutIndex{}};
    for (const Kernel& kernel : block.mweb_extension->GetKernels()) {
        for (size_t i = 0; i < kernel.GetPegOuts().size(); ++i) expected.push_back(PegoutIndex{kernel.GetKernelID(), i});
    }
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_FALSE(expected[1].kernel_id == expected[2].kernel_id);

    Connect(payee, pegouts);
    const CWalletTx* record = Find(payee, hogex->GetHash());
    ASSERT_NE(record, nullptr);
    ExpectConfirmed(record, pegouts, static_cast<int>(block.vtx.size()) - 1);
    EXPECT_EQ(record->pegout_indices, expected);
}

// MWEB-only records: a coin received in a block with no wallet transaction
// for it gets a record keyed by its output id; the spend of an own coin that
// no wallet transaction spends gets a record of the spent id; both go back to
// unconfirmed when their blocks are disconnected.
TEST_F(WalletNotifyChain, MwebRecordsFollowTheBlocks)
{
    CWallet& w = NewWallet();
    CWallet& funder = NewWallet();
    FundCanonical(funder, {3 * COIN});
    const AssembledTx pegin = Assemble(funder, {To(ReceiveAddress(w), 2 * COIN)});
    const CBlockIndex* received = MineQuietly({pegin.tx}, pegin.fee);
    Connect(w, received);

    mw::Coin coin;
    {
        LOCK(w.m_wallet_mutex);
        ASSERT_EQ(w.m_mweb_wallet->Coins().size(), 1u);
        coin = w.m_mweb_wallet->Coins().begin()->second;
    }
    const uint256 coin_key(Span<const unsigned char>(coin.output_id.data(), 32));
    const CWalletTx* coin_record = Find(w, coin_key);
    ASSERT_NE(coin_record, nullptr);
    EXPECT_TRUE(coin_record->tx->vin.empty() && coin_record->tx->vout.empty());
    ASSERT_TRUE(coin_record->m_mweb_info && coin_record->m_mweb_info->coin);
    EXPECT_EQ(coin_record->m_mweb_info->coin->output_id, coin.output_id);
    ExpectConfirmed(coin_record, received, 0);
    Disconnect(w, received);
    ExpectUnconfirmed(coin_record);

    // A coin that came through a wallet transaction, spent by a transaction the wallet never saw.
    CWallet& spender = NewWallet();
    FundMweb(spender, 5 * COIN);
    mw::Coin funded;
    {
        LOCK(spender.m_wallet_mutex);
        ASSERT_EQ(spender.m_mweb_wallet->Coins().size(), 1u);
        funded = spender.m_mweb_wallet->Coins().begin()->second;
    }
    const AssembledTx spend = Assemble(spender, {To(ForeignStealthAddress(), COIN)});
    const CBlockIndex* spent = MineQuietly({spend.tx}, spend.fee);
    EXPECT_FALSE(WITH_LOCK(spender.m_wallet_mutex, return spender.IsOutputSpent(OutputIndex{funded.output_id})));
    Connect(spender, spent);
    LOCK(spender.m_wallet_mutex);
    EXPECT_TRUE(spender.IsOutputSpent(OutputIndex{funded.output_id}));
    auto by = spender.m_spends.find(OutputIndex{funded.output_id});
    ASSERT_NE(by, spender.m_spends.end());
    const CWalletTx& record = spender.mapWallet.at(by->second);
    EXPECT_EQ(record.GetHash(), MWEB::WalletTxInfo(funded.output_id).record_hash);
    EXPECT_NE(record.GetHash(), uint256(Span<const unsigned char>(funded.output_id.data(), 32)));
    ASSERT_TRUE(record.m_mweb_info && record.m_mweb_info->spent_id);
    EXPECT_EQ(*record.m_mweb_info->spent_id, funded.output_id);
    ExpectConfirmed(&record, spent, 0);
    Disconnect(spender, spent);
    ExpectUnconfirmed(&record);
    EXPECT_TRUE(spender.IsOutputSpent(OutputIndex{funded.output_id}));
}

// A coin the wallet knows only from its block (a record keyed by its output id),
// spent by a transaction the wallet never saw: the spend gets a record of its
// own beside the coin's, and the coin counts as spent.
TEST_F(WalletNotifyChain, SpendOfACoinKnownOnlyFromItsBlockIsRecorded)
{
    CWallet& w = NewWallet();
    CWallet& funder = NewWallet();
    FundCanonical(funder, {3 * COIN});
    const AssembledTx pegin = Assemble(funder, {To(ReceiveAddress(w), 2 * COIN)});
    Connect(w, MineQuietly({pegin.tx}, pegin.fee));
    mw::Coin coin;
    {
        LOCK(w.m_wallet_mutex);
        ASSERT_EQ(w.m_mweb_wallet->Coins().size(), 1u);
        coin = w.m_mweb_wallet->Coins().begin()->second;
    }
    const uint256 coin_key(Span<const unsigned char>(coin.output_id.data(), 32));
    ASSERT_NE(Find(w, coin_key), nullptr);
    EXPECT_EQ(w.ComputeBalances(0, false).trusted, 2 * COIN);

    const AssembledTx spend = Assemble(w, {To(ForeignStealthAddress(), COIN)});
    const CBlockIndex* spent = MineQuietly({spend.tx}, spend.fee);
    Connect(w, spent);
    LOCK(w.m_wallet_mutex);
    EXPECT_TRUE(w.IsOutputSpent(OutputIndex{coin.output_id}));
    const CWalletTx* coin_record = Find(w, coin_key);
    ASSERT_NE(coin_record, nullptr);
    ASSERT_TRUE(coin_record->m_mweb_info && coin_record->m_mweb_info->coin);
    const CWalletTx* spend_record = Find(w, MWEB::WalletTxInfo(coin.output_id).record_hash);
    ASSERT_NE(spend_record, nullptr);
    ExpectConfirmed(spend_record, spent, 0);
    // Only the change of the spend is left.
    const CAmount trusted = w.ComputeBalances(0, false).trusted;
    EXPECT_GT(trusted, 0);
    EXPECT_LT(trusted, COIN);
}

TEST_F(WalletNotifyChain, MwebTransactionConfirmedThroughItsKernel)
{
    CWallet& w = NewWallet();
    FundMweb(w, 5 * COIN);
    const AssembledTx send = Assemble(w, {To(ForeignStealthAddress(), COIN)});
    ASSERT_TRUE(send.tx->vin.empty() && send.tx->vout.empty());
    AcceptToPool(send.tx);
    w.mempoolTransactionAccepted(send.tx, 0);
    const CWalletTx* wtx = Find(w, send.tx->GetHash());
    ASSERT_NE(wtx, nullptr);
    EXPECT_TRUE(wtx->InMempool());

    const CBlockIndex* block = MineQuietly({send.tx}, send.fee);
    Connect(w, block);
    ExpectConfirmed(wtx, block, 0);
    EXPECT_FALSE(wtx->InMempool());
    Disconnect(w, block);
    ExpectUnconfirmed(wtx);
}

// One MWEB output id belongs to one record. A coin first recorded from its
// block alone (a stand-in keyed by its output id) moves to its transaction's
// record when the transaction arrives, from the pool after the block went or
// before it; the wallet then lists the coin once, counts it once, and a
// reload of its file holds one record of it.
class MwebCoinRecords : public WalletNotifyChain
{
protected:
    /** The records of w that hold the MWEB output. */
    static std::vector<uint256> Holders(CWallet& w, const mw::Hash& output_id)
    {
        LOCK(w.m_wallet_mutex);
        std::vector<uint256> holders;
        for (const auto& [key, wtx] : w.mapWallet) {
            for (const CTxOutput& output : wtx.AllOutputs()) {
                if (output.IsMWEB() && output.ToMWEB() == output_id) holders.push_back(key);
            }
        }
        return holders;
    }
    /** How often w's coin listing holds the MWEB output. */
    static int Listed(CWallet& w, const mw::Hash& output_id)
    {
        LOCK(w.m_wallet_mutex);
        std::vector<COutputCoin> coins;
        w.CollectSpendableCoins(coins, /*only_safe=*/false, nullptr);
        int listed = 0;
        for (const COutputCoin& coin : coins) listed += coin.IsMWEB() && coin.GetMWEBOutput().coin.output_id == output_id;
        return listed;
    }
    /** The directory of the wallet NewWallet made last. */
    fs::path LastWalletDir() const { return m_dir.path() / ("w" + std::to_string(m_wallets.size() - 1)); }
    /** A wallet on a copy of the file in dir (whose wallet, w, is closed first), loaded as at start-up. */
    std::unique_ptr<CWallet> Reopen(CWallet& w, fs::path& dir)
    {
        w.WalletDatabaseRef().CloseStore();
        const fs::path copy_dir = m_dir.path() / ("r" + std::to_string(m_reopened++));
        fs::copy(dir, copy_dir, fs::copy_options::recursive);
        dir = copy_dir;
        DatabaseOpenStatus status;
        bilingual_str error;
        auto db = wallet_test::LoadDatabase(copy_dir, status, error);
        EXPECT_TRUE(db) << error.original;
        auto copy = std::make_unique<CWallet>(m_chain.get(), copy_dir.filename().string(), std::move(db), m_options);
        bool first_run = false;
        EXPECT_EQ(copy->LoadWallet(first_run), DBErrors::Loaded);
        Sync(*copy);
        return copy;
    }
    /** An MWEB-only payment of amount from a funded wallet to w, mined in a block no wallet is told of. */
    std::pair<CTransactionRef, const CBlockIndex*> PaidInABlock(CWallet& w, CAmount amount, mw::Hash& output_id)
    {
        CWallet& payer = NewWallet();
        FundMweb(payer, 5 * COIN);
        const AssembledTx pay = Assemble(payer, {To(ReceiveAddress(w), amount)});
        EXPECT_TRUE(pay.tx->vin.empty() && pay.tx->vout.empty());
        const CBlockIndex* block = MineQuietly({pay.tx}, pay.fee);
        LOCK(w.m_wallet_mutex);
        const std::vector<mw::Coin> coins = w.m_mweb_wallet->RecoverCoinsOfTx(*pay.tx);
        EXPECT_EQ(coins.size(), 1u);
        if (!coins.empty()) output_id = coins.front().output_id;
        return {pay.tx, block};
    }
    int m_reopened{0};
};

TEST_F(MwebCoinRecords, CoinMovesToItsTransactionAcrossReorgs)
{
    enum class Event { Block, Reorg, Pool };
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"block, reorg, pool, block", {Event::Block, Event::Reorg, Event::Pool, Event::Block}},
        {"block, reorg, pool", {Event::Block, Event::Reorg, Event::Pool}},
        {"pool, block, reorg, pool, block", {Event::Pool, Event::Block, Event::Reorg, Event::Pool, Event::Block}},
        {"block, reorg, block, reorg, pool, block", {Event::Block, Event::Reorg, Event::Block, Event::Reorg, Event::Pool, Event::Block}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWallet& w = NewWallet();
        fs::path dir = LastWalletDir();
        mw::Hash output_id;
        const auto [tx, block] = PaidInABlock(w, 2 * COIN, output_id);
        const uint256 standin_key = uint256(Span<const unsigned char>(output_id.data(), 32));
        bool pooled = false;
        for (const Event event : c.events) {
            if (event == Event::Block) Connect(w, block);
            if (event == Event::Reorg) Disconnect(w, block);
            if (event == Event::Pool) {
                w.mempoolTransactionAccepted(tx, 0);
                pooled = true;
            }
            const std::vector<uint256> holders = Holders(w, output_id);
            ASSERT_EQ(holders.size(), 1u);
            EXPECT_EQ(holders.front(), pooled ? tx->GetHash() : standin_key);
        }
        const bool confirmed = c.events.back() == Event::Block;
        EXPECT_EQ(Listed(w, output_id), 1);
        const CWallet::BalanceTotals warm = w.ComputeBalances(0, false);
        EXPECT_EQ(warm.trusted + warm.pending, 2 * COIN);
        EXPECT_EQ(warm.trusted, confirmed ? 2 * COIN : 0);
        const CWalletTx* record = Find(w, tx->GetHash());
        ASSERT_NE(record, nullptr);
        if (confirmed) ExpectConfirmed(record, block, 0);
        if (!confirmed) ExpectUnconfirmed(record);

        const std::unique_ptr<CWallet> reloaded = Reopen(w, dir);
        EXPECT_EQ(Holders(*reloaded, output_id), std::vector<uint256>{tx->GetHash()});
        if (confirmed) {
            EXPECT_EQ(Listed(*reloaded, output_id), 1);
            EXPECT_EQ(reloaded->ComputeBalances(0, false).trusted, 2 * COIN);
        }
        reloaded->WalletDatabaseRef().CloseStore();
    }
}

// A spend of an own coin learnt from its block (a stand-in for the spend and
// one for its change) gives way to the spending transaction once it arrives
// from the pool after the block went: the block then confirms that one record,
// which spends the coin and holds the change.
TEST_F(MwebCoinRecords, SpendMovesToItsTransactionAcrossAReorg)
{
    CWallet& w = NewWallet();
    FundMweb(w, 5 * COIN);
    mw::Hash funded;
    {
        LOCK(w.m_wallet_mutex);
        ASSERT_EQ(w.m_mweb_wallet->Coins().size(), 1u);
        funded = w.m_mweb_wallet->Coins().begin()->first;
    }
    const AssembledTx spend = Assemble(w, {To(ForeignStealthAddress(), COIN)});
    const CBlockIndex* block = MineQuietly({spend.tx}, spend.fee);
    const uint256 spend_standin = MWEB::WalletTxInfo(funded).record_hash;
    Connect(w, block);
    ExpectConfirmed(Find(w, spend_standin), block, 0);
    const CAmount change = w.ComputeBalances(0, false).trusted;
    ASSERT_GT(change, 0);
    ASSERT_LT(change, 4 * COIN);

    Disconnect(w, block);
    w.mempoolTransactionAccepted(spend.tx, 0);
    EXPECT_EQ(Find(w, spend_standin), nullptr);
    Connect(w, block);
    EXPECT_EQ(Find(w, spend_standin), nullptr);
    ExpectConfirmed(Find(w, spend.tx->GetHash()), block, 0);
    {
        LOCK(w.m_wallet_mutex);
        EXPECT_TRUE(w.IsOutputSpent(OutputIndex{funded}));
        const auto [first, last] = w.m_spends.equal_range(OutputIndex{funded});
        ASSERT_EQ(std::distance(first, last), 1);
        EXPECT_EQ(first->second, spend.tx->GetHash());
    }
    EXPECT_EQ(w.ComputeBalances(0, false).trusted, change);
}

// A file written before the rule holds the coin under both records: the load
// keeps the transaction's (with the stand-in's confirmation), erases the
// stand-in from the file, and a rescan leaves one record.
TEST_F(MwebCoinRecords, LoadMendsAFileHoldingBothRecords)
{
    CWallet& w = NewWallet();
    fs::path dir = LastWalletDir();
    mw::Hash output_id;
    const auto [tx, block] = PaidInABlock(w, 2 * COIN, output_id);
    Connect(w, block);
    ASSERT_EQ(Holders(w, output_id).size(), 1u);
    {
        // The transaction's record as an older wallet wrote it beside the stand-in.
        LOCK(w.m_wallet_mutex);
        CWalletTx old(&w, tx);
        old.m_order_pos = w.NextOrderPosition();
        WalletBatch batch(w.WalletDatabaseRef());
        ASSERT_TRUE(batch.StoreTx(old));
    }

    const std::unique_ptr<CWallet> mended = Reopen(w, dir);
    EXPECT_EQ(Holders(*mended, output_id), std::vector<uint256>{tx->GetHash()});
    ExpectConfirmed(Find(*mended, tx->GetHash()), block, 0);
    EXPECT_EQ(Listed(*mended, output_id), 1);
    EXPECT_EQ(mended->ComputeBalances(0, false).trusted, 2 * COIN);
    {
        WalletRescanReserver reserver(*mended);
        ASSERT_TRUE(reserver.reserve());
        EXPECT_EQ(mended->ScanForWalletTransactions(block->GetBlockHash(), block->nHeight, std::nullopt, reserver, true).status,
                  CWallet::ScanStatus::Success);
    }
    EXPECT_EQ(Holders(*mended, output_id), std::vector<uint256>{tx->GetHash()});
    EXPECT_EQ(mended->ComputeBalances(0, false).trusted, 2 * COIN);

    // The stand-in is gone from the file too.
    const std::unique_ptr<CWallet> again = Reopen(*mended, dir);
    EXPECT_EQ(Holders(*again, output_id), std::vector<uint256>{tx->GetHash()});
    again->WalletDatabaseRef().CloseStore();
}

// What the notifications leave in a wallet, in whatever order its MWEB
// spend arrives from the pool and its block comes, goes and comes back, is
// what a load of a copy of its file derives on the same chain: each record's
// state, the record owning each coin, and whether each coin counts as spent.
TEST_F(MwebCoinRecords, WarmRecordsEqualAFreshLoad)
{
    // P: the spend enters the pool; B, R: its block is connected, disconnected;
    // C: a payment from the spend's change enters the pool; X: the spend leaves
    // the pool (a reorganisation).
    const char* const cases[] = {"B", "PB", "BRPB", "PBRB", "PBRPB", "BRB", "PBCRPB", "PBCRB", "BCRPB", "PCBRXPB", "PXBRB"};
    for (const char* const events : cases) {
        SCOPED_TRACE(events);
        CWallet& w = NewWallet();
        fs::path dir = LastWalletDir();
        FundMweb(w, 5 * COIN);
        mw::Hash funded;
        {
            LOCK(w.m_wallet_mutex);
            ASSERT_EQ(w.m_mweb_wallet->Coins().size(), 1u);
            funded = w.m_mweb_wallet->Coins().begin()->first;
            // The funding is filed in memory only: the file holds it too.
            WalletBatch batch(w.WalletDatabaseRef());
            for (auto& [key, wtx] : w.mapWallet) ASSERT_TRUE(batch.StoreTx(wtx));
        }
        const AssembledTx spend = Assemble(w, {To(ForeignStealthAddress(), COIN)});
        const CBlockIndex* block = MineQuietly({spend.tx}, spend.fee);
        CTransactionRef child;
        for (const char* e = events; *e; ++e) {
            if (*e == 'P') w.mempoolTransactionAccepted(spend.tx, 0);
            if (*e == 'X') w.mempoolTransactionDropped(spend.tx, MemPoolRemovalReason::Reorg, 0);
            if (*e == 'B') Connect(w, block);
            if (*e == 'R') Disconnect(w, block);
            if (*e == 'C') {
                child = Assemble(w, {To(ForeignStealthAddress(), COIN / 2)}).tx;
                AcceptAndTell(w, child);
            }
        }
        const std::unique_ptr<CWallet> fresh = Reopen(w, dir);
        // The node's pool holds the child (its parent is in the block), as it tells a loaded wallet.
        {
            LOCK(fresh->m_wallet_mutex);
            m_chain->replayMempoolTxs(*fresh);
        }

        const auto states = [](CWallet& x) {
            LOCK(x.m_wallet_mutex);
            std::map<uint256, std::tuple<int, uint256, int>> out;
            for (const auto& [key, wtx] : x.mapWallet) {
                out[key] = {int(wtx.m_confirm.status), wtx.m_confirm.hashBlock, wtx.m_confirm.block_height};
            }
            return out;
        };
        EXPECT_EQ(states(w), states(*fresh));
        std::set<mw::Hash> coins{funded};
        {
            LOCK(w.m_wallet_mutex);
            for (const auto& [id, coin] : w.m_mweb_wallet->Coins()) coins.insert(id);
        }
        for (const mw::Hash& id : coins) {
            const OutputIndex index{id};
            const CWalletTx* warm_owner = w.FindTxByOutput(index);
            const CWalletTx* fresh_owner = fresh->FindTxByOutput(index);
            EXPECT_EQ(warm_owner ? warm_owner->GetHash() : uint256{}, fresh_owner ? fresh_owner->GetHash() : uint256{}) << id.ToHex();
            EXPECT_EQ(WITH_LOCK(w.m_wallet_mutex, return w.IsOutputSpent(index)),
                      WITH_LOCK(fresh->m_wallet_mutex, return fresh->IsOutputSpent(index)))
                << id.ToHex();
            EXPECT_EQ(Listed(w, id), Listed(*fresh, id)) << id.ToHex();
        }
        fresh->WalletDatabaseRef().CloseStore();
    }
}

// A disconnected extension block comes back to the pool as one aggregate of
// the transactions the node does not hold apart, with the first kernel's id
// as its txid. A wallet holding one of them files no record of the aggregate:
// its own record is in the pool, its coin is spent by that record alone, and
// the reconnected block confirms it without a conflict, as a fresh load has it.
TEST_F(MwebCoinRecords, AggregateOfHeldTransactionsIsNoRecord)
{
    // Two wallets pay in one block; the one tested is the one whose kernel is not the aggregate's first.
    std::array<CWallet*, 2> wallets{};
    std::array<fs::path, 2> dirs;
    std::array<mw::Hash, 2> funded;
    std::array<CTransactionRef, 2> spends;
    CAmount fees = 0;
    for (size_t i = 0; i < 2; ++i) {
        wallets[i] = &NewWallet();
        dirs[i] = LastWalletDir();
        FundMweb(*wallets[i], 5 * COIN);
        LOCK(wallets[i]->m_wallet_mutex);
        funded[i] = wallets[i]->m_mweb_wallet->Coins().begin()->first;
        WalletBatch batch(wallets[i]->WalletDatabaseRef());
        for (auto& [key, wtx] : wallets[i]->mapWallet) ASSERT_TRUE(batch.StoreTx(wtx));
    }
    for (size_t i = 0; i < 2; ++i) {
        const AssembledTx spend = Assemble(*wallets[i], {To(ForeignStealthAddress(), COIN)});
        spends[i] = spend.tx;
        fees += spend.fee;
    }
    CMutableTransaction aggregate;
    aggregate.mweb_transaction = mw::AggregateTransactions({spends[0]->mweb_transaction, spends[1]->mweb_transaction});
    const CTransactionRef returned = MakeTransactionRef(std::move(aggregate));
    const size_t tested = returned->GetHash() == spends[0]->GetHash() ? 1 : 0;
    ASSERT_NE(returned->GetHash(), spends[tested]->GetHash());
    CWallet& w = *wallets[tested];
    const CTransactionRef mine = spends[tested];

    w.mempoolTransactionAccepted(mine, 0);
    const CBlockIndex* block = MineQuietly({spends[0], spends[1]}, fees);
    Connect(w, block);
    Disconnect(w, block);
    const auto keys = [](CWallet& x) {
        LOCK(x.m_wallet_mutex);
        std::vector<uint256> out;
        for (const auto& [key, wtx] : x.mapWallet) out.push_back(key);
        return out;
    };
    const std::vector<uint256> before = keys(w);
    w.mempoolTransactionAccepted(returned, 0);
    EXPECT_EQ(keys(w), before);
    {
        LOCK(w.m_wallet_mutex);
        EXPECT_TRUE(w.mapWallet.at(mine->GetHash()).InMempool());
        EXPECT_EQ(w.m_spends.count(OutputIndex{funded[tested]}), 1u);
    }

    Connect(w, block);
    ExpectConfirmed(Find(w, mine->GetHash()), block, 0);
    {
        LOCK(w.m_wallet_mutex);
        for (const auto& [key, wtx] : w.mapWallet) EXPECT_FALSE(wtx.isConflicted()) << key.ToHexText();
        EXPECT_TRUE(w.IsOutputSpent(OutputIndex{funded[tested]}));
    }
    const std::unique_ptr<CWallet> fresh = Reopen(w, dirs[tested]);
    const auto states = [](CWallet& x) {
        LOCK(x.m_wallet_mutex);
        std::map<uint256, std::pair<int, uint256>> out;
        for (const auto& [key, wtx] : x.mapWallet) out[key] = {int(wtx.m_confirm.status), wtx.m_confirm.hashBlock};
        return out;
    };
    EXPECT_EQ(states(w), states(*fresh));
    fresh->WalletDatabaseRef().CloseStore();
}

// The aggregate may hold a payment the wallet knows only from the block (a
// record standing in for its coin): it is no record either, and the payment,
// once it comes out of the aggregate, takes the coin over alone.
TEST_F(MwebCoinRecords, AggregateWithACoinKnownFromItsBlockIsNoRecord)
{
    CWallet& w = NewWallet();
    fs::path dir = LastWalletDir();
    CWallet& payer = NewWallet();
    FundMweb(payer, 5 * COIN);
    CWallet& other = NewWallet();
    FundMweb(other, 5 * COIN);
    const AssembledTx pay = Assemble(payer, {To(ReceiveAddress(w), 2 * COIN)});
    const AssembledTx theirs = Assemble(other, {To(ForeignStealthAddress(), COIN)});
    const CBlockIndex* block = MineQuietly({pay.tx, theirs.tx}, pay.fee + theirs.fee);
    Connect(w, block);
    mw::Hash coin;
    {
        LOCK(w.m_wallet_mutex);
        ASSERT_EQ(w.m_mweb_wallet->Coins().size(), 1u);
        coin = w.m_mweb_wallet->Coins().begin()->first;
    }
    Disconnect(w, block);

    CMutableTransaction aggregate;
    aggregate.mweb_transaction = mw::AggregateTransactions({pay.tx->mweb_transaction, theirs.tx->mweb_transaction});
    const CTransactionRef returned = MakeTransactionRef(std::move(aggregate));
    const std::vector<uint256> before = Holders(w, coin);
    ASSERT_EQ(before.size(), 1u);
    w.mempoolTransactionAccepted(returned, 0);
    EXPECT_EQ(Holders(w, coin), before);
    EXPECT_EQ(Find(w, returned->GetHash()), nullptr);

    // The payer's wallet offers it again: the pool takes it out of the aggregate.
    w.mempoolTransactionDropped(returned, MemPoolRemovalReason::Replaced, 0);
    w.mempoolTransactionAccepted(pay.tx, 0);
    EXPECT_EQ(Holders(w, coin), std::vector<uint256>{pay.tx->GetHash()});
    Connect(w, block);
    ExpectConfirmed(Find(w, pay.tx->GetHash()), block, 0);
    EXPECT_EQ(Holders(w, coin), std::vector<uint256>{pay.tx->GetHash()});
    EXPECT_EQ(Listed(w, coin), 1);
    {
        LOCK(w.m_wallet_mutex);
        for (const auto& [key, wtx] : w.mapWallet) EXPECT_FALSE(wtx.isConflicted()) << key.ToHexText();
    }
    const std::unique_ptr<CWallet> fresh = Reopen(w, dir);
    EXPECT_EQ(Holders(*fresh, coin), std::vector<uint256>{pay.tx->GetHash()});
    EXPECT_EQ(Listed(*fresh, coin), 1);
    fresh->WalletDatabaseRef().CloseStore();
}

class RescanChain : public WalletNotifyChain
{
protected:
    CWallet::ScanResult Scan(CWallet& w, const CBlockIndex* from, std::optional<int> max_height = std::nullopt)
    {
        WalletRescanReserver reserver(w);
        EXPECT_TRUE(reserver.reserve());
        return w.ScanForWalletTransactions(from->GetBlockHash(), from->nHeight, max_height, reserver, /*update=*/true);
    }
};

// A rescan records the spend of an own MWEB coin by a transaction the wallet
// does not hold, also when the wallet holds another spend of that coin which
// the block does not carry: that one conflicts, and only what the chain holds
// (the change of the block's spend) counts.
TEST_F(RescanChain, MwebSpendOfTheBlockWinsOverAHeldOne)
{
    CWallet& w = NewWallet();
    CWallet& funder = NewWallet();
    const int start = m_node.h.Tip()->nHeight;
    FundCanonical(funder, {3 * COIN});
    const AssembledTx pegin = Assemble(funder, {To(ReceiveAddress(w), 2 * COIN)});
    MineQuietly({pegin.tx}, pegin.fee);
    Sync(w);
    ASSERT_EQ(Scan(w, Active(start)).status, CWallet::ScanStatus::Success);
    mw::Coin coin;
    {
        LOCK(w.m_wallet_mutex);
        ASSERT_EQ(w.m_mweb_wallet->Coins().size(), 1u);
        coin = w.m_mweb_wallet->Coins().begin()->second;
    }

    const AssembledTx held = Assemble(w, {To(ForeignStealthAddress(), COIN / 2)});
    const AssembledTx mined = Assemble(w, {To(ForeignStealthAddress(), COIN)});
    w.mempoolTransactionAccepted(held.tx, 0);
    ASSERT_NE(Find(w, held.tx->GetHash()), nullptr);
    const CBlockIndex* spent = MineQuietly({mined.tx}, mined.fee);
    Sync(w);
    ASSERT_EQ(Scan(w, Active(start)).status, CWallet::ScanStatus::Success);

    LOCK(w.m_wallet_mutex);
    EXPECT_EQ(Find(w, held.tx->GetHash())->m_confirm.status, Status::Conflicted);
    ExpectConfirmed(Find(w, MWEB::WalletTxInfo(coin.output_id).record_hash), spent, 0);
    EXPECT_TRUE(w.IsOutputSpent(OutputIndex{coin.output_id}));
    const CAmount trusted = w.ComputeBalances(0, false).trusted;
    EXPECT_GT(trusted, 0);
    EXPECT_LT(trusted, COIN);
}

// A rescan finds the wallet's canonical and MWEB receipts in the blocks, stops
// at max_height when one is given, and reports the last block scanned.
TEST_F(RescanChain, FindsTransactionsAndHonoursMaxHeight)
{
    CWallet& w = NewWallet();
    CWallet& funder = NewWallet();
    const int start = m_node.h.Tip()->nHeight;
    const CTransactionRef paid = PayTo(w, COIN);
    const CBlockIndex* first = MineQuietly({paid}, FUND_FEE);
    FundCanonical(funder, {3 * COIN});
    const AssembledTx pegin = Assemble(funder, {To(ReceiveAddress(w), 2 * COIN)});
    const CBlockIndex* second = MineQuietly({pegin.tx}, pegin.fee);
    Sync(w);

    const CWallet::ScanResult upto = Scan(w, Active(start), first->nHeight);
    EXPECT_EQ(upto.status, CWallet::ScanStatus::Success);
    EXPECT_EQ(upto.last_ok_block, first->GetBlockHash());
    EXPECT_EQ(upto.last_ok_height, std::optional<int>(first->nHeight));
    EXPECT_TRUE(upto.last_failed_block.IsNull());
    ExpectConfirmed(Find(w, paid->GetHash()), first, 1);
    EXPECT_EQ(WITH_LOCK(w.m_wallet_mutex, return w.m_mweb_wallet->Coins().size()), 0u);

    const CWallet::ScanResult all = Scan(w, Active(start));
    EXPECT_EQ(all.status, CWallet::ScanStatus::Success);
    EXPECT_EQ(all.last_ok_block, second->GetBlockHash());
    EXPECT_EQ(all.last_ok_height, std::optional<int>(second->nHeight));
    mw::Coin coin;
    {
        LOCK(w.m_wallet_mutex);
        ASSERT_EQ(w.m_mweb_wallet->Coins().size(), 1u);
        coin = w.m_mweb_wallet->Coins().begin()->second;
    }
    const CWalletTx* coin_record = w.FindTxByOutput(OutputIndex{coin.output_id});
    ExpectConfirmed(coin_record, second, 0);

    // The tip alone: one block.
    const CWallet::ScanResult tip = Scan(w, second);
    EXPECT_EQ(tip.status, CWallet::ScanStatus::Success);
    EXPECT_EQ(tip.last_ok_height, std::optional<int>(second->nHeight));
}

// A block that left the active chain stops the scan with a failure naming
// it; a scan of the new chain picks the transaction up in its new block.
TEST_F(RescanChain, StopsAtStaleBlock)
{
    CWallet& w = NewWallet();
    const CTransactionRef paid = PayTo(w, COIN);
    const CBlockIndex* stale = MineQuietly({paid}, FUND_FEE);
    const int fork_height = stale->nHeight - 1;
    chain_events::DisconnectTip(m_node.h);
    regtest::BlockContents replacement;
    replacement.txs.emplace_back(*paid);
    replacement.fees = FUND_FEE;
    replacement.time = stale->nTime + 77;
    const CBlockIndex* replaced = m_node.h.MineBlock(replacement);
    ASSERT_NE(replaced->GetBlockHash(), stale->GetBlockHash());
    Sync(w);

    const CWallet::ScanResult result = Scan(w, stale);
    EXPECT_EQ(result.status, CWallet::ScanStatus::Failure);
    EXPECT_EQ(result.last_failed_block, stale->GetBlockHash());
    EXPECT_FALSE(result.last_ok_height);
    EXPECT_TRUE(result.last_ok_block.IsNull());
    EXPECT_EQ(Find(w, paid->GetHash()), nullptr);

    const CWallet::ScanResult after = Scan(w, Active(fork_height));
    EXPECT_EQ(after.status, CWallet::ScanStatus::Success);
    EXPECT_EQ(after.last_ok_block, replaced->GetBlockHash());
    ExpectConfirmed(Find(w, paid->GetHash()), replaced, 1);
}

// Without block data every block fails: the scan goes on to the end, reports
// the last unreadable block, and a scan from a time asks to be redone from
// that block's time.
TEST_F(RescanChain, OverRemovedBlockFile)
{
    CWallet& w = NewWallet();
    const int start = m_node.h.Tip()->nHeight - 5;
    m_node.h.Flush();
    fs::path blk;
    for (const auto& entry : fs::recursive_directory_iterator(m_node.h.DataDir())) {
        if (entry.path().filename() == "blk00000.dat") blk = entry.path();
    }
    ASSERT_FALSE(blk.empty());
    fs::remove(blk);

    const CWallet::ScanResult result = Scan(w, Active(start));
    EXPECT_EQ(result.status, CWallet::ScanStatus::Failure);
    EXPECT_EQ(result.last_failed_block, m_node.h.Tip()->GetBlockHash());
    EXPECT_FALSE(result.last_ok_height);

    WalletRescanReserver reserver(w);
    ASSERT_TRUE(reserver.reserve());
    const int64_t tip_max_time = m_node.h.Tip()->GetBlockTimeMax();
    EXPECT_EQ(w.RescanFromTime(m_node.h.Tip()->GetBlockTime(), reserver, true), tip_max_time + 7201);
}

// The rescan slot is held by one reserver at a time and freed with it.
TEST_F(RescanChain, ReserverHeldOnce)
{
    CWallet& w = NewWallet();
    {
        WalletRescanReserver first(w);
        EXPECT_FALSE(first.isReserved());
        ASSERT_TRUE(first.reserve());
        EXPECT_TRUE(first.isReserved());
        EXPECT_TRUE(w.m_scanning);
        EXPECT_GT(w.m_scan_start_ms.load(), 0);
        WalletRescanReserver second(w);
        EXPECT_FALSE(second.reserve());
        EXPECT_FALSE(second.isReserved());
    }
    EXPECT_FALSE(w.m_scanning);
    WalletRescanReserver again(w);
    EXPECT_TRUE(again.reserve());
}

// An abort stops the scan between blocks: one that arrives while a block is
// applied lets that block finish; one asked for before the first block counts
// only when the scan did not start at height 0. (Regtest blocks all report a
// verification progress of 1, so only the opening and closing progress show.)
TEST_F(RescanChain, Abort)
{
    CWallet& w = NewWallet();
    const CTransactionRef paid = PayTo(w, COIN);
    const CBlockIndex* paid_block = MineQuietly({paid}, FUND_FEE);
    m_node.h.Mine(3);
    Sync(w);
    struct Case {
        int start;
        bool abort_on_record; //!< else abort at the opening progress call
        CWallet::ScanStatus status;
        std::optional<int> last_ok_height;
    };
    const Case cases[] = {
        {0, false, CWallet::ScanStatus::Success, std::nullopt},
        {5, false, CWallet::ScanStatus::UserAbort, std::nullopt},
        {paid_block->nHeight - 2, true, CWallet::ScanStatus::UserAbort, paid_block->nHeight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        std::vector<int> shown;
        boost::signals2::scoped_connection progress = w.ShowProgress.connect([&](const std::string& title, int percent) {
            EXPECT_EQ(title, w.DisplayName() + " Rescanning...");
            if (!c.abort_on_record && shown.empty()) w.m_abort_rescan = true;
            shown.push_back(percent);
        });
        boost::signals2::scoped_connection changed = w.NotifyTransactionChanged.connect([&](CWallet*, const uint256&, ChangeType) {
            if (c.abort_on_record) w.m_abort_rescan = true;
        });
        const CWallet::ScanResult result = Scan(w, Active(c.start));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.last_ok_height, c.last_ok_height);
        EXPECT_EQ(shown, (std::vector<int>{0, 100}));
    }
    // The next scan clears an abort left over from the last one.
    ASSERT_TRUE(w.m_abort_rescan);
    EXPECT_EQ(Scan(w, Active(paid_block->nHeight)).status, CWallet::ScanStatus::Success);
}

// Start times: a scan from time T begins at the first block whose time is at
// least T - 7200; one more than 7200 s after the newest block scans nothing.
TEST_F(RescanChain, FromTimeWindow)
{
    CWallet& w = NewWallet();
    const CTransactionRef paid_old = PayTo(w, COIN);
    const CBlockIndex* old_block = MineQuietly({paid_old}, FUND_FEE);
    const CTransactionRef paid_new = PayTo(w, COIN);
    regtest::BlockContents contents;
    contents.txs.emplace_back(*paid_new);
    contents.fees = FUND_FEE;
    contents.time = old_block->nTime + 20000;
    const CBlockIndex* new_block = m_node.h.MineBlock(contents);
    Sync(w);
    int progress_calls = 0;
    boost::signals2::scoped_connection conn = w.ShowProgress.connect([&](const std::string&, int) { ++progress_calls; });
    WalletRescanReserver reserver(w);
    ASSERT_TRUE(reserver.reserve());

    const int64_t late = new_block->GetBlockTimeMax() + 7201;
    EXPECT_EQ(w.RescanFromTime(late, reserver, true), late);
    EXPECT_EQ(progress_calls, 0);

    // Two hours before the new block's time: only the new block is scanned.
    EXPECT_EQ(w.RescanFromTime(new_block->GetBlockTime(), reserver, true), new_block->GetBlockTime());
    EXPECT_GT(progress_calls, 0);
    ExpectConfirmed(Find(w, paid_new->GetHash()), new_block, 1);
    EXPECT_EQ(Find(w, paid_old->GetHash()), nullptr);

    const int64_t from_old = old_block->GetBlockTime() + 7200;
    EXPECT_EQ(w.RescanFromTime(from_old, reserver, true), from_old);
    ExpectConfirmed(Find(w, paid_old->GetHash()), old_block, 1);
}

} // namespace
