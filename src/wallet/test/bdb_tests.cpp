// Berkeley DB wallet files: the file test, the environment and its lock, the
// batch count, rewriting and backing up, and what db5.3_verify / db5.3_dump
// read from our files.
#include <wallet/test/wallet_test_util.h>

#include <test/util/child_process.h>
#include <test/util/fault_fileops.h>
#include <util/fileops.h>
#include <util/fs_helpers.h>
#include <wallet/bdb.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace wallet;
using wallet_test::FromHex;
using wallet_test::HexOf;
using wallet_test::ReadAllRecords;
using wallet_test::Records;
using wallet_test::Ser;

namespace {

// Fixture for the tests below, built on the wallet database fixture that supplies Dir() and m_log.
// MakeWallet gives a wallet whose contents are the same on each run, so tests can compare whole
// record sets and exact counts instead of probing single keys.
class Bdb : public wallet_test::WalletDbFixture
{
protected:
    /** A new wallet at Dir()/name holding a few records of each interesting kind; returns its records. */
    std::unique_ptr<WalletDatabase> MakeWallet(const std::string& name = "w")
    {
        auto db = wallet_test::CreateDatabase(DatabaseKind::BerkeleyDB, Dir() / name);
        // The batch refers to the database object itself, not to the unique_ptr, so returning db
        // is fine. It is destroyed as the function returns, so the caller gets a wallet with no
        // batch open, which the flush and rewrite tests rely on.
        WalletBatch batch(*db);
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(batch.StoreName("addr" + std::to_string(i), "label" + std::to_string(i)));
            // The fills run from 1 to 5, so each pool entry holds a different public key.
            EXPECT_TRUE(batch.StorePoolEntry(i, CKeyPool(i, KeyFromFill(uint8_t(i + 1)).GetPubKey(), false)));
        }
        EXPECT_TRUE(batch.StoreWalletFlags(WALLET_FLAG_DESCRIPTORS));
        return db;
    }

    // An unchecked downcast: pass only a database created with the Berkeley kind, as MakeWallet
    // does. It gives access to members such as m_env, m_db and m_rewrite_result_filter that the
    // base interface lacks.
    static BerkeleyDatabase& Berkeley(WalletDatabase& db) { return static_cast<BerkeleyDatabase&>(db); }

    // Replaces whatever the path held, so one name can serve several cases in turn. The stream
    // closes on return, so the bytes are in the file before the caller looks at it.
    static void WriteFile(const fs::path& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
};

} // namespace

TEST_F(Bdb, FileTest)
{
    // Builds a file of zeros with a four-byte magic at offset 12. The size check matters because
    // replace() throws when the offset lies past the end; a magic of exactly four bytes keeps the
    // total size unchanged.
    auto image = [](size_t size, const std::string& magic) {
        std::string bytes(size, '\0');
        if (size >= 16) bytes.replace(12, 4, magic);
        return bytes;
    };
    struct Case {
        std::string name;
        std::string bytes;
        bool expected;
    };
    // The explicit length 4 keeps the zero bytes: built from the bare literal, the swapped magic
    // would be an empty string, as it starts with a zero. The first two cases share a magic and
    // differ by one byte in size, which pins the minimum at 4096. The swapped form is the native
    // one in reverse byte order.
    const std::vector<Case> cases{
        {"4095 bytes", image(4095, std::string("\x62\x31\x05\x00", 4)), false},
        {"4096 bytes, native magic", image(4096, std::string("\x62\x31\x05\x00", 4)), true},
        {"swapped magic", image(8192, std::string("\x00\x05\x31\x62", 4)), true},
        {"other magic", image(8192, std::string("\x61\x15\x06\x00", 4)), false},
    };
    for (const Case& c : cases) {
        const fs::path p = Dir() / "f";
        WriteFile(p, c.bytes);
        EXPECT_EQ(IsBDBFile(p), c.expected) << c.name;
    }
    EXPECT_FALSE(IsBDBFile(Dir() / "missing"));
    EXPECT_FALSE(IsBDBFile(Dir())); // a directory
    if (::geteuid() != 0) { // root reads whatever the mode says
        const fs::path p = Dir() / "unreadable";
        WriteFile(p, image(4096, std::string("\x62\x31\x05\x00", 4)));
        fs::permissions(p, fs::perms::none);
        EXPECT_FALSE(IsBDBFile(p));
    }

    // What we write passes, at the file named by the wallet path.
    auto db = MakeWallet();
    // Closing the store comes first, so the checks look at the file as it is left on disk and not
    // at one still in use.
    db->CloseStore();
    EXPECT_TRUE(IsBDBFile(Dir() / "w" / "wallet.dat"));
    // The wallet may be named by its directory or by the data file itself; both must lead to the
    // same file.
    EXPECT_TRUE(HasBerkeleyWalletFile(Dir() / "w"));
    EXPECT_TRUE(HasBerkeleyWalletFile(Dir() / "w" / "wallet.dat"));
}

