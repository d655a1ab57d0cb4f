/*
 * Measures appending to Merkle mountain ranges in memory and over files, computing and verifying
 * roots, and flushing one block's changes. The file-backed cases share a fixture that fills a
 * scratch directory with n leaves before timing starts. The database handed to it stores nothing,
 * so the costs seen are those of hashing, caches and files. Changes collect in a pair of caches,
 * one for hashes and one for the leaf set, and both are flushed under the same file index.
 */
#include <mw/db/DBWrapper.h>
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/MMR.h>
#include <mw/mmr/PMMR.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

class NullBatch : public mw::DBBatch
{
public:
    void Write(const std::string&, const std::vector<uint8_t>&) override {}
    void Delete(const std::string&) override {}
    void Commit() override {}
};

// Reads report nothing found, writes are dropped and NewIterator returns null, so this suits only
// code paths that do not walk the database.
class NullDB : public mw::DBWrapper
{
public:
    bool Read(const std::string&, std::vector<uint8_t>&) const override { return false; }
    std::unique_ptr<mw::DBIterator> NewIterator() override { return nullptr; }
    std::unique_ptr<mw::DBBatch> CreateBatch() override { return std::make_unique<NullBatch>(); }
};

// Gives a distinct 32-byte leaf for each i: its eight bytes, lowest first, then zeros. For i = 258
// the leaf starts 2, 1, 0.
std::vector<uint8_t> Data(uint64_t i)
{
    std::vector<uint8_t> d(32, 0);
    for (int b = 0; b < 8; ++b) d[b] = static_cast<uint8_t>(i >> (8 * b));
    return d;
}

struct ScratchDir {
    std::filesystem::path path;
    ScratchDir()
    {
        path = std::filesystem::temp_directory_path() / ("vorn_mw_bench_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
};

// A file-backed output MMR and leaf set with n leaves, at file index 1.
struct OnDisk {
    // Declared first and so destroyed last: the directory is removed after this object's
    // references to the MMR and leaf set are gone.
    ScratchDir dir;
    std::shared_ptr<NullDB> db = std::make_shared<NullDB>();
    mmr::PMMR::Ptr pmmr;
    LeafSet::Ptr leafset;
    uint32_t index = 1;

    explicit OnDisk(uint64_t n)
    {
        const FilePath root(dir.path.string());
        // The bases open at file index 0; the flush below writes index 1, which the index member
        // records.
        pmmr = mmr::PMMR::Open('O', root, 0, db, nullptr);
        leafset = LeafSet::Open(root, 0);
        auto cache = std::make_shared<mmr::PMMRCache>(pmmr);
        auto leaves = std::make_shared<LeafSetCache>(leafset);
        for (uint64_t i = 0; i < n; ++i) leaves->Add(cache->Add(Data(i)));
        NullBatch batch;
        cache->Flush(index, &batch);
        leaves->FlushToBase(index);
    }
};

} // namespace

static void MmrAppend(benchmark::State& state)
{
    mmr::MemMMR mmr;
    uint64_t i = 0;
    for (auto _ : state) {
        mmr.Add(Data(i++));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MmrAppend);

static void MmrCacheAppendOverFile(benchmark::State& state)
{
    OnDisk disk(100000);
    // This cache is not flushed, so the file stays at 100000 leaves however many iterations run.
    auto cache = std::make_shared<mmr::PMMRCache>(disk.pmmr);
    uint64_t i = 100000;
    for (auto _ : state) {
        cache->Add(Data(i++));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MmrCacheAppendOverFile);

// Hashing 10^6 leaves into an MMR and bagging its peaks.
static void MmrBuildAndRoot1M(benchmark::State& state)
{
    for (auto _ : state) {
        mmr::MemMMR mmr;
        for (uint64_t i = 0; i < 1000000; ++i) mmr.Add(Data(i));
        benchmark::DoNotOptimize(mmr::MmrRoot(mmr));
    }
}
BENCHMARK(MmrBuildAndRoot1M)->Unit(benchmark::kMillisecond);

// The root of a file-backed MMR of 10^6 leaves (peaks read from the map).
static void PmmrRoot1M(benchmark::State& state)
{
    OnDisk disk(1000000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mmr::MmrRoot(*disk.pmmr));
    }
}
BENCHMARK(PmmrRoot1M)->Unit(benchmark::kMicrosecond);

// The load-time check of a file-backed MMR of 10^6 leaves: size and root.
static void PmmrVerify1M(benchmark::State& state)
{
    OnDisk disk(1000000);
    const mw::Hash root = mmr::MmrRoot(*disk.pmmr);
    for (auto _ : state) {
        disk.pmmr->Verify(1000000, root);
    }
}
BENCHMARK(PmmrVerify1M)->Unit(benchmark::kMicrosecond);

// One block's flush: 100 new outputs and 100 spends, then the leaf set and
// hash file are copied into new files, changed and synced.
static void FlushPerBlock(benchmark::State& state)
{
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    OnDisk disk(n);
    uint64_t next = n;
    std::mt19937_64 rng(1);
    for (auto _ : state) {
        auto cache = std::make_shared<mmr::PMMRCache>(disk.pmmr);
        auto leaves = std::make_shared<LeafSetCache>(disk.leafset);
        for (int k = 0; k < 100; ++k) {
            leaves->Add(cache->Add(Data(next++)));
            // next has already been advanced, so the draw ranges over 0 to next - 1 and can pick
            // the leaf just added or one removed earlier; a block thus spends at most 100 distinct
            // leaves.
            leaves->Remove(mmr::LeafIndex::At(rng() % next));
        }
        NullBatch batch;
        // Raised before both flushes so that each writes under a new index; old files are removed
        // only after both are done. The MMR keeps growing: from n = 10000 the third iteration
        // starts at 10200 leaves.
        ++disk.index;
        leaves->FlushToBase(disk.index);
        cache->Flush(disk.index, &batch);
        disk.leafset->RemoveOldFiles(disk.index);
        disk.pmmr->RemoveOldFiles(disk.index);
    }
}
BENCHMARK(FlushPerBlock)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
