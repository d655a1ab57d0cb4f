// The chainstate database on LevelDB against LevelDB used directly on the
// same data: a flush of a million dirty coins in 16 MiB partial batches, and
// reads that hit and miss. Compare each CoinsDB / DBStore benchmark with its
// Raw twin of the same run.
#include <arith_uint256.h>
#include <coins.h>
#include <dbwrapper.h>
#include <fs.h>
#include <random.h>
#include <test/util/tempdir.h>
#include <txdb.h>

#include <benchmark/benchmark.h>

#include "coins_set.h"

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/write_batch.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Times coin records written and read through the project's database classes and through plain
// LevelDB. The write pair starts each iteration with a new database in a temporary directory, and
// pauses timing while it prepares the data and closes the database; the raw side writes batches
// that FlushBatches has already serialized. The read pair opens one store that ReadStorePath fills
// on first use, and looks up the same record numbers in the same order. LevelDB lets one handle at
// a time hold a directory, so each user has to close the store before the next opens it.
constexpr uint32_t NUM_COINS = 1000000;
// RawOptions splits these 8 MiB into a 4 MiB block cache and a 2 MiB write buffer.
constexpr size_t DB_CACHE = 8 << 20;
constexpr size_t BATCH_SIZE = 16 << 20;


/** The options the node's store opens LevelDB with (dbwrapper.cpp), for the raw twin. */
struct RawOptions {
    // LevelDB does not take ownership of the cache or the filter, so a RawOptions object has to
    // outlive the database opened with it. The benchmarks declare it before the database pointer,
    // which is then destroyed first.
    std::unique_ptr<leveldb::Cache> cache{leveldb::NewLRUCache(DB_CACHE / 2)};
    std::unique_ptr<const leveldb::FilterPolicy> filter{leveldb::NewBloomFilterPolicy(10)};
    leveldb::Options options;
    RawOptions()
    {
        options.block_cache = cache.get();
        options.write_buffer_size = DB_CACHE / 4;
        options.filter_policy = filter.get();
        options.compression = leveldb::kNoCompression;
        options.create_if_missing = true;
        options.paranoid_checks = true;
    }
};

std::unique_ptr<leveldb::DB> OpenRaw(const fs::path& path, const leveldb::Options& options)
{
    // Open hands back a heap object that the caller must delete, hence the unique_ptr.
    leveldb::DB* db = nullptr;
    if (!leveldb::DB::Open(options, fs::PathToString(path), &db).ok()) throw std::runtime_error("open");
    return std::unique_ptr<leveldb::DB>(db);
}

/** A coin record's key as the coins database stores it: 'C', txid, VarInt index. */
struct CoinKeyBytes {
    // Holds a reference, so the object must not outlive the outpoint; FlushBatches uses it as a
    // temporary.
    const COutPoint& outpoint;
    // An output index below 128 takes one VarInt byte, so these keys are 1 + 32 + 1 = 34 bytes
    // long.
    SERIALIZE_METHODS(CoinKeyBytes, obj) { READWRITE(uint8_t{'C'}, obj.outpoint.hash, VARINT(obj.outpoint.n)); }
};

// Serializes as the store does on disk. Callers pass the xor key for values and leave it out for
// keys, which have to stay in plain form to be found.
template <typename T>
std::string Encoded(const T& obj, const std::vector<unsigned char>& xor_key = {})
{
    CDataStream s(STREAM_TYPE_DISK, DB_CLIENT_VERSION);
    s << obj;
    s.XorWithKey(xor_key);
    return s.str();
}

/** The batches a flush of the map writes: head marker, coins cut at 16 MiB, best block. */
std::vector<leveldb::WriteBatch> FlushBatches(const CCoinsMap& map, const uint256& block)
{
    const std::vector<unsigned char> key = CDBStore::NewObfuscationKey();
    // Starts with one batch because put and del append to batches.back().
    std::vector<leveldb::WriteBatch> batches(1);
    size_t estimate = 0;
    const auto put = [&](const std::string& k, const std::string& v) {
        batches.back().Put(k, v);
        // Counts a type byte and two length bytes, plus one more for each length above 127, which
        // needs a second varint byte. A 34-byte key with a 30-byte value counts as 67.
        estimate += 3 + (k.size() > 127) + k.size() + (v.size() > 127) + v.size();
    };
    const auto del = [&](const std::string& k) {
        batches.back().Delete(k);
        estimate += 2 + (k.size() > 127) + k.size();
    };
    // The best block is removed and the head marker set before the coins, and this is reversed at
    // the very end. A flush cut off in between therefore leaves the marker in the database as a
    // sign of unfinished work.
    del(Encoded(uint8_t{'B'}));
    put(Encoded(uint8_t{'H'}), Encoded(std::vector<uint256>{block, uint256()}, key));
    for (const auto& [outpoint, entry] : map) {
        put(Encoded(CoinKeyBytes{outpoint}), Encoded(entry.coin, key));
        // Tested after a record is added, so a batch can exceed the limit by part of one record.
        if (estimate > BATCH_SIZE) {
            batches.emplace_back();
            estimate = 0;
        }
    }
    del(Encoded(uint8_t{'H'}));
    put(Encoded(uint8_t{'B'}), Encoded(block, key));
    return batches;
}

const uint256 BLOCK = ArithToUint256(arith_uint256(0xb10c));

