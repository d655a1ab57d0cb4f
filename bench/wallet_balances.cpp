// Balance totals of a wallet of 10^4 transactions on a regtest chain:
// CWallet::ComputeBalances with the amount caches warm, against the same call
// right after ClearTxAmountCaches, in one run. Reports warm_ms, cold_ms (per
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

using Clock = std::chrono::steady_clock;

constexpr int NUM_TXS = 10000;
constexpr int NUM_KEYS = 200;
constexpr int CHAIN_HEIGHT = 20;
//! Transactions from this index on spend an own output of an earlier one.
constexpr int FIRST_SPEND = 2000;
//! The last ones stay unconfirmed, in the mempool as far as the wallet knows.
constexpr int FIRST_UNCONFIRMED = NUM_TXS - 500;

void ComputeBalancesWarmVsCold(benchmark::State& state)
{
    BenchChainWallet setup(CHAIN_HEIGHT, NUM_KEYS);
    CWallet& wallet = setup.wallet;
    const std::vector<CScript>& own = setup.own;
    const CScript& foreign = setup.foreign;

    {
        LOCK(wallet.m_wallet_mutex);
        std::vector<uint256> txids;
        for (int i = 0; i < NUM_TXS; ++i) {
            CMutableTransaction mtx;
            if (i < FIRST_SPEND) {
                mtx.vin.emplace_back(COutPoint(uint256::ONE, uint32_t(i)));
            } else {
                mtx.vin.emplace_back(COutPoint(txids[i - FIRST_SPEND], 1));
            }
            mtx.vout.emplace_back(1000, foreign);
            mtx.vout.emplace_back(2000 + i, own[i % NUM_KEYS]);
            const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
            txids.push_back(tx->GetHash());
            LoadBenchTx(wallet, tx, i, i < FIRST_UNCONFIRMED ? std::optional<uint256>{setup.BlockFor(i)} : std::nullopt);
        }
    }

    // Prime the caches; the totals must not change between warm and cold calls.
    const CWallet::BalanceTotals expected = wallet.ComputeBalances(1, false);
    if (expected.trusted <= 0) throw std::runtime_error("nothing trusted");

    double warm_seconds = 0, cold_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const CWallet::BalanceTotals warm = wallet.ComputeBalances(1, false);
        warm_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        wallet.ClearTxAmountCaches();
        start = Clock::now();
        const CWallet::BalanceTotals cold = wallet.ComputeBalances(1, false);
        cold_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        if (warm.trusted != expected.trusted || cold.trusted != expected.trusted || cold.pending != warm.pending) {
            throw std::runtime_error("totals differ");
        }
        benchmark::DoNotOptimize(warm);
        benchmark::DoNotOptimize(cold);
    }
    ReportTimings(state, "warm_ms", warm_seconds, "cold_ms", cold_seconds, "warm_pct",
                  TimeRatio(warm_seconds, cold_seconds, 100));
    state.SetItemsProcessed(state.iterations() * 2 * NUM_TXS);
    wallet.WalletDatabaseRef().CloseStore();
}

} // namespace

BENCHMARK(ComputeBalancesWarmVsCold)->Unit(benchmark::kMillisecond)->UseRealTime();
