// Loading a wallet: WalletBatch::LoadWallet over a file of 10^4 "tx" and
// 3,000 "key" records (with their "keymeta"), against a cursor walk over the
// same file that only deserializes each record. Compare WalletLoad/<kind>
// with WalletLoadRawWalk/<kind> of the same run. Opening the file and making
// the wallet object are outside the timed part.
#include <chainparams.h>
#include <key.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <test/util/ecc.h>
#include <test/util/tempdir.h>
#include <wallet/db.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

using namespace wallet;

namespace {

constexpr int NUM_TXS = 10000;
constexpr int NUM_KEYS = 3000;

/** One wallet file per kind, written once and closed. */
const fs::path& FileOf(DatabaseKind kind)
{
    static std::map<DatabaseKind, std::unique_ptr<TempDir>> files;
    auto& dir = files[kind];
    if (!dir) {
        static const bool setup = [] {
            SelectChainParams("regtest");
            EnsureEccStarted();
            return true;
        }();
        (void)setup;
        dir = std::make_unique<TempDir>();
        auto db = OpenBenchDatabase(dir->path(), kind);
        {
            WalletBatch batch(*db);
            if (!batch.BeginAtomicWrite()) throw std::runtime_error("begin");
            StoreKeysAndTxs(batch, NUM_KEYS, NUM_TXS);
            if (!batch.CommitAtomicWrite()) throw std::runtime_error("commit");
        }
        db->CloseStore();
    }
    return dir->path();
}

void LoadThroughWallet(benchmark::State& state, DatabaseKind kind)
{
    TimeWalletLoads(state, FileOf(kind), "bench", size_t(NUM_TXS));
    state.SetItemsProcessed(state.iterations() * (NUM_TXS + NUM_KEYS));
}

/** The same records read with a cursor and deserialized into their types, nothing kept. */
void WalkRaw(benchmark::State& state, DatabaseKind kind)
{
    const fs::path& path = FileOf(kind);
    for (auto _ : state) {
        state.PauseTiming();
        auto db = OpenBenchDatabase(path, std::nullopt);
        state.ResumeTiming();
        int txs = 0;
        {
            auto batch = db->NewBatch();
            WalkRecords(*batch, [&](CDataStream& key, CDataStream& value) {
                std::string kind_name;
                key >> kind_name;
                if (kind_name == DBKeys::TX) {
                    uint256 hash;
                    key >> hash;
                    CWalletTx wtx;
                    value >> wtx;
                    benchmark::DoNotOptimize(wtx.GetHash());
                    ++txs;
                } else if (kind_name == DBKeys::KEY) {
                    CPubKey pubkey;
                    key >> pubkey;
                    CPrivKey priv;
                    uint256 checksum;
                    ReadPrivateKeyValue(value, priv, checksum);
                    benchmark::DoNotOptimize(priv.data());
                } else if (kind_name == DBKeys::KEYMETA) {
                    CPubKey pubkey;
                    CKeyMetadata meta;
                    key >> pubkey;
                    value >> meta;
                    benchmark::DoNotOptimize(meta.nCreated);
                }
            }, [](const std::string& error) { throw std::runtime_error(error); });
        }
        state.PauseTiming();
        if (txs != NUM_TXS) throw std::runtime_error("short walk");
        db->CloseStore();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (NUM_TXS + NUM_KEYS));
}

} // namespace

BENCHMARK_CAPTURE(LoadThroughWallet, bdb, DatabaseKind::BerkeleyDB)->Name("WalletLoad/bdb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WalkRaw, bdb, DatabaseKind::BerkeleyDB)->Name("WalletLoadRawWalk/bdb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadThroughWallet, sqlite, DatabaseKind::SQLite)->Name("WalletLoad/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WalkRaw, sqlite, DatabaseKind::SQLite)->Name("WalletLoadRawWalk/sqlite")->Unit(benchmark::kMillisecond);
