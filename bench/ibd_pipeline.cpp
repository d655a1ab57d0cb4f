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
// "ceiling" = the one-thread VerifyScript time / (N x the same inputs split
// statically over N plain threads): what the machine gives N threads then;
// "prepared" = blocks connected from a copy prepared during the previous
// block's script checks, per connected block; "ratio_to_ceiling" = the
// connection's share of N x one-thread verification over the ceiling's
// (goal >= 0.9); "cpu_per_wall" = process CPU time over the connection's
// wall time (goal >= 4 with 6 threads). The consistency walk of the
// block index is off (it is measured elsewhere). Pin with taskset.
#include <chain.h>
#include <chainparams.h>
#include <checkqueue.h>
#include <node/blockmanager.h>
#include <primitives/block.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <test/util/chain_load.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <validation.h>

#include "bench_util.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/** CPU time of every thread of the process so far. */
double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

//! The rules a block enforces once every soft fork is active (as the chain's blocks do).
constexpr uint32_t BLOCK_FLAGS = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_DER_SIGNATURES | SCRIPT_VERIFY_EMPTY_DUMMY |
                                 SCRIPT_VERIFY_ABSOLUTE_LOCKTIME | SCRIPT_VERIFY_RELATIVE_LOCKTIME | SCRIPT_VERIFY_WITNESS |
                                 SCRIPT_VERIFY_TAPROOT;

struct ChainShape {
    int fanout_blocks;
    int outputs_per_fanout;
    int spend_blocks;
    int inputs;
};

constexpr ChainShape SHAPES[] = {
    {4, 7600, 196, 30020}, // 300 blocks of about 153 inputs
    {6, 10000, 30, 60000}, // 30 blocks of 2,000 inputs
};

struct PipelineChain {
    TempDir dir;
    int height{0};
    uint256 tip;
    std::vector<CBlockHeader> headers;
    std::vector<CTransactionRef> spends;
    std::vector<PrecomputedTransactionData> txdata;

    explicit PipelineChain(const ChainShape& shape)
    {
        {
            regtest::RegtestHarness h(dir.path());
            g_check_block_index = false; // restored by the harness
            h.MineTo(regtest::COINBASE_MATURITY);
            std::vector<regtest::SpendableOutput> outputs;
            for (int f = 0; f < shape.fanout_blocks; f++) {
                const regtest::SpendableOutput out = h.TakeMatureCoinbase();
                const CAmount each = (out.amount - 100000) / shape.outputs_per_fanout;
                regtest::BlockContents contents;
                contents.txs.push_back(h.Spend(out, std::vector<CTxOut>(shape.outputs_per_fanout, CTxOut(each, h.KeyScript()))));
                contents.fees = out.amount - each * shape.outputs_per_fanout;
                const uint256 txid = CTransaction(contents.txs[0]).GetHash();
                const int block_height = h.MineBlock(contents)->nHeight;
                for (int o = 0; o < shape.outputs_per_fanout; o++) outputs.push_back({COutPoint(txid, static_cast<uint32_t>(o)), each, block_height});
            }
            if (static_cast<int>(outputs.size()) < shape.inputs) throw std::logic_error("too few fan-out outputs");
            size_t next = 0;
            for (int b = 0; b < shape.spend_blocks; b++) {
                const int count = shape.inputs / shape.spend_blocks + (b < shape.inputs % shape.spend_blocks ? 1 : 0);
                regtest::BlockContents contents;
                for (int i = 0; i < count; i++) {
                    const regtest::SpendableOutput& out = outputs[next++];
                    contents.txs.push_back(h.Spend(out, {CTxOut(out.amount - 1000, h.KeyScript())}));
                    contents.fees += 1000;
                    std::vector<CTxOut> spent{CTxOut(out.amount, h.KeyScript())};
                    spends.push_back(MakeTransactionRef(contents.txs.back()));
                    txdata.emplace_back();
                    txdata.back().Init(*spends.back(), std::move(spent));
                }
                h.MineBlock(contents);
            }
            h.Flush();
            height = h.Tip()->nHeight;
            tip = h.Tip()->GetBlockHash();
            LOCK(g_chain_mutex);
            for (int i = 0; i <= height; i++) headers.push_back(h.Chainstate().m_chain[i]->GetBlockHeader());
        }
        // Only the blocks are kept: every run rebuilds the rest.
        fs::remove_all(dir.path() / "regtest" / "chainstate");
    }

