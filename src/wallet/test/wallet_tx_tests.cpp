// Wallet transaction records: the key rule kept through a wallet file, the
// inputs and outputs of MWEB-only records, and the amount caches.
#include <wallet/test/wallet_object_test.h>

#include <mw/models/wallet/Coin.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <test/util/mweb_fixtures.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace wallet;
using wallet_test::RecordKey;
using wallet_test::Ser;

namespace {

mw::Hash Id(uint8_t fill) { return mw::Hash(std::vector<uint8_t>(32, fill)); }
uint256 Uint(uint8_t fill)
{
    uint256 out;
    std::fill(out.begin(), out.end(), fill);
    return out;
}

mw::Coin ReceivedCoin(uint8_t id_fill)
{
    mw::Coin coin;
    coin.address_index = 7;
    coin.amount = 250000;
    coin.output_id = Id(id_fill);
    return coin;
}

CTransactionRef EmptyTx() { return MakeTransactionRef(CMutableTransaction{}); }

CTransactionRef Transparent(bool with_input, bool with_output)
{
    CMutableTransaction mtx;
    if (with_input) mtx.vin.emplace_back(COutPoint(Uint(0xaa), 1));
    if (with_output) mtx.vout.emplace_back(1234, CScript() << OP_TRUE);
    return MakeTransactionRef(std::move(mtx));
}

// A transaction without inputs is stored with its MWEB flag, else it would read back as a marker.
CTransactionRef OutputAndMweb()
{
    CMutableTransaction mtx;
    mtx.vout.emplace_back(1234, CScript() << OP_TRUE);
    mtx.mweb_transaction = mwtest::MakeSimpleTx();
    return MakeTransactionRef(std::move(mtx));
}

CTransactionRef PureMweb()
{
    CMutableTransaction mtx;
    mtx.mweb_transaction = mwtest::MakeTx({mwtest::MakeInput(0x00, 0x10), mwtest::MakeInput(0x00, 0x18)},
                                          {mwtest::MakeOutput()}, {mwtest::MakeKernel()});
    return MakeTransactionRef(std::move(mtx));
}

std::vector<OutputIndex> Indexes(const std::vector<CTxInput>& inputs)
{
    std::vector<OutputIndex> out;
    for (const CTxInput& in : inputs) out.push_back(in.GetIndex());
    return out;
}

std::vector<OutputIndex> Indexes(const std::vector<CTxOutput>& outputs)
{
    std::vector<OutputIndex> out;
    for (const CTxOutput& o : outputs) out.push_back(o.GetIndex());
    return out;
}

using WalletTxFile = wallet_test::WalletObjectFixture;

// The record key follows the transaction's transparent part: an MWEB-only
// record is filed under its output id, any transparent input or output makes
// it the txid. The key written is the key read back from the file.
TEST_P(WalletTxFile, KeyRuleSurvivesWriteAndReopen)
{
    struct Case {
        const char* name;
        CTransactionRef tx;
        std::optional<MWEB::WalletTxInfo> info;
        bool keyed_by_txid;
        uint256 mweb_key; //!< the expected key when not keyed by txid
    };
    const std::vector<Case> cases{
        {"received coin, empty transaction", EmptyTx(), MWEB::WalletTxInfo(ReceivedCoin(0x31)), false, Uint(0x31)},
        // A spend is keyed by its own record key, never by the id of the coin it spends.
        {"spent coin, empty transaction", EmptyTx(), MWEB::WalletTxInfo(Id(0x32)), false, MWEB::WalletTxInfo(Id(0x32)).record_hash},
        {"MWEB body only, with info", PureMweb(), MWEB::WalletTxInfo(Id(0x33)), false, MWEB::WalletTxInfo(Id(0x33)).record_hash},
        {"MWEB body only, no info", PureMweb(), std::nullopt, true, {}},
        {"transparent input and info", Transparent(true, false), MWEB::WalletTxInfo(ReceivedCoin(0x34)), true, {}},
        {"transparent output and info", OutputAndMweb(), MWEB::WalletTxInfo(Id(0x35)), true, {}},
        {"transparent, no info", Transparent(true, true), std::nullopt, true, {}},
    };

    CWallet& w = NewWallet();
    std::map<std::string, std::pair<uint256, const Case*>> expected; // record key bytes -> key, case
    {
        LOCK(w.m_wallet_mutex);
        WalletBatch batch(w.WalletDatabaseRef());
        for (const Case& c : cases) {
            CWalletTx wtx(&w, c.tx, c.info);
            const uint256 key = c.keyed_by_txid ? c.tx->GetHash() : c.mweb_key;
            if (c.info && c.info->spent_id) {
                EXPECT_NE(key.ToHexText(), c.info->spent_id->ToHex()) << c.name;
            }
            EXPECT_EQ(wtx.GetHash(), key) << c.name;
            ASSERT_TRUE(batch.StoreTx(wtx)) << c.name;
            expected[RecordKey(DBKeys::TX, key)] = {key, &c};
            w.mapWallet.emplace(wtx.GetHash(), std::move(wtx));
        }
        EXPECT_EQ(w.mapWallet.size(), cases.size());
    }

    // The independent reader sees one "tx" record under each expected key.
    std::map<std::string, std::string> tx_records;
    for (const auto& [key, value] : FileRecords()) {
        if (key.compare(0, 3, Ser(DBKeys::TX)) == 0) tx_records.emplace(key, value);
    }
    ASSERT_EQ(tx_records.size(), cases.size());
    for (const auto& [key, entry] : expected) EXPECT_EQ(tx_records.count(key), 1u) << entry.second->name;

    // Read back through the wallet's own backend, each record yields its key again.
    auto db = Reopen();
    ASSERT_TRUE(db);
    auto batch = db->NewBatch();
    for (const auto& [key, entry] : expected) {
        const Case* c = entry.second;
        CWalletTx back;
        ASSERT_TRUE(batch->ReadRecord(std::make_pair(DBKeys::TX, entry.first), back)) << c->name;
        EXPECT_EQ(back.GetHash(), entry.first) << c->name;
        EXPECT_EQ(back.m_mweb_info.has_value(), c->info.has_value()) << c->name;
        EXPECT_EQ(back.tx->GetWitnessTxid(), c->tx->GetWitnessTxid()) << c->name;
    }
    batch.reset();
    db->CloseStore();
}

INSTANTIATE_TEST_SUITE_P(Kinds, WalletTxFile, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite),
                         wallet_test::KindName);

