// Block connection from block files (-reindex-chainstate of the generated
// chain of ibd_chain.h, or -reindex with R = 1) with N script threads, first
// on a quiet machine, then while M plain threads of the bench spin at the same
// priority, in the same iteration:
//   - IbdContention/0/N/M/R: 300 blocks of about 153 inputs;
//   - IbdContention/1/N/M/R: 30 blocks of 2,000 inputs;
// N = 1 and 4 beside 16 show how far the script threads still help under load.
// "loaded_over_quiet" = loaded blocks/s over quiet blocks/s (goal >= 0.5
// with 16 threads and 16 spinners on 16 processors); "quiet_blocks_s",
// "loaded_blocks_s"; "quiet_cpu_wall", "loaded_cpu_wall" = the process's CPU
// time over the connection's wall time (the spinners' time not counted);
// "loadavg" = the 1-minute load average at the end of the loaded run;
// "yardstick" = what N plain, always-runnable threads keep of their quiet
// rate beside the same spinners (the fixture's inputs verified split over
// them, quiet then loaded, in the same iteration); "ratio_to_yardstick" =
// loaded_over_quiet / yardstick (goal >= 0.9).
#include <chain.h>
#include <checkqueue.h>
#include <test/util/script_workers.h>
#include <test/util/chain_load.h>
#include <test/util/chain_options.h>
#include <test/util/tempdir.h>
#include <validation.h>

#include "ibd_chain.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace {

using ibdchain::Clock;

/** Threads that keep a core busy each until destroyed; they only add and read an atomic. */
class Spinners
{
public:
    explicit Spinners(int count)
    {
        for (int i = 0; i < count; i++) {
            m_threads.emplace_back([this] {
                uint64_t x = 0x9e3779b97f4a7c15ULL;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    for (int k = 0; k < 1024; k++) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
                    benchmark::DoNotOptimize(x);
                }
            });
        }
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;
    /** CPU time the spinners took so far. */
    double CpuSeconds()
    {
        double sum = 0;
        for (std::thread& t : m_threads) {
            clockid_t id;
            timespec ts{};
            if (pthread_getcpuclockid(t.native_handle(), &id) == 0 && clock_gettime(id, &ts) == 0) {
                sum += double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
            }
        }
        return sum;
    }
    ~Spinners()
    {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

struct Run {
    double seconds{0};
    double cpu_seconds{0};
    bool ok{false};
};

/** One -reindex-chainstate (or -reindex) of the chain with threads script threads. */
Run Reindex(const ibdchain::PipelineChain& chain, int threads, bool full_reindex)
{
    Run run;
    std::optional<TempDir> dir(std::in_place);
    ibdchain::CopyWithoutCoins(chain.dir.path(), dir->path());
    std::optional<chain_load::StartupChain> node(std::in_place, dir->path());
    const bool saved_check = g_chainman.GetOptions().check_block_index;
    SetBlockIndexCheck(false);
    chain_load::LoadOptions options;
    options.reindex = full_reindex;
    options.reindex_chainstate = !full_reindex;
    options.coins_tip_cache = size_t{256} << 20;
    options.coins_db_cache = size_t{16} << 20;
    if (threads > 1) StartChainScriptWorkers(threads - 1);
    const double cpu_start = ibdchain::ProcessCpuSeconds();
    const auto start = Clock::now();
    run.ok = node->Start(options).empty();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu_seconds = ibdchain::ProcessCpuSeconds() - cpu_start;
    if (threads > 1) StopChainScriptWorkers();
    run.ok = run.ok && node->Tip() != nullptr && node->Tip()->GetBlockHash() == chain.tip;
    SetBlockIndexCheck(saved_check);
    node.reset();
    dir.reset();
    return run;
}

/**
 * The yardstick's verification split over threads plain threads, all started
 * for it: none keeps scheduler settings this thread took as a connecting one.
 */
double PlainVerify(const ibdchain::PipelineChain& chain, benchmark::State& state, int threads)
{
    double seconds = 0;
    std::thread([&] { seconds = chain.VerifyAll(state, threads); }).join();
    return seconds;
}

void IbdContention(benchmark::State& state)
{
    const int shape = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int spinners = static_cast<int>(state.range(2));
    const bool full_reindex = state.range(3) != 0;
    ibdchain::PipelineChain& chain = ibdchain::Chain(shape);
    const double blocks = chain.height;
    double quiet_seconds = 0, loaded_seconds = 0, quiet_cpu = 0, loaded_cpu = 0, loadavg = 0;
    double plain_quiet_seconds = 0, plain_loaded_seconds = 0;
    for (auto _ : state) {
        plain_quiet_seconds += PlainVerify(chain, state, threads);
        const Run quiet = Reindex(chain, threads, full_reindex);
        Run loaded;
        {
            Spinners load(spinners);
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // every spinner running
            plain_loaded_seconds += PlainVerify(chain, state, threads);
            const double spin_before = load.CpuSeconds();
            loaded = Reindex(chain, threads, full_reindex);
            // The process's CPU time counts the spinners' too.
            loaded.cpu_seconds -= load.CpuSeconds() - spin_before;
            double avg[1]{0};
            if (getloadavg(avg, 1) == 1) loadavg += avg[0];
        }
        if (!quiet.ok || !loaded.ok) state.SkipWithError("reindex failed");
        quiet_seconds += quiet.seconds;
        loaded_seconds += loaded.seconds;
        quiet_cpu += quiet.cpu_seconds;
        loaded_cpu += loaded.cpu_seconds;
        state.SetIterationTime(quiet.seconds + loaded.seconds);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
    state.counters["spinners"] = spinners;
    state.counters["quiet_blocks_s"] = blocks * iterations / quiet_seconds;
    state.counters["loaded_blocks_s"] = blocks * iterations / loaded_seconds;
    state.counters["loaded_over_quiet"] = quiet_seconds / loaded_seconds;
    state.counters["quiet_cpu_wall"] = quiet_cpu / quiet_seconds;
    state.counters["loaded_cpu_wall"] = loaded_cpu / loaded_seconds;
    state.counters["loadavg"] = loadavg / iterations;
    const double yardstick = plain_quiet_seconds / plain_loaded_seconds;
    state.counters["yardstick"] = yardstick;
    state.counters["ratio_to_yardstick"] = (quiet_seconds / loaded_seconds) / yardstick;
}

} // namespace

// Arguments: chain (0: 300 small blocks, 1: 30 large blocks), script threads, spinning threads,
// 0: -reindex-chainstate / 1: -reindex (the block files imported again first).
BENCHMARK(IbdContention)
    ->ArgNames({"chain", "threads", "spinners", "reindex"})
    ->Args({0, 16, 16, 0})
    ->Args({1, 16, 16, 0})
    ->Args({0, 6, 16, 0})
    // One busy thread per processor of a six-processor set (taskset -c 10-15).
    ->Args({0, 6, 6, 0})
    // How far threads help under the load: one and four.
    ->Args({0, 1, 16, 0})
    ->Args({0, 4, 16, 0})
    ->Args({0, 16, 16, 1})
    ->Args({1, 16, 16, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime();
