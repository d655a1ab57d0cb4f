// Scoped guard for the selected SHA-256 routines; see state_guards.h.
#ifndef VORN_TEST_UTIL_SHA256_GUARD_H
#define VORN_TEST_UTIL_SHA256_GUARD_H

#include <crypto/sha256.h>

/** Puts the SHA-256 routine slots of the construction time back on exit. */
class Sha256RoutinesGuard
{
public:
    Sha256RoutinesGuard() = default;
    ~Sha256RoutinesGuard() { InstallSha256Routines(saved); }
    Sha256RoutinesGuard(const Sha256RoutinesGuard&) = delete;
    Sha256RoutinesGuard& operator=(const Sha256RoutinesGuard&) = delete;

    const Sha256Selection saved{CurrentSha256Selection()};
};

#endif // VORN_TEST_UTIL_SHA256_GUARD_H
