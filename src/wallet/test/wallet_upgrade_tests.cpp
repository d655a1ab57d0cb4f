// Raising a wallet's feature level on request, over real wallet files of both
// kinds: the decision table of versions, levels and manager kinds, with the
// stored level and the legacy manager's own upgrade steps.
#include <wallet/test/wallet_object_test.h>

#include <sync.h>
#include <test/util/state_guards.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wallet;
using wallet_test::RecordKey;
using wallet_test::Ser;

namespace {

const char* const DOWNGRADE = "Cannot downgrade wallet";
const char* const NO_SPLIT = "Cannot upgrade a non HD split wallet without upgrading to support pre split keypool. "
                             "Please use version 169900 or no version specified.";

enum class Kind { LegacyNoSeed, LegacyHD, Descriptor };

class WalletUpgrade : public wallet_test::WalletObjectFixture
{
protected:
    WalletUpgrade() { m_options.keypool_size = 3; }

    /** A new wallet of the kind at the feature level, stored. */
    CWallet& Make(Kind kind, int level)
    {
        CWallet& w = NewWallet();
        if (kind == Kind::Descriptor) w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
        w.RaiseMinVersion(level);
        LOCK(w.m_wallet_mutex);
        if (kind == Kind::Descriptor) {
            w.SetupDescriptorScriptPubKeyMans();
        } else {
            LegacyScriptPubKeyMan* legacy = w.MakeLegacyScriptPubKeyMan();
            EXPECT_NE(legacy, nullptr);
            if (kind == Kind::LegacyHD) {
                EXPECT_TRUE(legacy->SetupKeyGeneration());
            }
        }
        // Loading the MWEB keychain of a split wallet raises it to the newest
        // level; put back the level of a file written before that.
        if (w.m_wallet_version != level) {
            w.m_wallet_version = level;
            EXPECT_TRUE(WalletBatch(w.WalletDatabaseRef()).StoreMinVersion(level));
        }
        return w;
    }

    bool Logged(const std::string& text) const
    {
        for (const std::string& line : m_log.Lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    TranslationGuard m_translation{[](const char* text) { return std::string("T:") + text; }};
};

TEST_P(WalletUpgrade, DecisionTable)
{
    struct Row {
        const char* name;
        Kind kind;
        int level;
        int version;
        bool ok;
        int level_after;
        const char* error; //!< expected text; null for none
    };
    const std::vector<Row> rows{
        {"below the current level", Kind::LegacyHD, 169900, 139900, false, 169900, DOWNGRADE},
        {"to the current level", Kind::LegacyHD, 169900, 169900, true, 169900, nullptr},
        {"0 is the newest level", Kind::LegacyHD, 169900, 0, true, 210000, nullptr},
        {"non split to the split level", Kind::LegacyHD, 130000, 139900, false, 130000, NO_SPLIT},
        {"non split to between the levels", Kind::LegacyHD, 130000, 150000, false, 130000, NO_SPLIT},
        {"non split to just below the pre-split level", Kind::LegacyHD, 130000, 169899, false, 130000, NO_SPLIT},
        {"non split to the pre-split level", Kind::LegacyHD, 130000, 169900, true, 169900, nullptr},
        {"a split wallet may stop between the levels", Kind::LegacyHD, 139900, 150000, true, 139900, nullptr},
        {"closest known level not above", Kind::LegacyHD, 139900, 200000, true, 169900, nullptr},
        {"just below a known level", Kind::LegacyHD, 139900, 169899, true, 159900, nullptr},
        {"non HD to the newest level", Kind::LegacyNoSeed, 60000, 0, true, 210000, nullptr},
        {"descriptor below its level", Kind::Descriptor, 210000, 169900, false, 210000, DOWNGRADE},
        // The descriptor manager refuses every upgrade, after the level was raised, and says nothing.
        {"descriptor manager refuses", Kind::Descriptor, 169900, 0, false, 210000, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CWallet& w = Make(row.kind, row.level);
        bilingual_str error;
        EXPECT_EQ(w.UpgradeToVersion(row.version, error), row.ok);
        EXPECT_EQ(w.m_wallet_version, row.level_after);
        if (row.error) {
            EXPECT_EQ(error.original, row.error);
            if (*row.error) {
                EXPECT_EQ(error.translated, std::string("T:") + row.error);
            }
        } else {
            EXPECT_TRUE(error.empty()) << error.original;
        }
        EXPECT_EQ(FileRecords().at(RecordKey(DBKeys::MINVERSION)), Ser(int32_t{row.level_after}));
    }
}

TEST_P(WalletUpgrade, LogsTheTarget)
{
    CWallet& w = Make(Kind::LegacyHD, 169900);
    bilingual_str error;
    ASSERT_TRUE(w.UpgradeToVersion(0, error));
    EXPECT_TRUE(Logged("[w1] Performing wallet upgrade to 210000"));
    ASSERT_TRUE(w.UpgradeToVersion(210000, error));
    EXPECT_TRUE(Logged("[w1] Allowing wallet upgrade up to 210000"));
}

// The legacy manager's steps: a non-split wallet's pool keys become pre-split
// keys, a wallet without seed becomes HD; both survive reading the file again.
TEST_P(WalletUpgrade, LegacyManagerSteps)
{
    CWallet& w = Make(Kind::LegacyHD, 130000);
    LegacyScriptPubKeyMan* legacy = WITH_LOCK(w.m_wallet_mutex, return w.FindLegacyScriptPubKeyMan());
    ASSERT_NE(legacy, nullptr);
    const std::vector<std::set<int64_t>> before = legacy->PoolSets();
    ASSERT_EQ(before[0].size(), 3U);
    ASSERT_TRUE(before[2].empty());
    bilingual_str error;
    ASSERT_TRUE(w.UpgradeToVersion(169900, error));
    const std::vector<std::set<int64_t>> after = legacy->PoolSets();
    EXPECT_EQ(after[2], before[0]);
    EXPECT_GE(legacy->GetHDChain().nVersion, CHDChain::VERSION_HD_MWEB);

    CWallet& plain = Make(Kind::LegacyNoSeed, 60000);
    legacy = WITH_LOCK(plain.m_wallet_mutex, return plain.FindLegacyScriptPubKeyMan());
    ASSERT_FALSE(legacy->HasHDSeed());
    ASSERT_TRUE(plain.UpgradeToVersion(0, error));
    EXPECT_TRUE(legacy->HasHDSeed());
    EXPECT_TRUE(Logged("Upgrading wallet to HD"));
    const CKeyID seed = legacy->GetHDChain().seed_id;

    auto db = Reopen();
    m_wallet = std::make_unique<CWallet>(nullptr, "w1", std::move(db), m_options);
    bool first_run = false;
    ASSERT_EQ(m_wallet->LoadWallet(first_run), DBErrors::Loaded);
    EXPECT_EQ(m_wallet->m_wallet_version, 210000);
    legacy = WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->FindLegacyScriptPubKeyMan());
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(legacy->GetHDChain().seed_id, seed);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WalletUpgrade, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

} // namespace
