// The transaction index catching up with a 2,000-block regtest chain (MWEB
// blocks from height 432, a spend in every block after 101) from an empty
// database, against reading the same blocks with ReadBlockFromDisk alone.
// Compare TxIndexSync2000 / ReadBlocks2000 of the same run.
#include <chain.h>
#include <chainparams.h>
#include <index/txindex.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <test/util/chain_events.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int CHAIN_HEIGHT = 2000;

struct SyncChain {
    regtest::RegtestHarness harness;
    ValidationEventsThread events;

    SyncChain()
    {
        SetBlockIndexCheck(false); // the consistency walk would dominate mining
        harness.MineTo(regtest::COINBASE_MATURITY + 1);
        while (harness.Tip()->nHeight < CHAIN_HEIGHT) {
            const regtest::SpendableOutput coin = harness.TakeMatureCoinbase();
            regtest::BlockContents contents;
            contents.txs.push_back(harness.Spend(coin, {CTxOut(coin.amount / 2, harness.KeyScript()),
                                                       CTxOut(coin.amount / 2 - 1000, CScript() << OP_TRUE)}));
            contents.fees = 1000;
            harness.MineBlock(contents);
        }
    }
};

SyncChain& Chain()
{
    static std::unique_ptr<SyncChain> chain = std::make_unique<SyncChain>();
    return *chain;
}

void TxIndexSync2000(benchmark::State& state)
{
    Chain();
    for (auto _ : state) {
        // A fresh database each time: the walk from genesis.
        TxIndex index(8 << 20, false, true);
        index.Start(g_chainman);
        index.JoinSyncThread();
        if (index.Summarize().best_block_height != CHAIN_HEIGHT) state.SkipWithError("the index did not catch up");
    }
    state.SetItemsProcessed(state.iterations() * (CHAIN_HEIGHT + 1));
}

void ReadBlocks2000(benchmark::State& state)
{
    Chain();
    const Consensus::Params& consensus = Params().GetConsensus();
    for (auto _ : state) {
        for (int height = 0; height <= CHAIN_HEIGHT; height++) {
            const CBlockIndex* pindex = WITH_LOCK(g_chain_mutex, return ChainActive()[height]);
            CBlock block;
            if (!ReadBlockFromDisk(block, pindex, consensus)) state.SkipWithError("read failed");
            benchmark::DoNotOptimize(block.vtx.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * (CHAIN_HEIGHT + 1));
}

} // namespace

BENCHMARK(TxIndexSync2000)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(ReadBlocks2000)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
