/*
 * Lets a thread sleep until a steady-clock deadline or until another thread sets a flag, which
 * then stays set until Reset().
 */
#include <util/threadinterrupt.h>

CSleepInterrupter::CSleepInterrupter() : flag(false) {}

void CSleepInterrupter::Reset()
{
    flag.store(false, std::memory_order_release);
}

void CSleepInterrupter::Interrupt()
{
    {
        // Without the mutex, the store and notification could fall between a sleeper's flag check
        // and its wait, and it would sleep on to its deadline.
        std::unique_lock<std::mutex> lock(mut);
        flag.store(true, std::memory_order_release);
    }
    cond.notify_all();
}

bool CSleepInterrupter::SleepForMillis(int64_t millis)
{
    std::unique_lock<std::mutex> lock(mut);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds{millis};
    while (true) {
        if (flag.load(std::memory_order_acquire)) return false;
        cond.wait_until(lock, deadline);
        if (std::chrono::steady_clock::now() < deadline) continue;
        return !flag.load(std::memory_order_acquire);
    }
}
