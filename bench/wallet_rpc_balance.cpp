// The getbalances command run in process on a loaded wallet of 10^4
// transactions with the avoid-reuse flag set, against the two
// CWallet::ComputeBalances calls it answers from, in one run, caches warm.
// Reports rpc_ms, direct_ms (per round) and rpc_pct = 100 * direct / rpc
// (100: the command costs nothing beyond its two computations).
#include <chain.h>
#include <chainparams.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <key.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <script/standard.h>
#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <util/ref.h>
#include <validation.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_state.h>
#include <wallet/wallet.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>
#include <univalue.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace wallet;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int NUM_TXS = 10000;
constexpr int NUM_KEYS = 200;
constexpr int CHAIN_HEIGHT = 20;
//! Transactions from this index on spend an own output of an earlier one.
constexpr int FIRST_SPEND = 2000;
//! The last ones stay unconfirmed, in the mempool as far as the wallet knows.
constexpr int FIRST_UNCONFIRMED = NUM_TXS - 500;
//! Every this many keys is marked as spent from, so "used" is not 0.
constexpr int USED_EVERY = 10;

void FillWallet(CWallet& wallet, const regtest::RegtestHarness& h)
{
    LOCK(wallet.m_wallet_mutex);
    wallet.CreateLegacyScriptPubKeyMan();
    LegacyScriptPubKeyMan& keys = *wallet.FindLegacyScriptPubKeyMan();
    std::vector<CScript> own;
    for (int i = 0; i < NUM_KEYS; ++i) {
        CKey key;
        key.GenerateFresh(true);
        const CScript script = ScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
        if (!keys.AddKeyPubKey(key, key.GetPubKey()) || !keys.AddCScript(script)) throw std::runtime_error("key");
        if (i % USED_EVERY == 0) wallet.LoadDestDataRecord(WitnessV0KeyHash(key.GetPubKey()), "used", "p");
        own.push_back(script);
    }
    const CScript foreign = CScript() << OP_0 << std::vector<unsigned char>(20, 0x42);
    wallet.m_last_block_processed_height = CHAIN_HEIGHT;
    wallet.m_last_block_processed_hash = h.Tip()->GetBlockHash();

    std::vector<uint256> txids;
    for (int i = 0; i < NUM_TXS; ++i) {
        CMutableTransaction mtx;
        if (i < FIRST_SPEND) {
            mtx.vin.emplace_back(COutPoint(uint256::ONE, uint32_t(i)));
        } else {
            mtx.vin.emplace_back(COutPoint(txids[i - FIRST_SPEND], 1));
        }
        mtx.vout.emplace_back(1000, foreign);
        mtx.vout.emplace_back(2000 + i, own[i % NUM_KEYS]);
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        txids.push_back(tx->GetHash());
        const uint256 block = WITH_LOCK(g_chain_mutex, return ChainActive()[1 + i % (CHAIN_HEIGHT - 1)]->GetBlockHash());
        const bool ok = wallet.LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            wtx.m_order_pos = i;
            if (i < FIRST_UNCONFIRMED) {
                wtx.m_confirm.status = CWalletTx::TxStatus::Confirmed;
                wtx.m_confirm.hashBlock = block;
                wtx.m_confirm.block_index = 1;
            } else {
                wtx.m_in_mempool = true;
            }
            return true;
        });
        if (!ok) throw std::runtime_error("load");
    }
}

void WalletRpcBalanceVsComputeBalances(benchmark::State& state)
{
    EnsureEccStarted();
    regtest::RegtestHarness h;
    h.MineTo(CHAIN_HEIGHT);
    NodeContext node;
    node.chainman = &g_chainman;
    const std::unique_ptr<interfaces::Chain> chain = interfaces::MakeChainInterface(node);
    TempDir dir;
    const std::shared_ptr<CWallet> wallet =
        std::make_shared<CWallet>(chain.get(), "bench", NewWalletDatabase(DatabaseKind::SQLite, dir.path() / "w"));
    FillWallet(*wallet, h);
    wallet->SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    if (!AddWallet(wallet)) throw std::runtime_error("add");

    const CRPCCommand* row = nullptr;
    for (const CRPCCommand& command : StateRPCCommands()) {
        if (command.name == "getbalances") row = &command;
    }
    if (!row) throw std::runtime_error("no getbalances row");
    const util::Ref context;
    JSONRPCRequest request(context);
    request.m_method = "getbalances";
    request.m_params = UniValue(UniValue::VARR);

    // Warm both cache slots; the command must report what the direct calls compute.
    const CWallet::BalanceTotals avoiding = wallet->ComputeBalances(0, true);
    const CWallet::BalanceTotals full = wallet->ComputeBalances(0, false);
    const CAmount used = full.trusted + full.pending - avoiding.trusted - avoiding.pending;
    if (avoiding.trusted <= 0 || used <= 0) throw std::runtime_error("empty totals");
    UniValue reply;
    row->executor(request, reply, true);
    if (reply["mine"]["used"].getValStr() != AmountToUniValue(used).getValStr()) throw std::runtime_error("used differs");

    double rpc_seconds = 0, direct_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        UniValue result;
        row->executor(request, result, true);
        rpc_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        const CWallet::BalanceTotals a = wallet->ComputeBalances(0, true);
        const CWallet::BalanceTotals b = wallet->ComputeBalances(0, false);
        direct_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        if (a.trusted != avoiding.trusted || b.trusted != full.trusted) throw std::runtime_error("totals differ");
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    const double n = double(state.iterations());
    state.counters["rpc_ms"] = 1000 * rpc_seconds / n;
    state.counters["direct_ms"] = 1000 * direct_seconds / n;
    state.counters["rpc_pct"] = rpc_seconds > 0 ? 100 * direct_seconds / rpc_seconds : 0;
    state.SetItemsProcessed(state.iterations() * 2 * NUM_TXS);
    RemoveWallet(wallet, std::nullopt);
    wallet->WalletDatabaseRef().CloseStore();
}

} // namespace

BENCHMARK(WalletRpcBalanceVsComputeBalances)->Unit(benchmark::kMillisecond)->UseRealTime();
