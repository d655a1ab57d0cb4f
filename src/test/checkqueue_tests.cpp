#include <checkqueue.h>
#include <coins.h>
#include <consensus/validation.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <test/util/ecc.h>
#include <test/util/signed_spends.h>
#include <test/util/state_guards.h>
#include <validation_inputs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

/** Counts its runs in a shared slot and answers a fixed result. */
struct CountingJob {
    std::atomic<int>* runs{nullptr};
    bool result{true};
    bool operator()()
    {
        runs->fetch_add(1, std::memory_order_relaxed);
        return result;
    }
};

using TestQueue = CheckQueue<CountingJob>;

/** Worker threads serving a test queue until destroyed. */
template <typename Job>
class QueueWorkers
{
public:
    QueueWorkers(CheckQueue<Job>& queue, int count) : m_queue(queue)
    {
        for (int i = 0; i < count; ++i) m_threads.emplace_back([&queue] { (void)queue.Serve(); });
    }
    ~QueueWorkers()
    {
        m_queue.StopWorkers();
        for (std::thread& t : m_threads) t.join();
    }

private:
    CheckQueue<Job>& m_queue;
    std::vector<std::thread> m_threads;
};
using Workers = QueueWorkers<CountingJob>;

/** Runs one block's worth of jobs (added in three parts) through a control; returns Wait's result. */
bool RunRound(TestQueue& queue, std::vector<std::atomic<int>>& runs, size_t failing = SIZE_MAX)
{
    CheckQueueControl<CountingJob> control(&queue);
    const size_t n = runs.size();
    for (size_t part = 0; part < 3; ++part) {
        std::vector<CountingJob> jobs;
        for (size_t i = part * n / 3; i < (part + 1) * n / 3; ++i) jobs.push_back({&runs[i], i != failing});
        control.Add(std::move(jobs));
        EXPECT_TRUE(jobs.empty());
    }
    return control.Wait();
}

TEST(CheckQueue, EveryJobRunsOnce)
{
    for (const int workers : {0, 1, 15}) {
        TestQueue queue(SCRIPT_CHECK_BATCH_SIZE);
        Workers threads(queue, workers);
        for (const size_t jobs : {0, 1, 3, 127, 128, 129, 1000, 20000}) {
            std::vector<std::atomic<int>> runs(jobs);
            EXPECT_TRUE(RunRound(queue, runs)) << workers << " workers, " << jobs << " jobs";
            size_t wrong = 0;
            for (const auto& r : runs) wrong += r.load() != 1;
            EXPECT_EQ(wrong, 0u) << workers << " workers, " << jobs << " jobs";
        }
    }
}

TEST(CheckQueue, OneFailingJobFailsTheRoundOnly)
{
    TestQueue queue(SCRIPT_CHECK_BATCH_SIZE);
    Workers threads(queue, 15);
    for (const size_t failing : {size_t{0}, size_t{500}, size_t{999}}) {
        std::vector<std::atomic<int>> runs(1000);
        EXPECT_FALSE(RunRound(queue, runs, failing)) << failing;
        // Jobs after a failure may be skipped, none runs twice.
        for (const auto& r : runs) EXPECT_LE(r.load(), 1);
        // The combined result starts afresh for the next round.
        std::vector<std::atomic<int>> next(1000);
        EXPECT_TRUE(RunRound(queue, next)) << failing;
    }
}

TEST(CheckQueue, ControlWithoutQueueAndDiscardWithoutWait)
{
    std::atomic<int> runs{0};
    {
        CheckQueueControl<CountingJob> none(nullptr);
        std::vector<CountingJob> jobs{{&runs, false}};
        none.Add(std::move(jobs));
        EXPECT_TRUE(none.Wait());
    }
    EXPECT_EQ(runs.load(), 0);

    // Without workers nothing runs before the wait: a control destroyed
    // without one drops its jobs and closes its round.
    TestQueue queue(SCRIPT_CHECK_BATCH_SIZE);
    {
        CheckQueueControl<CountingJob> control(&queue);
        std::vector<CountingJob> jobs(300, CountingJob{&runs, true});
        control.Add(std::move(jobs));
        EXPECT_EQ(queue.OpenRounds(), 1u);
    }
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(queue.OpenRounds(), 0u);
}

