// Reindexing a 2,000-block regtest chain (100-output spends in every block
// after 101, MWEB blocks with peg-ins from height 432) from its blk files,
// against ProcessNewBlock of the same blocks held in memory, both from an
// empty data directory and with the same script-check setting (inline).
// Compare Reindex2000 / ProcessNewBlock2000 of the same run (items per second).
#include <chain.h>
#include <chainparams.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <test/util/chain_load.h>
#include <test/util/tempdir.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Shared by the chain builder, the read-back loop and both item counts, so the two rates stay
// comparable. Genesis is not counted: the loop reads heights 1 to 2000.
constexpr int CHAIN_HEIGHT = 2000;

// Holds the same chain in two forms: files under dir, which Reindex2000 copies, and decoded blocks
// in ascending height order, which ProcessNewBlock2000 submits parent first.
struct BuiltChain {
    TempDir dir;
    chain_load::ChainSummary summary;
    std::vector<std::shared_ptr<const CBlock>> blocks;

    BuiltChain()
    {
        summary = chain_load::BuildBusyChain(dir.path(), CHAIN_HEIGHT);
        // Local to the constructor, so this node is gone before a benchmark starts its own.
        chain_load::StartupChain node(dir.path());
        if (!node.Load().empty()) throw std::runtime_error("cannot load the built chain");
        LOCK(g_chain_mutex);
        for (int height = 1; height <= CHAIN_HEIGHT; height++) {
            auto block = std::make_shared<CBlock>();
            if (!ReadBlockFromDisk(*block, ChainActive()[height], Params().GetConsensus())) throw std::runtime_error("cannot read a block");
            blocks.push_back(std::move(block));
        }
    }
};

BuiltChain& Chain()
{
    // Built on the first call. Both benchmarks call this ahead of their loop, which keeps the
    // build out of the timing.
    static std::unique_ptr<BuiltChain> chain = std::make_unique<BuiltChain>();
    return *chain;
}

void ProcessNewBlock2000(benchmark::State& state)
{
    BuiltChain& chain = Chain();
    for (auto _ : state) {
        state.PauseTiming();
        // Optionals allow the teardown to happen at a chosen point, while the timer is paused.
        std::optional<TempDir> dir(std::in_place);
        std::optional<chain_load::StartupChain> node(std::in_place, dir->path());
        state.ResumeTiming();
        // Start-up on the empty directory is part of the measured time, as it is in the reindex.
        if (!node->Load().empty()) state.SkipWithError("load failed");
        for (const std::shared_ptr<const CBlock>& block : chain.blocks) {
            if (!g_chainman.ProcessNewBlock(Params(), block, true, nullptr)) state.SkipWithError("block refused");
        }
        state.PauseTiming();
        if (node->Tip()->GetBlockHash() != chain.summary.tip) state.SkipWithError("not at the built tip");
        // The node must go before the directory it works in.
        node.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * CHAIN_HEIGHT);
}

void Reindex2000(benchmark::State& state)
{
    BuiltChain& chain = Chain();
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<TempDir> dir(std::in_place);
        // The parent has to exist first, because a recursive copy creates only the last directory
        // of its target path.
        fs::create_directories(dir->path() / "regtest");
        fs::copy(chain.dir.path() / "regtest" / "blocks", dir->path() / "regtest" / "blocks", fs::copy_options::recursive);
        std::optional<chain_load::StartupChain> node(std::in_place, dir->path());
        chain_load::LoadOptions options;
        options.reindex = true;
        state.ResumeTiming();
        if (!node->Start(options).empty()) state.SkipWithError("reindex failed");
        state.PauseTiming();
        // Checked with the timer paused: a run that stopped at another block would give a
        // meaningless rate.
        if (node->Tip()->GetBlockHash() != chain.summary.tip) state.SkipWithError("not at the built tip");
        node.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * CHAIN_HEIGHT);
}

} // namespace

// One iteration per repetition means each of the three samples is a full 2000-block run.
// Wall-clock time also covers disk waits and work on other threads, which CPU time of the main
// thread would miss.
BENCHMARK(ProcessNewBlock2000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(Reindex2000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
