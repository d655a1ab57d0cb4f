// Windows sources of the random generator: the operating system's generator
// and the system's performance data (the environment data of randomenv.h).
#ifndef VORN_COMPAT_WIN32_RANDOM_H
#define VORN_COMPAT_WIN32_RANDOM_H

#include <compat/win32/winapi.h>

#include <cstddef>
#include <cstdint>
#include <functional>

/** 32 bytes from the system's cryptographic provider; logs and aborts the process when it fails. */
void ReadOsRandomness(unsigned char* ent32);

/**
 * One query of the system's performance data into buffer (capacity *size):
 * the registry's result code, *size set to the bytes written (or needed).
 */
using PerformanceDataReader = std::function<LONG(unsigned char* buffer, DWORD* size)>;
/** RegQueryValueExA of "Global" under HKEY_PERFORMANCE_DATA. */
LONG QuerySystemPerformanceData(unsigned char* buffer, DWORD* size);
/** The reader AddDynamicEnvironmentData uses; tests replace it while single-threaded. */
extern PerformanceDataReader g_performance_data_reader;

/** Performance data is read at most once per this many seconds of the mockable clock. */
static constexpr int64_t PERFORMANCE_DATA_INTERVAL = 600;
/** First buffer size of a performance-data read, and the size beyond which it is given up. */
static constexpr size_t PERFORMANCE_DATA_FIRST_SIZE = 250000;
static constexpr size_t PERFORMANCE_DATA_MAX_SIZE = 10000000;

#endif // VORN_COMPAT_WIN32_RANDOM_H
