// getblocktemplate over a pool of 5,000 signed one-input P2WPKH transactions.
//
// BlockTemplate: each iteration times a call that rebuilds the template (the
// mempool changed and the clock moved 6 seconds on) and then a call that
// reuses it, through the command dispatcher. "ratio" = rebuilding / cached;
// target >= 20.
#include <chainparams.h>
#include <consensus/validation.h>
#include <net.h>
#include <node/context.h>
#include <pubkey.h>
#include <rpc/mining.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <script/sigcache.h>
#include <test/util/chain_guards.h>
#include <test/util/connman.h>
#include <test/util/net_events.h>
#include <test/util/p2wpkh_spends.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <txmempool.h>
#include <util/ref.h>
#include <util/time.h>
#include <validation.h>
#include <validation_inputs.h>
#include <validation_mempool.h>

#include <univalue.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Assembles a regtest node by hand, fills its pool, then dispatches the same request twice per
// iteration. Setup order matters: the pool is attached to the chain state, coins are added, and
// only then are their spends accepted. events is declared before node, so it outlives the
// connection manager that points at it.
void BlockTemplate(benchmark::State& state)
{
    ECCVerifyHandle verify_handle;
    RecordingNetEvents events;
    NodeContext node;
    node.mempool = std::make_unique<CTxMemPool>();
    regtest::RegtestHarness h;
    // A borrowed pointer: node owns the pool. Each way out of this function sets it back to null.
    h.Chainstate().m_tx_pool = node.mempool.get();
    h.Mine(1);
    // This flag and the peer added below make the node look synced and connected, conditions
    // getblocktemplate can insist on.
    h.Chainstate().m_initial_download_done = true;
    node.chainman = &g_chainman;
    node.connman = std::make_unique<CConnman>(1, 2);
    {
        CConnman::Options options;
        options.pMessageHandler = &events;
        ConnmanInspector inspector(*node.connman);
        inspector.ApplyOptions(options);
        inspector.AddNode(new CNode(0, NODE_NONE, 0, INVALID_SOCKET, CAddress(), 0, 0, CAddress(), "", ConnectionType::INBOUND, false));
    }

    // The caches have to exist before the first transaction is accepted, since its signature check
    // uses them.
    SetupSignatureCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    InitScriptCheckCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    const P2WPKHSpends spends = MakeP2WPKHSpends(5000, 1, 1, 11);
    {
        LOCK(g_chain_mutex);
        // Without these coins the transactions would be refused for missing inputs.
        spends.AddCoinsTo(h.Chainstate().CoinsTip());
        for (const CTransactionRef& tx : spends.txs) {
            TxValidationState tx_state;
            if (!AcceptToMemoryPool(g_chainman.ActiveChainstate(), *node.mempool, tx_state, tx, nullptr, false)) {
                state.SkipWithError(tx_state.ToString().c_str());
                h.Chainstate().m_tx_pool = nullptr;
                return;
            }
        }
    }

    // Warm-up state belongs to the process and may have ended in an earlier run.
    if (RpcWarmupStatus()) SetRPCWarmupFinished();
    CRPCCommandTable table;
    RegisterMiningCommands(table);
    // Refers to node without owning it, so node must outlive the request.
    util::Ref context{node};
    JSONRPCRequest request(context);
    request.m_method = "getblocktemplate";
    // Written, not read, as the HTTP server marks its requests.
    request.m_compact_reply = true;
    request.m_params = UniValue(UniValue::VARR);
    // The finished parameter list is [{"rules": ["mweb", "segwit"]}].
    UniValue rules(UniValue::VOBJ);
    UniValue names(UniValue::VARR);
    names.push_back("mweb");
    names.push_back("segwit");
    rules.pushKV("rules", names);
    request.m_params.push_back(rules);

    // The cache outlives this function, so it is cleared here to make the first call build, and
    // again at the end to leave no template from this pool.
    ResetBlockTemplateCache();
    // Freezes the clock, which then moves only through SetMockTime.
    MockTimeGuard mock(GetTime());
    double rebuild_seconds = 0, cached_seconds = 0;
    size_t txs = 0;
    for (auto _ : state) {
        // Raises the update counter without adding a transaction, so each rebuild works on the
        // same 5,000.
        node.mempool->BumpTransactionsUpdated(1);
        SetMockTime(GetTime() + 6);
        auto start = Clock::now();
        txs = table.dispatch(request)["transactions"].size();
        const double rebuild = std::chrono::duration<double>(Clock::now() - start).count();
        rebuild_seconds += rebuild;

        start = Clock::now();
        // Neither the counter nor the clock has changed since the previous dispatch, so the
        // template is reused.
        benchmark::DoNotOptimize(table.dispatch(request));
        cached_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        // Only the rebuild is reported as iteration time; the cached call shows up in the
        // counters.
        state.SetIterationTime(rebuild);
    }
    ResetBlockTemplateCache();
    h.Chainstate().m_tx_pool = nullptr;

    const double runs = double(state.iterations());
    state.counters["txs"] = double(txs);
    // Totals in seconds become a mean in milliseconds: 0.5 s over 10 runs gives 50.
    state.counters["rebuild_ms"] = 1000 * rebuild_seconds / runs;
    state.counters["cached_ms"] = 1000 * cached_seconds / runs;
    state.counters["ratio"] = rebuild_seconds / cached_seconds;
}

} // namespace

// Manual time makes the library use the value given to SetIterationTime.
BENCHMARK(BlockTemplate)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
