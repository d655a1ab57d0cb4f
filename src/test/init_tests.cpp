// Whole-node start-up and shutdown through interfaces::Node, one forked child
// per run over a temporary regtest directory: start to "Done loading", the
// failures that end start-up, clean stops on signals, the log reopened on a
// hang-up, a restart after kill -9, and reindexing from the block files.
#include <chainparams.h>
#include <flatfile.h>
#include <init.h>
#include <node/blockimport.h>
#include <node/ui_interface.h>
#include <shutdown.h>
#include <test/util/chain_load.h>
#include <test/util/chain_guards.h>
#include <test/util/node_child.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/wait.h>
#include <util/fileops.h>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using node_child::NodeChild;
using node_child::RegtestArgs;

namespace {

constexpr int CHAIN_HEIGHT = 30;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(fs::PathToString(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** Whether sig, sent to the process, still waits for one of its threads to take it. */
bool SignalPending(pid_t pid, int sig)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}

void WriteFile(const fs::path& path, const std::string& data)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(fs::PathToString(path), std::ios::binary | std::ios::trunc);
    out << data;
}

/** A regtest chain of CHAIN_HEIGHT blocks stored by the harness, built once per test program. */
const fs::path& BuiltChain()
{
    static TempDir dir;
    static const bool built = [] {
        // In a child of its own, so that this process keeps no node state (nor log lines) to pass on.
        const pid_t pid = ::fork();
        if (pid == 0) {
            chain_load::BuildBusyChain(dir.path(), CHAIN_HEIGHT);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    EXPECT_TRUE(built);
    (void)built;
    return dir.path();
}

/** The log line of the tip reaching height. */
std::string TipAt(int height) { return "height=" + std::to_string(height) + " version="; }

std::string BuiltBlockFile() { return ReadFile(BuiltChain() / "regtest" / "blocks" / "blk00000.dat"); }

/** The block records of a blk file (message start, size, block), in order. */
std::vector<std::string> BlockRecords(const std::string& file)
{
    std::vector<std::string> records;
    size_t pos = 0;
    while (pos + 8 <= file.size()) {
        const uint32_t size = static_cast<uint8_t>(file[pos + 4]) | static_cast<uint8_t>(file[pos + 5]) << 8 |
                              static_cast<uint8_t>(file[pos + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(file[pos + 7])) << 24;
        if (size == 0) break;
        records.push_back(file.substr(pos, 8 + size));
        pos += 8 + size;
    }
    return records;
}

std::string Join(const std::vector<std::string>& records, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to && i < records.size(); ++i) out += records[i];
    return out;
}

void CopyBuiltChain(const fs::path& to, const std::string& chain_subdir = "regtest")
{
    fs::copy(BuiltChain() / "regtest", to / chain_subdir, fs::copy_options::recursive);
    fs::remove(to / chain_subdir / ".lock");
}

/** Starts a node, lets it stop at once after start-up and returns its output. */
std::string RunToStop(const std::vector<std::string>& args, int* exit_code = nullptr)
{
    NodeChild node(args);
    EXPECT_TRUE(node.WaitFor("Done loading")) << node.Output();
    node.Signal(SIGTERM);
    const int code = node.ExitCode();
    if (exit_code) *exit_code = code;
    EXPECT_TRUE(node.Has("Shutdown: done")) << node.Output();
    return node.Output();
}

} // namespace

// Started nodes stop cleanly on both stop signals: the PID file and the RPC
// cookie exist while it runs and are gone afterwards, and the next start
// needs no replay of a cut coins flush.
TEST(InitNode, StopSignalsEndInACleanShutdown)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const fs::path netdir = dir.path() / "regtest";
        const fs::path import = dir.path() / "import.dat";
        WriteFile(import, BuiltBlockFile());
        std::vector<std::string> args = RegtestArgs(fs::PathToString(dir.path()), node_child::FreePort());
        args.push_back("-loadblock=" + fs::PathToString(import));
        {
            NodeChild node(args);
            ASSERT_TRUE(node.WaitFor("Done loading")) << node.Output();
            ASSERT_TRUE(node.WaitFor(TipAt(CHAIN_HEIGHT))) << node.Output();
            ASSERT_TRUE(node.WaitFor("loadblk thread exit")) << node.Output(); // the mempool was loaded
            EXPECT_EQ(ReadFile(netdir / "vornd.pid"), std::to_string(node.Pid()) + "\n");
            EXPECT_TRUE(fs::exists(netdir / ".cookie"));
            node.Signal(sig);
            EXPECT_EQ(node.ExitCode(), 0) << node.Output();
            EXPECT_TRUE(node.Has("Shutdown: done")) << node.Output();
        }
        EXPECT_FALSE(fs::exists(netdir / "vornd.pid"));
        EXPECT_FALSE(fs::exists(netdir / ".cookie"));
        EXPECT_TRUE(fs::exists(netdir / "fee_estimates.dat"));
        EXPECT_TRUE(fs::exists(netdir / "mempool.dat"));

        int code = -1;
        const std::string again = RunToStop(RegtestArgs(fs::PathToString(dir.path())), &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(again.find("Replaying blocks"), std::string::npos) << again;
        EXPECT_NE(again.find("nBestHeight = " + std::to_string(CHAIN_HEIGHT)), std::string::npos) << again;
    }
}

// Every failure of start-up is reported and still ends with a full shutdown.
TEST(InitNode, FailedStartsReportAndShutDown)
{
    struct Case {
        const char* name;
        //! Prepares the directory; extra options in, a listening socket kept open when needed.
        std::function<void(const fs::path& dir, std::vector<std::string>& args, int& held_socket)> prepare;
        const char* error;
    };
    const std::vector<Case> cases{
        {"PID file", [](const fs::path& dir, std::vector<std::string>& args, int&) {
             args.push_back("-pid=" + fs::PathToString(dir / "missing" / "vornd.pid"));
         }, "Unable to create the PID file"},
        {"taken RPC port", [](const fs::path& dir, std::vector<std::string>& args, int& held) {
             held = ::socket(AF_INET, SOCK_STREAM, 0);
             sockaddr_in addr{};
             addr.sin_family = AF_INET;
             addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
             ASSERT_EQ(::listen(held, 1), 0);
             socklen_t len = sizeof(addr);
             ::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len);
             args = RegtestArgs(fs::PathToString(dir), ntohs(addr.sin_port));
         }, "Unable to start HTTP server. See debug log for details."},
        {"wrong-network directory", [](const fs::path& dir, std::vector<std::string>& args, int&) {
             CopyBuiltChain(dir, "signet");
             for (std::string& a : args) {
                 if (a == "-regtest") a = "-signet";
             }
         }, "Incorrect or no genesis block found. Wrong datadir for network?"},
        {"chain load error answered no", [](const fs::path& dir, std::vector<std::string>& args, int&) {
             CopyBuiltChain(dir);
             args.push_back("-mocktime=1"); // every stored block lies in the future
         }, "Aborted block database rebuild. Exiting."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = RegtestArgs(fs::PathToString(dir.path()));
        int held = -1;
        c.prepare(dir.path(), args, held);
        NodeChild node(args);
        EXPECT_EQ(node.ExitCode(), 1) << node.Output();
        if (held >= 0) ::close(held);
        EXPECT_TRUE(node.Has(c.error)) << node.Output();
        EXPECT_FALSE(node.Has("init message: Done loading")) << node.Output();
        EXPECT_TRUE(node.Has("Shutdown: done")) << node.Output();
        EXPECT_FALSE(fs::exists(dir.path() / "regtest" / "vornd.pid"));
        // Start-up ended before the fee estimates and the mempool were loaded: neither is written back.
        EXPECT_FALSE(fs::exists(dir.path() / "regtest" / "fee_estimates.dat"));
        EXPECT_FALSE(fs::exists(dir.path() / "regtest" / "mempool.dat"));
    }
}

// A second node on a locked directory fails at the lock probe, before it
// writes a PID file, and shuts down; the first keeps running.
TEST(InitNode, SecondNodeOnALockedDirectoryStops)
{
    TempDir dir;
    std::vector<std::string> first_args = RegtestArgs(fs::PathToString(dir.path()));
    first_args.push_back("-persistmempool=0");
    NodeChild first(first_args);
    ASSERT_TRUE(first.WaitFor("loadblk thread exit")) << first.Output();

    std::vector<std::string> args = RegtestArgs(fs::PathToString(dir.path()));
    args.push_back("-pid=second.pid");
    NodeChild second(args);
    EXPECT_EQ(second.ExitCode(), 1) << second.Output();
    EXPECT_TRUE(second.Has("Cannot obtain a lock on data directory")) << second.Output();
    EXPECT_TRUE(second.Has("Vorn Core is probably already running.")) << second.Output();
    EXPECT_TRUE(second.Has("Shutdown: Unable to remove PID file: File does not exist")) << second.Output();
    EXPECT_TRUE(second.Has("Shutdown: done")) << second.Output();
    EXPECT_FALSE(fs::exists(dir.path() / "regtest" / "second.pid"));

    EXPECT_TRUE(fs::exists(dir.path() / "regtest" / "vornd.pid"));
    first.Signal(SIGTERM);
    EXPECT_EQ(first.ExitCode(), 0) << first.Output();
    EXPECT_FALSE(fs::exists(dir.path() / "regtest" / "mempool.dat")); // -persistmempool=0
}

// A hang-up makes the next log line go to a freshly opened log file.
TEST(InitNode, HangUpReopensTheLogFile)
{
    TempDir dir;
    const fs::path log = dir.path() / "regtest" / "debug.log";
    NodeChild node(RegtestArgs(fs::PathToString(dir.path())));
    ASSERT_TRUE(node.WaitFor("node running")) << node.Output();
    fs::rename(log, dir.path() / "rotated.log");
    node.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return !SignalPending(node.Pid(), SIGHUP); }));
    node.Signal(SIGTERM);
    EXPECT_EQ(node.ExitCode(), 0) << node.Output();
    EXPECT_NE(ReadFile(log).find("Shutdown: done"), std::string::npos);
    const std::string rotated = ReadFile(dir.path() / "rotated.log");
    EXPECT_NE(rotated.find("nBestHeight = "), std::string::npos);
    EXPECT_EQ(rotated.find("Shutdown: done"), std::string::npos);
}

