// History rows of a wallet of 10^4 transactions on a regtest chain:
// WalletTxRecordBuilder::BuildAll over every wallet transaction against
// CWalletTx::GetAmounts over the same transactions, in one run, both with the
// amount caches warm. Reports records_ms, amounts_ms (per pass) and
// records_per_amounts = records / amounts. The wallet mixes receipts,
// payments with change and transfers to itself.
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
#include <wallet/txrecord.h>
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
constexpr int FIRST_SPEND = 4000;

void TxRecordsBuildAllVsGetAmounts(benchmark::State& state)
{
    BenchChainWallet setup(WALLET_BENCH_HEIGHT, WALLET_BENCH_KEYS);
    CWallet& wallet = setup.wallet;
    const std::vector<CScript>& own = setup.own;
    const CScript& foreign = setup.foreign;

    LOCK(wallet.m_wallet_mutex);
    // Receipts first; then each spends output 1 of an earlier one: every third
    // to the wallet alone (a transfer to itself), the others to a foreign
    // script with change.
    std::vector<uint256> txids;
    for (int i = 0; i < WALLET_BENCH_TXS; ++i) {
        CMutableTransaction mtx;
        if (i < FIRST_SPEND) {
            mtx.vin.emplace_back(COutPoint(uint256::ONE, uint32_t(i)));
            mtx.vout.emplace_back(1000, foreign);
        } else {
            mtx.vin.emplace_back(COutPoint(txids[i - FIRST_SPEND], 1));
            mtx.vout.emplace_back(1000, i % 3 == 0 ? own[(i + 1) % WALLET_BENCH_KEYS] : foreign);
        }
        mtx.vout.emplace_back(100000 - i, own[i % WALLET_BENCH_KEYS]);
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        txids.push_back(tx->GetHash());
        LoadBenchTx(wallet, tx, i, setup.BlockFor(i));
    }

    const WalletTxRecordBuilder builder(wallet);
    // Warm the amount caches through both routines.
    const size_t expected_rows = builder.BuildAll(OWN_ALL).size();
    if (expected_rows < size_t(WALLET_BENCH_TXS)) throw std::runtime_error("too few rows");
    std::vector<ListedOutput> received, sent;
    CAmount fee;
    for (const auto& [id, wtx] : wallet.mapWallet) wtx.GetAmounts(received, sent, fee, OWN_ALL);

    double records_seconds = 0, amounts_seconds = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        const std::vector<WalletTxRecord> records = builder.BuildAll(OWN_ALL);
        records_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();
        if (records.size() != expected_rows) throw std::runtime_error("rows differ");
        benchmark::DoNotOptimize(records.data());

        size_t listed = 0;
        start = BenchClock::now();
        for (const auto& [id, wtx] : wallet.mapWallet) {
            wtx.GetAmounts(received, sent, fee, OWN_ALL);
            listed += received.size() + sent.size();
        }
        amounts_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();
        benchmark::DoNotOptimize(listed);
    }
    ReportTimings(state, "records_ms", records_seconds, "amounts_ms", amounts_seconds, "records_per_amounts",
                  TimeRatio(records_seconds, amounts_seconds));
    state.SetItemsProcessed(state.iterations() * WALLET_BENCH_TXS);
    wallet.WalletDatabaseRef().CloseStore();
}

} // namespace

BENCHMARK(TxRecordsBuildAllVsGetAmounts)->Unit(benchmark::kMillisecond)->UseRealTime();
