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
        DatabaseOpenOptions options;
        options.required_kind = kind;
        DatabaseOpenStatus status;
        bilingual_str error;
        auto db = OpenWalletDatabase(dir->path() / WALLET_NAME, options, status, error);
        if (!db) throw std::runtime_error(error.original);
        {
            WalletBatch batch(*db);
            if (!batch.BeginAtomicWrite()) throw std::runtime_error("begin");
            for (int i = 0; i < NUM_KEYS; ++i) {
                CKey key;
                key.GenerateFresh(true);
                if (!batch.StoreKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1000 + i))) throw std::runtime_error("key");
            }
            for (int i = 0; i < NUM_TXS; ++i) {
                CMutableTransaction mtx;
                mtx.vin.resize(1);
                mtx.vin[0].prevout.n = uint32_t(i);
                mtx.vout.emplace_back(1000 + i, CScript() << OP_TRUE);
                CWalletTx wtx(nullptr, MakeTransactionRef(mtx));
                wtx.m_order_pos = i;
                wtx.m_time_received = uint32_t(i);
                wtx.m_confirm = CWalletTx::ConfirmState{CWalletTx::TxStatus::Confirmed, TX_BLOCK_HEIGHT, BlockHashAt(TX_BLOCK_HEIGHT), i};
                if (!batch.StoreTx(wtx)) throw std::runtime_error("tx");
            }
            if (!batch.StoreOrderPosNext(NUM_TXS)) throw std::runtime_error("orderposnext");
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
        if (!VerifyStartupWallets(chain)) throw std::runtime_error("verify");
        if (!LoadStartupWallets(chain)) throw std::runtime_error("load");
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
    const fs::path path = WalletDirOf(kind) / WALLET_NAME;
    for (auto _ : state) {
        state.PauseTiming();
        DatabaseOpenOptions options;
        options.must_exist = true;
        DatabaseOpenStatus status;
        bilingual_str error;
        auto db = OpenWalletDatabase(path, options, status, error);
        if (!db) throw std::runtime_error(error.original);
        auto wallet = std::make_unique<CWallet>(nullptr, WALLET_NAME, std::move(db));
        state.ResumeTiming();
        bool first_run;
        if (wallet->LoadWallet(first_run) != DBErrors::Loaded) throw std::runtime_error("load");
        state.PauseTiming();
        if (WITH_LOCK(wallet->m_wallet_mutex, return wallet->mapWallet.size()) != size_t(NUM_TXS)) throw std::runtime_error("short load");
        wallet->WalletDatabaseRef().CloseStore();
        wallet.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (NUM_TXS + NUM_KEYS));
}

} // namespace

BENCHMARK_CAPTURE(StartAsNode, bdb, DatabaseKind::BerkeleyDB)->Name("WalletStart/bdb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadOnly, bdb, DatabaseKind::BerkeleyDB)->Name("WalletStartLoadOnly/bdb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StartAsNode, sqlite, DatabaseKind::SQLite)->Name("WalletStart/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadOnly, sqlite, DatabaseKind::SQLite)->Name("WalletStartLoadOnly/sqlite")->Unit(benchmark::kMillisecond);
