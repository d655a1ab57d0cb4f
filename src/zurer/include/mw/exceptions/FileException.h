/*
 * Adds an exception type for file failures, with macros for plain and formatted messages.
 */
#ifndef VORN_MW_EXCEPTIONS_FILEEXCEPTION_H
#define VORN_MW_EXCEPTIONS_FILEEXCEPTION_H

#include <mw/exceptions/DVLException.h>

#include <fmt/format.h>

class FileException : public DVLException
{
public:
    FileException(const std::string& message, const std::string& function)
        : DVLException("FileException", message, function)
    {
    }
    ~FileException() override = default;
};

// __func__ expands where the macro is used, so it names the function that throws.
#define ThrowFile(message) throw FileException(message, __func__)
#define ThrowFile_F(message, ...) throw FileException(fmt::format(message, __VA_ARGS__), __func__)

#endif // VORN_MW_EXCEPTIONS_FILEEXCEPTION_H
