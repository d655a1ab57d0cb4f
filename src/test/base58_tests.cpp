/*
 * Checks Base58 encoding and decoding against fixed answers, then the decoder's handling of
 * whitespace, invalid characters and length limits, and finally the variant that carries a
 * checksum. The tests share no state beyond a constant table. The two decoders treat failure
 * differently: the plain one must leave the output untouched, while the checksum one must empty
 * it.
 */
#include <base58.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Base58Case {
    const char* hex;
    const char* text;
};

// Each row is checked in both directions. For example, 0x61 is 97 = 1*58 + 39, and digits 1 and 39
// are written "2" and "g". Leading zero bytes add nothing to the number, so each becomes a "1":
// 000001 gives "112".
const Base58Case BASE58_CASES[] = {
    {"", ""},
    {"61", "2g"},
    {"626262", "a3gV"},
    {"636363", "aPEr"},
    {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
    {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
    {"516b6fcd0f", "ABnLTmg"},
    {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
    {"572e4794", "3EFU7m"},
    {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
    {"10c8511e", "Rt5zm"},
    {"00000000000000000000", "1111111111"},
    {"000001", "112"},
};

TEST(Base58Test, EncodeAndDecodeKnownAnswers)
{
    for (const auto& c : BASE58_CASES) {
        const std::vector<unsigned char> bytes = DecodeHexString(c.hex);
        EXPECT_EQ(EncodeBase58(bytes), c.text) << c.hex;
        std::vector<unsigned char> decoded;
        ASSERT_TRUE(DecodeBase58(std::string(c.text), decoded, 256)) << c.text;
        EXPECT_EQ(decoded, bytes) << c.text;
    }
}

TEST(Base58Test, DecodeWhitespaceAndInvalidCharacters)
{
    // Starts non-empty so that the emptiness check proves the decoder cleared old contents.
    std::vector<unsigned char> out{0x42};
    // Whitespace only is the empty byte string.
    ASSERT_TRUE(DecodeBase58(std::string(" \t\n\v\f\r "), out, 10));
    EXPECT_TRUE(out.empty());

    ASSERT_TRUE(DecodeBase58(std::string(" \t a3gV \r\n"), out, 10));
    EXPECT_EQ(BytesToHex(out), "626262");

    const std::vector<unsigned char> sentinel{0x99};
    for (const std::string bad : {"a3 gV", "a3gV x", "0", "O", "I", "l", "a3g-V", "a3gV\x80"}) {
        out = sentinel;
        EXPECT_FALSE(DecodeBase58(bad, out, 10)) << bad;
        EXPECT_EQ(out, sentinel) << "output written on failure for " << bad;
    }
    // An embedded NUL makes the text form fail.
    EXPECT_FALSE(DecodeBase58(std::string("a3g\0V", 5), out, 10));
}

TEST(Base58Test, DecodeLengthLimits)
{
    std::vector<unsigned char> out;
    ASSERT_TRUE(DecodeBase58(std::string("111"), out, 3));
    EXPECT_EQ(out, std::vector<unsigned char>(3, 0));
    EXPECT_FALSE(DecodeBase58(std::string("1111"), out, 3));

    // 22 bytes of 0xff are well-formed base58 but exceed a limit of 21.
    const std::vector<unsigned char> ffs(22, 0xff);
    // The limit counts decoded bytes, not characters: this text has 31 characters yet fits a limit
    // of 22.
    const std::string twenty_two = EncodeBase58(ffs);
    EXPECT_EQ(twenty_two, "2CUupRZfa1aCgvwLsbRzNpuQJuZyEKQ");
    EXPECT_FALSE(DecodeBase58(twenty_two, out, 21));
    ASSERT_TRUE(DecodeBase58(twenty_two, out, 22));
    EXPECT_EQ(out, std::vector<unsigned char>(22, 0xff));
}

TEST(Base58Test, ChecksumRoundTripAndFailures)
{
    // One byte plus twenty makes a 21-byte payload; with the checksum, the text decodes to 25
    // bytes.
    const std::vector<unsigned char> payload = DecodeHexString("18" "1111111111111111111111111111111111111111");
    const std::string text = EncodeBase58WithChecksum(payload);
    EXPECT_EQ(text, "AgfiZgSXxLpVDVtYzN5oc2211ooSKzyY1C");
    const std::vector<unsigned char> empty;
    // With no payload, the text encodes just the four checksum bytes.
    EXPECT_EQ(EncodeBase58WithChecksum(empty), "3QJmnh");

    std::vector<unsigned char> out;
    ASSERT_TRUE(DecodeBase58WithChecksum(text, out, 21));
    EXPECT_EQ(out, payload);
    // The payload limit excludes the checksum.
    EXPECT_FALSE(DecodeBase58WithChecksum(text, out, 20));
    EXPECT_TRUE(out.empty());
    // A huge limit must not overflow.
    ASSERT_TRUE(DecodeBase58WithChecksum(text, out, 0x7fffffff));
    EXPECT_EQ(out, payload);

    // Any changed checksum byte fails and leaves the output empty.
    std::vector<unsigned char> raw;
    ASSERT_TRUE(DecodeBase58(text, raw, 100));
    // For the 25 raw bytes this covers indexes 21 to 24, leaving the payload intact.
    for (size_t i = raw.size() - 4; i < raw.size(); ++i) {
        std::vector<unsigned char> tampered = raw;
        tampered[i] ^= 0x01;
        // Refilled on each pass, since the previous failure has already emptied it.
        out = {1, 2, 3};
        EXPECT_FALSE(DecodeBase58WithChecksum(EncodeBase58(tampered), out, 21));
        EXPECT_TRUE(out.empty());
    }
    // Decoded text shorter than the 4 checksum bytes.
    out = {1};
    EXPECT_FALSE(DecodeBase58WithChecksum("BXvDb", out, 21));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(DecodeBase58WithChecksum("", out, 21));
}

} // namespace