// A node killed while it imports and connects blocks restarts on a consistent
// chain (the start-up verification passes) and completes the import.
TEST(InitNode, KilledNodeRestartsConsistent)
{
    TempDir dir;
    const fs::path import = dir.path() / "import.dat";
    WriteFile(import, BuiltBlockFile());
    std::vector<std::string> args = RegtestArgs(fs::PathToString(dir.path()));
    args.push_back("-loadblock=" + fs::PathToString(import));
    for (const char* kill_at : {"init message: Loading block index", "init message: Done loading", "UpdateTip: new best"}) {
        SCOPED_TRACE(kill_at);
        NodeChild node(args);
        ASSERT_TRUE(node.WaitFor(kill_at)) << node.Output();
        node.Signal(SIGKILL);
        node.Wait();
    }
    NodeChild node(args);
    ASSERT_TRUE(node.WaitFor(TipAt(CHAIN_HEIGHT))) << node.Output();
    node.Signal(SIGTERM);
    EXPECT_EQ(node.ExitCode(), 0) << node.Output();
    EXPECT_FALSE(node.Has("Corrupted block database")) << node.Output();
    const std::string again = RunToStop(RegtestArgs(fs::PathToString(dir.path())));
    EXPECT_NE(again.find("nBestHeight = " + std::to_string(CHAIN_HEIGHT)), std::string::npos) << again;
}