TEST_F(Bdb, IndependentReaderSeesExactRecords)
{
    // Kept outside the block so the records outlive the database. The block closes and destroys it
    // before the external tools run, so they read the file alone and share no state with our
    // library handle.
    Records ours;
    {
        auto db = MakeWallet();
        ours = ReadAllRecords(*db);
        db->CloseStore();
    }
    const fs::path file = Dir() / "w" / "wallet.dat";
    const auto verify = wallet_test::RunCommand("db5.3_verify " + wallet_test::Quote(file));
    EXPECT_EQ(verify.exit_code, 0) << verify.output;

    const Records dumped = wallet_test::DumpBerkeleyFile(file);
    EXPECT_EQ(dumped, ours);
    // The key is a length byte 07 followed by the seven letters of "version". The value is a
    // little-endian 32-bit integer: 210400 is 0x000335e0, stored as e0 35 03 00.
    EXPECT_EQ(HexOf(dumped.at(FromHex("0776657273696f6e"))), "e0350300"); // "version" = 210400
    EXPECT_EQ(dumped.at(Ser(DBKeys::NAME, std::string("addr3"))), Ser(std::string("label3")));
    // The flags are stored as eight little-endian bytes. The 04 in the fifth byte is bit 2 of that
    // byte, so bit 4 * 8 + 2 = 34 of the whole number.
    EXPECT_EQ(HexOf(dumped.at(Ser(DBKeys::FLAGS))), "0000000004000000");
    // One version, five names, five pool entries and one flags record make 12. The version record
    // is not written by MakeWallet itself; opening a batch adds it.
    EXPECT_EQ(dumped.size(), 1u + 5 + 5 + 1);
}

TEST_F(Bdb, EnvironmentLockKeepsOtherProcessesOut)
{
    // Another process holds the wallet directory.
    ChildProcess child = StartChildProcess({VORN_WALLETDB_CRASH_HELPER, "hold", "bdb", fs::PathToString(Dir() / "w")});
    char line[64] = {};
    // Blocks until the child reports that it holds the wallet. Loading before that line arrives
    // would race with the child and could succeed. fgets keeps the newline, hence the "\n" in the
    // comparison.
    ASSERT_TRUE(std::fgets(line, sizeof(line), child.out));
    ASSERT_EQ(std::string(line), "ready\n");

    DatabaseOpenStatus status;
    bilingual_str error;
    auto db = wallet_test::LoadDatabase(Dir() / "w", status, error);
    EXPECT_FALSE(db);
    EXPECT_EQ(status, DatabaseOpenStatus::VerifyFailed);
    // The caller's error and the log line are worded differently, and only the error quotes the
    // path through QuotedPathText, so each is checked on its own.
    EXPECT_EQ(error.original, "Cannot obtain a lock on wallet directory " + fs::QuotedPathText(Dir() / "w") +
                                  ": another process holds it (another vornd using the same wallet?)");
    EXPECT_TRUE(m_log.Contains("Cannot obtain a lock on wallet directory " + fs::PathToString(Dir() / "w") +
                               ". Another instance of vornd may be using it.\n"));

    ::kill(child.pid, SIGKILL);
    // kill() only sends the signal. Waiting for the child ensures it has ended, and the kernel has
    // dropped its locks, before the wallet is loaded again.
    WaitChildProcess(child);
    // Once it is gone the wallet opens.
    db = wallet_test::LoadDatabase(Dir() / "w", status, error);
    EXPECT_TRUE(db) << error.original;
}

