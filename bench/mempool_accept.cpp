// AcceptToMemoryPool of 10,000 one-input P2WPKH transactions into an empty
// pool on a regtest harness chain, against VerifyScript on their inputs on
// one thread (standard flags, plain checker, precomputed data), timed in
// alternation within each iteration so that both see the same machine load.
// "ratio" = acceptance rate / VerifyScript rate; target >= 0.50.
// Every pass has newly signed transactions, so no cache knows their
// signatures: acceptance verifies each signature once.
#include <consensus/validation.h>
#include <node/blockmanager.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/sigcache.h>
#include <test/util/p2wpkh_spends.h>
#include <test/util/pool_spends.h>
#include <test/util/regtest_harness.h>
#include <txmempool.h>
#include <validation.h>
#include <validation_inputs.h>
#include <validation_mempool.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

constexpr size_t TX_COUNT = 10000;

using Clock = std::chrono::steady_clock;

/** The transactions of one pass, signed afresh so that no cache knows them, and their precomputed data. */
struct AcceptInputs {
    P2WPKHSpends spends;
    std::vector<PrecomputedTransactionData> baseline_txdata;

    explicit AcceptInputs(uint32_t salt) : spends(MakeP2WPKHSpends(TX_COUNT, 1, 1, salt))
    {
        baseline_txdata.resize(TX_COUNT);
        for (size_t t = 0; t < TX_COUNT; ++t) baseline_txdata[t].Init(*spends.txs[t], {spends.coins[t].second.out});
    }

    /** VerifyScript on every input on this thread; seconds taken. */
    double VerifyAll(benchmark::State& state) const
    {
        const auto start = Clock::now();
        bool ok = true;
        for (size_t t = 0; t < TX_COUNT; ++t) {
            const CTransaction& tx = *spends.txs[t];
            const CTxOut& spent = baseline_txdata[t].m_spent_outputs[0];
            const TransactionSignatureChecker checker(&tx, 0, spent.nValue, baseline_txdata[t]);
            ok &= VerifyScript(tx.vin[0].scriptSig, spent.scriptPubKey, &tx.vin[0].scriptWitness, STANDARD_VERIFY_FLAG_SET, checker);
        }
        if (!ok) state.SkipWithError("baseline verification failed");
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    /** AcceptToMemoryPool of every transaction into the pool; seconds taken. */
    double AcceptAll(benchmark::State& state, CTxMemPool& pool) const
    {
        const auto start = Clock::now();
        LOCK(g_chain_mutex);
        for (const CTransactionRef& tx : spends.txs) {
            TxValidationState tx_state;
            if (!AcceptToMemoryPool(g_chainman.ActiveChainstate(), pool, tx_state, tx, nullptr, false)) {
                state.SkipWithError(tx_state.ToString().c_str());
                break;
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

void MempoolAcceptP2WPKH(benchmark::State& state)
{
    ECCVerifyHandle verify_handle;
    pool_spends::PooledChain chain(1);
    regtest::RegtestHarness& harness = chain.h;
    CTxMemPool& pool = chain.pool;
    SetupSignatureCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    InitScriptCheckCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);

    double baseline_seconds = 0;
    double accept_seconds = 0;
    uint32_t salt = 0;
    for (auto _ : state) {
        const AcceptInputs inputs(++salt);
        {
            LOCK(g_chain_mutex);
            inputs.spends.AddCoinsTo(harness.Chainstate().CoinsTip());
        }
        pool.Clear();

        baseline_seconds += inputs.VerifyAll(state);
        const double seconds = inputs.AcceptAll(state, pool);
        accept_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double runs = static_cast<double>(state.iterations()) * TX_COUNT;
    state.counters["tx_per_s"] = runs / accept_seconds;
    state.counters["verify_per_s"] = runs / baseline_seconds;
    state.counters["ratio"] = baseline_seconds / accept_seconds;
}

} // namespace

BENCHMARK(MempoolAcceptP2WPKH)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