namespace {

/** Block files blk00000.dat and blk00001.dat with the first blocks, blk00003.dat with the rest (blk00002.dat missing). */
int SplitBlockFiles(const fs::path& blocksdir)
{
    const std::vector<std::string> records = BlockRecords(BuiltBlockFile());
    const size_t first = 10, second = 20;
    WriteFile(blocksdir / "blk00000.dat", Join(records, 0, first));
    WriteFile(blocksdir / "blk00001.dat", Join(records, first, second));
    WriteFile(blocksdir / "blk00003.dat", Join(records, second, records.size()));
    WriteFile(blocksdir / "rev00000.dat", "stale");
    return static_cast<int>(second) - 1;
}

/** Runs an action when one file is opened; the open fails when the action says so. Everything else goes to the real files. */
class OnOpenOf final : public util::FileOps
{
public:
    OnOpenOf(std::string name, std::function<bool()> fail) : m_name(std::move(name)), m_fail(std::move(fail)), m_real(util::CurrentFileOps()) {}
    int Open(const fs::path& path, int flags, mode_t mode) override
    {
        if (fs::PathToString(path.filename()) == m_name && m_fail()) {
            errno = EACCES;
            return -1;
        }
        return m_real.Open(path, flags, mode);
    }
    std::FILE* OpenStream(const fs::path& path, const char* mode) override
    {
        if (fs::PathToString(path.filename()) == m_name && m_fail()) {
            errno = EACCES;
            return nullptr;
        }
        return m_real.OpenStream(path, mode);
    }
    int StreamDescriptor(std::FILE* file) override { return m_real.StreamDescriptor(file); }
    int Close(int fd) override { return m_real.Close(fd); }
    ssize_t Write(int fd, const void* data, size_t size) override { return m_real.Write(fd, data, size); }
    int ChangeMode(int fd, mode_t mode) override { return m_real.ChangeMode(fd, mode); }
    int Sync(int fd) override { return m_real.Sync(fd); }
    int DataSync(int fd) override { return m_real.DataSync(fd); }
    int Truncate(int fd, uint64_t length) override { return m_real.Truncate(fd, length); }
    int Allocate(int fd, uint64_t offset, uint64_t length) override { return m_real.Allocate(fd, offset, length); }
    int Rename(const fs::path& from, const fs::path& to) override { return m_real.Rename(from, to); }
    int Unlink(const fs::path& path) override { return m_real.Unlink(path); }
    int SyncDirectory(const fs::path& directory) override { return m_real.SyncDirectory(directory); }
    uint64_t AvailableSpace(const fs::path& directory) override { return m_real.AvailableSpace(directory); }

private:
    const std::string m_name;
    const std::function<bool()> m_fail;
    util::FileOps& m_real;
};

} // namespace

