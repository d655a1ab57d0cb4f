// A helper process writes, rewrites and backs up a wallet file and is killed
// with SIGKILL at random points. Library I/O does not pass through our file
// seam, so a real kill is the only honest crash here. After each kill the
// wallet must open, hold every acknowledged write, show no half of an atomic
// write, verify with the independent reader, and an older backup must be whole.
#include <wallet/test/wallet_test_util.h>

#include <random.h>
#include <test/util/child_process.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>

using namespace wallet;
using wallet_test::Records;

namespace {

struct Progress {
    int acked{-1};     //!< highest acknowledged round
    int finished{-1};  //!< highest round whose rewrite or backup finished
    bool ended_by_itself{false};
};

/** Runs the helper, kills it once it has printed `lines` lines, and says how far it got. */
Progress RunAndKill(const std::string& mode, DatabaseKind kind, const fs::path& wallet, const fs::path& backup, int lines)
{
    std::vector<std::string> args{VORN_WALLETDB_CRASH_HELPER, mode, wallet_test::KindText(kind), fs::PathToString(wallet)};
    if (!backup.empty()) args.push_back(fs::PathToString(backup));
    ChildProcess child = StartChildProcess(args);
    Progress progress;
    char buf[256];
    int seen = 0;
    while (seen < lines && std::fgets(buf, sizeof(buf), child.out)) {
        ++seen;
        int n;
        if (std::sscanf(buf, "ack %d", &n) == 1) progress.acked = n;
        if (std::sscanf(buf, "rewritten %d", &n) == 1 || std::sscanf(buf, "backed-up %d", &n) == 1) progress.finished = n;
    }
    progress.ended_by_itself = seen < lines;
    ::kill(child.pid, SIGKILL);
    WaitChildProcess(child);
    return progress;
}

std::set<std::string> NamesIn(const Records& records)
{
    std::set<std::string> out;
    for (const auto& [key, value] : records) {
        CDataStream s(MakeUCharSpan(key), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        std::string kind, name;
        s >> kind;
        if (kind == DBKeys::NAME) {
            s >> name;
            out.insert(name);
        }
    }
    return out;
}

size_t PoolEntries(const Records& records)
{
    size_t n = 0;
    for (const auto& [key, value] : records) n += key.compare(0, 5, std::string("\x04pool")) == 0;
    return n;
}

/** Opens the wallet at path, reads every record, closes it, and checks the file with the independent reader. */
Records ReopenAndVerify(DatabaseKind kind, const fs::path& path)
{
    DatabaseOpenStatus status;
    bilingual_str error;
    Records records;
    {
        auto db = wallet_test::LoadDatabase(path, status, error);
        EXPECT_TRUE(db) << error.original;
        if (!db) return records;
        records = wallet_test::ReadAllRecords(*db);
        db->CloseStore();
    }
    if (kind == DatabaseKind::BerkeleyDB) {
        fs::path dir;
        std::string file;
        SplitWalletPath(path, dir, file);
        const auto verify = wallet_test::RunCommand("db5.3_verify -q " + wallet_test::Quote(dir / file));
        EXPECT_EQ(verify.exit_code, 0) << verify.output;
    } else {
        EXPECT_EQ(wallet_test::SqliteQuery(path / "wallet.dat", "PRAGMA integrity_check"), "ok");
    }
    return records;
}

class WalletDbCrash : public wallet_test::WalletDbKindTest
{
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Kinds, WalletDbCrash, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

TEST_P(WalletDbCrash, KilledWritersLeaveConsistentFiles)
{
    const DatabaseKind kind = GetParam();
    FastRandomContext rng;
    const std::vector<std::string> modes{"autocommit", "atomic", "rewrite", "backup"};
    for (int point = 0; point < 20; ++point) {
        const std::string& mode = modes[point % modes.size()];
        const fs::path wallet = Dir() / ("w" + std::to_string(point));
        const fs::path backup = Dir() / ("backup" + std::to_string(point) + ".dat");
        SCOPED_TRACE(mode + " #" + std::to_string(point));

        // A first run that ends normally gives the rewrite and backup modes something to start from.
        const int lines = 1 + int(rng.randrange(mode == "autocommit" || mode == "atomic" ? 60 : 12));
        Progress progress = RunAndKill(mode, kind, wallet, mode == "backup" ? backup : fs::path{}, lines);
        ASSERT_FALSE(progress.ended_by_itself) << "the helper stopped early";

        const Records records = ReopenAndVerify(kind, wallet);
        const std::set<std::string> names = NamesIn(records);
        for (int round = 0; round <= progress.acked; ++round) {
            EXPECT_TRUE(names.count("r" + std::to_string(round) + ".0")) << "acknowledged round " << round << " lost";
        }
        if (mode == "atomic") {
            // Each round is all there or not at all.
            std::map<std::string, int> per_round;
            for (const std::string& name : names) per_round[name.substr(0, name.find('.'))]++;
            for (const auto& [round, count] : per_round) EXPECT_EQ(count, 20) << round;
        }
        if (mode == "rewrite" && kind == DatabaseKind::BerkeleyDB) {
            // Old or new: at most the pool entry written since the last finished rewrite remains.
            EXPECT_LE(PoolEntries(records), 1u);
        }
        if (mode == "backup" && progress.finished >= 0) {
            // The last finished backup is whole, whatever the next one was doing when killed.
            const fs::path restored = Dir() / ("restored" + std::to_string(point));
            fs::create_directories(restored);
            fs::copy_file(backup, restored / "wallet.dat");
            const std::set<std::string> backed_up = NamesIn(ReopenAndVerify(kind, restored));
            for (int round = 0; round <= progress.finished; ++round) {
                EXPECT_TRUE(backed_up.count("r" + std::to_string(round) + ".0")) << "backup lost round " << round;
            }
            EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}
