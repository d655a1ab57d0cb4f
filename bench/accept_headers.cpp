// ChainstateManager::AcceptHeaders of 2,000 new regtest headers in one batch
// against the bare scrypt proof-of-work hash of the same headers, timed in
// alternation within each iteration ("ratio" = accepted headers per second /
// hashed headers per second; target >= 0.90). The block index is emptied
// (back to genesis) before each batch, outside the timing.
#include <chainparams.h>
#include <consensus/validation.h>
#include <node/blockmanager.h>
#include <pow.h>
#include <primitives/block.h>
#include <test/util/chain_guards.h>
#include <test/util/state_guards.h>
#include <validation.h>
#include <versionbits.h>

#include "bench_util.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

constexpr size_t BATCH = 2000;
using Clock = std::chrono::steady_clock;

struct HeaderBatch {
    ChainParamsGuard chain{"regtest"};
    MockTimeGuard time{0};
    std::vector<CBlockHeader> headers;

    HeaderBatch()
    {
        headers = benchutil::MineHeaders(Params(), BATCH, 120);
        SetMockTime(headers.back().nTime);
        g_chainman.CreateChainstate(nullptr);
    }
    ~HeaderBatch()
    {
        UnloadBlockIndexState(g_chainman);
        g_chainman.Reset();
    }

    /** An index holding only the genesis header. */
    void ResetIndex()
    {
        UnloadBlockIndexState(g_chainman);
        LOCK(g_chain_mutex);
        g_chainman.m_blockman.AddHeaderToIndex(Params().GenesisBlock());
    }
};

void AcceptHeadersBatch(benchmark::State& state)
{
    HeaderBatch batch;
    double hash_seconds = 0;
    double accept_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        uint256 sink;
        for (const CBlockHeader& header : batch.headers) sink = header.ComputeScryptHash();
        benchmark::DoNotOptimize(sink);
        hash_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        batch.ResetIndex();
        start = Clock::now();
        BlockValidationState block_state;
        if (!g_chainman.AcceptHeaders(batch.headers, block_state, Params())) state.SkipWithError(block_state.ToString().c_str());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        accept_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(static_cast<int64_t>(BATCH) * state.iterations());
    state.counters["hashed_headers_per_s"] = BATCH * state.iterations() / hash_seconds;
    state.counters["ratio"] = hash_seconds / accept_seconds;
}

} // namespace

BENCHMARK(AcceptHeadersBatch)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
