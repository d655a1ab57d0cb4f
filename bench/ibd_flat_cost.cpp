// Cost per block as the coin set grows: -reindex-chainstate of a generated
// regtest chain of 10,000 blocks whose coin set grows from 10,000 to about
// 1,010,000 coins. Each block holds one transaction spending 50 coins picked
// at random from every coin then unspent and creating 150 (OP_TRUE scripts:
// no signatures, so the coins layer's cost is what grows), connected in the
// same iteration with 6 script threads (as -par=6) and these caches:
//   - small: the sizes -dbcache=4 gives (1.75 MiB of coins cache, 1.75 MiB
//     of database cache); the coins cache may also take the unused room of
//     the pool (-maxmempool=300 by default), which holds the whole coin set
//     (about 135 MiB at the end);
//   - tiny: the same with -maxmempool=5, the least the node takes, so that
//     the coins cache is flushed whenever it passes about 6.75 MiB (some
//     45,000 coins) and most inputs are read from the database;
//   - large: a 1 GiB coins cache;
//   - tiny_nolookup: tiny without the read ahead's lookups of the coming
//     blocks' inputs in the database.
// "<cache>_last_over_first" = the mean connection time of the last 1,000
// blocks over that of the first 1,000 (goal: flat, 1.0); "<cache>_over_large"
// = the whole run's time over the large cache's; "<cache>_blocks_s".
#include <chain.h>
#include <checkqueue.h>
#include <logging.h>
#include <util/system.h>
#include <test/util/script_workers.h>
#include <test/util/chain_load.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <random.h>
#include <validation.h>

#include "ibd_chain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ibdchain::Clock;

constexpr int START_COINS = 10000;
constexpr int SPEND_BLOCKS = 10000;
constexpr int INPUTS_PER_BLOCK = 50;
constexpr int OUTPUTS_PER_BLOCK = 150;
//! Blocks at each end of the spend phase whose mean times are compared.
constexpr int WINDOW = 1000;

struct GrowingChain {
    TempDir dir;
    int first_spend_height{0};
    int height{0};
    uint256 tip;

    GrowingChain()
    {
        regtest::RegtestHarness h(dir.path());
        SetBlockIndexCheck(false); // restored by the harness
        h.MineTo(regtest::COINBASE_MATURITY);
        const CScript anyone = CScript() << OP_TRUE;
        const regtest::SpendableOutput out = h.TakeMatureCoinbase();
        const CAmount each = (out.amount - 100000) / START_COINS;
        regtest::BlockContents fanout;
        fanout.txs.push_back(h.Spend(out, std::vector<CTxOut>(START_COINS, CTxOut(each, anyone))));
        fanout.fees = out.amount - each * START_COINS;
        const uint256 fanout_txid = CTransaction(fanout.txs[0]).GetHash();
        h.MineBlock(fanout);
        std::vector<std::pair<COutPoint, CAmount>> live;
        live.reserve(START_COINS + size_t{SPEND_BLOCKS} * (OUTPUTS_PER_BLOCK - INPUTS_PER_BLOCK));
        for (uint32_t o = 0; o < START_COINS; o++) live.emplace_back(COutPoint(fanout_txid, o), each);
        first_spend_height = h.Tip()->nHeight + 1;
        FastRandomContext rng(/*fDeterministic=*/true);
        for (int b = 0; b < SPEND_BLOCKS; b++) {
            CMutableTransaction tx;
            CAmount in = 0;
            for (int i = 0; i < INPUTS_PER_BLOCK; i++) {
                const size_t pick = rng.randrange(live.size());
                tx.vin.emplace_back(live[pick].first);
                in += live[pick].second;
                live[pick] = live.back();
                live.pop_back();
            }
            const CAmount value = in / OUTPUTS_PER_BLOCK;
            tx.vout.assign(OUTPUTS_PER_BLOCK, CTxOut(value, anyone));
            regtest::BlockContents contents;
            contents.txs.push_back(tx);
            contents.fees = in - value * OUTPUTS_PER_BLOCK;
            const uint256 txid = CTransaction(tx).GetHash();
            if (h.MineBlock(contents) == nullptr) throw std::runtime_error("a generated block was refused");
            for (uint32_t o = 0; o < OUTPUTS_PER_BLOCK; o++) live.emplace_back(COutPoint(txid, o), value);
        }
        h.Flush();
        height = h.Tip()->nHeight;
        tip = h.Tip()->GetBlockHash();
    }
};

GrowingChain& Chain()
{
    static std::unique_ptr<GrowingChain> chain;
    if (!chain) chain = std::make_unique<GrowingChain>();
    return *chain;
}

/** The time each height became the tip, from the UpdateTip lines of the log. */
class TipTimes
{
public:
    explicit TipTimes(int height) : m_times(static_cast<size_t>(height) + 1)
    {
        RADuz::Logger& logger = GetProcessLogger();
        (void)logger.StartLogging(); // no file: only the callback below
        m_callback = logger.PushBackCallback([this](const std::string& line) {
            if (line.find("UpdateTip: ") == std::string::npos) return;
            const size_t at = line.find(" height=");
            if (at == std::string::npos) return;
            const int h = std::stoi(line.substr(at + 8));
            std::lock_guard<std::mutex> lock(m_mutex);
            if (h >= 0 && static_cast<size_t>(h) < m_times.size()) m_times[static_cast<size_t>(h)] = Clock::now();
        });
    }
    ~TipTimes()
    {
        RADuz::Logger& logger = GetProcessLogger();
        logger.DeleteCallback(m_callback);
        logger.DetachOutputs();
    }
    TipTimes(const TipTimes&) = delete;
    TipTimes& operator=(const TipTimes&) = delete;

