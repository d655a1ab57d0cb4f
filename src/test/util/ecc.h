// Starts the signing and verification contexts once per test process.
#ifndef VORN_TEST_UTIL_ECC_H
#define VORN_TEST_UTIL_ECC_H

#include <key.h>
#include <pubkey.h>

#include <memory>

/** Starts the signing context and keeps one verification handle for the
 *  rest of the test process. Safe to call from every test. */
inline void EnsureEccStarted()
{
    static const bool started = [] {
        ECC_Start();
        static ECCVerifyHandle handle;
        return true;
    }();
    (void)started;
}

#endif // VORN_TEST_UTIL_ECC_H
