#ifndef VORN_UTIL_SIDEBYSIDE_H
#define VORN_UTIL_SIDEBYSIDE_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

/**
 * Runs work(i) for every i below count over `threads` threads, each taking
 * the next i left. The calling thread runs first() before taking its share.
 */
template <typename Work, typename First>
void SideBySide(size_t count, int threads, const Work& work, const First& first)
{
    std::atomic<size_t> next{0};
    const auto share = [&] {
        for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count; i = next.fetch_add(1, std::memory_order_relaxed)) work(i);
    };
    const size_t helpers = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), count);
    std::vector<std::thread> others;
    for (size_t k = 1; k < helpers; ++k) others.emplace_back(share);
    // The helpers are joined before what first() throws goes on.
    std::exception_ptr failure;
    try {
        first();
    } catch (...) {
        failure = std::current_exception();
    }
    share();
    for (std::thread& t : others) t.join();
    if (failure) std::rethrow_exception(failure);
}

template <typename Work>
void SideBySide(size_t count, int threads, const Work& work)
{
    SideBySide(count, threads, work, [] {});
}

#endif // VORN_UTIL_SIDEBYSIDE_H