// AllInputs and AllOutputs: the transaction's own, then the MWEB information's.
TEST(WalletTxRecord, AllInputsAndOutputsAppendTheMwebInfo)
{
    const CTransactionRef mweb = PureMweb();
    const CTransactionRef transparent = Transparent(true, true);
    struct Case {
        const char* name;
        CTransactionRef tx;
        std::optional<MWEB::WalletTxInfo> info;
        std::vector<OutputIndex> inputs;
        std::vector<OutputIndex> outputs;
    };
    std::vector<OutputIndex> mweb_inputs = Indexes(mweb->GetAllInputs());
    std::vector<OutputIndex> mweb_outputs = Indexes(mweb->GetAllOutputs());
    ASSERT_EQ(mweb_inputs.size(), 2u);
    ASSERT_EQ(mweb_outputs.size(), 1u);
    auto with = [](std::vector<OutputIndex> list, const OutputIndex& extra) {
        list.push_back(extra);
        return list;
    };
    const COutPoint spent(Uint(0xaa), 1);
    const COutPoint paid(transparent->GetHash(), 0);
    const std::vector<Case> cases{
        {"spent coin, empty transaction", EmptyTx(), MWEB::WalletTxInfo(Id(0x41)), {Id(0x41)}, {}},
        {"received coin, empty transaction", EmptyTx(), MWEB::WalletTxInfo(ReceivedCoin(0x42)), {}, {Id(0x42)}},
        {"empty transaction, no info", EmptyTx(), std::nullopt, {}, {}},
        {"MWEB body and spent coin", mweb, MWEB::WalletTxInfo(Id(0x43)), with(mweb_inputs, Id(0x43)), mweb_outputs},
        {"MWEB body and received coin", mweb, MWEB::WalletTxInfo(ReceivedCoin(0x44)), mweb_inputs, with(mweb_outputs, Id(0x44))},
        {"transparent and received coin", transparent, MWEB::WalletTxInfo(ReceivedCoin(0x45)), {spent}, {paid, Id(0x45)}},
        {"transparent and spent coin", transparent, MWEB::WalletTxInfo(Id(0x46)), {spent, Id(0x46)}, {paid}},
    };
    for (const Case& c : cases) {
        const CWalletTx wtx(nullptr, c.tx, c.info);
        EXPECT_EQ(Indexes(wtx.AllInputs()), c.inputs) << c.name;
        EXPECT_EQ(wtx.HasInputs(), !c.inputs.empty()) << c.name;
        EXPECT_EQ(Indexes(wtx.AllOutputs()), c.outputs) << c.name;
    }
    // An MWEB-only output carries no transparent part.
    const CWalletTx received(nullptr, EmptyTx(), MWEB::WalletTxInfo(ReceivedCoin(0x47)));
    const std::vector<CTxOutput> outputs = received.AllOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(outputs[0].IsMWEB());
    EXPECT_EQ(outputs[0].ToMWEB(), Id(0x47));
}

