/*
 * Pins the exact text that strprintf and tfm::format produce, the messages of the exceptions they
 * throw, and the pairing of original and translated text in bilingual_str. Results are compared
 * with literal strings or lengths, so a change in padding, sign or wording fails here. The
 * formatting tests share no state; the stream test sets up a stream first, to see whether
 * formatting leaves it as it was. The last test swaps in a translation function for one scope and
 * then formats both halves with one argument.
 */
#include <tinyformat.h>

#include <test/util/state_guards.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace {

TEST(Tinyformat, Conversions)
{
    EXPECT_EQ(strprintf("100%%"), "100%");
    // The argument's type outranks the conversion letter: a string passes through %d, and -1
    // through %u stays -1 instead of becoming 4294967295.
    EXPECT_EQ(strprintf("%s", 17), "17");
    EXPECT_EQ(strprintf("%d", std::string("abc")), "abc");
    EXPECT_EQ(strprintf("%u", -1), "-1");
    EXPECT_EQ(strprintf("%x", 255), "ff");
    EXPECT_EQ(strprintf("%X", 255), "FF");
    EXPECT_EQ(strprintf("%#x", 255), "0xff");
    EXPECT_EQ(strprintf("%08x", 0xbeefu), "0000beef");
    EXPECT_EQ(strprintf("%o", 8), "10");
    // Zeros go between the sign and the digits, and the sign counts towards the width of 5.
    EXPECT_EQ(strprintf("%05d", -42), "-0042");
    EXPECT_EQ(strprintf("%-5d|", 42), "42   |");
    EXPECT_EQ(strprintf("%5.1f", 3.14159), "  3.1");
    EXPECT_EQ(strprintf("%.3f", 2.0), "2.000");
    EXPECT_EQ(strprintf("%e", 1234.5), "1.234500e+03");
    EXPECT_EQ(strprintf("%g", 0.0001), "0.0001");
    EXPECT_EQ(strprintf("% d", 5), " 5");
    EXPECT_EQ(strprintf("% d", -5), "-5");
    // On a string the space flag turns a '+' in the text into a blank, so callers lose real plus
    // signs.
    EXPECT_EQ(strprintf("% s", std::string("a+b")), "a b");
    EXPECT_EQ(strprintf("%+d", 5), "+5");
    // Precision cuts strings, whether std::string or C string, to that many characters.
    EXPECT_EQ(strprintf("%.2s", std::string("abcdef")), "ab");
    EXPECT_EQ(strprintf("%.2s", "abcdef"), "ab");
    EXPECT_EQ(strprintf("%5s|%-5s|", "ab", std::string("cd")), "   ab|cd   |");
    EXPECT_EQ(strprintf("%s %d", true, true), "true 1");
    // For char and int the letter does decide: %c makes 65 an A, while %d makes 'A' a 65.
    EXPECT_EQ(strprintf("%c", 65), "A");
    EXPECT_EQ(strprintf("%d", 'A'), "65");
    EXPECT_EQ(strprintf("%s", 'A'), "A");
    // Integer precision pads with zeros. A plus sign comes on top of the three places (+007), but
    // a minus sign takes one of them (-07).
    EXPECT_EQ(strprintf("%.3d", 7), "007");
    EXPECT_EQ(strprintf("%+.3d", 7), "+007");
    EXPECT_EQ(strprintf("%.3d", -7), "-07");
    const char* cstr = "xyz";
    EXPECT_EQ(strprintf("%s", cstr), "xyz");
    // Length modifiers change nothing.
    EXPECT_EQ(strprintf("%ld %lld %zu %hhd", int64_t{-1}, int64_t{2}, size_t{3}, 4), "-1 2 3 4");
}

TEST(Tinyformat, PositionalAndVariableWidth)
{
    EXPECT_EQ(strprintf("%2$s %1$s", "a", "b"), "b a");
    // Surplus arguments are accepted once positions are used; without positions the same surplus
    // throws, see ErrorTexts.
    EXPECT_EQ(strprintf("%1$s %1$s", "a", "unused"), "a a");
    EXPECT_EQ(strprintf("%*d|", 5, 42), "   42|");
    // A negative variable width means left-justify in its absolute value, so -5 gives a field of 5
    // with or without the '-' flag.
    EXPECT_EQ(strprintf("%-*d|", -5, 42), "42   |");
    EXPECT_EQ(strprintf("%*d|", -5, 42), "42   |");
    EXPECT_EQ(strprintf("%.*f", 2, 3.14159), "3.14");
    // The value is argument 1 and the width is argument 2, both named by position.
    EXPECT_EQ(strprintf("%1$*2$d|", 42, 5), "   42|");
}

