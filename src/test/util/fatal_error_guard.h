// Clears what a fatal node error leaves behind (the shutdown request and the
// general warning) at the end of the scope.
#ifndef VORN_TEST_UTIL_FATAL_ERROR_GUARD_H
#define VORN_TEST_UTIL_FATAL_ERROR_GUARD_H

#include <shutdown.h>
#include <warnings.h>

class FatalErrorGuard
{
public:
    FatalErrorGuard() = default;
    ~FatalErrorGuard()
    {
        SetGeneralWarning({});
        CancelShutdown();
    }
    FatalErrorGuard(const FatalErrorGuard&) = delete;
    FatalErrorGuard& operator=(const FatalErrorGuard&) = delete;
};

#endif // VORN_TEST_UTIL_FATAL_ERROR_GUARD_H
