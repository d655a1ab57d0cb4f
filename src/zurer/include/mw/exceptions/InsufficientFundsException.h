/*
 * Adds an exception type for a lack of funds, so that callers can catch this case apart from other
 * DVLException failures.
 */
#ifndef VORN_MW_EXCEPTIONS_INSUFFICIENTFUNDSEXCEPTION_H
#define VORN_MW_EXCEPTIONS_INSUFFICIENTFUNDSEXCEPTION_H

#include <mw/exceptions/DVLException.h>

#include <fmt/format.h>

class InsufficientFundsException : public DVLException
{
public:
    InsufficientFundsException(const std::string& message, const std::string& function)
        : DVLException("InsufficientFundsException", message, function)
    {
    }
    ~InsufficientFundsException() override = default;
};

#define ThrowInsufficientFunds(message) throw InsufficientFundsException(message, __func__)
// The message is formatted before the throw; at least one argument must follow the format string.
#define ThrowInsufficientFunds_F(message, ...) throw InsufficientFundsException(fmt::format(message, __VA_ARGS__), __func__)

#endif // VORN_MW_EXCEPTIONS_INSUFFICIENTFUNDSEXCEPTION_H
