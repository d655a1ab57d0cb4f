// Coins cache operations over a million coins, and the context-free
// transaction check at several input counts.
#include <arith_uint256.h>
#include <coins.h>
#include <consensus/tx_check.h>
#include <consensus/validation.h>
#include <primitives/transaction.h>

#include <benchmark/benchmark.h>

#include <map>

namespace {

// Takes a coins cache through adding, looking up, half spending and flushing a million coins, and
// separately times the sanity check on one transaction built ahead for each input count.
constexpr uint32_t NUM_COINS = 1000000;

// Eight outputs share a transaction: i = 17 gives hash number 3, output 1. Adding 1 keeps the
// first hash from being zero.
COutPoint BenchOutpoint(uint32_t i) { return COutPoint(ArithToUint256(arith_uint256(i / 8 + 1)), i % 8); }

/** Bottom view that accepts a flush and keeps nothing. */
class SinkView : public CCoinsView
{
public:
    bool BatchWrite(CCoinsMap& map, const uint256&, const std::shared_ptr<mw::CoinsViewCache>&) override
    {
        // Emptying the map drops the flushed entries, and returning true reports success to the
        // cache above.
        map.clear();
        return true;
    }
};

Coin BenchCoin() { return Coin(CTxOut(5000, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 7) << OP_EQUALVERIFY << OP_CHECKSIG), 10, false); }

void CoinsAddFetchSpendFlush(benchmark::State& state)
{
    for (auto _ : state) {
        SinkView sink;
        CCoinsViewCache cache(&sink);
        for (uint32_t i = 0; i < NUM_COINS; ++i) cache.AddCoin(BenchOutpoint(i), BenchCoin(), false);
        size_t found = 0;
        // Counting unspent coins uses each lookup's result, so the compiler cannot drop the loop.
        for (uint32_t i = 0; i < NUM_COINS; ++i) found += !cache.CoinAt(BenchOutpoint(i)).IsSpent();
        // Spends every second coin, 500,000 in all, so the flush meets both spent and unspent
        // entries.
        for (uint32_t i = 0; i < NUM_COINS; i += 2) cache.SpendOutput(BenchOutpoint(i));
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(cache.TotalMemoryUsage());
        cache.FlushToBase();
    }
    state.SetItemsProcessed(state.iterations() * NUM_COINS);
}
BENCHMARK(CoinsAddFetchSpendFlush)->Unit(benchmark::kMillisecond)->Iterations(3);

void CheckTxSanityInputs(benchmark::State& state)
{
    CMutableTransaction mtx;
    for (int64_t i = 0; i < state.range(0); ++i) {
        // The outpoints have to differ, since a repeated input would make the check fail instead
        // of passing in full.
        mtx.vin.emplace_back(BenchOutpoint(i), CScript() << std::vector<unsigned char>(72, 1) << std::vector<unsigned char>(33, 2));
    }
    mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
    mtx.vout.emplace_back(2000, CScript() << OP_TRUE);
    const CTransaction tx(mtx);
    for (auto _ : state) {
        TxValidationState vs;
        benchmark::DoNotOptimize(CheckTxSanity(tx, vs));
    }
}
BENCHMARK(CheckTxSanityInputs)->Arg(1)->Arg(100)->Arg(2000);

} // namespace
