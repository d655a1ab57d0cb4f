// Serving "getmwebutxos" for a block 10 below the tip, 4,096 outputs in the
// full form (message decoding, roll-back of a temporary view over the coins
// tip, segment assembly, lookups, reply), against its floor measured in the
// same run and in alternation: the roll-back of the same view plus the 4,096
// output lookups alone. "ratio" = floor time / serving time; target >= 0.65.
// Reported besides: the segment assembly alone and the reply built and
// serialized (assembly, lookups, writing), each after its own roll-back.
// The chain is built once and loaded again for each further repetition.
#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/validation.h>
#include <mw/mmr/Segment.h>
#include <mw/node/CoinsView.h>
#include <net.h>
#include <net_mweb_serving.h>
#include <net_processing.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <protocol.h>
#include <script/standard.h>
#include <streams.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <txmempool.h>
#include <validation.h>
#include <version.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int OUTPUT_BLOCKS = 8;
constexpr int OUTPUTS_PER_BLOCK = 520;

/** A block pegging in one mature coinbase, split into the given number of MWEB outputs. */
regtest::BlockContents SplitPegIn(regtest::RegtestHarness& chain, int outputs)
{
    regtest::BlockContents contents;
    const regtest::SpendableOutput coin = chain.TakeMatureCoinbase();
    const CAmount pegin = coin.amount - 1000;
    const uint64_t each = static_cast<uint64_t>(pegin - 100000) / outputs;
    std::vector<nodetest::WalletCoin> created;
    const mw::Transaction::CPtr tx = chain.MwebWallet().Pay({}, std::vector<uint64_t>(outputs, each), created, pegin);
    const mw::Hash& kernel_id = tx->GetKernels().front().GetKernelID();
    contents.txs.push_back(chain.Spend(coin, {CTxOut(pegin, PegInScriptFor(kernel_id))}));
    contents.mweb_txs.emplace_back(tx, std::vector<PegInCoin>{PegInCoin(pegin, kernel_id)});
    contents.fees = 1000 + pegin - static_cast<CAmount>(each) * outputs;
    return contents;
}

/** The chain's data directory, built by the first repetition and loaded by the others. */
const fs::path& StoredChainDir()
{
    static const TempDir dir;
    return dir.path();
}

