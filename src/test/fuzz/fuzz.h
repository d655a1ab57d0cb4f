// Shared pieces of the libFuzzer targets in this folder. Each target is one
// program defining LLVMFuzzerTestOneInput (and, when it needs set-up,
// LLVMFuzzerInitialize); a broken property aborts through FUZZ_ASSERT so the
// fuzzer records the input.
#ifndef VORN_TEST_FUZZ_FUZZ_H
#define VORN_TEST_FUZZ_FUZZ_H

#include <span.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

/** Stops the run with the failed condition; unlike assert it is never compiled out. */
#define FUZZ_ASSERT(cond)                                                                   \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s:%d: fuzz property failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

inline std::string FuzzText(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline std::vector<unsigned char> FuzzBytes(const uint8_t* data, size_t size)
{
    return std::vector<unsigned char>(data, data + size);
}

/**
 * Checks that a re-serialization equals the bytes it was read from. The
 * positions in `absent` hold a presence byte that was written as 0 (absent);
 * a reader takes every value other than 1 there as absent, so any such value
 * may stand in the input.
 */
inline void AssertRoundTrip(Span<const uint8_t> read, Span<const uint8_t> written, const std::vector<size_t>& absent)
{
    FUZZ_ASSERT(read.size() == written.size());
    size_t next_absent = 0;
    for (size_t i = 0; i < read.size(); ++i) {
        const bool is_absent = next_absent < absent.size() && absent[next_absent] == i;
        if (is_absent) {
            ++next_absent;
            FUZZ_ASSERT(written[i] == 0);
            FUZZ_ASSERT(read[i] != 1);
        } else {
            FUZZ_ASSERT(read[i] == written[i]);
        }
    }
    FUZZ_ASSERT(next_absent == absent.size());
}

/**
 * The one set-up of a target, made on first use and destroyed by atexit,
 * before the process's statics, so that what it made on disk (a chain's data
 * directory) is removed.
 */
template <typename Setup>
Setup& FuzzSetup()
{
    static Setup* const setup = [] {
        auto* made = new Setup();
        std::atexit([] { delete &FuzzSetup<Setup>(); });
        return made;
    }();
    return *setup;
}

#endif // VORN_TEST_FUZZ_FUZZ_H
