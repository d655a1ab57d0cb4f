// Restart of a node on a 10,000-block regtest directory, run through
// interfaces::Node in a child process: the time from the start of the base
// steps to "Done loading" against the chain load loop inside that start
// (from "Loading block index..." to its " block index" line). The counter
// "ratio" is the first over the second; the goal is at most 1.5.
// "main_step_ratio" counts from the main step's first log line instead.
#include <node/blockmanager.h>
#include <node/ui_interface.h>
#include <logging.h>
#include <test/util/chain_options.h>
#include <test/util/node_child.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>

#include <benchmark/benchmark.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int CHAIN_HEIGHT = 10000;

/** The stored chain, mined once per run in a child of its own. */
const fs::path& TenThousandBlocks()
{
    static TempDir dir;
    static const bool built = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            {
                regtest::RegtestHarness h(dir.path());
                SetBlockIndexCheck(false); // the consistency walk after every block would dominate
                h.MineTo(CHAIN_HEIGHT);
                h.Flush();
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    if (!built) throw std::runtime_error("building the chain failed");
    return dir.path();
}

int64_t NowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Timestamps of the child's start-up, written to the pipe at "Done loading".
int64_t g_start_us{0};
int64_t g_load_begin_us{0};
int64_t g_load_end_us{0};
int64_t g_main_step_us{0};

void ChildTimers()
{
    g_node_ui.ConnectInitMessage([](const std::string& message) {
        if (message == "Loading block index..." && g_load_begin_us == 0) g_load_begin_us = NowMicros();
        if (message == "Done loading") {
            const int64_t now = NowMicros();
            node_child::Emit("timing " + std::to_string(now - g_start_us) + " " + std::to_string(g_load_end_us - g_load_begin_us) + " " +
                             std::to_string(now - g_main_step_us) + "\n");
        }
    });
    GetProcessLogger().PushBackCallback([](const std::string& line) {
        // The main step's first line after the log file opened.
        if (g_main_step_us == 0 && line.find("Default data directory") != std::string::npos) g_main_step_us = NowMicros();
        // " block index %15dms", not the cache line of the block index database.
        if (g_load_end_us == 0 && line.find(" block index ") != std::string::npos && line.find("MiB") == std::string::npos) {
            g_load_end_us = NowMicros();
        }
    });
    g_start_us = NowMicros();
}

void Startup(benchmark::State& state)
{
    const fs::path& dir = TenThousandBlocks();
    std::vector<std::string> args = node_child::RegtestArgs(fs::PathToString(dir));
    args.push_back("-printtoconsole=0");
    double total_us = 0, load_us = 0, main_us = 0;
    for (auto _ : state) {
        node_child::NodeChild node(args, ChildTimers);
        if (!node.WaitFor("timing ")) {
            const std::string tail = node.Output().substr(node.Output().size() > 2000 ? node.Output().size() - 2000 : 0);
            std::fputs(tail.c_str(), stderr);
            state.SkipWithError("the node did not start");
            break;
        }
        long long start_to_done = 0, chain_load = 0, main_step = 0;
        std::sscanf(node.Output().c_str() + node.Output().find("timing "), "timing %lld %lld %lld", &start_to_done, &chain_load, &main_step);
        node.Signal(SIGTERM);
        node.Wait();
        state.SetIterationTime(start_to_done / 1e6);
        total_us += start_to_done;
        load_us += chain_load;
        main_us += main_step;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["start_to_done_ms"] = total_us / n / 1000;
    state.counters["chain_load_ms"] = load_us / n / 1000;
    state.counters["ratio"] = load_us > 0 ? total_us / load_us : 0;
    // Without the base steps (the random generator's start-up seeding alone takes about 100 ms).
    state.counters["main_step_ratio"] = load_us > 0 ? main_us / load_us : 0;
}

} // namespace

BENCHMARK(Startup)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
