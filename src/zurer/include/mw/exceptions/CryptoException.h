/*
 * Adds an exception type for cryptographic failures, with macros that record the throwing
 * function.
 */
#ifndef VORN_MW_EXCEPTIONS_CRYPTOEXCEPTION_H
#define VORN_MW_EXCEPTIONS_CRYPTOEXCEPTION_H

#include <mw/exceptions/DVLException.h>

#include <fmt/format.h>

class CryptoException : public DVLException
{
public:
    CryptoException(const std::string& message, const std::string& function)
        : DVLException("CryptoException", message, function)
    {
    }
    ~CryptoException() override = default;
};

#define ThrowCrypto(message) throw CryptoException(message, __func__)
// Needs at least one argument after the format string, because the comma before __VA_ARGS__ stays.
#define ThrowCrypto_F(message, ...) throw CryptoException(fmt::format(message, __VA_ARGS__), __func__)

#endif // VORN_MW_EXCEPTIONS_CRYPTOEXCEPTION_H