void MwebGetUtxos4096(benchmark::State& state)
{
    static bool built = false;
    regtest::RegtestHarness chain(StoredChainDir());
    SetBlockIndexCheck(false); // the consistency walk would dominate
    if (!built) {
        chain.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
        for (int i = 0; i < OUTPUT_BLOCKS; i++) chain.MineBlock(SplitPegIn(chain, OUTPUTS_PER_BLOCK));
        chain.Mine(MAX_MWEB_LEAFSET_DEPTH);
        chain.Flush();
        built = true;
    }
    const CBlockIndex* target = WITH_LOCK(g_chain_mutex, return chain.Tip()->GetAncestor(chain.Tip()->nHeight - MAX_MWEB_LEAFSET_DEPTH));
    MockTimeGuard time(chain.Tip()->GetBlockTime() + 10);

    CConnman connman{1, 2};
    CTxMemPool pool;
    std::unique_ptr<PeerManager> peerman = PeerManager::Create(connman, nullptr, nullptr, g_chainman, pool);
    CNode* node = new CNode(0, ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB), 0, INVALID_SOCKET, CAddress(), 0, 1,
                            CAddress(), "bench", ConnectionType::INBOUND, false);
    peerman->InitializeNode(node);
    node->nPeerVersion = PROTOCOL_VERSION;
    node->nCommonVersion = PROTOCOL_VERSION;
    node->fHandshakeDone = true;

    // Leaf 0 is the harness's first peg-in; the split outputs follow.
    const GetMwebUtxosRequest req{target->GetBlockHash(), 1, MAX_MWEB_UTXOS_PER_REQUEST, OUTPUT_FORMAT_FULL};
    std::vector<unsigned char> request;
    CVectorWriter(STREAM_TYPE_NETWORK, PROTOCOL_VERSION, request, 0, req);
    std::vector<mw::Hash> ids;
    {
        LOCK(g_chain_mutex);
        CCoinsViewCache view(&ChainstateActive().CoinsTip());
        BlockValidationState vstate;
        if (!ActivateArbitraryChain(vstate, view, chain.Params(), target)) state.SkipWithError("roll-back failed");
        const auto& mweb = view.GetMWEBCacheView();
        const mmr::Segment segment = mmr::SegmentFactory::Assemble(*mweb->GetOutputPMMR(), *mweb->GetLeafSet(),
                                                                   mmr::LeafIndex::At(req.start_index), req.num_requested);
        if (segment.leaves.size() != MAX_MWEB_UTXOS_PER_REQUEST) state.SkipWithError("too few outputs");
        for (const mmr::Leaf& leaf : segment.leaves) ids.push_back(mw::Hash(leaf.vec()));
    }
    std::atomic<bool> interrupt{false};

    double floor_seconds = 0;
    double serve_seconds = 0;
    double assemble_seconds = 0;
    double build_seconds = 0;
    size_t reply_bytes = 0;
    for (auto _ : state) {
        // Breakdown, outside the ratio: the segment alone, then the whole reply built and serialized.
        {
            LOCK(g_chain_mutex);
            CCoinsViewCache view(&ChainstateActive().CoinsTip());
            BlockValidationState vstate;
            if (!ActivateArbitraryChain(vstate, view, chain.Params(), target)) state.SkipWithError("roll-back failed");
            const auto& mweb = view.GetMWEBCacheView();
            auto start = Clock::now();
            benchmark::DoNotOptimize(mmr::SegmentFactory::Assemble(*mweb->GetOutputPMMR(), *mweb->GetLeafSet(),
                                                                   mmr::LeafIndex::At(req.start_index), req.num_requested));
            assemble_seconds += Since(start);
        }
        {
            LOCK(g_chain_mutex);
            CCoinsViewCache view(&ChainstateActive().CoinsTip());
            BlockValidationState vstate;
            if (!ActivateArbitraryChain(vstate, view, chain.Params(), target)) state.SkipWithError("roll-back failed");
            auto start = Clock::now();
            std::vector<unsigned char> bytes;
            benchmark::DoNotOptimize(WriteMwebUtxosReply(view, req, PROTOCOL_VERSION, bytes));
            build_seconds += Since(start);
        }

        auto start = Clock::now();
        {
            LOCK(g_chain_mutex);
            CCoinsViewCache view(&ChainstateActive().CoinsTip());
            BlockValidationState vstate;
            if (!ActivateArbitraryChain(vstate, view, chain.Params(), target)) state.SkipWithError("roll-back failed");
            for (const mw::Hash& id : ids) benchmark::DoNotOptimize(view.GetMWEBCacheView()->GetUTXO(id));
        }
        floor_seconds += Since(start);

        start = Clock::now();
        CDataStream msg(Span<const uint8_t>(request.data(), request.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        peerman->ProcessMessage(*node, NetMsgType::GETMWEBUTXOS, msg, 0, interrupt);
        const double seconds = Since(start);
        serve_seconds += seconds;
        state.SetIterationTime(seconds);
        {
            LOCK(node->cs_sendQueue);
            reply_bytes = node->nSendSize;
            node->vSendQueue.clear();
            node->nSendSize = 0;
            node->fSendPaused = false;
        }
        if (reply_bytes < MAX_MWEB_UTXOS_PER_REQUEST * 32u) state.SkipWithError("not served");
    }
    state.counters["reply_bytes"] = double(reply_bytes);
    state.counters["ratio"] = floor_seconds / serve_seconds;
    const double n = double(state.iterations());
    state.counters["floor_ms"] = 1000 * floor_seconds / n;
    state.counters["assemble_ms"] = 1000 * assemble_seconds / n;
    state.counters["build_ms"] = 1000 * build_seconds / n;

    bool unused = false;
    peerman->FinalizeNode(*node, unused);
    delete node;
}

} // namespace

BENCHMARK(MwebGetUtxos4096)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
