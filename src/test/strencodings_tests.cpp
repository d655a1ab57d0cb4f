/*
 * Checks the text helpers against exact results: hex, Base64 and Base32, number parsing,
 * fixed-point decimals, host and port splitting, trimming, UTF-8 repair, wrapping and span
 * parsing. Many tests loop over a local table and name the row in the failure message. Outputs are
 * often preset to a value the row does not expect, which tells a written result from one left
 * alone. The tests share no state.
 */
#include <util/strencodings.h>
#include <util/string.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(Hex, EncodeAndClassify)
{
    const std::vector<unsigned char> bytes{0x00, 0x0a, 0xff, 0x7f};
    EXPECT_EQ(BytesToHex(bytes), "000aff7f");
    EXPECT_EQ(BytesToHex({}), "");

    // A hex string stands for whole bytes, so its digit count must be even and above zero. The
    // number form also takes an odd count and a lower-case 0x in front: "0x1" passes only there,
    // and "0X1" passes neither.
    const struct {
        const char* text;
        bool is_hex;
        bool looks_like_number;
    } cases[] = {
        {"", false, false},
        {"0", false, true},
        {"00", true, true},
        {"0g", false, false},
        {"AbCd", true, true},
        {"0x", false, false},
        {"0x1", false, true},
        {"0X1", false, false},
        {"1", false, true},
        {" 00", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsHexString(c.text), c.is_hex) << c.text;
        EXPECT_EQ(LooksLikeHexNumber(c.text), c.looks_like_number) << c.text;
    }
}

TEST(Hex, Decode)
{
    // White space is skipped between byte pairs but not inside one. Decoding stops at the first
    // thing that is not a full pair and keeps the bytes so far: "0a1" drops the lone 1, while "0
    // a" gives nothing because the space splits the pair.
    const struct {
        const char* text;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {" 0a 0B zz", {0x0a, 0x0b}},
        {"0a1", {0x0a}},
        {"0 a", {}},
        {"", {}},
        {"deadBEEF", {0xde, 0xad, 0xbe, 0xef}},
        {"\t\n12\r34", {0x12, 0x34}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeHexString(c.text), c.bytes) << c.text;
    }
    // The counter is an int because an eight-bit one could never reach 256 and end the loop. Where
    // char is signed, values from 128 up turn negative, and those must give -1 too.
    for (int ch = 0; ch < 256; ++ch) {
        const char c = char(ch);
        const int expect = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        EXPECT_EQ(HexDigitValue(c), expect) << ch;
    }
}

TEST(Base64, EncodeDecode)
{
    // For "f" (01100110) Base64 takes 011001 = 25, Z, then 10 filled up to 100000 = 32, g, and
    // pads to four characters. Base32 takes 01100 = 12, m, then 110 filled up to 11000 = 24, y,
    // and pads to eight.
    const struct {
        const char* plain;
        const char* b64;
        const char* b32;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "my======"},
        {"fo", "Zm8=", "mzxq===="},
        {"foo", "Zm9v", "mzxw6==="},
        {"foob", "Zm9vYg==", "mzxw6yq="},
        {"fooba", "Zm9vYmE=", "mzxw6ytb"},
        {"foobar", "Zm9vYmFy", "mzxw6ytboi======"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64FromString(c.plain), c.b64);
        // Starts as true so that the check below fails unless the decoder itself writes false.
        bool invalid = true;
        EXPECT_EQ(Base64ToString(c.b64, &invalid), c.plain);
        EXPECT_FALSE(invalid) << c.b64;

        const std::string plain = c.plain;
        EXPECT_EQ(Base32FromBytes(MakeUCharSpan(plain)), c.b32);
        invalid = true;
        EXPECT_EQ(Base32ToString(c.b32, &invalid), c.plain);
        EXPECT_FALSE(invalid) << c.b32;
        invalid = true;
        EXPECT_EQ(Base32ToString(AsciiUppercase(c.b32), &invalid), c.plain);
        EXPECT_FALSE(invalid) << c.b32;
    }
    const std::string foobar = "foobar";
    EXPECT_EQ(Base32FromBytes(MakeUCharSpan(foobar), false), "mzxw6ytboi");
}

