#ifdef NDEBUG
#error "Internal checks must stay enabled: build without -DNDEBUG"
#endif

#include <util/check.h>

#include <tinyformat.h>

#include <cstdio>
#include <cstdlib>

const char* const PACKAGE_BUGREPORT = "https://vorncore.org/issues";

std::string InternalBugText(const char* file, int line, const char* func, const char* condition)
{
    return strprintf("%s:%d (%s)\nInternal bug detected: '%s'\nYou may report this issue here: %s\n",
                     file, line, func, condition, PACKAGE_BUGREPORT);
}

void AssertionFail(const char* file, int line, const char* func, const char* condition)
{
    std::fprintf(stderr, "%s:%d %s: Assertion `%s' failed.\n", file, line, func, condition);
    std::abort();
}