// The opening's options decide DB_PRIVATE: a shared environment keeps its region files in the directory.
TEST_F(Bdb, PrivateEnvironmentFromTheOpenOptions)
{
    for (const bool private_environment : {true, false}) {
        SCOPED_TRACE(private_environment);
        // Each mode gets its own directory, so region files left by one round cannot affect the
        // check in the other.
        const fs::path path = Dir() / (private_environment ? "private" : "shared");
        DatabaseOpenOptions options;
        options.required_kind = DatabaseKind::BerkeleyDB;
        options.bdb_private_environment = private_environment;
        DatabaseOpenStatus status;
        bilingual_str error;
        auto db = OpenWalletDatabase(path, options, status, error);
        ASSERT_TRUE(db) << error.original;
        EXPECT_TRUE(WalletBatch(*db).StoreWalletFlags(0));
        // Checked after a write and before CloseStore, while the environment is in use. The region
        // file must be there for the shared environment and absent for the private one.
        EXPECT_EQ(fs::exists(path / "__db.001"), !private_environment);
        db->CloseStore();
    }
}

TEST_F(Bdb, LoadedTwiceAndCopiesBesideTheOriginal)
{
    auto first = MakeWallet();
    DatabaseOpenStatus status;
    bilingual_str error;
    // The first database object still exists, so a second load of the same data file is refused
    // with its own status and not reported as a failed verification.
    EXPECT_FALSE(wallet_test::LoadDatabase(Dir() / "w", status, error));
    EXPECT_EQ(status, DatabaseOpenStatus::AlreadyLoaded);
    EXPECT_EQ(error.original, "Refusing to load database. Data file '" + fs::PathToString(Dir() / "w" / "wallet.dat") + "' is already loaded.");

    // A copy in the same directory has the same library file identity.
    first->CloseStore();
    fs::copy_file(Dir() / "w" / "wallet.dat", Dir() / "w" / "copy.dat");
    // Loading the copy succeeds, because the clash of identities shows only when a batch opens the
    // file. The original is opened first, just below, so the library already knows its file id
    // when the copy arrives.
    auto copy = wallet_test::LoadDatabase(Dir() / "w" / "copy.dat", status, error);
    ASSERT_TRUE(copy) << error.original;
    { WalletBatch open_original(*first); }
    try {
        WalletBatch batch(*copy);
        ADD_FAILURE() << "the copy opened";
    } catch (const std::runtime_error& e) {
        // The file id between the two fragments differs from run to run, so the message is matched
        // in two pieces around it.
        EXPECT_NE(std::string(e.what()).find("BerkeleyDatabase: Can't open database copy.dat (duplicates fileid "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(" from wallet.dat)"), std::string::npos) << e.what();
    }
    // The failed batch gave its count back, so the environment can still flush and close.
    EXPECT_EQ(copy->m_refcount, 0);
    // The copy goes before the original is used again, which shows that the failed open left the
    // first database usable and able to flush.
    copy.reset();
    { WalletBatch again(*first); }
    EXPECT_TRUE(first->FlushIfIdle());
}

TEST_F(Bdb, BatchAfterTheVersionWasErasedWritesItAgain)
{
    auto db = wallet_test::CreateDatabase(DatabaseKind::BerkeleyDB, Dir() / "w");
    // The second round starts with the version record that the first round's last batch put back,
    // so its erase has something to remove. The inner block ends the erasing batch before the
    // store is closed or the next batch begins.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "store kept open" : "store closed between the batches");
        {
            auto batch = db->NewBatch();
            ASSERT_TRUE(batch->EraseRecord(DBKeys::VERSION));
        }
        if (round == 1) db->CloseStore();
        auto batch = db->NewBatch();
        int32_t version = 0;
        EXPECT_TRUE(batch->ReadRecord(DBKeys::VERSION, version));
        EXPECT_EQ(version, 210400);
    }
}

