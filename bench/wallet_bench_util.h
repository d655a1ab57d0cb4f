// Shared set-up of the wallet benchmarks.
#ifndef VORN_BENCH_WALLET_BENCH_UTIL_H
#define VORN_BENCH_WALLET_BENCH_UTIL_H

#include <chain.h>
#include <fs.h>
#include <interfaces/chain.h>
#include <key.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <rpc/server.h>
#include <script/standard.h>
#include <span.h>
#include <sync.h>
#include <uint256.h>
#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <util/translation.h>
#include <validation.h>
#include <wallet/db.h>
#include <wallet/dbfactory.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

//! Size of the chain-backed wallet benchmarks: transactions, keys and chain height.
constexpr int WALLET_BENCH_TXS = 10000;
constexpr int WALLET_BENCH_KEYS = 200;
constexpr int WALLET_BENCH_HEIGHT = 20;

using BenchClock = std::chrono::steady_clock;

/** The row of the named command in a group of the wallet command table; throws when it is missing. */
inline const CRPCCommand& CommandRow(Span<const CRPCCommand> group, const std::string& name)
{
    for (const CRPCCommand& row : group) {
        if (row.name == name) return row;
    }
    throw std::runtime_error("no " + name + " row");
}

/** A new wallet database of the kind at path; throws when it cannot be created. */
inline std::unique_ptr<wallet::WalletDatabase> NewWalletDatabase(wallet::DatabaseKind kind, const fs::path& path)
{
    wallet::DatabaseOpenOptions options;
    options.required_kind = kind;
    wallet::DatabaseOpenStatus status;
    bilingual_str error;
    auto db = wallet::OpenWalletDatabase(path, options, status, error);
    if (!db) throw std::runtime_error("cannot create a wallet database: " + error.original);
    return db;
}

/** The wallet database at path: a new one of kind, or the existing one when no kind is given; throws on failure. */
inline std::unique_ptr<wallet::WalletDatabase> OpenBenchDatabase(const fs::path& path, std::optional<wallet::DatabaseKind> kind)
{
    wallet::DatabaseOpenOptions options;
    if (kind) {
        options.required_kind = *kind;
    } else {
        options.must_exist = true;
    }
    wallet::DatabaseOpenStatus status;
    bilingual_str error;
    auto db = wallet::OpenWalletDatabase(path, options, status, error);
    if (!db) throw std::runtime_error(error.original);
    return db;
}

/**
 * Writes num_keys "key" records (with their "keymeta") and num_txs "tx"
 * records spending output i of a null transaction and paying 1000 + i, then
 * "orderposnext". With confirm, transaction i is stored in that state at
 * block index i.
 */
inline void StoreKeysAndTxs(wallet::WalletBatch& batch, int num_keys, int num_txs,
                            const std::optional<wallet::CWalletTx::ConfirmState>& confirm = std::nullopt)
{
    for (int i = 0; i < num_keys; ++i) {
        CKey key;
        key.GenerateFresh(true);
        if (!batch.StoreKey(key.GetPubKey(), key.GetPrivKey(), wallet::CKeyMetadata(1000 + i))) throw std::runtime_error("key");
    }
    for (int i = 0; i < num_txs; ++i) {
        CMutableTransaction mtx;
        mtx.vin.resize(1);
        mtx.vin[0].prevout.n = uint32_t(i);
        mtx.vout.emplace_back(1000 + i, CScript() << OP_TRUE);
        wallet::CWalletTx wtx(nullptr, MakeTransactionRef(mtx));
        wtx.m_order_pos = i;
        wtx.m_time_received = uint32_t(i);
        if (confirm) {
            wtx.m_confirm = *confirm;
            wtx.m_confirm.block_index = i;
        }
        if (!batch.StoreTx(wtx)) throw std::runtime_error("tx");
    }
    if (!batch.StoreOrderPosNext(num_txs)) throw std::runtime_error("orderposnext");
}

