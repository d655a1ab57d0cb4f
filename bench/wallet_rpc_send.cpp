// The paying and PSBT-signing commands run in process against the wallet calls
// they are made of, in one run, on a regtest harness chain with a mempool and a
// legacy HD wallet on SQLite:
// - WalletSendToAddress: sendtoaddress of one payment from a wallet of 10^4
//   coins against AssembleTransaction + CommitTransaction of the same payment,
//   alternating; "ratio" = command / direct (target <= 1.3).
// - WalletPsbtProcess100Inputs: walletprocesspsbt of a 100-input PSBT against
//   CompletePartialTransaction of the same PSBT; "rpc_pct" = 100 * direct /
//   command (target >= 80).
#include <chain.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <psbt.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <script/standard.h>
#include <test/util/rpc_node.h>
#include <test/util/tempdir.h>
#include <util/ref.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/fees.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_send.h>
#include <wallet/rpc_sign.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>
#include <univalue.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

constexpr int SEND_COINS = 10000;
constexpr int PSBT_INPUTS = 100;
//! Each send pays about forty of the wallet's coins.
constexpr CAmount PAYMENT = 5000000;

/**
 * A loaded legacy HD wallet over the node's chain holding num_coins outputs of
 * one mined transaction, coin i worth 100000 + 7 * i; it broadcasts what it
 * sends to the node's mempool and spends no
 * unconfirmed change, so every send draws on the mined coins.
 */
class FundedWallet
{
public:
    FundedWallet(RpcNode& node, int num_coins)
        : m_chain{interfaces::MakeChainInterface(node.node)},
          wallet{std::make_shared<CWallet>(m_chain.get(), "bench", NewWalletDatabase(DatabaseKind::SQLite, m_dir.path() / "w"))}
    {
        const CScript own = SetUpLegacyBenchKeys(*wallet, /*broadcast=*/true);
        funding_tx = FundBenchWalletInOneBlock(node.h, *wallet, own, num_coins, 100000);
        if (!AddWallet(wallet)) throw std::runtime_error("add");
    }
    ~FundedWallet()
    {
        RemoveWallet(wallet, std::nullopt);
        wallet->WalletDatabaseRef().CloseStore();
    }

private:
    const std::unique_ptr<interfaces::Chain> m_chain;
    TempDir m_dir;

public:
    const std::shared_ptr<CWallet> wallet;
    CTransactionRef funding_tx;
};

UniValue Run(const CRPCCommand& row, const UniValue& params)
{
    const util::Ref context;
    JSONRPCRequest request(context);
    request.m_method = row.name;
    request.m_params = params;
    UniValue result;
    if (!row.executor(request, result, true)) throw std::runtime_error(row.name + " did not run");
    return result;
}

CTxDestination ForeignDestination()
{
    CKey key;
    key.GenerateFresh(true);
    return WitnessV0KeyHash(key.GetPubKey());
}

void WalletSendToAddress(benchmark::State& state)
{
    g_option_manager.OverrideOption("-keypool", "10");
    RpcNode node(110);
    FundedWallet funded(node, SEND_COINS);
    CWallet& w = *funded.wallet;
    const CRPCCommand& row = CommandRow(SendRPCCommands(), "sendtoaddress");
    const CTxDestination dest = ForeignDestination();
    UniValue params(UniValue::VARR);
    params.push_back(DestinationToString(dest));
    params.push_back(AmountToUniValue(PAYMENT));
    const std::vector<CRecipient> recipients{CRecipient{DestinationAddr{dest}, PAYMENT, false}};

    double rpc_seconds = 0, direct_seconds = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        const UniValue txid = Run(row, params);
        rpc_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();
        if (!txid.isStr()) throw std::runtime_error("no txid");

        start = BenchClock::now();
        {
            LOCK(w.m_wallet_mutex);
            CoinSelectionControl cc;
            CTransactionRef tx;
            CAmount fee{0};
            int change_position{-1};
            bilingual_str error;
            FeeEstimateCalc fee_calc;
            if (!w.AssembleTransaction(recipients, tx, fee, change_position, error, cc, fee_calc, true)) {
                throw std::runtime_error("assembly: " + error.original);
            }
            w.CommitTransaction(tx, {}, {});
        }
        direct_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();
    }
    if (node.node.mempool->EntryCount() != uint64_t(2 * state.iterations())) throw std::runtime_error("a payment missed the mempool: " + std::to_string(node.node.mempool->EntryCount()));
    ReportTimings(state, "rpc_ms", rpc_seconds, "direct_ms", direct_seconds, "ratio", TimeRatio(rpc_seconds, direct_seconds));
}

void WalletPsbtProcess100Inputs(benchmark::State& state)
{
    g_option_manager.OverrideOption("-keypool", "10");
    RpcNode node(110);
    FundedWallet funded(node, PSBT_INPUTS);
    const CRPCCommand& row = CommandRow(SigningRPCCommands(), "walletprocesspsbt");

    // Every coin in, one output out, unsigned.
    CMutableTransaction mtx;
    CAmount total = 0;
    for (int i = 0; i < PSBT_INPUTS; ++i) {
        mtx.vin.emplace_back(COutPoint(funded.funding_tx->GetHash(), uint32_t(i)));
        total += funded.funding_tx->vout[i].nValue;
    }
    mtx.vout.emplace_back(total - 100000, ScriptForDestination(ForeignDestination()));
    const PartiallySignedTransaction unsigned_psbt(mtx);
    UniValue params(UniValue::VARR);
    params.push_back(PsbtToBase64(unsigned_psbt));

    double rpc_seconds = 0, direct_seconds = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        const UniValue reply = Run(row, params);
        rpc_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();
        if (!reply["complete"].isTrue()) throw std::runtime_error("command left the PSBT incomplete");

        PartiallySignedTransaction psbt = unsigned_psbt;
        bool complete = false;
        start = BenchClock::now();
        const TransactionError err = funded.wallet->CompletePartialTransaction(psbt, complete, SIGHASH_ALL, true, true);
        direct_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();
        if (err != TransactionError::OK || !complete) throw std::runtime_error("direct signing incomplete");
        benchmark::DoNotOptimize(psbt);
    }
    ReportTimings(state, "rpc_ms", rpc_seconds, "direct_ms", direct_seconds, "rpc_pct",
                  TimeRatio(direct_seconds, rpc_seconds, 100));
}

} // namespace

BENCHMARK(WalletSendToAddress)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(WalletPsbtProcess100Inputs)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
