/*
 * Writes a printf-style format string and its arguments to a stream. FormatAll alternates between
 * copying literal text and having streamStateFromFormat turn one specification into the stream's
 * width, precision, fill and flags, with which the argument then prints itself. The argument index
 * and the positional mode carry over from one specification to the next, so their order matters. A
 * malformed format or a wrong number of arguments throws format_error.
 */
#include <tinyformat.h>

#include <util/check.h>

#include <climits>

namespace tinyformat {
namespace detail {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/** Read a run of decimal digits; saturates instead of overflowing. */
int ParseIntAndAdvance(const char*& c)
{
    int i = 0;
    for (; IsDigit(*c); ++c) {
        const int d = *c - '0';
        // Tests before multiplying, so nothing overflows: with a 32-bit int, 214748364 followed by
        // 7 gives 2147483647, while a following 8 saturates. Once saturated the value stays there,
        // and the remaining digits are still consumed.
        i = (i > (INT_MAX - d) / 10) ? INT_MAX : 10 * i + d;
    }
    return i;
}

/** Copy literal text up to the next conversion specification ("%%" is one "%"). */
const char* PrintFormatStringLiteral(std::ostream& out, const char* fmt)
{
    const char* c = fmt;
    for (;; ++c) {
        if (*c == '\0') {
            out.write(fmt, c - fmt);
            return c;
        }
        if (*c == '%') {
            out.write(fmt, c - fmt);
            // For "5%%!" the "5" goes out here, and "%!" is written when the end of the string is
            // reached.
            if (*(c + 1) != '%') return c;
            // The second '%' starts the next run of literal text.
            fmt = ++c;
        }
    }
}

/** Refuses a width or precision whose magnitude is above the limit. */
void CheckWidthOrPrecision(int n)
{
    if (n > MAX_WIDTH_OR_PRECISION || n < -MAX_WIDTH_OR_PRECISION) {
        throw format_error("tinyformat: Width or precision out of range");
    }
}

} // namespace

// Reads a number or a "*" at c and moves c past it. Returns false, with n and c untouched, when
// neither is there, so the caller's default stands.
bool ScanWidthOrPrecision(int& n, const char*& c, bool positionalMode, const FormatArg* args, int& argIndex, int numArgs)
{
    if (IsDigit(*c)) {
        n = ParseIntAndAdvance(c);
    } else if (*c == '*') {
        ++c;
        n = 0;
        if (positionalMode) {
            // Positions count from 1. "*0$" gives -1 here and is refused by the range check below.
            const int pos = ParseIntAndAdvance(c) - 1;
            if (*c != '$') throw format_error("tinyformat: Non-positional argument used after a positional one");
            if (pos >= 0 && pos < numArgs) {
                n = args[pos].toInt();
            } else {
                throw format_error("tinyformat: Positional argument out of range");
            }
            ++c;
        } else {
            if (argIndex < numArgs) {
                // Takes the argument out of the sequence, so "%*d" with 5 and 42 reads the width 5
                // and leaves argIndex at 42, the value to print.
                n = args[argIndex++].toInt();
            } else {
                throw format_error("tinyformat: Not enough arguments to read variable width or precision");
            }
        }
    } else {
        return false;
    }
    return true;
}

// Expects fmtStart at the '%' and returns the position just past the conversion character. Nothing
// is printed here: the result is the state of the stream, plus spacePadPositive and ntrunc, which
// the stream cannot express. argIndex ends at the argument to print.
const char* streamStateFromFormat(std::ostream& out, bool& positionalMode, bool& spacePadPositive, int& ntrunc,
                                  const char* fmtStart, const FormatArg* args, int& argIndex, int numArgs)
{
    Assert(*fmtStart == '%');
    // Reset the stream state to the defaults of a fresh specification.
    out.width(0);
    // printf's default precision.
    out.precision(6);
    out.fill(' ');
    out.unsetf(std::ios::adjustfield | std::ios::basefield | std::ios::floatfield | std::ios::showbase |
               std::ios::boolalpha | std::ios::showpoint | std::ios::showpos | std::ios::uppercase);
    bool precisionSet = false;
    bool widthSet = false;
    int widthExtra = 0;
    const char* c = fmtStart + 1;

    // An argument position ("N$") or a width, possibly with a leading '0' flag.
    if (IsDigit(*c)) {
        const char first = *c;
        const int value = ParseIntAndAdvance(c);
        if (*c == '$') {
            if (value > 0 && value <= numArgs) {
                argIndex = value - 1;
            } else {
                throw format_error("tinyformat: Positional argument out of range");
            }
            ++c;
            positionalMode = true;
        } else if (positionalMode) {
            throw format_error("tinyformat: Non-positional argument used after a positional one");
        } else {
            if (first == '0') {
                out.fill('0');
                out.setf(std::ios::internal, std::ios::adjustfield);
            }
            // A lone 0 is a flag and not a width, so the flag loop still runs: in "%0-5d" the '-'
            // is read next and takes the zero fill back.
            if (value != 0) {
                CheckWidthOrPrecision(value);
                widthSet = true;
                out.width(value);
            }
        }
    } else if (positionalMode) {
        throw format_error("tinyformat: Non-positional argument used after a positional one");
    }

    // Flags and width, unless a width was already read.
    if (!widthSet) {
        for (;; ++c) {
            bool isFlag = true;
            switch (*c) {
            case '#':
                out.setf(std::ios::showpoint | std::ios::showbase);
                break;
            case '0':
                // '-' beats '0' in either order: a later '0' is ignored here, and a later '-' puts
                // the space fill back.
                if (!(out.flags() & std::ios::left)) {
                    out.fill('0');
                    out.setf(std::ios::internal, std::ios::adjustfield);
                }
                break;
            case '-':
                out.fill(' ');
                out.setf(std::ios::left, std::ios::adjustfield);
                break;
            case ' ':
                // '+' beats ' ' in the same way, whichever comes first.
                if (!(out.flags() & std::ios::showpos)) spacePadPositive = true;
                break;
            case '+':
                out.setf(std::ios::showpos);
                spacePadPositive = false;
                // Leaves room for the sign when a precision sets the width: "%+.3d" of 5 gets
                // width 4 and prints "+005".
                widthExtra = 1;
                break;
            default:
                isFlag = false;
                break;
            }
            if (!isFlag) break;
        }
        int width = 0;
        widthSet = ScanWidthOrPrecision(width, c, positionalMode, args, argIndex, numArgs);
        if (widthSet) {
            // Checked before the sign is turned, since negating INT_MIN would overflow.
            CheckWidthOrPrecision(width);
            if (width < 0) {
                // A negative width from "*" means left alignment.
                out.fill(' ');
                out.setf(std::ios::left, std::ios::adjustfield);
                width = -width;
            }
            out.width(width);
        }
    }

    // Precision.
    if (*c == '.') {
        ++c;
        int precision = 0;
        // The result is ignored on purpose: a '.' with no number after it means precision 0, as in
        // "%.f".
        ScanWidthOrPrecision(precision, c, positionalMode, args, argIndex, numArgs);
        // A negative precision counts as none, however large.
        if (precision > 0) CheckWidthOrPrecision(precision);
        if (precision >= 0) {
            out.precision(precision);
            precisionSet = true;
        }
    }

    // Length modifiers change nothing.
    while (*c == 'l' || *c == 'h' || *c == 'L' || *c == 'j' || *c == 'z' || *c == 't') ++c;

    bool intConversion = false;
    switch (*c) {
    case 'u':
    case 'd':
    case 'i':
        out.setf(std::ios::dec, std::ios::basefield);
        intConversion = true;
        break;
    case 'o':
        out.setf(std::ios::oct, std::ios::basefield);
        intConversion = true;
        break;
    case 'X':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'x':
    case 'p':
        out.setf(std::ios::hex, std::ios::basefield);
        intConversion = true;
        break;
    case 'E':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'e':
        out.setf(std::ios::scientific, std::ios::floatfield);
        out.setf(std::ios::dec, std::ios::basefield);
        break;
    case 'F':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'f':
        out.setf(std::ios::fixed, std::ios::floatfield);
        break;
    case 'A':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'a':
        // Both bits together select hexadecimal floating point in iostreams.
        out.setf(std::ios::fixed | std::ios::scientific, std::ios::floatfield);
        break;
    case 'G':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'g':
        out.setf(std::ios::dec, std::ios::basefield);
        // With neither bit set the stream chooses between fixed and scientific itself, as %g does.
        out.unsetf(std::ios::floatfield);
        break;
    case 'c':
        // Handled by the value's own routine.
        break;
    case 's':
        // For strings the precision is a length limit, which the stream cannot apply, so it is
        // passed on separately: "%.3s" sets ntrunc to 3.
        if (precisionSet) ntrunc = static_cast<int>(out.precision());
        out.setf(std::ios::boolalpha);
        break;
    case 'n':
        throw format_error("tinyformat: %n conversion spec not supported");
    case '\0':
        throw format_error("tinyformat: Conversion spec incorrectly terminated by end of string");
    default:
        break;
    }
    // The stream has a single width, so the precision can borrow it only if the format gave none.
    // "%.3d" of 5 becomes width 3 with zero fill, "005"; internal alignment keeps a sign ahead of
    // the zeros.
    if (intConversion && precisionSet && !widthSet) {
        // printf's integer precision: the minimum number of digits.
        out.width(out.precision() + widthExtra);
        out.setf(std::ios::internal, std::ios::adjustfield);
        out.fill('0');
    }
    return c + 1;
}

void FormatAll(std::ostream& out, const char* fmt, const FormatArg* args, int numArgs)
{
    const std::streamsize origWidth = out.width();
    const std::streamsize origPrecision = out.precision();
    const std::ios::fmtflags origFlags = out.flags();
    const char origFill = out.fill();

    bool positionalMode = false;
    int argIndex = 0;
    while (true) {
        fmt = PrintFormatStringLiteral(out, fmt);
        if (*fmt == '\0') {
            // Only sequential formats must use up every argument; positional ones may skip or
            // repeat them.
            if (!positionalMode && argIndex < numArgs) {
                throw format_error("tinyformat: Not enough conversion specifiers in format string");
            }
            break;
        }
        bool spacePadPositive = false;
        int ntrunc = -1;
        const char* fmtEnd = streamStateFromFormat(out, positionalMode, spacePadPositive, ntrunc, fmt, args, argIndex, numArgs);
        // Also catches a "*" that took the last argument: "%*d" with one argument uses it as the
        // width and has no value left to print.
        if (argIndex >= numArgs) {
            throw format_error("tinyformat: Too many conversion specifiers in format string");
        }
        const FormatArg& arg = args[argIndex];
        if (!spacePadPositive) {
            arg.format(out, fmt, fmtEnd, ntrunc);
        } else {
            // "% d": format with a plus sign, then turn every '+' into a space.
            std::ostringstream tmpStream;
            // copyfmt brings over width, precision, fill and flags, so the value is padded in the
            // temporary stream; 5 becomes "+5" there and " 5" below.
            tmpStream.copyfmt(out);
            tmpStream.setf(std::ios::showpos);
            arg.format(tmpStream, fmt, fmtEnd, ntrunc);
            std::string result = tmpStream.str();
            for (char& ch : result) {
                if (ch == '+') ch = ' ';
            }
            out << result;
        }
        // A positional specification sets the index itself, so it is moved on only in sequential
        // mode.
        if (!positionalMode) ++argIndex;
        fmt = fmtEnd;
    }

    // Puts back the caller's settings, which every specification above has overwritten.
    out.width(origWidth);
    out.precision(origPrecision);
    out.flags(origFlags);
    out.fill(origFill);
}

} // namespace detail
} // namespace tinyformat
