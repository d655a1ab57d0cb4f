// Waiting on a condition in tests, in place of a fixed sleep.
#ifndef VORN_TEST_UTIL_WAIT_H
#define VORN_TEST_UTIL_WAIT_H

#include <chrono>
#include <functional>
#include <thread>

/** Polls cond every few milliseconds until it holds; false on timeout. */
inline bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds{10})
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return true;
}

#endif // VORN_TEST_UTIL_WAIT_H