// A reindex reads the block files up to the first missing one; with pruning
// the files after the gap and every undo file are removed first.
TEST(InitReindex, ReadsBlockFilesUpToTheFirstGap)
{
    for (const bool prune : {false, true}) {
        SCOPED_TRACE(prune);
        TempDir dir;
        const fs::path blocksdir = dir.path() / "regtest" / "blocks";
        const int last_height = SplitBlockFiles(blocksdir);
        std::vector<std::string> args = RegtestArgs(fs::PathToString(dir.path()));
        args.push_back("-reindex");
        if (prune) args.push_back("-prune=550");
        NodeChild node(args);
        ASSERT_TRUE(node.WaitFor("Reindexing finished")) << node.Output();
        ASSERT_TRUE(node.WaitFor(TipAt(last_height))) << node.Output();
        node.Signal(SIGTERM);
        EXPECT_EQ(node.ExitCode(), 0) << node.Output();
        EXPECT_TRUE(node.Has("Reindexing block file blk00000.dat")) << node.Output();
        EXPECT_TRUE(node.Has("Reindexing block file blk00001.dat")) << node.Output();
        EXPECT_FALSE(node.Has("blk00003.dat...")) << node.Output();
        EXPECT_EQ(fs::exists(blocksdir / "blk00003.dat"), !prune);
        EXPECT_EQ(node.Has("Removing unusable blk?????.dat and rev?????.dat files"), prune) << node.Output();

        std::vector<std::string> plain = RegtestArgs(fs::PathToString(dir.path()));
        if (prune) plain.push_back("-prune=550");
        const std::string again = RunToStop(plain);
        EXPECT_EQ(again.find("Reindexing block file"), std::string::npos) << again;
        EXPECT_NE(again.find("nBestHeight = " + std::to_string(last_height)), std::string::npos) << again;
    }
}

