#include <checkqueue.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/system.h>
#include <util/thread.h>

#include <thread>

namespace {
Mutex g_workers_mutex;
std::vector<std::thread> g_workers GUARDED_BY(g_workers_mutex);
} // namespace

ScriptCheckQueue& GetScriptCheckQueue()
{
    // Never destroyed: a chainstate destroyed at exit may still discard a round.
    static ScriptCheckQueue* const queue = new ScriptCheckQueue(SCRIPT_CHECK_BATCH_SIZE);
    return *queue;
}

int ScriptCheckThreadCount(int64_t par, int num_cores)
{
    if (par <= 0) par += num_cores;
    return static_cast<int>(std::clamp<int64_t>(par - 1, 0, MAX_SCRIPTCHECK_THREADS));
}

void RunScriptCheckWorker(int index)
{
    RunNamedThread(strprintf("scriptch.%i", index), [] { (void)GetScriptCheckQueue().Serve(); });
}

void StartScriptCheckWorkers(int count)
{
    LOCK(g_workers_mutex);
    Assert(g_workers.empty());
    GetScriptCheckQueue().AllowWorkers();
    for (int i = 0; i < count; ++i) g_workers.emplace_back(RunScriptCheckWorker, i);
}

int StartScriptCheckWorkersFromOptions()
{
    const int count = ScriptCheckThreadCount(g_option_manager.ReadIntOption("-par", DEFAULT_SCRIPTCHECK_THREADS), CountCpuCores());
    LogFormatted("Script verification uses %d additional threads\n", count);
    StartScriptCheckWorkers(count);
    return count;
}

int ScriptCheckWorkerCount()
{
    LOCK(g_workers_mutex);
    return static_cast<int>(g_workers.size());
}

void StopScriptCheckWorkers()
{
    LOCK(g_workers_mutex);
    GetScriptCheckQueue().StopWorkers();
    for (std::thread& worker : g_workers) worker.join();
    g_workers.clear();
}
