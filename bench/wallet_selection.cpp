// Coin selection through the wallet: CWallet::SelectInputCoins over 10^4
// confirmed coins of a wallet (the first round's filter and the solver over
// the grouping and pricing the wallet shares between attempts over the same
// coins; round 1 succeeds) against the bare solver over the groups that round
// hands it, prepared outside the timed part. WalletSelectionBareSolver/<solver>
// reports "wallet_ratio", WalletSelection/<solver>'s time over its own
// (target <= 1.5 for bnb). The chain interface is a stub without a mempool.
#include <chainparams.h>
#include <key.h>
#include <random.h>
#include <script/standard.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/outputcoin.h>
#include <wallet/selection_params.h>
#include <wallet/test/stub_chain.h>
#include <wallet/wallet.h>
#include <wallet/wallet_create.h>

#include <test/util/ecc.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

using namespace wallet;

namespace {

// Times coin selection twice for each solver, BnB and knapsack: once through the wallet and once
// as a direct solver call. Both routes take their coins, targets and parameters from one fixture,
// built on first use and kept for the rest of the process. The wallet route leaves its mean time
// in a shared map keyed by solver, and the direct route reads it to work out the ratio. The wallet
// benchmark therefore has to run before the direct one of the same solver, or no ratio is
// reported.
constexpr size_t COINS = 10000;

struct Setup {
    // The wallet receives a pointer to this, so it is declared first and destroyed after the
    // wallet.
    wallet_test::StubChain chain;
    std::unique_ptr<CWallet> wallet;
    std::vector<COutputCoin> coins;
    CAmount bnb_target{0};
    CAmount knapsack_target{0};
    SelectionParams bnb_params;
    SelectionParams knapsack_params;

    Setup()
    {
        SelectChainParams("regtest");
        EnsureEccStarted();
        wallet = std::make_unique<CWallet>(&chain, "bench", MakeDummyWalletDatabase());
        LOCK(wallet->m_wallet_mutex);
        wallet->CreateLegacyScriptPubKeyMan();
        CKey key;
        key.GenerateFresh(true);
        if (!wallet->FindLegacyScriptPubKeyMan()->AddKeyPubKey(key, key.GetPubKey())) throw std::runtime_error("key");
        const CScript script = ScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));

        // One received coin per transaction, each from somebody else.
        FastRandomContext rng(uint256::ONE);
        CAmount total = 0;
        CAmount middle_value = 0;
        int input_bytes = -1;
        for (size_t i = 0; i < COINS; ++i) {
            CMutableTransaction mtx;
            // The running index keeps the inputs distinct. Without it, two transactions with the
            // same random amount would share a txid and collapse into one wallet entry.
            mtx.vin.emplace_back(COutPoint(uint256::ONE, uint32_t(i)));
            // Amounts run from 100000 to 10099998 and, with the fixed seed, repeat from run to
            // run.
            mtx.vout.emplace_back(100000 + 2 * CAmount(rng.randrange(5000000)), script);
            total += mtx.vout[0].nValue;
            if (i == COINS / 2) middle_value = mtx.vout[0].nValue;
            const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
            uint256 id;
            wallet->LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
                wtx.tx = tx;
                id = wtx.GetHash();
                return true;
            });
            // Every coin pays the same script, so one measured size serves them all; a negative
            // result is tried again with the next coin and, if it persists, caught after the loop.
            if (input_bytes < 0) input_bytes = CalculateMaximumSignedInputSize(tx->vout[0], *wallet, false);
            const CWalletTx& wtx = wallet->mapWallet.at(id);
            coins.emplace_back(COutput{&wtx, 0, 10, input_bytes, true, true, false, true, id, wtx.CachedDebit(OWN_ALL) > 0});
        }
        if (input_bytes <= 0) throw std::runtime_error("input size");

        bnb_params.fee_rate = CFeeRate(10000);
        bnb_params.long_term_fee_rate = CFeeRate(5000);
        bnb_params.discard_fee_rate = CFeeRate(10000);
        bnb_params.change_input_bytes = 68;
        bnb_params.change_output_bytes = 31;
        bnb_params.base_bytes = 11 + 31;
        // One coin of the middle of the pool pays the target exactly.
        const CAmount middle = middle_value - bnb_params.fee_rate.GetFee(uint64_t(input_bytes));
        // Example: with a 68-byte input and a middle coin of 5000000, its input costs 680, leaving
        // 4999320; the 42 base bytes cost 420, so the target is 4998900. The solver adds the 420
        // back and meets 4999320 exactly.
        bnb_target = middle - bnb_params.fee_rate.GetFee(bnb_params.base_bytes);
        knapsack_params.try_bnb = false;
        // The total is at least 10^9, so this target is at least 333333334 and takes 34 coins or
        // more, as none exceeds 10099998.
        knapsack_target = total / 3 + 1;
    }
};

