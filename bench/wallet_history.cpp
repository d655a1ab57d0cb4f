// listtransactions "*" 10 run in process on a loaded wallet of 10^4
// transactions against the same call on a loaded wallet of 100 transactions
// over the same regtest chain, in one run. A page of the newest entries should
// not depend on the length of the history. Reports large_ms, small_ms (per
// call) and large_per_small = large / small.
#include <chain.h>
#include <interfaces/chain.h>
#include <key.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <script/standard.h>
#include <util/ref.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_history.h>
#include <wallet/wallet.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>
#include <univalue.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

// This must not be smaller than PAGE, because TimeCall rejects a result that does not fill the
// page.
constexpr int SMALL_WALLET_TXS = 100;
constexpr int PAGE = 10;

/** Files num_txs confirmed transactions, each paying the foreign script and one of the own scripts. */
void LoadPayments(CWallet& wallet, const std::vector<CScript>& own, const CScript& foreign, int num_txs,
                  const BenchChainWallet& setup)
{
    // The lock is held over the whole loop, so the payments are loaded as one uninterrupted
    // series.
    LOCK(wallet.m_wallet_mutex);
    for (int i = 0; i < num_txs; ++i) {
        CMutableTransaction mtx;
        // Each transaction spends a different output index, so no two in a wallet conflict by
        // spending the same coin.
        mtx.vin.emplace_back(COutPoint(uint256::ONE, uint32_t(i)));
        mtx.vout.emplace_back(1000, foreign);
        // The own scripts are used in rotation, so the list must not be empty. With 20 scripts,
        // transaction 37 pays 2037 to script 17.
        mtx.vout.emplace_back(2000 + i, own[i % own.size()]);
        LoadBenchTx(wallet, MakeTransactionRef(std::move(mtx)), i, setup.BlockFor(i));
    }
}

/** A second legacy wallet on the same chain, holding the given number of own keys, synced to the tip. */
std::shared_ptr<CWallet> SecondWallet(BenchChainWallet& setup, const std::string& name, int num_keys, std::vector<CScript>& own)
{
    // The name is also the file name in the setup's directory, so it must differ from that of any
    // other wallet there.
    auto wallet = std::make_shared<CWallet>(setup.chain.get(), name, NewWalletDatabase(DatabaseKind::SQLite, setup.dir.path() / name));
    LOCK(wallet->m_wallet_mutex);
    wallet->CreateLegacyScriptPubKeyMan();
    LegacyScriptPubKeyMan& keys = *wallet->FindLegacyScriptPubKeyMan();
    for (int i = 0; i < num_keys; ++i) {
        CKey key;
        key.GenerateFresh(true);
        const CScript script = ScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
        // The script is added along with the key because a legacy wallet recognizes a witness
        // output as its own only when it knows that script too. Scripts are appended to the
        // caller's list, which is not cleared first.
        if (!keys.AddKeyPubKey(key, key.GetPubKey()) || !keys.AddCScript(script)) throw std::runtime_error("key");
        own.push_back(script);
    }
    const CBlockIndex* tip = setup.h.Tip();
    // Height and hash are taken from the same block, so the wallet's idea of the last processed
    // block is consistent and matches the chain.
    wallet->m_last_block_processed_height = tip->nHeight;
    wallet->m_last_block_processed_hash = tip->GetBlockHash();
    return wallet;
}

// The clock is read before the size check, so only the command itself is timed. A result of any
// length other than PAGE throws, which keeps a short or empty page from passing as a fast one.
double TimeCall(const CRPCCommand& row, const JSONRPCRequest& request)
{
    const auto start = BenchClock::now();
    UniValue result;
    row.executor(request, result, true);
    const double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
    if (result.size() != size_t(PAGE)) throw std::runtime_error("page size");
    benchmark::DoNotOptimize(result);
    return seconds;
}

void ListTransactionsPageLargeVsSmallWallet(benchmark::State& state)
{
    BenchChainWallet setup(WALLET_BENCH_HEIGHT, WALLET_BENCH_KEYS);
    const std::shared_ptr<CWallet>& large = setup.shared;
    LoadPayments(*large, setup.own, setup.foreign, WALLET_BENCH_TXS, setup);
    std::vector<CScript> small_own;
    const std::shared_ptr<CWallet> small = SecondWallet(setup, "small", 20, small_own);
    LoadPayments(*small, small_own, setup.foreign, SMALL_WALLET_TXS, setup);
    if (!AddWallet(large) || !AddWallet(small)) throw std::runtime_error("add");

    const CRPCCommand* row = &CommandRow(HistoryRPCCommands(), "listtransactions");
    const util::Ref context;
    auto make_request = [&](const std::string& name) {
        JSONRPCRequest request(context);
        request.m_method = "listtransactions";
        // Two wallets are loaded at once, so the request path has to say which one the command
        // should use.
        request.m_uri = "/wallet/" + name;
        request.m_params = UniValue(UniValue::VARR);
        request.m_params.push_back("*");
        request.m_params.push_back(PAGE);
        return request;
    };
    const JSONRPCRequest large_request = make_request(large->m_wallet_name);
    const JSONRPCRequest small_request = make_request("small");
    // One untimed call per wallet takes first-use costs out of the reported times.
    TimeCall(*row, large_request);
    TimeCall(*row, small_request);

    double large_seconds = 0, small_seconds = 0;
    // The two calls alternate within each iteration, so a slow spell on the machine tends to
    // affect both sums alike.
    for (auto _ : state) {
        large_seconds += TimeCall(*row, large_request);
        small_seconds += TimeCall(*row, small_request);
    }
    // The ratio uses the summed times: 3 seconds against 2 seconds gives 1.5, and a value near 1
    // means the history's length hardly matters.
    ReportTimings(state, "large_ms", large_seconds, "small_ms", small_seconds, "large_per_small",
                  TimeRatio(large_seconds, small_seconds));
    // Each iteration fetches two pages, so 50 iterations count as 1,000 entries.
    state.SetItemsProcessed(state.iterations() * 2 * PAGE);
    // Both wallets are taken off the list of loaded wallets before their stores are closed, so no
    // command can pick up a wallet with a closed store.
    RemoveWallet(small, std::nullopt);
    RemoveWallet(large, std::nullopt);
    small->WalletDatabaseRef().CloseStore();
    large->WalletDatabaseRef().CloseStore();
}

} // namespace

BENCHMARK(ListTransactionsPageLargeVsSmallWallet)->Unit(benchmark::kMillisecond)->UseRealTime();
