// Listing spendable coins: CWallet::CollectSpendableCoins over a descriptor
// wallet holding 10^4 confirmed coins (1,000 transactions of 10 outputs, a
// tenth of them spent) against one pass over the same outputs that only asks
// OwnershipOfOutput and IsOutputSpent. Compare WalletCoinsList with
// WalletCoinsOwnershipPass of the same run; target <= 3x. Building the chain
// and the wallet is outside the timed part.
#include <chain.h>
#include <interfaces/chain.h>
#include <key.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <validation.h>
#include <wallet/db.h>
#include <wallet/outputcoin.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace wallet;

namespace {

constexpr int NUM_TXS = 1000;
constexpr int OUTPUTS_PER_TX = 10;
constexpr int NUM_ADDRESSES = 100;
constexpr int CHAIN_HEIGHT = 20;

/** A regtest chain and a descriptor wallet whose records hold the coins. */
struct CoinsFixture {
    TempDir dir;
    regtest::RegtestHarness h;
    ValidationEventsThread events;
    NodeContext node;
    std::unique_ptr<interfaces::Chain> chain;
    std::unique_ptr<CWallet> wallet;
    size_t unspent{0};

    CoinsFixture()
    {
        h.MineTo(CHAIN_HEIGHT);
        node.chainman = &h.Chainman();
        chain = interfaces::MakeChainInterface(node);
        wallet = std::make_unique<CWallet>(chain.get(), "bench", NewWalletDatabase(DatabaseKind::SQLite, dir.path() / "w"));
        wallet->AddWalletFlags(WALLET_FLAG_DESCRIPTORS);

        LOCK(wallet->m_wallet_mutex);
        wallet->SetupDescriptorScriptPubKeyMans();
        wallet->m_last_block_processed_height = CHAIN_HEIGHT;
        const uint256 block = h.BlockAt(10)->GetBlockHash();
        wallet->m_last_block_processed_hash = h.Tip()->GetBlockHash();
        std::vector<CScript> scripts;
        for (int i = 0; i < NUM_ADDRESSES; ++i) {
            CTxDestination dest;
            std::string err;
            if (!wallet->ActiveScriptPubKeyMan(OutputType::BECH32, false)->GetNewDestination(OutputType::BECH32, dest, err)) {
                throw std::runtime_error(err);
            }
            WalletBatch batch(wallet->WalletDatabaseRef());
            wallet->SetAddressBookWithBatch(batch, dest, "bench", "receive");
            scripts.push_back(ScriptForDestination(dest));
        }
        std::vector<uint256> txids;
        for (int t = 0; t < NUM_TXS; ++t) {
            CMutableTransaction mtx;
            // Every tenth transaction spends an output of an earlier one, the rest a foreign output.
            if (t % 10 == 9) {
                mtx.vin.emplace_back(COutPoint(txids[t - 9], 0));
            } else {
                mtx.vin.emplace_back(COutPoint(uint256(std::vector<unsigned char>(32, 1)), uint32_t(t)));
            }
            for (int o = 0; o < OUTPUTS_PER_TX; ++o) mtx.vout.emplace_back(1000 + t, scripts[(t * OUTPUTS_PER_TX + o) % NUM_ADDRESSES]);
            const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
            txids.push_back(tx->GetHash());
            wallet->LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
                wtx.tx = tx;
                wtx.m_confirm.status = CWalletTx::TxStatus::Confirmed;
                wtx.m_confirm.hashBlock = block;
                wtx.m_confirm.block_index = 1;
                return true;
            });
        }
        unspent = size_t(NUM_TXS * OUTPUTS_PER_TX - NUM_TXS / 10);
    }
    ~CoinsFixture()
    {
        wallet->WalletDatabaseRef().CloseStore();
        wallet.reset();
    }
};

void WalletCoinsList(benchmark::State& state)
{
    CoinsFixture f;
    std::vector<COutputCoin> coins;
    for (auto _ : state) {
        LOCK(f.wallet->m_wallet_mutex);
        f.wallet->CollectSpendableCoins(coins, true, nullptr);
        if (coins.size() != f.unspent) throw std::runtime_error("wrong coin count");
        benchmark::DoNotOptimize(coins.data());
    }
    state.SetItemsProcessed(state.iterations() * NUM_TXS * OUTPUTS_PER_TX);
}

/** The same outputs, asking only whether each is the wallet's and whether it is spent. */
void WalletCoinsOwnershipPass(benchmark::State& state)
{
    CoinsFixture f;
    for (auto _ : state) {
        LOCK(f.wallet->m_wallet_mutex);
        size_t unspent = 0;
        for (const auto& [hash, wtx] : f.wallet->mapWallet) {
            for (const CTxOutput& output : wtx.AllOutputs()) {
                if (f.wallet->OwnershipOfOutput(output) == OWN_NONE) continue;
                if (f.wallet->IsOutputSpent(output.GetIndex())) continue;
                ++unspent;
            }
        }
        if (unspent != f.unspent) throw std::runtime_error("wrong coin count");
        benchmark::DoNotOptimize(unspent);
    }
    state.SetItemsProcessed(state.iterations() * NUM_TXS * OUTPUTS_PER_TX);
}

} // namespace

BENCHMARK(WalletCoinsList)->Unit(benchmark::kMillisecond);
BENCHMARK(WalletCoinsOwnershipPass)->Unit(benchmark::kMillisecond);