/** Holds every thread that runs it until the gate opens (or a long time passed); counts its runs. */
struct GateJob {
    std::atomic<bool>* open{nullptr};
    std::atomic<int>* running{nullptr};
    std::atomic<int>* finished{nullptr};
    std::atomic<bool>* timed_out{nullptr};
    bool result{true};
    bool operator()()
    {
        running->fetch_add(1);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!open->load()) {
            if (std::chrono::steady_clock::now() > give_up) {
                timed_out->store(true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        running->fetch_sub(1);
        finished->fetch_add(1);
        return result;
    }
};

/** Jobs that count their runs, or wait at a gate: one queue serves both. */
struct MixedJob {
    std::optional<CountingJob> counting;
    std::optional<GateJob> gate;
    bool operator()() { return counting ? (*counting)() : (*gate)(); }
};

TEST(CheckQueue, DiscardWaitsForTheJobsBeingRun)
{
    CheckQueue<GateJob> queue(SCRIPT_CHECK_BATCH_SIZE);
    QueueWorkers<GateJob> workers(queue, 1);
    std::atomic<bool> open{false}, timed_out{false};
    std::atomic<int> running{0}, finished{0};
    std::thread opener;
    {
        CheckQueueControl<GateJob> control(&queue);
        std::vector<GateJob> jobs(1000, GateJob{&open, &running, &finished, &timed_out});
        control.Add(std::move(jobs));
        while (running.load() == 0) std::this_thread::yield();
        opener = std::thread([&open] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            open = true;
        });
    }
    opener.join();
    // The worker's batch was finished before the control went; the rest was dropped.
    EXPECT_EQ(running.load(), 0);
    EXPECT_GE(finished.load(), 1);
    EXPECT_LE(finished.load(), static_cast<int>(SCRIPT_CHECK_BATCH_SIZE));
    EXPECT_FALSE(timed_out.load());
    EXPECT_EQ(queue.OpenRounds(), 0u);
}

// Every worker holds a job of an older round at a gate: a round added then
// wakes nobody and its master runs it alone, with the verdict of its jobs.
TEST(CheckQueue, MasterAloneFinishesItsRoundWhileEveryWorkerIsHeld)
{
    constexpr int WORKERS = 3;
    struct Case {
        size_t jobs;
        size_t failing;
    };
    const Case cases[] = {{0, SIZE_MAX}, {1, SIZE_MAX}, {1, 0}, {129, SIZE_MAX}, {1000, SIZE_MAX}, {1000, 0}, {1000, 500}, {1000, 999}};
    CheckQueue<MixedJob> queue(SCRIPT_CHECK_BATCH_SIZE);
    QueueWorkers<MixedJob> workers(queue, WORKERS);
    std::atomic<bool> open{false}, timed_out{false};
    std::atomic<int> running{0}, finished{0};
    CheckQueueControl<MixedJob> held(&queue);
    std::vector<MixedJob> gates;
    for (int i = 0; i < WORKERS; ++i) gates.push_back({std::nullopt, GateJob{&open, &running, &finished, &timed_out}});
    held.Add(std::move(gates));
    while (running.load() < WORKERS) std::this_thread::yield();
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> runs(c.jobs);
        CheckQueueControl<MixedJob> control(&queue);
        std::vector<MixedJob> jobs;
        for (size_t i = 0; i < c.jobs; ++i) jobs.push_back({CountingJob{&runs[i], i != c.failing}, std::nullopt});
        control.Add(std::move(jobs));
        EXPECT_EQ(control.Wait(), c.failing == SIZE_MAX) << c.jobs << " jobs, failing " << c.failing;
        // Each job at most once, all of them when none fails, the failing one in any case.
        for (size_t i = 0; i < c.jobs; ++i) {
            if (c.failing == SIZE_MAX || i == c.failing) {
                EXPECT_EQ(runs[i].load(), 1) << c.jobs << " jobs, job " << i;
            } else {
                EXPECT_LE(runs[i].load(), 1) << c.jobs << " jobs, job " << i;
            }
        }
    }
    EXPECT_EQ(running.load(), WORKERS) << "the workers never left their gates";
    open = true;
    EXPECT_TRUE(held.Wait());
    EXPECT_FALSE(timed_out.load());
}

