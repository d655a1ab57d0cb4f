/*
 * Formats the text of failed internal checks and ends the process for the fatal ones. NDEBUG is
 * refused because it would turn standard assert calls into nothing and let execution run on past
 * them.
 */
#ifdef NDEBUG
#error "Internal checks must stay enabled: build without -DNDEBUG"
#endif

#include <util/check.h>

#include <cstdio>
#include <cstdlib>

const char* const PACKAGE_BUGREPORT = "https://vorncore.org/issues";

std::string InternalBugText(const char* file, int line, const char* func, const char* condition)
{
    // Built without tinyformat, whose own checks use this file.
    return std::string(file) + ":" + std::to_string(line) + " (" + func + ")\nInternal bug detected: '" + condition +
           "'\nYou may report this issue here: " + PACKAGE_BUGREPORT + "\n";
}

void AssertionFail(const char* file, int line, const char* func, const char* condition)
{
    // Printed first, since abort runs no destructors or exit handlers.
    std::fprintf(stderr, "%s:%d %s: Assertion `%s' failed.\n", file, line, func, condition);
    std::abort();
}
