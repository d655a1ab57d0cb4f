/*
 * Pins down how the fixed-size blobs map between stored bytes, hex text, ordering and
 * serialization. Expected values are built byte by byte in stored order, so the parser is checked
 * against something other than itself. Byte 0 is the rightmost pair of hex digits in the text
 * form.
 */
#include <streams.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint256 WithBytes(std::initializer_list<std::pair<int, uint8_t>> set)
{
    // Only the listed positions are written, so the rest rely on default construction giving
    // zeros. Positions are not range-checked and must stay within 0 to 31.
    uint256 r;
    for (const auto& [pos, val] : set) r.begin()[pos] = val;
    return r;
}

TEST(Blob, TextIsLastByteFirst)
{
    const uint256 one = WithBytes({{0, 1}});
    const std::string text = std::string(63, '0') + "1";
    EXPECT_EQ(one.ToHexText(), text);
    EXPECT_EQ(one.ToText(), text);
    EXPECT_EQ(uint256S(text), one);
    EXPECT_EQ(one, uint256::ONE);
    EXPECT_TRUE(uint256::ZERO.IsNull());

    uint160 h;
    h.begin()[19] = 0xAB;
    EXPECT_EQ(h.ToHexText(), "ab" + std::string(38, '0'));
    EXPECT_EQ(h.size(), 20u);
}

TEST(Blob, FromHexText)
{
    // Digits fill from the right: "123" gives byte 0 = 0x23 and byte 1 = 0x01. Parsing stops at
    // the first non-hex character.
    const struct {
        const char* text;
        uint256 expect;
    } cases[] = {
        {"0x1", WithBytes({{0, 0x01}})},
        {"1", WithBytes({{0, 0x01}})},
        {"123", WithBytes({{0, 0x23}, {1, 0x01}})},
        {"  \t0X0aBc", WithBytes({{0, 0xbc}, {1, 0x0a}})},
        {"12zz34", WithBytes({{0, 0x12}})},
        {"", uint256()},
        {"0x", uint256()},
        // 66 digits: the two leftmost are ignored.
        {"ff0100000000000000000000000000000000000000000000000000000000000002", WithBytes({{0, 0x02}, {31, 0x01}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uint256S(c.text), c.expect) << c.text;
    }
}

TEST(Blob, OrderIsBytewise)
{
    // Comparison starts at byte 0, so 1 < 2 decides and the 0xFF in byte 31, the leading text
    // digits, never counts.
    const uint256 a = WithBytes({{0, 1}, {31, 0xFF}});
    const uint256 b = WithBytes({{0, 2}});
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_NE(a, b);
    uint256 c = a;
    EXPECT_EQ(a, c);
    c.SetNull();
    EXPECT_TRUE(c.IsNull());
}

TEST(Blob, SerializesAsRawBytes)
{
    const uint256 a = uint256S("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    CDataStream ss(STREAM_TYPE_DISK, 0);
    ss << a;
    ASSERT_EQ(ss.size(), 32u);
    EXPECT_EQ(uint8_t(ss[0]), 0x20);
    EXPECT_EQ(uint8_t(ss[31]), 0x01);
    uint256 b;
    ss >> b;
    EXPECT_EQ(a, b);
    // Bytes 0 to 7 are 20 1f ... 19, read little-endian.
    EXPECT_EQ(a.GetUint64(0), 0x191a1b1c1d1e1f20ULL);
    // Stored order is the reverse of the text form.
    EXPECT_EQ(BytesToHex(a), "201f1e1d1c1b1a191817161514131211100f0e0d0c0b0a090807060504030201");
}

} // namespace
