// The one wrapper every long-lived thread body runs through.
#ifndef VORN_UTIL_THREAD_H
#define VORN_UTIL_THREAD_H

#include <functional>
#include <string>

/**
 * Names the calling thread, logs its start and exit, and runs the body.
 * An interruption is logged and rethrown; any other exception is reported
 * with the thread's name and rethrown.
 */
void RunNamedThread(const std::string& name, const std::function<void()>& body);

#endif // VORN_UTIL_THREAD_H
