// /rest/block/<hash>.bin of a block of about 1 MB over one keep-alive
// connection, against reading the same block from disk and serializing it
// directly, in the same run.
#include <chain.h>
#include <chainparams.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <rest.h>
#include <streams.h>
#include <sync.h>
#include <test/util/http_client.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_server.h>
#include <validation.h>
#include <version.h>

#include "fanout_chain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

//! One-input, one-output P2WPKH spends in the large block: about 190 bytes each.
constexpr uint32_t SPENDS = 5300;
// With the five iterations set at registration, each side handles 5 * 40 = 200 blocks.
constexpr int REQUESTS_PER_ITERATION = 40;

void RestBlockBinaryVsDirectRead(benchmark::State& state)
{
    regtest::RegtestHarness h;
    h.MineTo(101);
    const CBlockIndex* large = MineSpendsBlock(h, SPENDS);
    // The REST handlers come and go with the server through this pair of start and stop callbacks.
    TestRpcServer server({"-datadir=" + fs::PathToString(h.DataDir())}, {}, true,
                         {[](const util::Ref& context) { StartREST(context); }, [] { UnregisterRestHandlers(); }});
    // The server has a node context of its own, so it is pointed at the global chain state before
    // the first request goes out.
    server.Node().chainman = &g_chainman;
    HttpClient client(server.Port());
    const std::string path = "/rest/block/" + large->GetBlockHash().ToHexText() + ".bin";
    const Consensus::Params& consensus = h.Params().GetConsensus();

    size_t block_bytes = 0;
    double rest_seconds = 0, direct_seconds = 0;
    int failures = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < REQUESTS_PER_ITERATION; ++i) {
            const auto reply = client.Request("GET", path);
            // A failed request stays in both the elapsed time and the request count, so rest_per_s
            // is comparable only while the failures counter reads 0.
            if (!reply || reply->status != 200) {
                ++failures;
                continue;
            }
            block_bytes = reply->body.size();
        }
        rest_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < REQUESTS_PER_ITERATION; ++i) {
            CBlock block;
            {
                // The lock spans the disk read alone; serialization below runs after it is
                // released.
                LOCK(g_chain_mutex);
                if (!ReadBlockFromDisk(block, large, consensus)) throw std::runtime_error("block read failed");
            }
            // Block and stream are new each round, so their allocations count towards the direct
            // time.
            CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
            ss << block;
            benchmark::DoNotOptimize(ss.size());
            benchmark::ClobberMemory();
        }
        direct_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double requests = double(state.iterations()) * REQUESTS_PER_ITERATION;
    state.counters["block_bytes"] = double(block_bytes);
    state.counters["rest_per_s"] = requests / rest_seconds;
    state.counters["direct_per_s"] = requests / direct_seconds;
    // Both sides do the same number of requests, so this equals rest_per_s / direct_per_s: 2 s
    // over REST against 1 s direct gives 0.5, and higher is better for REST.
    state.counters["rest_to_direct"] = direct_seconds / rest_seconds;
    state.counters["failures"] = failures;
}

} // namespace

// Wall time includes waiting for the server's reply, which this thread's CPU time would miss. The
// reported time spans both loops; the counters separate them.
BENCHMARK(RestBlockBinaryVsDirectRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