void CoinsDBBatchWrite(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        CCoinsMap map = bench_coins::DirtyCoins(NUM_COINS);
        auto db = std::make_unique<CCoinsViewDB>(dir.path() / "chainstate", DB_CACHE, false, false);
        state.ResumeTiming();
        if (!db->BatchWrite(map, BLOCK, nullptr)) state.SkipWithError("flush failed");
        state.PauseTiming();
        // Closes the database while timing is paused, and before the temporary directory is
        // removed.
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * NUM_COINS);
}
// The iteration count is fixed because the setup builds a million coins each time. Wall-clock time
// is reported since waiting for the disk does not show up as CPU time.
BENCHMARK(CoinsDBBatchWrite)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

void CoinsDBRawLevelDBWrite(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        std::vector<leveldb::WriteBatch> batches = FlushBatches(bench_coins::DirtyCoins(NUM_COINS), BLOCK);
        RawOptions raw;
        std::unique_ptr<leveldb::DB> db = OpenRaw(dir.path() / "chainstate", raw.options);
        leveldb::WriteOptions unsynced, synced;
        // Only the last batch is synced; that sync also makes the earlier writes in the log
        // durable.
        synced.sync = true;
        state.ResumeTiming();
        for (size_t i = 0; i < batches.size(); ++i) {
            if (!db->Write(i + 1 == batches.size() ? synced : unsynced, &batches[i]).ok()) state.SkipWithError("write failed");
        }
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * NUM_COINS);
}
BENCHMARK(CoinsDBRawLevelDBWrite)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

// --- reads -------------------------------------------------------------------

constexpr uint32_t NUM_RECORDS = 300000;
constexpr size_t LOOKUPS = 200000;

// The multiplier spreads consecutive numbers over the key space, and adding 1 keeps record 0 from
// having a zero hash.
std::pair<uint8_t, uint256> RecordKey(uint32_t i) { return {uint8_t{'C'}, ArithToUint256(arith_uint256(i + 1) * 2654435761u)}; }

/** A populated obfuscated store, made once and reopened by each benchmark. */
const fs::path& ReadStorePath()
{
    // Static, so the directory stays in place until the process exits; the path below points into
    // it.
    static TempDir dir;
    static const fs::path path = [] {
        const fs::path p = dir.path() / "store";
        // Local to the initializer, so the store is closed again before a benchmark opens the
        // path.
        CDBStore store(p, DB_CACHE, false, false, /*obfuscate=*/true);
        CDBBatch batch(store);
        for (uint32_t i = 0; i < NUM_RECORDS; ++i) {
            batch.Write(RecordKey(i), bench_coins::CoinAt(i));
            if (batch.SizeEstimate() > BATCH_SIZE) {
                store.WriteBatch(batch);
                batch.Clear();
            }
        }
        // Writes the records left over since the last full batch.
        store.WriteBatch(batch);
        store.CompactKeyRange(RecordKey(0), std::make_pair(uint8_t{'D'}, uint256()));
        return p;
    }();
    return path;
}

/** Record numbers in a fixed random order; misses use numbers beyond the stored ones. */
std::vector<uint32_t> LookupOrder(bool hits)
{
    FastRandomContext rng(/*fDeterministic=*/true);
    std::vector<uint32_t> order(LOOKUPS);
    // Misses reuse the same draws shifted by 300,000, so they ask for numbers 300,000 to 599,999,
    // none of which is stored. Numbers may repeat within the list.
    for (uint32_t& n : order) n = rng.randrange(NUM_RECORDS) + (hits ? 0 : NUM_RECORDS);
    return order;
}

void DBStoreRead(benchmark::State& state, bool hits)
{
    CDBStore store(ReadStorePath(), DB_CACHE, false, false, true);
    const std::vector<uint32_t> order = LookupOrder(hits);
    size_t found = 0;
    for (auto _ : state) {
        for (uint32_t n : order) {
            Coin coin;
            found += store.Read(RecordKey(n), coin);
        }
    }
    // Checked over all iterations: hits must find each record and misses none, otherwise the
    // timing would describe a different workload.
    if (found != (hits ? state.iterations() * LOOKUPS : 0)) state.SkipWithError("unexpected lookups");
    state.SetItemsProcessed(state.iterations() * LOOKUPS);
}

void DBStoreRawGet(benchmark::State& state, bool hits)
{
    const RawOptions raw;
    std::unique_ptr<leveldb::DB> db = OpenRaw(ReadStorePath(), raw.options);
    leveldb::ReadOptions read_options;
    read_options.verify_checksums = true;
    const std::vector<uint32_t> order = LookupOrder(hits);
    std::vector<std::string> keys;
    // Keys are serialized before the loop, so the raw timing covers the lookup without key
    // encoding or decoding of the coin.
    for (uint32_t n : order) keys.push_back(Encoded(RecordKey(n)));
    size_t found = 0;
    std::string value;
    for (auto _ : state) {
        for (const std::string& key : keys) found += db->Get(read_options, key, &value).ok();
    }
    if (found != (hits ? state.iterations() * LOOKUPS : 0)) state.SkipWithError("unexpected lookups");
    state.SetItemsProcessed(state.iterations() * LOOKUPS);
}

BENCHMARK_CAPTURE(DBStoreRead, hits, true)->Unit(benchmark::kMillisecond)->MinTime(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(DBStoreRawGet, hits, true)->Unit(benchmark::kMillisecond)->MinTime(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(DBStoreRead, misses, false)->Unit(benchmark::kMillisecond)->MinTime(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(DBStoreRawGet, misses, false)->Unit(benchmark::kMillisecond)->MinTime(1)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace
