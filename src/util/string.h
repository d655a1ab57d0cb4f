#ifndef VORN_UTIL_STRING_H
#define VORN_UTIL_STRING_H

#include <span.h>

#include <cstddef>
#include <string>
#include <vector>

/** The six white-space characters of every text routine: space, \f, \n, \r, \t, \v. */
constexpr char WHITESPACE_CHARS[] = " \f\n\r\t\v";

/** Locale-independent white-space test. */
constexpr bool IsSpace(char c) noexcept
{
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}

/** True when the text holds no NUL byte, so that it reads the same as a C string. */
inline bool ValidAsCString(const std::string& str) noexcept { return str.find('\0') == std::string::npos; }

/** Locale-independent digit test. */
constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

/** The text without leading and trailing characters from pattern. */
std::string TrimText(const std::string& str, const std::string& pattern = WHITESPACE_CHARS);

/** The pieces of str between the characters of separators; empty pieces are kept ("a,,b" gives three). */
std::vector<std::string> SplitAtAny(const std::string& str, const std::string& separators);

/** Copies with A-Z / a-z converted; other bytes unchanged. */
std::string AsciiLowercase(const std::string& str);
std::string AsciiUppercase(const std::string& str);

/** The text with its first character upper-cased if it is a-z. */
std::string UppercaseInitial(const std::string& str);

/**
 * Wrap text at width columns; continuation lines of a wrapped line start with
 * indent spaces. A word longer than the width stays whole on its own line.
 */
std::string WrapParagraph(const std::string& in, size_t width = 79, size_t indent = 0);

/*
 * Span parsing: these advance the caller's span and never copy.
 */

/** If sp starts with str, skip it and return true. */
bool ConsumeLiteral(const std::string& str, Span<const char>& sp);

/** If sp is exactly str(...), set sp to what is inside the brackets and return true. */
bool ConsumeCall(const std::string& str, Span<const char>& sp);

/** The longest prefix that ends before a ',' or ')' at bracket depth 0; sp is advanced past it. */
Span<const char> TakeExpression(Span<const char>& sp);

/** The pieces between separators, including empty ones; always at least one. */
std::vector<Span<const char>> SplitOnChar(const Span<const char>& sp, char sep);

#endif // VORN_UTIL_STRING_H
