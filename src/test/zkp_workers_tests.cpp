// The worker threads that share a proof's work out.
#include <zkp/internal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zkp_detail;

namespace {

//! Bounds a wait that only a fault makes long.
constexpr auto GIVE_UP = std::chrono::seconds(10);

/** A count that threads raise and others wait on. */
class Counter
{
public:
    void Raise()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_value;
        }
        m_cv.notify_all();
    }
    bool WaitFor(size_t value)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, GIVE_UP, [&] { return m_value >= value; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    size_t m_value = 0;
};

// Two proofs share the workers out at once: a worker busy with one batch's
// task must not count as one that will take the other batch's, or the other
// proof runs on its caller alone.
TEST(ZkpWorkers, ABatchFindsTheIdleWorkerWhileAnotherKeepsTheRestBusy)
{
    // A pool of its own, of the same size on any machine.
    constexpr size_t workers = 3;
    WorkerPool pool(workers);
    ASSERT_EQ(pool.Count(), workers);
    // The pool asleep, as between payments: what wakes it is then Post alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Batch one keeps all the workers but one busy until released.
    Counter busy_started, release;
    std::atomic<bool> one_ok{true};
    std::thread one([&] {
        const bool ran = pool.RunTasks(workers, [&](size_t i) {
            if (i == 0) {
                if (!busy_started.WaitFor(workers - 1)) one_ok = false;
                return;
            }
            busy_started.Raise();
            if (!release.WaitFor(1)) one_ok = false;
        });
        if (!ran) one_ok = false;
    });
    ASSERT_TRUE(busy_started.WaitFor(workers - 1));

    // Batch two's second task must start on the idle worker while its caller
    // is still in the first.
    const std::thread::id caller = std::this_thread::get_id();
    Counter second_started;
    std::atomic<bool> second_elsewhere{false}, first_saw_second{false};
    const bool ran = pool.RunTasks(2, [&](size_t i) {
        if (i == 0) {
            first_saw_second = second_started.WaitFor(1);
            return;
        }
        second_elsewhere = std::this_thread::get_id() != caller;
        second_started.Raise();
    });
    release.Raise();
    one.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(first_saw_second);
    EXPECT_TRUE(second_elsewhere);
    EXPECT_TRUE(one_ok);
}

} // namespace
