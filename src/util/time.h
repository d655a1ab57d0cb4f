// Wall clocks, the process-wide mock time and ISO-8601 time texts.
#ifndef VORN_UTIL_TIME_H
#define VORN_UTIL_TIME_H

#include <cstdint>
#include <string>

/** Seconds since the epoch; the mock time when one is set. */
int64_t GetTime();
/** Milliseconds of the wall clock; never mocked. */
int64_t GetTimeMillis();
/** Microseconds of the wall clock; never mocked. */
int64_t GetTimeMicros();
/** Seconds of the wall clock; never mocked. */
int64_t GetWallClockSeconds();

/** Clocks that follow the mock time when one is set. */
int64_t GetMockableSeconds();
int64_t GetMockableMillis();
int64_t GetMockableMicros();

/** The mock time in seconds, 0 when none is set. */
int64_t CurrentMockTime();
/** Sets the mock time in seconds; 0 switches mocking off. Negative values are not stored. */
void SetMockTime(int64_t mock_time_seconds);

/** Blocks the calling thread for the given number of microseconds; signals don't shorten it. */
void SleepMicros(int64_t micros);

/** "YYYY-MM-DDThh:mm:ssZ" in UTC; empty when the time can't be broken down. */
std::string FormatIsoDateTime(int64_t seconds);
/** "YYYY-MM-DD" in UTC; empty when the time can't be broken down. */
std::string FormatIsoDate(int64_t seconds);
/** Seconds since the epoch of a "YYYY-MM-DDThh:mm:ssZ" text; 0 on any failure or before the epoch. */
int64_t ParseIsoDateTime(const std::string& text);

#endif // VORN_UTIL_TIME_H