/** Times CWallet::LoadWallet over the existing file at path; opening, the count check and closing are untimed. */
inline void TimeWalletLoads(benchmark::State& state, const fs::path& path, const std::string& name, size_t expected_txs)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto wallet = std::make_unique<wallet::CWallet>(nullptr, name, OpenBenchDatabase(path, std::nullopt));
        state.ResumeTiming();
        bool first_run;
        if (wallet->LoadWallet(first_run) != wallet::DBErrors::Loaded) throw std::runtime_error("load");
        state.PauseTiming();
        if (WITH_LOCK(wallet->m_wallet_mutex, return wallet->mapWallet.size()) != expected_txs) throw std::runtime_error("short load");
        wallet->WalletDatabaseRef().CloseStore();
        wallet.reset();
        state.ResumeTiming();
    }
}

/**
 * A regtest chain of the given height with a chain interface over it and a
 * legacy wallet on a new SQLite file, synced to the tip, holding num_keys
 * P2WPKH keys whose scripts are own. on_key, when given, is called for each
 * key (with its index and script) under the wallet lock as it is added.
 */
class BenchChainWallet
{
    static bool StartEcc()
    {
        EnsureEccStarted();
        return true;
    }
    static bool Mine(regtest::RegtestHarness& harness, int height)
    {
        harness.MineTo(height);
        return true;
    }
    static std::unique_ptr<interfaces::Chain> ChainOver(NodeContext& context, regtest::RegtestHarness& harness)
    {
        context.chainman = &harness.Chainman();
        return interfaces::MakeChainInterface(context);
    }

    [[maybe_unused]] const bool m_ecc_started{StartEcc()};

public:
    regtest::RegtestHarness h;

private:
    [[maybe_unused]] const bool m_mined;

public:
    NodeContext node;
    const std::unique_ptr<interfaces::Chain> chain;
    TempDir dir;
    //! The wallet, shareable for the loaded-wallets list.
    const std::shared_ptr<wallet::CWallet> shared;
    wallet::CWallet& wallet;
    std::vector<CScript> own;
    //! A script of nobody in the wallet.
    const CScript foreign = CScript() << OP_0 << std::vector<unsigned char>(20, 0x42);

    using KeyHook = std::function<void(wallet::CWallet&, int, const CKey&, const CScript&)>;

    BenchChainWallet(int height, int num_keys, const KeyHook& on_key = {})
        : m_mined{Mine(h, height)}, chain{ChainOver(node, h)},
          shared{std::make_shared<wallet::CWallet>(chain.get(), "bench",
                                                   NewWalletDatabase(wallet::DatabaseKind::SQLite, dir.path() / "w"))},
          wallet{*shared}, m_height{height}
    {
        LOCK(wallet.m_wallet_mutex);
        wallet.CreateLegacyScriptPubKeyMan();
        wallet::LegacyScriptPubKeyMan& keys = *wallet.FindLegacyScriptPubKeyMan();
        for (int i = 0; i < num_keys; ++i) {
            CKey key;
            key.GenerateFresh(true);
            const CScript script = ScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
            if (!keys.AddKeyPubKey(key, key.GetPubKey()) || !keys.AddCScript(script)) throw std::runtime_error("key");
            if (on_key) on_key(wallet, i, key, script);
            own.push_back(script);
        }
        wallet.m_last_block_processed_height = height;
        wallet.m_last_block_processed_hash = h.Tip()->GetBlockHash();
    }

    /** The hash of block 1 + i % (height - 1) of the active chain: transaction i's block. */
    uint256 BlockFor(int i) const
    {
        return h.BlockAt(1 + i % (m_height - 1))->GetBlockHash();
    }

private:
    const int m_height;
};

/**
 * Files tx in the wallet at order position order_pos: confirmed in block (at
 * index 1) when one is given, else as in the mempool.
 */
