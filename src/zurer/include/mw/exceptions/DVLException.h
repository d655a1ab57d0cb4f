/*
 * Keeps the type name, message and function of a failure as separate strings for handlers, next to
 * the combined text that what() returns.
 */
#ifndef VORN_MW_EXCEPTIONS_DVLEXCEPTION_H
#define VORN_MW_EXCEPTIONS_DVLEXCEPTION_H

#include <stdexcept>
#include <string>

// Base of every exception the MWEB library throws. The text is
// "<function>: <message>".
class DVLException : public std::runtime_error
{
public:
    DVLException(const std::string& type, const std::string& message, const std::string& function)
        : std::runtime_error(function + ": " + message),
          m_type(type),
          m_message(message),
          m_function(function),
          m_what(function + ": " + message)
    {
    }
    ~DVLException() override = default;

    const char* what() const noexcept override { return m_what.c_str(); }

    const std::string& GetType() const noexcept { return m_type; }
    const std::string& GetMsg() const noexcept { return m_message; }
    const std::string& GetFunction() const noexcept { return m_function; }

private:
    std::string m_type;
    std::string m_message;
    std::string m_function;
    std::string m_what;
};

#endif // VORN_MW_EXCEPTIONS_DVLEXCEPTION_H