TEST_F(Bdb, FirstBatchWritesTheVersionOnce)
{
    auto db = wallet_test::CreateDatabase(DatabaseKind::BerkeleyDB, Dir() / "w");
    {
        auto batch = db->NewBatch();
        int32_t version = 0;
        EXPECT_TRUE(batch->ReadRecord(DBKeys::VERSION, version));
        EXPECT_EQ(version, 210400);
        // Stores a value that differs from the default. If a later batch wrote the version
        // whenever it opened, and not just when the record is missing, 1000 would turn back into
        // 210400.
        EXPECT_TRUE(batch->WriteRecord(DBKeys::VERSION, int32_t{1000}));
    }
    auto batch = db->NewBatch();
    int32_t version = 0;
    EXPECT_TRUE(batch->ReadRecord(DBKeys::VERSION, version));
    EXPECT_EQ(version, 1000) << "a later batch wrote the version again";
    // A cursor walk ends with the completion flag (and a false result).
    ASSERT_TRUE(batch->StartCursor());
    CDataStream key(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION), value(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    bool complete = false;
    // The wallet holds only the version record, so the first read returns it and the second finds
    // the end. A false result alone does not mean failure; the caller has to look at complete to
    // tell the end of the walk from an error.
    EXPECT_TRUE(batch->ReadAtCursor(key, value, complete));
    EXPECT_FALSE(complete);
    EXPECT_FALSE(batch->ReadAtCursor(key, value, complete));
    EXPECT_TRUE(complete);
    batch->EndCursor();
}

TEST_F(Bdb, RewriteDropsPrefixAndResetsVersion)
{
    auto db = MakeWallet();
    { ASSERT_TRUE(db->NewBatch()->WriteRecord(DBKeys::VERSION, int32_t{100})); }
    const Records before = ReadAllRecords(*db);
    // The prefix is matched against the serialized key, so it begins with the length byte 04 and
    // then "pool", five bytes in all. The escape stops at "p", which is not a hex digit.
    ASSERT_TRUE(db->Rewrite("\x04pool"));
    // A rewrite leaves the database idle with its handle closed; the next batch, here the one
    // inside ReadAllRecords, opens the new file.
    EXPECT_EQ(db->m_refcount, 0);
    EXPECT_FALSE(Berkeley(*db).m_db);
    EXPECT_FALSE(fs::exists(Dir() / "w" / "wallet.dat.rewrite"));

    Records expected;
    for (const auto& [key, value] : before) {
        if (key.compare(0, 5, "\x04pool") == 0) continue;
        expected.emplace(key, value);
    }
    // Overwrites the 100 stored above: the rewrite must bring the version up to date, not copy the
    // old value across.
    expected[FromHex("0776657273696f6e")] = FromHex("e0350300");
    EXPECT_EQ(ReadAllRecords(*db), expected);
    // Writes after the rewrite reach the new file.
    { EXPECT_TRUE(WalletBatch(*db).StoreName("after", "rewrite")); }
    expected[Ser(DBKeys::NAME, std::string("after"))] = Ser(std::string("rewrite"));
    // And from the file itself, through the independent reader.
    db->CloseStore();
    EXPECT_EQ(wallet_test::DumpBerkeleyFile(Dir() / "w" / "wallet.dat"), expected);
    const auto verify = wallet_test::RunCommand("db5.3_verify " + wallet_test::Quote(Dir() / "w" / "wallet.dat"));
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
}

TEST_F(Bdb, RewriteFailsOnAnyLibraryError)
{
    // Library errors are negative (DB_*), system errors positive; a put of an
    // existing key is the one result that does not fail the rewrite.
    struct Case {
        const char* call;
        int nth;
        int result;
        bool succeeds;
    };
    // nth counts calls of the named kind only, so {"put", 3, ...} lets two puts through and
    // changes the result of the third. The list mixes negative library codes and positive system
    // codes, so a check on the sign alone would not pass.
    const std::vector<Case> cases{
        {"open", 1, DB_OLD_VERSION, false},
        {"open", 1, EACCES, false},
        {"put", 3, DB_LOCK_DEADLOCK, false},
        {"put", 1, DB_RUNRECOVERY, false},
        {"put", 2, ENOSPC, false},
        {"put", 2, DB_KEYEXIST, true},
    };
    for (const Case& c : cases) {
        // The call and code together name a separate wallet directory for each case, so no case
        // sees files from another.
        const std::string name = std::string(c.call) + std::to_string(c.result);
        SCOPED_TRACE(name);
        auto db = MakeWallet(name);
        const Records before = ReadAllRecords(*db);
        int calls = 0;
        // The filter receives the actual result of a call and returns the one the rewrite will act
        // on. The count goes up only when the call name matches, because && stops early. For
        // DB_KEYEXIST the put itself has already been made, so no record goes missing.
        Berkeley(*db).m_rewrite_result_filter = [&](const char* call, int result) {
            return std::string(call) == c.call && ++calls == c.nth ? c.result : result;
        };
        EXPECT_EQ(db->Rewrite(), c.succeeds);
        EXPECT_FALSE(fs::exists(Dir() / name / "wallet.dat.rewrite"));
        const Records after = ReadAllRecords(*db);
        EXPECT_EQ(after, before) << (c.succeeds ? "the rewrite lost records" : "a failed rewrite changed the wallet");
    }
}

TEST_F(Bdb, RewriteReplacesTheFileOnlyWhenTheCopyIsDurable)
{
    using Op = FaultInjectingFileOps::Op;
    for (Op op : {Op::SYNC, Op::RENAME}) {
        const std::string name = op == Op::SYNC ? "sync" : "rename";
        SCOPED_TRACE(name);
        auto db = MakeWallet(name);
        const Records before = ReadAllRecords(*db);
        FaultInjectingFileOps faults;
        util::ScopedFileOps scope(faults);
        // Only the first call of this kind fails. The fault object is still installed for the
        // second rewrite at the end of the loop, which therefore passes through it unharmed.
        faults.FailCall(op, 1);
        // Skipping the pool entries makes a wrong replacement visible: had the copy taken the
        // original's place, the comparison with the earlier records would fail.
        EXPECT_FALSE(db->Rewrite("\x04pool"));
        EXPECT_TRUE(m_log.Contains("BerkeleyBatch::Rewrite: Failed to rewrite database file wallet.dat.rewrite\n"));
        EXPECT_FALSE(fs::exists(Dir() / name / "wallet.dat.rewrite")) << "the copy stayed";
        EXPECT_EQ(ReadAllRecords(*db), before) << "the original was harmed";
        // The next rewrite, with working files, goes through.
        EXPECT_TRUE(db->Rewrite("\x04pool"));
    }
}

TEST_F(Bdb, CopyToWritesAWholeFileAtomically)
{
    auto db = MakeWallet();
    // Into a directory: the data file's name is used.
    fs::create_directories(Dir() / "backups");
    ASSERT_TRUE(db->CopyTo(fs::PathToString(Dir() / "backups")));
    const fs::path backup = Dir() / "backups" / "wallet.dat";
    EXPECT_TRUE(m_log.Contains("copied wallet.dat to " + fs::PathToString(backup) + "\n"));
    struct stat st;
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    // The mask keeps the permission bits along with setuid, setgid and sticky, so the backup must
    // be readable and writable by its owner and carry nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(wallet_test::DumpBerkeleyFile(backup), ReadAllRecords(*db));

    // Copying onto the wallet's own data file must be refused, since source and destination would
    // be the same.
    EXPECT_FALSE(db->CopyTo(fs::PathToString(Dir() / "w" / "wallet.dat")));
    EXPECT_TRUE(m_log.Contains("cannot backup to wallet source file " + fs::PathToString(Dir() / "w" / "wallet.dat") + "\n"));

    // An interrupted backup leaves the older one as it was, and no stray file.
    const Records old_backup = wallet_test::DumpBerkeleyFile(backup);
    { EXPECT_TRUE(WalletBatch(*db).StoreName("after the backup", "x")); }
    // The name stored just before makes the wallet differ from the backup, so a copy that got
    // through despite its fault would show in the comparison below. Each round installs a new
    // fault object, so the first call of its kind fails every time.
    for (auto op : {FaultInjectingFileOps::Op::WRITE, FaultInjectingFileOps::Op::SYNC, FaultInjectingFileOps::Op::RENAME}) {
        FaultInjectingFileOps faults;
        util::ScopedFileOps scope(faults);
        faults.FailCall(op, 1);
        EXPECT_FALSE(db->CopyTo(fs::PathToString(backup)));
    }
    EXPECT_EQ(wallet_test::DumpBerkeleyFile(backup), old_backup);
    size_t files = 0;
    // Adds one for each regular file, so a temporary file left by any of the three failed copies
    // would raise the count above 1.
    for (const auto& entry : fs::directory_iterator(Dir() / "backups")) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(Bdb, EnvironmentFlushAndSharing)
{
    // The test counts and compares log lines of this category further down, so it has to be
    // switched on first.
    LogCategoriesGuard categories(RADuz::WALLETDB);
    auto db = MakeWallet();
    auto& bdb = Berkeley(*db);
    // A second owner of the environment besides the database. It lets the test look at the
    // environment directly, but also keeps it alive until it is reset near the end.
    std::shared_ptr<BerkeleyEnvironment> env = bdb.m_env;
    const fs::path dir = Dir() / "w";

    // Open on an open environment changes nothing.
    bilingual_str error;
    EXPECT_TRUE(env->Open(error));

    // With a batch open, a shutdown flush leaves the environment open.
    {
        WalletBatch batch(*db);
        env->Flush(true);
        EXPECT_TRUE(env->IsOpen());
        EXPECT_TRUE(fs::exists(dir / "database"));
    }
    // Idle: the shutdown flush closes it, removes the log directory and releases the lock.
    env->Flush(true);
    EXPECT_FALSE(env->IsOpen());
    EXPECT_FALSE(fs::exists(dir / "database"));
    // A probe only, since the next batch must be able to take the lock for itself.
    EXPECT_TRUE(TakeDirectoryLock(dir, ".walletlock", /*probe_only=*/true));
    // A new batch opens it again.
    { WalletBatch batch(*db); }
    EXPECT_TRUE(env->IsOpen());

    // After an idle flush (count -1) a non-shutdown flush checkpoints nothing.
    ASSERT_TRUE(db->FlushIfIdle());
    const size_t lines_before = m_log.Lines().size();
    env->Flush(false);
    // Exactly two lines for this flush, the first being its announcement. Further lines would mean
    // it had done work on a database that was already flushed.
    ASSERT_EQ(m_log.Lines().size(), lines_before + 2);
    EXPECT_EQ(m_log.Lines()[lines_before], "BerkeleyEnvironment::Flush: [" + env->m_directory + "] Flush(false)\n");

    // A reload waits for nothing here, and leaves a working environment.
    db->ReloadEnvironment();
    EXPECT_TRUE(env->IsOpen());
    EXPECT_EQ(ReadAllRecords(*db).size(), 12u);

    // The registry holds environments weakly: the last database gone, the next one gets a new environment.
    std::weak_ptr<BerkeleyEnvironment> weak = env;
    // Both owners have to go, this pointer and the one inside the database, before the weak
    // pointer can expire. From here on bdb refers to a destroyed object and must not be used.
    env.reset();
    db.reset();
    EXPECT_TRUE(weak.expired());
    std::string file;
    EXPECT_NE(AcquireEnvironment(dir, file), nullptr);
}

TEST_F(Bdb, MockDatabase)
{
    auto db = MakeMockBerkeleyWalletDatabase();
    {
        WalletBatch batch(*db);
        EXPECT_TRUE(batch.StoreName("a", "b"));
        // Only the second name is written inside the transaction, so the abort must remove "c" and
        // leave "a", which was stored before it began.
        EXPECT_TRUE(batch.BeginAtomicWrite());
        EXPECT_TRUE(batch.StoreName("c", "d"));
        EXPECT_TRUE(batch.AbortAtomicWrite());
    }
    const Records all = ReadAllRecords(*db);
    EXPECT_EQ(all.size(), 2u); // "version" and "a"
    EXPECT_EQ(all.count(Ser(DBKeys::NAME, std::string("a"))), 1u);
    EXPECT_TRUE(db->FlushIfIdle());
    // The same two records must still be there after the idle flush, so flushing does not cost the
    // mock database its contents.
    EXPECT_EQ(ReadAllRecords(*db).size(), 2u);
    EXPECT_FALSE(db->CopyTo(fs::PathToString(Dir() / "x")));
}