inline void LoadBenchTx(wallet::CWallet& wallet, const CTransactionRef& tx, int order_pos, const std::optional<uint256>& block)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    const bool ok = wallet.LoadToWallet(tx->GetHash(), [&](wallet::CWalletTx& wtx, bool) {
        wtx.tx = tx;
        wtx.m_order_pos = order_pos;
        if (block) {
            wtx.m_confirm.status = wallet::CWalletTx::TxStatus::Confirmed;
            wtx.m_confirm.hashBlock = *block;
            wtx.m_confirm.block_index = 1;
        } else {
            wtx.m_in_mempool = true;
        }
        return true;
    });
    if (!ok) throw std::runtime_error("load");
}

/**
 * Files num_txs transactions, each paying 1000 to the foreign script and
 * 2000 + i to own script i: the first first_spend spend outputs of a null
 * transaction, each later one output 1 of the one first_spend before it.
 * Those from first_unconfirmed on are in the mempool, the others confirmed.
 */
inline void LoadSpendChain(BenchChainWallet& setup, int num_txs, int first_spend, int first_unconfirmed)
{
    wallet::CWallet& wallet = setup.wallet;
    LOCK(wallet.m_wallet_mutex);
    std::vector<uint256> txids;
    for (int i = 0; i < num_txs; ++i) {
        CMutableTransaction mtx;
        if (i < first_spend) {
            mtx.vin.emplace_back(COutPoint(uint256::ONE, uint32_t(i)));
        } else {
            mtx.vin.emplace_back(COutPoint(txids[i - first_spend], 1));
        }
        mtx.vout.emplace_back(1000, setup.foreign);
        mtx.vout.emplace_back(2000 + i, setup.own[i % setup.own.size()]);
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        txids.push_back(tx->GetHash());
        LoadBenchTx(wallet, tx, i, i < first_unconfirmed ? std::optional<uint256>{setup.BlockFor(i)} : std::nullopt);
    }
}

/**
 * Reports the milliseconds per iteration of two timed parts under their names
 * and ratio under ratio_name.
 */
inline void ReportTimings(benchmark::State& state, const std::string& first_name, double first_seconds,
                          const std::string& second_name, double second_seconds, const std::string& ratio_name,
                          double ratio)
{
    const double n = double(state.iterations());
    state.counters[first_name] = 1000 * first_seconds / n;
    state.counters[second_name] = 1000 * second_seconds / n;
    state.counters[ratio_name] = ratio;
}

/** scale * numerator / denominator, or 0 when the denominator is not positive. */
/**
 * Makes a fresh wallet a legacy HD wallet at the latest version that spends
 * no unconfirmed change, and returns the script of its first bech32 address.
 */
inline CScript SetUpLegacyBenchKeys(wallet::CWallet& wallet, bool broadcast)
{
    LOCK(wallet.m_wallet_mutex);
    wallet.RaiseMinVersion(wallet::FEATURE_LEVEL_LATEST);
    wallet::LegacyScriptPubKeyMan* spkm = wallet.MakeLegacyScriptPubKeyMan();
    if (!spkm || !spkm->SetupKeyGeneration()) throw std::runtime_error("no key generation");
    CTxDestination dest;
    std::string error;
    if (!wallet.ActiveScriptPubKeyMan(OutputType::BECH32, false)->GetNewDestination(OutputType::BECH32, dest, error)) {
        throw std::runtime_error(error);
    }
    wallet.m_spend_unconfirmed_change = false;
    wallet.m_broadcast_transactions = broadcast;
    return ScriptForDestination(dest);
}

/**
 * Spends a mature coinbase to num_coins outputs of first_value + extra,
 * first_value + 7 + extra, ... paid to the scripts in turn (output i to
 * scripts[i % scripts.size()]), the rest back to the harness key, in one mined
 * block; returns the spend and its block.
 */
