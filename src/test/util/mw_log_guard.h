// Scoped guard for the MWEB library's log sink; see state_guards.h.
#ifndef VORN_TEST_UTIL_MW_LOG_GUARD_H
#define VORN_TEST_UTIL_MW_LOG_GUARD_H

#include <mw/common/Logger.h>

#include <vector>

/**
 * Sends the MWEB library's log lines to the callback for the scope. On exit
 * the enclosing guard's callback is back, or, outside every guard, the sink
 * that drops lines (the library has no way to read its sink back).
 */
class MwebLogSinkGuard
{
public:
    explicit MwebLogSinkGuard(MwebLogCallback callback)
    {
        Stack().push_back(std::move(callback));
        MwebLogInit(Stack().back());
    }
    ~MwebLogSinkGuard()
    {
        Stack().pop_back();
        MwebLogInit(Stack().empty() ? MwebLogCallback() : Stack().back());
    }
    MwebLogSinkGuard(const MwebLogSinkGuard&) = delete;
    MwebLogSinkGuard& operator=(const MwebLogSinkGuard&) = delete;

private:
    static std::vector<MwebLogCallback>& Stack()
    {
        static std::vector<MwebLogCallback> stack;
        return stack;
    }
};

#endif // VORN_TEST_UTIL_MW_LOG_GUARD_H
