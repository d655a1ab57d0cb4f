// Rescanning 2,000 MWEB blocks of a regtest harness chain
// (CWallet::ScanForWalletTransactions with a legacy HD wallet and its MWEB
// keychain, so every extension-block output is tried for recovery) against
// reading the same blocks through interfaces::Chain::findBlock, timed in one
// run. Every block past activation has an extension block and a HogEx; one
// block in N (the argument) also carries a peg-in with an MWEB output to
// another wallet, the others a fan-out spend. About 1% of all transactions
// (canonical and MWEB) pay the wallet.
// first_pass_ms: the first scan, which files the wallet's records (one
// database write each); rescan_ms: the later scans over the same blocks;
// read_ms: one read of every block. throughput_pct = 100 * read / rescan;
// target >= 50. first_pass_pct = 100 * read / first pass.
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
constexpr int FANOUT = 4;

void RescanMwebBlocksVsRead(benchmark::State& state)
{
    const int pegin_every = static_cast<int>(state.range(0));
    EnsureEccStarted();
    OptionManagerGuard options;
    g_option_manager.OverrideOption("-keypool", "10");
    regtest::RegtestHarness h;
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
    NodeContext node;
    node.chainman = &h.Chainman();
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
    int txs = 0;
    for (int i = 0; i < NUM_BLOCKS; ++i) {
        regtest::BlockContents contents;
        if (i % pegin_every == 0) {
            h.AddPegIn(contents);
        } else {
            const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
            const CAmount fee = 10000;
            std::vector<CTxOut> outputs;
            const CAmount each = (coin.amount - fee) / FANOUT;
            for (int k = 0; k < FANOUT; ++k) outputs.emplace_back(each, h.KeyScript());
            // Pay the wallet whenever that keeps its share at or below 1%.
            if ((relevant + 1) * 100 <= txs + 3) {
                outputs[0].scriptPubKey = own;
                ++relevant;
            }
            contents.txs.push_back(h.Spend(coin, outputs));
            contents.fees += coin.amount - each * FANOUT;
        }
        h.MineBlock(contents);
        txs += static_cast<int>(contents.txs.size() + contents.mweb_txs.size()) + 2; // with the coinbase and the HogEx
    }
    std::vector<uint256> hashes;
    for (int height = first_height; height < first_height + NUM_BLOCKS; ++height) hashes.push_back(h.BlockAt(height)->GetBlockHash());
    {
        LOCK(wallet.m_wallet_mutex);
        wallet.m_last_block_processed_height = h.Tip()->nHeight;
        wallet.m_last_block_processed_hash = h.Tip()->GetBlockHash();
    }

    const auto scan = [&] {
        const auto start = Clock::now();
        WalletRescanReserver reserver(wallet);
        if (!reserver.reserve()) throw std::runtime_error("reserve");
        const CWallet::ScanResult result =
            wallet.ScanForWalletTransactions(hashes.front(), first_height, std::nullopt, reserver, /*update=*/true);
        if (result.status != CWallet::ScanStatus::Success || result.last_ok_block != hashes.back()) {
            throw std::runtime_error("rescan failed");
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const double first_pass_seconds = scan();

    double rescan_seconds = 0, read_seconds = 0;
    for (auto _ : state) {
        rescan_seconds += scan();
        const auto start = Clock::now();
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
    state.counters["first_pass_ms"] = 1000 * first_pass_seconds;
    state.counters["first_pass_pct"] = 100 * (read_seconds / n) / first_pass_seconds;
    state.counters["relevant_pct"] = 100.0 * relevant / double(txs);
    state.SetItemsProcessed(state.iterations() * NUM_BLOCKS);
    wallet.WalletDatabaseRef().CloseStore();
}

} // namespace

BENCHMARK(RescanMwebBlocksVsRead)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
