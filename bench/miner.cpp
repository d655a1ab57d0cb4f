// Block template benchmarks on a regtest harness chain.
//
// MinerSelection50k: package selection over a pool of 50,000 entries in
// chains of 1 to 25 transactions, against one walk of the pool's
// ancestor-score index that collects the ancestors of every entry, timed in
// alternation. "ratio" = selection / walk; target <= 3.
//
// MinerCreateNewBlock2000: CreateNewBlock over a pool of 2,000 signed
// one-input P2WPKH transactions; the selection and validity times are those
// of the template's bench log line. "ratio" = selection / validity; target <= 0.25.
#include <chainparams.h>
#include <consensus/validation.h>
#include <logging.h>
#include <miner.h>
#include <pubkey.h>
#include <script/sigcache.h>
#include <test/util/mempool.h>
#include <test/util/p2wpkh_spends.h>
#include <test/util/pool_spends.h>
#include <test/util/state_guards.h>
#include <txmempool.h>
#include <validation.h>
#include <validation_inputs.h>
#include <validation_mempool.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/** Runs package selection alone, as a template build does before its block check. */
class SelectionRunner : public BlockAssembler
{
public:
    using BlockAssembler::BlockAssembler;

    size_t Select()
    {
        LOCK2(g_chain_mutex, m_mempool.m_pool_mutex);
        StartBlock(ChainActive().Tip());
        int packages = 0, descendants = 0;
        addPackageTxs(packages, descendants);
        return m_template->block.vtx.size() - 1;
    }
};

/** Fills the pool with count entries in chains of 1 to 25, with fees drawn at random. */
void FillChains(CTxMemPool& pool, size_t count)
{
    std::mt19937_64 rng(42);
    uint32_t root = 0;
    LOCK(pool.m_pool_mutex);
    size_t added = 0;
    while (added < count) {
        const size_t length = std::min<size_t>(1 + rng() % 25, count - added);
        COutPoint prev = mempool_test::ChainOutpoint(++root);
        for (size_t i = 0; i < length; ++i) {
            const CTransactionRef tx = mempool_test::MakeTx({prev}, {100000});
            pool.AddEntryWithAncestors(mempool_test::EntryMaker().Fee(CAmount(200 + rng() % 20000))(tx));
            prev = COutPoint(tx->GetHash(), 0);
            ++added;
        }
    }
}

/** One pass over the ancestor-score index collecting each entry's ancestors; the total found. */
size_t AncestorWalk(const CTxMemPool& pool)
{
    LOCK(pool.m_pool_mutex);
    size_t total = 0;
    for (const CTxMemPoolEntry& entry : pool.mapTx.get<ancestor_score>()) {
        CTxMemPool::setEntries ancestors;
        std::string err;
        pool.CollectAncestors(entry, ancestors, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT,
                              err, false);
        total += ancestors.size();
    }
    return total;
}

void MinerSelection50k(benchmark::State& state)
{
    pool_spends::PooledChain chain(1);
    FillChains(chain.pool, 50000);
    SelectionRunner runner(::ChainstateActive(), chain.pool, Params(), {});

    double walk_seconds = 0;
    double select_seconds = 0;
    size_t selected = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(AncestorWalk(chain.pool));
        walk_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        selected = runner.Select();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        select_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double runs = double(state.iterations());
    state.counters["selected"] = double(selected);
    state.counters["walk_ms"] = 1000 * walk_seconds / runs;
    state.counters["ratio"] = select_seconds / walk_seconds;
}

/** The selection and validity milliseconds of the last bench line in the log. */
bool ParseBenchLine(const LogCapture& log, double& selection_ms, double& validity_ms)
{
    const std::vector<std::string> lines = log.Lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        int packages, descendants;
        double total;
        if (std::sscanf(it->c_str(), "CreateNewBlock() packages: %lfms (%d packages, %d updated descendants), validity: %lfms (total %lfms)",
                        &selection_ms, &packages, &descendants, &validity_ms, &total) == 5) {
            return true;
        }
    }
    return false;
}

void MinerCreateNewBlock2000(benchmark::State& state)
{
    ECCVerifyHandle verify_handle;
    pool_spends::PooledChain chain(1);
    SetupSignatureCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    InitScriptCheckCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    const P2WPKHSpends spends = MakeP2WPKHSpends(2000, 1, 1, 7);
    {
        LOCK(g_chain_mutex);
        spends.AddCoinsTo(chain.h.Chainstate().CoinsTip());
        for (const CTransactionRef& tx : spends.txs) {
            TxValidationState tx_state;
            if (!AcceptToMemoryPool(g_chainman.ActiveChainstate(), chain.pool, tx_state, tx, nullptr, false)) {
                state.SkipWithError(tx_state.ToString().c_str());
                return;
            }
        }
    }

    LogCapture log;
    LogCategoriesGuard bench_log(RADuz::BENCH);
    double selection_ms = 0, validity_ms = 0;
    size_t txs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::unique_ptr<CBlockTemplate> t = BlockAssembler(::ChainstateActive(), chain.pool, Params(), {}).CreateNewBlock(chain.h.KeyScript());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        txs = t->block.vtx.size() - 1;
        double s = 0, v = 0;
        if (!ParseBenchLine(log, s, v)) {
            state.SkipWithError("no bench log line");
            return;
        }
        selection_ms += s;
        validity_ms += v;
    }
    const double runs = double(state.iterations());
    state.counters["txs"] = double(txs);
    state.counters["selection_ms"] = selection_ms / runs;
    state.counters["validity_ms"] = validity_ms / runs;
    state.counters["ratio"] = selection_ms / validity_ms;
}

} // namespace

BENCHMARK(MinerSelection50k)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(MinerCreateNewBlock2000)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
