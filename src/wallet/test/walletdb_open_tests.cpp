// Opening a wallet path: the status and message for each state of the path
// and each set of options, and the storage kind chosen or found.
#include <wallet/test/wallet_test_util.h>

#include <wallet/bdb.h>
#include <wallet/bdbverify.h>
#include <wallet/dbfactory.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

/** A wallet at dir of the kind holding some records, closed again; its data file. */
fs::path WriteWallet(DatabaseKind kind, const fs::path& dir, int records = 40)
{
    auto db = wallet_test::CreateDatabase(kind, dir);
    {
        WalletBatch batch(*db);
        for (int i = 0; i < records; ++i) {
            EXPECT_TRUE(batch.StoreName("addr" + std::to_string(i), std::string(40, char('a' + i % 26))));
            EXPECT_TRUE(batch.StorePoolEntry(i, CKeyPool(i, KeyFromFill(uint8_t(i + 1)).GetPubKey(), false)));
        }
    }
    db->CloseStore();
    return dir / "wallet.dat";
}

/** The records WriteWallet leaves: two per step, and the version record a Berkeley DB batch adds. */
size_t WrittenRecords(DatabaseKind kind, int records = 40)
{
    return 2 * size_t(records) + (kind == DatabaseKind::BerkeleyDB ? 1 : 0);
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace

TEST_F(WalletDbOpen, DamagedBerkeleyFileIsCorruptAndTheVerifierCrashHarmless)
{
    const std::string good = ReadBytes(WriteWallet(DatabaseKind::BerkeleyDB, Dir() / "original"));
    ASSERT_GE(good.size(), 5u * 4096);
    struct Case {
        std::string name;
        std::function<void(std::string&)> damage;
        int attempts; //!< opened this often: the library's verifier crashes on some of them
    };
    const std::vector<Case> cases{
        // A leaf page typed as a page no btree holds: the verifier frees a
        // buffer twice on about every third walk of it.
        {"leaf page of a foreign type", [](std::string& b) { b[5 * 4096 + 25] = 16; }, 16},
        // The library's own verifier tool divides by this page size.
        {"page size zero", [](std::string& b) { b[20] = b[21] = b[22] = b[23] = 0; }, 1},
        {"cut inside a page", [](std::string& b) { b.resize(b.size() - 4098); }, 1},
        {"pages of zeros", [](std::string& b) { std::fill(b.begin() + 2 * 4096, b.begin() + 4 * 4096, '\0'); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = Dir() / ("damaged_" + std::to_string(&c - cases.data()));
        fs::create_directories(dir);
        std::string bytes = good;
        c.damage(bytes);
        WriteBytes(dir / "wallet.dat", bytes);
        for (int attempt = 0; attempt < c.attempts; ++attempt) {
            DatabaseOpenOptions options;
            options.must_exist = true;
            options.verify_on_open = true;
            DatabaseOpenStatus status;
            bilingual_str error;
            EXPECT_FALSE(OpenWalletDatabase(dir, options, status, error));
            EXPECT_EQ(status, DatabaseOpenStatus::VerifyFailed);
            EXPECT_EQ(error.original, fs::QuotedPathText(dir / "wallet.dat") + " corrupt. Try restoring a backup.");
        }
    }
    // The process lives on, and a sound file still verifies and loads.
    fs::create_directories(Dir() / "sound");
    WriteBytes(Dir() / "sound" / "wallet.dat", good);
    DatabaseOpenStatus status;
    bilingual_str error;
    auto db = wallet_test::LoadDatabase(Dir() / "sound", status, error);
    ASSERT_TRUE(db) << error.original;
    EXPECT_EQ(wallet_test::ReadAllRecords(*db).size(), WrittenRecords(DatabaseKind::BerkeleyDB));
}

namespace {

// The stand-in verifiers run in the check's child process: what they did is
// counted in a file that each run grows by one byte.
std::string g_attempts_file;

int CountAttempt()
{
    std::ofstream(g_attempts_file, std::ios::app) << 'x';
    return int(ReadBytes(fs::PathFromString(g_attempts_file)).size());
}

int KilledTwiceThenSound(const std::string&, std::FILE*)
{
    if (CountAttempt() <= 2) std::raise(SIGKILL);
    return 0;
}
int AlwaysKilled(const std::string&, std::FILE*)
{
    CountAttempt();
    std::raise(SIGKILL);
    return 0;
}
int OutOfMemory(const std::string&, std::FILE*)
{
    CountAttempt();
    return ENOMEM;
}
int Crashes(const std::string&, std::FILE*)
{
    CountAttempt();
    std::raise(SIGSEGV);
    return 0;
}
int FindsDamage(const std::string&, std::FILE*)
{
    CountAttempt();
    return DB_VERIFY_BAD;
}

} // namespace

TEST_F(WalletDbOpen, AVerifierThatCouldNotRunLeavesTheFileUncheckedNotCorrupt)
{
    const fs::path file = WriteWallet(DatabaseKind::BerkeleyDB, Dir() / "w");
    const std::string bytes = ReadBytes(file);
    struct Case {
        std::string name;
        DataFileVerifier verifier;
        int attempts;      //!< runs of the verifier
        std::string error; //!< "" when the wallet opens
    };
    const std::string quoted = fs::QuotedPathText(file);
    const std::vector<Case> cases{
        {"killed from outside twice, then sound", KilledTwiceThenSound, 3, ""},
        {"killed from outside every time", AlwaysKilled, 3,
         quoted + " could not be checked for damage (the verifier was ended from outside (signal 9)). It was left as it is: try loading it again."},
        {"out of memory every time", OutOfMemory, 3,
         quoted + " could not be checked for damage (the verifier failed: Cannot allocate memory). It was left as it is: try loading it again."},
        {"crashed on the file", Crashes, 1, quoted + " corrupt. Try restoring a backup."},
        {"found damage", FindsDamage, 1, quoted + " corrupt. Try restoring a backup."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_attempts_file = fs::PathToString(Dir() / ("attempts_" + std::to_string(&c - cases.data())));
        SetDataFileVerifierForTesting(c.verifier);
        DatabaseOpenOptions options;
        options.must_exist = true;
        options.verify_on_open = true;
        DatabaseOpenStatus status;
        bilingual_str error;
        auto db = OpenWalletDatabase(Dir() / "w", options, status, error);
        SetDataFileVerifierForTesting(nullptr);
        EXPECT_EQ(ReadBytes(fs::PathFromString(g_attempts_file)).size(), size_t(c.attempts));
        if (c.error.empty()) {
            ASSERT_TRUE(db) << error.original;
            EXPECT_EQ(wallet_test::ReadAllRecords(*db).size(), WrittenRecords(DatabaseKind::BerkeleyDB));
            db->CloseStore();
            db.reset();
        } else {
            EXPECT_FALSE(db);
            EXPECT_EQ(status, DatabaseOpenStatus::VerifyFailed);
            EXPECT_EQ(error.original, c.error);
        }
        EXPECT_EQ(ReadBytes(file), bytes);
    }
}

TEST_F(WalletDbOpen, AFileWhoseHeaderPageIsDamagedFailsWithoutAWalk)
{
    const fs::path file = WriteWallet(DatabaseKind::BerkeleyDB, Dir() / "w");
    const std::string good = ReadBytes(file);
    const auto put32 = [](std::string& b, size_t offset, uint32_t value) {
        for (size_t i = 0; i < 4; ++i) b[offset + i] = char(value >> (8 * i) & 0xFF);
    };
    struct Case {
        std::string name;
        std::function<std::string()> bytes;
        bool walked; //!< whether the verifier runs over it
    };
    const std::vector<Case> cases{
        {"sound", [&] { return good; }, true},
        // A few bytes of a header that claims 2^32 pages, then a hole: the walk would take minutes.
        {"more pages claimed than held", [&] { std::string b = good.substr(0, 2048); put32(b, 32, 0xFFFFFFFF); b.resize(1 << 20); return b; }, false},
        {"cut short by a page", [&] { return good.substr(0, good.size() - 4096); }, false},
        {"page size not a power of two", [&] { std::string b = good; put32(b, 20, 3000); return b; }, false},
        {"page size too large", [&] { std::string b = good; put32(b, 20, 1 << 17); return b; }, false},
        {"no btree magic", [&] { std::string b = good; put32(b, 12, 0x00061561); return b; }, false},
        {"shorter than a header", [&] { return good.substr(0, 20); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path damaged = Dir() / ("header_" + std::to_string(&c - cases.data()));
        WriteBytes(damaged, c.bytes());
        g_attempts_file = fs::PathToString(Dir() / ("header_attempts_" + std::to_string(&c - cases.data())));
        SetDataFileVerifierForTesting(FindsDamage);
        const DataFileCheck check = CheckDataFile(damaged, Dir() / "check.log");
        SetDataFileVerifierForTesting(nullptr);
        EXPECT_EQ(check.verdict, DataFileVerdict::Damaged);
        EXPECT_EQ(fs::exists(fs::PathFromString(g_attempts_file)), c.walked);
    }
}

namespace {

//! Writes many more lines than a check keeps, one far longer than a line may be, then fails for want of memory.
int FloodsTheLog(const std::string&, std::FILE* log)
{
    std::fprintf(log, "%s\n", std::string(5 * MAX_CHECK_LOG_LINE_BYTES, 'L').c_str());
    for (int i = 1; i < 10 * MAX_CHECK_LOG_LINES; ++i) std::fprintf(log, "finding %d\n", i);
    return ENOMEM;
}

std::atomic<bool> g_stop_requested{false};
bool StopRequested() { return g_stop_requested.load(); }

//! Walks for ever, as the library does over a file that claims 2^32 pages.
int NeverEnds(const std::string&, std::FILE*)
{
    CountAttempt();
    for (;;) ::pause();
}

} // namespace

TEST_F(WalletDbOpen, EachCheckWritesABoundedPartOfItsFindings)
{
    const fs::path file = WriteWallet(DatabaseKind::BerkeleyDB, Dir() / "w");
    const fs::path log = Dir() / "check.log";
    SetDataFileVerifierForTesting(FloodsTheLog);
    const DataFileCheck check = CheckDataFile(file, log);
    SetDataFileVerifierForTesting(nullptr);
    EXPECT_EQ(check.verdict, DataFileVerdict::Unchecked);

    // Three tries, each with its first lines and one line for the rest.
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const size_t per_try = size_t(MAX_CHECK_LOG_LINES) + 1;
    ASSERT_EQ(lines.size(), 3 * per_try);
    for (size_t attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const size_t first = attempt * per_try;
        EXPECT_EQ(lines[first], std::string(MAX_CHECK_LOG_LINE_BYTES, 'L'));
        EXPECT_EQ(lines[first + 1], "finding 1");
        EXPECT_EQ(lines[first + MAX_CHECK_LOG_LINES - 1], "finding " + std::to_string(MAX_CHECK_LOG_LINES - 1));
        EXPECT_EQ(lines[first + MAX_CHECK_LOG_LINES],
                  "(" + std::to_string(9 * MAX_CHECK_LOG_LINES) + " more lines of the verifier's output left out)");
    }
}

TEST_F(WalletDbOpen, AStopEndsARunningCheckAndLeavesTheFileUnchecked)
{
    const fs::path file = WriteWallet(DatabaseKind::BerkeleyDB, Dir() / "w");
    const std::string bytes = ReadBytes(file);
    g_attempts_file = fs::PathToString(Dir() / "attempts");
    g_stop_requested = false;
    SetDataFileVerifierForTesting(NeverEnds);
    SetDataFileCheckInterrupt(StopRequested);
    // The stop comes once the walk has begun.
    std::thread stopper([] {
        while (ReadBytes(fs::PathFromString(g_attempts_file)).empty()) std::this_thread::yield();
        g_stop_requested = true;
    });
    DatabaseOpenOptions options;
    options.must_exist = true;
    DatabaseOpenStatus status;
    bilingual_str error;
    auto db = OpenWalletDatabase(Dir() / "w", options, status, error);
    stopper.join();
    SetDataFileCheckInterrupt(nullptr);
    SetDataFileVerifierForTesting(nullptr);

    EXPECT_FALSE(db);
    EXPECT_EQ(status, DatabaseOpenStatus::VerifyFailed);
    EXPECT_EQ(error.original, fs::QuotedPathText(file) +
                                  " could not be checked for damage (the node is stopping). It was left as it is: try loading it again.");
    EXPECT_EQ(ReadBytes(fs::PathFromString(g_attempts_file)).size(), 1u) << "no second try while stopping";
    EXPECT_EQ(ReadBytes(file), bytes);
}

namespace {

std::string g_release_file;

//! Counts its try, then walks until the test lets it end.
int WaitsForRelease(const std::string&, std::FILE*)
{
    CountAttempt();
    while (!fs::exists(fs::PathFromString(g_release_file))) ::usleep(1000);
    return 0;
}

} // namespace

TEST_F(WalletDbOpen, AFileLetGoWhileACheckRunsIsFreeAtOnce)
{
    // The check's child starts with a copy of each of the process's
    // descriptors: a file whose claim is let go while it runs must be free,
    // not held by the child through its copy.
    const fs::path file = WriteWallet(DatabaseKind::BerkeleyDB, Dir() / "w");
    const fs::path other = Dir() / "backup.dat";
    std::ofstream(other) << "a backup being copied";
    g_attempts_file = fs::PathToString(Dir() / "attempts");
    g_release_file = fs::PathToString(Dir() / "release");
    WalletFileClaim claim;
    ASSERT_TRUE(claim.Take(other));
    SetDataFileVerifierForTesting(WaitsForRelease);
    std::optional<DataFileCheck> check;
    std::thread checker([&] { check = CheckDataFile(file, Dir() / "check.log"); });
    while (ReadBytes(fs::PathFromString(g_attempts_file)).empty()) std::this_thread::yield();

    claim.Release();
    std::string why;
    const bool held = IsOpenWalletFile(other, &why);
    WalletFileClaim again;
    const bool taken = again.Take(other);
    const bool held_elsewhere = again.HeldByAnotherProcess();

    std::ofstream(fs::PathToString(Dir() / "release")) << 'x';
    checker.join();
    SetDataFileVerifierForTesting(nullptr);
    EXPECT_FALSE(held) << why;
    EXPECT_TRUE(taken) << (held_elsewhere ? "held by another process" : "held in this one");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->verdict, DataFileVerdict::Sound) << check->reason;
}

TEST_F(WalletDbOpen, ASpawnedProgramHoldsNoFileLetGoAfterItsStart)
{
    // A child's exec closes its copies of close-on-exec descriptors only after
    // its start has returned: a claim let go then stays held by the child for
    // that moment. A descriptor without close-on-exec keeps the moment open.
    const fs::path file = Dir() / "claimed.dat";
    std::ofstream(file) << "a wallet file";
    const int held = ::open(fs::PathToString(file).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(sink, 0);
    // Runs until its input ends, past the takes below.
    pid_t child;
    int start_error;
    {
        LOCK(g_child_start_mutex);
        child = SpawnProgram("/bin/cat", {}, input[0], sink, sink);
        start_error = errno;
    }
    ::close(input[0]);
    ::close(sink);
    CloseLockHolder(held);
    WalletFileClaim claim;
    const bool taken = claim.Take(file);
    const bool held_elsewhere = claim.HeldByAnotherProcess();
    claim.Release();
    ::close(input[1]);
    ASSERT_GT(child, 0) << std::strerror(start_error);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not run with the descriptors given";
    EXPECT_TRUE(taken) << (held_elsewhere ? "held by the child" : "held in this process");
}

TEST_F(WalletDbOpen, TheCheckIsUnmovedByThreadsBusyAllocating)
{
    // A check forked from a process whose threads hold allocator locks at the
    // fork could wait on one of them for ever: it must start clean.
    const fs::path file = WriteWallet(DatabaseKind::BerkeleyDB, Dir() / "w");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&stop, i] {
            // Held past the next allocation, so that none of them is elided.
            std::vector<std::string> held(16);
            size_t n = size_t(i);
            while (!stop.load(std::memory_order_relaxed)) {
                held[n % held.size()] = std::string(64 + n % 4096, 'x');
                n += held[(n + 1) % held.size()].size() + 1;
            }
        });
    }
    std::vector<std::string> not_sound; //!< the reasons of the checks that did not find the file sound
    for (int round = 0; round < 30; ++round) {
        const DataFileCheck check = CheckDataFile(file, Dir() / "w" / "db.log");
        if (check.verdict != DataFileVerdict::Sound) not_sound.push_back(check.reason);
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(not_sound, std::vector<std::string>{});
}

namespace {

class WalletDbOpenKind : public wallet_test::WalletDbKindTest
{
};

} // namespace

TEST_P(WalletDbOpenKind, OneFileIsOpenedOnceWhateverPathNamesIt)
{
    const fs::path file = WriteWallet(GetParam(), Dir() / "probe");
    struct Alias {
        std::string name;
        std::function<void(const fs::path&)> make; //!< makes the alias at the given wallet path
    };
    const std::vector<Alias> aliases{
        {"linked directory", [this](const fs::path& at) { fs::create_directory_symlink(Dir() / "probe", at); }},
        {"relative link", [](const fs::path& at) { fs::create_directory_symlink("probe", at); }},
        {"hard link of the data file", [&](const fs::path& at) { fs::create_directories(at); fs::create_hard_link(file, at / "wallet.dat"); }},
    };
    DatabaseOpenStatus status;
    bilingual_str error;
    auto loaded = wallet_test::LoadDatabase(Dir() / "probe", status, error);
    ASSERT_TRUE(loaded) << error.original;
    for (const Alias& alias : aliases) {
        SCOPED_TRACE(alias.name);
        const fs::path at = Dir() / ("alias_" + std::to_string(&alias - aliases.data()));
        alias.make(at);
        EXPECT_FALSE(wallet_test::LoadDatabase(at, status, error));
        EXPECT_EQ(status, DatabaseOpenStatus::AlreadyLoaded);
        EXPECT_EQ(error.original, "Refusing to load database. Data file '" + fs::PathToString(at / "wallet.dat") + "' is already loaded.");
    }
    // The wallet is whole, and once it is closed an alias opens it.
    EXPECT_EQ(wallet_test::ReadAllRecords(*loaded).size(), WrittenRecords(GetParam()));
    loaded.reset();
    auto through_alias = wallet_test::LoadDatabase(Dir() / "alias_0", status, error);
    ASSERT_TRUE(through_alias) << error.original;
    EXPECT_EQ(wallet_test::ReadAllRecords(*through_alias).size(), WrittenRecords(GetParam()));
}

TEST_P(WalletDbOpenKind, BackupNeverReplacesAFileOfALoadedWallet)
{
    WriteWallet(GetParam(), Dir() / "w1", 2);
    const fs::path other_file = WriteWallet(GetParam(), Dir() / "we", 5);
    DatabaseOpenStatus status;
    bilingual_str error;
    auto w1 = wallet_test::LoadDatabase(Dir() / "w1", status, error);
    auto we = wallet_test::LoadDatabase(Dir() / "we", status, error);
    ASSERT_TRUE(w1 && we) << error.original;
    // A wallet made in this run is held from its first batch on.
    auto fresh = wallet_test::CreateDatabase(DatabaseKind::BerkeleyDB, Dir() / "fresh");
    { auto batch = fresh->NewBatch(); }
    fs::create_directory_symlink(Dir() / "we", Dir() / "we_link");

    std::vector<fs::path> refused{other_file, Dir() / "we_link" / "wallet.dat", Dir() / "fresh" / "wallet.dat",
                                  Dir() / "fresh" / "database" / "log.0000000001", Dir() / "fresh" / "db.log"};
    if (GetParam() == DatabaseKind::BerkeleyDB) refused.push_back(Dir() / "we"); // the directory stands for its wallet.dat
    const std::string other_before = ReadBytes(other_file);
    for (const fs::path& target : refused) {
        SCOPED_TRACE(fs::PathToString(target));
        EXPECT_FALSE(w1->CopyTo(fs::PathToString(target)));
    }
    EXPECT_EQ(ReadBytes(other_file), other_before);
    EXPECT_EQ(wallet_test::ReadAllRecords(*we).size(), WrittenRecords(GetParam(), 5));
    // Anywhere else the backup is written.
    EXPECT_TRUE(w1->CopyTo(fs::PathToString(Dir() / "backup.dat")));
    EXPECT_TRUE(fs::exists(Dir() / "backup.dat"));
    // A wallet closed is a file like any other.
    we.reset();
    EXPECT_TRUE(w1->CopyTo(fs::PathToString(other_file)));
}

TEST_P(WalletDbOpenKind, OnlyRegularFilesAreWalletFiles)
{
    fs::create_directories(Dir() / "fifo");
    ASSERT_EQ(::mkfifo(fs::PathToString(Dir() / "fifo" / "wallet.dat").c_str(), 0600), 0);
    fs::create_directories(Dir() / "dir");
    fs::create_directories(Dir() / "dir" / "wallet.dat");
    fs::create_directories(Dir() / "device");
    fs::create_symlink("/dev/zero", Dir() / "device" / "wallet.dat");
    WriteWallet(GetParam(), Dir() / "real");

    for (const char* name : {"fifo", "dir", "device"}) {
        SCOPED_TRACE(name);
        const fs::path path = Dir() / name;
        EXPECT_FALSE(HasBerkeleyWalletFile(path));
        EXPECT_FALSE(HasSQLiteWalletFile(path));
        for (const bool must_exist : {true, false}) {
            DatabaseOpenOptions options;
            options.must_exist = must_exist;
            options.required_kind = GetParam();
            DatabaseOpenStatus status;
            bilingual_str error;
            EXPECT_FALSE(OpenWalletDatabase(path, options, status, error));
            EXPECT_EQ(status, DatabaseOpenStatus::BadFormat);
            EXPECT_EQ(error.original, "Failed to load database path '" + fs::PathToString(path) + "'. Data file '" +
                                          fs::PathToString(path / "wallet.dat") + "' is not a wallet file.");
        }
    }
    WalletDirGuard::Use(Dir());
    EXPECT_EQ(ListWalletDir(), std::vector<fs::path>{fs::PathFromString("real")});
}

INSTANTIATE_TEST_SUITE_P(Kinds, WalletDbOpenKind, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

TEST_F(WalletDbOpen, OneDirectoryIsOneEnvironment)
{
    // A loose data file and the unnamed wallet share the directory's environment;
    // a link to the directory must lead to that same environment, not a second
    // one writing the same log.
    fs::create_directories(Dir() / "wallets");
    WriteWallet(DatabaseKind::BerkeleyDB, Dir() / "wallets", 2);
    fs::rename(Dir() / "wallets" / "wallet.dat", Dir() / "wallets" / "loose.dat");
    WriteWallet(DatabaseKind::BerkeleyDB, Dir() / "wallets", 3);
    fs::create_directory_symlink(Dir() / "wallets", Dir() / "link");

    DatabaseOpenStatus status;
    bilingual_str error;
    auto loose = wallet_test::LoadDatabase(Dir() / "wallets" / "loose.dat", status, error);
    ASSERT_TRUE(loose) << error.original;
    auto unnamed = wallet_test::LoadDatabase(Dir() / "link", status, error);
    ASSERT_TRUE(unnamed) << error.original;
    EXPECT_EQ(static_cast<BerkeleyDatabase&>(*loose).m_env, static_cast<BerkeleyDatabase&>(*unnamed).m_env);
    EXPECT_EQ(wallet_test::ReadAllRecords(*loose).size(), WrittenRecords(DatabaseKind::BerkeleyDB, 2));
    EXPECT_EQ(wallet_test::ReadAllRecords(*unnamed).size(), WrittenRecords(DatabaseKind::BerkeleyDB, 3));
    // The unnamed wallet is open now: through its real path it is refused.
    EXPECT_FALSE(wallet_test::LoadDatabase(Dir() / "wallets", status, error));
    EXPECT_EQ(status, DatabaseOpenStatus::AlreadyLoaded);
}
