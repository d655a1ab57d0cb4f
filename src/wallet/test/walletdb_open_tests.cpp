// Opening a wallet path: the status and message for each state of the path
// and each set of options, and the storage kind chosen or found.
#include <wallet/test/wallet_test_util.h>

#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace wallet;

namespace {

class WalletDbOpen : public wallet_test::WalletDbFixture
{
};

} // namespace

TEST_F(WalletDbOpen, StatusTable)
{
    auto make = [this](const std::string& name, DatabaseKind kind) {
        auto db = wallet_test::CreateDatabase(kind, Dir() / name);
        EXPECT_TRUE(WalletBatch(*db).StoreName("a", "b"));
        db->CloseStore();
    };
    make("bdb", DatabaseKind::BerkeleyDB);
    make("sqlite", DatabaseKind::SQLite);
    fs::create_directories(Dir() / "empty");
    make("tmp_bdb", DatabaseKind::BerkeleyDB);

    struct Case {
        std::string name;
        fs::path path;
        std::function<void(DatabaseOpenOptions&)> options;
        DatabaseOpenStatus status;
        std::string error; //!< "%s" stands for the path
        std::string kind;  //!< of the database opened, on success
    };
    auto must_exist = [](DatabaseOpenOptions& o) { o.must_exist = true; };
    auto must_be_new = [](DatabaseOpenOptions& o) { o.must_be_new = true; };
    auto need = [](DatabaseKind k) { return [k](DatabaseOpenOptions& o) { o.must_exist = true; o.required_kind = k; }; };
    const std::vector<Case> cases{
        {"missing, loading", Dir() / "nothing", must_exist, DatabaseOpenStatus::NotFound,
         "Failed to load database path '%s'. Path does not exist.", ""},
        {"empty directory, loading", Dir() / "empty", must_exist, DatabaseOpenStatus::BadFormat,
         "Failed to load database path '%s'. Data is not in recognized format.", ""},
        {"Berkeley DB, creating", Dir() / "bdb", must_be_new, DatabaseOpenStatus::AlreadyExists,
         "Failed to create database path '%s'. Database already exists.", ""},
        {"SQLite, creating with a required kind", Dir() / "sqlite",
         [](DatabaseOpenOptions& o) { o.must_be_new = true; o.required_kind = DatabaseKind::SQLite; },
         DatabaseOpenStatus::AlreadyExists, "Failed to create database path '%s'. Database already exists.", ""},
        {"SQLite where Berkeley DB is required", Dir() / "sqlite", need(DatabaseKind::BerkeleyDB), DatabaseOpenStatus::BadFormat,
         "Failed to load database path '%s'. Data is not in required format.", ""},
        {"Berkeley DB where SQLite is required", Dir() / "bdb", need(DatabaseKind::SQLite), DatabaseOpenStatus::BadFormat,
         "Failed to load database path '%s'. Data is not in required format.", ""},
        {"Berkeley DB, loading", Dir() / "bdb", must_exist, DatabaseOpenStatus::Success, "", "bdb"},
        {"SQLite, loading", Dir() / "sqlite", must_exist, DatabaseOpenStatus::Success, "", "sqlite"},
        {"data file named directly", Dir() / "tmp_bdb" / "wallet.dat", must_exist, DatabaseOpenStatus::Success, "", "bdb"},
        {"SQLite file named directly is not SQLite", Dir() / "sqlite" / "wallet.dat", must_exist, DatabaseOpenStatus::BadFormat,
         "Failed to load database path '%s'. Data is not in recognized format.", ""},
        {"missing, created", Dir() / "new", [](DatabaseOpenOptions&) {}, DatabaseOpenStatus::Success, "", "bdb"},
        {"empty directory, created", Dir() / "empty", [](DatabaseOpenOptions&) {}, DatabaseOpenStatus::Success, "", "bdb"},
        {"missing, created as SQLite", Dir() / "new_sqlite", [](DatabaseOpenOptions& o) { o.required_kind = DatabaseKind::SQLite; },
         DatabaseOpenStatus::Success, "", "sqlite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseOpenOptions options;
        c.options(options);
        DatabaseOpenStatus status;
        bilingual_str error;
        auto db = OpenWalletDatabase(c.path, options, status, error);
        EXPECT_EQ(status, c.status);
        std::string expected = c.error;
        if (auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, fs::PathToString(c.path));
        EXPECT_EQ(error.original, expected);
        EXPECT_EQ(error.translated, expected);
        EXPECT_EQ(bool(db), c.status == DatabaseOpenStatus::Success);
        if (db) {
            EXPECT_EQ(db->KindName(), c.kind);
            // A new database is there after its first batch.
            { auto batch = db->NewBatch(); }
            db->CloseStore();
        }
    }
    // Created without a kind: Berkeley DB, with its environment files beside the data file.
    EXPECT_TRUE(fs::exists(Dir() / "new" / "wallet.dat"));
    EXPECT_TRUE(fs::exists(Dir() / "new" / ".walletlock"));
    EXPECT_TRUE(fs::exists(Dir() / "new" / "db.log"));
    EXPECT_TRUE(HasSQLiteWalletFile(Dir() / "new_sqlite"));
}

TEST_F(WalletDbOpen, UnreachablePath)
{
    // A name longer than the file system allows cannot be examined.
    const fs::path path = Dir() / std::string(300, 'n');
    DatabaseOpenOptions options;
    DatabaseOpenStatus status;
    bilingual_str error;
    EXPECT_FALSE(OpenWalletDatabase(path, options, status, error));
    EXPECT_EQ(status, DatabaseOpenStatus::BadPath);
    EXPECT_EQ(error.original, "Failed to access database path '" + fs::PathToString(path) + "': File name too long");
}

TEST_F(WalletDbOpen, DummyDatabaseStoresNothing)
{
    auto db = MakeDummyWalletDatabase();
    EXPECT_EQ(db->KindName(), "dummy");
    EXPECT_EQ(db->StorePath(), "dummy");
    WalletBatch batch(*db);
    EXPECT_TRUE(batch.StoreName("a", "b"));
    EXPECT_EQ(db->update_counter, 1u);
    auto raw = db->NewBatch();
    ASSERT_TRUE(raw->StartCursor());
    CDataStream k(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION), v(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    bool complete = false;
    EXPECT_TRUE(raw->ReadAtCursor(k, v, complete));
    EXPECT_FALSE(complete) << "a dummy walk never completes";
    EXPECT_TRUE(db->Rewrite() && db->CopyTo("x") && db->FlushIfIdle());
}
