// The getbalances command run in process on a loaded wallet of 10^4
// transactions with the avoid-reuse flag set, against the two
// CWallet::ComputeBalances calls it answers from, in one run, caches warm.
// Reports rpc_ms, direct_ms (per round) and rpc_pct = 100 * direct / rpc
// (100: the command costs nothing beyond its two computations).
#include <chain.h>
#include <chainparams.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <key.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <script/standard.h>
#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <util/ref.h>
#include <validation.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_state.h>
#include <wallet/wallet.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>
#include <univalue.h>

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
//! Every this many keys is marked as spent from, so "used" is not 0.
constexpr int USED_EVERY = 10;

void WalletRpcBalanceVsComputeBalances(benchmark::State& state)
{
    BenchChainWallet setup(WALLET_BENCH_HEIGHT, WALLET_BENCH_KEYS,
                           [](CWallet& wallet, int i, const CKey& key, const CScript&) {
                               if (i % USED_EVERY == 0) {
                                   wallet.LoadDestDataRecord(WitnessV0KeyHash(key.GetPubKey()), "used", "p");
                               }
                           });
    const std::shared_ptr<CWallet>& wallet = setup.shared;
    LoadSpendChain(setup, WALLET_BENCH_TXS, FIRST_SPEND, FIRST_UNCONFIRMED);
    wallet->SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    if (!AddWallet(wallet)) throw std::runtime_error("add");

    const CRPCCommand* row = &CommandRow(StateRPCCommands(), "getbalances");
    const util::Ref context;
    JSONRPCRequest request(context);
    request.m_method = "getbalances";
    request.m_params = UniValue(UniValue::VARR);

    // Warm both cache slots; the command must report what the direct calls compute.
    const CWallet::BalanceTotals avoiding = wallet->ComputeBalances(0, true);
    const CWallet::BalanceTotals full = wallet->ComputeBalances(0, false);
    const CAmount used = full.trusted + full.pending - avoiding.trusted - avoiding.pending;
    if (avoiding.trusted <= 0 || used <= 0) throw std::runtime_error("empty totals");
    UniValue reply;
    row->executor(request, reply, true);
    if (reply["mine"]["used"].getValStr() != AmountToUniValue(used).getValStr()) throw std::runtime_error("used differs");

    double rpc_seconds = 0, direct_seconds = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        UniValue result;
        row->executor(request, result, true);
        rpc_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();

        start = BenchClock::now();
        const CWallet::BalanceTotals a = wallet->ComputeBalances(0, true);
        const CWallet::BalanceTotals b = wallet->ComputeBalances(0, false);
        direct_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();

        if (a.trusted != avoiding.trusted || b.trusted != full.trusted) throw std::runtime_error("totals differ");
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    ReportTimings(state, "rpc_ms", rpc_seconds, "direct_ms", direct_seconds, "rpc_pct",
                  TimeRatio(direct_seconds, rpc_seconds, 100));
    state.SetItemsProcessed(state.iterations() * 2 * WALLET_BENCH_TXS);
    RemoveWallet(wallet, std::nullopt);
    wallet->WalletDatabaseRef().CloseStore();
}

} // namespace

BENCHMARK(WalletRpcBalanceVsComputeBalances)->Unit(benchmark::kMillisecond)->UseRealTime();
