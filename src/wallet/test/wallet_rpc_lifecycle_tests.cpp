// Backups as "backupwallet" makes them: the copy of a wallet whose keys are in
// the clear is readable by its owner only whatever the umask, and a backup
// onto the wallet's own file is refused without harming the open database.
#include <wallet/test/wallet_test_util.h>

#include <wallet/db.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

using namespace wallet;
using wallet_test::ReadAllRecords;
using wallet_test::Records;

namespace {

class WalletRpcLifecycleBackup : public wallet_test::WalletDbKindTest
{
protected:
    std::unique_ptr<WalletDatabase> MakeWallet()
    {
        auto db = wallet_test::CreateDatabase(GetParam(), Dir() / "w");
        WalletBatch batch(*db);
        EXPECT_TRUE(batch.StoreName("addr", "label"));
        EXPECT_TRUE(batch.StoreWalletFlags(0));
        return db;
    }

    static Records ReopenRecords(const fs::path& wallet_dir)
    {
        DatabaseOpenStatus status;
        bilingual_str error;
        auto db = wallet_test::LoadDatabase(wallet_dir, status, error);
        EXPECT_TRUE(db) << error.original;
        return db ? ReadAllRecords(*db) : Records{};
    }
};

/** Sets the process umask for the scope. */
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    const mode_t m_old;
};

TEST_P(WalletRpcLifecycleBackup, CopyIsOwnerOnlyUnderAPermissiveUmask)
{
    auto db = MakeWallet();
    const Records records = ReadAllRecords(*db);
    const ScopedUmask mask(022);
    for (const char* name : {"fresh", "existing"}) {
        const fs::path target_dir = Dir() / "backups" / name;
        fs::create_directories(target_dir);
        const fs::path target = target_dir / "wallet.dat";
        if (std::string(name) == "existing") {
            // An earlier file there, readable by everyone, is replaced by an owner-only one.
            { std::ofstream(target) << "old"; }
            ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        }
        ASSERT_TRUE(db->CopyTo(fs::PathToString(target))) << name;
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(ReopenRecords(target_dir), records) << name;
    }
}

TEST_P(WalletRpcLifecycleBackup, OwnFileIsRefusedAndLaterWritesStay)
{
    auto db = MakeWallet();
    const fs::path own = Dir() / "w" / "wallet.dat";
    EXPECT_FALSE(db->CopyTo(fs::PathToString(own)));
    // Also through another spelling of the same path.
    EXPECT_FALSE(db->CopyTo(fs::PathToString(Dir() / "w" / "." / "wallet.dat")));

    { EXPECT_TRUE(WalletBatch(*db).StoreName("after", "the refused backup")); }
    const Records records = ReadAllRecords(*db);
    db.reset();
    EXPECT_EQ(ReopenRecords(Dir() / "w"), records);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WalletRpcLifecycleBackup,
                         ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

} // namespace
