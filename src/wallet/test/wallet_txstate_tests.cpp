// Wallet transaction state without a chain: depth and maturity, the spend
// index and MWEB origins, conflict and abandon walks, replacement marks, all
// over a real wallet file of either kind.
#include <wallet/test/wallet_object_test.h>

#include <mw/models/wallet/Coin.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <script/standard.h>
#include <wallet/scriptpubkeyman.h>
#include <streams.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/wallet_db.h>
#include <util/check.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wallet;
using wallet_test::RecordKey;
using wallet_test::Ser;

namespace {

using Status = CWalletTx::TxStatus;

uint256 Uint(uint8_t fill)
{
    uint256 out;
    std::fill(out.begin(), out.end(), fill);
    return out;
}

mw::Hash Id(uint8_t fill) { return mw::Hash(std::vector<uint8_t>(32, fill)); }

//! A transaction spending the given outpoints into n outputs; lock_time tells copies apart.
CTransactionRef Spend(std::vector<COutPoint> prevouts, uint32_t lock_time = 0, size_t n_outputs = 1)
{
    CMutableTransaction mtx;
    for (const COutPoint& p : prevouts) mtx.vin.emplace_back(p);
    for (size_t i = 0; i < n_outputs; ++i) mtx.vout.emplace_back(1000 + CAmount(i), CScript() << OP_TRUE);
    mtx.nLockTime = lock_time;
    return MakeTransactionRef(std::move(mtx));
}

CTransactionRef Coinbase(uint32_t prev_index = 0xFFFFFFFF, bool hogex = false)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256{}, prev_index));
    mtx.vout.emplace_back(5000, CScript() << OP_TRUE);
    mtx.is_hogex = hogex;
    return MakeTransactionRef(std::move(mtx));
}

CTransactionRef HogEx()
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(Uint(0x11), 0));
    mtx.vout.emplace_back(5000, CScript() << OP_TRUE);
    mtx.is_hogex = true;
    return MakeTransactionRef(std::move(mtx));
}

class WalletTxStateFixture : public wallet_test::WalletObjectFixture
{
protected:
    WalletTxStateFixture() { NewWallet(); }

    CWallet& W() { return *m_wallet; }

    //! Files a record through the loader with the given state; returns its key.
    uint256 Add(CTransactionRef tx, Status status = Status::Unconfirmed, int height = 0, int64_t order_pos = -1,
                std::optional<MWEB::WalletTxInfo> info = std::nullopt)
    {
        LOCK(W().m_wallet_mutex);
        uint256 id;
        EXPECT_TRUE(W().LoadToWallet(uint256{}, [&](CWalletTx& wtx, bool is_new) {
            EXPECT_TRUE(is_new);
            wtx.tx = tx;
            wtx.m_mweb_info = info;
            wtx.m_order_pos = order_pos;
            wtx.m_confirm.status = status;
            if (status == Status::Confirmed || status == Status::Conflicted) {
                wtx.m_confirm.block_height = height;
                wtx.m_confirm.hashBlock = Uint(uint8_t(0x80 + height));
            }
            id = wtx.GetHash();
            return true;
        }));
        return id;
    }

    CWalletTx& Tx(const uint256& id) { return WITH_LOCK(W().m_wallet_mutex, return W().mapWallet.at(id)); }
    void SetLastHeight(int h) { WITH_LOCK(W().m_wallet_mutex, W().m_last_block_processed_height = h); }

