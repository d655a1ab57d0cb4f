// The generated chain of the initial-sync benches (block connection from block
// files, P2P sync between two nodes) and its limits: the one-thread
// VerifyScript time of every spend and the same inputs split statically over N
// plain threads (the bare-threads ceiling), built once per run.
#ifndef VORN_BENCH_IBD_CHAIN_H
#define VORN_BENCH_IBD_CHAIN_H

#include <chain.h>
#include <chainparams.h>
#include <fs.h>
#include <primitives/block.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <validation.h>

#include "bench_util.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ibdchain {
using Clock = std::chrono::steady_clock;

/** CPU time of every thread of the process so far. */
inline double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

//! The rules a block enforces once every soft fork is active (as the chain's blocks do).
constexpr uint32_t BLOCK_FLAGS = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_DER_SIGNATURES | SCRIPT_VERIFY_EMPTY_DUMMY |
                                 SCRIPT_VERIFY_ABSOLUTE_LOCKTIME | SCRIPT_VERIFY_RELATIVE_LOCKTIME | SCRIPT_VERIFY_WITNESS |
                                 SCRIPT_VERIFY_TAPROOT;

/** Copies the data directory `from` to `to` without its coins, which either reindex rebuilds. */
inline void CopyWithoutCoins(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to / "regtest");
    fs::copy(from / "regtest", to / "regtest", fs::copy_options::recursive);
    fs::remove_all(to / "regtest" / "chainstate");
}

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
            SetBlockIndexCheck(false); // restored by the harness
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

inline PipelineChain& Chain(int shape)
{
    static std::unique_ptr<PipelineChain> chains[2];
    if (!chains[shape]) chains[shape] = std::make_unique<PipelineChain>(SHAPES[shape]);
    return *chains[shape];
}

/** The one-thread verification of the chain's spends and the same inputs over N plain threads, summed over iterations. */
struct Ceiling {
    int threads;
    double one_thread_seconds{0};
    double split_seconds{0};

    /** Times both (the split only with more than one thread) on the calling thread's share. */
    void Measure(benchmark::State& state, const PipelineChain& chain)
    {
        const double one = chain.VerifyAll(state, 1);
        one_thread_seconds += one;
        split_seconds += threads > 1 ? chain.VerifyAll(state, threads) : one;
    }

    /** "ceiling": one-thread time / (N x split time), what N plain threads give; "ratio_to_ceiling":
     *  the share of N x one-thread verification that `seconds` (summed like the others) reaches, over the ceiling's. */
    void Report(benchmark::State& state, double seconds) const
    {
        const double ceiling = one_thread_seconds / (threads * split_seconds);
        state.counters["ceiling"] = ceiling;
        state.counters["ratio_to_ceiling"] = (one_thread_seconds / (threads * seconds)) / ceiling;
    }
};

} // namespace ibdchain

#endif // VORN_BENCH_IBD_CHAIN_H
