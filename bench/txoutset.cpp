// Walks over a chainstate database of a million coins: the set statistics
// with and without the hash, a scan without needles and a snapshot dump,
// each against a raw LevelDB pass over the same database in the same run
// (TxOutSetRawLevelDBPass; TxOutSetCursorOnly shows what decoding the records
// through the coins cursor costs on its own). The hash runs on the SHA-256
// routines the node selects at start-up. BlockJson: a 2,000-transaction block as the
// verbosity-2 block object against the transaction objects alone.
#include <arith_uint256.h>
#include <chain.h>
#include <coins.h>
#include <core_io.h>
#include <fs.h>
#include <node/coinstats.h>
#include <primitives/block.h>
#include <rpc/blockchain.h>
#include <test/util/chain_guards.h>
#include <test/util/tempdir.h>
#include <txdb.h>

#include <benchmark/benchmark.h>

#include "coins_set.h"

#include <leveldb/db.h>
#include <leveldb/iterator.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The coin walks share one on-disk database, which CoinsDatabase writes on first use, and each
// compares the number of coins it saw with NUM_COINS, so that a short pass shows up as an error
// instead of a good time. Each walk opens the database itself before its timed loop and closes it
// on return, because LevelDB lets only one handle hold a database at a time. The walks are
// registered with the same iterations, repetitions and wall-clock timing, which makes their
// figures comparable. The JSON half needs no database: BigBlock builds a block in memory and two
// benchmarks render it to text.
constexpr uint32_t NUM_COINS = 1000000;
// 8 << 20 is 8,388,608 bytes. It goes to the CCoinsViewDB instances, while the raw pass runs on
// LevelDB's default options.
constexpr size_t DB_CACHE = 8 << 20;

/** The database of a million coins, written once per process and kept closed between benchmarks. */
const fs::path& CoinsDatabase()
{
    // The optional stays empty until a coin walk asks for the path, so a run filtered to the JSON
    // benchmarks writes no coins. Being static, it keeps the directory object alive until the
    // process exits.
    static std::optional<TempDir> dir;
    static fs::path path;
    if (!dir) {
        dir.emplace();
        path = dir->path() / "chainstate";
        CCoinsMap map = bench_coins::DirtyCoins(NUM_COINS);
        // The handle lives only to the end of this block. Its destructor must release the database
        // lock before the caller opens the same path.
        CCoinsViewDB db(path, DB_CACHE, false, false);
        if (!db.BatchWrite(map, ArithToUint256(arith_uint256(0xb10c)), nullptr)) throw std::runtime_error("flush failed");
    }
    return path;
}

void TxOutSetRawLevelDBPass(benchmark::State& state)
{
    const fs::path& path = CoinsDatabase();
    // By default create_if_missing is off, so a wrong path makes Open fail instead of yielding a
    // new, empty database.
    leveldb::Options options;
    leveldb::DB* raw = nullptr;
    if (!leveldb::DB::Open(options, fs::PathToString(path), &raw).ok()) throw std::runtime_error("open");
    std::unique_ptr<leveldb::DB> db(raw);
    for (auto _ : state) {
        // The iterator is declared inside the loop, so it is destroyed before the database, as
        // LevelDB requires.
        std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        uint64_t bytes = 0, records = 0;
        // LevelDB sorts keys bytewise: Seek lands on the first key not below "C", and the walk
        // ends at the first key with another leading byte. Records under other prefixes are
        // therefore not counted.
        for (it->Seek("C"); it->Valid() && it->key()[0] == 'C'; it->Next()) {
            // Only the lengths are used and nothing is decoded; the sum gives DoNotOptimize a
            // result to keep.
            bytes += it->key().size() + it->value().size();
            ++records;
        }
        if (records != NUM_COINS) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * NUM_COINS);
}
// Each of the three repetitions makes two passes, 2 * 1,000,000 = 2,000,000 items, and only the
// aggregates over the repetitions are printed.
BENCHMARK(TxOutSetRawLevelDBPass)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

