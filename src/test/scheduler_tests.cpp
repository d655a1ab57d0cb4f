/*
 * Drives the task scheduler, the client that serialises callbacks on top of it, the interruptible
 * sleep and the semaphore grant. The scheduler tests queue work and then call RunTaskLoop, on the
 * test's own thread or on threads that are joined. A loop ends when a callback calls RequestStop,
 * when the queue empties after StopWhenDrained, or when a callback throws. Callbacks capture test
 * locals by reference, so the loop must have returned before unguarded locals are read or go out
 * of scope.
 */
#include <logging.h>
#include <scheduler.h>
#include <util/thread.h>
#include <util/semaphore.h>
#include <util/threadinterrupt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

/** Records the order in which tasks ran. */
struct Trace {
    // Guards order, since Add runs on a servicing thread while Get runs on the test thread.
    std::mutex m;
    std::vector<int> order;
    void Add(int i)
    {
        std::lock_guard<std::mutex> l(m);
        order.push_back(i);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding m.
    std::vector<int> Get()
    {
        std::lock_guard<std::mutex> l(m);
        return order;
    }
};

TEST(SchedulerTest, RunsByTimeThenInsertionOrder)
{
    CScheduler s;
    Trace t;
    const auto now = Clock::now();
    // Tasks 3, 4 and 5 share one due time and are queued in that order, with earlier tasks added
    // in between, so the expected 1 to 5 needs both time order and stable ties.
    s.ScheduleAt([&] { t.Add(3); }, now + 20ms);
    s.ScheduleAt([&] { t.Add(1); }, now - 1h); // in the past: runs at once
    s.ScheduleAt([&] { t.Add(4); }, now + 20ms);
    s.ScheduleAt([&] { t.Add(2); }, now + 10ms);
    s.ScheduleAt([&] { t.Add(5); }, now + 20ms);
    // Due 10ms after the last traced task, because a stop request leaves tasks that have not
    // started in the queue.
    s.ScheduleAt([&] { s.RequestStop(); }, now + 30ms);
    std::thread th([&] { s.RunTaskLoop(); });
    th.join();
    EXPECT_EQ(t.Get(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(s.AreThreadsServicingQueue());
}

TEST(SchedulerTest, QueueTimesAndMockForward)
{
    CScheduler s;
    // Both start at the epoch, so the comparisons below show that an empty queue leaves the output
    // arguments unwritten.
    Clock::time_point first{}, last{};
    const Clock::time_point untouched{};
    EXPECT_EQ(s.QueueTimes(first, last), 0U);
    EXPECT_EQ(first, untouched);
    EXPECT_EQ(last, untouched);

    Trace t;
    const auto now = Clock::now();
    s.ScheduleAt([&] { t.Add(1); }, now + 90s);
    s.ScheduleAt([&] { t.Add(2); }, now + 90s);
    s.ScheduleAt([&] { t.Add(3); }, now + 120s);
    // Shifting by 60s moves the due times from 90s and 120s to 30s and 60s after now.
    s.MockForward(60s);
    ASSERT_EQ(s.QueueTimes(first, last), 3U);
    EXPECT_EQ(first, now + 30s);
    EXPECT_EQ(last, now + 60s);

    // Move everything into the past and drain: order is unchanged.
    s.MockForward(3600s);
    // Asked for before the loop starts: the loop runs on this thread, and without a stop condition
    // it would wait for more work after the third task.
    s.StopWhenDrained();
    s.RunTaskLoop();
    EXPECT_EQ(t.Get(), (std::vector<int>{1, 2, 3}));
}

TEST(SchedulerDeathTest, MockForwardBounds)
{
    // The threadsafe style runs the death statement in a re-executed test process instead of a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // These values lie just outside the accepted range of 1 to 3600 seconds; both ends of the
    // range are accepted below.
    for (auto bad : {0s, -1s, 3601s}) {
        EXPECT_DEATH(
            {
                CScheduler s;
                s.MockForward(bad);
            },
            "delta_seconds") << bad.count();
    }
    CScheduler s;
    s.MockForward(1s);
    s.MockForward(3600s);
}

TEST(SchedulerTest, MockForwardWakesWaitingThread)
{
    CScheduler s;
    std::atomic<bool> ran{false};
    // Due just under the largest allowed shift, so a single MockForward call makes it due.
    s.ScheduleAfter([&] { ran = true; s.RequestStop(); }, std::chrono::milliseconds{3599s});
    std::thread th([&] { s.RunTaskLoop(); });
    while (!s.AreThreadsServicingQueue()) std::this_thread::yield();
    // The thread is already counted as servicing here, so the shift must reach a running loop. If
    // it did not wake a waiting thread, the join would last almost an hour.
    s.MockForward(3600s);
    th.join();
    EXPECT_TRUE(ran);
}

TEST(SchedulerTest, RequestStopLetsRunningTaskFinishAndKeepsQueue)
{
    CScheduler s;
    std::mutex m;
    std::condition_variable cv;
    // The first three flags are shared under m; later_ran needs no lock because it is read only
    // after the join.
    bool started = false, release = false, finished = false, later_ran = false;
    s.ScheduleAfter([&] {
        std::unique_lock<std::mutex> l(m);
        started = true;
        cv.notify_all();
        // Waiting gives up m, which lets the test thread take it to set release.
        cv.wait(l, [&] { return release; });
        finished = true;
    }, 0ms);
    s.ScheduleAfter([&] { later_ran = true; }, 0ms);
    std::thread th([&] { s.RunTaskLoop(); });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return started; });
    }
    // Must return while the first task is still blocked: release is set only afterwards, so a stop
    // that waited for the task would deadlock.
    s.RequestStop();
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    th.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(later_ran);
    Clock::time_point a, b;
    // Only the second task is counted, as the first left the queue when it was run.
    EXPECT_EQ(s.QueueTimes(a, b), 1U);
}

