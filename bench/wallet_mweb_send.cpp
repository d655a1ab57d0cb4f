// An MWEB payment against a transparent one of the same shape, in one run,
// each through sendtoaddress in process on a regtest harness chain past MWEB
// activation with a mempool, each payment broadcast to it:
// - mweb: one MWEB coin in, the payment and the change out (two range proofs);
// - pegin: one transparent coin in, a peg-in output, the payment and the
//   change as MWEB outputs;
// - transparent: one transparent coin in, the payment and the change out.
// Timed in alternation within each iteration, from legacy HD wallets on
// SQLite; "mweb_ratio" and "pegin_ratio" = their time / the transparent
// payment's (goal <= 3), "*_cpu_ms" the processor time of the process
// during each call (so also of the threads a payment makes its outputs on),
// "*_cpu_ratio" = that of the MWEB payment or the peg-in / the transparent one's (goal <= 6),
// "*_syncs" the file syncs of the process per call.
#include <chain.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <script/standard.h>
#include <test/util/chain_events.h>
#include <test/util/rpc_node.h>
#include <test/util/sync_count.h>
#include <test/util/tempdir.h>
#include <util/ref.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/loadedwallets.h>
#include <wallet/mweb_wallet.h>
#include <wallet/rpc_send.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>
#include <univalue.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

constexpr int PAYMENTS = 20;
//! Coins of each wallet: one per payment and a few to spare.
constexpr int COINS = PAYMENTS + 5;
//! Each payment pays a tenth of a coin.
constexpr CAmount PAYMENT = COIN / 10;

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

/** A loaded legacy HD wallet with its MWEB keychain that broadcasts what it sends and spends no unconfirmed change. */
class BenchWallet
{
public:
    BenchWallet(RpcNode& node, const std::string& name)
        : m_chain{interfaces::MakeChainInterface(node.node)},
          wallet{std::make_shared<CWallet>(m_chain.get(), name, NewWalletDatabase(DatabaseKind::SQLite, m_dir.path() / name))}
    {
        own = SetUpLegacyBenchKeys(*wallet, /*broadcast=*/true);
        LOCK(wallet->m_wallet_mutex);
        wallet->m_last_block_processed_height = node.h.Tip()->nHeight;
        wallet->m_last_block_processed_hash = node.h.Tip()->GetBlockHash();
        if (!AddWallet(wallet)) throw std::runtime_error("add");
    }
    ~BenchWallet()
    {
        RemoveWallet(wallet, std::nullopt);
        wallet->WalletDatabaseRef().CloseStore();
    }
    BenchWallet(const BenchWallet&) = delete;
    BenchWallet& operator=(const BenchWallet&) = delete;

    /** A new MWEB receiving address of the wallet. */
    StealthAddress NewStealthAddress() const
    {
        LOCK(wallet->m_wallet_mutex);
        CTxDestination dest;
        std::string error;
        if (!wallet->ActiveScriptPubKeyMan(OutputType::MWEB, false)->GetNewDestination(OutputType::MWEB, dest, error)) {
            throw std::runtime_error(error);
        }
        return std::get<StealthAddress>(dest);
    }

private:
    const std::unique_ptr<interfaces::Chain> m_chain;
    TempDir m_dir;

public:
    const std::shared_ptr<CWallet> wallet;
    CScript own;
};

/** sendtoaddress of the amount to the address from the named wallet; returns the txid. */
std::string Send(const std::string& wallet_name, const std::string& address, CAmount amount)
{
    static const CRPCCommand& row = CommandRow(SendRPCCommands(), "sendtoaddress");
    const util::Ref context;
    JSONRPCRequest request(context);
    request.m_method = row.name;
    request.m_uri = "/wallet/" + wallet_name;
    request.m_params = UniValue(UniValue::VARR);
    request.m_params.push_back(address);
    request.m_params.push_back(AmountToUniValue(amount));
    UniValue result;
    try {
        if (!row.executor(request, result, true)) throw std::runtime_error("sendtoaddress did not run");
    } catch (const UniValue& error) {
        throw std::runtime_error("sendtoaddress: " + error.write());
    }
    return result.get_str();
}

/** Mines txs (MWEB parts in the extension block) and lets each wallet connect the block. */
void MineAndConnect(RpcNode& node, const std::vector<CTransactionRef>& txs, CAmount fees, const std::vector<CWallet*>& wallets)
{
    const CBlockIndex* block = node.h.MineBlock(regtest::ContentsOf(txs, fees));
    const CBlock stored = chain_events::StoredBlock(block);
    for (CWallet* w : wallets) w->blockConnected(stored, block->nHeight);
}

/** COINS MWEB coins of value for target, each at an address of its own: peg-ins of the funder's own assembly, mined in one block. */
void FundMweb(RpcNode& node, CWallet& funder, const BenchWallet& target, CAmount value)
{
    std::vector<CTransactionRef> txs;
    CAmount fees = 0;
    for (int i = 0; i < COINS; ++i) {
        const std::vector<CRecipient> recipients{CRecipient{DestinationAddr(target.NewStealthAddress()), value, false}};
        bilingual_str error;
        const std::optional<AssembledTx> sent = TxAssembler(funder).TryAssemble(recipients, CoinSelectionControl{}, -1, true, error);
        if (!sent) throw std::runtime_error("funding peg-in: " + error.original);
        WITH_LOCK(funder.m_wallet_mutex, funder.CommitTransaction(sent->tx, {}, {}));
        txs.push_back(sent->tx);
        fees += sent->fee;
    }
    MineAndConnect(node, txs, fees, {&funder, target.wallet.get()});
}

