// Input-script checks of a block's worth of P2WPKH inputs (2,000: 1,000
// transactions of two inputs) against VerifyScript on the same inputs on one
// thread, timed in alternation within each iteration so that both see the
// same machine load:
// - CheckInputScripts run inline ("ratio" = its rate / the one-thread rate;
//   target >= 0.85);
// - CheckInputScripts deferring jobs to the script-check queue with
//   N = min(cores, 16) threads (N - 1 workers and the master; "ratio" = its
//   rate / (N x the one-thread rate); target >= 0.70).
// - CChainState::ConnectBlock of the same transactions as one block (with a
//   coinbase, at a height where every rule applies, undo record written to a
//   temporary blocks directory each time), without workers ("ratio" target
//   >= 0.85) and with N threads (target >= 0.70).
// - CheckInputScripts deferring its jobs, timed alone (the jobs are dropped
//   unrun): what the connecting thread itself spends on each transaction
//   ("ns_per_tx", "ns_per_input") for 1,000 transactions of 1 and of 2 inputs.
// - the deferred checks again with each transaction's inputs as one job
//   instead of one job per input (CheckQueueWholeTransactionJobs, same
//   "ratio"): the other way to share one precomputation among the jobs.
// Signatures and scripts are never cached here, as in a block's first connection.
// "ceiling" is the same ratio for VerifyScript split statically over N plain
// threads: what the machine itself gives N threads at that moment.
#include <blockchecks.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <pow.h>
#include <checkqueue.h>
#include <coins.h>
#include <consensus/validation.h>
#include <node/blockmanager.h>
#include <primitives/block.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/sigcache.h>
#include <test/util/script_workers.h>
#include <test/util/chain_guards.h>
#include <test/util/p2wpkh_spends.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/system.h>
#include <validation.h>
#include <validation_inputs.h>

#include "bench_util.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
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
        return benchutil::TimeSplitOverThreads(state, threads, [this](int k, int n) { return VerifyShare(k, n); });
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

/** Every input of one transaction as one job: the other way to share its precomputation. */
struct WholeTxJob {
    const CTransaction* tx{nullptr};
    PrecomputedTransactionData* txdata{nullptr};
    bool operator()()
    {
        for (unsigned int i = 0; i < tx->vin.size(); ++i) {
            CScriptCheck check(*tx, i, BLOCK_FLAGS, false, *txdata);
            if (!check()) return false;
        }
        return true;
    }
};

