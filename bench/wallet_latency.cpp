// What a user of a legacy HD wallet feels, each against a baseline measured
// in the same run, all commands in process through their command-table rows
// on a regtest harness chain with a mempool:
// - WalletSendVsRelay/<coins>/<addresses>/<records>: sendtoaddress from a Berkeley DB wallet of
//   1,000, 5,000 or 20,000 confirmed coins, all on one address or spread over
//   100, 500 or 1,000 (ten or twenty coins on each, as a user's are), from one
//   mined transaction (one wallet record) or, spread, from one mined payment
//   each (a record per coin, as a user's wallet holds them); the wallet
//   broadcasts, so the timed send includes the pool acceptance, as over RPC.
//   "ratio" = relay time / send time, the send's throughput as a share of
//   relaying the very transactions it sent (target >= 0.1 at every size with
//   a record per coin): the sent transactions are taken out of the pool once
//   the wallet no longer listens and relayed again into the pool they were
//   sent into, so each row's baseline is its own payments on the same node
//   state ("sent_relay_ms"). Beside it, "ratio_to_one_input_relay" against
//   sendrawtransaction of one fixed payment (one input, two outputs) relayed
//   by the node as the row starts it, before the wallet ("relay_ms"): the
//   same transaction in every row, whose inputs differ from the sent ones.
//   At 20,000 coins it also reports "cost_vs_1000", the
//   send's time against the one measured at 1,000 coins earlier in the same
//   run with the coins spread alike (target <= 2: a payment's cost does not
//   grow with the wallet), and
//   "cpu_cost_vs_1000", the same in processor time of the calling thread.
//   The funded wallet is first made ready as loading makes a wallet ready:
//   its coins listed and grouped, in "prepare_ms" (not part of the sends).
//   "first_send_ms" is the first send of the row alone, which prices the
//   groups and orders them by value, and brings the listing up to date.
// - WalletListUnspentPerCoin/<coins>: listunspent of a wallet whose coins
//   came one per transaction; "us_per_coin" (target <= 10, the same at both
//   sizes).
// - WalletGetBalancesVsBlockCount/<coins>: getbalances of the same kind of
//   wallet against getblockcount; "ratio" = getbalances / getblockcount
//   (target <= 5 at both sizes).
// - WalletGetNewAddressVsBlockCount/<kind>: getnewaddress against
//   getblockcount; "ratio" (target <= 10). Also "syncs_per_call" and
//   "ratio_to_one_sync", against appending 100 bytes to a file and syncing
//   it: the floor of any command that must make a new key durable (target
//   <= 2), and "getnewaddress_cpu_us", the processor time of the calling
//   thread in the call (what is not waiting for the disk), and of it
//   "getnewaddress_user_us" outside the kernel (target <= 150). Both
//   kinds make the call durable with one sync: Berkeley DB of its log,
//   SQLite of its write-ahead log (a checkpoint now and then adds the data
//   file's).
// - WalletImportMultiSyncs/<kind>: importmulti of 1,000 watch-only
//   addresses; "syncs_per_call" counts the fsync and fdatasync calls the
//   process makes during the command (target: one durable sync, which is
//   one checkpoint of the log and the data file for Berkeley DB, one commit
//   for SQLite), "syncs_per_entry" the same per imported address.
#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <rpc/blockchain.h>
#include <rpc/rawtransaction.h>
#include <rpc/server.h>
#include <script/standard.h>
#include <test/util/chain_events.h>
#include <test/util/rpc_node.h>
#include <test/util/sync_count.h>
#include <validationinterface.h>
#include <util/ref.h>
#include <util/system.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_addresses.h>
#include <wallet/rpc_coins.h>
#include <wallet/rpc_import.h>
#include <wallet/rpc_send.h>
#include <wallet/rpc_state.h>
#include <wallet/wallet.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>
#include <univalue.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace wallet;