    //! The stored record of id read back from the closed file.
    CWalletTx StoredTx(const uint256& id)
    {
        const auto records = FileRecords();
        auto it = records.find(RecordKey("tx") + Ser(id));
        EXPECT_NE(it, records.end());
        CWalletTx read;
        if (it == records.end()) return read;
        CDataStream s(MakeSpan(it->second), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        s >> read;
        return read;
    }
};

using WalletTxStateDepth = WalletTxStateFixture;

TEST_P(WalletTxStateDepth, DepthAgainstLastProcessedBlock)
{
    SetLastHeight(10);
    struct Case {
        Status status;
        int height;
        int depth;
    };
    const Case cases[] = {
        {Status::Unconfirmed, 0, 0},
        {Status::Abandoned, 0, 0},
        {Status::Confirmed, 10, 1},
        {Status::Confirmed, 3, 8},
        {Status::Conflicted, 10, -1},
        {Status::Conflicted, 8, -3},
        // Conflicting block above the last processed one (after a disconnection).
        {Status::Conflicted, 11, 0},
        {Status::Conflicted, 13, 2},
    };
    uint32_t n = 0;
    for (const Case& c : cases) {
        const uint256 id = Add(Spend({COutPoint(Uint(1), n)}, n), c.status, c.height);
        ++n;
        EXPECT_EQ(Tx(id).GetDepthInMainChain(), c.depth) << int(c.status) << " at " << c.height;
    }
}

TEST_P(WalletTxStateDepth, Maturity)
{
    SetLastHeight(200);
    struct Case {
        CTransactionRef tx;
        Status status;
        int depth; //!< the confirmation height is chosen to give this depth
        int blocks;
    };
    const Case cases[] = {
        {Coinbase(), Status::Confirmed, 1, 100},
        {Coinbase(), Status::Confirmed, 100, 1},
        {Coinbase(), Status::Confirmed, 101, 0},
        {Coinbase(), Status::Unconfirmed, 0, 101},
        {Coinbase(), Status::Conflicted, -5, 101},
        {HogEx(), Status::Unconfirmed, 0, 6},
        {HogEx(), Status::Confirmed, 5, 1},
        {HogEx(), Status::Confirmed, 6, 0},
        {HogEx(), Status::Conflicted, -1, 6},
        // A zero previous hash with another index is no coinbase.
        {Coinbase(0), Status::Confirmed, 1, 0},
        {Coinbase(0, /*hogex=*/true), Status::Confirmed, 1, 5},
        {Spend({COutPoint(Uint(3), 0)}), Status::Unconfirmed, 0, 0},
    };
    for (const Case& c : cases) {
        NewWallet();
        SetLastHeight(200);
        const int height = c.depth >= 0 ? 200 - c.depth + 1 : 200 + c.depth + 1;
        const uint256 id = Add(c.tx, c.status, height);
        const CWalletTx& wtx = Tx(id);
        EXPECT_EQ(wtx.GetDepthInMainChain(), c.depth);
        EXPECT_EQ(wtx.BlocksToMaturity(), c.blocks) << "depth " << c.depth;
        EXPECT_EQ(wtx.IsImmature(), c.blocks > 0);
    }
}

TEST_P(WalletTxStateDepth, DisplayTimeAndOrderPositions)
{
    CWalletTx wtx(&W(), Spend({}));
    wtx.m_time_received = 500;
    EXPECT_EQ(wtx.DisplayTime(), 500u);
    wtx.m_time_smart = 700;
    EXPECT_EQ(wtx.DisplayTime(), 700u);

    {
        LOCK(W().m_wallet_mutex);
        EXPECT_EQ(W().NextOrderPosition(), 0);
        WalletBatch batch(W().WalletDatabaseRef());
        EXPECT_EQ(W().NextOrderPosition(&batch), 1);
        EXPECT_EQ(W().m_next_order_pos, 2);
    }
    const auto records = FileRecords();
    ASSERT_TRUE(records.count(RecordKey("orderposnext")));
    EXPECT_EQ(records.at(RecordKey("orderposnext")), Ser(int64_t{2}));
}

using WalletTxStateSpends = WalletTxStateFixture;

TEST_P(WalletTxStateSpends, IndexLocksAndSpentTest)
{
    const COutPoint locked(Uint(5), 0);
    WITH_LOCK(W().m_wallet_mutex, W().m_locked_coins.insert(locked));

    const uint256 coinbase = Add(Coinbase());
    const uint256 hogex = Add(HogEx());
    const uint256 spender = Add(Spend({locked}));
    LOCK(W().m_wallet_mutex);
    EXPECT_EQ(W().m_spends.count(COutPoint(uint256{}, 0xFFFFFFFF)), 0u);
    EXPECT_EQ(W().m_spends.count(COutPoint(Uint(0x11), 0)), 1u);
    EXPECT_FALSE(W().m_locked_coins.count(locked));
    EXPECT_TRUE(W().IsOutputSpent(locked));
    (void)coinbase;
    (void)hogex;
    (void)spender;

    // Spent only by abandoned or conflicted spenders: not spent.
    struct Case {
        std::vector<Status> spenders;
        bool spent;
    };
    const Case cases[] = {
        {{Status::Abandoned}, false},
        {{Status::Conflicted}, false},
        {{Status::Abandoned, Status::Conflicted}, false},
        {{Status::Conflicted, Status::Unconfirmed}, true},
        {{Status::Confirmed}, true},
        {{}, false},
    };
    W().m_last_block_processed_height = 20;
    uint8_t fill = 0x40;
    for (const Case& c : cases) {
        const COutPoint out(Uint(fill++), 0);
        uint32_t copy = 0;
        for (Status s : c.spenders) Add(Spend({out}, copy++), s, 20);
        EXPECT_EQ(W().IsOutputSpent(out), c.spent);
    }
}

TEST_P(WalletTxStateSpends, MetadataOfEquivalentSpenders)
{
    const COutPoint out(Uint(6), 0);
    CMutableTransaction signed_a;
    signed_a.vin.emplace_back(out);
    signed_a.vin[0].scriptSig = CScript() << std::vector<unsigned char>(3, 1);
    signed_a.vout.emplace_back(900, CScript() << OP_TRUE);
    CMutableTransaction signed_b = signed_a;
    signed_b.vin[0].scriptSig = CScript() << std::vector<unsigned char>(5, 2);
    CMutableTransaction other = signed_a;
    other.vout[0].nValue = 800;

    const uint256 a = Add(MakeTransactionRef(signed_a), Status::Unconfirmed, 0, 3);
    {
        LOCK(W().m_wallet_mutex);
        CWalletTx& first = W().mapWallet.at(a);
        first.mapValue["comment"] = "rent";
        first.vOrderForm.emplace_back("Message", "m");
        first.m_time_smart = 1234;
        first.m_from_me = true;
        first.m_time_received = 77;
    }
    const uint256 b = Add(MakeTransactionRef(signed_b), Status::Unconfirmed, 0, 9);
    const uint256 c = Add(MakeTransactionRef(other), Status::Unconfirmed, 0, 10);
    ASSERT_NE(a, b);
    EXPECT_TRUE(CWalletTx::SameExceptSignatures(Tx(a), Tx(b)));
    EXPECT_FALSE(CWalletTx::SameExceptSignatures(Tx(a), Tx(c)));

    const CWalletTx& copy = Tx(b);
    EXPECT_EQ(copy.mapValue, Tx(a).mapValue);
    EXPECT_EQ(copy.vOrderForm, Tx(a).vOrderForm);
    EXPECT_EQ(copy.m_time_smart, 1234u);
    EXPECT_TRUE(copy.m_from_me);
    EXPECT_EQ(copy.m_time_received, 0u);
    EXPECT_EQ(copy.m_order_pos, 9);
    EXPECT_TRUE(Tx(c).mapValue.empty());
    EXPECT_FALSE(Tx(c).m_from_me);

    LOCK(W().m_wallet_mutex);
    EXPECT_EQ(W().FindConflicts(a), (std::set<uint256>{a, b, c}));
    EXPECT_EQ(Tx(a).FindConflicts(), (std::set<uint256>{b, c}));
    const uint256 alone = Add(Spend({COutPoint(Uint(7), 0)}));
    EXPECT_TRUE(W().FindConflicts(alone).empty());
    EXPECT_TRUE(W().FindConflicts(Uint(0xee)).empty());
}

TEST_P(WalletTxStateSpends, MwebOriginsAndLookups)
{
    // A received coin and a spent MWEB output carried by MWEB-only records.
    mw::Coin coin;
    coin.output_id = Id(0x21);
    coin.amount = 1000;
    const uint256 holder = Add(MakeTransactionRef(CMutableTransaction{}), Status::Unconfirmed, 0, -1, MWEB::WalletTxInfo(coin));
    mw::Coin same = coin;
    same.amount = 2000;
    CMutableTransaction carrier;
    carrier.vout.emplace_back(1, CScript() << OP_TRUE);
    const uint256 second = Add(MakeTransactionRef(carrier), Status::Unconfirmed, 0, -1, MWEB::WalletTxInfo(same));
    const uint256 spender = Add(Spend({}), Status::Unconfirmed, 0, -1, MWEB::WalletTxInfo(Id(0x21)));
    // A second MWEB-only record under the same key is dropped; the first stays.
    const uint256 repeated = Add(MakeTransactionRef(CMutableTransaction{}), Status::Unconfirmed, 0, -1, MWEB::WalletTxInfo(same));
    EXPECT_EQ(repeated, holder);
    EXPECT_EQ(Tx(holder).m_mweb_info->coin->amount, 1000);

    LOCK(W().m_wallet_mutex);
    EXPECT_EQ(W().m_mweb_output_txs.at(Id(0x21)), holder);
    const CWalletTx* found = W().FindTxByOutput(Id(0x21));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetHash(), holder);
    EXPECT_EQ(W().FundingWalletTx(CTxInput(Id(0x21))), found);
    EXPECT_EQ(W().m_spends.count(Id(0x21)), 1u);
    EXPECT_EQ(W().m_spends.find(Id(0x21))->second, spender);

