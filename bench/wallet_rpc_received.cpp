// Received amounts of a wallet of 10^4 transactions on a regtest chain:
// listreceivedbyaddress's tally (TallyReceivedAmounts, include_empty) against
// a walk over the same outputs that only finds each output's destination and
// its ownership, in one run. Reports received_ms, walk_ms (per pass) and
// received_per_walk = received / walk. Every transaction pays one of 200
// labelled wallet addresses and a foreign script.
#include <chain.h>
#include <chainparams.h>
#include <interfaces/chain.h>
#include <key.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <validation.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/rpc_received.h>
#include <wallet/wallet.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>
#include <univalue.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int NUM_TXS = 10000;
constexpr int NUM_KEYS = 200;
constexpr int CHAIN_HEIGHT = 20;

void ReceivedByAddressVsOwnershipWalk(benchmark::State& state)
{
    EnsureEccStarted();
    regtest::RegtestHarness h;
    h.MineTo(CHAIN_HEIGHT);
    NodeContext node;
    node.chainman = &g_chainman;
    const std::unique_ptr<interfaces::Chain> chain = interfaces::MakeChainInterface(node);
    TempDir dir;
    CWallet wallet(chain.get(), "bench", NewWalletDatabase(DatabaseKind::SQLite, dir.path() / "w"));

    LOCK(wallet.m_wallet_mutex);
    wallet.CreateLegacyScriptPubKeyMan();
    LegacyScriptPubKeyMan& keys = *wallet.FindLegacyScriptPubKeyMan();
    std::vector<CScript> own;
    for (int i = 0; i < NUM_KEYS; ++i) {
        CKey key;
        key.GenerateFresh(true);
        const CScript script = ScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
        if (!keys.AddKeyPubKey(key, key.GetPubKey()) || !keys.AddCScript(script)) throw std::runtime_error("key");
        CTxDestination dest;
        if (!DestinationFromScript(script, dest) || !wallet.SetAddressBookEntry(dest, "l" + std::to_string(i % 20), "receive")) {
            throw std::runtime_error("label");
        }
        own.push_back(script);
    }
    const CScript foreign = CScript() << OP_0 << std::vector<unsigned char>(20, 0x42);
    wallet.m_last_block_processed_height = CHAIN_HEIGHT;
    wallet.m_last_block_processed_hash = h.Tip()->GetBlockHash();

    for (int i = 0; i < NUM_TXS; ++i) {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(uint256::ONE, uint32_t(i)));
        mtx.vout.emplace_back(1000, foreign);
        mtx.vout.emplace_back(100000 - i, own[i % NUM_KEYS]);
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        const uint256 block = WITH_LOCK(g_chain_mutex, return ChainActive()[1 + i % (CHAIN_HEIGHT - 1)]->GetBlockHash());
        const bool ok = wallet.LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            wtx.m_order_pos = i;
            wtx.m_confirm.status = CWalletTx::TxStatus::Confirmed;
            wtx.m_confirm.hashBlock = block;
            wtx.m_confirm.block_index = 1;
            return true;
        });
        if (!ok) throw std::runtime_error("load");
    }

    UniValue params(UniValue::VARR);
    params.push_back(1);
    params.push_back(true);
    if (TallyReceivedAmounts(wallet, params, /*by_label=*/false).size() != size_t(NUM_KEYS)) throw std::runtime_error("rows");

    double received_seconds = 0, walk_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const UniValue rows = TallyReceivedAmounts(wallet, params, /*by_label=*/false);
        received_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(rows.size());

        size_t owned = 0;
        start = Clock::now();
        for (const auto& [id, wtx] : wallet.mapWallet) {
            for (const CTxOutput& output : wtx.tx->GetAllOutputs()) {
                CTxDestination dest;
                if (wallet.DestinationOfOutput(output, dest) && wallet.OwnershipOfDestination(dest) != OWN_NONE) ++owned;
            }
        }
        walk_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (owned != size_t(NUM_TXS)) throw std::runtime_error("walk");
    }
    const double n = double(state.iterations());
    state.counters["received_ms"] = 1000 * received_seconds / n;
    state.counters["walk_ms"] = 1000 * walk_seconds / n;
    state.counters["received_per_walk"] = walk_seconds > 0 ? received_seconds / walk_seconds : 0;
    state.SetItemsProcessed(state.iterations() * NUM_TXS);
    wallet.WalletDatabaseRef().CloseStore();
}

} // namespace

BENCHMARK(ReceivedByAddressVsOwnershipWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
