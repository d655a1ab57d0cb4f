// SQLite wallet files: the file test, what the sqlite3 program reads from our
// files, verification, the exclusive lock, and backups.
#include <wallet/test/wallet_test_util.h>

#include <chainparams.h>
#include <test/util/child_process.h>
#include <test/util/fault_fileops.h>
#include <util/fileops.h>
#include <wallet/sqlite.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace wallet;
using wallet_test::HexOf;
using wallet_test::ReadAllRecords;
using wallet_test::Records;
using wallet_test::Ser;
using wallet_test::SqliteQuery;

namespace {

// Checks SQLite wallet files from two sides: through the wallet's own database classes, and
// through the sqlite3 program or the raw bytes on disk. MakeWallet fills a store under Dir() with
// a known set of records, and the tests compare counts and contents against that set. An open
// store keeps other processes out of its file, so a test lets the handle go out of scope before it
// points sqlite3 at wallet.dat. The backup is a separate file and can be read while the wallet
// stays open. RowsOf turns sqlite3 output back into the same Records type that ReadAllRecords
// returns, so the two views compare directly.
class Sqlite : public wallet_test::WalletDbFixture
{
protected:
    // Writes six records: five names and one flags record. The row counts in the tests below build
    // on this, for example 7 after one more key, so adding a record here changes them. The batch
    // refers to the database object and not to the unique_ptr, so returning db while the batch is
    // still alive leaves its reference valid.
    std::unique_ptr<WalletDatabase> MakeWallet(const std::string& name = "w")
    {
        auto db = wallet_test::CreateDatabase(DatabaseKind::SQLite, Dir() / name);
        WalletBatch batch(*db);
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(batch.StoreName("addr" + std::to_string(i), "label" + std::to_string(i)));
        EXPECT_TRUE(batch.StoreWalletFlags(WALLET_FLAG_DESCRIPTORS));
        return db;
    }