// A new record has nothing cached and is not in the mempool; assigning the
// MWEB information after Init keeps it.
TEST(WalletTxRecord, NewRecordStartsClean)
{
    const CWalletTx wtx(nullptr, EmptyTx(), MWEB::WalletTxInfo(Id(0x51)));
    EXPECT_TRUE(wtx.m_cache_empty);
    EXPECT_FALSE(wtx.m_change_cached);
    EXPECT_FALSE(wtx.InMempool());
    EXPECT_EQ(wtx.m_change_amount, 0);
    EXPECT_EQ(wtx.m_order_pos, -1);
    EXPECT_FALSE(wtx.m_ordered_entry.has_value());
    EXPECT_TRUE(wtx.isUnconfirmed());
    for (const CachedAmount& slot : wtx.m_amount_cache) EXPECT_TRUE(slot.m_filled.none());
    ASSERT_TRUE(wtx.m_mweb_info);
    EXPECT_EQ(wtx.GetHash(), wtx.m_mweb_info->record_hash);
    EXPECT_NE(wtx.GetHash(), Uint(0x51));
}

// Cached amounts are served per kind and filter until MarkDirty, which makes
// even a filled filter compute again.
TEST(WalletTxRecord, MarkDirtyForcesRecomputation)
{
    CWalletTx wtx(nullptr, Transparent(true, true));
    std::map<int, int> calls; // filter -> computations
    CAmount source = 100;
    auto compute = [&](isminetype filter) {
        ++calls[filter];
        return source + filter;
    };

    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::AmountKind::Debit, OWN_SPENDABLE, false, compute), 102);
    EXPECT_FALSE(wtx.m_cache_empty);
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::AmountKind::Debit, OWN_WATCH_ONLY, false, compute), 101);
    source = 500;
    // Filled filters answer from the cache, whatever the source says now.
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::AmountKind::Debit, OWN_SPENDABLE, false, compute), 102);
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::AmountKind::Debit, OWN_WATCH_ONLY, false, compute), 101);
    EXPECT_EQ(calls[OWN_SPENDABLE], 1);
    EXPECT_EQ(calls[OWN_WATCH_ONLY], 1);
    // Each kind has its own slot.
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::AmountKind::Credit, OWN_SPENDABLE, false, compute), 502);
    EXPECT_EQ(calls[OWN_SPENDABLE], 2);
    // recalculate computes and refreshes the slot.
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::AmountKind::Debit, OWN_SPENDABLE, true, compute), 502);
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::AmountKind::Debit, OWN_SPENDABLE, false, compute), 502);
    EXPECT_EQ(calls[OWN_SPENDABLE], 3);

    wtx.m_change_amount = 77;
    wtx.m_change_cached = true;
    wtx.MarkDirty();
    EXPECT_TRUE(wtx.m_cache_empty);
    EXPECT_FALSE(wtx.m_change_cached);
    for (const CachedAmount& slot : wtx.m_amount_cache) EXPECT_TRUE(slot.m_filled.none());

    source = 900;
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::AmountKind::Debit, OWN_WATCH_ONLY, false, compute), 901);
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::AmountKind::Credit, OWN_SPENDABLE, false, compute), 902);
    EXPECT_EQ(calls[OWN_WATCH_ONLY], 2);
    EXPECT_EQ(calls[OWN_SPENDABLE], 4);
    EXPECT_FALSE(wtx.m_cache_empty);
}

// Every filter from 0 to 7 has its own cell; the slot refuses others.
TEST(WalletTxRecord, CacheSlotHoldsEightFilters)
{
    CachedAmount slot;
    for (unsigned int f = 0; f < 8; ++f) slot.Set(isminetype(f), CAmount(f) * 10);
    for (unsigned int f = 0; f < 8; ++f) EXPECT_EQ(slot.Get(isminetype(f)), CAmount(f) * 10);
    EXPECT_FALSE(slot.IsFilled(isminetype(8)));
    slot.Reset();
    for (unsigned int f = 0; f < 8; ++f) EXPECT_FALSE(slot.IsFilled(isminetype(f)));
}

// An MWEB info with neither a coin nor a spent id has no stored form.
TEST(WalletTxRecordDeathTest, EmptyMwebInfoCannotBeStored)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CWalletTx wtx(nullptr, EmptyTx(), MWEB::WalletTxInfo{});
    EXPECT_DEATH(Ser(wtx), "this->is_initialized\\(\\)");
}

} // namespace