// A reindex cut short keeps the reindex marker, so the next start resumes it
// and loses no block: after a shutdown request between files, and after a
// block file that exists but cannot be opened, which stops the node as a
// fatal error instead of declaring the reindex finished.
TEST(InitReindex, CutShortReindexKeepsTheMarker)
{
    struct Case {
        const char* name;
        std::function<bool()> on_open_of_second_file;
        const char* line;
    };
    const std::vector<Case> cases{
        {"shutdown requested", [] { RequestShutdown(); return false; }, "Shutdown requested. Exit ThreadImport"},
        {"unopenable file", [] { return true; }, "Failed to open block file blk00001.dat during reindex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path blocksdir = dir.path() / "regtest" / "blocks";
        const int last_height = SplitBlockFiles(blocksdir);
        std::vector<std::string> args = RegtestArgs(fs::PathToString(dir.path()));
        args.push_back("-reindex");
        std::unique_ptr<OnOpenOf> seam;
        std::unique_ptr<util::ScopedFileOps> scope;
        NodeChild node(args, [&] {
            seam = std::make_unique<OnOpenOf>("blk00001.dat", c.on_open_of_second_file);
            scope = std::make_unique<util::ScopedFileOps>(*seam);
        });
        node.Wait();
        EXPECT_TRUE(node.Has(c.line)) << node.Output();
        EXPECT_FALSE(node.Has("Reindexing finished")) << node.Output();
        EXPECT_TRUE(node.Has("Shutdown: done")) << node.Output();

        NodeChild resumed(RegtestArgs(fs::PathToString(dir.path())));
        ASSERT_TRUE(resumed.WaitFor("Reindexing finished")) << resumed.Output();
        ASSERT_TRUE(resumed.WaitFor(TipAt(last_height))) << resumed.Output();
        resumed.Signal(SIGTERM);
        EXPECT_EQ(resumed.ExitCode(), 0) << resumed.Output();
        EXPECT_TRUE(resumed.Has("Reindexing block file blk00001.dat")) << resumed.Output();
        const std::string again = RunToStop(RegtestArgs(fs::PathToString(dir.path())));
        EXPECT_NE(again.find("nBestHeight = " + std::to_string(last_height)), std::string::npos) << again;
    }
}

// The -dbcache budget split: block tree, transaction index, per filter index,
// coins database and in-memory coins, in MiB.
TEST(InitCacheSplit, BudgetSplitAmongTheDatabases)
{
    struct Case {
        std::vector<std::string> args;
        size_t filter_indexes;
        double block_tree, tx_index, filter_index, coins_db, coins;
    };
    const std::vector<Case> cases{
        {{}, 1, 2, 0, 56, 8, 384},
        {{}, 0, 2, 0, 0, 8, 440},
        {{"-txindex"}, 0, 2, 56, 0, 8, 384},
        {{"-txindex"}, 1, 2, 56, 49, 8, 335},
        {{"-dbcache=1"}, 0, 0.5, 0, 0, 1.75, 1.75},
        {{"-dbcache=-5"}, 0, 0.5, 0, 0, 1.75, 1.75},
        {{"-dbcache=20000"}, 0, 2, 0, 0, 8, 16384 - 10},
        {{"-dbcache=450", "-txindex"}, 2, 2, 56, 24.5, 8, 335},
    };
    for (const Case& c : cases) {
        ArgsManager args;
        args.AddArg("-dbcache=<n>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
        args.AddArg("-txindex", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
        args.AddArg("-maxmempool=<n>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
        std::vector<const char*> argv{"vornd"};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        std::string error;
        ASSERT_TRUE(args.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) << error;
        const CacheSizes sizes = CalculateCacheSizes(args, c.filter_indexes);
        const double MiB = 1 << 20;
        SCOPED_TRACE(c.args.empty() ? "defaults" : c.args[0]);
        EXPECT_EQ(sizes.block_tree_db / MiB, c.block_tree);
        EXPECT_EQ(sizes.tx_index / MiB, c.tx_index);
        EXPECT_EQ(sizes.filter_index / MiB, c.filter_index);
        EXPECT_EQ(sizes.coins_db / MiB, c.coins_db);
        EXPECT_EQ(sizes.coins / MiB, c.coins);
        EXPECT_EQ(sizes.max_mempool, 300 * 1000000);
    }
}

// A block database that cannot be opened leads to the rebuild question; a yes
// turns the next pass into a reindex that restores the whole chain.
TEST(InitNode, RebuildAnsweredYesReindexes)
{
    TempDir dir;
    CopyBuiltChain(dir.path());
    WriteFile(dir.path() / "regtest" / "blocks" / "index" / "CURRENT", "MANIFEST-999999\n");
    NodeChild node(RegtestArgs(fs::PathToString(dir.path())), [] {
        g_node_ui.ConnectQuestion([](const bilingual_str& message, const std::string& non_interactive, const std::string&, unsigned int) {
            node_child::Emit("question: " + message.original + " | " + non_interactive + "\n");
            return true;
        });
    });
    ASSERT_TRUE(node.WaitFor(TipAt(CHAIN_HEIGHT))) << node.Output();
    node.Signal(SIGTERM);
    EXPECT_EQ(node.ExitCode(), 0) << node.Output();
    EXPECT_TRUE(node.Has("question: Error opening block database.\n\nDo you want to rebuild the block database now? | Error opening block "
                         "database.\nPlease restart with -reindex or -reindex-chainstate to recover."))
        << node.Output();
    EXPECT_TRUE(node.Has("Reindexing finished")) << node.Output();
}

// Before a reindex with pruning: every undo file goes, and every block file
// after the first gap in the numbering; other names and directories stay.
TEST(InitReindex, StrayBlockFileCleanUp)
{
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases{
        {{"blk00000.dat", "blk00001.dat", "blk00003.dat", "rev00000.dat", "rev00001.dat", "blk00002.dat.bak", "blk00004.datx", "other.dat"},
         {"blk00000.dat", "blk00001.dat", "blk00002.dat.bak", "blk00004.datx", "other.dat"}},
        {{"blk00001.dat", "blk00002.dat", "rev00001.dat"}, {}},
    };
    for (const Case& c : cases) {
        OptionManagerGuard options;
        ChainParamsGuard chain("regtest");
        TempDir dir;
        g_option_manager.OverrideOption("-datadir", fs::PathToString(dir.path()));
        const fs::path blocksdir = GetBlocksDirectory();
        for (const std::string& name : c.files) WriteFile(blocksdir / name, "x");
        fs::create_directories(blocksdir / "blk00005.dat");
        RemoveStrayBlockFiles();
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(blocksdir)) {
            if (entry.is_regular_file()) left.push_back(fs::PathToString(entry.path().filename()));
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.kept);
        EXPECT_TRUE(fs::is_directory(blocksdir / "blk00005.dat"));
    }
}

// A shutdown request while the block index loads ends start-up without the
// rebuild question.
TEST(InitNode, ShutdownRequestDuringTheChainLoad)
{
    TempDir dir;
    CopyBuiltChain(dir.path());
    NodeChild node(RegtestArgs(fs::PathToString(dir.path())), [] {
        g_node_ui.ConnectInitMessage([](const std::string& message) {
            if (message == "Loading block index...") RequestShutdown();
        });
        g_node_ui.ConnectQuestion([](const bilingual_str&, const std::string&, const std::string&, unsigned int) {
            node_child::Emit("question asked\n");
            return false;
        });
    });
    EXPECT_EQ(node.ExitCode(), 1) << node.Output();
    EXPECT_TRUE(node.Has("Shutdown requested. Exiting.")) << node.Output();
    EXPECT_FALSE(node.Has("question asked")) << node.Output();
    EXPECT_TRUE(node.Has("Shutdown: done")) << node.Output();
}

// The check reads glibc's allocator, which sanitizers replace.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORN_MALLOC_REPLACED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORN_MALLOC_REPLACED 1
#endif

#if defined(__GLIBC__) && !defined(VORN_MALLOC_REPLACED)
// Freeing a large block must not raise the allocator's mmap threshold: a later
// large block is mapped again, so that it goes back to the system when freed
// instead of staying in an arena. (Blocks of several MiB: a smaller one may be
// carved from memory that earlier tests freed, which the threshold does not govern.)
TEST(InitAllocator, LargeBlocksStayMappedAfterALargerOneIsFreed)
{
    ConfigureAllocator();
    for (const size_t size : {size_t{5} << 20, size_t{8} << 20}) {
        SCOPED_TRACE(size);
        char* volatile larger = static_cast<char*>(std::malloc(size * 3));
        larger[0] = 1;
        std::free(larger);
        const size_t mapped_before = mallinfo2().hblkhd;
        char* volatile block = static_cast<char*>(std::malloc(size));
        block[0] = 1;
        const size_t mapped_after = mallinfo2().hblkhd;
        std::free(block);
        EXPECT_GE(mapped_after - mapped_before, size);
    }
}
#endif
