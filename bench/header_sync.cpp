// Header sync of 20,000 regtest headers with regtest's default checks (the
// block-index consistency check on): ChainstateManager::AcceptHeaders in
// messages of 2,000 onto a fresh regtest chain, against the bare scrypt hash
// of the same headers. HeaderSyncRegtest times both in alternation within
// each iteration ("ratio" = accepted headers per second / hashed headers per
// second; target >= 0.5); HeaderSyncRegtestRaw is the hash alone. The
// argument is the script threads (the accepting one and its workers, which
// hash the headers ahead side by side); "ratio_to_par" = accepted headers per
// second / (threads x one-thread hashed headers per second), goal >= 0.8.
#include <chainparams.h>
#include <checkqueue.h>
#include <consensus/validation.h>
#include <node/blockmanager.h>
#include <pow.h>
#include <primitives/block.h>
#include <test/util/script_workers.h>
#include <test/util/regtest_harness.h>
#include <validation.h>
#include <versionbits.h>

#include "bench_util.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace {

constexpr size_t HEADERS = 20000;
constexpr size_t MESSAGE = 2000;
using Clock = std::chrono::steady_clock;

/** The headers, each on the one before, the first on the regtest genesis block. */
const std::vector<CBlockHeader>& Headers()
{
    static const std::vector<CBlockHeader> headers = [] {
        std::optional<regtest::RegtestHarness> h(std::in_place); // selects regtest
        return benchutil::MineHeaders(h->Params(), HEADERS, 150);
    }();
    return headers;
}

double HashSeconds(const std::vector<CBlockHeader>& headers)
{
    const auto start = Clock::now();
    uint256 sink;
    for (const CBlockHeader& header : headers) sink = header.ComputeScryptHash();
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void HeaderSyncRegtest(benchmark::State& state)
{
    const std::vector<CBlockHeader>& headers = Headers();
    const int threads = static_cast<int>(state.range(0));
    double hash_seconds = 0;
    double accept_seconds = 0;
    for (auto _ : state) {
        hash_seconds += HashSeconds(headers);

        regtest::RegtestHarness h; // regtest defaults: the consistency check is on
        if (threads > 1) StartChainScriptWorkers(threads - 1);
        const auto start = Clock::now();
        for (size_t first = 0; first < headers.size(); first += MESSAGE) {
            const std::vector<CBlockHeader> message(headers.begin() + first, headers.begin() + std::min(first + MESSAGE, headers.size()));
            BlockValidationState block_state;
            if (!g_chainman.AcceptHeaders(message, block_state, h.Params())) state.SkipWithError(block_state.ToString().c_str());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (threads > 1) StopChainScriptWorkers();
        accept_seconds += seconds;
        state.SetIterationTime(seconds);
        if (!g_chainman.GetOptions().check_block_index) state.SkipWithError("the consistency check is off");
    }
    state.SetItemsProcessed(static_cast<int64_t>(HEADERS) * state.iterations());
    state.counters["hashed_headers_per_s"] = HEADERS * state.iterations() / hash_seconds;
    state.counters["ratio"] = hash_seconds / accept_seconds;
    state.counters["ratio_to_par"] = hash_seconds / (threads * accept_seconds);
}

void HeaderSyncRegtestRaw(benchmark::State& state)
{
    const std::vector<CBlockHeader>& headers = Headers();
    for (auto _ : state) state.SetIterationTime(HashSeconds(headers));
    state.SetItemsProcessed(static_cast<int64_t>(HEADERS) * state.iterations());
}

} // namespace

BENCHMARK(HeaderSyncRegtest)->ArgName("threads")->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
BENCHMARK(HeaderSyncRegtestRaw)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
