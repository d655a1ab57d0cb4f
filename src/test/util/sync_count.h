// Counting the file syncs of the process, for a test or a benchmark that
// links sync_count.cpp: it replaces fsync and fdatasync, which the database
// libraries call through the dynamic linker, with counting forwards.
#ifndef VORN_TEST_UTIL_SYNC_COUNT_H
#define VORN_TEST_UTIL_SYNC_COUNT_H

#include <cstdint>

/** The fsync and fdatasync calls of the process so far. */
uint64_t SyncCount();

#endif // VORN_TEST_UTIL_SYNC_COUNT_H