/** Reading and decoding every coin through the database cursor alone: the floor of every walk below. */
void TxOutSetCursorOnly(benchmark::State& state)
{
    CCoinsViewDB db(CoinsDatabase(), DB_CACHE, false, false);
    for (auto _ : state) {
        std::unique_ptr<CCoinsViewCursor> cursor = db.OpenCursor();
        uint64_t records = 0;
        for (; cursor->IsValid(); cursor->Advance()) {
            COutPoint key;
            Coin coin;
            // Key and value are decoded by separate calls, and a failure of either one marks the
            // run as failed.
            if (!cursor->ReadKey(key) || !cursor->ReadValue(coin)) state.SkipWithError("unreadable record");
            ++records;
        }
        if (records != NUM_COINS) state.SkipWithError("wrong record count");
    }
    state.SetItemsProcessed(state.iterations() * NUM_COINS);
}
BENCHMARK(TxOutSetCursorOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

// The hash type is a template argument, so both variants share one body. The two wrappers below
// give them plain function names for the BENCHMARK macro.
template <CoinStatsHashType HASH>
void TxOutSetStats(benchmark::State& state)
{
    CCoinsViewDB db(CoinsDatabase(), DB_CACHE, false, false);
    for (auto _ : state) {
        CCoinsStats stats;
        // A failed walk short-circuits before its count is looked at. The stats object is new in
        // each pass, so no totals carry over, and the empty lambda adds no work of its own.
        if (!GetUTXOStats(&db, stats, HASH, [] {}) || stats.coins_count != NUM_COINS) state.SkipWithError("walk failed");
    }
    state.SetItemsProcessed(state.iterations() * NUM_COINS);
}
void TxOutSetStatsNone(benchmark::State& state) { TxOutSetStats<CoinStatsHashType::NONE>(state); }
void TxOutSetStatsHashSerialized(benchmark::State& state) { TxOutSetStats<CoinStatsHashType::HASH_SERIALIZED>(state); }
BENCHMARK(TxOutSetStatsNone)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(TxOutSetStatsHashSerialized)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

void TxOutSetScanNoNeedles(benchmark::State& state)
{
    CCoinsViewDB db(CoinsDatabase(), DB_CACHE, false, false);
    for (auto _ : state) {
        std::unique_ptr<CCoinsViewCursor> cursor = db.OpenCursor();
        std::map<COutPoint, Coin> matches;
        // The braces pass an empty set of needles. The count checked here is of coins scanned, not
        // of matches, which is why it must reach NUM_COINS.
        if (FindMatchingCoins(*cursor, {}, matches, [] {}).count != NUM_COINS) state.SkipWithError("scan failed");
    }
    state.SetItemsProcessed(state.iterations() * NUM_COINS);
}
BENCHMARK(TxOutSetScanNoNeedles)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

void TxOutSetDump(benchmark::State& state)
{
    CCoinsViewDB db(CoinsDatabase(), DB_CACHE, false, false);
    TempDir out;
    const fs::path target = out.path() / "utxo.dat";
    for (auto _ : state) {
        std::unique_ptr<CCoinsViewCursor> cursor = db.OpenCursor();
        if (WriteUtxoSnapshot(target, {uint256(), NUM_COINS, 1}, *cursor, [] {}) != NUM_COINS) state.SkipWithError("dump failed");
        // The file is deleted with the clock stopped, so each pass writes to a path where no file
        // exists and the removal is not charged to the dump.
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * NUM_COINS);
}
BENCHMARK(TxOutSetDump)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

// --- Block JSON ----------------------------------------------------------------

constexpr int NUM_TXS = 2000;

// Each transaction has one input with a 72-byte and a 33-byte witness item, and two outputs: a
// 22-byte witness program and a 25-byte pay-to-pubkey-hash script. The bytes are fillers, not real
// signatures or keys, which is enough because the block is only rendered.
CBlock BigBlock()
{
    CBlock block;
    for (int i = 0; i < NUM_TXS; ++i) {
        CMutableTransaction tx;
        tx.vin.emplace_back(bench_coins::Outpoint(i));
        tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(72, 0x30), std::vector<unsigned char>(33, 0x02)};
        // The mask keeps the fill value in one byte, so programs repeat after 256 transactions: i
        // = 300 gives 44, the same as i = 44. The amounts still differ.
        tx.vout.emplace_back(10000 + i, CScript() << OP_0 << std::vector<unsigned char>(20, i & 0xff));
        tx.vout.emplace_back(20000 + i, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x5a) << OP_EQUALVERIFY << OP_CHECKSIG);
        block.vtx.push_back(MakeTransactionRef(std::move(tx)));
    }
    return block;
}

void BlockJsonTransactionsOnly(benchmark::State& state)
{
    ChainParamsGuard chain("regtest");
    const CBlock block = BigBlock();
    for (auto _ : state) {
        // The tree is rebuilt and written out in each iteration, so this timing covers both
        // building and text output, as the full block's does.
        UniValue txs(UniValue::VARR);
        for (const CTransactionRef& tx : block.vtx) {
            UniValue obj(UniValue::VOBJ);
            TransactionToJson(*tx, uint256(), obj, true, 0);
            txs.push_back(obj);
        }
        benchmark::DoNotOptimize(txs.write());
    }
    state.SetItemsProcessed(state.iterations() * NUM_TXS);
}
BENCHMARK(BlockJsonTransactionsOnly)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BlockJsonVerbosity2(benchmark::State& state)
{
    ChainParamsGuard chain("regtest");
    const CBlock block = BigBlock();
    const uint256 hash = block.GetHash();
    CBlockIndex entry(block);
    // The index entry stores only a pointer to the hash, so the hash is declared first and
    // outlives it.
    entry.phashBlock = &hash;
    entry.nTx = NUM_TXS;
    // One entry fills both index arguments, so no chain has to be built.
    for (auto _ : state) benchmark::DoNotOptimize(BuildBlockJson(block, &entry, &entry, true).write());
    state.SetItemsProcessed(state.iterations() * NUM_TXS);
}
// Without Iterations the library picks the count itself, and without UseRealTime it goes by CPU
// time, unlike the walks above.
BENCHMARK(BlockJsonVerbosity2)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace
