// The listunspent command run in process on a loaded wallet with 10^4
// confirmed own outputs, against CWallet::CollectSpendableCoins alone with the
// same bounds on the same wallet, in one run. Reports rpc_ms, collect_ms (per
// round) and collect_pct = 100 * collect / rpc (100: building the entries
// costs nothing beyond collecting the coins).
#include <amount.h>
#include <rpc/server.h>
#include <util/ref.h>
#include <wallet/coincontrol.h>
#include <wallet/loadedwallets.h>
#include <wallet/outputcoin.h>
#include <wallet/rpc_coins.h>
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

void ListUnspentVsCollectSpendableCoins(benchmark::State& state)
{
    BenchChainWallet setup(WALLET_BENCH_HEIGHT, WALLET_BENCH_KEYS);
    const std::shared_ptr<CWallet>& wallet = setup.shared;
    // No transaction spends another: every own output stays unspent, all confirmed.
    LoadSpendChain(setup, WALLET_BENCH_TXS, WALLET_BENCH_TXS, WALLET_BENCH_TXS);
    if (!AddWallet(wallet)) throw std::runtime_error("add");

    const CRPCCommand* row = &CommandRow(CoinsRPCCommands(), "listunspent");
    const util::Ref context;
    JSONRPCRequest request(context);
    request.m_method = "listunspent";
    request.m_params = UniValue(UniValue::VARR);

    CoinSelectionControl cc;
    cc.avoid_reuse = false;
    cc.min_depth = 1;
    cc.max_depth = DEFAULT_MAX_DEPTH;
    const auto collect = [&] {
        std::vector<COutputCoin> coins;
        LOCK(wallet->m_wallet_mutex);
        wallet->CollectSpendableCoins(coins, /*only_safe=*/false, &cc, 0, MAX_MONEY, MAX_MONEY, 0);
        return coins.size();
    };

    UniValue reply;
    row->executor(request, reply, true);
    if (reply.size() != size_t(WALLET_BENCH_TXS) || collect() != size_t(WALLET_BENCH_TXS)) {
        throw std::runtime_error("not every output listed");
    }

    double rpc_seconds = 0, collect_seconds = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        UniValue result;
        row->executor(request, result, true);
        rpc_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();

        start = BenchClock::now();
        const size_t count = collect();
        collect_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();

        if (result.size() != count) throw std::runtime_error("counts differ");
        benchmark::DoNotOptimize(result);
    }
    ReportTimings(state, "rpc_ms", rpc_seconds, "collect_ms", collect_seconds, "collect_pct",
                  TimeRatio(collect_seconds, rpc_seconds, 100));
    state.SetItemsProcessed(state.iterations() * WALLET_BENCH_TXS);
    RemoveWallet(wallet, std::nullopt);
    wallet->WalletDatabaseRef().CloseStore();
}

} // namespace

BENCHMARK(ListUnspentVsCollectSpendableCoins)->Unit(benchmark::kMillisecond)->UseRealTime();