TEST(SchedulerTest, ThrowingTaskLeavesLoopWithStateRestored)
{
    CScheduler s;
    bool second = false;
    s.ScheduleAfter([] { throw std::runtime_error("task failed"); }, 0ms);
    // Never reached by the first loop; in the second loop its stop request is what makes
    // RunTaskLoop return.
    s.ScheduleAfter([&] { second = true; s.RequestStop(); }, 0ms);
    std::string what;
    try {
        // Runs on the test thread so that the exception can be caught; one that escaped a
        // std::thread function would terminate the process.
        s.RunTaskLoop();
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    EXPECT_EQ(what, "task failed");
    EXPECT_FALSE(s.AreThreadsServicingQueue());
    EXPECT_FALSE(second);
    // The remaining task stays queued and a new loop runs it.
    s.RunTaskLoop();
    EXPECT_TRUE(second);
}

TEST(SchedulerDeathTest, ThrowingTaskIsReportedByTheThreadWrapper)
{
    // The child's locals are invisible to the parent, so the exit code carries the result: 0 if
    // all conditions hold, 1 if one fails, 3 if logging did not start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process with logging started: the servicing loop runs inside
    // the named-thread wrapper as the node runs it, and the task's exception
    // is logged with the thread name before it travels on.
    EXPECT_EXIT(
        {
            std::string log;
            if (!GetProcessLogger().StartLogging()) std::exit(3);
            GetProcessLogger().PushBackCallback([&](const std::string& line) { log += line; });
            CScheduler s;
            s.ScheduleAfter([] { throw std::runtime_error("task failed"); }, 0ms);
            bool rethrown = false;
            try {
                RunNamedThread("scheduler", [&] { s.RunTaskLoop(); });
            } catch (const std::runtime_error&) {
                rethrown = true;
            }
            const bool reported = log.find("task failed") != std::string::npos &&
                                  log.find("in scheduler") != std::string::npos;
            std::exit(rethrown && reported && !s.AreThreadsServicingQueue() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SchedulerTest, ScheduleEveryRepeatsAfterEachRun)
{
    CScheduler s;
    std::vector<Clock::time_point> runs;
    // The two clock readings bracket the call, so the first due time must lie between before +
    // 20ms and after + 20ms.
    const auto before = Clock::now();
    s.scheduleEvery([&] {
        runs.push_back(Clock::now());
        // Stopping from inside the third run does not cancel the repetition: the next run is still
        // queued, as the count of 1 below shows.
        if (runs.size() == 3) s.RequestStop();
    }, 20ms);
    const auto after = Clock::now();
    // The first run is one interval after the call.
    Clock::time_point first, last;
    ASSERT_EQ(s.QueueTimes(first, last), 1U);
    EXPECT_GE(first, before + 20ms);
    EXPECT_LE(first, after + 20ms);
    s.RunTaskLoop();
    ASSERT_EQ(runs.size(), 3U);
    // Only lower bounds are checked, because a busy machine can delay a run by any amount.
    EXPECT_GE(runs[1] - runs[0], 20ms);
    EXPECT_GE(runs[2] - runs[1], 20ms);
    // The next run is queued one interval after the last.
    ASSERT_EQ(s.QueueTimes(first, last), 1U);
    EXPECT_GE(first, runs[2] + 20ms);

    CScheduler s2;
    int count = 0;
    s2.scheduleEvery([&] { ++count; throw std::runtime_error("stop"); }, 1ms);
    EXPECT_THROW(s2.RunTaskLoop(), std::runtime_error);
    EXPECT_EQ(count, 1);
    // A repeating task that throws is not queued again, so the queue ends up empty.
    EXPECT_EQ(s2.QueueTimes(first, last), 0U);
}

TEST(SingleThreadedSchedulerClientTest, EmptyQueueRunsInOrderOnCaller)
{
    CScheduler s;
    SingleThreadedSchedulerClient client(&s);
    std::vector<int> order;
    const auto me = std::this_thread::get_id();
    bool all_on_caller = true;
    for (int i = 0; i < 3; ++i) {
        // i is captured by value because each callback runs after its loop iteration has ended.
        client.AddToProcessQueue([&, i] {
            order.push_back(i);
            all_on_caller &= std::this_thread::get_id() == me;
        });
    }
    EXPECT_EQ(client.PendingCount(), 3U);
    // No loop is running, so the callbacks can only run inside this call, on this thread.
    client.EmptyQueue();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(all_on_caller);
    EXPECT_EQ(client.PendingCount(), 0U);
}

TEST(SingleThreadedSchedulerClientTest, OneQueuedStepServesABurst)
{
    CScheduler s;
    SingleThreadedSchedulerClient client(&s);
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) client.AddToProcessQueue([&, i] { order.push_back(i); });
    // One task for the three callbacks: the scheduler thread is woken once.
    Clock::time_point a, b;
    EXPECT_EQ(s.QueueTimes(a, b), 1U);
    // Each step queues the next while callbacks wait; the burst still runs whole and in order.
    client.AddToProcessQueue([&] { s.StopWhenDrained(); });
    // The drain request is itself the fourth callback, so it is reached after the other three, and
    // the loop returns once no step is left.
    s.RunTaskLoop();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(client.PendingCount(), 0U);
    EXPECT_EQ(s.QueueTimes(a, b), 0U);
}

TEST(SingleThreadedSchedulerClientTest, CallbacksNeverOverlapAcrossThreads)
{
    CScheduler s;
    SingleThreadedSchedulerClient client(&s);
    std::atomic<int> running{0};
    std::atomic<bool> overlap{false};
    // Has no lock: push_back from four threads is correct only if the client runs one callback at
    // a time and each sees the previous one's writes.
    std::vector<int> order;
    constexpr int N = 200;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { s.RunTaskLoop(); });
    for (int i = 0; i < N; ++i) {
        client.AddToProcessQueue([&, i] {
            // fetch_add returns the old value, so anything but 0 means another callback is still
            // inside.
            if (running.fetch_add(1) != 0) overlap = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    // Queued behind the N callbacks, so the four loops are told to drain only after those have
    // run.
    client.AddToProcessQueue([&] { s.StopWhenDrained(); });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(overlap);
    // An assertion, since the loop below indexes order up to N - 1.
    ASSERT_EQ(order.size(), size_t{N});
    for (int i = 0; i < N; ++i) EXPECT_EQ(order[i], i);
}

TEST(SingleThreadedSchedulerClientTest, ThrowingCallbackLeavesClientReady)
{
    CScheduler s;
    SingleThreadedSchedulerClient client(&s);
    bool second = false;
    client.AddToProcessQueue([] { throw std::runtime_error("callback failed"); });
    client.AddToProcessQueue([&] { second = true; });
    Clock::time_point a, b;
    EXPECT_THROW(s.RunTaskLoop(), std::runtime_error);
    // The next step was queued before the exception reached the loop.
    EXPECT_GE(s.QueueTimes(a, b), 1U);
    // The callback that threw is gone from the list and is not retried; only the second is
    // pending.
    EXPECT_EQ(client.PendingCount(), 1U);
    s.StopWhenDrained();
    s.RunTaskLoop();
    EXPECT_TRUE(second);
}

TEST(CSleepInterrupterTest, SleepInterruptReset)
{
    CSleepInterrupter intr;
    // True means the sleep was not interrupted; zero and negative lengths count as completed.
    EXPECT_TRUE(intr.SleepForMillis(0));
    EXPECT_TRUE(intr.SleepForMillis(-5));
    intr.Interrupt();
    EXPECT_TRUE(intr.IsInterrupted());
    // The interrupt stays set until Reset, so even a zero-length sleep reports false and the
    // 1000-second one ends early.
    EXPECT_FALSE(intr.SleepForMillis(0));
    EXPECT_FALSE(intr.SleepForSeconds(1000));
    intr.Reset();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(intr.SleepForMillis(20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(CSleepInterrupterTest, InterruptFromAnotherThreadEndsSleep)
{
    CSleepInterrupter intr;
    std::thread th([&] {
        // Either order ends the sleep with false; the delay makes it usually an interrupt during the sleep.
        std::this_thread::sleep_for(10ms);
        intr.Interrupt();
    });
    // A lost wake-up would show only after ten minutes, as a true result.
    EXPECT_FALSE(intr.SleepForMinutes(10));
    th.join();
}

TEST(CSemaphoreGrantTest, GrantsHoldAndReturnUnits)
{
    CCountingSemaphore sem(1);
    {
        // With true as second argument the constructor only tries: g1 takes the single unit, and
        // g2 comes back empty instead of blocking.
        CSemaphoreGrant g1(sem, true);
        EXPECT_TRUE(bool(g1));
        CSemaphoreGrant g2(sem, true);
        EXPECT_FALSE(bool(g2));
        CSemaphoreGrant moved;
        // Hands the unit over without freeing it, so g2 can get it only after moved gives it back.
        g1.MoveTo(moved);
        EXPECT_FALSE(bool(g1));
        EXPECT_TRUE(bool(moved));
        moved.GiveBack();
        EXPECT_TRUE(g2.TryAcquire());
    }
    // The grant still held at destruction gave its unit back.
    CSemaphoreGrant g3(sem, true);
    EXPECT_TRUE(bool(g3));

    std::atomic<bool> got{false};
    std::thread waiter([&] {
        // Without the second argument the constructor blocks until a unit is free.
        CSemaphoreGrant g(sem);
        got = true;
    });
    // No unit is free while g3 holds the only one: neither the waiter nor a try gets it.
    CSemaphoreGrant tried(sem, true);
    EXPECT_FALSE(bool(tried));
    // Holds whether or not the waiter has started yet, because g3 still has the unit.
    EXPECT_FALSE(got);
    g3.GiveBack();
    waiter.join();
    EXPECT_TRUE(got);
}

} // namespace
