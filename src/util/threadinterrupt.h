// Interruptible sleep for long-running threads.
#ifndef VORN_UTIL_THREADINTERRUPT_H
#define VORN_UTIL_THREADINTERRUPT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

/**
 * A flag that threads sleep on. Interrupt() sets it and wakes every sleeper;
 * a sleep returns false when the flag is set (also when it was set before).
 */
class CSleepInterrupter
{
public:
    CSleepInterrupter();

    bool IsInterrupted() const { return flag.load(std::memory_order_acquire); }
    /** Clears the flag without waking anyone. */
    void Reset();
    /** Sets the flag and wakes every sleeper. */
    void Interrupt();

    /** True when the whole time passed without an interruption. */
    bool SleepForMillis(int64_t millis);
    bool SleepForSeconds(int64_t seconds) { return SleepForMillis(seconds * 1000); }
    bool SleepForMinutes(int64_t minutes) { return SleepForMillis(minutes * 60000); }

private:
    std::condition_variable cond;
    std::mutex mut;
    std::atomic<bool> flag;
};

#endif // VORN_UTIL_THREADINTERRUPT_H
