#ifndef VORN_TINYFORMAT_H
#define VORN_TINYFORMAT_H

// printf-style formatting over C++ streams. The argument's own type decides
// how it is printed; the conversion letter and flags only set the stream's
// formatting state. Misuse is reported with tinyformat::format_error.
//
//   std::string s = strprintf("%s has %d items (%.2f%%)", name, n, pct);
//
// Widths and precisions, written in the format or taken from an argument
// ("*"), are limited to MAX_WIDTH_OR_PRECISION in magnitude: the standard
// library pads numbers in a buffer on the stack, so a width in the millions
// would overflow it. Larger values (and "*" arguments outside the int range)
// are refused with a format_error.

#include <util/check.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace tinyformat {

/** Largest width or precision a specification may ask for. */
constexpr int MAX_WIDTH_OR_PRECISION = 4096;

class format_error : public std::runtime_error
{
public:
    explicit format_error(const std::string& what) : std::runtime_error(what) {}
};

namespace detail {

/** Conversion of an argument to int for "*" widths and precisions. */
template <typename T, bool convertible = std::is_convertible<T, int>::value>
struct convertToInt {
    static int invoke(const T&)
    {
        throw format_error("tinyformat: Cannot convert from argument type to integer for use as variable width or precision");
    }
};
template <typename T>
struct convertToInt<T, true> {
    static int invoke(const T& value)
    {
        bool in_range = true;
        if constexpr (std::is_floating_point<T>::value) {
            // Truncation toward zero stays in range strictly inside these bounds; NaN fails both.
            const double v = static_cast<double>(value);
            in_range = v > double(INT_MIN) - 1.0 && v < double(INT_MAX) + 1.0;
        } else if constexpr (std::is_integral<T>::value && std::is_signed<T>::value) {
            in_range = value >= INT_MIN && value <= INT_MAX;
        } else if constexpr (std::is_integral<T>::value && !std::is_same<T, bool>::value) {
            in_range = value <= static_cast<unsigned int>(INT_MAX);
        }
        if (!in_range) throw format_error("tinyformat: Width or precision out of range");
        return static_cast<int>(value);
    }
};

/** Write a C string of at most ntrunc characters (all when ntrunc < 0), never reading past its NUL. */
inline void formatCString(std::ostream& out, const char* fmtEnd, int ntrunc, const char* value)
{
    if (fmtEnd[-1] == 'p') {
        out << static_cast<const void*>(value);
        return;
    }
    const size_t len = ntrunc >= 0 ? strnlen(value, size_t(ntrunc)) : std::strlen(value);
    out << std::string_view(value, len);
}

template <typename T>
void formatValue(std::ostream& out, const char* /*fmtBegin*/, const char* fmtEnd, int ntrunc, const T& value)
{
    using D = typename std::decay<T>::type;
    const char conv = fmtEnd[-1];
    if constexpr (std::is_same<D, char*>::value || std::is_same<D, const char*>::value) {
        formatCString(out, fmtEnd, ntrunc, value);
    } else if constexpr (std::is_same<D, char>::value || std::is_same<D, signed char>::value || std::is_same<D, unsigned char>::value) {
        switch (conv) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
            out << static_cast<int>(value);
            break;
        default:
            out << static_cast<char>(value);
            break;
        }
    } else if constexpr (std::is_integral<D>::value) {
        if (conv == 'c') {
            out << static_cast<char>(value);
        } else {
            out << value;
        }
    } else if constexpr (std::is_pointer<D>::value) {
        out << static_cast<const void*>(value);
    } else if constexpr (std::is_floating_point<D>::value || std::is_enum<D>::value) {
        out << value;
    } else {
        if (ntrunc >= 0) {
            std::ostringstream tmp;
            tmp << value;
            const std::string result = tmp.str();
            out << std::string_view(result).substr(0, size_t(ntrunc));
        } else {
            out << value;
        }
    }
}

/** One argument as the engine sees it: the value and its type's routines. */
class FormatArg
{
public:
    FormatArg() = default;

    template <typename T>
    explicit FormatArg(const T& value)
        : m_value(static_cast<const void*>(&value)), m_formatImpl(&formatImpl<T>), m_toIntImpl(&toIntImpl<T>)
    {
    }

    void format(std::ostream& out, const char* fmtBegin, const char* fmtEnd, int ntrunc) const
    {
        Assert(m_value);
        Assert(m_formatImpl);
        m_formatImpl(out, fmtBegin, fmtEnd, ntrunc, m_value);
    }

    int toInt() const
    {
        Assert(m_value);
        Assert(m_toIntImpl);
        return m_toIntImpl(m_value);
    }

private:
    template <typename T>
    static void formatImpl(std::ostream& out, const char* fmtBegin, const char* fmtEnd, int ntrunc, const void* value)
    {
        if constexpr (std::is_array<T>::value) {
            const typename std::remove_extent<T>::type* p = *static_cast<const T*>(value);
            formatValue(out, fmtBegin, fmtEnd, ntrunc, p);
        } else {
            formatValue(out, fmtBegin, fmtEnd, ntrunc, *static_cast<const T*>(value));
        }
    }

    template <typename T>
    static int toIntImpl(const void* value)
    {
        if constexpr (std::is_array<T>::value) {
            const typename std::remove_extent<T>::type* p = *static_cast<const T*>(value);
            return convertToInt<decltype(p)>::invoke(p);
        } else {
            return convertToInt<T>::invoke(*static_cast<const T*>(value));
        }
    }

    const void* m_value{nullptr};
    void (*m_formatImpl)(std::ostream& out, const char* fmtBegin, const char* fmtEnd, int ntrunc, const void* value){nullptr};
    int (*m_toIntImpl)(const void* value){nullptr};
};

/** Read a width or precision (digits or "*"); false when none is present. */
bool ScanWidthOrPrecision(int& n, const char*& c, bool positionalMode, const FormatArg* args, int& argIndex, int numArgs);

/** Parse one conversion specification starting at its "%" and set the stream state; returns the position after it. */
const char* streamStateFromFormat(std::ostream& out, bool& positionalMode, bool& spacePadPositive, int& ntrunc,
                                  const char* fmtStart, const FormatArg* args, int& argIndex, int numArgs);

/** Format all arguments into the stream. */
void FormatAll(std::ostream& out, const char* fmt, const FormatArg* args, int numArgs);

} // namespace detail

template <typename... Args>
void format(std::ostream& out, const char* fmt, const Args&... args)
{
    const detail::FormatArg argArray[] = {detail::FormatArg(args)..., detail::FormatArg()};
    detail::FormatAll(out, fmt, argArray, int(sizeof...(Args)));
}

template <typename... Args>
std::string format(const char* fmt, const Args&... args)
{
    std::ostringstream oss;
    format(oss, fmt, args...);
    return oss.str();
}

template <typename... Args>
std::string format(const std::string& fmt, const Args&... args)
{
    return format(fmt.c_str(), args...);
}

template <typename... Args>
std::string FormatToString(const std::string& fmt, const Args&... args)
{
    return format(fmt.c_str(), args...);
}

} // namespace tinyformat

namespace tfm = tinyformat;

/** Format arguments and return the string. */
#define strprintf tfm::format

#endif // VORN_TINYFORMAT_H
