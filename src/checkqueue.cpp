#include <checkqueue.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/system.h>
#include <util/thread.h>

#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
Mutex g_workers_mutex;
std::vector<std::thread> g_workers GUARDED_BY(g_workers_mutex);
} // namespace

#if defined(__linux__) && defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
namespace {
//! sched_attr flag (linux/sched.h): threads started later get the default attributes.
constexpr uint64_t SCHED_FLAG_RESET_ON_FORK = 0x01;

//! The kernel's struct sched_attr (first version); for the normal policy
//! sched_runtime is the thread's slice.
struct SchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
};

bool GetSchedAttr(SchedAttr& attr)
{
    attr = SchedAttr{};
    return syscall(SYS_sched_getattr, 0, &attr, sizeof(attr), 0) == 0;
}
} // namespace

bool ThisThreadSchedulerSlice(int& policy, uint64_t& slice_ns)
{
    SchedAttr attr;
    if (!GetSchedAttr(attr)) return false;
    policy = static_cast<int>(attr.sched_policy);
    slice_ns = attr.sched_runtime;
    return true;
}

void AskShortSchedulerSlices()
{
    thread_local bool asked{false};
    if (asked) return;
    asked = true;
    SchedAttr attr;
    if (!GetSchedAttr(attr)) return;
    // Threads set to another policy (batch, idle, real time) keep it; kernels
    // that let a thread choose no slice report none.
    if (attr.sched_policy != SCHED_OTHER || attr.sched_runtime <= SCRIPT_CHECK_SLICE_NS) return;
    attr.size = sizeof(attr);
    // Reset on fork: threads this one starts get the usual slice (and a
    // negative nice value back at 0).
    attr.sched_flags = SCHED_FLAG_RESET_ON_FORK;
    attr.sched_runtime = SCRIPT_CHECK_SLICE_NS;
    (void)syscall(SYS_sched_setattr, 0, &attr, 0);
}
#else
bool ThisThreadSchedulerSlice(int&, uint64_t&) { return false; }

void AskShortSchedulerSlices() {}
#endif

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