    /** Mean seconds a block of (from, from + count] took to connect. */
    double MeanSeconds(int from, int count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::chrono::duration<double>(m_times[static_cast<size_t>(from + count)] - m_times[static_cast<size_t>(from)]).count() / count;
    }

private:
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_times;
    std::list<RADuz::Logger::LineCallback>::iterator m_callback;
};

struct Run {
    double seconds{0};
    double last_over_first{0};
};

Run Reindex(benchmark::State& state, const GrowingChain& chain, size_t coins_cache, size_t db_cache, int max_mempool_mb)
{
    Run run;
    std::optional<TempDir> dir(std::in_place);
    ibdchain::CopyWithoutCoins(chain.dir.path(), dir->path());
    std::optional<chain_load::StartupChain> node(std::in_place, dir->path());
    // After the node's options are set up.
    // As -maxmempool: the pool's own limit, and the budget the coins cache shares with it.
    const int64_t saved_mempool = g_option_manager.ReadIntOption("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE);
    const int64_t saved_mempool_bytes = g_chainman.GetOptions().max_mempool_bytes;
    g_option_manager.OverrideOption("-maxmempool", std::to_string(max_mempool_mb));
    EditChainOptions([&](ChainstateManagerOptions& o) { o.max_mempool_bytes = int64_t{max_mempool_mb} * 1000000; });
    const bool saved_check = g_chainman.GetOptions().check_block_index;
    SetBlockIndexCheck(false);
    chain_load::LoadOptions options;
    options.reindex_chainstate = true;
    options.coins_tip_cache = coins_cache;
    options.coins_db_cache = db_cache;
    {
        TipTimes times(chain.height);
        const auto start = Clock::now();
        if (!node->Start(options).empty()) state.SkipWithError("reindex failed");
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (node->Tip() == nullptr || node->Tip()->GetBlockHash() != chain.tip) {
            state.SkipWithError("not at the built tip");
        } else {
            const double first = times.MeanSeconds(chain.first_spend_height - 1, WINDOW);
            const double last = times.MeanSeconds(chain.height - WINDOW, WINDOW);
            run.last_over_first = last / first;
        }
    }
    SetBlockIndexCheck(saved_check);
    node.reset();
    dir.reset();
    g_option_manager.OverrideOption("-maxmempool", std::to_string(saved_mempool));
    EditChainOptions([&](ChainstateManagerOptions& o) { o.max_mempool_bytes = saved_mempool_bytes; });
    return run;
}

//! Script threads of the connecting node, the connecting thread among them.
constexpr int SCRIPT_THREADS = 6;

void IbdFlatCost(benchmark::State& state)
{
    GrowingChain& chain = Chain();
    const double blocks = chain.height;
    constexpr size_t DBCACHE_4_PART = size_t{7} << 18; // 1.75 MiB
    struct Cache {
        const char* name;
        size_t coins, db;
        int max_mempool_mb;
        bool prefetch;
        double seconds{0}, last_over_first{0};
    };
    Cache caches[] = {{"small", DBCACHE_4_PART, DBCACHE_4_PART, int{DEFAULT_MAX_MEMPOOL_SIZE}, true},
                      {"tiny", DBCACHE_4_PART, DBCACHE_4_PART, 5, true},
                      {"large", size_t{1} << 30, size_t{16} << 20, int{DEFAULT_MAX_MEMPOOL_SIZE}, true},
                      {"tiny_nolookup", DBCACHE_4_PART, DBCACHE_4_PART, 5, false}};
    // As -par=6: the connection prepares the next block, and the read ahead runs.
    StartChainScriptWorkers(SCRIPT_THREADS - 1);
    for (auto _ : state) {
        double small_seconds = 0;
        for (Cache& c : caches) {
            EditChainOptions([&](ChainstateManagerOptions& o) { o.prefetch_inputs = c.prefetch; });
            const Run run = Reindex(state, chain, c.coins, c.db, c.max_mempool_mb);
            EditChainOptions([](ChainstateManagerOptions& o) { o.prefetch_inputs = true; });
            c.seconds += run.seconds;
            c.last_over_first += run.last_over_first;
            if (&c == &caches[0]) small_seconds = run.seconds;
        }
        state.SetIterationTime(small_seconds);
    }
    StopChainScriptWorkers();
    const double iterations = static_cast<double>(state.iterations());
    const double large_seconds = caches[2].seconds;
    for (const Cache& c : caches) {
        const std::string name = c.name;
        state.counters[name + "_last_over_first"] = c.last_over_first / iterations;
        state.counters[name + "_blocks_s"] = blocks * iterations / c.seconds;
        if (name != "large") state.counters[name + "_over_large"] = c.seconds / large_seconds;
    }
}

} // namespace

BENCHMARK(IbdFlatCost)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseManualTime();
