// Names of threads as the operating system and the log show them.
#ifndef VORN_UTIL_THREADNAMES_H
#define VORN_UTIL_THREADNAMES_H

#include <string>

/** Sets the OS thread name to "b-" + name and stores name as the thread's log name. */
void RenameCurrentThread(std::string&& name);

/** Stores the calling thread's log name only. */
void StoreThreadLogName(std::string&& name);

/** The calling thread's log name; empty until set. */
const std::string& GetThreadLogName();

#endif // VORN_UTIL_THREADNAMES_H
