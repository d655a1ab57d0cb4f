// Script-check workers kept running for a scope, with the block connection
// of the process-wide chain manager handing its script checks to them as
// start-up sets it up.
#ifndef VORN_TEST_UTIL_SCRIPT_WORKERS_H
#define VORN_TEST_UTIL_SCRIPT_WORKERS_H

#include <checkqueue.h>
#include <test/util/chain_options.h>

/** Starts count workers and names them in g_chainman's options (script_check_threads), as start-up does. */
inline void StartChainScriptWorkers(int count)
{
    StartScriptCheckWorkers(count);
    EditChainOptions([count](ChainstateManagerOptions& o) { o.script_check_threads = count; });
}

/** Stops the workers; g_chainman's block connection checks scripts on its own thread again. */
inline void StopChainScriptWorkers()
{
    EditChainOptions([](ChainstateManagerOptions& o) { o.script_check_threads = 0; });
    StopScriptCheckWorkers();
}

/** Keeps script-check workers running for the scope (none for a count of 0). */
class ScriptWorkers
{
public:
    explicit ScriptWorkers(int count) : m_count(count)
    {
        if (m_count > 0) StartChainScriptWorkers(m_count);
    }
    ~ScriptWorkers()
    {
        if (m_count > 0) StopChainScriptWorkers();
    }
    ScriptWorkers(const ScriptWorkers&) = delete;
    ScriptWorkers& operator=(const ScriptWorkers&) = delete;

private:
    const int m_count;
};

#endif // VORN_TEST_UTIL_SCRIPT_WORKERS_H
