// The calendar time of a moment in UTC, in the form of the platform.
#ifndef VORN_COMPAT_TIME_H
#define VORN_COMPAT_TIME_H

#include <ctime>

/** The UTC calendar fields of t; false when the platform cannot convert it (Windows: before 1970 or after 3000). */
inline bool UtcCalendarTime(std::time_t t, std::tm& out)
{
#ifdef WIN32
    return gmtime_s(&out, &t) == 0;
#else
    return gmtime_r(&t, &out) != nullptr;
#endif
}

#endif // VORN_COMPAT_TIME_H