namespace {

//! Coin i of a funded wallet is worth COIN_BASE + 7 * i.
constexpr CAmount COIN_BASE = 100000;
//! Each send pays about three coins.
constexpr CAmount PAYMENT = 300000;
constexpr int IMPORT_ENTRIES = 1000;
//! Relays of the baseline payment per row.
constexpr int RELAY_BASELINE_RUNS = 20;

double Seconds(BenchClock::time_point start) { return std::chrono::duration<double>(BenchClock::now() - start).count(); }

/** Runs a command row with positional parameters (node commands need the node's context); throws when it fails. */
UniValue RunRow(const CRPCCommand& row, const UniValue& params, const util::Ref& context = util::Ref{})
{
    JSONRPCRequest request(context);
    request.m_method = row.name;
    request.m_params = params;
    UniValue result;
    try {
        if (!row.executor(request, result, true)) throw std::runtime_error(row.name + " did not run");
    } catch (const UniValue& error) {
        throw std::runtime_error(row.name + ": " + error.write());
    }
    return result;
}

/** How the coins of a funded wallet came in. */
enum class Funding {
    //! One mined transaction of num_coins outputs: coins a send can spend.
    ONE_MINED_TX,
    //! num_coins wallet records, each paying one coin and one foreign output, confirmed in the tip.
    RECORD_PER_COIN,
    //! num_coins mined payments, one wallet record each, as a user's wallet receives its coins.
    MINED_PAYMENT_PER_COIN,
};

/**
 * A legacy HD wallet of the given kind over the node's chain, loaded for the
 * wallet commands, holding num_coins confirmed coins funded as given. It
 * spends no unconfirmed change and broadcasts nothing itself.
 */
class LoadedFundedWallet
{
public:
    LoadedFundedWallet(RpcNode& node, DatabaseKind kind, int num_coins, Funding funding = Funding::ONE_MINED_TX, int addresses = 1,
                       bool broadcast = false)
        : m_chain{interfaces::MakeChainInterface(node.node)},
          wallet{std::make_shared<CWallet>(m_chain.get(), "bench", NewWalletDatabase(kind, m_dir.path() / "w"))}
    {
        const CScript own = SetUpLegacyBenchKeys(*wallet, broadcast);
        std::vector<CScript> owns{own};
        while (owns.size() < size_t(addresses)) {
            LOCK(wallet->m_wallet_mutex);
            CTxDestination dest;
            std::string error;
            if (!wallet->ActiveScriptPubKeyMan(OutputType::BECH32, false)->GetNewDestination(OutputType::BECH32, dest, error)) {
                throw std::runtime_error(error);
            }
            owns.push_back(ScriptForDestination(dest));
        }
        if (num_coins > 0 && funding == Funding::RECORD_PER_COIN) {
            LOCK(wallet->m_wallet_mutex);
            wallet->m_last_block_processed_height = node.h.Tip()->nHeight;
            wallet->m_last_block_processed_hash = node.h.Tip()->GetBlockHash();
            const CScript foreign = CScript() << OP_0 << std::vector<unsigned char>(20, 0x42);
            for (int i = 0; i < num_coins; ++i) {
                CMutableTransaction mtx;
                mtx.vin.emplace_back(COutPoint(uint256::ONE, uint32_t(i)));
                mtx.vout.emplace_back(1000, foreign);
                mtx.vout.emplace_back(COIN_BASE + 7 * i, own);
                LoadBenchTx(*wallet, MakeTransactionRef(std::move(mtx)), i, node.h.Tip()->GetBlockHash());
            }
        } else if (num_coins > 0 && funding == Funding::MINED_PAYMENT_PER_COIN) {
            FundBenchWalletPaymentEach(node.h, *wallet, owns, num_coins, COIN_BASE);
        } else if (num_coins > 0) {
            FundBenchWalletInOneBlock(node.h, *wallet, owns, num_coins, COIN_BASE);
        } else {
            LOCK(wallet->m_wallet_mutex);
            wallet->m_last_block_processed_height = node.h.Tip()->nHeight;
            wallet->m_last_block_processed_hash = node.h.Tip()->GetBlockHash();
        }
        if (!AddWallet(wallet)) throw std::runtime_error("add");
    }
    ~LoadedFundedWallet()
    {
        RemoveWallet(wallet, std::nullopt);
        wallet->WalletDatabaseRef().CloseStore();
    }
    LoadedFundedWallet(const LoadedFundedWallet&) = delete;
    LoadedFundedWallet& operator=(const LoadedFundedWallet&) = delete;

private:
    const std::unique_ptr<interfaces::Chain> m_chain;
    TempDir m_dir;

public:
    const std::shared_ptr<CWallet> wallet;
};

CTxDestination ForeignDestination()
{
    CKey key;
    key.GenerateFresh(true);
    return WitnessV0KeyHash(key.GetPubKey());
}

const CRPCCommand& BlockCountRow()
{
    static const CRPCCommand row("blockchain", "getblockcount", &getblockcount, {});
    return row;
}

/** Processor time of the calling thread in user mode: the part of a call that is not the kernel's writing and syncing. */
double ThreadUserSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec);
}

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

