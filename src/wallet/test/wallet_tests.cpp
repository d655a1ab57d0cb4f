// The wallet object: its initial state, log prefix, the storage operations
// the key managers use against a real wallet file, the order of output keys
// and the checks that stop the process.
#include <wallet/test/wallet_object_test.h>

#include <interfaces/handler.h>
#include <test/util/state_guards.h>
#include <test/util/wallet_db.h>
#include <util/check.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/records.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/spkm_legacy_test.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;
using wallet_test::RecordKey;
using wallet_test::Ser;

namespace {

uint256 FirstByte(uint8_t first, uint8_t last)
{
    uint256 out;
    *out.begin() = first;
    *(out.end() - 1) = last;
    return out;
}

mw::Hash IdFirstByte(uint8_t first)
{
    std::vector<uint8_t> bytes(32, 0);
    bytes[0] = first;
    return mw::Hash(bytes);
}

using WalletObjectFile = wallet_test::WalletObjectFixture;

// A new wallet holds the table's initial values and writes nothing.
TEST_P(WalletObjectFile, NewWalletHasInitialValues)
{
    CWallet& w = NewWallet("");
    EXPECT_EQ(w.m_wallet_version, 10500);
    EXPECT_TRUE(w.CanSupportFeature(10500));
    EXPECT_FALSE(w.CanSupportFeature(40000));
    EXPECT_EQ(w.m_flags.load(), 0u);
    EXPECT_FALSE(w.IsWalletFlagSet(~uint64_t{0}));
    EXPECT_FALSE(w.HasMasterKeys());
    EXPECT_FALSE(w.IsWalletLocked());
    EXPECT_TRUE(w.MasterKeyMaterial().empty());
    EXPECT_FALSE(w.m_abort_rescan);
    EXPECT_FALSE(w.m_scanning);
    EXPECT_EQ(w.m_scan_start_ms.load(), 0);
    EXPECT_EQ(w.m_scan_progress.load(), 0.0);
    EXPECT_EQ(w.m_last_tip_time.load(), 0);
    EXPECT_EQ(w.m_next_resend_time, 0);
    EXPECT_FALSE(w.m_broadcast_transactions);
    EXPECT_EQ(w.m_master_key_max_id, 0u);
    EXPECT_EQ(w.m_relock_time, 0);
    EXPECT_TRUE(w.m_key_managers.empty());
    EXPECT_TRUE(w.m_external_spk_managers.empty());
    EXPECT_TRUE(w.m_internal_spk_managers.empty());
    EXPECT_FALSE(w.m_notifications_handler);
    {
        LOCK(w.m_wallet_mutex);
        EXPECT_EQ(w.m_last_block_processed_height, -1);
        EXPECT_TRUE(w.m_last_block_processed_hash.IsNull());
        EXPECT_EQ(w.m_next_order_pos, 0);
        EXPECT_TRUE(w.mapWallet.empty());
        EXPECT_TRUE(w.m_ordered_txs.empty());
        EXPECT_TRUE(w.m_spends.empty());
        EXPECT_TRUE(w.m_mweb_output_txs.empty());
        EXPECT_TRUE(w.m_mweb_kernel_txs.empty());
        EXPECT_TRUE(w.m_address_book.empty());
        EXPECT_TRUE(w.m_locked_coins.empty());
    }
    // Fee and address settings until the options are applied.
    EXPECT_EQ(w.m_pay_fee_rate.GetFeePerK(), 0);
    EXPECT_EQ(w.m_target_blocks, 6u);
    EXPECT_TRUE(w.m_spend_unconfirmed_change);
    EXPECT_FALSE(w.m_signal_replaceable);
    EXPECT_TRUE(w.m_fallback_fee_allowed);
    EXPECT_EQ(w.m_min_fee_rate.GetFeePerK(), 10000);
    EXPECT_EQ(w.m_fallback_fee_rate.GetFeePerK(), 200000);
    EXPECT_EQ(w.m_discard_fee_rate.GetFeePerK(), 10000);
    EXPECT_EQ(w.m_max_partial_spend_extra_fee, 0);
    EXPECT_EQ(int(w.m_address_type), 2);
    EXPECT_FALSE(w.m_change_type);
    EXPECT_EQ(w.m_max_tx_fee, 10000000);
    EXPECT_EQ(&w.WalletDatabaseRef(), &*w.m_database);

    // A new address-book entry marks change until it is labelled.
    const AddressBookEntry entry;
    EXPECT_TRUE(entry.is_change);
    EXPECT_EQ(entry.label, "");
    EXPECT_EQ(entry.purpose, "unknown");
    EXPECT_TRUE(entry.dest_data.empty());

    EXPECT_TRUE(FileRecords().empty());
}

// Locked means: encrypted (master keys present) and the master key not loaded.
TEST_P(WalletObjectFile, LockedOnlyWithMasterKeysAndNoKeyLoaded)
{
    CWallet& w = NewWallet();
    EXPECT_FALSE(w.IsWalletLocked());
    w.m_master_keys.emplace(1, CMasterKey{});
    EXPECT_TRUE(w.HasMasterKeys());
    EXPECT_TRUE(w.IsWalletLocked());
    {
        LOCK(w.m_wallet_mutex);
        w.m_master_key.assign(32, 0x5a);
    }
    EXPECT_FALSE(w.IsWalletLocked());
    EXPECT_EQ(w.MasterKeyMaterial().size(), 32u);
}

// The version rises only; a version above 40000 replaces the file's
// "minversion" record, a lower one leaves the record as it was.
TEST_P(WalletObjectFile, RaiseMinVersionAgainstTheFile)
{
    const std::string minversion = RecordKey(DBKeys::MINVERSION);
    struct Step {
        int raise_to;
        int version_after;
        int stored_after;
    };
    const std::vector<Step> steps{
        {40000, 40000, 10500},   // raised, but a version this low is not stored
        {10500, 40000, 10500},   // lower: nothing
        {40000, 40000, 10500},   // equal: nothing
        {169900, 169900, 169900}, // stored
        {139900, 169900, 169900}, // lower: the record stays
        {169900, 169900, 169900}, // equal: nothing
        {210000, 210000, 210000}, // higher: rewritten
    };
    {
        CWallet& w = NewWallet();
        ASSERT_TRUE(WalletBatch(w.WalletDatabaseRef()).StoreMinVersion(FEATURE_LEVEL_BASE));
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        m_wallet->RaiseMinVersion(steps[i].raise_to);
        EXPECT_EQ(m_wallet->m_wallet_version, steps[i].version_after) << "step " << i;
        // Check the file itself, then carry the version over to a new wallet object on it.
        const int version = m_wallet->m_wallet_version;
        const std::string name = m_wallet->m_wallet_name;
        const wallet_test::Records records = FileRecords();
        ASSERT_EQ(records.count(minversion), 1u) << "step " << i;
        EXPECT_EQ(records.at(minversion), Ser(int32_t(steps[i].stored_after))) << "step " << i;
        auto db = Reopen();
        ASSERT_TRUE(db);
        m_wallet = std::make_unique<CWallet>(nullptr, name, std::move(db));
        m_wallet->m_wallet_version = version;
    }
}

// With a batch given, the record goes through it: an aborted atomic write
// leaves the file without it while the version in memory is raised.
TEST_P(WalletObjectFile, RaiseMinVersionWritesThroughTheGivenBatch)
{
    CWallet& w = NewWallet();
    {
        WalletBatch batch(w.WalletDatabaseRef());
        ASSERT_TRUE(batch.BeginAtomicWrite());
        w.RaiseMinVersion(169900, &batch);
        ASSERT_TRUE(batch.AbortAtomicWrite());
    }
    EXPECT_EQ(w.m_wallet_version, 169900);
    EXPECT_TRUE(w.CanSupportFeature(FEATURE_HD_SPLIT));
    {
        WalletBatch batch(w.WalletDatabaseRef());
        w.RaiseMinVersion(210000, &batch);
    }
    const wallet_test::Records records = FileRecords();
    ASSERT_EQ(records.count(RecordKey(DBKeys::MINVERSION)), 1u);
    EXPECT_EQ(records.at(RecordKey(DBKeys::MINVERSION)), Ser(int32_t{210000}));
}

// ClearBlankFlag clears the bit and stores the remaining flags.
TEST_P(WalletObjectFile, ClearBlankFlagStoresTheFlags)
{
    CWallet& w = NewWallet();
    w.m_flags = WALLET_FLAG_BLANK_WALLET | WALLET_FLAG_DESCRIPTORS;
    EXPECT_TRUE(w.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET | WALLET_FLAG_AVOID_REUSE));
    {
        WalletBatch batch(w.WalletDatabaseRef());
        w.ClearBlankFlag(batch);
    }
    EXPECT_FALSE(w.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    EXPECT_TRUE(w.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    const wallet_test::Records records = FileRecords();
    ASSERT_EQ(records.count(RecordKey(DBKeys::FLAGS)), 1u);
    EXPECT_EQ(records.at(RecordKey(DBKeys::FLAGS)), Ser(uint64_t{WALLET_FLAG_DESCRIPTORS}));
}

// A failed flag write is reported; the flag stays cleared in memory.
TEST_P(WalletObjectFile, ClearBlankFlagReportsAFailedWrite)
{
    auto failing = std::make_unique<FailingWalletDatabase>(wallet_test::CreateDatabase(GetParam(), Dir() / "failing"));
    FailingWalletDatabase& db = *failing;
    CWallet w(nullptr, "w1", std::move(failing));
    w.m_flags = WALLET_FLAG_BLANK_WALLET;
    db.FailCall(FailingWalletDatabase::Op::WRITE, 1);
    WalletBatch batch(w.WalletDatabaseRef());
    try {
        w.ClearBlankFlag(batch);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "UnsetWalletFlagWithDB: writing wallet flags failed");
    }
    EXPECT_EQ(w.m_flags.load(), 0u);
}

// A key manager runs against the wallet through the storage interface: its
// seed clears the blank flag in the file and its lines carry the wallet's name.
TEST_P(WalletObjectFile, KeyManagerWorksThroughTheWallet)
{
    CWallet& w = NewWallet("w1");
    w.m_flags = WALLET_FLAG_BLANK_WALLET;
    w.RaiseMinVersion(FEATURE_LEVEL_LATEST);
    {
        LOCK(w.m_wallet_mutex);
        LegacyScriptPubKeyMan spkm(w);
        spkm.InstallHDSeed(spkm.DeriveNewSeed(wallet_test::FixedSeedKey()));
        EXPECT_TRUE(spkm.HasHDSeed());
        EXPECT_TRUE(spkm.MWEBKeychain());
    }
    EXPECT_FALSE(w.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    const wallet_test::Records records = FileRecords();
    ASSERT_EQ(records.count(RecordKey(DBKeys::FLAGS)), 1u);
    EXPECT_EQ(records.at(RecordKey(DBKeys::FLAGS)), Ser(uint64_t{0}));
    ASSERT_EQ(records.count(RecordKey(DBKeys::MINVERSION)), 1u);
    EXPECT_EQ(records.at(RecordKey(DBKeys::MINVERSION)), Ser(int32_t{FEATURE_LEVEL_LATEST}));
}

// Destruction ends the chain subscription first, while the records, the
// locked coins and the database are still there for a last notification.
TEST_P(WalletObjectFile, DestructionEndsTheSubscriptionFirst)
{
    CWallet& w = NewWallet();
    bool ended = false;
    {
        LOCK(w.m_wallet_mutex);
        w.mapWallet.emplace(uint256::ONE, CWalletTx(&w));
        w.m_locked_coins.insert(COutPoint(uint256::ONE, 0));
    }
    w.m_notifications_handler = interfaces::MakeCleanupHandler([&w, &ended] {
        LOCK(w.m_wallet_mutex);
        EXPECT_EQ(w.mapWallet.size(), 1u);
        EXPECT_EQ(w.m_locked_coins.size(), 1u);
        EXPECT_TRUE(WalletBatch(*w.m_database).StoreName("last", "notification"));
        ended = true;
    });
    m_wallet.reset();
    EXPECT_TRUE(ended);
    const wallet_test::Records records = FileRecords();
    ASSERT_EQ(records.count(RecordKey(DBKeys::NAME, std::string{"last"})), 1u);
    EXPECT_EQ(records.at(RecordKey(DBKeys::NAME, std::string{"last"})), Ser(std::string{"notification"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WalletObjectFile, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite),
                         wallet_test::KindName);

class WalletObject : public wallet_test::WalletDbFixture
{
protected:
    std::unique_ptr<CWallet> MakeWallet(const std::string& name)
    {
        return std::make_unique<CWallet>(nullptr, name, wallet_test::CreateDatabase(DatabaseKind::SQLite, Dir() / ("w" + std::to_string(m_count++))));
    }
    int m_count{0};
};

// Every wallet line starts with the display name in brackets and one blank.
TEST_F(WalletObject, LogLinesCarryTheDisplayName)
{
    struct Case {
        std::string name;
        std::string display;
    };
    for (const Case& c : std::vector<Case>{{"", "[default wallet]"}, {"w1", "[w1]"}, {"sub/dir wallet", "[sub/dir wallet]"}}) {
        auto w = MakeWallet(c.name);
        EXPECT_EQ(w->DisplayName(), c.display);
        w->WalletLogPrintf("Releasing wallet\n");
        EXPECT_TRUE(m_log.Contains(c.display + " Releasing wallet\n")) << c.name;
        w->WalletLogPrintf(std::string{"%s: resubmit %u unconfirmed transactions\n"}, "ResendWalletTransactions", uint64_t{3});
        EXPECT_TRUE(m_log.Contains(c.display + " ResendWalletTransactions: resubmit 3 unconfirmed transactions\n")) << c.name;
    }
    // A broken format logs the logger's error line instead of throwing.
    auto w = MakeWallet("w1");
    EXPECT_NO_THROW(w->WalletLogPrintf("%s %s\n", 1));
    bool found = false;
    for (const std::string& line : m_log.Lines()) {
        if (line.find("while formatting log message") != std::string::npos) found = true;
    }
    EXPECT_TRUE(found);
}

// A name's control characters, the newline first, are escaped in every line the
// wallet logs under its name: a name cannot start a line of its own.
TEST_F(WalletObject, LogLinesEscapeControlCharactersOfTheName)
{
    struct Case {
        std::string name;
        std::string display;
    };
    const std::vector<Case> cases{
        {"evil\n2026-01-01T00:00:00Z [w1] forged", "[evil\\x0a2026-01-01T00:00:00Z [w1] forged]"},
        {"cr\rlf\n", "[cr\\x0dlf\\x0a]"},
        {std::string("tab\tnul\0esc\x1b[0mdel\x7f", 19), "[tab\\x09nul\\x00esc\\x1b[0mdel\\x7f]"},
        {"caf\xc3\xa9 ok", "[caf\xc3\xa9 ok]"},
    };
    for (const Case& c : cases) {
        auto w = MakeWallet(c.name);
        w->WalletLogPrintf("Releasing wallet\n");
        EXPECT_TRUE(m_log.Contains(c.display + " Releasing wallet\n")) << c.display;
    }
    for (const std::string& line : m_log.Lines()) {
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
    // The line naming the file of a database opened under such a name.
    (void)wallet_test::CreateDatabase(DatabaseKind::SQLite, Dir() / "bad\nname");
    bool found = false;
    for (const std::string& line : m_log.Lines()) {
        if (line.rfind("Using wallet ", 0) == 0 && line.find("bad") != std::string::npos) {
            EXPECT_EQ(line, "Using wallet " + fs::PathToString(Dir()) + "/bad\\x0aname\n");
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

// Outpoints sort before every MWEB output id; both by their stored bytes from
// the first, outpoints then by position. Equal keys of the spend index keep
// their insertion order.
TEST_F(WalletObject, OutputIndexOrder)
{
    auto w = MakeWallet("w1");
    const OutputIndex high_outpoint = COutPoint(FirstByte(0xff, 0xff), 9);
    const OutputIndex low_first_byte = COutPoint(FirstByte(0x00, 0xff), 5);
    const OutputIndex low_first_byte_n0 = COutPoint(FirstByte(0x00, 0xff), 0);
    const OutputIndex high_last_byte = COutPoint(FirstByte(0x01, 0x00), 0);
    const OutputIndex low_id = IdFirstByte(0x00);
    const OutputIndex high_id = IdFirstByte(0x80);
    const std::vector<OutputIndex> sorted{low_first_byte_n0, low_first_byte, high_last_byte, high_outpoint, low_id, high_id};

    LOCK(w->m_wallet_mutex);
    for (const OutputIndex& index : {high_id, low_id, high_outpoint, high_last_byte, low_first_byte, low_first_byte_n0}) {
        w->m_locked_coins.insert(index);
    }
    EXPECT_EQ(std::vector<OutputIndex>(w->m_locked_coins.begin(), w->m_locked_coins.end()), sorted);

    const uint256 first_spender = FirstByte(0x07, 0);
    const uint256 second_spender = FirstByte(0x03, 0);
    w->m_spends.emplace(low_id, first_spender);
    w->m_spends.emplace(high_outpoint, first_spender);
    w->m_spends.emplace(low_id, second_spender);
    std::vector<std::pair<OutputIndex, uint256>> spends(w->m_spends.begin(), w->m_spends.end());
    const std::vector<std::pair<OutputIndex, uint256>> expected{
        {high_outpoint, first_spender}, {low_id, first_spender}, {low_id, second_spender}};
    EXPECT_EQ(spends, expected);

    // uint256 keys order by their first stored byte, not by their hex text.
    w->mapWallet.emplace(FirstByte(0x01, 0x00), CWalletTx(w.get()));
    w->mapWallet.emplace(FirstByte(0x00, 0xff), CWalletTx(w.get()));
    EXPECT_EQ(w->mapWallet.begin()->first, FirstByte(0x00, 0xff));
}

// The tip notification stores the current time.
TEST_F(WalletObject, TipChangeStoresTheTime)
{
    auto w = MakeWallet("w1");
    MockTimeGuard mock(1700000000);
    w->chainTipChanged();
    EXPECT_EQ(w->m_last_tip_time.load(), 1700000000);
    // Through the notifications base too.
    SetMockTime(1700000100);
    interfaces::Chain::Notifications& notifications = *w;
    notifications.chainTipChanged();
    EXPECT_EQ(w->m_last_tip_time.load(), 1700000100);
}

// Broken contracts stop the process with the condition's text.
TEST_F(WalletObject, LastBlockNeedsAProcessedBlock)
{
    auto w = MakeWallet("w1");
    LOCK(w->m_wallet_mutex);
    w->m_last_block_processed_height = 0;
    w->m_last_block_processed_hash = FirstByte(0x42, 0x42);
    EXPECT_EQ(w->GetLastBlockHeight(), 0);
    EXPECT_EQ(w->GetLastBlockHash(), FirstByte(0x42, 0x42));
}

TEST_F(WalletObject, LastBlockBeforeAnyBlockIsAFailedCheckNotACrash)
{
    // A wallet loaded before genesis (fresh or reindexing node) has processed no block.
    auto w = MakeWallet("w1");
    EXPECT_THROW(w->GetLastBlockHeight(), NonFatalCheckError);
    EXPECT_THROW(w->GetLastBlockHash(), NonFatalCheckError);
}

using WalletObjectDeathTest = WalletObject;

TEST_F(WalletObjectDeathTest, BrokenContractsStopTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Destroying a wallet that someone still listens to for its unload.
    EXPECT_DEATH(
        {
            auto w = MakeWallet("w1");
            w->NotifyUnload.connect([] {});
            w.reset();
        },
        "NotifyUnload.empty\\(\\)");
    EXPECT_DEATH(
        {
            auto w = MakeWallet("w1");
            w->chain();
        },
        "m_chain");
    // Once the handler is gone, the wallet goes quietly.
    auto w = MakeWallet("w1");
    boost::signals2::connection c = w->NotifyUnload.connect([] {});
    c.disconnect();
    w.reset();
}

} // namespace
