// A node importing a chain past MWEB activation, or reindexing it, killed at
// random points: every restart through start-up (replay of a cut coins flush,
// verification at level 4) and a finished import must reach the coins, the
// MWEB roots and the MMR files of the chain as it was built without a crash.
#include <test/util/chain_load.h>
#include <test/util/child_process.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace {

constexpr int CHAIN_HEIGHT = regtest::MWEB_ACTIVATION_HEIGHT + 40;

void CopyDirectory(const fs::path& from, const fs::path& to)
{
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

struct Outcome {
    bool killed{false};
    std::chrono::microseconds ran{0};
};

/** Runs the helper on the directory; kills it after the delay once it is ready (never without one). */
Outcome RunHelper(const fs::path& dir, const std::vector<std::string>& mode_args, std::optional<std::chrono::microseconds> kill_after)
{
    std::vector<std::string> args{VORN_CHAIN_CRASH_HELPER, fs::PathToString(dir)};
    args.insert(args.end(), mode_args.begin(), mode_args.end());
    args.push_back("-dbbatchsize=4000");
    ChildProcess child = StartChildProcess(args);
    char line[16] = {};
    if (std::fgets(line, sizeof(line), child.out) == nullptr || std::strcmp(line, "ready\n") != 0) {
        ADD_FAILURE() << "the helper did not start";
        WaitChildProcess(child);
        return {};
    }
    const auto start = std::chrono::steady_clock::now();
    if (kill_after) {
        std::this_thread::sleep_for(*kill_after);
        ::kill(child.pid, SIGKILL);
    }
    const int status = WaitChildProcess(child);
    Outcome out;
    out.ran = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    out.killed = WIFSIGNALED(status);
    if (!out.killed) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    return out;
}

/** Start-up on the directory with replay and verification at level 4, then the rest of the import; the result. */
chain_load::ChainSummary Restart(const fs::path& dir, const std::vector<fs::path>& files, bool& replayed)
{
    chain_load::StartupChain node(dir);
    LogCapture log;
    chain_load::LoadOptions options;
    options.check_level = 4;
    options.check_blocks = 50;
    EXPECT_EQ(node.Load(options), "");
    node.Import(files);
    replayed = log.Contains("Replaying blocks\n");
    return chain_load::Summarize();
}

/** Kills the helper at random points of an import (or reindex) of the built chain, then restarts. */
void KillAndRestart(bool reindex, int rounds, const std::vector<std::string>& helper_options = {})
{
    TempDir built_dir;
    const chain_load::ChainSummary built = chain_load::BuildBusyChain(built_dir.path(), CHAIN_HEIGHT);
    ASSERT_GT(built.mweb_leaves, 0u);
    const fs::path blocks_file = built_dir.path() / "regtest" / "blocks" / "blk00000.dat";
    std::vector<std::string> mode_args = reindex ? std::vector<std::string>{"reindex"}
                                                 : std::vector<std::string>{"import", fs::PathToString(blocks_file)};
    mode_args.insert(mode_args.end(), helper_options.begin(), helper_options.end());
    const std::vector<fs::path> import_files = reindex ? std::vector<fs::path>{} : std::vector<fs::path>{blocks_file};

    // The uncrashed run reaches the built chain and tells how long a run takes.
    TempDir dir;
    const auto fresh = [&] {
        if (reindex) {
            CopyDirectory(built_dir.path(), dir.path());
        } else {
            fs::remove_all(dir.path());
            fs::create_directories(dir.path());
        }
    };
    fresh();
    const Outcome full = RunHelper(dir.path(), mode_args, std::nullopt);
    ASSERT_FALSE(full.killed);
    bool replayed = false;
    EXPECT_EQ(Restart(dir.path(), {}, replayed), built);

    std::mt19937 rng(std::random_device{}());
    int kills = 0, replays = 0;
    // Under a changing machine load a run can be much quicker than the
    // measured one; a run that ends before its kill bounds the next delays.
    std::chrono::microseconds max_delay = full.ran;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fresh();
        const std::chrono::microseconds delay(rng() % static_cast<uint64_t>(std::max<int64_t>(max_delay.count(), 1)));
        const Outcome outcome = RunHelper(dir.path(), mode_args, delay);
        kills += outcome.killed;
        if (!outcome.killed) max_delay = std::min(max_delay, outcome.ran);
        const chain_load::ChainSummary reached = Restart(dir.path(), import_files, replayed);
        replays += replayed;
        ASSERT_EQ(reached, built) << reached.ToString() << "\n" << built.ToString();
    }
    std::printf("%s: %d of %d runs killed, %d restarts replayed a cut flush (a run: %lld ms)\n", reindex ? "reindex" : "import", kills,
                rounds, replays, static_cast<long long>(full.ran.count() / 1000));
    EXPECT_GT(kills, 0);
}

} // namespace

TEST(ChainCrash, KilledWhileImportingAndActivating) { KillAndRestart(/*reindex=*/false, 20); }

TEST(ChainCrash, KilledWhileReindexing) { KillAndRestart(/*reindex=*/true, 10); }

// With workers each connection prepares the next block during its script
// checks; a kill at any point of that overlap leaves nothing but what the
// blocks connected before it wrote.
TEST(ChainCrash, KilledWhileReindexingWithScriptThreads) { KillAndRestart(/*reindex=*/true, 10, {"-par=4"}); }
