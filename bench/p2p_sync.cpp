// Initial sync of the IbdPipeline chain (300 blocks, 30,020 one-input P2WPKH
// spends) by a whole node in a child process with -par=N, against the
// bare-threads ceiling measured in the same iteration:
//   - P2PSync/mode:0: from a second node child serving the chain, the one
//     peer of the syncing node, over a 127.0.0.1 socket;
//   - P2PSync/mode:1: -reindex-chainstate of the same blocks;
//   - P2PSync/mode:2: -reindex of the same blocks.
// The measured node times itself from "Loading block index..." to the tip's
// UpdateTip line: wall time and its process CPU time over it. "blocks_per_s"
// = connected blocks / wall time; "cpu_per_wall" = the syncing process's CPU
// time / wall time (goal >= 4 with 6 threads); "ceiling" and
// "ratio_to_ceiling" as in IbdPipeline (goal >= 0.9); overlap:0 keeps each
// block's script jobs for its own connection (see IbdPipeline); group:0 connects
// each block message as it is taken. Pin with taskset.
// The nodes log to debug.log in their data directories, as a real node does;
// the pipe carries only the init messages and the "synced" report.
// P2PSYNC_DUMP=1 in the environment writes the measured node's log, with
// microsecond times and the bench and net categories, to standard error.
#include <key.h>
#include <logging.h>
#include <node/ui_interface.h>
#include <rpc/server.h>
#include <shutdown.h>
#include <test/util/chain_options.h>
#include <test/util/node_child.h>
#include <util/system.h>
#include <test/util/tempdir.h>
#include <validation.h>

#include "ibd_chain.h"

#include <benchmark/benchmark.h>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>

namespace {

enum class SyncMode { P2P = 0, REINDEX_CHAINSTATE = 1, REINDEX = 2 };

/** In a child: forget what earlier benches of this process left in the
 *  process-wide state a node starts from (options, data directory, RPC
 *  warm-up, a shutdown request). */
void StartFromCleanProcessState()
{
    g_option_manager.ClearArgs();
    ClearDataDirectoryCache();
    if (!RpcWarmupStatus()) RestartRPCWarmup();
    CancelShutdown();
}

/** In the measured child: "synced <wall us> <cpu us>" on the pipe once the tip is connected. */
node_child::ChildSetup TimeUntilTip(const std::string& tip, bool overlap_next_scripts)
{
    return [tip, overlap_next_scripts] {
        StartFromCleanProcessState();
        struct Marks {
            std::chrono::steady_clock::time_point start;
            double cpu_start{0};
            bool started{false};
            bool done{false};
        };
        auto marks = std::make_shared<Marks>();
        g_node_ui.ConnectInitMessage([marks, overlap_next_scripts](const std::string& message) {
            if (message == "Loading block index..." && !marks->started) {
                // The chain manager has its start-up options now, and connects no block before the load.
                EditChainOptions([&](ChainstateManagerOptions& o) { o.overlap_next_scripts = overlap_next_scripts; });
                marks->cpu_start = ibdchain::ProcessCpuSeconds();
                marks->start = std::chrono::steady_clock::now();
                marks->started = true;
            }
        });
        const std::string needle = "UpdateTip: new best=" + tip + " ";
        GetProcessLogger().PushBackCallback([marks, needle](const std::string& line) {
            if (marks->done || !marks->started || line.find(needle) == std::string::npos) return;
            marks->done = true;
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - marks->start).count();
            const double cpu = ibdchain::ProcessCpuSeconds() - marks->cpu_start;
            node_child::Emit("synced " + std::to_string(static_cast<long long>(wall * 1e6)) + " " +
                             std::to_string(static_cast<long long>(cpu * 1e6)) + "\n");
        });
    };
}

