// Script-check workers kept running for a scope.
#ifndef VORN_TEST_UTIL_SCRIPT_WORKERS_H
#define VORN_TEST_UTIL_SCRIPT_WORKERS_H

#include <checkqueue.h>

/** Keeps script-check workers running for the scope (none for a count of 0). */
class ScriptWorkers
{
public:
    explicit ScriptWorkers(int count) : m_count(count)
    {
        if (m_count > 0) StartScriptCheckWorkers(m_count);
    }
    ~ScriptWorkers()
    {
        if (m_count > 0) StopScriptCheckWorkers();
    }
    ScriptWorkers(const ScriptWorkers&) = delete;
    ScriptWorkers& operator=(const ScriptWorkers&) = delete;

private:
    const int m_count;
};

#endif // VORN_TEST_UTIL_SCRIPT_WORKERS_H
