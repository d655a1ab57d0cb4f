// Internal checks: fatal assertions that name their condition, and the
// non-fatal check whose failure is reported as an exception.
#ifndef VORN_UTIL_CHECK_H
#define VORN_UTIL_CHECK_H

#include <stdexcept>
#include <string>
#include <utility>

/** Web address of the project's issue tracker, shown in internal-bug reports. */
extern const char* const PACKAGE_BUGREPORT;

class NonFatalCheckError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** Text of a failed internal check: source file, line, function and condition. */
std::string InternalBugText(const char* file, int line, const char* func, const char* condition);

/** Throws NonFatalCheckError naming the condition when it does not hold. */
#define CHECK_NONFATAL(condition)                                                              \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            throw NonFatalCheckError(InternalBugText(__FILE__, __LINE__, __func__, #condition)); \
        }                                                                                      \
    } while (false)

/** Stops the process with the condition's text; used for broken internal contracts. */
[[noreturn]] void AssertionFail(const char* file, int line, const char* func, const char* condition);

template <typename T>
T&& inline_assertion_check(T&& val, const char* file, int line, const char* func, const char* condition)
{
    if (!val) AssertionFail(file, line, func, condition);
    return std::forward<T>(val);
}

/** Checks a value and passes it on; a false value stops the process naming the expression. */
#define Assert(val) inline_assertion_check((val), __FILE__, __LINE__, __func__, #val)

#endif // VORN_UTIL_CHECK_H