    ASSERT_NE(W().FindTxByOutput(COutPoint(second, 0)), nullptr);
    EXPECT_EQ(W().FindTxByOutput(COutPoint(Uint(0x99), 0)), nullptr);
    EXPECT_EQ(W().FindTxByOutput(Id(0x98)), nullptr);
    EXPECT_EQ(W().FindTxByMWEBKernel(Id(0x97)), nullptr);
    EXPECT_EQ(W().FundingWalletTx(CTxInput(CTxIn(COutPoint(Uint(0x99), 0)))), nullptr);
}

TEST_P(WalletTxStateSpends, MwebTransactionOrigins)
{
    CMutableTransaction mtx;
    mtx.vout.emplace_back(1, CScript() << OP_TRUE);
    mtx.mweb_transaction = mwtest::MakeSimpleTx();
    const mw::Transaction::CPtr mweb = mtx.mweb_transaction;
    const uint256 first = Add(MakeTransactionRef(mtx));
    // A second holder of the same MWEB output and kernel does not replace the first.
    mtx.nLockTime = 7;
    const uint256 second = Add(MakeTransactionRef(mtx));
    ASSERT_NE(first, second);

    LOCK(W().m_wallet_mutex);
    const mw::Hash output_id = mweb->GetOutputs().at(0).GetOutputID();
    const mw::Hash kernel_id = mweb->GetKernels().at(0).GetKernelID();
    const CWalletTx* by_output = W().FindTxByOutput(output_id);
    const CWalletTx* by_kernel = W().FindTxByMWEBKernel(kernel_id);
    ASSERT_NE(by_output, nullptr);
    ASSERT_NE(by_kernel, nullptr);
    EXPECT_EQ(by_output->GetHash(), first);
    EXPECT_EQ(by_kernel->GetHash(), first);
    // The MWEB input is recorded as a spend of the output id it names.
    for (const CTxInput& input : MakeTransactionRef(mtx)->GetAllInputs()) {
        if (input.IsMWEB()) {
            EXPECT_EQ(W().m_spends.count(input.GetIndex()), 2u);
        }
    }
}

