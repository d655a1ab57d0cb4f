/*
 * Checks the bech32 and bech32m codec against fixed strings. Valid ones must decode to the listed
 * variant and prefix and encode back to their lower-case form; invalid ones must leave an empty
 * result. DecodeString reports failure through Encoding::NONE, so the tests look at the encoding
 * before they use the prefix or the data. The remaining tests carry one data part from one
 * checksum to the other, pin the 90-character limit with the flag that lifts it, and compare the
 * helpers with fixed values.
 */
#include <bech32.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The prefix is listed in lower case even where the text is upper case, because that is how
// DecodeString returns it.
struct ValidCase {
    const char* text;
    bech32::Encoding encoding;
    const char* hrp;
};

// The last '1' is the separator, so a prefix may hold that character itself: "11qqq..." has the
// prefix "1".
const ValidCase VALID[] = {
    {"A12UEL5L", bech32::Encoding::BECH32, "a"},
    {"a12uel5l", bech32::Encoding::BECH32, "a"},
    {"an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs", bech32::Encoding::BECH32,
     "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio"},
    {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", bech32::Encoding::BECH32, "abcdef"},
    {"11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j", bech32::Encoding::BECH32, "1"},
    {"split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", bech32::Encoding::BECH32, "split"},
    {"?1ezyfcl", bech32::Encoding::BECH32, "?"},
    {"A1LQFN3A", bech32::Encoding::BECH32M, "a"},
    {"a1lqfn3a", bech32::Encoding::BECH32M, "a"},
    {"an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6", bech32::Encoding::BECH32M,
     "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber1"},
    {"abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx", bech32::Encoding::BECH32M, "abcdef"},
    {"11llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllludsr8", bech32::Encoding::BECH32M, "1"},
    {"split1checkupstagehandshakeupstreamerranterredcaperredlc445v", bech32::Encoding::BECH32M, "split"},
    {"?1v759aa", bech32::Encoding::BECH32M, "?"},
};

TEST(Bech32Test, ValidStringsDecodeAndReencode)
{
    for (const auto& c : VALID) {
        const bech32::DecodedString dec = bech32::DecodeString(c.text);
        // Stops the whole test, since the prefix and data of a string that failed to decode are
        // empty.
        ASSERT_EQ(dec.encoding, c.encoding) << c.text;
        EXPECT_EQ(dec.hrp, c.hrp) << c.text;
        std::string lower = c.text;
        // Encode writes lower case, so "A12UEL5L" has to come back as "a12uel5l". Digits and '?'
        // stay as they are.
        for (char& ch : lower) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        EXPECT_EQ(bech32::Encode(dec.encoding, dec.hrp, dec.data), lower) << c.text;
    }
}

TEST(Bech32Test, ChecksumVariantChangesEncoding)
{
    // The same data with the other checksum is recognised as the other variant.
    const bech32::DecodedString dec = bech32::DecodeString("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw");
    ASSERT_EQ(dec.encoding, bech32::Encoding::BECH32);
    // Prefix and data values are passed on unchanged, so only the six checksum characters can
    // differ.
    const std::string m = bech32::Encode(bech32::Encoding::BECH32M, dec.hrp, dec.data);
    const bech32::DecodedString dec_m = bech32::DecodeString(m);
    EXPECT_EQ(dec_m.encoding, bech32::Encoding::BECH32M);
    EXPECT_EQ(dec_m.data, dec.data);
}

TEST(Bech32Test, InvalidStringsFail)
{
    // The literals with a hex escape are split in two because the escape would otherwise swallow
    // the hex digits that follow, such as "1a" after \x7f.
    const std::string invalid[] = {
        std::string(" 1nwldj5"),
        std::string("\x7f" "1axkwrx"),
        std::string("\x80" "1eym55h"),
        "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
        "pzry9x0s0muk",
        "1pzry9x0s0muk",
        "x1b4n0q5v",
        "li1dgmt3",
        std::string("de1lg7wt\xff"),
        "A1G7SGD8",
        "10a06t8",
        "1qzzfhee",
        std::string(" 1xj0phk"),
        std::string("\x7f" "1g6xzxy"),
        std::string("\x80" "1vctc34"),
        "an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pts4",
        "qyrz8wqd2c9m",
        "1qyrz8wqd2c9m",
        "y1b0jsk6g",
        "lt1igcx5c0",
        "in1muywd",
        "mm1crxm3i",
        "au1s5cgom",
        "M1VUXWEZ",
        "16plkw9",
        "1p2gdwpf",
        // mixed case
        "A12uel5l",
        // five characters after the separator
        "a12uel5",
        // space inside the data part
        "a12uel 5l",
    };
    for (const std::string& text : invalid) {
        const bech32::DecodedString dec = bech32::DecodeString(text);
        // A failed decode must clear all three fields, so that no half-parsed prefix or data is
        // left for a caller to use.
        EXPECT_EQ(dec.encoding, bech32::Encoding::NONE) << text;
        EXPECT_TRUE(dec.hrp.empty()) << text;
        EXPECT_TRUE(dec.data.empty()) << text;
    }
}

TEST(Bech32Test, LengthLimitAndFlag)
{
    // One prefix character, the separator, 82 data characters and six checksum characters make 90.
    // The second string has one more 'q' and its own checksum.
    const std::string ninety = "a1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq87k0gd";
    const std::string ninety_one = "a1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqql0ccdy";
    ASSERT_EQ(ninety.size(), 90u);
    ASSERT_EQ(ninety_one.size(), 91u);
    EXPECT_EQ(bech32::DecodeString(ninety).encoding, bech32::Encoding::BECH32);
    EXPECT_EQ(bech32::DecodeString(ninety_one).encoding, bech32::Encoding::NONE);
    // The same string was refused one line earlier, so its checksum is right and the length alone
    // was the reason.
    EXPECT_EQ(bech32::DecodeString(ninety_one, true).encoding, bech32::Encoding::BECH32);

    // A 120-character string of the MWEB form decodes only with the flag.
    const std::string long_text = "vnmweb1r8888888888888888888888888888888888888888888888888888888888888888888888888888888888888888888888888888888888p600vs";
    ASSERT_EQ(long_text.size(), 120u);
    EXPECT_EQ(bech32::DecodeString(long_text).encoding, bech32::Encoding::NONE);
    const bech32::DecodedString dec = bech32::DecodeString(long_text, true);
    EXPECT_EQ(dec.encoding, bech32::Encoding::BECH32);
    EXPECT_EQ(dec.hrp, "vnmweb");
    // 120 characters less six of prefix, one separator and six of checksum.
    EXPECT_EQ(dec.data.size(), 107u);
}

TEST(Bech32Test, HelpersMatchDefinition)
{
    // High bits of each character, a zero, then the low five bits: 'a' is 97 = 3 * 32 + 1 and '?'
    // is 63 = 1 * 32 + 31.
    EXPECT_EQ(bech32::ExpandHrpValues("a?"), (bech32::data{3, 1, 0, 1, 31}));
    // The checksum state starts at 1 and no value changes it.
    EXPECT_EQ(bech32::ChecksumPolymod({}), 1u);
    EXPECT_EQ(bech32::EncodingConstant(bech32::Encoding::BECH32), 1u);
    EXPECT_EQ(bech32::EncodingConstant(bech32::Encoding::BECH32M), 0x2bc830a3u);
}

} // namespace
