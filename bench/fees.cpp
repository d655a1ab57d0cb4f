// The fee estimator on a history of 2,100 synthetic blocks (20 transactions
// each, rates spread over the buckets, cheaper ones waiting longer). Each
// benchmark with a baseline times both in alternation within every
// iteration, so that both see the same machine load; "ratio" is estimator
// time / baseline time:
// - FeeProcessConnectedBlock: a block confirming 3,000 tracked transactions
//   (reported; tracking them is outside the timing);
// - FeeEstimateSmartFeeRate/<target>: a conservative smart estimate against
//   one long-horizon scan for target 1, the longest single scan (target <= 11);
// - FeeFileWriteRead: the crash-safe write of fee_estimates.dat and a read
//   into a fresh estimator, against writing the same bytes to a file with
//   fdatasync and reading them back (target <= 2).
#include <policy/fees.h>
#include <streams.h>
#include <test/util/fee_estimator.h>
#include <test/util/tempdir.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using fee_test::FeeBlockSimulation;

constexpr int HISTORY_BLOCKS = 2100;
constexpr int TXS_PER_BLOCK = 20;
constexpr int BLOCK_TXS = 3000;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/** A rate between 1,000 and 1,000,000 per 1000 bytes, log-uniform, and its wait: cheaper waits longer. */
std::pair<CAmount, unsigned int> Draw(std::mt19937_64& rng)
{
    const double exponent = 3 + 3 * std::uniform_real_distribution<double>(0, 1)(rng);
    const CAmount rate = CAmount(std::pow(10.0, exponent));
    const unsigned int delay = 1 + unsigned((6 - exponent) * 8) + unsigned(rng() % 4);
    return {rate, delay};
}

/** An estimator after the whole history. */
FeeBlockSimulation& History()
{
    static FeeBlockSimulation* sim = [] {
        auto* s = new FeeBlockSimulation();
        std::mt19937_64 rng(7);
        for (int block = 0; block < HISTORY_BLOCKS; ++block) {
            for (int i = 0; i < TXS_PER_BLOCK; ++i) {
                const auto [rate, delay] = Draw(rng);
                s->Enter(rate, delay);
            }
            s->Mine();
        }
        return s;
    }();
    return *sim;
}

void FeeProcessConnectedBlock(benchmark::State& state)
{
    FeeBlockSimulation sim;
    std::mt19937_64 rng(11);
    for (int block = 0; block < 200; ++block) {
        for (int i = 0; i < TXS_PER_BLOCK; ++i) {
            const auto [rate, delay] = Draw(rng);
            sim.Enter(rate, delay);
        }
        sim.Mine();
    }
    for (auto _ : state) {
        std::vector<CTxMemPoolEntry> entries;
        entries.reserve(BLOCK_TXS);
        for (int i = 0; i < BLOCK_TXS; ++i) {
            entries.push_back(sim.NewEntry(Draw(rng).first, sim.height));
            sim.estimator.processTransaction(entries.back(), true);
        }
        std::vector<const CTxMemPoolEntry*> block;
        for (const CTxMemPoolEntry& e : entries) block.push_back(&e);
        const auto start = Clock::now();
        sim.estimator.processConnectedBlock(++sim.height, block);
        state.SetIterationTime(Seconds(start));
    }
    state.SetItemsProcessed(int64_t(BLOCK_TXS) * state.iterations());
}

void FeeEstimateSmartFeeRate(benchmark::State& state)
{
    const CBlockPolicyEstimator& estimator = History().estimator;
    const int target = int(state.range(0));
    FeeEstimateCalc calc;
    if (estimator.estimateSmartFeeRate(target, &calc, true) == CFeeRate(0) || calc.returnedTarget != target) {
        state.SkipWithError("no estimate for the target");
        return;
    }
    constexpr int CALLS = 20;
    double smart_seconds = 0, scan_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < CALLS; ++i) benchmark::DoNotOptimize(estimator.estimateSmartFeeRate(target, &calc, true));
        const double seconds = Seconds(start);
        start = Clock::now();
        for (int i = 0; i < CALLS; ++i) {
            benchmark::DoNotOptimize(estimator.estimateRawFee(1, 0.95, FeeEstimateHorizon::LONG_HALFLIFE));
        }
        scan_seconds += Seconds(start);
        smart_seconds += seconds;
        state.SetIterationTime(seconds / CALLS);
    }
    state.counters["scan_us"] = 1e6 * scan_seconds / CALLS / double(state.iterations());
    state.counters["ratio"] = smart_seconds / scan_seconds;
}

void FeeFileWriteRead(benchmark::State& state)
{
    const CBlockPolicyEstimator& estimator = History().estimator;
    TempDir dir;
    const fs::path path = dir.path() / FEE_ESTIMATES_FILENAME;
    const fs::path plain = dir.path() / "plain.dat";
    CDataStream bytes(STREAM_TYPE_DISK, 0);
    if (!estimator.Write(bytes)) {
        state.SkipWithError("serialization failed");
        return;
    }
    std::vector<char> back(bytes.size());

    double file_seconds = 0, raw_seconds = 0, read_seconds = 0;
    for (auto _ : state) {
        auto loaded = std::make_unique<CBlockPolicyEstimator>();
        auto start = Clock::now();
        if (!WriteFeeEstimates(estimator, path)) state.SkipWithError("write failed");
        const auto written = Clock::now();
        if (!ReadFeeEstimates(*loaded, path)) state.SkipWithError("read failed");
        const double seconds = Seconds(start);
        read_seconds += Seconds(written);

        start = Clock::now();
        std::FILE* out = std::fopen(plain.c_str(), "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0 ||
            ::fdatasync(::fileno(out)) != 0) {
            state.SkipWithError("plain write failed");
        }
        if (out) std::fclose(out);
        std::FILE* in = std::fopen(plain.c_str(), "rb");
        if (!in || std::fread(back.data(), 1, back.size(), in) != back.size()) state.SkipWithError("plain read failed");
        if (in) std::fclose(in);
        raw_seconds += Seconds(start);
        benchmark::DoNotOptimize(back.data());

        file_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(bytes.size()) * state.iterations());
    state.counters["raw_ms"] = 1000 * raw_seconds / double(state.iterations());
    state.counters["read_ms"] = 1000 * read_seconds / double(state.iterations());
    state.counters["ratio"] = file_seconds / raw_seconds;
}

} // namespace

BENCHMARK(FeeProcessConnectedBlock)->Unit(benchmark::kMillisecond)->Iterations(50)->UseManualTime();
BENCHMARK(FeeEstimateSmartFeeRate)->Arg(2)->Arg(24)->Arg(144)->Arg(1008)->Unit(benchmark::kMicrosecond)->Iterations(100)->UseManualTime();
BENCHMARK(FeeFileWriteRead)->Unit(benchmark::kMillisecond)->Iterations(50)->UseManualTime();
