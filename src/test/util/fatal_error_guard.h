// Clears what a fatal node error leaves behind (the shutdown request, the
// general warning and a storage failure) at the end of the scope.
#ifndef VORN_TEST_UTIL_FATAL_ERROR_GUARD_H
#define VORN_TEST_UTIL_FATAL_ERROR_GUARD_H

#include <node/fatal_error.h>
#include <validation.h>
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
        g_chainman.m_blockman.m_storage_failure.ResetForTest();
    }
    FatalErrorGuard(const FatalErrorGuard&) = delete;
    FatalErrorGuard& operator=(const FatalErrorGuard&) = delete;
};

#endif // VORN_TEST_UTIL_FATAL_ERROR_GUARD_H