    static std::string ReadFileBytes(const fs::path& path)
    {
        // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an
        // empty string and no error, so callers that index into the result check its size first.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteFileBytes(const fs::path& path, const std::string& bytes)
    {
        // Truncating matters because FileTest writes all its cases to one path: without it a
        // 511-byte case would keep the tail of the longer one before it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    /** Every row of a file through the sqlite3 program, as raw bytes. */
    static Records RowsOf(const fs::path& file)
    {
        Records out;
        // Keys and values are binary and may hold spaces or newlines. As hex they cannot, so a
        // newline ends a row and the first space splits key from value. An empty value leaves
        // nothing after the space and comes back as an empty string.
        const std::string rows = SqliteQuery(file, "SELECT hex(key) || ' ' || hex(value) FROM main");
        size_t start = 0;
        while (start < rows.size()) {
            size_t end = rows.find('\n', start);
            // The last row may come without a newline. Its end is then the end of the text, and
            // start moves one past the size, which ends the loop.
            if (end == std::string::npos) end = rows.size();
            const std::string line = rows.substr(start, end - start);
            const size_t space = line.find(' ');
            out.emplace(wallet_test::FromHex(line.substr(0, space)), wallet_test::FromHex(line.substr(space + 1)));
            start = end + 1;
        }
        return out;
    }
};

} // namespace

TEST_F(Sqlite, IndependentReaderSeesSchemaIdAndRecords)
{
    Records ours;
    {
        auto db = MakeWallet();
        // Read before the scope closes the store, then compared with what sqlite3 finds once the
        // file is free.
        ours = ReadAllRecords(*db);
    }
    const fs::path file = Dir() / "w" / "wallet.dat";
    EXPECT_EQ(SqliteQuery(file, ".schema"), "CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL);");
    EXPECT_EQ(SqliteQuery(file, "PRAGMA user_version"), "0");
    EXPECT_EQ(SqliteQuery(file, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(SqliteQuery(file, "PRAGMA journal_mode"), "delete");
    // The application id is the regtest message start, read big-endian, shown signed.
    const auto& start = Params().MessageStart();
    EXPECT_EQ(SqliteQuery(file, "PRAGMA application_id"), std::to_string(int32_t(SQLiteApplicationId())));
    // The SQLite header keeps the application id big-endian at offset 68, so these four bytes must
    // equal the message start in its own order, with no swap.
    EXPECT_EQ(ReadFileBytes(file).substr(68, 4), std::string(start.begin(), start.end()));

    EXPECT_EQ(RowsOf(file), ours);
    EXPECT_EQ(ours.size(), 6u);
    // Only one flag was stored, so the eight-byte value has a single bit set. This pins the width
    // and byte order of the record on disk.
    EXPECT_EQ(HexOf(ours.at(Ser(DBKeys::FLAGS))), "0000000004000000");
}

TEST_F(Sqlite, FileTest)
{
    { MakeWallet(); }
    const std::string good = ReadFileBytes(Dir() / "w" / "wallet.dat");
    // The cases below cut the file at 512 bytes and change bytes 15 and 68, so a shorter file
    // would make them meaningless or out of range.
    ASSERT_GE(good.size(), 512u);
    struct Case {
        std::string name;
        std::string bytes;
        bool expected;
    };
    std::string bad_terminator = good;
    // The SQLite magic is 15 characters and a zero byte, so index 15 is the terminator. The text
    // itself stays intact, which shows that the test compares all 16 bytes.
    bad_terminator[15] = 'X';
    std::string other_chain = good;
    // Flips one bit in the first byte of the application id, the smallest change that makes the
    // file belong to a different chain.
    other_chain[68] ^= 0x01;
    // The 512 and 511 byte cases fix the size limit exactly. The file test looks no further than
    // the header, so a file cut to 512 bytes still counts although it is no usable database.
    const std::vector<Case> cases{
        {"our file", good, true},
        {"first 512 bytes", good.substr(0, 512), true},
        {"first 511 bytes", good.substr(0, 511), false},
        {"no zero after the magic", bad_terminator, false},
        {"another chain", other_chain, false},
    };
    for (const Case& c : cases) {
        const fs::path p = Dir() / "f";
        WriteFileBytes(p, c.bytes);
        EXPECT_EQ(IsSQLiteFile(p), c.expected) << c.name;
    }
    EXPECT_FALSE(IsSQLiteFile(Dir() / "missing"));

    // A symbolic link named wallet.dat does not count.
    fs::create_directories(Dir() / "link");
    // The link points to a file that passes in its own directory, so only its being a link can
    // explain the different answer.
    fs::create_symlink(Dir() / "w" / "wallet.dat", Dir() / "link" / "wallet.dat");
    EXPECT_TRUE(HasSQLiteWalletFile(Dir() / "w"));
    EXPECT_FALSE(HasSQLiteWalletFile(Dir() / "link"));
}

TEST_F(Sqlite, VerifyRefusesOtherSchemasAndChains)
{
    { MakeWallet(); }
    const fs::path file = Dir() / "w" / "wallet.dat";
    struct Case {
        std::string name;
        std::string sql;
        std::string error;
    };
    const uint32_t ours = SQLiteApplicationId();
    const std::vector<Case> cases{
        {"schema version 1", "PRAGMA user_version = 1",
         "SQLiteDatabase: Unknown sqlite wallet schema version 1. Only version 0 is supported"},
        {"another application id", "PRAGMA application_id = 7",
         "SQLiteDatabase: Unexpected application id. Expected " + std::to_string(ours) + ", got 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SqliteQuery(file, c.sql);
        DatabaseOpenOptions options;
        DatabaseOpenStatus status;
        bilingual_str error;
        // Bypass format detection (the id is in the header it reads), as a direct open does.
        EXPECT_FALSE(MakeSQLiteWalletDatabase(Dir() / "w", options, status, error));
        EXPECT_EQ(status, DatabaseOpenStatus::VerifyFailed);
        EXPECT_EQ(error.original, c.error);
        // Both values are put back after each case, so the next one differs from a good file in
        // one respect only. The id is written in signed form here, while the expected error text
        // above prints it unsigned.
        SqliteQuery(file, "PRAGMA user_version = 0");
        SqliteQuery(file, "PRAGMA application_id = " + std::to_string(int32_t(ours)));
    }
    // A file of another chain is not seen as SQLite, and does not load on this one.
    {
        ChainParamsGuard testnet("test");
        DatabaseOpenStatus status;
        bilingual_str error;
        EXPECT_FALSE(wallet_test::LoadDatabase(Dir() / "w", status, error));
        // LoadDatabase detects the format first, and a file with a foreign id matches none, hence
        // BadFormat. The direct open above skips that step and ends in VerifyFailed instead.
        EXPECT_EQ(status, DatabaseOpenStatus::BadFormat);
        EXPECT_FALSE(HasSQLiteWalletFile(Dir() / "w"));
    }
}

TEST_F(Sqlite, ExclusiveLockKeepsOtherProcessesOut)
{
    { MakeWallet(); }
    ChildProcess child = StartChildProcess({VORN_WALLETDB_CRASH_HELPER, "hold", "sqlite", fs::PathToString(Dir() / "w")});
    char line[64] = {};
    // Blocks until the child reports that it holds the store. Without this handshake the parent
    // could open the wallet first and the refusal would not be tested.
    ASSERT_TRUE(std::fgets(line, sizeof(line), child.out));
    ASSERT_EQ(std::string(line), "ready\n");

    DatabaseOpenStatus status;
    bilingual_str error;
    EXPECT_FALSE(wallet_test::LoadDatabase(Dir() / "w", status, error));
    EXPECT_EQ(status, DatabaseOpenStatus::LoadFailed);
    EXPECT_EQ(error.original, "SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it being used by another vornd?\n");

    ::kill(child.pid, SIGKILL);
    // The kernel drops a process's file locks when it dies, so the child must be gone before the
    // load below can get the lock. SIGKILL left it no chance to clean up, so this also shows that
    // no stale lock stays behind.
    WaitChildProcess(child);
    auto db = wallet_test::LoadDatabase(Dir() / "w", status, error);
    EXPECT_TRUE(db) << error.original << int(status);
}

TEST_F(Sqlite, BatchOperations)
{
    auto db = MakeWallet();
    auto batch = db->NewBatch();
    EXPECT_TRUE(batch->WriteRecord(std::string("fresh"), std::string("1"), false));
    // With overwrite off a write is a plain insert: the existing key breaks the primary key
    // constraint, the call returns false, and the stored value remains "1".
    EXPECT_FALSE(batch->WriteRecord(std::string("fresh"), std::string("2"), false));
    EXPECT_TRUE(m_log.Contains("WriteKey: Unable to execute statement: constraint failed\n"));
    std::string value;
    EXPECT_TRUE(batch->ReadRecord(std::string("fresh"), value));
    EXPECT_EQ(value, "1");
    // Erasing a key that does not exist counts as success, unlike inserting one that does.
    EXPECT_TRUE(batch->EraseRecord(std::string("not there")));
    EXPECT_FALSE(db->FlushIfIdle());

    // A walk reports completion with a true result.
    ASSERT_TRUE(batch->StartCursor());
    size_t rows = 0;
    while (true) {
        CDataStream key(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION), val(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        bool complete = false;
        ASSERT_TRUE(batch->ReadAtCursor(key, val, complete));
        // The call that reports completion carries no row, so the loop leaves before counting. Six
        // records from MakeWallet and "fresh" give 7.
        if (complete) break;
        ++rows;
    }
    batch->EndCursor();
    EXPECT_EQ(rows, 7u);
    EXPECT_TRUE(db->Rewrite());
    EXPECT_EQ(ReadAllRecords(*db).size(), 7u);
}

// Batches hand their statements on: a batch left in the middle of a walk or
// of a failed write starts the next one clean, several batches at once each
// have their own, and the store still closes with statements kept.
TEST_F(Sqlite, BatchesHandTheirStatementsOnClean)
{
    auto db = MakeWallet();
    const auto walk_count = [](DatabaseBatch& batch) {
        size_t rows = 0;
        if (!batch.StartCursor()) return size_t{0};
        while (true) {
            CDataStream key(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION), val(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
            bool complete = false;
            // A read error ends the walk just as completion does. It shows up as a count that is
            // too low, which the comparisons with 7 catch.
            if (!batch.ReadAtCursor(key, val, complete) || complete) break;
            ++rows;
        }
        batch.EndCursor();
        return rows;
    };
    {
        auto batch = db->NewBatch();
        ASSERT_TRUE(batch->StartCursor());
        CDataStream key(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION), val(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        bool complete = false;
        ASSERT_TRUE(batch->ReadAtCursor(key, val, complete));
        // The first write succeeds and the second hits the constraint, so the whole expression is
        // false. The row "addr-x" stays and is the seventh that the later walks expect. Had the
        // first write failed too, those walks would find 6.
        EXPECT_FALSE(batch->WriteRecord(std::string("addr-x"), std::string("1"), false) && batch->WriteRecord(std::string("addr-x"), std::string("2"), false));
        // Left mid-walk, with a write that failed.
    }
    for (int round = 0; round < 20; ++round) {
        auto first = db->NewBatch();
        auto second = db->NewBatch();
        EXPECT_EQ(walk_count(*first), 7u);
        const std::string name = "round" + std::to_string(round);
        ASSERT_TRUE(second->WriteRecord(name, std::string("v"), false));
        std::string value;
        EXPECT_TRUE(first->ReadRecord(name, value));
        EXPECT_EQ(value, "v");
        EXPECT_FALSE(first->ReadRecord(std::string("not there"), value));
        // Taking the round's key out again brings the store back to 7 rows, so the walk at the top
        // of the next round can expect the same number.
        ASSERT_TRUE(first->EraseRecord(name));
        EXPECT_FALSE(second->RecordExists(name));
    }
    // Kept statements do not keep the connection from closing, and a reopened store prepares its own.
    db->CloseStore();
    db->OpenStore();
    auto batch = db->NewBatch();
    EXPECT_EQ(walk_count(*batch), 7u);
}

TEST_F(Sqlite, CopyToWritesAWholeFileAtomically)
{
    auto db = MakeWallet();
    const fs::path backup = Dir() / "backup.dat";
    ASSERT_TRUE(db->CopyTo(fs::PathToString(backup)));
    struct stat st;
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    // The mask covers the permission bits and the setuid, setgid and sticky bits, so only the
    // owner may read or write the backup and nothing else is set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(SqliteQuery(backup, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(RowsOf(backup), ReadAllRecords(*db));
    EXPECT_TRUE(IsSQLiteFile(backup));

    // The row stored after this makes the wallet differ from the backup, so a failed copy that
    // still replaced the old file would be noticed.
    const Records old_rows = RowsOf(backup);
    { EXPECT_TRUE(WalletBatch(*db).StoreName("later", "x")); }
    for (auto op : {FaultInjectingFileOps::Op::WRITE, FaultInjectingFileOps::Op::SYNC, FaultInjectingFileOps::Op::RENAME}) {
        FaultInjectingFileOps faults;
        util::ScopedFileOps scope(faults);
        // Fails the first call of one kind per round, so the copy breaks while writing, while
        // syncing, and at the final rename.
        faults.FailCall(op, 1);
        EXPECT_FALSE(db->CopyTo(fs::PathToString(backup)));
    }
    EXPECT_EQ(RowsOf(backup), old_rows);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(Dir())) files += entry.is_regular_file();
    // The wallet lies in its own subdirectory, so the backup is the only regular file directly in
    // Dir(). A temporary file left by a failed copy would make this 2 or more.
    EXPECT_EQ(files, 1u);
}