/** Holds each thread that runs it until `count` jobs of its kind run at once (or a long time passed). */
struct RendezvousJob {
    std::atomic<int>* arrived{nullptr};
    int count{0};
    std::atomic<bool>* timed_out{nullptr};
    bool operator()()
    {
        arrived->fetch_add(1);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (arrived->load() < count) {
            if (std::chrono::steady_clock::now() > give_up) {
                timed_out->store(true);
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
};

// Rounds whose jobs can only finish on every worker and the master at once:
// each round's jobs wake every sleeping worker they need, round after round,
// whether added at once or one at a time.
TEST(CheckQueue, QueuedJobsWakeTheWorkersTheyNeed)
{
    constexpr int WORKERS = 3;
    // Batches of one: no thread holds two jobs of a rendezvous.
    CheckQueue<RendezvousJob> queue(1);
    QueueWorkers<RendezvousJob> workers(queue, WORKERS);
    std::atomic<bool> timed_out{false};
    for (const bool one_at_a_time : {false, true}) {
        for (int round = 0; round < 100 && !timed_out.load(); ++round) {
            std::atomic<int> arrived{0};
            CheckQueueControl<RendezvousJob> control(&queue);
            std::vector<RendezvousJob> jobs(WORKERS + 1, RendezvousJob{&arrived, WORKERS + 1, &timed_out});
            if (one_at_a_time) {
                for (RendezvousJob& job : jobs) control.Add(std::vector<RendezvousJob>{job});
            } else {
                control.Add(std::move(jobs));
            }
            EXPECT_TRUE(control.Wait()) << (one_at_a_time ? "one at a time, round " : "at once, round ") << round;
        }
    }
    EXPECT_FALSE(timed_out.load());
}

// Two rounds in flight, as a block's checks and the next block's: each
// result is its own, whichever fails and whichever is awaited first.
TEST(CheckQueue, TwoRoundsInFlightKeepTheirOwnResults)
{
    struct Case {
        bool first_fails;
        bool second_fails;
        bool second_awaited_first;
    };
    const Case cases[] = {
        {false, false, false}, {false, true, false}, {true, false, false}, {true, true, false},
        {false, true, true},   {true, false, true},
    };
    for (const int workers : {0, 1, 4, 15}) {
        TestQueue queue(SCRIPT_CHECK_BATCH_SIZE);
        Workers threads(queue, workers);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << workers << " workers, first fails " << c.first_fails << ", second fails "
                                              << c.second_fails << ", second awaited first " << c.second_awaited_first);
            std::vector<std::atomic<int>> first_runs(700), second_runs(900);
            CheckQueueControl<CountingJob> first(&queue);
            std::vector<CountingJob> jobs;
            for (size_t i = 0; i < first_runs.size(); ++i) jobs.push_back({&first_runs[i], !(c.first_fails && i == 350)});
            first.Add(std::move(jobs));
            CheckQueueControl<CountingJob> second(&queue);
            for (size_t i = 0; i < second_runs.size(); ++i) jobs.push_back({&second_runs[i], !(c.second_fails && i == 10)});
            second.Add(std::move(jobs));
            EXPECT_EQ(queue.OpenRounds(), 2u);
            if (c.second_awaited_first) {
                EXPECT_EQ(second.Wait(), !c.second_fails);
                EXPECT_EQ(first.Wait(), !c.first_fails);
            } else {
                EXPECT_EQ(first.Wait(), !c.first_fails);
                if (workers == 0) {
                    // The master served its own round only.
                    for (const auto& r : second_runs) EXPECT_EQ(r.load(), 0);
                }
                EXPECT_EQ(second.Wait(), !c.second_fails);
            }
            // A waited control keeps its result.
            EXPECT_EQ(first.Wait(), !c.first_fails);
            EXPECT_EQ(queue.OpenRounds(), 0u);
            // A round without failures ran every job once; none ran twice.
            for (const auto& r : first_runs) EXPECT_EQ(r.load(), c.first_fails ? r.load() : 1);
            for (const auto& r : second_runs) EXPECT_EQ(r.load(), c.second_fails ? r.load() : 1);
            for (const auto& r : first_runs) EXPECT_LE(r.load(), 1);
            for (const auto& r : second_runs) EXPECT_LE(r.load(), 1);
        }
    }
}

// The first round's verdict comes while the second round's jobs are held
// at a gate: waiting for the first never waits for the second.
TEST(CheckQueue, FirstVerdictDoesNotWaitForTheSecondRound)
{
    CheckQueue<MixedJob> queue(SCRIPT_CHECK_BATCH_SIZE);
    QueueWorkers<MixedJob> workers(queue, 3);
    std::atomic<bool> open{false}, timed_out{false};
    std::atomic<int> running{0}, finished{0};
    std::vector<std::atomic<int>> runs(500);
    CheckQueueControl<MixedJob> first(&queue);
    std::vector<MixedJob> jobs;
    for (auto& r : runs) jobs.push_back({CountingJob{&r, true}, std::nullopt});
    first.Add(std::move(jobs));
    CheckQueueControl<MixedJob> second(&queue);
    for (int i = 0; i < 20; ++i) jobs.push_back({std::nullopt, GateJob{&open, &running, &finished, &timed_out, i != 7}});
    second.Add(std::move(jobs));
    EXPECT_TRUE(first.Wait());
    EXPECT_FALSE(open.load());
    EXPECT_EQ(finished.load(), 0) << "the second round's jobs are all still held";
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    open = true;
    EXPECT_FALSE(second.Wait());
    EXPECT_FALSE(timed_out.load());
}

// Workers take the rounds in the order they were opened.
TEST(CheckQueue, WorkersServeTheOldestRoundFirst)
{
    struct SeqJob {
        std::atomic<int>* next{nullptr};
        int* seq{nullptr};
        bool operator()()
        {
            *seq = next->fetch_add(1);
            return true;
        }
    };
    CheckQueue<SeqJob> queue(SCRIPT_CHECK_BATCH_SIZE);
    std::atomic<int> next{0};
    std::vector<int> first_seq(300, -1), second_seq(300, -1), third_seq(300, -1);
    CheckQueueControl<SeqJob> first(&queue), second(&queue), third(&queue);
    // The middle round opened first but gets its jobs last.
    for (auto [control, seqs] : {std::pair{&first, &first_seq}, std::pair{&third, &third_seq}, std::pair{&second, &second_seq}}) {
        std::vector<SeqJob> jobs;
        for (int& s : *seqs) jobs.push_back({&next, &s});
        control->Add(std::move(jobs));
    }
    {
        QueueWorkers<SeqJob> worker(queue, 1);
        while (next.load() < 900) std::this_thread::yield();
    }
    EXPECT_TRUE(first.Wait() && second.Wait() && third.Wait());
    EXPECT_LT(*std::max_element(first_seq.begin(), first_seq.end()), *std::min_element(second_seq.begin(), second_seq.end()));
    EXPECT_LT(*std::max_element(second_seq.begin(), second_seq.end()), *std::min_element(third_seq.begin(), third_seq.end()));
}

// Masters on several threads, each keeping two rounds in flight (the next
// opened and filled before the current one is awaited), over shared
// workers: every verdict is its own round's.
TEST(CheckQueue, ManyMastersWithTwoRoundsEachUnderLoad)
{
    TestQueue queue(16);
    Workers threads(queue, 8);
    constexpr int MASTERS = 4;
    constexpr int ROUNDS = 60;
    std::atomic<int> wrong{0};
    std::vector<std::thread> masters;
    for (int m = 0; m < MASTERS; ++m) {
        masters.emplace_back([&queue, &wrong, m] {
            std::atomic<int> runs{0};
            const auto fails = [m](int round) { return (round * 7 + m) % 5 == 0; };
            const auto fill = [&](CheckQueueControl<CountingJob>& control, int round) {
                std::vector<CountingJob> jobs;
                const int count = 50 + (round * 37 + m * 11) % 400;
                for (int i = 0; i < count; ++i) jobs.push_back({&runs, !(fails(round) && i == count / 2)});
                control.Add(std::move(jobs));
            };
            auto current = std::make_unique<CheckQueueControl<CountingJob>>(&queue);
            fill(*current, 0);
            for (int round = 0; round < ROUNDS; ++round) {
                auto next = std::make_unique<CheckQueueControl<CountingJob>>(&queue);
                fill(*next, round + 1);
                if (current->Wait() != !fails(round)) wrong.fetch_add(1);
                current = std::move(next);
            }
            // The last one opened is dropped unwaited.
            current.reset();
        });
    }
    for (std::thread& t : masters) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(queue.OpenRounds(), 0u);
}

std::atomic<bool> g_release_held{false};
std::atomic<int> g_held{0};

/** Keeps the thread it interrupts from running until g_release_held. */
extern "C" void HoldThread(int)
{
    g_held.fetch_add(1);
    while (!g_release_held.load()) {
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    g_held.fetch_sub(1);
}

/** Whether the thread's state in /proc is S (asleep). */
bool ThreadAsleep(pid_t tid)
{
    FILE* f = fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
    if (!f) return false;
    char line[512]{};
    const bool read = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    const char* end = read ? strrchr(line, ')') : nullptr;
    return end && end[1] == ' ' && end[2] == 'S';
}

// A worker woken while it cannot run (held in a signal handler inside its
// wait, as a worker woken on a loaded machine waits for a processor) holds
// up neither the master's Add nor its round, round after round and whatever
// the rounds' sizes; once it runs again it serves like the others.
TEST(CheckQueue, WorkerWokenButNotRunningHoldsUpNobody)
{
    constexpr int WORKERS = 2;
    TestQueue queue(2);
    std::atomic<pid_t> tids[WORKERS]{};
    std::vector<std::thread> threads;
    for (int i = 0; i < WORKERS; ++i) {
        threads.emplace_back([&queue, &tid = tids[i]] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            (void)queue.Serve();
        });
    }
    for (const auto& tid : tids) {
        while (tid.load() == 0 || !ThreadAsleep(tid.load())) std::this_thread::yield();
    }
    struct sigaction hold {};
    hold.sa_handler = HoldThread;
    sigemptyset(&hold.sa_mask);
    hold.sa_flags = SA_RESTART;
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &hold, &old), 0);
    g_release_held = false;
    ASSERT_EQ(pthread_kill(threads[0].native_handle(), SIGUSR1), 0);
    while (g_held.load() == 0) std::this_thread::yield();

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread master([&] {
        for (int round = 0; round < 300; ++round) {
            const size_t jobs = 1 + static_cast<size_t>(round * 7) % 23;
            const size_t failing = round % 3 == 0 ? static_cast<size_t>(round) % jobs : SIZE_MAX;
            std::vector<std::atomic<int>> runs(jobs);
            if (RunRound(queue, runs, failing) != (failing == SIZE_MAX)) ++wrong;
        }
        done = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    EXPECT_TRUE(done.load()) << "the master waited for a worker that could not run";
    g_release_held = true;
    master.join();
    EXPECT_EQ(wrong.load(), 0);
    // The released worker serves again.
    std::vector<std::atomic<int>> runs(1000);
    EXPECT_TRUE(RunRound(queue, runs));
    queue.StopWorkers();
    for (std::thread& t : threads) t.join();
    sigaction(SIGUSR1, &old, nullptr);
}

/** The calling thread's scheduling policy and slice; policy -1 when unknown. */
struct SchedulerSlice {
    int policy{-1};
    uint64_t slice_ns{0};
};
SchedulerSlice ThisThreadSlice()
{
    SchedulerSlice slice;
    if (!ThisThreadSchedulerSlice(slice.policy, slice.slice_ns)) return {};
    return slice;
}

// A thread that runs a round (master or worker) asks for the short slice
// once, keeping its policy; threads it starts later get the usual slice, and
// a thread of another policy keeps it untouched.
TEST(CheckQueue, ThreadsOfARoundAskShortSlicesAndPassThemOnToNobody)
{
    struct Seen {
        SchedulerSlice before, after, child;
    };
    const auto run_round_on_fresh_thread = [](bool batch_policy) {
        Seen seen;
        std::thread([&] {
            if (batch_policy) {
                sched_param param{};
                if (sched_setscheduler(0, SCHED_BATCH, &param) != 0) return;
            }
            seen.before = ThisThreadSlice();
            TestQueue queue(SCRIPT_CHECK_BATCH_SIZE);
            std::vector<std::atomic<int>> runs(10);
            EXPECT_TRUE(RunRound(queue, runs));
            seen.after = ThisThreadSlice();
            std::thread([&] { seen.child = ThisThreadSlice(); }).join();
        }).join();
        return seen;
    };
    const Seen normal = run_round_on_fresh_thread(false);
    EXPECT_EQ(normal.after.policy, SCHED_OTHER);
    // Kernels that let no thread choose its slice report none; the round
    // then leaves the thread as it was.
    const bool choosable = normal.before.policy == SCHED_OTHER && normal.before.slice_ns > SCRIPT_CHECK_SLICE_NS;
    EXPECT_EQ(normal.after.slice_ns, choosable ? SCRIPT_CHECK_SLICE_NS : normal.before.slice_ns);
    EXPECT_EQ(normal.child.policy, SCHED_OTHER);
    EXPECT_EQ(normal.child.slice_ns, normal.before.slice_ns);

    const Seen batch = run_round_on_fresh_thread(true);
    EXPECT_EQ(batch.after.policy, SCHED_BATCH);
    EXPECT_EQ(batch.after.slice_ns, batch.before.slice_ns);
}

TEST(CheckQueue, ThreadCountFromPar)
{
    struct Case {
        int64_t par;
        int cores;
        int threads;
    };
    const Case cases[] = {
        {1, 4, 0}, {0, 1, 0}, {0, 4, 3}, {-1, 4, 2}, {-3, 4, 0}, {-10, 4, 0}, {2, 1, 1},
        {16, 4, 15}, {40, 4, 15}, {0, 64, 15}, {-1, 17, 15}, {0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ScriptCheckThreadCount(c.par, c.cores), c.threads) << c.par << " on " << c.cores;
}

/** Transactions of OP_TRUE spends over a cache; the coin of one input may be OP_FALSE instead. */
struct ScriptBlock {
    CCoinsView empty;
    CCoinsViewCache view{&empty};
    std::vector<CTransaction> txs;

    ScriptBlock(int tx_count, int inputs_per_tx, int failing_tx, int failing_input, uint8_t salt)
    {
        for (int t = 0; t < tx_count; ++t) {
            CMutableTransaction mtx;
            for (int i = 0; i < inputs_per_tx; ++i) {
                const COutPoint prevout(uint256(std::vector<unsigned char>(32, salt)), uint32_t(t * inputs_per_tx + i));
                const bool fails = t == failing_tx && i == failing_input;
                view.AddCoin(prevout, Coin(CTxOut(1000, CScript() << (fails ? OP_FALSE : OP_TRUE)), 1, false), false);
                mtx.vin.emplace_back(prevout);
            }
            mtx.vout.emplace_back(500, CScript() << OP_TRUE);
            txs.emplace_back(mtx);
        }
    }
};

TEST(CheckQueue, FifteenScriptWorkersCombineResults)
{
    StartScriptCheckWorkers(15);
    EXPECT_GT(ScriptCheckWorkerCount(), 0);
    struct Case {
        const char* name;
        int failing_tx;
        int failing_input;
        bool ok;
    };
    const Case cases[] = {
        {"all pass", -1, -1, true},
        {"first input fails", 0, 0, false},
        {"last input fails", 39, 9, false},
        {"middle input fails", 20, 4, false},
        {"all pass again", -1, -1, true},
    };
    uint8_t salt = 1;
    for (const Case& c : cases) {
        const ScriptBlock block(40, 10, c.failing_tx, c.failing_input, salt++);
        std::vector<PrecomputedTransactionData> txdata(block.txs.size());
        ScriptCheckControl control(&GetScriptCheckQueue());
        for (size_t t = 0; t < block.txs.size(); ++t) {
            TxValidationState state;
            std::vector<CScriptCheck> jobs;
            ASSERT_TRUE(CheckInputScripts(block.txs[t], state, block.view, STANDARD_VERIFY_FLAG_SET, false, false, txdata[t], &jobs));
            ASSERT_EQ(jobs.size(), 10u);
            control.Add(std::move(jobs));
        }
        EXPECT_EQ(control.Wait(), c.ok) << c.name;
    }
    StopScriptCheckWorkers();
    EXPECT_EQ(ScriptCheckWorkerCount(), 0);
}

/** Finishes a deferred precomputation and compares it with an eager one. */
struct DigestJob {
    const CTransaction* tx{nullptr};
    PrecomputedTransactionData* txdata{nullptr};
    const PrecomputedTransactionData* expected{nullptr};
    std::atomic<int>* computed{nullptr};
    bool operator()()
    {
        if (txdata->FinishInit(*tx)) computed->fetch_add(1, std::memory_order_relaxed);
        return txdata->m_bip143_ready && txdata->m_bip341_taproot_ready && txdata->m_bip143_prevouts == expected->m_bip143_prevouts &&
               txdata->m_bip143_sequences == expected->m_bip143_sequences && txdata->m_bip143_outputs == expected->m_bip143_outputs &&
               txdata->m_prevouts_digest == expected->m_prevouts_digest && txdata->m_spent_amounts_digest == expected->m_spent_amounts_digest &&
               txdata->m_spent_scripts_digest == expected->m_spent_scripts_digest;
    }
};

TEST(CheckQueue, JobsOfOneTransactionOnManyWorkersSeeOnePrecomputation)
{
    EnsureEccStarted();
    std::vector<SpendKind> kinds(24, SpendKind::P2WPKH);
    for (size_t k = 0; k < kinds.size(); k += 2) kinds[k] = SpendKind::TAPROOT;
    std::vector<SignedSpend> spends;
    std::vector<PrecomputedTransactionData> expected(8);
    for (uint32_t t = 0; t < expected.size(); ++t) {
        spends.push_back(MakeSignedSpend(kinds, t));
        expected[t].Init(spends[t].tx, std::vector<CTxOut>(spends[t].spent));
        ASSERT_TRUE(expected[t].m_bip143_ready && expected[t].m_bip341_taproot_ready);
    }
    // Batches of one job, the transactions' inputs interleaved: every worker
    // takes jobs of every transaction at about the same time.
    CheckQueue<DigestJob> queue(1);
    QueueWorkers<DigestJob> workers(queue, 15);
    for (int round = 0; round < 50; ++round) {
        std::vector<PrecomputedTransactionData> txdata(spends.size());
        std::vector<std::atomic<int>> computed(spends.size());
        for (size_t t = 0; t < spends.size(); ++t) txdata[t].InitDeferred(spends[t].tx, std::vector<CTxOut>(spends[t].spent));
        CheckQueueControl<DigestJob> control(&queue);
        std::vector<DigestJob> jobs;
        for (size_t k = 0; k < kinds.size(); ++k) {
            for (size_t t = 0; t < spends.size(); ++t) jobs.push_back({&spends[t].tx, &txdata[t], &expected[t], &computed[t]});
        }
        control.Add(std::move(jobs));
        EXPECT_TRUE(control.Wait()) << round;
        for (size_t t = 0; t < spends.size(); ++t) EXPECT_EQ(computed[t].load(), 1) << round << " tx " << t;
    }
}

TEST(CheckQueue, FifteenScriptWorkersCheckSignedSpends)
{
    EnsureEccStarted();
    InitScriptCheckCacheWithSize(4);
    constexpr size_t NONE = SIZE_MAX;
    const std::vector<SpendKind> kinds{SpendKind::TAPROOT, SpendKind::P2WPKH, SpendKind::TAPROOT, SpendKind::OP_TRUE,
                                       SpendKind::P2WPKH, SpendKind::TAPROOT, SpendKind::P2WPKH, SpendKind::TAPROOT};
    struct Case {
        const char* name;
        size_t bad_tx;
        size_t bad_sig;
        size_t wrong_amount;
        bool ok;
    };
    const Case cases[] = {
        {"all pass", NONE, NONE, NONE, true},
        {"taproot signature bad", 17, 5, NONE, false},
        {"p2wpkh signature bad", 3, 1, NONE, false},
        // Only the taproot inputs commit to the OP_TRUE input's amount.
        {"wrong amount of a no-witness input", 29, NONE, 3, false},
        {"all pass again", NONE, NONE, NONE, true},
    };
    StartScriptCheckWorkers(15);
    uint32_t salt = 100;
    for (const Case& c : cases) {
        CCoinsView empty;
        CCoinsViewCache view(&empty);
        std::vector<SignedSpend> spends;
        for (size_t t = 0; t < 30; ++t) {
            spends.push_back(MakeSignedSpend(kinds, salt++, t == c.bad_tx ? c.bad_sig : NONE));
            spends.back().AddCoinsTo(view, t == c.bad_tx ? c.wrong_amount : NONE);
        }
        std::vector<PrecomputedTransactionData> txdata(spends.size());
        ScriptCheckControl control(&GetScriptCheckQueue());
        for (size_t t = 0; t < spends.size(); ++t) {
            TxValidationState state;
            std::vector<CScriptCheck> jobs;
            ASSERT_TRUE(CheckInputScripts(spends[t].tx, state, view, BLOCK_SCRIPT_FLAGS, false, false, txdata[t], &jobs));
            ASSERT_EQ(jobs.size(), kinds.size());
            control.Add(std::move(jobs));
        }
        EXPECT_EQ(control.Wait(), c.ok) << c.name;
    }
    StopScriptCheckWorkers();
}

TEST(CheckQueue, StartUpStartsNamedWorkersFromPar)
{
    OptionManagerGuard options;
    {
        LogCapture log;
        g_option_manager.OverrideOption("-par", "3");
        EXPECT_EQ(StartScriptCheckWorkersFromOptions(), 2);
        EXPECT_GT(ScriptCheckWorkerCount(), 0);
        StopScriptCheckWorkers();
        EXPECT_EQ(ScriptCheckWorkerCount(), 0);
        EXPECT_TRUE(log.Contains("Script verification uses 2 additional threads\n"));
        for (const char* line : {"scriptch.0 thread start\n", "scriptch.1 thread start\n", "scriptch.0 thread exit\n", "scriptch.1 thread exit\n"}) {
            EXPECT_TRUE(log.Contains(line)) << line;
        }
        EXPECT_FALSE(log.Contains("scriptch.2 thread start\n"));
    }
    // -par=1: all checks run on the connecting thread.
    g_option_manager.OverrideOption("-par", "1");
    EXPECT_EQ(StartScriptCheckWorkersFromOptions(), 0);
    EXPECT_EQ(ScriptCheckWorkerCount(), 0);
    StopScriptCheckWorkers();
}

} // namespace