TEST_P(WalletTxStateSpends, DroppingCachedAmounts)
{
    const auto fill = [](const CWalletTx& wtx) {
        wtx.GetCachedAmount(CWalletTx::AmountKind::Credit, OWN_SPENDABLE, false, [](isminetype) { return CAmount{5}; });
        wtx.m_change_cached = true;
    };
    const CTxDestination paid = PKHash(uint160(std::vector<unsigned char>(20, 0x33)));
    const CTxDestination other = PKHash(uint160(std::vector<unsigned char>(20, 0x44)));
    CMutableTransaction to_paid;
    to_paid.vin.emplace_back(COutPoint(Uint(0x60), 0));
    to_paid.vout.emplace_back(1, CScript() << OP_TRUE);
    to_paid.vout.emplace_back(1, ScriptForDestination(paid));
    CMutableTransaction to_other = to_paid;
    to_other.vout[1].scriptPubKey = ScriptForDestination(other);
    const uint256 a = Add(MakeTransactionRef(to_paid));
    const uint256 b = Add(MakeTransactionRef(to_other));
    fill(Tx(a));
    fill(Tx(b));
    {
        LOCK(W().m_wallet_mutex);
        W().DirtyTxsPayingTo({paid});
    }
    EXPECT_TRUE(Tx(a).m_cache_empty);
    EXPECT_FALSE(Tx(a).m_change_cached);
    EXPECT_FALSE(Tx(a).m_amount_cache[size_t(CWalletTx::AmountKind::Credit)].IsFilled(OWN_SPENDABLE));
    EXPECT_FALSE(Tx(b).m_cache_empty);

    // Funding transactions of a changed one drop theirs.
    SetLastHeight(5);
    const uint256 child = Add(Spend({COutPoint(b, 0)}));
    W().MarkConflicted(Uint(0x05), 5, child);
    EXPECT_TRUE(Tx(b).m_cache_empty);
}

