// Balance totals of a wallet of 10^4 transactions on a regtest chain:
// CWallet::ComputeBalances summed afresh with the per-transaction amount caches
// warm (the cached totals made stale first), against the same call right after
// ClearTxAmountCaches, in one run. Reports warm_ms, cold_ms (per
// call) and warm_pct = 100 * warm / cold. The wallet mixes confirmed receipts,
// confirmed and unconfirmed own spends (debits, change, trusted parents).
#include <chain.h>
#include <chainparams.h>
#include <interfaces/chain.h>
#include <key.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <validation.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/wallet.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace wallet;

namespace {

//! Transactions from this index on spend an own output of an earlier one.
constexpr int FIRST_SPEND = 2000;
//! The last ones stay unconfirmed, in the mempool as far as the wallet knows.
constexpr int FIRST_UNCONFIRMED = WALLET_BENCH_TXS - 500;

void ComputeBalancesWarmVsCold(benchmark::State& state)
{
    BenchChainWallet setup(WALLET_BENCH_HEIGHT, WALLET_BENCH_KEYS);
    CWallet& wallet = setup.wallet;
    LoadSpendChain(setup, WALLET_BENCH_TXS, FIRST_SPEND, FIRST_UNCONFIRMED);

    // Prime the caches; the totals must not change between warm and cold calls.
    const CWallet::BalanceTotals expected = wallet.ComputeBalances(1, false);
    if (expected.trusted <= 0) throw std::runtime_error("nothing trusted");

    double warm_seconds = 0, cold_seconds = 0;
    for (auto _ : state) {
        // The totals are summed again from the records' cached amounts.
        wallet.BalanceStateChanged();
        auto start = BenchClock::now();
        const CWallet::BalanceTotals warm = wallet.ComputeBalances(1, false);
        warm_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();

        wallet.ClearTxAmountCaches();
        start = BenchClock::now();
        const CWallet::BalanceTotals cold = wallet.ComputeBalances(1, false);
        cold_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();

        if (warm.trusted != expected.trusted || cold.trusted != expected.trusted || cold.pending != warm.pending) {
            throw std::runtime_error("totals differ");
        }
        benchmark::DoNotOptimize(warm);
        benchmark::DoNotOptimize(cold);
    }
    ReportTimings(state, "warm_ms", warm_seconds, "cold_ms", cold_seconds, "warm_pct",
                  TimeRatio(warm_seconds, cold_seconds, 100));
    state.SetItemsProcessed(state.iterations() * 2 * WALLET_BENCH_TXS);
    wallet.WalletDatabaseRef().CloseStore();
}

} // namespace

BENCHMARK(ComputeBalancesWarmVsCold)->Unit(benchmark::kMillisecond)->UseRealTime();