DatabaseKind KindArg(const benchmark::State& state) { return state.range(0) == 0 ? DatabaseKind::BerkeleyDB : DatabaseKind::SQLite; }

void WalletSendVsRelay(benchmark::State& state)
{
    const int coins = int(state.range(0));
    // The coins on one address, or spread over state.range(1) addresses in turn.
    const bool spread = state.range(1) > 1;
    const int addresses = int(state.range(1));
    // One wallet record per coin received, or every coin from one mined transaction.
    const bool per_payment = state.range(2) != 0;
    RpcNode node(110);
    ValidationEventsThread events;
    const CRPCCommand relay_row("rawtransactions", "sendrawtransaction", &sendrawtransaction, {"hexstring", "maxfeerate"});
    // Beside the baseline, the same in every row: one payment of one input and two outputs relayed by the
    // node as every row starts it (its chain, an empty pool, no wallet), then taken out of the pool
    // again; the relay includes the pool acceptance and waits for the node's event queue.
    double relay_seconds = 0;
    {
        const regtest::SpendableOutput coinbase = node.h.TakeMatureCoinbase();
        const CAmount fee = 10000;
        const CTransactionRef reference = MakeTransactionRef(node.h.Spend(
            coinbase, {CTxOut(PAYMENT, ScriptForDestination(ForeignDestination())), CTxOut(coinbase.amount - PAYMENT - fee, node.h.KeyScript())}));
        UniValue relay_params(UniValue::VARR);
        relay_params.push_back(TransactionToHex(*reference));
        for (int i = 0; i < RELAY_BASELINE_RUNS; ++i) {
            const auto start = BenchClock::now();
            const UniValue relayed = RunRow(relay_row, relay_params, node.context);
            relay_seconds += Seconds(start);
            if (relayed.get_str() != reference->GetHash().ToHexText()) throw std::runtime_error("relayed another transaction");
            LOCK(node.node.mempool->m_pool_mutex);
            node.node.mempool->removeRecursive(*reference, MemPoolRemovalReason::Expiry);
        }
        SyncWithValidationInterfaceQueue();
    }
    LoadedFundedWallet funded(node, DatabaseKind::BerkeleyDB, coins,
                              per_payment ? Funding::MINED_PAYMENT_PER_COIN : Funding::ONE_MINED_TX, addresses,
                              /*broadcast=*/true);
    CWallet& w = *funded.wallet;
    {
        // As loading a wallet ends: its coins listed and grouped for the first payment.
        const auto start = BenchClock::now();
        LOCK(w.m_wallet_mutex);
        w.PrepareCoinSelection();
        state.counters["prepare_ms"] = 1000 * Seconds(start);
    }
    const CRPCCommand& send_row = CommandRow(SendRPCCommands(), "sendtoaddress");
    UniValue send_params(UniValue::VARR);
    send_params.push_back(DestinationToString(ForeignDestination()));
    send_params.push_back(AmountToUniValue(PAYMENT));

    double send_seconds = 0, send_cpu_seconds = 0;
    size_t inputs = 0;
    std::vector<CTransactionRef> sent;
    for (auto _ : state) {
        const double cpu_start = ThreadCpuSeconds();
        const auto start = BenchClock::now();
        const UniValue txid = RunRow(send_row, send_params);
        if (sent.empty()) state.counters["first_send_ms"] = 1000 * Seconds(start);
        send_seconds += Seconds(start);
        send_cpu_seconds += ThreadCpuSeconds() - cpu_start;
        LOCK(w.m_wallet_mutex);
        const auto it = w.mapWallet.find(uint256S(txid.get_str()));
        if (it == w.mapWallet.end()) throw std::runtime_error("the payment is not in the wallet");
        if (!node.node.mempool->ContainsTx(it->second.tx->GetHash())) throw std::runtime_error("the send did not broadcast");
        inputs += it->second.tx->vin.size();
        sent.push_back(it->second.tx);
    }
    // The baseline: the sent transactions themselves relayed again by the node once the wallet no longer
    // listens, each taken out of the pool and relayed into the pool it was sent into.
    RemoveWallet(funded.wallet, std::nullopt);
    SyncWithValidationInterfaceQueue();
    {
        LOCK(node.node.mempool->m_pool_mutex);
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) node.node.mempool->removeRecursive(**it, MemPoolRemovalReason::Expiry);
    }
    SyncWithValidationInterfaceQueue();
    double sent_relay_seconds = 0;
    for (const CTransactionRef& tx : sent) {
        UniValue relay_params(UniValue::VARR);
        relay_params.push_back(TransactionToHex(*tx));
        const auto start = BenchClock::now();
        const UniValue relayed = RunRow(relay_row, relay_params, node.context);
        sent_relay_seconds += Seconds(start);
        if (relayed.get_str() != tx->GetHash().ToHexText()) throw std::runtime_error("relayed another transaction");
    }
    if (node.node.mempool->EntryCount() != uint64_t(state.iterations())) throw std::runtime_error("a payment missed the mempool");
    // The baseline's runs and the sends differ in number: compare their means.
    const double relay_mean = relay_seconds / RELAY_BASELINE_RUNS, send_mean = send_seconds / double(state.iterations());
    state.counters["relay_ms"] = 1000 * relay_mean;
    state.counters["send_ms"] = 1000 * send_mean;
    state.counters["ratio_to_one_input_relay"] = TimeRatio(relay_mean, send_mean);
    state.counters["inputs_per_send"] = double(inputs) / double(state.iterations());
    state.counters["sent_relay_ms"] = 1000 * sent_relay_seconds / double(state.iterations());
    state.counters["ratio"] = TimeRatio(sent_relay_seconds, send_seconds);
    // The payment's cost per coin count, for the larger wallets' ratio to the smallest: in time, and in
    // processor time of the calling thread (free of the disk's syncs).
    static std::map<std::tuple<bool, bool, int>, std::pair<double, double>> send_ms_by_coins;
    const double send_ms = 1000 * send_seconds / double(state.iterations());
    const double send_cpu_ms = 1000 * send_cpu_seconds / double(state.iterations());
    state.counters["send_cpu_ms"] = send_cpu_ms;
    send_ms_by_coins[{spread, per_payment, coins}] = {send_ms, send_cpu_ms};
    const auto smallest = send_ms_by_coins.find({spread, per_payment, 1000});
    if (coins > 1000 && smallest != send_ms_by_coins.end()) {
        state.counters["cost_vs_1000"] = TimeRatio(send_ms, smallest->second.first);
        state.counters["cpu_cost_vs_1000"] = TimeRatio(send_cpu_ms, smallest->second.second);
    }
}

