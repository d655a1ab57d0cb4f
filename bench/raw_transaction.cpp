// Raw-transaction commands against the library calls they wrap, on a regtest
// harness chain with a mempool, timed in alternation within each iteration so
// that both see the same machine load:
// - SignRawTx100P2WPKH: signrawtransactionwithkey of a 100-input P2WPKH
//   transaction (decode, key parse, coin lookup, signing, result) against
//   SignAllInputs alone on the same inputs, coins and key.
//   "ratio" = SignAllInputs time / command time; target >= 0.80.
// - TestAccept1In2Out: testmempoolaccept of a 1-input, 2-output transaction
//   against AcceptToMemoryPool in test mode, each run on a newly signed
//   transaction of its own (so the signature is verified, not found cached).
//   "ratio" = AcceptToMemoryPool time / command time; target >= 0.85.
#include <consensus/validation.h>
#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <rpc/rawtransaction.h>
#include <script/sigcache.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <test/util/pool_spends.h>
#include <test/util/rpc_node.h>
#include <validation.h>
#include <validation_inputs.h>
#include <validation_mempool.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void SignRawTx100P2WPKH(benchmark::State& state)
{
    RpcNode node(1);
    constexpr size_t INPUTS = 100;
    std::vector<pool_spends::Funded> inputs;
    for (size_t i = 0; i < INPUTS; ++i) inputs.push_back(pool_spends::Fund(node.h, 100000, 1));
    const CMutableTransaction unsigned_tx = pool_spends::UnsignedSpend(inputs, {CTxOut(100000 * INPUTS - 10000, node.h.KeyScript())});

    CKey key;
    key.Set(node.h.Key().secret, node.h.Key().secret + 32, true);
    FillableSigningProvider keystore;
    keystore.AddKey(key);
    std::map<COutPoint, Coin> coins;
    for (const auto& in : inputs) coins[in.outpoint] = Coin(CTxOut(in.amount, node.h.KeyScript()), 1, false);
    const std::string params = "[\"" + TransactionToHex(CTransaction(unsigned_tx)) + "\", [\"" + EncodeSecret(key) + "\"]]";

    double baseline_seconds = 0;
    double command_seconds = 0;
    for (auto _ : state) {
        CMutableTransaction mtx = unsigned_tx;
        std::map<int, std::string> errors;
        JSONRPCRequest request(node.context);
        request.m_params = JsonValue(params);
        auto start = Clock::now();
        const bool baseline_ok = SignAllInputs(mtx, &keystore, coins, SIGHASH_ALL, errors);
        baseline_seconds += SecondsSince(start);

        start = Clock::now();
        const UniValue result = signrawtransactionwithkey().Invoke(request);
        const double seconds = SecondsSince(start);
        command_seconds += seconds;
        state.SetIterationTime(seconds);
        if (!baseline_ok || !result["complete"].get_bool()) {
            state.SkipWithError("signing failed");
            break;
        }
    }
    state.counters["ratio"] = baseline_seconds / command_seconds;
}

void TestAccept1In2Out(benchmark::State& state)
{
    RpcNode node(1);
    SetupSignatureCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    InitScriptCheckCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    CTxMemPool& pool = *node.node.mempool;

    constexpr int RUNS = 200;
    double baseline_seconds = 0;
    double command_seconds = 0;
    for (auto _ : state) {
        // Every run has a transaction of its own, so no cache knows its signature.
        std::vector<CTransactionRef> direct, via_command;
        std::vector<JSONRPCRequest> requests;
        for (int i = 0; i < RUNS; ++i) {
            direct.push_back(pool_spends::PayKey(node.h, {pool_spends::Fund(node.h, 1000000, 1)}, 10000, 2));
            via_command.push_back(pool_spends::PayKey(node.h, {pool_spends::Fund(node.h, 1000000, 1)}, 10000, 2));
            requests.emplace_back(node.context);
            requests.back().m_params = JsonValue("[[\"" + TransactionToHex(*via_command.back()) + "\"]]");
        }
        double seconds = 0;
        bool ok = true;
        for (int i = 0; i < RUNS; ++i) {
            auto start = Clock::now();
            {
                TxValidationState tx_state;
                CAmount fee = 0;
                LOCK(g_chain_mutex);
                ok &= AcceptToMemoryPool(g_chainman.ActiveChainstate(), pool, tx_state, direct[i], nullptr, false, true, &fee);
            }
            baseline_seconds += SecondsSince(start);

            start = Clock::now();
            const UniValue result = testmempoolaccept().Invoke(requests[i]);
            seconds += SecondsSince(start);
            ok &= result[0]["allowed"].get_bool();
        }
        command_seconds += seconds;
        state.SetIterationTime(seconds);
        if (!ok) {
            state.SkipWithError("test acceptance refused");
            break;
        }
    }
    state.counters["ratio"] = baseline_seconds / command_seconds;
}

} // namespace

BENCHMARK(SignRawTx100P2WPKH)->Unit(benchmark::kMillisecond)->Iterations(50)->UseManualTime();
BENCHMARK(TestAccept1In2Out)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
