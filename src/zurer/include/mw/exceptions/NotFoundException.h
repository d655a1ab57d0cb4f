/*
 * Adds an exception type for failed lookups, which a handler for DVLException also catches.
 */
#ifndef VORN_MW_EXCEPTIONS_NOTFOUNDEXCEPTION_H
#define VORN_MW_EXCEPTIONS_NOTFOUNDEXCEPTION_H

#include <mw/exceptions/DVLException.h>

#include <fmt/format.h>

class NotFoundException : public DVLException
{
public:
    NotFoundException(const std::string& message, const std::string& function)
        : DVLException("NotFoundException", message, function)
    {
    }
    ~NotFoundException() override = default;
};

// A macro rather than a function, so that __func__ yields the name of the throwing function.
#define ThrowNotFound(message) throw NotFoundException(message, __func__)
#define ThrowNotFound_F(message, ...) throw NotFoundException(fmt::format(message, __VA_ARGS__), __func__)

#endif // VORN_MW_EXCEPTIONS_NOTFOUNDEXCEPTION_H