void WalletListUnspentPerCoin(benchmark::State& state)
{
    const int coins = int(state.range(0));
    RpcNode node(110);
    LoadedFundedWallet funded(node, DatabaseKind::BerkeleyDB, coins, Funding::RECORD_PER_COIN);
    const CRPCCommand& row = CommandRow(CoinsRPCCommands(), "listunspent");
    const UniValue params(UniValue::VARR);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = BenchClock::now();
        const UniValue reply = RunRow(row, params);
        seconds += Seconds(start);
        if (reply.size() != size_t(coins)) throw std::runtime_error("not every coin listed");
    }
    state.counters["ms_per_call"] = 1000 * seconds / double(state.iterations());
    state.counters["us_per_coin"] = 1e6 * seconds / double(state.iterations()) / coins;
}

void WalletGetBalancesVsBlockCount(benchmark::State& state)
{
    const int coins = int(state.range(0));
    RpcNode node(110);
    LoadedFundedWallet funded(node, DatabaseKind::BerkeleyDB, coins, Funding::RECORD_PER_COIN);
    const CRPCCommand& row = CommandRow(StateRPCCommands(), "getbalances");
    const UniValue params(UniValue::VARR);
    const UniValue first = RunRow(row, params);
    if (first["mine"]["trusted"].getValStr() == "0.00000000") throw std::runtime_error("empty balance");
    double balance_seconds = 0, count_seconds = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        const UniValue reply = RunRow(row, params);
        balance_seconds += Seconds(start);
        start = BenchClock::now();
        const UniValue height = RunRow(BlockCountRow(), params, node.context);
        count_seconds += Seconds(start);
        benchmark::DoNotOptimize(reply);
        benchmark::DoNotOptimize(height);
    }
    const double n = double(state.iterations());
    state.counters["getbalances_us"] = 1e6 * balance_seconds / n;
    state.counters["getblockcount_us"] = 1e6 * count_seconds / n;
    state.counters["ratio"] = TimeRatio(balance_seconds, count_seconds);
}

