// Block generation: the nonce search of GrindAndSubmitBlock against bare
// scrypt hashing of the same header, and generatetodescriptor over JSON-RPC
// against assembling and processing the same number of blocks directly, each
// pair measured in the same run.
#include <chain.h>
#include <chainparams.h>
#include <miner.h>
#include <node/blockmanager.h>
#include <node/context.h>
#include <pow.h>
#include <rpc/mining.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <script/script.h>
#include <test/util/http_client.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_server.h>
#include <txmempool.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both the search budget and the bound of the bare loop, so the two timed spans cover equal work.
constexpr uint64_t HASHES = 2000;
//! A target no regtest header meets in practice: the search runs the whole budget.
constexpr uint32_t HARD_BITS = 0x1d00ffff;

// One template is built up front and copied for each iteration, which keeps assembly out of the
// two timed spans. The search runs first, then bare hashing of the header it worked on.
void MiningNonceSearchVsScrypt(benchmark::State& state)
{
    regtest::RegtestHarness h;
    CTxMemPool mempool;
    std::unique_ptr<CBlockTemplate> tmpl = BlockAssembler(::ChainstateActive(), mempool, h.Params(), {}).CreateNewBlock(CScript() << OP_TRUE);
    double grind_seconds = 0, raw_seconds = 0;
    for (auto _ : state) {
        CBlock block = tmpl->block;
        block.nBits = HARD_BITS;
        uint64_t budget = HASHES;
        unsigned int extra_nonce = 0;
        uint256 hash;
        auto start = Clock::now();
        // A true result means the search ended on a block, perhaps short of HASHES hashes. The
        // rates below would then be wrong, so the run is aborted.
        if (GrindAndSubmitBlock(g_chainman, block, budget, extra_nonce, hash)) throw std::runtime_error("block found");
        grind_seconds += SecondsSince(start);

        // Taken after the search, so the bare loop hashes the fields the search left in the block;
        // only the nonce starts again at 0.
        CBlockHeader header = block.GetBlockHeader();
        header.nNonce = 0;
        start = Clock::now();
        for (uint64_t i = 0; i < HASHES; ++i) {
            benchmark::DoNotOptimize(header.ComputeScryptHash());
            ++header.nNonce;
        }
        raw_seconds += SecondsSince(start);
    }
    const double hashes = double(state.iterations()) * HASHES;
    state.counters["grind_hashes_per_s"] = hashes / grind_seconds;
    state.counters["scrypt_hashes_per_s"] = hashes / raw_seconds;
    // Both sides did the same number of hashes, so the ratio of the rates reduces to the inverse
    // ratio of the times: 1.9 s bare against 2.0 s searching gives 0.95, and 1 would mean no
    // overhead.
    state.counters["grind_to_scrypt"] = raw_seconds / grind_seconds;
}

constexpr int BLOCKS = 100;

void MiningGenerateOverRpcVsDirect(benchmark::State& state)
{
    // The benchmark library may call this function more than once, while g_rpc_table is global;
    // the static initializer registers the commands on the first call only.
    static const bool registered = [] {
        RegisterMiningCommands(g_rpc_table);
        return true;
    }();
    (void)registered;

    double rpc_seconds = 0, direct_seconds = 0, search_seconds = 0;
    for (auto _ : state) {
        // A new harness for each iteration restarts the chain, which the height checks of 100 and
        // then 200 depend on.
        regtest::RegtestHarness h;
        TestRpcServer server({"-datadir=" + fs::PathToString(h.DataDir())});
        server.Node().mempool = std::make_unique<CTxMemPool>();
        server.Node().chainman = &g_chainman;
        std::string cookie;
        {
            std::ifstream cookie_file(h.DataDir() / "regtest" / ".cookie");
            std::getline(cookie_file, cookie);
        }
        {
            HttpClient client(server.Port());
            // The x delimiter is needed because the text contains a closing parenthesis followed
            // by a quote, which would end a plain raw string. The params come out as
            // [100,"raw(51)"], and 0x51 is OP_TRUE, the script the direct half pays to.
            const std::string body = R"({"method":"generatetodescriptor","params":[)" + std::to_string(BLOCKS) +
                                     R"x(,"raw(51)"],"id":1})x";
            const auto start = Clock::now();
            const auto reply = client.Post("/", HttpClient::BasicAuth(cookie), body);
            rpc_seconds += SecondsSince(start);
            if (!reply || reply->status != 200) throw std::runtime_error("generatetodescriptor failed");
        }
        const int height = WITH_LOCK(g_chain_mutex, return ChainActive().Height());
        if (height != BLOCKS) throw std::runtime_error("wrong height after generatetodescriptor");

        // The same number of blocks assembled and processed directly; the nonce search is timed apart.
        CTxMemPool& mempool = *server.Node().mempool;
        for (int i = 0; i < BLOCKS; ++i) {
            auto start = Clock::now();
            std::unique_ptr<CBlockTemplate> tmpl = BlockAssembler(::ChainstateActive(), mempool, Params(), {}).CreateNewBlock(CScript() << OP_TRUE);
            direct_seconds += SecondsSince(start);
            auto block = std::make_shared<CBlock>(tmpl->block);
            unsigned int extra_nonce = 0;
            start = Clock::now();
            {
                // The lock covers only the step that reads the tip and is released before the
                // nonce loop. The extra nonce goes in first because it alters the coinbase, and so
                // the header that the loop hashes.
                LOCK(g_chain_mutex);
                IncrementExtraNonce(*block, ChainActive().Tip(), extra_nonce);
            }
            while (!CheckProofOfWorkBits(block->ComputeScryptHash(), block->nBits, Params().GetConsensus())) ++block->nNonce;
            search_seconds += SecondsSince(start);
            start = Clock::now();
            if (!g_chainman.ProcessNewBlock(Params(), block, true, nullptr)) throw std::runtime_error("block refused");
            direct_seconds += SecondsSince(start);
        }
        if (WITH_LOCK(g_chain_mutex, return ChainActive().Height()) != 2 * BLOCKS) throw std::runtime_error("wrong height after direct blocks");
    }
    const double blocks = double(state.iterations()) * BLOCKS;
    state.counters["rpc_ms_per_block"] = 1000 * rpc_seconds / blocks;
    state.counters["direct_ms_per_block"] = 1000 * direct_seconds / blocks;
    state.counters["search_ms_per_block"] = 1000 * search_seconds / blocks;
    state.counters["rpc_to_direct"] = rpc_seconds / direct_seconds;
    // The RPC call includes its own nonce search, so this ratio sets it against both direct parts:
    // 1.2 s over 0.8 s plus 0.3 s gives 1.09, where rpc_to_direct would show 1.5.
    state.counters["rpc_to_direct_and_search"] = rpc_seconds / (direct_seconds + search_seconds);
}

} // namespace

BENCHMARK(MiningNonceSearchVsScrypt)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
// The reported time is wall time for a whole iteration, harness and server setup included; the
// split between the two paths is found only in the counters.
BENCHMARK(MiningGenerateOverRpcVsDirect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