/** RegtestArgs without the options named in `drop` (by their "-name=" prefix), with `extra` added; the log goes to the datadir's file. */
std::vector<std::string> NodeArgs(const fs::path& datadir, std::vector<std::string> drop, const std::vector<std::string>& extra)
{
    std::vector<std::string> args = node_child::RegtestArgs(fs::PathToString(datadir));
    drop.push_back("-printtoconsole=");
    args.erase(std::remove_if(args.begin(), args.end(),
                              [&](const std::string& a) {
                                  return std::any_of(drop.begin(), drop.end(), [&](const std::string& d) { return a.rfind(d, 0) == 0; });
                              }),
               args.end());
    args.insert(args.end(), {"-checkblockindex=0", "-printtoconsole=0"});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

/** The node's debug.log in datadir; empty when there is none. */
std::string NodeLog(const fs::path& datadir)
{
    std::ifstream file(fs::PathToString(datadir / "regtest" / "debug.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void FailWithTail(benchmark::State& state, const node_child::NodeChild& node, const fs::path& datadir, const char* what)
{
    const std::string log = NodeLog(datadir);
    std::fputs(log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str(), stderr);
    std::fputs(node.Output().c_str(), stderr);
    state.SkipWithError(what);
}

/** A copy of the chain's directory; without the coins unless `with_coins`. */
void CopyChain(const ibdchain::PipelineChain& chain, const fs::path& to, bool with_coins)
{
    fs::create_directories(to / "regtest");
    fs::copy(chain.dir.path() / "regtest", to / "regtest", fs::copy_options::recursive);
    if (!with_coins) fs::remove_all(to / "regtest" / "chainstate");
}

void P2PSync(benchmark::State& state)
{
    const auto mode = static_cast<SyncMode>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const bool overlap_next_scripts = state.range(2) != 0;
    // Inherited by the forked node children.
    g_group_block_messages = state.range(3) != 0;
    ibdchain::PipelineChain& chain = ibdchain::Chain(0);
    ECCVerifyHandle verify_handle;
    ibdchain::Ceiling ceiling{threads};
    double wall_seconds = 0;
    double cpu_seconds = 0;
    std::vector<std::string> measured{"-par=" + std::to_string(threads), "-dbcache=300"};
    if (std::getenv("P2PSYNC_DUMP")) measured.insert(measured.end(), {"-logtimemicros=1", "-debug=bench", "-debug=net"});
    for (auto _ : state) {
        ceiling.Measure(state, chain);

        TempDir sync_dir;
        TempDir server_dir;
        std::unique_ptr<node_child::NodeChild> server;
        std::vector<std::string> args;
        if (mode == SyncMode::P2P) {
            CopyChain(chain, server_dir.path(), true);
            const int port = node_child::FreePort();
            server = std::make_unique<node_child::NodeChild>(
                NodeArgs(server_dir.path(), {"-listen=", "-dbcache="},
                         {"-listen=1", "-bind=127.0.0.1:" + std::to_string(port), "-whitelist=download@127.0.0.1", "-dbcache=300"}),
                StartFromCleanProcessState);
            if (!server->WaitFor("node running\n")) {
                FailWithTail(state, *server, server_dir.path(), "the serving node did not start");
                break;
            }
            args = NodeArgs(sync_dir.path(), {"-connect=", "-dbcache="}, measured);
            args.push_back("-connect=127.0.0.1:" + std::to_string(port));
        } else {
            CopyChain(chain, sync_dir.path(), false);
            args = NodeArgs(sync_dir.path(), {"-dbcache="}, measured);
            args.push_back(mode == SyncMode::REINDEX ? "-reindex=1" : "-reindex-chainstate=1");
        }
        node_child::NodeChild node(args, TimeUntilTip(chain.tip.ToText(), overlap_next_scripts));
        const bool synced = node.WaitFor("synced ");
        node.Signal(SIGTERM);
        if (server) server->Signal(SIGTERM);
        node.Wait();
        if (server) server->Wait();
        if (std::getenv("P2PSYNC_DUMP")) std::fputs(NodeLog(sync_dir.path()).c_str(), stderr);
        if (!synced) {
            FailWithTail(state, node, sync_dir.path(), "the node did not reach the tip");
            break;
        }
        long long wall_us = 0, cpu_us = 0;
        std::sscanf(node.Output().c_str() + node.Output().find("synced "), "synced %lld %lld", &wall_us, &cpu_us);
        wall_seconds += wall_us / 1e6;
        cpu_seconds += cpu_us / 1e6;
        state.SetIterationTime(wall_us / 1e6);
    }
    g_group_block_messages = true;
    if (wall_seconds <= 0) return;
    state.SetItemsProcessed(static_cast<int64_t>(chain.spends.size()) * state.iterations());
    state.counters["threads"] = threads;
    state.counters["blocks_per_s"] = chain.height * static_cast<double>(state.iterations()) / wall_seconds;
    state.counters["cpu_per_wall"] = cpu_seconds / wall_seconds;
    ceiling.Report(state, wall_seconds);
}

} // namespace

// Arguments: 0: P2P sync / 1: -reindex-chainstate / 2: -reindex, -par, 1: script rounds overlapped / 0: not,
// 1: block messages queued back to back connected in one activation / 0: each as it is taken (P2P only).
BENCHMARK(P2PSync)
    ->ArgNames({"mode", "par", "overlap", "group"})
    ->Args({0, 6, 1, 1})
    ->Args({0, 6, 1, 0})
    ->Args({0, 6, 0, 1})
    ->Args({1, 6, 1, 1})
    ->Args({1, 6, 0, 1})
    ->Args({2, 6, 1, 1})
    ->Args({2, 6, 0, 1})
    ->Args({0, 16, 1, 1})
    ->Args({0, 16, 1, 0})
    ->Args({1, 16, 1, 1})
    ->Args({2, 16, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();