    /** VerifyScript with a plain checker on every step-th input from first. */
    bool VerifyShare(size_t first, size_t step) const
    {
        bool ok = true;
        for (size_t t = first; t < spends.size(); t += step) {
            const CTransaction& tx = *spends[t];
            const CTxOut& spent = txdata[t].m_spent_outputs[0];
            const TransactionSignatureChecker checker(&tx, 0, spent.nValue, txdata[t]);
            ok &= VerifyScript(tx.vin[0].scriptSig, spent.scriptPubKey, &tx.vin[0].scriptWitness, BLOCK_FLAGS, checker);
        }
        return ok;
    }

    /** The inputs split over threads plain threads (one: the calling thread); seconds taken. */
    double VerifyAll(benchmark::State& state, int threads) const
    {
        return benchutil::TimeSplitOverThreads(state, threads, [this](int k, int n) { return VerifyShare(k, n); });
    }

    /** The scrypt hash of every header once, on this thread; seconds taken. */
    double ScryptAll() const
    {
        const auto start = Clock::now();
        uint256 acc;
        for (const CBlockHeader& header : headers) {
            const uint256 hash = header.ComputeScryptHash();
            acc.begin()[0] ^= hash.begin()[0];
        }
        benchmark::DoNotOptimize(acc);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

PipelineChain& Chain(int shape)
{
    static std::unique_ptr<PipelineChain> chains[2];
    if (!chains[shape]) chains[shape] = std::make_unique<PipelineChain>(SHAPES[shape]);
    return *chains[shape];
}

void IbdPipeline(benchmark::State& state)
{
    const int shape = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const bool full_reindex = state.range(2) != 0;
    PipelineChain& chain = Chain(shape);
    double limit_seconds = 0;
    double ceiling_seconds = 0;
    double baseline_seconds = 0;
    double connect_seconds = 0;
    double prepared = 0;
    double cpu_seconds = 0;
    for (auto _ : state) {
        const double verify_one = chain.VerifyAll(state, 1);
        baseline_seconds += verify_one;
        if (threads > 1) ceiling_seconds += chain.VerifyAll(state, threads);
        limit_seconds += verify_one / threads + chain.ScryptAll();

        std::optional<TempDir> dir(std::in_place);
        fs::create_directories(dir->path() / "regtest");
        fs::copy(chain.dir.path() / "regtest", dir->path() / "regtest", fs::copy_options::recursive);
        std::optional<chain_load::StartupChain> node(std::in_place, dir->path());
        const bool saved_check = g_check_block_index;
        g_check_block_index = false;
        chain_load::LoadOptions options;
        options.reindex = full_reindex;
        options.reindex_chainstate = !full_reindex;
        options.coins_tip_cache = size_t{256} << 20;
        options.coins_db_cache = size_t{16} << 20;
        if (threads > 1) StartScriptCheckWorkers(threads - 1);
        const double cpu_start = ProcessCpuSeconds();
        const auto start = Clock::now();
        if (!node->Start(options).empty()) state.SkipWithError("reindex failed");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpu_seconds += ProcessCpuSeconds() - cpu_start;
        if (threads > 1) StopScriptCheckWorkers();
        connect_seconds += seconds;
        state.SetIterationTime(seconds);
        if (node->Tip() == nullptr || node->Tip()->GetBlockHash() != chain.tip) state.SkipWithError("not at the built tip");
        prepared += static_cast<double>(WITH_LOCK(g_chain_mutex, return node->Chainstate().m_prepared_used)) / chain.height;
        g_check_block_index = saved_check;
        node.reset();
        dir.reset();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(chain.spends.size()) * state.iterations());
    state.counters["threads"] = threads;
    state.counters["ratio"] = limit_seconds / connect_seconds;
    state.counters["limit_ms"] = 1000 * limit_seconds / iterations;
    state.counters["prepared"] = prepared / iterations;
    state.counters["cpu_per_wall"] = cpu_seconds / connect_seconds;
    if (threads > 1) {
        const double ceiling = baseline_seconds / (threads * ceiling_seconds);
        state.counters["ceiling"] = ceiling;
        // The goal: the connection at 0.9 of what N plain threads reach.
        state.counters["ratio_to_ceiling"] = (baseline_seconds / (threads * connect_seconds)) / ceiling;
    }
}

} // namespace

// Arguments: chain (0: 300 small blocks, 1: 30 large blocks), script threads, 0: -reindex-chainstate / 1: -reindex.
BENCHMARK(IbdPipeline)
    ->ArgNames({"chain", "threads", "reindex"})
    ->Args({0, 1, 0})
    ->Args({0, 6, 0})
    ->Args({1, 1, 0})
    ->Args({1, 6, 0})
    ->Args({0, 6, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();
