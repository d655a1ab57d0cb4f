// The pool at 100,000 transactions in ancestor packages (chains of up to 25
// with fan-in). Each benchmark times a pool operation and the bare container
// work it implies in alternation within every iteration, so that both see the
// same machine load; "ratio" is pool time / bare time:
// - MempoolAddEntry: AddEntry of every transaction (ancestor sets made outside
//   the timing) against one insert into the same five-view container plus one
//   modify per ancestor (target <= 2);
// - MempoolTrimToLimit: trimming 10% of the memory estimate against one
//   RemoveSet of the same entries (target <= 2);
// - MempoolRemoveConfirmed: a 2,000-transaction block (prefixes of packages,
//   so descendants stay) from a pool with 10% MWEB transactions, against
//   RemoveSet of those entries with descendants updated plus one pass over the
//   pool's MWEB entries looking up their kernels (target <= 2).
#include <primitives/block.h>
#include <test/util/mempool.h>
#include <txmempool.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

using namespace mempool_test;
using Clock = std::chrono::steady_clock;

constexpr size_t TX_COUNT = 100000;
constexpr size_t MAX_PACKAGE = 25;
constexpr size_t BLOCK_TXS = 2000;

/** The transactions, their entries and in-pool ancestors (indices), in dependency order. */
struct Workload {
    std::vector<CTxMemPoolEntry> entries;
    std::vector<std::vector<size_t>> ancestors;
    //! Package of each transaction and its position in it.
    std::vector<std::pair<size_t, size_t>> place;
    std::vector<std::vector<size_t>> packages;

    explicit Workload(int mweb_percent)
    {
        std::mt19937_64 rng(42);
        MwebParts mweb;
        uint32_t coins = 0;
        entries.reserve(TX_COUNT);
        while (entries.size() < TX_COUNT) {
            const size_t size = std::min<size_t>(1 + rng() % MAX_PACKAGE, TX_COUNT - entries.size());
            packages.emplace_back();
            for (size_t j = 0; j < size; ++j) {
                const size_t index = entries.size();
                std::vector<COutPoint> spends;
                std::set<size_t> parents;
                if (j == 0) {
                    spends.push_back(ChainOutpoint(++coins));
                } else {
                    // A chain through output 0, sometimes also output 1 of an earlier member.
                    const size_t prev = packages.back()[j - 1];
                    spends.emplace_back(entries[prev].GetTx().GetHash(), 0);
                    parents.insert(prev);
                    if (j >= 2 && rng() % 10 < 3) {
                        const size_t other = packages.back()[rng() % (j - 1)];
                        spends.emplace_back(entries[other].GetTx().GetHash(), 1);
                        parents.insert(other);
                    }
                }
                mw::Transaction::CPtr body;
                if (int(rng() % 100) < mweb_percent) body = MwebParts::Body({}, {mweb.NewOutput()}, {mweb.NewKernel(100)});
                const CTransactionRef tx = MakeTx(spends, {5000, 5000}, body);
                entries.push_back(CTxMemPoolEntry(tx, 1000 + CAmount(rng() % 20000), int64_t(index), 1, false, 1, LockPoints{}));
                std::set<size_t> all(parents);
                for (const size_t p : parents) all.insert(ancestors[p].begin(), ancestors[p].end());
                ancestors.emplace_back(all.begin(), all.end());
                place.emplace_back(packages.size() - 1, j);
                packages.back().push_back(index);
            }
        }
    }
};

const Workload& PlainWorkload()
{
    static const Workload w(0);
    return w;
}

const Workload& MwebWorkload()
{
    static const Workload w(10);
    return w;
}

/** Fills the pool through AddEntry; returns the seconds spent inside AddEntry. */
double FillPool(CTxMemPool& pool, const Workload& w) EXCLUSIVE_LOCKS_REQUIRED(pool.m_pool_mutex)
{
    std::vector<CTxMemPool::txiter> iters;
    iters.reserve(w.entries.size());
    Clock::duration spent{0};
    for (size_t i = 0; i < w.entries.size(); ++i) {
        CTxMemPool::setEntries ancestors;
        for (const size_t a : w.ancestors[i]) ancestors.insert(iters[a]);
        const auto start = Clock::now();
        pool.AddEntry(w.entries[i], ancestors);
        spent += Clock::now() - start;
        iters.push_back(*pool.FindIter(w.entries[i].GetTx().GetHash()));
    }
    return std::chrono::duration<double>(spent).count();
}

/** The same inserts and ancestor updates on a bare container; seconds spent. */
double FillBare(CTxMemPool::indexed_transaction_set& bare, const Workload& w)
{
    std::vector<CTxMemPool::indexed_transaction_set::iterator> iters;
    iters.reserve(w.entries.size());
    Clock::duration spent{0};
    for (size_t i = 0; i < w.entries.size(); ++i) {
        const CTxMemPoolEntry& entry = w.entries[i];
        const int64_t size = entry.GetTxSize();
        const CAmount fee = entry.GetModifiedFee();
        const auto start = Clock::now();
        const auto it = bare.insert(entry).first;
        for (const size_t a : w.ancestors[i]) {
            bare.modify(iters[a], [=](CTxMemPoolEntry& e) { e.UpdateDescendantState(size, fee, 1, 0); });
        }
        spent += Clock::now() - start;
        iters.push_back(it);
    }
    return std::chrono::duration<double>(spent).count();
}

