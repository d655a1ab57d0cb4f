// Received amounts of a wallet of 10^4 transactions on a regtest chain:
// listreceivedbyaddress's tally (TallyReceivedAmounts, include_empty) against
// a walk over the same outputs that only finds each output's destination and
// its ownership, in one run. Reports received_ms, walk_ms (per pass) and
// received_per_walk = received / walk. Every transaction pays one of 200
// labelled wallet addresses and a foreign script.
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
#include <wallet/rpc_received.h>
#include <wallet/wallet.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>
#include <univalue.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {


// Builds the wallet once, then has each iteration time one tally and one walk back to back over
// the same loaded records, so both sums come from the same number of passes. Row and ownership
// counts are checked outside the timed spans, and a mismatch throws instead of reporting a figure
// for the wrong work.
void ReceivedByAddressVsOwnershipWalk(benchmark::State& state)
{
    // Labels repeat every 20 keys, so keys 3 and 23 share "l3"; a tally by address still keeps
    // them in separate rows.
    BenchChainWallet setup(WALLET_BENCH_HEIGHT, WALLET_BENCH_KEYS, [](CWallet& wallet, int i, const CKey&, const CScript& script) {
        CTxDestination dest;
        if (!DestinationFromScript(script, dest) || !wallet.SetAddressBookEntry(dest, "l" + std::to_string(i % 20), "receive")) {
            throw std::runtime_error("label");
        }
    });
    CWallet& wallet = setup.wallet;
    const std::vector<CScript>& own = setup.own;
    const CScript& foreign = setup.foreign;

    // Held to the end of the function, so the timed spans do not include a first acquisition of
    // this mutex.
    LOCK(wallet.m_wallet_mutex);
    for (int i = 0; i < WALLET_BENCH_TXS; ++i) {
        CMutableTransaction mtx;
        // A different outpoint index per transaction keeps the transactions from spending the same
        // input and gives each its own txid.
        mtx.vin.emplace_back(COutPoint(uint256::ONE, uint32_t(i)));
        mtx.vout.emplace_back(1000, foreign);
        // Amounts fall by one per transaction and stay positive: with 10^4 transactions the last
        // pays 90001.
        mtx.vout.emplace_back(100000 - i, own[i % WALLET_BENCH_KEYS]);
        LoadBenchTx(wallet, MakeTransactionRef(std::move(mtx)), i, setup.BlockFor(i));
    }

    // Positional arguments as the command takes them: a minimum of 1 confirmation, then
    // include_empty.
    UniValue params(UniValue::VARR);
    params.push_back(1);
    params.push_back(true);
    if (TallyReceivedAmounts(wallet, params, /*by_label=*/false).size() != size_t(WALLET_BENCH_KEYS)) throw std::runtime_error("rows");

    double received_seconds = 0, walk_seconds = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        const UniValue rows = TallyReceivedAmounts(wallet, params, /*by_label=*/false);
        received_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();
        benchmark::DoNotOptimize(rows.size());

        size_t owned = 0;
        start = BenchClock::now();
        for (const auto& [id, wtx] : wallet.mapWallet) {
            for (const CTxOutput& output : wtx.tx->GetAllOutputs()) {
                CTxDestination dest;
                // The destination is looked up first because the ownership test reads what that
                // call fills in.
                if (wallet.DestinationOfOutput(output, dest) && wallet.OwnershipOfDestination(dest) != OWN_NONE) ++owned;
            }
        }
        walk_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();
        // Just one of the two outputs in each transaction is the wallet's, so the count must equal
        // the number of transactions.
        if (owned != size_t(WALLET_BENCH_TXS)) throw std::runtime_error("walk");
    }
    // A tally of 30 ms against a walk of 20 ms gives 1.5; lower is better for the tally.
    ReportTimings(state, "received_ms", received_seconds, "walk_ms", walk_seconds, "received_per_walk",
                  TimeRatio(received_seconds, walk_seconds));
    state.SetItemsProcessed(state.iterations() * WALLET_BENCH_TXS);
    wallet.WalletDatabaseRef().CloseStore();
}

} // namespace

BENCHMARK(ReceivedByAddressVsOwnershipWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
