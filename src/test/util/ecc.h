// Starts the signing and verification contexts once per test process.
#ifndef VORN_TEST_UTIL_ECC_H
#define VORN_TEST_UTIL_ECC_H

#include <key.h>
#include <pubkey.h>

#include <memory>
#include <vector>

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

/** A compressed key whose 32 secret bytes all equal fill (not 0). */
inline CKey KeyFromFill(unsigned char fill)
{
    const std::vector<unsigned char> secret(32, fill);
    CKey key;
    key.Set(secret.begin(), secret.end(), true);
    return key;
}

#endif // VORN_TEST_UTIL_ECC_H
