// Input-script checks of a block's worth of P2WPKH inputs (2,000: 1,000
// transactions of two inputs) against VerifyScript on the same inputs on one
// thread, timed in alternation within each iteration so that both see the
// same machine load:
// - CheckInputScripts run inline ("ratio" = its rate / the one-thread rate;
//   target >= 0.85);
// - CheckInputScripts deferring jobs to the script-check queue with
//   N = min(cores, 16) threads (N - 1 workers and the master; "ratio" = its
//   rate / (N x the one-thread rate); target >= 0.70).
// Signatures and scripts are never cached here, as in a block's first connection.
// "ceiling" is the same ratio for VerifyScript split statically over N plain
// threads: what the machine itself gives N threads at that moment.
#include <checkqueue.h>
#include <coins.h>
#include <consensus/validation.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/sigcache.h>
#include <test/util/p2wpkh_spends.h>
#include <util/system.h>
#include <validation_inputs.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr size_t TX_COUNT = 1000;
constexpr size_t INPUTS_PER_TX = 2;
constexpr size_t INPUTS = TX_COUNT * INPUTS_PER_TX;
//! The rules a block enforces once every soft fork is active.
constexpr uint32_t BLOCK_FLAGS = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_DER_SIGNATURES | SCRIPT_VERIFY_EMPTY_DUMMY |
                                 SCRIPT_VERIFY_ABSOLUTE_LOCKTIME | SCRIPT_VERIFY_RELATIVE_LOCKTIME |
                                 SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT;

using Clock = std::chrono::steady_clock;

struct BlockInputs {
    ECCVerifyHandle verify_handle;
    P2WPKHSpends spends{MakeP2WPKHSpends(TX_COUNT, INPUTS_PER_TX)};
    CCoinsView empty;
    CCoinsViewCache view{&empty};
    //! Precomputed data of the baseline, filled once.
    std::vector<PrecomputedTransactionData> baseline_txdata;

    BlockInputs()
    {
        SetupSignatureCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
        InitScriptCheckCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
        spends.AddCoinsTo(view);
        baseline_txdata.reserve(TX_COUNT);
        size_t coin = 0;
        for (const CTransactionRef& tx : spends.txs) {
            std::vector<CTxOut> spent;
            for (size_t i = 0; i < tx->vin.size(); ++i) spent.push_back(spends.coins[coin++].second.out);
            baseline_txdata.emplace_back();
            baseline_txdata.back().Init(*tx, std::move(spent));
        }
    }

    /** VerifyScript with a plain checker on every input of every step-th transaction from first. */
    bool VerifyShare(size_t first, size_t step) const
    {
        bool ok = true;
        for (size_t t = first; t < TX_COUNT; t += step) {
            const CTransaction& tx = *spends.txs[t];
            const PrecomputedTransactionData& txdata = baseline_txdata[t];
            for (unsigned int i = 0; i < tx.vin.size(); ++i) {
                const CTxOut& spent = txdata.m_spent_outputs[i];
                const TransactionSignatureChecker checker(&tx, i, spent.nValue, txdata);
                ok &= VerifyScript(tx.vin[i].scriptSig, spent.scriptPubKey, &tx.vin[i].scriptWitness, BLOCK_FLAGS, checker);
            }
        }
        return ok;
    }

    /** The baseline split over threads plain threads (one: the calling thread); seconds taken. */
    double VerifyAll(benchmark::State& state, int threads) const
    {
        const auto start = Clock::now();
        std::vector<char> ok(threads, 1);
        std::vector<std::thread> others;
        for (int k = 1; k < threads; ++k) others.emplace_back([&, k] { ok[k] = VerifyShare(k, threads); });
        ok[0] = VerifyShare(0, threads);
        for (std::thread& t : others) t.join();
        if (std::count(ok.begin(), ok.end(), 0)) state.SkipWithError("baseline verification failed");
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    /** CheckInputScripts over every transaction, inline or through the queue; seconds taken. */
    double CheckAll(benchmark::State& state, ScriptCheckQueue* queue) const
    {
        const auto start = Clock::now();
        std::vector<PrecomputedTransactionData> txdata(TX_COUNT);
        ScriptCheckControl control(queue);
        std::vector<CScriptCheck> jobs;
        for (size_t t = 0; t < TX_COUNT; ++t) {
            TxValidationState tx_state;
            if (!CheckInputScripts(*spends.txs[t], tx_state, view, BLOCK_FLAGS, false, false, txdata[t], queue ? &jobs : nullptr)) {
                state.SkipWithError("check failed");
            }
            control.Add(std::move(jobs));
        }
        if (!control.Wait()) state.SkipWithError("deferred check failed");
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

void Run(benchmark::State& state, int threads)
{
    static const BlockInputs inputs;
    ScriptCheckQueue* queue = nullptr;
    if (threads > 1) {
        StartScriptCheckWorkers(threads - 1);
        queue = &GetScriptCheckQueue();
    }
    double baseline_seconds = 0;
    double ceiling_seconds = 0;
    double checked_seconds = 0;
    for (auto _ : state) {
        baseline_seconds += inputs.VerifyAll(state, 1);
        if (threads > 1) ceiling_seconds += inputs.VerifyAll(state, threads);
        const double seconds = inputs.CheckAll(state, queue);
        checked_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    if (threads > 1) StopScriptCheckWorkers();

    const double iterations = static_cast<double>(state.iterations());
    const double one_thread_rate = INPUTS * iterations / baseline_seconds;
    const double rate = INPUTS * iterations / checked_seconds;
    state.SetItemsProcessed(static_cast<int64_t>(INPUTS) * state.iterations());
    state.counters["threads"] = threads;
    state.counters["one_thread_inputs_per_s"] = one_thread_rate;
    state.counters["ratio"] = rate / (threads * one_thread_rate);
    if (threads > 1) state.counters["ceiling"] = baseline_seconds / (threads * ceiling_seconds);
}

void InputChecksCheckInputScriptsInline(benchmark::State& state) { Run(state, 1); }

void CheckQueueCheckInputScripts(benchmark::State& state)
{
    Run(state, std::clamp(CountCpuCores(), 1, 16));
}

} // namespace

BENCHMARK(InputChecksCheckInputScriptsInline)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
BENCHMARK(CheckQueueCheckInputScripts)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
