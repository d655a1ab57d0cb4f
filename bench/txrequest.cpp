// The transaction request tracker through one full cycle against an ordered
// set holding the same (peer, hash) keys.
//
// Ratio to read off one run:
//   TxRequestSetBaseline/n / TxRequestCycle/n   (target >= 0.10)
#include <txrequest.h>

#include <random.h>

#include <benchmark/benchmark.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int PEERS = 125;
constexpr int HASHES = 5000; // each peer at the per-peer cap

/**
 * The hashes of each peer. Argument 0: every peer announces the same 5,000 (125 announcements per hash, the
 * hard case for selection); 1: each peer its own 5,000.
 */
std::vector<std::vector<uint256>> Hashes(bool distinct)
{
    FastRandomContext rng{true};
    std::vector<std::vector<uint256>> ret(PEERS);
    for (int p = 0; p < PEERS; ++p) {
        if (!distinct && p > 0) {
            ret[p] = ret[0];
            continue;
        }
        for (int i = 0; i < HASHES; ++i) ret[p].push_back(rng.Draw256());
    }
    return ret;
}

/** Announce, advance, request the due ones, then every peer answers every hash. */
void TxRequestCycle(benchmark::State& state)
{
    const auto hashes = Hashes(state.range(0) != 0);
    for (auto _ : state) {
        TxRequestTracker tracker{true};
        for (int p = 0; p < PEERS; ++p) {
            for (const uint256& h : hashes[p]) tracker.NoteAnnouncement(p, GenTxid{true, h}, p % 8 == 0, 1s);
        }
        for (int p = 0; p < PEERS; ++p) {
            for (const GenTxid& g : tracker.DueRequests(p, 2s)) tracker.NoteRequested(p, g.GetHash(), 62s);
        }
        for (int p = 0; p < PEERS; ++p) {
            for (const uint256& h : hashes[p]) tracker.NoteResponse(p, h);
        }
        if (tracker.Size() != 0) state.SkipWithError("tracker not empty after the cycle");
    }
    state.SetItemsProcessed(state.iterations() * PEERS * HASHES);
}

void TxRequestSetBaseline(benchmark::State& state)
{
    const auto hashes = Hashes(state.range(0) != 0);
    for (auto _ : state) {
        std::set<std::pair<int64_t, uint256>> set;
        for (int p = 0; p < PEERS; ++p) {
            for (const uint256& h : hashes[p]) set.emplace(p, h);
        }
        for (int p = 0; p < PEERS; ++p) {
            for (const uint256& h : hashes[p]) set.erase({p, h});
        }
        benchmark::DoNotOptimize(set.size());
    }
    state.SetItemsProcessed(state.iterations() * PEERS * HASHES);
}

BENCHMARK(TxRequestCycle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TxRequestSetBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
