/*
 * Keeps a log name for each thread and, on Linux, also sets the kernel's thread name, which holds
 * 15 bytes: "b-" leaves 13 for the name.
 */
#include <util/threadnames.h>

#include <utility>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

static thread_local std::string g_thread_log_name;

void RenameCurrentThread(std::string&& name)
{
#if defined(__linux__)
    ::prctl(PR_SET_NAME, ("b-" + name).c_str(), 0, 0, 0);
#endif
    StoreThreadLogName(std::move(name));
}

void StoreThreadLogName(std::string&& name) { g_thread_log_name = std::move(name); }

const std::string& GetThreadLogName() { return g_thread_log_name; }