void WalletGetNewAddressVsBlockCount(benchmark::State& state)
{
    RpcNode node(110);
    LoadedFundedWallet funded(node, KindArg(state), 0);
    const CRPCCommand& row = CommandRow(AddressRPCCommands(), "getnewaddress");
    const UniValue params(UniValue::VARR);
    // The floor of a durable write: 100 bytes appended to a file of its own and synced.
    TempDir dir;
    const int fd = ::open(fs::PathToString(dir.path() / "floor").c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    if (fd < 0) throw std::runtime_error("open");
    const std::vector<unsigned char> bytes(100, 0x5a);
    double address_seconds = 0, address_cpu_seconds = 0, address_user_seconds = 0, count_seconds = 0, floor_seconds = 0;
    uint64_t syncs = 0;
    for (auto _ : state) {
        const uint64_t syncs_before = SyncCount();
        const double cpu_start = ThreadCpuSeconds();
        const double user_start = ThreadUserSeconds();
        auto start = BenchClock::now();
        const UniValue address = RunRow(row, params);
        address_seconds += Seconds(start);
        address_cpu_seconds += ThreadCpuSeconds() - cpu_start;
        address_user_seconds += ThreadUserSeconds() - user_start;
        syncs += SyncCount() - syncs_before;
        start = BenchClock::now();
        if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::fdatasync(fd) != 0) throw std::runtime_error("write");
        floor_seconds += Seconds(start);
        start = BenchClock::now();
        const UniValue height = RunRow(BlockCountRow(), params, node.context);
        count_seconds += Seconds(start);
        if (!address.isStr()) throw std::runtime_error("no address");
        benchmark::DoNotOptimize(height);
    }
    const double n = double(state.iterations());
    ::close(fd);
    state.counters["getnewaddress_us"] = 1e6 * address_seconds / n;
    state.counters["getnewaddress_cpu_us"] = 1e6 * address_cpu_seconds / n;
    state.counters["getnewaddress_user_us"] = 1e6 * address_user_seconds / n;
    state.counters["getblockcount_us"] = 1e6 * count_seconds / n;
    state.counters["ratio"] = TimeRatio(address_seconds, count_seconds);
    state.counters["syncs_per_call"] = double(syncs) / n;
    state.counters["one_sync_us"] = 1e6 * floor_seconds / n;
    state.counters["ratio_to_one_sync"] = TimeRatio(address_seconds, floor_seconds);
}

void WalletImportMultiSyncs(benchmark::State& state)
{
    RpcNode node(110);
    LoadedFundedWallet funded(node, KindArg(state), 0);
    const CRPCCommand& row = CommandRow(ImportRPCCommands(), "importmulti");
    UniValue options(UniValue::VOBJ);
    options.pushKV("rescan", false);
    double seconds = 0;
    uint64_t syncs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        UniValue requests(UniValue::VARR);
        for (int i = 0; i < IMPORT_ENTRIES; ++i) {
            UniValue address(UniValue::VOBJ);
            address.pushKV("address", DestinationToString(ForeignDestination()));
            UniValue entry(UniValue::VOBJ);
            entry.pushKV("scriptPubKey", address);
            entry.pushKV("timestamp", "now");
            entry.pushKV("watchonly", true);
            requests.push_back(entry);
        }
        UniValue params(UniValue::VARR);
        params.push_back(requests);
        params.push_back(options);
        state.ResumeTiming();

        const uint64_t syncs_before = SyncCount();
        const auto start = BenchClock::now();
        const UniValue reply = RunRow(row, params);
        seconds += Seconds(start);
        syncs += SyncCount() - syncs_before;

        state.PauseTiming();
        for (const UniValue& result : reply.getValues()) {
            if (!result["success"].isTrue()) throw std::runtime_error("an entry failed: " + result.write());
        }
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["ms_per_call"] = 1000 * seconds / n;
    state.counters["syncs_per_call"] = double(syncs) / n;
    state.counters["syncs_per_entry"] = double(syncs) / n / IMPORT_ENTRIES;
}

} // namespace

// Arguments: coins, addresses they are spread over, one wallet record per coin (1) or one for all (0).
BENCHMARK(WalletSendVsRelay)
    ->ArgNames({"coins", "addresses", "records"})
    ->Args({1000, 1, 0})
    ->Args({5000, 1, 0})
    ->Args({20000, 1, 0})
    ->Args({1000, 100, 0})
    ->Args({5000, 500, 0})
    ->Args({20000, 1000, 0})
    ->Args({1000, 100, 1})
    ->Args({5000, 500, 1})
    ->Args({20000, 1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();
BENCHMARK(WalletListUnspentPerCoin)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalletGetBalancesVsBlockCount)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
// 0: Berkeley DB, 1: SQLite.
BENCHMARK(WalletGetNewAddressVsBlockCount)->ArgName("sqlite")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();
BENCHMARK(WalletImportMultiSyncs)->ArgName("sqlite")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
