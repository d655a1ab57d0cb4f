// Wallet files: 10^4 keys stored through WalletBatch in one atomic write, and
// a cursor walk over 10^5 records through a batch, each against its Raw twin
// that hands the same bytes to Berkeley DB (Db::put, Dbc::get) or SQLite
// (INSERT, sqlite3_step) directly on the same kind of file. Compare each
// WalletDb... benchmark with its Raw twin of the same run. The timed part of
// a write is the atomic write itself, from its start to its commit; opening
// the file and the batch, and closing them, are outside it.
#include <chainparams.h>
#include <hash.h>
#include <key.h>
#include <pubkey.h>
#include <streams.h>
#include <test/util/ecc.h>
#include <test/util/tempdir.h>
#include <wallet/bdb.h>
#include <wallet/db.h>
#include <wallet/sqlite.h>
#include <wallet/walletdb.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

// Both key-writing benchmarks report items as iterations times this number, so the rate is per key
// and not per record: the raw twin writes two records for each key, 20,000 in all.
constexpr int NUM_KEYS = 10000;
constexpr int NUM_WALK_RECORDS = 100000;

// The work sits in the initializer of a function-local static, so it runs on the first call and
// later calls only test a flag. Both Keys and NewDatabase call this, so neither depends on the
// other having run first.
void Setup()
{
    static const bool done = [] {
        SelectChainParams("regtest");
        EnsureEccStarted();
        return true;
    }();
    (void)done;
}

struct KeyMaterial {
    CPubKey pub;
    CPrivKey priv;
};

/** Keys made once, outside every timed region. */
const std::vector<KeyMaterial>& Keys()
{
    // The vector is built on the first call and then lives until the program ends, which lets
    // callers keep references to it. The first call is slow, so the benchmarks make it before
    // their loops, where the clock is not yet running.
    static const std::vector<KeyMaterial> keys = [] {
        // Key generation needs the elliptic curve code started, so this must come before the loop.
        Setup();
        std::vector<KeyMaterial> out;
        for (int i = 0; i < NUM_KEYS; ++i) {
            CKey key;
            key.GenerateFresh(true);
            out.push_back({key.GetPubKey(), key.GetPrivKey()});
        }
        return out;
    }();
    return keys;
}