TEST(Base64, InvalidInputs)
{
    // The text is a std::string because one row holds a NUL, at which a C string would end.
    // Left-over bits must be zero: h is 100001, so "Zh==" leaves 0001 after its byte. They must
    // also be too few for another character: "mzx" carries 15 bits, 8 for f and 7 over, where five
    // make a character.
    const struct {
        std::string text;
        bool base32;
        std::string decoded; // what is returned even when invalid
    } cases[] = {
        {"Zg=", false, "f"},         // length not a multiple of 4
        {"Zh==", false, "f"},        // non-zero left-over bits
        {"Zg==Zg==", false, "f"},    // data after padding
        {"Z", false, ""},            // a whole group left over
        {"====", false, ""},         // a whole quantum of padding
        {"Zm9v!", false, "foo"},     // a character outside the alphabet
        {"Zm9 v", false, ""},        // inner space
        {"Zg\0=="s, false, ""},      // embedded NUL: not decoded
        {"my=====", true, "f"},      // length not a multiple of 8
        {"mz======", true, "f"},     // non-zero left-over bits
        {"mzx=====", true, "f"},     // 15 bits: a whole group left over
        {"mzxw6ytboi", true, "foobar"}, // unpadded is not accepted on input
        {"my1=====", true, "f"},     // '1' is not base32
    };
    for (const auto& c : cases) {
        bool invalid = false;
        const std::string out = c.base32 ? Base32ToString(c.text, &invalid) : Base64ToString(c.text, &invalid);
        EXPECT_TRUE(invalid) << c.text;
        if (c.text != "Zm9 v") {
            EXPECT_EQ(out, c.decoded) << c.text;
        }
    }
}