TEST(Tinyformat, ErrorTexts)
{
    // Lambdas without captures convert to plain function pointers, which lets calls with different
    // argument types share one array.
    const struct {
        std::string (*fn)();
        const char* error;
    } cases[] = {
        {[] { return strprintf("%s %s", 1); }, "tinyformat: Too many conversion specifiers in format string"},
        {[] { return strprintf("%s", 1, 2); }, "tinyformat: Not enough conversion specifiers in format string"},
        {[] { return strprintf("%3$s", 1, 2); }, "tinyformat: Positional argument out of range"},
        {[] { return strprintf("%0$s", 1); }, "tinyformat: Positional argument out of range"},
        {[] { return strprintf("%1$s %s", 1, 2); }, "tinyformat: Non-positional argument used after a positional one"},
        {[] { return strprintf("%1$s %5d", 1, 2); }, "tinyformat: Non-positional argument used after a positional one"},
        {[] { return strprintf("%1$*d", 1, 2); }, "tinyformat: Non-positional argument used after a positional one"},
        {[] { return strprintf("%*d"); }, "tinyformat: Not enough arguments to read variable width or precision"},
        {[] { return strprintf("%*d", "x", 1); }, "tinyformat: Cannot convert from argument type to integer for use as variable width or precision"},
        {[] { return strprintf("%n", 1); }, "tinyformat: %n conversion spec not supported"},
        {[] { return strprintf("abc %", 1); }, "tinyformat: Conversion spec incorrectly terminated by end of string"},
        {[] { return strprintf("%-5", 1); }, "tinyformat: Conversion spec incorrectly terminated by end of string"},
        // Widths and precisions beyond the limit, written or from an argument
        // (the standard library would pad these on the stack, or the value is
        // no int at all).
        {[] { return strprintf("%11111111d", 1); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%99999999999999999999d", 1); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%-4097d", 1); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%.11111111f", 1.0); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%.11111111d", 1); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%*d", INT_MIN, 1); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%*d", INT_MAX, 1); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%*d", 4097, 1); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%*d", -4097, 1); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%1$*2$d", 1, INT_MIN); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%.*f", 100000000, 1.0); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%*d", 1e300, 1); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%*d", -2147483649.0, 1); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%*d", std::numeric_limits<double>::quiet_NaN(), 1); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%*d", int64_t{1} << 32, 1); }, "tinyformat: Width or precision out of range"},
        {[] { return strprintf("%*d", uint64_t{1} << 63, 1); }, "tinyformat: Width or precision out of range"},
    };
    for (const auto& c : cases) {
        try {
            c.fn();
            // Reached only when the call returned normally; an exception of another type is not
            // caught below and fails the test by itself.
            ADD_FAILURE() << "no exception, expected: " << c.error;
        } catch (const tinyformat::format_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(Tinyformat, WidthAndPrecisionAtTheLimit)
{
    // 4096 is the largest width accepted; ErrorTexts has 4097 refused in both directions.
    const std::string padded = strprintf("%4096d", 1);
    EXPECT_EQ(padded.size(), 4096u);
    EXPECT_EQ(padded.back(), '1');
    // 4096 columns for the left-justified number plus the bar make 4097.
    EXPECT_EQ(strprintf("%*d|", -4096, 1).size(), 4097u);
    // The leading "1." adds two characters to the 4096 decimals.
    EXPECT_EQ(strprintf("%.*f", 4096, 1.0).size(), 4098u);
    EXPECT_EQ(strprintf("%.4096d", 7).size(), 4096u);
    // A negative precision is no precision, whatever its size.
    EXPECT_EQ(strprintf("%.*f", INT_MIN, 1.5), "1.500000");
    // In-range widths of other argument types still work.
    EXPECT_EQ(strprintf("%*d|", 3.9, 1), "  1|");
    // A negative width of a 64-bit type left-justifies too: the digit, two blanks, then the bar.
    EXPECT_EQ(strprintf("%*d|", int64_t{-3}, 1), "1  |");
    EXPECT_EQ(strprintf("%*d|", uint64_t{3}, 1), "  1|");
}

TEST(Tinyformat, StreamStateRestored)
{
    // Each setting would show if it leaked into the result: hex would turn 12 into c, and the fill
    // would put stars where zeros belong.
    std::ostringstream out;
    out.width(3);
    out.fill('*');
    out << std::hex;
    tfm::format(out, "%05d", 12);
    EXPECT_EQ(out.str(), "00012");
    // Stream insertion normally resets the width to 0, so a 3 here means it was put back on
    // purpose.
    EXPECT_EQ(out.width(), 3);
    EXPECT_EQ(out.fill(), '*');
    EXPECT_TRUE(out.flags() & std::ios::hex);
}

TEST(Bilingual, HalvesAndFormatting)
{
    const bilingual_str plain = PlainBilingual("text");
    EXPECT_EQ(plain.original, "text");
    EXPECT_EQ(plain.translated, "text");
    const bilingual_str lit = TranslateText("Error: %s");
    EXPECT_EQ(lit.original, lit.translated);

    bilingual_str tr;
    {
        // The translation function applies until the inner scope ends; tr is assigned before that
        // and keeps its own text.
        TranslationGuard translate([](const char* s) { return std::string("T:") + s; });
        tr = TranslateText("Error: %s");
    }
    EXPECT_EQ(tr.original, "Error: %s");
    EXPECT_EQ(tr.translated, "T:Error: %s");

    // Both halves serve as format strings for the same argument, so a translation must take the
    // same conversions as the original.
    const bilingual_str f = strprintf(tr, 5);
    EXPECT_EQ(f.original, "Error: 5");
    EXPECT_EQ(f.translated, "T:Error: 5");

    bilingual_str sum = plain + PlainBilingual("!");
    EXPECT_EQ(sum.original, "text!");
    EXPECT_FALSE(sum.empty());
    sum.clear();
    EXPECT_TRUE(sum.empty());
    // The translated half is checked by itself because empty() alone need not tell about both.
    EXPECT_TRUE(sum.translated.empty());
}

} // namespace
