// A node's wallet start on a file of 10^4 confirmed "tx" and 3,000 "key"
// records, synced to the tip of a chain interface without a node: the wallet
// directory and file checks, the load (the wallet object, its options and the
// chain attachment) and the start (mempool resubmission, the periodic jobs
// scheduled), against CWallet::LoadWallet alone on the same file. Compare
// WalletStart/<kind> with WalletStartLoadOnly/<kind> of the same run. Unloading
// and closing are outside the timed part.
#include <arith_uint256.h>
#include <chain.h>
#include <chainparams.h>
#include <key.h>
#include <primitives/transaction.h>
#include <scheduler.h>
#include <test/util/ecc.h>
#include <test/util/tempdir.h>
#include <util/system.h>
#include <wallet/db.h>
#include <wallet/load.h>
#include <wallet/loadedwallets.h>
#include <wallet/test/stub_chain.h>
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
const std::string WALLET_NAME = "bench";
constexpr int TIP_HEIGHT = 100;
constexpr int TX_BLOCK_HEIGHT = 50;

uint256 BlockHashAt(int height) { return ArithToUint256(arith_uint256(uint64_t(height) + 1)); }

/** A chain at TIP_HEIGHT that the wallet file is synced to. */
class SyncedChain : public wallet_test::StubChain
{
public:
    std::optional<int> tipHeight() override { return TIP_HEIGHT; }
    uint256 getBlockHash(int height) override { return BlockHashAt(height); }
    std::optional<int> heightOfBlock(const uint256& hash) override
    {
        if (hash == BlockHashAt(TX_BLOCK_HEIGHT)) return TX_BLOCK_HEIGHT;
        if (hash == BlockHashAt(TIP_HEIGHT)) return TIP_HEIGHT;
        return std::nullopt;
    }
    std::optional<int> locatorForkHeight(const CBlockLocator& locator) override
    {
        return !locator.vHave.empty() && locator.vHave[0] == BlockHashAt(TIP_HEIGHT) ? std::optional<int>{TIP_HEIGHT} : std::nullopt;
    }
};

/** A wallet directory per kind holding the wallet WALLET_NAME, written once and closed. */
const fs::path& WalletDirOf(DatabaseKind kind)
{
    static std::map<DatabaseKind, std::unique_ptr<TempDir>> dirs;
    auto& dir = dirs[kind];
    if (!dir) {
        static const bool setup = [] {
            SelectChainParams("regtest");
            EnsureEccStarted();
            return true;
        }();
        (void)setup;
        dir = std::make_unique<TempDir>();
        auto db = OpenBenchDatabase(dir->path() / WALLET_NAME, kind);
        {
            WalletBatch batch(*db);
            if (!batch.BeginAtomicWrite()) throw std::runtime_error("begin");
            StoreKeysAndTxs(batch, NUM_KEYS, NUM_TXS,
                            CWalletTx::ConfirmState{CWalletTx::TxStatus::Confirmed, TX_BLOCK_HEIGHT, BlockHashAt(TX_BLOCK_HEIGHT), 0});
            if (!batch.StoreBestBlock(CBlockLocator({BlockHashAt(TIP_HEIGHT)}))) throw std::runtime_error("bestblock");
            if (!batch.CommitAtomicWrite()) throw std::runtime_error("commit");
        }
        db->CloseStore();
    }
    return dir->path();
}

void SetStartOptions(const fs::path& wallet_dir)
{
    g_option_manager.ClearArgs();
    g_option_manager.OverrideOption("-walletdir", fs::PathToString(wallet_dir));
    g_option_manager.OverrideOption("-wallet", WALLET_NAME);
    // The file has no key pool: the first start tops up one key, later starts write nothing.
    g_option_manager.OverrideOption("-keypool", "1");
}

size_t LoadedTxCount()
{
    const auto wallets = ListLoadedWallets();
    if (wallets.size() != 1) return 0;
    return WITH_LOCK(wallets[0]->m_wallet_mutex, return wallets[0]->mapWallet.size());
}

void StartAsNode(benchmark::State& state, DatabaseKind kind)
{
    const fs::path& dir = WalletDirOf(kind);
    SyncedChain chain;
    for (auto _ : state) {
        state.PauseTiming();
        SetStartOptions(dir);
        CScheduler scheduler; // never run: the scheduled jobs only queue
        state.ResumeTiming();
        if (!VerifyStartupWallets(chain, g_option_manager)) throw std::runtime_error("verify");
        if (!LoadStartupWallets(chain, g_option_manager)) throw std::runtime_error("load");
        StartLoadedWallets(scheduler, g_option_manager);
        state.PauseTiming();
        if (LoadedTxCount() != size_t(NUM_TXS)) throw std::runtime_error("short load");
        CloseLoadedWallets();
        UnloadAllWallets();
        state.ResumeTiming();
    }
    g_option_manager.ClearArgs();
    state.SetItemsProcessed(state.iterations() * (NUM_TXS + NUM_KEYS));
}

void LoadOnly(benchmark::State& state, DatabaseKind kind)
{
    TimeWalletLoads(state, WalletDirOf(kind) / WALLET_NAME, WALLET_NAME, size_t(NUM_TXS));
    state.SetItemsProcessed(state.iterations() * (NUM_TXS + NUM_KEYS));
}

} // namespace

BENCHMARK_CAPTURE(StartAsNode, bdb, DatabaseKind::BerkeleyDB)->Name("WalletStart/bdb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadOnly, bdb, DatabaseKind::BerkeleyDB)->Name("WalletStartLoadOnly/bdb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StartAsNode, sqlite, DatabaseKind::SQLite)->Name("WalletStart/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadOnly, sqlite, DatabaseKind::SQLite)->Name("WalletStartLoadOnly/sqlite")->Unit(benchmark::kMillisecond);
