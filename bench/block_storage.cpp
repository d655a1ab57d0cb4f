// Loading the block index against iterating and decoding its records alone
// (same store, same run), and raw block reads against parsing reads of the
// same 1 MB block. Compare each pair of the same run.
#include <chain.h>
#include <chainparams.h>
#include <hash.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/block.h>
#include <shutdown.h>
#include <test/util/tempdir.h>
#include <txdb.h>
#include <util/system.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>

namespace {

// Both index benchmarks read these same records, so their times compare directly without scaling.
constexpr int NUM_RECORDS = 200000;

/** A regtest data directory in a temporary directory, selected for the process. */
struct BenchDataDir {
    TempDir dir;
    // The cached path is cleared last, so that the next lookup resolves to the overridden -datadir
    // and not to a directory found earlier.
    BenchDataDir()
    {
        SelectChainParams("regtest");
        g_option_manager.OverrideOption("-datadir", fs::PathToString(dir.path()));
        ClearDataDirectoryCache();
    }
};

BenchDataDir& DataDir()
{
    static BenchDataDir data_dir;
    return data_dir;
}

/** The block tree database with NUM_RECORDS linked entries of a linear chain. */
CBlockTreeDB& FilledBlockTree()
{
    // The lambda fills the database once. DataDir() is called inside it, so the directory object
    // is completed before db and, as statics are destroyed in reverse order, outlives it.
    static std::unique_ptr<CBlockTreeDB> db = [] {
        DataDir();
        auto tree = std::make_unique<CBlockTreeDB>(8 << 20, false, true);
        // phashBlock points into this container. A deque keeps its elements in place on push_back,
        // where a growing vector would move them and leave the pointers dangling.
        std::deque<uint256> hashes;
        // Sized up front for the same reason: pprev points at earlier elements.
        std::vector<CBlockIndex> entries(NUM_RECORDS);
        uint256 prev;
        for (int i = 0; i < NUM_RECORDS; i++) {
            CBlockHeader header;
            header.nVersion = 0x20000000;
            header.hashPrevBlock = prev;
            header.hashMerkleRoot = ArithToUint256(arith_uint256(i + 1));
            header.nTime = 1'700'000'000 + i;
            header.nBits = 0x207fffff;
            // No proof of work is searched for here; the nonce is simply the height.
            header.nNonce = i;
            hashes.push_back(header.GetHash());
            CBlockIndex& e = entries[i];
            e = CBlockIndex(header);
            e.phashBlock = &hashes.back();
            e.pprev = i ? &entries[i - 1] : nullptr;
            e.nHeight = i;
            e.nTx = 1;
            // The genesis entry has no undo data: a root with undo data is a damaged record.
            e.nStatus = BLOCK_VALID_CONNECTED | BLOCK_HAVE_DATA | (i ? uint32_t{BLOCK_HAVE_UNDO_DATA} : 0u);
            // A thousand records share a file number, with positions spaced evenly inside it.
            // Record 2500 gets file 2, block position 8 + 500 * 300 = 150008 and undo position 8 +
            // 500 * 50 = 25008.
            e.nFile = i / 1000;
            e.nBlockDataPos = 8 + (i % 1000) * 300;
            e.nUndoDataPos = 8 + (i % 1000) * 50;
            prev = hashes.back();
        }
        // The batch takes pointers, so entries and hashes must stay alive until the write returns.
        // After that only the database is kept.
        std::vector<const CBlockIndex*> all;
        for (const CBlockIndex& e : entries) all.push_back(&e);
        if (!tree->WriteBlockIndexBatch({}, 0, all)) throw std::runtime_error("write failed");
        return tree;
    }();
    return *db;
}

void BlockIndexLoad(benchmark::State& state)
{
    CBlockTreeDB& tree = FilledBlockTree();
    const Consensus::Params& consensus = Params().GetConsensus();
    for (auto _ : state) {
        LOCK(g_chain_mutex);
        // A new manager per iteration, so each load starts from an empty index.
        BlockManager blockman;
        BlockIndexCandidates candidates;
        const bool loaded = blockman.LoadBlockIndex(consensus, tree, candidates);
        benchmark::DoNotOptimize(candidates.size());
        state.PauseTiming();
        // Emptying the index is not timed. The two globals are reset with it, because they could
        // otherwise keep pointing at entries of this index when the next iteration loads its own.
        blockman.Clear();
        g_best_header = nullptr;
        g_best_invalid = nullptr;
        if (!loaded) {
            // The timer is paused: a skipped run must not pause it again.
            state.SkipWithError("load failed");
            break;
        }
        state.ResumeTiming();
    }
}

/** The same records iterated and decoded into one scratch entry: no map, no tree. */
void BlockIndexIterateAndDecode(benchmark::State& state)
{
    CBlockTreeDB& tree = FilledBlockTree();
    const Consensus::Params& consensus = Params().GetConsensus();
    for (auto _ : state) {
        CBlockIndex scratch;
        uint64_t records = 0;
        // Each callback returns the same scratch entry, so a record overwrites the previous one
        // and no allocation or lookup is timed. The counter counts callback calls.
        if (!tree.LoadBlockIndexGuts(consensus, [&](const uint256&) { ++records; return &scratch; })) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(records);
    }
}

/** A mined regtest block of about 1 MB (2,000 transactions) stored in blk file 0. */
FlatFilePos StoredBigBlock()
{
    // Written once and shared by both read benchmarks, so they read identical bytes.
    static FlatFilePos pos = [] {
        // Has to run first: it selects the chain that Params() returns below and the directory the
        // block is written to.
        DataDir();
        CBlock block;
        block.nVersion = 0x20000000;
        block.nTime = 1'700'000'000;
        block.nBits = 0x207fffff;
        CMutableTransaction coinbase;
        coinbase.vin.resize(1);
        coinbase.vin[0].scriptSig = CScript() << 1 << OP_0;
        coinbase.vout.emplace_back(50 * COIN, CScript() << OP_TRUE);
        block.vtx.push_back(MakeTransactionRef(coinbase));
        for (int i = 0; i < 2000; i++) {
            CMutableTransaction tx;
            // Counting from i + 1 gives each transaction its own previous output and avoids the
            // all-zero hash.
            tx.vin.emplace_back(COutPoint(ArithToUint256(arith_uint256(i + 1)), 0));
            // Filler with the usual sizes of a signature and a compressed public key; it only has
            // to be stored and parsed.
            tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(72, 0x30), std::vector<unsigned char>(33, 0x02)};
            // Outputs make up most of the block: each takes 8 + 1 + 22 = 31 bytes, so 2000 * 12 of
            // them come to 744,000 bytes.
            for (int o = 0; o < 12; o++) tx.vout.emplace_back(1000 + o, CScript() << OP_0 << std::vector<unsigned char>(20, o));
            block.vtx.push_back(MakeTransactionRef(tx));
        }
        while (!CheckProofOfWorkBits(block.ComputeScryptHash(), block.nBits, Params().GetConsensus())) ++block.nNonce;
        FlatFilePos p(0, 0);
        if (!WriteBlockToDisk(block, p, Params().MessageStart())) throw std::runtime_error("write failed");
        return p;
    }();
    return pos;
}