/** CheckInputScripts over every transaction with its per-input jobs replaced by one whole-transaction job; seconds taken. */
double CheckAllWholeTx(benchmark::State& state, const BlockInputs& inputs, CheckQueue<WholeTxJob>& queue)
{
    const auto start = Clock::now();
    std::vector<PrecomputedTransactionData> txdata(TX_COUNT);
    CheckQueueControl<WholeTxJob> control(&queue);
    std::vector<CScriptCheck> per_input;
    std::vector<WholeTxJob> jobs;
    for (size_t t = 0; t < TX_COUNT; ++t) {
        TxValidationState tx_state;
        const CTransaction& tx = *inputs.spends.txs[t];
        if (!CheckInputScripts(tx, tx_state, inputs.view, BLOCK_FLAGS, false, false, txdata[t], &per_input)) state.SkipWithError("check failed");
        per_input.clear();
        jobs.push_back({&tx, &txdata[t]});
        control.Add(std::move(jobs));
    }
    if (!control.Wait()) state.SkipWithError("deferred check failed");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/** The transactions as one block, on a chain of bare headers up to a height where every rule applies. */
struct BlockToConnect {
    static constexpr int HEIGHT = 2000;

    OptionManagerGuard options;
    ChainParamsGuard chain{"regtest"};
    TempDir dir;
    CCoinsView empty;
    CCoinsViewCache coins{&empty};
    CBlock block;
    CBlockIndex* entry{nullptr};
    std::unique_ptr<CChainState> chainstate;

    explicit BlockToConnect(const BlockInputs& inputs)
    {
        g_option_manager.OverrideOption("-datadir", fs::PathToString(dir.path()));
        inputs.spends.AddCoinsTo(coins);
        LOCK(g_chain_mutex);
        CBlockHeader header;
        header.nVersion = VERSIONBITS_TOP_BITS;
        header.nBits = 0x207fffff;
        header.nTime = 1600000000;
        const CBlockIndex* prev = nullptr;
        for (int height = 0; height < HEIGHT; ++height) {
            header.hashPrevBlock = prev ? prev->GetBlockHash() : uint256();
            ++header.nTime;
            prev = g_chainman.m_blockman.AddHeaderToIndex(header);
        }
        CMutableTransaction coinbase;
        coinbase.vin.resize(1);
        coinbase.vin[0].prevout.SetNull();
        coinbase.vin[0].scriptSig = CScript() << HEIGHT << OP_0;
        coinbase.vout.emplace_back(BlockSubsidyAt(HEIGHT, Params().GetConsensus()), CScript() << OP_TRUE);
        block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
        block.vtx.insert(block.vtx.end(), inputs.spends.txs.begin(), inputs.spends.txs.end());
        block.nVersion = VERSIONBITS_TOP_BITS;
        block.hashPrevBlock = prev->GetBlockHash();
        block.nTime = header.nTime + 1;
        block.nBits = header.nBits;
        block.hashMerkleRoot = TxMerkleRootOfBlock(block);
        while (!CheckProofOfWorkBits(block.ComputeScryptHash(), block.nBits, Params().GetConsensus())) ++block.nNonce;
        entry = g_chainman.m_blockman.AddHeaderToIndex(block);
        coins.SetBestBlockHash(prev->GetBlockHash());
        chainstate = std::make_unique<CChainState>(nullptr, g_chainman);
        if (ScriptVerifyFlagsForBlock(entry, Params().GetConsensus()) != BLOCK_FLAGS) throw std::logic_error("unexpected block flags");
    }
    ~BlockToConnect() { UnloadBlockIndexState(g_chainman); }

    /** Connection on a fresh view, writing a new undo record; seconds taken. */
    double ConnectAll(benchmark::State& state)
    {
        CCoinsViewCache view(&coins);
        LOCK(g_chain_mutex);
        entry->nStatus &= ~BLOCK_HAVE_UNDO_DATA;
        const auto start = Clock::now();
        BlockValidationState block_state;
        if (!chainstate->ConnectBlock(block, block_state, entry, view, Params())) state.SkipWithError(block_state.ToString().c_str());
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

/** Times check() (seconds taken) against the one-thread VerifyScript baseline
 *  and the plain-threads ceiling of the same inputs in every iteration. */
template <typename Check>
void TimeAgainstBaseline(benchmark::State& state, const BlockInputs& inputs, int threads, Check check)
{
    double baseline_seconds = 0;
    double ceiling_seconds = 0;
    double checked_seconds = 0;
    for (auto _ : state) {
        baseline_seconds += inputs.VerifyAll(state, 1);
        if (threads > 1) ceiling_seconds += inputs.VerifyAll(state, threads);
        const double seconds = check();
        checked_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double iterations = static_cast<double>(state.iterations());
    const double one_thread_rate = INPUTS * iterations / baseline_seconds;
    const double rate = INPUTS * iterations / checked_seconds;
    state.SetItemsProcessed(static_cast<int64_t>(INPUTS) * state.iterations());
    state.counters["threads"] = threads;
    state.counters["one_thread_inputs_per_s"] = one_thread_rate;
    state.counters["ratio"] = rate / (threads * one_thread_rate);
    if (threads > 1) state.counters["ceiling"] = baseline_seconds / (threads * ceiling_seconds);
}

void Run(benchmark::State& state, int threads, bool connect_block)
{
    static const BlockInputs inputs;
    std::unique_ptr<BlockToConnect> to_connect;
    if (connect_block) to_connect = std::make_unique<BlockToConnect>(inputs);
    ScriptCheckQueue* queue = nullptr;
    if (threads > 1) {
        StartChainScriptWorkers(threads - 1);
        queue = &GetScriptCheckQueue();
    }
    TimeAgainstBaseline(state, inputs, threads, [&] { return connect_block ? to_connect->ConnectAll(state) : inputs.CheckAll(state, queue); });
    if (threads > 1) StopChainScriptWorkers();
}

void CheckInputScriptsDeferOnly(benchmark::State& state)
{
    const size_t inputs_per_tx = static_cast<size_t>(state.range(0));
    const ECCVerifyHandle verify_handle;
    SetupSignatureCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    InitScriptCheckCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    const P2WPKHSpends spends = MakeP2WPKHSpends(TX_COUNT, inputs_per_tx, 1, 7);
    CCoinsView empty;
    CCoinsViewCache view(&empty);
    spends.AddCoinsTo(view);
    double seconds = 0;
    for (auto _ : state) {
        std::vector<PrecomputedTransactionData> txdata(TX_COUNT);
        std::vector<CScriptCheck> jobs;
        const auto start = Clock::now();
        for (size_t t = 0; t < TX_COUNT; ++t) {
            TxValidationState tx_state;
            if (!CheckInputScripts(*spends.txs[t], tx_state, view, BLOCK_FLAGS, false, false, txdata[t], &jobs)) state.SkipWithError("check failed");
            // As block connection hands the jobs over: the vector keeps its room.
            jobs.clear();
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    const double txs = static_cast<double>(TX_COUNT) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(TX_COUNT) * state.iterations());
    state.counters["ns_per_tx"] = 1e9 * seconds / txs;
    state.counters["ns_per_input"] = 1e9 * seconds / (txs * static_cast<double>(inputs_per_tx));
}

int BenchThreads() { return std::clamp(CountCpuCores(), 1, 16); }

void CheckQueueWholeTransactionJobs(benchmark::State& state)
{
    static const BlockInputs inputs;
    const int threads = BenchThreads();
    CheckQueue<WholeTxJob> queue(SCRIPT_CHECK_BATCH_SIZE);
    std::vector<std::thread> workers;
    for (int k = 1; k < threads; ++k) workers.emplace_back([&queue] { (void)queue.Serve(); });
    TimeAgainstBaseline(state, inputs, threads, [&] { return CheckAllWholeTx(state, inputs, queue); });
    queue.StopWorkers();
    for (std::thread& t : workers) t.join();
}

void InputChecksCheckInputScriptsInline(benchmark::State& state) { Run(state, 1, false); }
void CheckQueueCheckInputScripts(benchmark::State& state) { Run(state, BenchThreads(), false); }
void ConnectBlockInline(benchmark::State& state) { Run(state, 1, true); }
void ConnectBlockScriptThreads(benchmark::State& state) { Run(state, BenchThreads(), true); }

} // namespace

BENCHMARK(InputChecksCheckInputScriptsInline)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
BENCHMARK(CheckQueueCheckInputScripts)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
BENCHMARK(CheckQueueWholeTransactionJobs)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
BENCHMARK(ConnectBlockInline)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
BENCHMARK(ConnectBlockScriptThreads)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
BENCHMARK(CheckInputScriptsDeferOnly)->ArgName("inputs_per_tx")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->Iterations(50)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