/** Two pools filled alike: one for the operation, one for its baseline. */
struct TwinPools {
    std::unique_ptr<CTxMemPool> pool = std::make_unique<CTxMemPool>();
    std::unique_ptr<CTxMemPool> twin = std::make_unique<CTxMemPool>();

    explicit TwinPools(const Workload& w)
    {
        LOCK2(pool->m_pool_mutex, twin->m_pool_mutex);
        (void)FillPool(*pool, w);
        (void)FillPool(*twin, w);
    }
};

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Report(benchmark::State& state, double pool_seconds, double bare_seconds, size_t items)
{
    state.SetItemsProcessed(int64_t(items) * state.iterations());
    state.counters["bare_ms"] = 1000 * bare_seconds / double(state.iterations());
    state.counters["ratio"] = pool_seconds / bare_seconds;
}

void MempoolAddEntry(benchmark::State& state)
{
    const Workload& w = PlainWorkload();
    double pool_seconds = 0, bare_seconds = 0;
    for (auto _ : state) {
        auto pool = std::make_unique<CTxMemPool>();
        double seconds;
        {
            LOCK(pool->m_pool_mutex);
            seconds = FillPool(*pool, w);
        }
        auto bare = std::make_unique<CTxMemPool::indexed_transaction_set>();
        bare_seconds += FillBare(*bare, w);
        pool_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    Report(state, pool_seconds, bare_seconds, TX_COUNT);
}

void MempoolTrimToLimit(benchmark::State& state)
{
    const Workload& w = PlainWorkload();
    double pool_seconds = 0, bare_seconds = 0;
    size_t evicted = 0;
    for (auto _ : state) {
        TwinPools pools(w);
        CTxMemPool* const pool = pools.pool.get();
        CTxMemPool* const twin = pools.twin.get();
        LOCK2(pool->m_pool_mutex, twin->m_pool_mutex);
        const size_t limit = pool->MemoryUsage() / 10 * 9;

        auto start = Clock::now();
        pool->TrimToLimit(limit);
        const double seconds = Seconds(start);

        CTxMemPool::setEntries stage;
        for (const CTxMemPoolEntry& e : twin->mapTx) {
            if (!pool->ContainsTx(e.GetTx().GetHash())) stage.insert(twin->mapTx.iterator_to(e));
        }
        evicted = stage.size();
        start = Clock::now();
        twin->RemoveSet(stage, false, MemPoolRemovalReason::SizeLimit);
        bare_seconds += Seconds(start);
        pool_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    Report(state, pool_seconds, bare_seconds, evicted);
    state.counters["evicted"] = double(evicted);
}

void MempoolRemoveConfirmed(benchmark::State& state)
{
    const Workload& w = MwebWorkload();
    // Prefixes of packages, parents first, until the block is full.
    std::vector<size_t> in_block;
    for (const std::vector<size_t>& package : w.packages) {
        if (in_block.size() >= BLOCK_TXS) break;
        const size_t take = std::min(std::max<size_t>(1, package.size() / 2), BLOCK_TXS - in_block.size());
        in_block.insert(in_block.end(), package.begin(), package.begin() + take);
    }
    std::vector<CTransactionRef> vtx;
    std::vector<Kernel> kernels;
    std::set<mw::Hash> block_kernels;
    for (const size_t i : in_block) {
        const CTransactionRef tx = w.entries[i].GetSharedTx();
        vtx.push_back(tx);
        if (tx->mweb_transaction) {
            kernels.push_back(tx->mweb_transaction->GetKernels()[0]);
            block_kernels.insert(kernels.back().GetKernelID());
        }
    }
    const CBlock block = MakeBlock(vtx, kernels);

    double pool_seconds = 0, bare_seconds = 0;
    for (auto _ : state) {
        TwinPools pools(w);
        CTxMemPool* const pool = pools.pool.get();
        CTxMemPool* const twin = pools.twin.get();
        LOCK2(pool->m_pool_mutex, twin->m_pool_mutex);
        std::vector<CTxMemPool::txiter> mweb_entries;
        for (auto it = twin->mapTx.begin(); it != twin->mapTx.end(); ++it) {
            if (it->GetTx().mweb_transaction) mweb_entries.push_back(it);
        }
        CTxMemPool::setEntries stage;
        for (const size_t i : in_block) stage.insert(*twin->FindIter(w.entries[i].GetTx().GetHash()));

        auto start = Clock::now();
        pool->RemoveConfirmed(block, 1);
        const double seconds = Seconds(start);

        start = Clock::now();
        size_t found = 0;
        for (const CTxMemPool::txiter& it : mweb_entries) {
            for (const Kernel& kernel : it->GetTx().mweb_transaction->GetKernels()) {
                if (block_kernels.count(kernel.GetKernelID())) {
                    ++found;
                    break;
                }
            }
        }
        twin->RemoveSet(stage, true, MemPoolRemovalReason::Block);
        bare_seconds += Seconds(start);
        benchmark::DoNotOptimize(found);
        if (pool->EntryCount() != twin->EntryCount()) state.SkipWithError("pools differ after the block");
        pool_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    Report(state, pool_seconds, bare_seconds, in_block.size());
}

} // namespace

BENCHMARK(MempoolAddEntry)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(MempoolTrimToLimit)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(MempoolRemoveConfirmed)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