using WalletTxStateConflicts = WalletTxStateFixture;

TEST_P(WalletTxStateConflicts, ConflictWalk)
{
    SetLastHeight(30);
    const uint256 parent = Add(Spend({COutPoint(Uint(8), 0)}, 0, 2));
    const uint256 child = Add(Spend({COutPoint(parent, 0)}));
    const uint256 grandchild = Add(Spend({COutPoint(child, 0)}));
    // Conflicted deeper already: stays with its block.
    const uint256 deep = Add(Spend({COutPoint(parent, 1)}), Status::Conflicted, 27);
    const uint256 deep_block = Tx(deep).m_confirm.hashBlock;

    // A block beyond the last processed one changes nothing.
    W().MarkConflicted(Uint(0x31), 31, parent);
    EXPECT_TRUE(Tx(parent).isUnconfirmed());

    W().MarkConflicted(Uint(0x30), 30, parent);
    for (const uint256& id : {parent, child, grandchild}) {
        EXPECT_TRUE(Tx(id).isConflicted());
        EXPECT_EQ(Tx(id).m_confirm.hashBlock, Uint(0x30));
        EXPECT_EQ(Tx(id).m_confirm.block_height, 30);
        EXPECT_EQ(Tx(id).GetDepthInMainChain(), -1);
    }
    EXPECT_EQ(Tx(deep).m_confirm.hashBlock, deep_block);
    EXPECT_EQ(Tx(deep).GetDepthInMainChain(), -4);

    // A deeper block moves the whole line to it.
    W().MarkConflicted(Uint(0x28), 28, parent);
    EXPECT_EQ(Tx(grandchild).m_confirm.block_height, 28);
    EXPECT_EQ(Tx(deep).m_confirm.block_height, 27);

    // Written: the stored record reads back as conflicted by the block.
    const CWalletTx stored = StoredTx(child);
    EXPECT_TRUE(stored.isConflicted());
    EXPECT_EQ(stored.m_confirm.hashBlock, Uint(0x28));
}

TEST_P(WalletTxStateConflicts, LoadedChildInheritsParentConflict)
{
    SetLastHeight(30);
    const uint256 parent = Add(Spend({COutPoint(Uint(9), 0)}), Status::Conflicted, 29);
    const uint256 child = Add(Spend({COutPoint(parent, 0)}));
    EXPECT_TRUE(Tx(child).isConflicted());
    EXPECT_EQ(Tx(child).m_confirm.hashBlock, Tx(parent).m_confirm.hashBlock);
    EXPECT_EQ(Tx(child).m_confirm.block_height, 29);
}

TEST_P(WalletTxStateConflicts, AbandonWalk)
{
    SetLastHeight(30);
    const uint256 parent = Add(Spend({COutPoint(Uint(10), 0)}, 0, 2));
    const uint256 child = Add(Spend({COutPoint(parent, 0)}));
    const uint256 grandchild = Add(Spend({COutPoint(child, 0)}), Status::Conflicted, 29);
    const uint256 great = Add(Spend({COutPoint(grandchild, 0)}), Status::Conflicted, 28);
    // Second spender of parent's output 1: only the first recorded one is followed.
    const uint256 first_spender = Add(Spend({COutPoint(parent, 1)}, 1));
    const uint256 second_spender = Add(Spend({COutPoint(parent, 1)}, 2));

    std::vector<uint256> notified;
    W().NotifyTransactionChanged.connect([&](CWallet*, const uint256& id, ChangeType ct) {
        EXPECT_EQ(ct, CT_UPDATED);
        notified.push_back(id);
    });
    EXPECT_TRUE(W().CanAbandonTransaction(parent));
    EXPECT_TRUE(W().AbandonTransaction(parent));
    for (const uint256& id : {parent, child, first_spender}) EXPECT_TRUE(Tx(id).isAbandoned());
    EXPECT_TRUE(Tx(second_spender).isUnconfirmed());
    EXPECT_TRUE(Tx(grandchild).isConflicted());
    EXPECT_EQ(Tx(great).m_confirm.block_height, 28);
    EXPECT_EQ(notified.size(), 3u);
    EXPECT_FALSE(W().CanAbandonTransaction(parent));
    EXPECT_FALSE(W().CanAbandonTransaction(Uint(0xfe)));

    // Abandoned is stored as the marker hash with position -1.
    W().NotifyTransactionChanged.disconnect_all_slots();
    const CWalletTx stored = StoredTx(child);
    EXPECT_TRUE(stored.isAbandoned());
}