inline std::pair<CTransactionRef, const CBlockIndex*> MineCoinbaseFanOut(regtest::RegtestHarness& h, const std::vector<CScript>& scripts,
                                                                         int num_coins, CAmount first_value, CAmount extra)
{
    const regtest::SpendableOutput coinbase = h.TakeMatureCoinbase();
    std::vector<CTxOut> outputs;
    CAmount total = 0;
    for (int i = 0; i < num_coins; ++i) {
        outputs.emplace_back(first_value + 7 * i + extra, scripts[size_t(i) % scripts.size()]);
        total += outputs.back().nValue;
    }
    const CAmount funding_fee = 1000000;
    outputs.emplace_back(coinbase.amount - total - funding_fee, h.KeyScript());
    const CTransactionRef funding = MakeTransactionRef(h.Spend(coinbase, outputs));
    regtest::BlockContents contents;
    contents.txs.emplace_back(*funding);
    contents.fees = funding_fee;
    return {funding, h.MineBlock(contents)};
}

/**
 * Pays num_coins outputs of first_value, first_value + 7, ... to the scripts
 * in turn (coin i to own[i % own.size()]) from a mature coinbase in one mined
 * block, and records that transaction in the wallet as of that block; returns it.
 */
inline CTransactionRef FundBenchWalletInOneBlock(regtest::RegtestHarness& h, wallet::CWallet& wallet, const std::vector<CScript>& own,
                                                 int num_coins, CAmount first_value)
{
    const auto [funding, block] = MineCoinbaseFanOut(h, own, num_coins, first_value, 0);
    LOCK(wallet.m_wallet_mutex);
    wallet.m_last_block_processed_height = block->nHeight;
    wallet.m_last_block_processed_hash = block->GetBlockHash();
    LoadBenchTx(wallet, funding, 0, block->GetBlockHash());
    return funding;
}

/**
 * Pays num_coins coins of first_value, first_value + 7, ... to the scripts in
 * turn (coin i to own[i % own.size()]), each in a payment of its own as a
 * wallet receives them: a mined fan-out of a mature coinbase to the harness
 * key, then one spend of each of its outputs, mined a few thousand to a
 * block. Every payment is recorded in the wallet as of its block.
 */
inline void FundBenchWalletPaymentEach(regtest::RegtestHarness& h, wallet::CWallet& wallet, const std::vector<CScript>& own,
                                       int num_coins, CAmount first_value)
{
    constexpr CAmount PAYMENT_FEE = 1000;
    constexpr int PAYMENTS_PER_BLOCK = 4000;
    const CTransactionRef funding = MineCoinbaseFanOut(h, {h.KeyScript()}, num_coins, first_value, PAYMENT_FEE).first;

    for (int first = 0; first < num_coins; first += PAYMENTS_PER_BLOCK) {
        const int last = std::min(num_coins, first + PAYMENTS_PER_BLOCK);
        regtest::BlockContents contents;
        std::vector<CTransactionRef> payments;
        for (int i = first; i < last; ++i) {
            regtest::SpendableOutput out;
            out.outpoint = COutPoint(funding->GetHash(), uint32_t(i));
            out.amount = funding->vout[size_t(i)].nValue;
            payments.push_back(MakeTransactionRef(h.Spend(out, {CTxOut(first_value + 7 * i, own[size_t(i) % own.size()])})));
            contents.txs.emplace_back(*payments.back());
            contents.fees += PAYMENT_FEE;
        }
        const CBlockIndex* block = h.MineBlock(contents);
        LOCK(wallet.m_wallet_mutex);
        wallet.m_last_block_processed_height = block->nHeight;
        wallet.m_last_block_processed_hash = block->GetBlockHash();
        for (int i = first; i < last; ++i) LoadBenchTx(wallet, payments[size_t(i - first)], i, block->GetBlockHash());
    }
}

/** The same with every coin paid to one script. */
inline CTransactionRef FundBenchWalletInOneBlock(regtest::RegtestHarness& h, wallet::CWallet& wallet, const CScript& own,
                                                 int num_coins, CAmount first_value)
{
    return FundBenchWalletInOneBlock(h, wallet, std::vector<CScript>{own}, num_coins, first_value);
}

inline double TimeRatio(double numerator, double denominator, double scale = 1)
{
    return denominator > 0 ? scale * numerator / denominator : 0;
}

#endif // VORN_BENCH_WALLET_BENCH_UTIL_H
