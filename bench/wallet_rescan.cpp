// Rescanning 2,000 MWEB blocks of a regtest harness chain
// (CWallet::ScanForWalletTransactions with a legacy HD wallet and its MWEB
// keychain, so every extension-block output is tried for recovery) against
// reading the same blocks through interfaces::Chain::findBlock, both timed in
// one run. About 1% of the blocks' transactions pay the wallet; every other
// block carries a peg-in with an MWEB output to another wallet.
// Reports rescan_ms, read_ms (per pass) and throughput_pct = 100 * read / rescan
// (rescan throughput relative to the bare read); target >= 50.
#include <chain.h>
#include <interfaces/chain.h>
#include <node/context.h>
#include <primitives/block.h>
#include <script/standard.h>
#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/system.h>
#include <validation.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/wallet.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int NUM_BLOCKS = 2000;
//! Every this many blocks the fan-out spend pays the wallet one of its outputs.
constexpr int PAY_WALLET_EVERY = 28;
constexpr int FANOUT = 4;

void RescanMwebBlocksVsRead(benchmark::State& state)
{
    EnsureEccStarted();
    OptionManagerGuard options;
    g_option_manager.OverrideOption("-keypool", "10");
    regtest::RegtestHarness h;
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
    NodeContext node;
    node.chainman = &g_chainman;
    const std::unique_ptr<interfaces::Chain> chain = interfaces::MakeChainInterface(node);
    TempDir dir;
    CWallet wallet(chain.get(), "bench", NewWalletDatabase(DatabaseKind::SQLite, dir.path() / "w"));

    CScript own;
    {
        LOCK(wallet.m_wallet_mutex);
        wallet.RaiseMinVersion(FEATURE_LEVEL_LATEST);
        LegacyScriptPubKeyMan* spkm = wallet.MakeLegacyScriptPubKeyMan();
        if (!spkm || !spkm->SetupKeyGeneration()) throw std::runtime_error("no key generation");
        CTxDestination dest;
        std::string error;
        if (!wallet.ActiveScriptPubKeyMan(OutputType::BECH32, false)->GetNewDestination(OutputType::BECH32, dest, error)) {
            throw std::runtime_error(error);
        }
        own = ScriptForDestination(dest);
    }

    const int first_height = h.Tip()->nHeight + 1;
    int relevant = 0;
    size_t txs = 0;
    for (int i = 0; i < NUM_BLOCKS; ++i) {
        regtest::BlockContents contents;
        if (i % 2 == 0) {
            h.AddPegIn(contents);
        } else {
            const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
            const CAmount fee = 10000;
            std::vector<CTxOut> outputs;
            const CAmount each = (coin.amount - fee) / FANOUT;
            for (int k = 0; k < FANOUT; ++k) outputs.emplace_back(each, h.KeyScript());
            if (i % PAY_WALLET_EVERY == 1) {
                outputs[0].scriptPubKey = own;
                ++relevant;
            }
            contents.txs.push_back(h.Spend(coin, outputs));
            contents.fees += coin.amount - each * FANOUT;
        }
        h.MineBlock(contents);
        txs += contents.txs.size() + contents.mweb_txs.size() + 2; // with the coinbase and the HogEx
    }
    std::vector<uint256> hashes;
    {
        LOCK(g_chain_mutex);
        for (int height = first_height; height < first_height + NUM_BLOCKS; ++height) hashes.push_back(ChainActive()[height]->GetBlockHash());
    }
    {
        LOCK(wallet.m_wallet_mutex);
        wallet.m_last_block_processed_height = h.Tip()->nHeight;
        wallet.m_last_block_processed_hash = h.Tip()->GetBlockHash();
    }

    double rescan_seconds = 0, read_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            WalletRescanReserver reserver(wallet);
            if (!reserver.reserve()) throw std::runtime_error("reserve");
            const CWallet::ScanResult result =
                wallet.ScanForWalletTransactions(hashes.front(), first_height, std::nullopt, reserver, /*update=*/true);
            if (result.status != CWallet::ScanStatus::Success || result.last_ok_block != hashes.back()) {
                throw std::runtime_error("rescan failed");
            }
        }
        rescan_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        for (const uint256& hash : hashes) {
            CBlock block;
            if (!chain->findBlock(hash, interfaces::FoundBlock().blockData(block))) throw std::runtime_error("read failed");
            benchmark::DoNotOptimize(block);
        }
        read_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    {
        LOCK(wallet.m_wallet_mutex);
        // One record per paying block, none for the others.
        if (wallet.mapWallet.size() != static_cast<size_t>(relevant)) throw std::runtime_error("records missing");
    }
    const double n = double(state.iterations());
    state.counters["rescan_ms"] = 1000 * rescan_seconds / n;
    state.counters["read_ms"] = 1000 * read_seconds / n;
    state.counters["throughput_pct"] = rescan_seconds > 0 ? 100 * read_seconds / rescan_seconds : 0;
    state.counters["relevant_pct"] = 100.0 * relevant / double(txs);
    state.SetItemsProcessed(state.iterations() * NUM_BLOCKS);
    wallet.WalletDatabaseRef().CloseStore();
}

} // namespace

BENCHMARK(RescanMwebBlocksVsRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
