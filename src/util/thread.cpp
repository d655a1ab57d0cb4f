/*
 * Runs a thread's body under a name, logs its start and end, and routes the exceptions that escape
 * it. RunNamedThread offers a std::exception to the process-wide handler, held in an atomic
 * pointer, and reports and rethrows it when the handler declines or none is set.
 */
#include <util/thread.h>

#include <logging.h>
#include <util/system.h>
#include <util/threadnames.h>

#include <atomic>
#include <exception>

#include <boost/thread/exceptions.hpp>

namespace {
std::atomic<ThreadExceptionHandler> g_thread_exception_handler{nullptr};
} // namespace

void SetThreadExceptionHandler(ThreadExceptionHandler handler) { g_thread_exception_handler = handler; }

bool HandleThreadException(const std::exception& e, const std::string& thread_name)
{
    // Loaded once, so the null test and the call use the same pointer even when another thread
    // changes the handler in between.
    const ThreadExceptionHandler handler = g_thread_exception_handler;
    return handler != nullptr && handler(e, thread_name);
}

void RunNamedThread(const std::string& name, const std::function<void()>& body)
{
    RenameCurrentThread(std::string(name));
    try {
        LogFormatted("%s thread start\n", name);
        body();
        LogFormatted("%s thread exit\n", name);
    } catch (const boost::thread_interrupted&) {
        // boost::thread_interrupted doesn't derive from std::exception; without this clause it
        // would reach catch (...) and be reported as a failure.
        LogFormatted("%s thread interrupt\n", name);
        throw;
    } catch (const std::exception& e) {
        if (HandleThreadException(e, name)) {
            LogFormatted("%s thread exit after a failure\n", name);
            return;
        }
        ReportExceptionAndContinue(&e, name);
        throw;
    } catch (...) {
        ReportExceptionAndContinue(nullptr, name);
        throw;
    }
}