TEST(ParseInts, Strictness)
{
    // A plus sign and leading zeros are accepted; white space, a hex prefix and trailing
    // characters are not. The lowest value is written as a subtraction because 2147483648 does not
    // fit a 32-bit int, so negating that literal would give a wider type.
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } i32[] = {
        {"0", true, 0},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"-2147483648", true, -2147483647 - 1},
        {"-2147483649", false, 0},
        {"+1", true, 1},
        {"007", true, 7},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"0x1", false, 0},
        {"", false, 0},
        {"1a", false, 0},
        {"--1", false, 0},
        {"-", false, 0},
    };
    for (const auto& c : i32) {
        int32_t v = -99;
        EXPECT_EQ(ReadDecimalInt32(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // The s suffix keeps the NUL as a second character, which must be refused. The null pointer
    // shows that a refused text needs no place for a result.
    EXPECT_FALSE(ReadDecimalInt32("1\0"s, nullptr));

    int64_t i64;
    EXPECT_TRUE(ReadDecimalInt64("9223372036854775807", &i64));
    EXPECT_EQ(i64, INT64_MAX);
    EXPECT_TRUE(ReadDecimalInt64("-9223372036854775808", &i64));
    EXPECT_EQ(i64, INT64_MIN);
    EXPECT_FALSE(ReadDecimalInt64("9223372036854775808", &i64));

    uint32_t u32;
    EXPECT_FALSE(ReadDecimalUInt32("-0", &u32));
    EXPECT_FALSE(ReadDecimalUInt32("-1", &u32));
    EXPECT_TRUE(ReadDecimalUInt32("4294967295", &u32));
    EXPECT_EQ(u32, 4294967295u);
    EXPECT_FALSE(ReadDecimalUInt32("4294967296", &u32));

    uint64_t u64;
    EXPECT_TRUE(ReadDecimalUInt64("18446744073709551615", &u64));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_FALSE(ReadDecimalUInt64("18446744073709551616", &u64));
    EXPECT_FALSE(ReadDecimalUInt64("-1", &u64));

    uint8_t u8 = 7;
    EXPECT_TRUE(ReadDecimalUInt8("255", &u8));
    EXPECT_EQ(u8, 255);
    u8 = 7;
    EXPECT_FALSE(ReadDecimalUInt8("256", &u8));
    EXPECT_EQ(u8, 7); // untouched on failure
}

TEST(ParseInts, DoublesAndLenient)
{
    double d = 0;
    EXPECT_TRUE(ReadDecimalDouble("1e3", &d));
    EXPECT_EQ(d, 1000.0);
    EXPECT_TRUE(ReadDecimalDouble("-0.25", &d));
    EXPECT_EQ(d, -0.25);
    EXPECT_FALSE(ReadDecimalDouble("0x1p3", &d));
    EXPECT_FALSE(ReadDecimalDouble("1.5 ", &d));
    EXPECT_FALSE(ReadDecimalDouble("nan", &d));
    EXPECT_FALSE(ReadDecimalDouble("", &d));
    EXPECT_FALSE(ReadDecimalDouble("1e", &d));

    // The lenient readers skip leading white space, stop at the first non-digit, give 0 when there
    // is no number, and clamp at the 64-bit limits instead of failing.
    EXPECT_EQ(TextToInt64("12abc"), 12);
    EXPECT_EQ(TextToInt64("abc"), 0);
    EXPECT_EQ(TextToInt64("  -7"), -7);
    EXPECT_EQ(TextToInt64("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(TextToInt64("-99999999999999999999"), INT64_MIN);
    EXPECT_EQ(TextToInt("42x"), 42);
    EXPECT_EQ(TextToInt("4294967297"), 1); // low 32 bits of the long result
}

TEST(ParseDecimalFixed, Table)
{
    // The result is the number times 10^8 and must be whole and below 10^18 in size. So
    // "10000000000" is refused, as 10^10 times 10^8 is 10^18, while the value one step below
    // passes. Trailing zeros do not use up the eight places, but "0.0000000010" has its 1 in the
    // ninth. The exponent is applied before the limits, so "1000000000000000000e-18" is 1.
    const struct {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"1", true, 100000000},
        {"0.00000001", true, 1},
        {"0.000000001", false, 0},
        {"0.0000000010", false, 0},
        {"0.00000000100", false, 0},
        {"1e-8", true, 1},
        {"1E+2", true, 10000000000LL},
        {"10000000000", false, 0},
        {"9999999999.99999999", true, 999999999999999999LL},
        {"-9999999999.99999999", true, -999999999999999999LL},
        {"-0.5", true, -50000000},
        {"1.10000000000000000000000", true, 110000000},
        {"0.00000001000000000000", true, 1},
        {"1000000000000000000e-18", true, 100000000},
        {"01", false, 0},
        {".5", false, 0},
        {"1.", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"+1", false, 0},
        {"1e99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        int64_t v = -12345;
        EXPECT_EQ(ParseDecimalFixed(c.text, 8, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -12345) << c.text;
    }
    int64_t v;
    EXPECT_TRUE(ParseDecimalFixed("12.5", 2, &v));
    EXPECT_EQ(v, 1250);
}

TEST(Text, SeparateHostPort)
{
    // A refused port leaves the whole input as the host, brackets included. Several colons without
    // brackets mean a bare IPv6 address, so "::1" is valid and has no port, while "host:" has an
    // empty port and is refused.
    const struct {
        const char* in;
        const char* host;
        int port;
        bool valid; //!< false: a port is written but is not 1..65535
    } cases[] = {
        {"1.2.3.4:8333", "1.2.3.4", 8333, true},
        {"[::1]:80", "::1", 80, true},
        {"::1", "::1", -1, true},
        {"host:0", "host:0", -1, false},
        {"host:65536", "host:65536", -1, false},
        {"host:65535", "host", 65535, true},
        {"[::1]", "::1", -1, true},
        {"[::1]:70000", "[::1]:70000", -1, false},
        {":5", "", 5, true},
        {"host", "host", -1, true},
        {"host: 5", "host: 5", -1, false},
        {"host:", "host:", -1, false},
        {"", "", -1, true},
    };
    for (const auto& c : cases) {
        // The -1 expected in rows without a usable port is this preset value, left alone. The
        // host, by contrast, must be written on success and on failure, even when it is empty.
        int port = -1;
        std::string host = "unset";
        EXPECT_EQ(SeparateHostPort(c.in, port, host), c.valid) << c.in;
        EXPECT_EQ(host, c.host) << c.in;
        EXPECT_EQ(port, c.port) << c.in;
    }
}

TEST(Text, FilterTrimCase)
{
    EXPECT_EQ(FilterSafeChars("a<b>c"), "abc");
    EXPECT_EQ(FilterSafeChars("/x%2F?y", SafeCharRule::Uri), "/x%2F?y");
    EXPECT_EQ(FilterSafeChars("a/b:c", SafeCharRule::UserAgentComment), "abc");
    EXPECT_EQ(FilterSafeChars("a b.c", SafeCharRule::FileName), "ab.c");

    EXPECT_EQ(TrimText(" \t\n\r\f\vab c \v"), "ab c");
    EXPECT_EQ(TrimText(" \t "), "");
    EXPECT_EQ(TrimText("xxaxx", "x"), "a");
    EXPECT_EQ(AsciiLowercase("AbC-\xC4"), "abc-\xC4");
    EXPECT_EQ(AsciiUppercase("aBc-1"), "ABC-1");
    EXPECT_EQ(UppercaseInitial("abc"), "Abc");
    EXPECT_EQ(UppercaseInitial("1bc"), "1bc");
    EXPECT_EQ(UppercaseInitial(""), "");
}

// Well-formed UTF-8 by RFC 3629, and what each ill-formed form is shown as:
// U+FFFD for each maximal part that starts a sequence, and for each other byte.
TEST(Text, Utf8)
{
    const std::string R = "\xef\xbf\xbd";
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::string shown; // when not valid
    };
    // The number of marks depends on how far the bytes could still begin a valid sequence. F0 9F
    // 98 lacks only its last byte, so the three give one mark. F0 8F can begin nothing, so F0 and
    // the three bytes after it give four.
    const Case cases[] = {
        {"empty", "", true, ""},
        {"ascii past a word", "0123456789abcdefg", true, ""},
        {"edges of each length", std::string("\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"), true, ""},
        {"below and above the surrogates", "\xed\x9f\xbf\xee\x80\x80", true, ""},
        {"overlong slash", "L\xc0\xaf", false, "L" + R + R},
        {"overlong C1", "\xc1\xbf", false, R + R},
        {"overlong three bytes", "\xe0\x80\xaf", false, R + R + R},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", false, R + R + R + R},
        {"surrogate", "\xed\xa0\x80", false, R + R + R},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false, R + R + R + R},
        {"lead F5", "\xf5\x80", false, R + R},
        {"stray continuation after a word", "01234567\x80", false, "01234567" + R},
        {"cut short at the end", "a\xf0\x9f\x98", false, "a" + R},
        {"cut short before ascii", "\xe2\x82x\xc3", false, R + "x" + R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsUtf8Text(c.text), c.valid);
        std::string shown = c.text;
        EXPECT_EQ(ReplaceNonUtf8(shown), !c.valid);
        EXPECT_EQ(shown, c.valid ? c.text : c.shown);
        EXPECT_TRUE(IsUtf8Text(shown));
    }
}

TEST(Text, WrapParagraph)
{
    const std::string long_word(100, 'x');
    EXPECT_EQ(WrapParagraph(long_word, 79, 0), long_word);
    const std::string w1(50, 'a'), w2(50, 'b');
    EXPECT_EQ(WrapParagraph(w1 + " " + w2, 79, 2), w1 + "\n  " + w2);
    EXPECT_EQ(WrapParagraph("aa bb cc", 5, 0), "aa bb\ncc");
    // Only breaks added by wrapping are indented. The line after the given newline starts at
    // column 0, "bb cc" fills the width of 5 exactly, and dd moves to an indented line.
    EXPECT_EQ(WrapParagraph("aa\nbb cc dd", 5, 1), "aa\nbb cc\n dd");
    EXPECT_EQ(WrapParagraph("short", 79, 7), "short");
}

TEST(Text, SpanParsing)
{
    const std::string text = "a(b,c),d";
    Span<const char> sp(text);
    // Takes the text up to the first comma outside parentheses and moves the span past what it
    // took. The outer comma stays for the caller to consume.
    const Span<const char> expr = TakeExpression(sp);
    EXPECT_EQ(std::string(expr.begin(), expr.end()), "a(b,c)");
    EXPECT_EQ(std::string(sp.begin(), sp.end()), ",d");

    const std::string list = "a,,b";
    const auto parts = SplitOnChar(Span<const char>(list), ',');
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(std::string(parts[0].begin(), parts[0].end()), "a");
    EXPECT_TRUE(parts[1].empty());
    EXPECT_EQ(std::string(parts[2].begin(), parts[2].end()), "b");
    // There is one part more than there are separators, so empty input yields one empty part, not
    // an empty list.
    EXPECT_EQ(SplitOnChar(Span<const char>(), ',').size(), 1u);

    const std::string call = "pkh(key)";
    Span<const char> c(call);
    // A failed match leaves the span as it was, so a parser can try one name after another.
    EXPECT_FALSE(ConsumeCall("sh", c));
    EXPECT_TRUE(ConsumeCall("pkh", c));
    EXPECT_EQ(std::string(c.begin(), c.end()), "key");

    const std::string lit = "0x12";
    Span<const char> l(lit);
    EXPECT_FALSE(ConsumeLiteral("0y", l));
    EXPECT_EQ(l.size(), 4u);
    EXPECT_TRUE(ConsumeLiteral("0x", l));
    EXPECT_EQ(std::string(l.begin(), l.end()), "12");
}

} // namespace