StealthAddress ForeignStealthAddress()
{
    const PublicKey B = PublicKeyOps::Calculate(mw::RandomSecret());
    return StealthAddress(PublicKeyOps::MultiplyKey(B, mw::RandomSecret()), B);
}

CTxDestination ForeignDestination()
{
    CKey key;
    key.GenerateFresh(true);
    return WitnessV0KeyHash(key.GetPubKey());
}

void WalletMwebSendVsTransparent(benchmark::State& state)
{
    g_option_manager.OverrideOption("-keypool", "10");
    RpcNode node(regtest::MWEB_ACTIVATION_HEIGHT + 10);
    ValidationEventsThread events;
    BenchWallet funder(node, "funder");
    BenchWallet mweb(node, "mweb");
    BenchWallet canonical(node, "canonical");
    FundBenchWalletInOneBlock(node.h, *funder.wallet, funder.own, COINS, COIN);
    FundBenchWalletInOneBlock(node.h, *canonical.wallet, canonical.own, 2 * COINS, COIN);
    {
        LOCK(funder.wallet->m_wallet_mutex);
        funder.wallet->m_broadcast_transactions = false;
        funder.wallet->m_last_block_processed_height = node.h.Tip()->nHeight;
        funder.wallet->m_last_block_processed_hash = node.h.Tip()->GetBlockHash();
    }
    for (CWallet* w : {mweb.wallet.get(), canonical.wallet.get()}) {
        LOCK(w->m_wallet_mutex);
        w->m_last_block_processed_height = node.h.Tip()->nHeight;
        w->m_last_block_processed_hash = node.h.Tip()->GetBlockHash();
    }
    FundMweb(node, *funder.wallet, mweb, COIN / 2);

    const std::string mweb_to = DestinationToString(ForeignStealthAddress());
    const std::string transparent_to = DestinationToString(ForeignDestination());

    double seconds[3] = {0, 0, 0};
    double cpu_seconds[3] = {0, 0, 0};
    uint64_t syncs[3] = {0, 0, 0};
    const auto timed = [&](int which, const std::string& wallet_name, const std::string& to) {
        const uint64_t syncs_start = SyncCount();
        const double cpu_start = ProcessCpuSeconds();
        const auto start = BenchClock::now();
        const std::string txid = Send(wallet_name, to, PAYMENT);
        seconds[which] += std::chrono::duration<double>(BenchClock::now() - start).count();
        cpu_seconds[which] += ProcessCpuSeconds() - cpu_start;
        syncs[which] += SyncCount() - syncs_start;
        if (!node.node.mempool->ContainsTx(uint256S(txid))) throw std::runtime_error("a payment missed the mempool");
        return txid;
    };
    for (auto _ : state) {
        timed(0, "mweb", mweb_to);
        timed(1, "canonical", mweb_to);
        timed(2, "canonical", transparent_to);
    }
    {
        // Each MWEB payment spent one MWEB coin: the shapes were as described.
        LOCK(mweb.wallet->m_wallet_mutex);
        for (const auto& [txid, wtx] : mweb.wallet->mapWallet) {
            if (wtx.tx->HasMWEBTransaction() && wtx.tx->vin.empty() && wtx.tx->mweb_transaction->GetInputs().size() != 1) {
                throw std::runtime_error("an MWEB payment spent more than one coin");
            }
        }
    }
    const double n = double(state.iterations());
    state.counters["mweb_ms"] = 1000 * seconds[0] / n;
    state.counters["pegin_ms"] = 1000 * seconds[1] / n;
    state.counters["transparent_ms"] = 1000 * seconds[2] / n;
    state.counters["mweb_cpu_ms"] = 1000 * cpu_seconds[0] / n;
    state.counters["pegin_cpu_ms"] = 1000 * cpu_seconds[1] / n;
    state.counters["transparent_cpu_ms"] = 1000 * cpu_seconds[2] / n;
    state.counters["mweb_ratio"] = TimeRatio(seconds[0], seconds[2]);
    state.counters["pegin_ratio"] = TimeRatio(seconds[1], seconds[2]);
    state.counters["mweb_cpu_ratio"] = TimeRatio(cpu_seconds[0], cpu_seconds[2]);
    state.counters["pegin_cpu_ratio"] = TimeRatio(cpu_seconds[1], cpu_seconds[2]);
    state.counters["mweb_syncs"] = double(syncs[0]) / n;
    state.counters["pegin_syncs"] = double(syncs[1]) / n;
    state.counters["transparent_syncs"] = double(syncs[2]) / n;
}

} // namespace

BENCHMARK(WalletMwebSendVsTransparent)->Unit(benchmark::kMillisecond)->Iterations(PAYMENTS)->UseRealTime();