void ReadBlockParsed(benchmark::State& state)
{
    const FlatFilePos pos = StoredBigBlock();
    for (auto _ : state) {
        // Declared inside the loop, so allocating and freeing the transactions counts as part of a
        // parsed read.
        CBlock block;
        if (!ReadBlockFromDisk(block, pos, Params().GetConsensus())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(block.vtx.size());
    }
    // Both read benchmarks use the size of the block file as the byte count, which keeps their
    // rates comparable.
    state.SetBytesProcessed(state.iterations() * fs::file_size(BlockFilePathFor(pos)));
}

void ReadBlockRaw(benchmark::State& state)
{
    const FlatFilePos pos = StoredBigBlock();
    for (auto _ : state) {
        std::vector<uint8_t> bytes;
        // Takes the message start where the parsing read takes consensus parameters, and returns
        // the bytes without building a CBlock.
        if (!ReadRawBlockFromDisk(bytes, pos, Params().MessageStart())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * fs::file_size(BlockFilePathFor(pos)));
}

} // namespace

// Wall-clock time, so waiting for the database counts. The three iterations are fixed because each
// handles all 200,000 records.
BENCHMARK(BlockIndexLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BlockIndexIterateAndDecode)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(ReadBlockParsed)->Unit(benchmark::kMicrosecond)->MinTime(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(ReadBlockRaw)->Unit(benchmark::kMicrosecond)->MinTime(1)->Repetitions(3)->ReportAggregatesOnly(true);