Setup& Get()
{
    // Built by the first caller, ahead of its timing loop, so filling the wallet is not measured.
    static Setup setup;
    return setup;
}

//! The time of an attempt through the wallet, per solver, for the bare solver's ratio.
std::map<bool, double> g_wallet_seconds;

void ThroughWallet(benchmark::State& state, bool bnb)
{
    Setup& s = Get();
    const CoinSelectionControl cc;
    const SelectionParams& params = bnb ? s.bnb_params : s.knapsack_params;
    const CAmount target = bnb ? s.bnb_target : s.knapsack_target;
    double seconds = 0;
    for (auto _ : state) {
        std::set<CInputCoin> chosen;
        CAmount value = 0;
        bool bnb_used = false;
        LOCK(s.wallet->m_wallet_mutex);
        // The clock starts once the lock is held and the empty outputs exist, leaving both out of
        // the ratio.
        const auto start = std::chrono::steady_clock::now();
        if (!s.wallet->SelectInputCoins(s.coins, target, chosen, value, cc, params, bnb_used)) throw std::runtime_error("selection failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(chosen);
    }
    // The library may call this function several times with growing iteration counts; the last
    // call's mean stays.
    g_wallet_seconds[bnb] = seconds / double(state.iterations());
}

void BareSolver(benchmark::State& state, bool bnb)
{
    Setup& s = Get();
    const SelectionParams& params = bnb ? s.bnb_params : s.knapsack_params;
    std::vector<OutputGroup> groups;
    {
        LOCK(s.wallet->m_wallet_mutex);
        for (OutputGroup& group : s.wallet->GroupSpendableOutputs(s.coins, true, 25)) {
            if (bnb) {
                // Rates are applied before the filter, because whether a coin is worth more than
                // its own fee depends on them. Knapsack gets the groups unpriced.
                group.ApplyFeeRates(params.fee_rate, params.long_term_fee_rate);
                group = group.PositiveCoinsOnly();
            }
            groups.push_back(std::move(group));
        }
    }
    const CAmount cost_of_change = params.discard_fee_rate.GetFee(params.change_input_bytes) +
                                   params.fee_rate.GetCombinedFee(params.change_output_bytes, params.change_output_mweb_weight);
    const CAmount not_input_fees = params.fee_rate.GetCombinedFee(params.base_bytes, params.base_mweb_weight);
    std::vector<const OutputGroup*> pointers;
    // Pointers are taken only after groups is complete, since a push_back that reallocates would
    // leave them dangling.
    for (const OutputGroup& group : groups) pointers.push_back(&group);
    double seconds = 0;
    for (auto _ : state) {
        // Each pass gets a fresh copy, so any reordering by the solver does not carry over;
        // copying is untimed.
        std::vector<const OutputGroup*> pool = pointers;
        std::set<CInputCoin> chosen;
        CAmount value = 0;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = bnb ? SelectCoinsBnB(pool, s.bnb_target, cost_of_change, chosen, value, not_input_fees)
                            : SelectCoinsKnapsack(s.knapsack_target, pool, chosen, value);
        const auto end = std::chrono::steady_clock::now();
        if (!ok) throw std::runtime_error("solver failed");
        benchmark::DoNotOptimize(chosen);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        seconds += std::chrono::duration<double>(end - start).count();
    }
    const auto wallet = g_wallet_seconds.find(bnb);
    // Mean wallet time over mean solver time: 0.003 s against 200 iterations in 0.5 s gives 0.003
    // * 200 / 0.5 = 1.2.
    if (wallet != g_wallet_seconds.end() && seconds > 0) state.counters["wallet_ratio"] = wallet->second * double(state.iterations()) / seconds;
}

} // namespace

BENCHMARK_CAPTURE(ThroughWallet, bnb, true)->Name("WalletSelection/bnb")->Unit(benchmark::kMillisecond);
// Manual time makes the library report the solver span passed to SetIterationTime, without the
// pool copy.
BENCHMARK_CAPTURE(BareSolver, bnb, true)->Name("WalletSelectionBareSolver/bnb")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(ThroughWallet, knapsack, false)->Name("WalletSelection/knapsack")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareSolver, knapsack, false)->Name("WalletSelectionBareSolver/knapsack")->Unit(benchmark::kMillisecond)->UseManualTime();
