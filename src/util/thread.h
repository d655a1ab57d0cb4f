// The one wrapper every long-lived thread body runs through.
#ifndef VORN_UTIL_THREAD_H
#define VORN_UTIL_THREAD_H

#include <exception>
#include <functional>
#include <string>

/**
 * Names the calling thread, logs its start and exit, and runs the body.
 * An interruption is logged and rethrown. Any other exception is first
 * offered to the thread exception handler: when that dealt with it, the
 * thread ends normally; otherwise it is reported with the thread's name and
 * rethrown.
 */
void RunNamedThread(const std::string& name, const std::function<void()>& body);

/**
 * Decides on an exception that escaped a thread body or a background task:
 * true when it was dealt with (e.g. a storage failure reported to the node),
 * false to let it take its course.
 */
using ThreadExceptionHandler = bool (*)(const std::exception& e, const std::string& thread_name);

/** Installs the handler (null: none, the default). Set before the threads start. */
void SetThreadExceptionHandler(ThreadExceptionHandler handler);

/** Offers e to the installed handler; false without one. */
bool HandleThreadException(const std::exception& e, const std::string& thread_name);

#endif // VORN_UTIL_THREAD_H
