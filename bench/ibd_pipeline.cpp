// Initial block connection from block files: a generated regtest chain of
// one-input P2WPKH spends connected by -reindex-chainstate (or -reindex) with
// N script threads (N - 1 workers and the connecting thread), against its
// limit measured in the same iteration: the one-thread VerifyScript time of
// the same inputs divided by N, plus the scrypt hashes of the chain's
// headers on one thread.
//   - IbdPipeline/0/N/...: 300 blocks, 30,020 inputs (about 153 per block
//     after 100 coinbase-only and 4 fan-out blocks);
//   - IbdPipeline/1/N/...: 30 blocks of 2,000 inputs (after 100 coinbase-only
//     and 6 fan-out blocks).
// "ratio" = limit time / connection time (targets: >= 0.5 on the small
// blocks and >= 0.7 on the large ones with 6 threads, >= 0.8 with 1);
// "ratio_par_scrypt" = (one-thread VerifyScript time + the scrypt hashes) / N
// over the connection time: the share of N x one-core verification with the
// proofs of work (goal >= 0.8 with 6 threads, >= 0.7 with 16 on 16
// processors);
// "ceiling" = the one-thread VerifyScript time / (N x the same inputs split
// statically over N plain threads): what the machine gives N threads then;
// "prepared" = blocks connected from a copy prepared during the previous
// block's script checks, per connected block ("prepared_inputs": those whose
// input stage ran then too, over the previous block's view; "scripts_early":
// those whose script jobs ran in their own round beside the end of the
// previous block's connection, off with overlap:0); "ratio_to_ceiling" = the
// connection's share of N x one-thread verification over the ceiling's
// (goal >= 0.9); "cpu_per_wall" = process CPU time over the connection's
// wall time (goal >= 4 with 6 threads). The consistency walk of the
// block index is off (it is measured elsewhere). Pin with taskset.
#include <chain.h>
#include <checkqueue.h>
#include <node/blockmanager.h>
#include <test/util/script_workers.h>
#include <test/util/chain_load.h>
#include <test/util/chain_options.h>
#include <test/util/tempdir.h>
#include <validation.h>
#include <validation/pipeline.h>

#include "ibd_chain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

namespace {

using ibdchain::Clock;

void IbdPipeline(benchmark::State& state)
{
    const int shape = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const bool full_reindex = state.range(2) != 0;
    const bool prepare_inputs = state.range(3) != 0;
    const bool overlap = state.range(4) != 0;
    ibdchain::PipelineChain& chain = ibdchain::Chain(shape);
    ibdchain::Ceiling ceiling{threads};
    double limit_seconds = 0;
    double par_limit_seconds = 0;
    double connect_seconds = 0;
    double prepared = 0;
    double prepared_inputs = 0;
    double scripts_early = 0;
    double cpu_seconds = 0;
    for (auto _ : state) {
        const double one_before = ceiling.one_thread_seconds;
        ceiling.Measure(state, chain);
        const double verify_seconds = ceiling.one_thread_seconds - one_before;
        const double scrypt_seconds = chain.ScryptAll();
        limit_seconds += verify_seconds / threads + scrypt_seconds;
        par_limit_seconds += (verify_seconds + scrypt_seconds) / threads;

        std::optional<TempDir> dir(std::in_place);
        ibdchain::CopyWithoutCoins(chain.dir.path(), dir->path());
        std::optional<chain_load::StartupChain> node(std::in_place, dir->path());
        const bool saved_check = g_chainman.GetOptions().check_block_index;
        SetBlockIndexCheck(false);
        chain_load::LoadOptions options;
        options.reindex = full_reindex;
        options.reindex_chainstate = !full_reindex;
        options.coins_tip_cache = size_t{256} << 20;
        options.coins_db_cache = size_t{16} << 20;
        if (threads > 1) StartChainScriptWorkers(threads - 1);
        EditChainOptions([&](ChainstateManagerOptions& o) {
            o.prepare_next_inputs = prepare_inputs;
            o.overlap_next_scripts = overlap;
        });
        const double cpu_start = ibdchain::ProcessCpuSeconds();
        const auto start = Clock::now();
        if (!node->Start(options).empty()) state.SkipWithError("reindex failed");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpu_seconds += ibdchain::ProcessCpuSeconds() - cpu_start;
        if (threads > 1) StopChainScriptWorkers();
        EditChainOptions([](ChainstateManagerOptions& o) {
            o.prepare_next_inputs = true;
            o.overlap_next_scripts = true;
        });
        connect_seconds += seconds;
        state.SetIterationTime(seconds);
        if (node->Tip() == nullptr || node->Tip()->GetBlockHash() != chain.tip) state.SkipWithError("not at the built tip");
        prepared += static_cast<double>(WITH_LOCK(g_chain_mutex, return node->Chainstate().Pipeline().GetStats().prepared_used)) / chain.height;
        prepared_inputs += static_cast<double>(WITH_LOCK(g_chain_mutex, return node->Chainstate().Pipeline().GetStats().prepared_inputs_used)) / chain.height;
        scripts_early += static_cast<double>(WITH_LOCK(g_chain_mutex, return node->Chainstate().Pipeline().GetStats().prepared_scripts_early)) / chain.height;
        SetBlockIndexCheck(saved_check);
        node.reset();
        dir.reset();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(chain.spends.size()) * state.iterations());
    state.counters["threads"] = threads;
    state.counters["ratio"] = limit_seconds / connect_seconds;
    state.counters["limit_ms"] = 1000 * limit_seconds / iterations;
    // Against N x one-thread verification with the scrypt hashes (goal >= 0.8 with 6 threads).
    state.counters["ratio_par_scrypt"] = par_limit_seconds / connect_seconds;
    state.counters["prepared"] = prepared / iterations;
    state.counters["prepared_inputs"] = prepared_inputs / iterations;
    state.counters["scripts_early"] = scripts_early / iterations;
    state.counters["cpu_per_wall"] = cpu_seconds / connect_seconds;
    // The goal: the connection at 0.9 of what N plain threads reach.
    if (threads > 1) ceiling.Report(state, connect_seconds);
}

} // namespace

// Arguments: chain (0: 300 small blocks, 1: 30 large blocks), script threads, 0: -reindex-chainstate / 1: -reindex,
// 1: the next block's input stage prepared during each block's script checks / 0: only its read and checks,
// 1: the prepared block's script jobs queued at once in a round of their own / 0: with its own connection.
BENCHMARK(IbdPipeline)
    ->ArgNames({"chain", "threads", "reindex", "inputs", "overlap"})
    ->Args({0, 1, 0, 1, 1})
    ->Args({0, 6, 0, 1, 1})
    ->Args({0, 6, 0, 1, 0})
    ->Args({0, 6, 0, 0, 0})
    ->Args({1, 1, 0, 1, 1})
    ->Args({1, 6, 0, 1, 1})
    ->Args({1, 6, 0, 1, 0})
    ->Args({1, 6, 0, 0, 0})
    ->Args({0, 6, 1, 1, 1})
    ->Args({0, 6, 1, 1, 0})
    ->Args({0, 16, 0, 1, 1})
    ->Args({1, 16, 0, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();
