// Assembling a 100-input wallet send (TxAssembler::TryAssemble with signing:
// spendable coins, selection rounds, the fee-and-change loop with its size
// estimates, final inputs, signing) against its floor on the same result:
// CalculateMaximumSignedTxSize of the unsigned transaction plus signing it
// with the wallet's coins. Both timed in alternation within each iteration,
// on a regtest harness chain with a mempool and a legacy HD wallet on SQLite.
// "ratio" = assembly time / floor time; target <= 4.
#include <chain.h>
#include <interfaces/chain.h>
#include <test/util/rpc_node.h>
#include <test/util/tempdir.h>
#include <util/system.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>
#include <wallet/wallet_create.h>
#include <wallet/walletdb.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace wallet;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int NUM_INPUTS = 100;
constexpr CAmount COIN_VALUE = 1000000;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void WalletAssemble100Inputs(benchmark::State& state)
{
    g_option_manager.OverrideOption("-keypool", "10");
    RpcNode node(110);
    TempDir dir;
    const std::unique_ptr<interfaces::Chain> chain = interfaces::MakeChainInterface(node.node);
    auto w = std::make_unique<CWallet>(chain.get(), "bench", NewWalletDatabase(DatabaseKind::SQLite, dir.path() / "bench"));

    CScript own;
    {
        LOCK(w->m_wallet_mutex);
        w->RaiseMinVersion(FEATURE_LEVEL_LATEST);
        LegacyScriptPubKeyMan* spkm = w->MakeLegacyScriptPubKeyMan();
        if (!spkm || !spkm->SetupKeyGeneration()) {
            state.SkipWithError("no key generation");
            return;
        }
        CTxDestination dest;
        std::string error;
        if (!w->ActiveScriptPubKeyMan(OutputType::BECH32, false)->GetNewDestination(OutputType::BECH32, dest, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        own = ScriptForDestination(dest);
    }

    // One mined transaction paying the wallet NUM_INPUTS coins.
    const regtest::SpendableOutput coinbase = node.h.TakeMatureCoinbase();
    std::vector<CTxOut> outputs(NUM_INPUTS, CTxOut(COIN_VALUE, own));
    const CAmount funding_fee = 100000;
    outputs.emplace_back(coinbase.amount - NUM_INPUTS * COIN_VALUE - funding_fee, node.h.KeyScript());
    const CTransactionRef funding = MakeTransactionRef(node.h.Spend(coinbase, outputs));
    regtest::BlockContents contents;
    contents.txs.emplace_back(*funding);
    contents.fees = funding_fee;
    const CBlockIndex* block = node.h.MineBlock(contents);
    {
        LOCK(w->m_wallet_mutex);
        w->m_last_block_processed_height = block->nHeight;
        w->m_last_block_processed_hash = block->GetBlockHash();
        w->LoadToWallet(funding->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = funding;
            wtx.m_confirm.status = CWalletTx::TxStatus::Confirmed;
            wtx.m_confirm.hashBlock = block->GetBlockHash();
            wtx.m_confirm.block_index = 1;
            return true;
        });
    }

    // The whole balance, fee subtracted: every coin is an input and there is no change.
    CKey key;
    key.GenerateFresh(true);
    const std::vector<CRecipient> recipients{
        CRecipient{DestinationAddr(ScriptForDestination(WitnessV0KeyHash(key.GetPubKey()))), NUM_INPUTS * COIN_VALUE, true}};
    const CoinSelectionControl coin_control;

    double assemble_seconds = 0;
    double floor_seconds = 0;
    for (auto _ : state) {
        bilingual_str error;
        auto start = Clock::now();
        const std::optional<AssembledTx> result = TxAssembler(*w).TryAssemble(recipients, coin_control, -1, true, error);
        const double seconds = SecondsSince(start);
        assemble_seconds += seconds;
        state.SetIterationTime(seconds);
        if (!result || result->tx->vin.size() != NUM_INPUTS) {
            state.SkipWithError(("assembly failed: " + error.original).c_str());
            break;
        }

        CMutableTransaction unsigned_tx(*result->tx);
        for (CTxIn& txin : unsigned_tx.vin) {
            txin.scriptSig.clear();
            txin.scriptWitness.SetNull();
        }
        start = Clock::now();
        bool ok;
        {
            LOCK(w->m_wallet_mutex);
            ok = CalculateMaximumSignedTxSize(CTransaction(unsigned_tx), *w, false) > 0 && w->SignWithWalletCoins(unsigned_tx);
        }
        floor_seconds += SecondsSince(start);
        if (!ok) {
            state.SkipWithError("floor signing failed");
            break;
        }
    }
    state.counters["ratio"] = assemble_seconds / floor_seconds;
    state.counters["floor_ms"] = benchmark::Counter(floor_seconds * 1000 / state.iterations());

    LOCK(w->m_wallet_mutex);
    w->WalletDatabaseRef().CloseStore();
}

} // namespace

BENCHMARK(WalletAssemble100Inputs)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();