TEST_P(WalletTxStateConflicts, AbandonRefusals)
{
    SetLastHeight(30);
    const uint256 confirmed = Add(Spend({COutPoint(Uint(12), 0)}), Status::Confirmed, 30);
    const uint256 conflicted = Add(Spend({COutPoint(Uint(13), 0)}), Status::Conflicted, 30);
    const uint256 pooled = Add(Spend({COutPoint(Uint(14), 0)}));
    WITH_LOCK(W().m_wallet_mutex, W().mapWallet.at(pooled).m_in_mempool = true);
    for (const uint256& id : {confirmed, conflicted, pooled}) {
        EXPECT_FALSE(W().CanAbandonTransaction(id));
        EXPECT_FALSE(W().AbandonTransaction(id));
    }
    EXPECT_TRUE(Tx(confirmed).isConfirmed());
    EXPECT_TRUE(Tx(pooled).isUnconfirmed());

    // A descendant confirmed or in the mempool while its ancestor is neither:
    // an internal check fails before anything changes.
    for (bool in_mempool : {false, true}) {
        NewWallet();
        SetLastHeight(30);
        const uint256 parent = Add(Spend({COutPoint(Uint(15), 0)}));
        const uint256 child = Add(Spend({COutPoint(parent, 0)}), in_mempool ? Status::Unconfirmed : Status::Confirmed, 30);
        WITH_LOCK(W().m_wallet_mutex, W().mapWallet.at(child).m_in_mempool = in_mempool);
        EXPECT_THROW(util::IgnoreResult(W().AbandonTransaction(parent)), NonFatalCheckError);
        EXPECT_TRUE(Tx(parent).isUnconfirmed());
        EXPECT_FALSE(Tx(child).isAbandoned());
    }
}

TEST_P(WalletTxStateConflicts, MarkReplaced)
{
    const uint256 old_id = Add(Spend({COutPoint(Uint(16), 0)}));
    const uint256 new_id = Uint(0x5a);
    int notified = 0;
    W().NotifyTransactionChanged.connect([&](CWallet*, const uint256& id, ChangeType) {
        EXPECT_EQ(id, old_id);
        ++notified;
    });
    EXPECT_TRUE(W().MarkReplaced(old_id, new_id));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(Tx(old_id).mapValue.at("replaced_by_txid"), new_id.ToHexText());
    W().NotifyTransactionChanged.disconnect_all_slots();
    EXPECT_EQ(StoredTx(old_id).mapValue.at("replaced_by_txid"), new_id.ToHexText());
}

TEST_P(WalletTxStateConflicts, MarkReplacedWriteFailure)
{
    Close();
    auto failing = std::make_unique<FailingWalletDatabase>(wallet_test::CreateDatabase(GetParam(), Dir() / "failing"));
    FailingWalletDatabase& db = *failing;
    m_wallet = std::make_unique<CWallet>(nullptr, "w", std::move(failing));
    const uint256 old_id = Add(Spend({COutPoint(Uint(17), 0)}));
    int notified = 0;
    W().NotifyTransactionChanged.connect([&](CWallet*, const uint256&, ChangeType) { ++notified; });
    db.FailAll(FailingWalletDatabase::Op::WRITE);
    EXPECT_FALSE(W().MarkReplaced(old_id, Uint(0x5b)));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(Tx(old_id).mapValue.at("replaced_by_txid"), Uint(0x5b).ToHexText());
    db.Heal();
    W().NotifyTransactionChanged.disconnect_all_slots();
    Close();
}

INSTANTIATE_TEST_SUITE_P(Kinds, WalletTxStateDepth, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite),
                         wallet_test::KindName);
INSTANTIATE_TEST_SUITE_P(Kinds, WalletTxStateSpends, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite),
                         wallet_test::KindName);
INSTANTIATE_TEST_SUITE_P(Kinds, WalletTxStateConflicts, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite),
                         wallet_test::KindName);

} // namespace