/** The raw records StoreKey writes for every key: ("keymeta", pub) and ("key", pub). */
const std::vector<std::pair<std::string, std::string>>& KeyRecords()
{
    static const std::vector<std::pair<std::string, std::string>> records = [] {
        std::vector<std::pair<std::string, std::string>> out;
        // The same fixed creation time is used in StoreKeysThroughBatch. The two must stay equal
        // for the raw twin to write the same metadata bytes.
        const CKeyMetadata meta(1700000000);
        for (const KeyMaterial& k : Keys()) {
            CDataStream mk(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION), mv(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
            mk << std::make_pair(DBKeys::KEYMETA, k.pub);
            mv << meta;
            out.emplace_back(mk.str(), mv.str());
            // The checksum stored beside a private key covers the public key bytes followed by the
            // private key bytes, so the two are joined in that order before hashing.
            std::vector<unsigned char> both(k.pub.begin(), k.pub.end());
            both.insert(both.end(), k.priv.begin(), k.priv.end());
            CDataStream kk(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION), kv(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
            kk << std::make_pair(DBKeys::KEY, k.pub);
            // The value is the private key followed by the hash of both keys, while the public key
            // itself is found only in the record's key.
            kv << std::make_pair(k.priv, Hash(both));
            out.emplace_back(kk.str(), kv.str());
        }
        return out;
    }();
    return records;
}

// The short-lived batch moves the cost of opening the store in here, ahead of any timed write. It
// is destroyed before the return, so the caller gets an open database with no batch left on it.
std::unique_ptr<WalletDatabase> NewDatabase(DatabaseKind kind, const fs::path& path)
{
    Setup();
    auto db = NewWalletDatabase(kind, path);
    { db->NewBatch(); } // opens the store (Berkeley DB opens it lazily)
    return db;
}

/** Raw access to what a database holds open. */
struct RawBerkeley {
    BerkeleyDatabase& db;
    // The cast is unchecked, so this may be built only from a database of the Berkeley DB kind.
    // OpenStore runs first because env() and handle() dereference the environment and database
    // handles without testing them.
    explicit RawBerkeley(WalletDatabase& d) : db(static_cast<BerkeleyDatabase&>(d)) { db.OpenStore(); }
    DbEnv& env() { return *db.m_env->m_env_handle; }
    Db& handle() { return *db.m_db; }
};

// Three result codes count as success because SQLite reports a plain call, a finished statement
// and an available row differently. On any other code the exception carries only the caller's
// label, not the SQLite code.
void CheckSqlite(int rc, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(what);
}

// --- 10^4 keys in one atomic write ------------------------------------------

void StoreKeysThroughBatch(benchmark::State& state, DatabaseKind kind)
{
    const auto& keys = Keys();
    const CKeyMetadata meta(1700000000);
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration gets its own directory and an empty database. The same keys are stored
        // every time, so a reused file would already hold them.
        auto dir = std::make_unique<TempDir>();
        auto db = NewDatabase(kind, dir->path() / "w");
        auto batch = std::make_unique<WalletBatch>(*db);
        state.ResumeTiming();

        if (!batch->BeginAtomicWrite()) throw std::runtime_error("begin");
        for (const KeyMaterial& k : keys) {
            if (!batch->StoreKey(k.pub, k.priv, meta)) throw std::runtime_error("store");
        }
        if (!batch->CommitAtomicWrite()) throw std::runtime_error("commit");

        state.PauseTiming();
        // The order matters: the batch refers to the database, and the database has its file
        // inside the directory, so each is released before what it depends on.
        batch.reset();
        db.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

void StoreKeysRaw(benchmark::State& state, DatabaseKind kind)
{
    // Serialization happens on this first call, before the loop, so the raw twin's time holds no
    // encoding of keys or values, only the storage calls.
    const auto& records = KeyRecords();
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<TempDir>();
        auto db = NewDatabase(kind, dir->path() / "w");
        sqlite3_stmt* insert = nullptr;
        std::unique_ptr<RawBerkeley> raw;
        // Only one of raw and insert is set, depending on the kind. The statement is compiled
        // here, outside the timed part, and reused for all 20,000 rows.
        if (kind == DatabaseKind::BerkeleyDB) {
            raw = std::make_unique<RawBerkeley>(*db);
        } else {
            CheckSqlite(sqlite3_prepare_v2(static_cast<SQLiteDatabase&>(*db).m_db, "INSERT INTO main VALUES(?, ?)", -1, &insert, nullptr), "prepare");
        }
        state.ResumeTiming();

        if (kind == DatabaseKind::BerkeleyDB) {
            DbTxn* txn = nullptr;
            // With this flag the commit writes the log but does not wait for it to be flushed to
            // disk. The commit below passes 0 and so keeps the choice made here.
            if (raw->env().txn_begin(nullptr, &txn, DB_TXN_WRITE_NOSYNC) != 0) throw std::runtime_error("begin");
            for (const auto& [key, value] : records) {
                // Dbt takes a non-const pointer even for input, hence the const_cast. The record
                // strings stay in place during the call, so no copy is needed.
                Dbt k(const_cast<char*>(key.data()), key.size());
                Dbt v(const_cast<char*>(value.data()), value.size());
                // DB_NOOVERWRITE makes a key that already exists an error, so a duplicate record
                // stops the run instead of silently replacing a row.
                if (raw->handle().put(txn, &k, &v, DB_NOOVERWRITE) != 0) throw std::runtime_error("put");
            }
            if (txn->commit(0) != 0) throw std::runtime_error("commit");
        } else {
            sqlite3* conn = static_cast<SQLiteDatabase&>(*db).m_db;
            CheckSqlite(sqlite3_exec(conn, "BEGIN TRANSACTION", nullptr, nullptr, nullptr), "begin");
            for (const auto& [key, value] : records) {
                // SQLITE_STATIC tells SQLite not to copy the bytes. That holds here because the
                // records outlive the statement and are not changed.
                sqlite3_bind_blob(insert, 1, key.data(), int(key.size()), SQLITE_STATIC);
                sqlite3_bind_blob(insert, 2, value.data(), int(value.size()), SQLITE_STATIC);
                if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("insert");
                sqlite3_clear_bindings(insert);
                // A statement that has been stepped must be reset before new values can be bound,
                // so without this the next round's binds would fail.
                sqlite3_reset(insert);
            }
            CheckSqlite(sqlite3_exec(conn, "COMMIT TRANSACTION", nullptr, nullptr, nullptr), "commit");
        }

        state.PauseTiming();
        // The statement is finalized before the database goes away, because SQLite will not fully
        // close a connection that still has prepared statements.
        if (insert) sqlite3_finalize(insert);
        raw.reset();
        db.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

// --- a cursor walk over 10^5 records ----------------------------------------

/** A file of 10^5 records (32-byte keys, 100-byte values), made once per kind. */
struct WalkFile {
    // The directory is declared before the database so that it is destroyed after it: the store is
    // closed before its files are removed.
    TempDir dir;
    std::unique_ptr<WalletDatabase> db;

    explicit WalkFile(DatabaseKind kind)
    {
        db = NewDatabase(kind, dir.path() / "w");
        auto batch = db->NewBatch();
        batch->BeginAtomicWrite();
        for (int i = 0; i < NUM_WALK_RECORDS; ++i) {
            // The index makes each key distinct. The value is 100 copies of the index's low byte,
            // so records 0 and 256 have equal values under different keys.
            if (!batch->WriteRecord(std::make_pair(std::string("bench"), i), std::string(100, char(i)))) {
                throw std::runtime_error("wallet bench: writing a record failed");
            }
        }
        if (!batch->CommitAtomicWrite()) throw std::runtime_error("wallet bench: committing the records failed");
    }
};

WalkFile& WalkFileOf(DatabaseKind kind)
{
    // Both files are built on the first call, whichever kind is asked for, so that call writes
    // 200,000 records. Callers make it before their loops to keep this out of the timing.
    static WalkFile bdb(DatabaseKind::BerkeleyDB);
    static WalkFile sqlite(DatabaseKind::SQLite);
    return kind == DatabaseKind::BerkeleyDB ? bdb : sqlite;
}

void WalkThroughBatch(benchmark::State& state, DatabaseKind kind)
{
    WalletDatabase& db = *WalkFileOf(kind).db;
    size_t bytes = 0;
    for (auto _ : state) {
        // Nothing pauses the clock in this loop, so making the batch, opening the cursor and
        // closing both count towards the walk.
        auto batch = db.NewBatch();
        if (!batch->StartCursor()) throw std::runtime_error("cursor");
        CDataStream key(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        CDataStream value(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        int n = 0;
        while (true) {
            bool complete = false;
            const bool ok = batch->ReadAtCursor(key, value, complete);
            // The end of the walk is tested before the success flag, so reaching the end is not
            // taken for a failed read, whatever the call returned.
            if (complete) break;
            if (!ok) throw std::runtime_error("read");
            bytes += key.size() + value.size();
            key.clear();
            value.clear();
            ++n;
        }
        batch->EndCursor();
        if (n < NUM_WALK_RECORDS) throw std::runtime_error("short walk");
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * NUM_WALK_RECORDS);
}

void WalkRaw(benchmark::State& state, DatabaseKind kind)
{
    WalletDatabase& db = *WalkFileOf(kind).db;
    std::string key, value;
    size_t bytes = 0;
    for (auto _ : state) {
        int n = 0;
        if (kind == DatabaseKind::BerkeleyDB) {
            RawBerkeley raw(db);
            Dbc* cursor = nullptr;
            if (raw.handle().cursor(nullptr, &cursor, 0) != 0) throw std::runtime_error("cursor");
            Dbt k, v;
            // Berkeley DB allocates a new buffer for each returned key and value and leaves it to
            // the caller, which is why both are freed in every round after being copied.
            k.set_flags(DB_DBT_MALLOC);
            v.set_flags(DB_DBT_MALLOC);
            // Any nonzero result ends the loop, the end of the data as well as an error. A walk
            // cut short by an error is caught by the count check after it.
            while (cursor->get(&k, &v, DB_NEXT) == 0) {
                key.assign(static_cast<const char*>(k.get_data()), k.get_size());
                value.assign(static_cast<const char*>(v.get_data()), v.get_size());
                std::free(k.get_data());
                std::free(v.get_data());
                bytes += key.size() + value.size();
                ++n;
            }
            cursor->close();
        } else {
            sqlite3* conn = static_cast<SQLiteDatabase&>(db).m_db;
            sqlite3_stmt* walk = nullptr;
            // Compiling the query is repeated in each iteration and timed, as the counterpart of
            // opening a cursor.
            CheckSqlite(sqlite3_prepare_v2(conn, "SELECT key, value FROM main", -1, &walk, nullptr), "prepare");
            while (sqlite3_step(walk) == SQLITE_ROW) {
                // The column pointers are valid only until the next step, so the bytes are copied
                // out first. The strings are reused and normally keep their capacity between rows.
                key.assign(static_cast<const char*>(sqlite3_column_blob(walk, 0)), size_t(sqlite3_column_bytes(walk, 0)));
                value.assign(static_cast<const char*>(sqlite3_column_blob(walk, 1)), size_t(sqlite3_column_bytes(walk, 1)));
                bytes += key.size() + value.size();
                ++n;
            }
            sqlite3_finalize(walk);
        }
        if (n < NUM_WALK_RECORDS) throw std::runtime_error("short walk");
    }
    // The total is used nowhere else, so this keeps the compiler from dropping the work that
    // produces it.
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * NUM_WALK_RECORDS);
}

} // namespace

// Each benchmark is registered next to its raw twin, with the same unit and minimum time, so the
// pair runs and prints together. The key-writing ones ask for at least two seconds of measured
// time.
BENCHMARK_CAPTURE(StoreKeysThroughBatch, bdb, DatabaseKind::BerkeleyDB)->Name("WalletDbStoreKeys/bdb")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(StoreKeysRaw, bdb, DatabaseKind::BerkeleyDB)->Name("WalletDbStoreKeysRaw/bdb")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(StoreKeysThroughBatch, sqlite, DatabaseKind::SQLite)->Name("WalletDbStoreKeys/sqlite")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(StoreKeysRaw, sqlite, DatabaseKind::SQLite)->Name("WalletDbStoreKeysRaw/sqlite")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(WalkThroughBatch, bdb, DatabaseKind::BerkeleyDB)->Name("WalletDbCursorWalk/bdb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WalkRaw, bdb, DatabaseKind::BerkeleyDB)->Name("WalletDbCursorWalkRaw/bdb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WalkThroughBatch, sqlite, DatabaseKind::SQLite)->Name("WalletDbCursorWalk/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WalkRaw, sqlite, DatabaseKind::SQLite)->Name("WalletDbCursorWalkRaw/sqlite")->Unit(benchmark::kMillisecond);
