// Connecting a block whose transactions were all accepted into the pool
// first: an MWEB-only block of TX_COUNT one-input one-output MWEB
// transactions against a transparent block of P2WPKH spends of the same
// serialized size, on the same harness chain (MWEB active), timed in
// alternation. The timed part is what a node does with a received block:
// the context-free checks, storing it and connecting it as the new tip.
// "ratio" = MWEB block / transparent block; target <= 2.
#include <blockchecks.h>
#include <consensus/validation.h>
#include <pubkey.h>
#include <script/sigcache.h>
#include <serialize.h>
#include <test/util/mempool.h>
#include <test/util/pool_spends.h>
#include <test/util/regtest_harness.h>
#include <txmempool.h>
#include <validation.h>
#include <validation_inputs.h>
#include <validation_mempool.h>
#include <version.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr size_t TX_COUNT = 50;
constexpr CAmount MWEB_FEE = 100000;
constexpr CAmount TX_FEE = 10000;

using Clock = std::chrono::steady_clock;

bool Accept(CTxMemPool& pool, const CTransactionRef& tx, benchmark::State& state)
{
    LOCK(g_chain_mutex);
    TxValidationState tx_state;
    if (AcceptToMemoryPool(g_chainman.ActiveChainstate(), pool, tx_state, tx, nullptr, false)) return true;
    state.SkipWithError(tx_state.ToString().c_str());
    return false;
}

/** Checks, stores and connects the block; seconds taken. */
double Connect(regtest::RegtestHarness& h, const CBlock& block, benchmark::State& state)
{
    const auto pblock = std::make_shared<const CBlock>(block);
    const auto start = Clock::now();
    BlockValidationState bstate;
    {
        LOCK(g_chain_mutex);
        if (!CheckBlock(*pblock, bstate, h.Params().GetConsensus()) ||
            !h.Chainstate().AcceptBlock(pblock, bstate, h.Params(), nullptr, true, nullptr, nullptr)) {
            state.SkipWithError(bstate.ToString().c_str());
            return 0;
        }
    }
    if (!h.Chainstate().ActivateBestChain(bstate, h.Params(), pblock) || h.Tip()->GetBlockHash() != block.GetHash()) {
        state.SkipWithError(("not connected: " + bstate.ToString()).c_str());
        return 0;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void ConnectPooledMwebBlock(benchmark::State& state)
{
    ECCVerifyHandle verify_handle;
    SetupSignatureCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    InitScriptCheckCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    pool_spends::PooledChain chain(regtest::MWEB_ACTIVATION_HEIGHT + 1);
    regtest::RegtestHarness& h = chain.h;
    h.Chainstate().m_initial_download_done = true;
    if (h.MwebCoins().empty()) {
        state.SkipWithError("no MWEB coin");
        return;
    }
    nodetest::WalletCoin purse = h.MwebCoins().front();

    double mweb_seconds = 0, transparent_seconds = 0;
    size_t mweb_size = 0, transparent_size = 0, transparent_txs = 0;
    for (auto _ : state) {
        // Fan the purse out into TX_COUNT coins and a new purse (not timed).
        std::vector<nodetest::WalletCoin> coins;
        {
            const uint64_t each = 10 * MWEB_FEE;
            std::vector<uint64_t> values(TX_COUNT, each);
            values.push_back(purse.value - TX_COUNT * each - MWEB_FEE);
            regtest::BlockContents fan;
            fan.mweb_txs.push_back({h.MwebWallet().Pay({purse}, values, coins), {}});
            fan.fees = MWEB_FEE;
            h.MineBlock(fan);
            purse = coins.back();
            coins.pop_back();
        }

        // The MWEB-only block: every transaction accepted into the pool first.
        regtest::BlockContents mweb;
        for (const nodetest::WalletCoin& coin : coins) {
            std::vector<nodetest::WalletCoin> created;
            const mw::Transaction::CPtr pay = h.MwebWallet().Pay({coin}, {coin.value - MWEB_FEE}, created);
            if (!Accept(chain.pool, mempool_test::MakeTx({}, {}, pay), state)) return;
            mweb.mweb_txs.push_back({pay, {}});
            mweb.fees += MWEB_FEE;
        }
        const CBlock mweb_block = h.MakeBlock(mweb);
        mweb_size = ::GetSerializeSize(mweb_block, PROTOCOL_VERSION);
        const double mweb_time = Connect(h, mweb_block, state);
        mweb_seconds += mweb_time;

        // A transparent block of the same size, its spends in the pool first.
        regtest::BlockContents transparent;
        while (::GetSerializeSize(h.MakeBlock(transparent), PROTOCOL_VERSION) < mweb_size) {
            for (int i = 0; i < 10; ++i) {
                const pool_spends::Funded in = pool_spends::Fund(h, 100000, h.Tip()->nHeight);
                const CTransactionRef tx = pool_spends::PayKey(h, {in}, TX_FEE);
                if (!Accept(chain.pool, tx, state)) return;
                transparent.txs.emplace_back(*tx);
                transparent.fees += TX_FEE;
            }
        }
        const CBlock transparent_block = h.MakeBlock(transparent);
        transparent_size = ::GetSerializeSize(transparent_block, PROTOCOL_VERSION);
        transparent_txs = transparent.txs.size();
        transparent_seconds += Connect(h, transparent_block, state);
        state.SetIterationTime(mweb_time);
    }
    const double runs = double(state.iterations());
    state.counters["mweb_ms"] = 1000 * mweb_seconds / runs;
    state.counters["transparent_ms"] = 1000 * transparent_seconds / runs;
    state.counters["mweb_bytes"] = double(mweb_size);
    state.counters["transparent_bytes"] = double(transparent_size);
    state.counters["transparent_txs"] = double(transparent_txs);
    state.counters["ratio"] = mweb_seconds / transparent_seconds;
}

} // namespace

BENCHMARK(ConnectPooledMwebBlock)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
