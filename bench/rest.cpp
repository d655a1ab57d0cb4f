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

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

//! One-input, one-output P2WPKH spends in the large block: about 190 bytes each.
constexpr uint32_t SPENDS = 5300;
constexpr int REQUESTS_PER_ITERATION = 40;

/** Mines a fan-out of SPENDS outputs, then a block spending each of them; the large block's entry. */
const CBlockIndex* MineLargeBlock(regtest::RegtestHarness& h)
{
    h.MineTo(101);
    const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
    const CAmount each = (coin.amount - 1'000'000) / SPENDS;
    regtest::BlockContents fanout;
    fanout.txs.push_back(h.Spend(coin, std::vector<CTxOut>(SPENDS, CTxOut(each, h.KeyScript()))));
    fanout.fees = coin.amount - CAmount(SPENDS) * each;
    const CBlockIndex* fanout_block = h.MineBlock(fanout);
    const uint256 fanout_txid = CTransaction(fanout.txs[0]).GetHash();
    regtest::BlockContents spends;
    for (uint32_t o = 0; o < SPENDS; ++o) {
        spends.txs.push_back(h.Spend({COutPoint(fanout_txid, o), each, fanout_block->nHeight}, {CTxOut(each - 1000, h.KeyScript())}));
    }
    spends.fees = CAmount(SPENDS) * 1000;
    return h.MineBlock(spends);
}

void RestBlockBinaryVsDirectRead(benchmark::State& state)
{
    regtest::RegtestHarness h;
    const CBlockIndex* large = MineLargeBlock(h);
    TestRpcServer server({"-datadir=" + fs::PathToString(h.DataDir())}, {}, true,
                         {[](const util::Ref& context) { StartREST(context); }, [] { UnregisterRestHandlers(); }});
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
                LOCK(g_chain_mutex);
                if (!ReadBlockFromDisk(block, large, consensus)) throw std::runtime_error("block read failed");
            }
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
    state.counters["rest_to_direct"] = direct_seconds / rest_seconds;
    state.counters["failures"] = failures;
}

} // namespace

BENCHMARK(RestBlockBinaryVsDirectRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
