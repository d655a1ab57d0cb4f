/*
 * Pins the arithmetic of a 256-bit unsigned integer: conversion to and from the byte blob, shifts,
 * wrapping modulo 2^256, multiplication, division, comparison and the compact 32-bit form.
 * Expected results are hex text, small integers or identities between operations. The tests build
 * their own operands and share no state, so they can run in any order.
 */
#include <arith_uint256.h>
#include <uint256.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

arith_uint256 Hex(const std::string& s)
{
    arith_uint256 r;
    r.FromHexText(s);
    return r;
}

TEST(ArithUint256, ConversionsAreInverse)
{
    const uint256 blob = uint256S("0x7D1DE5EAF9B156D53208F033B5AA8122D2d2355d5e12292b121156cfdb4a529c");
    const arith_uint256 num = BlobToArith(blob);
    EXPECT_EQ(ArithToUint256(num), blob);
    EXPECT_EQ(num.ToHexText(), blob.ToHexText());
    EXPECT_EQ(num.GetLow64(), 0x121156cfdb4a529cULL);

    // Blob order is byte-wise; numeric order follows the last byte.
    uint256 a, b;
    // Byte 31 carries the highest weight, so a is 0xFF * 2^248 + 1 and b is 2. A byte-wise
    // comparison already stops at index 0, where 1 < 2, and orders them the other way round.
    a.begin()[0] = 1;
    a.begin()[31] = 0xFF;
    b.begin()[0] = 2;
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(BlobToArith(a) > BlobToArith(b));
}

TEST(ArithUint256, ShiftsAndWrapping)
{
    const arith_uint256 one = 1;
    EXPECT_EQ((one << 255).BitLength(), 256u);
    EXPECT_EQ((one << 255) >> 255, one);
    // A count equal to the full width must give zero in both directions; C++ leaves the same shift
    // on a built-in integer undefined.
    EXPECT_EQ(one << 256, arith_uint256(0));
    EXPECT_EQ(~arith_uint256(0) >> 256, arith_uint256(0));
    EXPECT_EQ((one << 100) >> 36, one << 64);
    EXPECT_EQ((one << 255) * arith_uint256(2), arith_uint256(0));
    EXPECT_EQ((one << 255) * 2u, arith_uint256(0));

    const arith_uint256 minus_one = arith_uint256(0) - one;
    EXPECT_EQ(minus_one.ToHexText(), std::string(64, 'f'));
    EXPECT_EQ(minus_one + one, arith_uint256(0));
    arith_uint256 x = 0;
    --x;
    EXPECT_EQ(x, minus_one);
    ++x;
    EXPECT_TRUE(x == 0);
    // Negation is modular: -5 stands for 2^256 - 5, and adding 7 gives 2^256 + 2, which wraps to
    // 2.
    EXPECT_EQ(-arith_uint256(5) + arith_uint256(7), arith_uint256(2));
}

TEST(ArithUint256, MultiplyDivide)
{
    const arith_uint256 a = Hex("ffffffffffffffffffffffffffffffff"); // 2^128 - 1
    // (2^128 - 1)^2 is 2^256 - 2^129 + 1, the largest square that does not wrap, so the division
    // below gets a back exactly.
    EXPECT_EQ((a * a).ToHexText(), "fffffffffffffffffffffffffffffffe00000000000000000000000000000001");
    EXPECT_EQ((a * a) / a, a);
    EXPECT_EQ(arith_uint256(1000) / arith_uint256(7), arith_uint256(142));
    EXPECT_EQ(arith_uint256(7) / arith_uint256(1000), arith_uint256(0));
    EXPECT_EQ((~arith_uint256(0)) / (~arith_uint256(0)), arith_uint256(1));
    EXPECT_EQ(arith_uint256(0x123456789ULL) * 0x10u, arith_uint256(0x1234567890ULL));
    try {
        arith_uint256(1) / arith_uint256(0);
        ADD_FAILURE() << "no exception";
    } catch (const uint_error& e) {
        EXPECT_STREQ(e.what(), "Division by zero");
    }
}

TEST(ArithUint256, CompareAndMisc)
{
    EXPECT_EQ(arith_uint256(5).ThreeWayCompare(arith_uint256(6)), -1);
    EXPECT_EQ((arith_uint256(1) << 200).ThreeWayCompare(arith_uint256(~0ULL)), 1);
    EXPECT_EQ(arith_uint256(6).ThreeWayCompare(arith_uint256(6)), 0);
    EXPECT_TRUE(arith_uint256(0x100000000ULL) == 0x100000000ULL);
    // 2^64 has its low 64 bits clear and would pass for 0 if the higher bits were left out of the
    // comparison.
    EXPECT_FALSE((arith_uint256(1) << 64) == 0);
    EXPECT_EQ(arith_uint256(0).BitLength(), 0u);
    EXPECT_EQ(arith_uint256(1).BitLength(), 1u);
    EXPECT_EQ(arith_uint256(0x80000000ULL).BitLength(), 32u);
    EXPECT_EQ(arith_uint256(12345).ApproximateDouble(), 12345.0);
    EXPECT_EQ((arith_uint256(1) << 255).ApproximateDouble(), 57896044618658097711785492504343953926634992332820282019728792003956564819968.0);
    EXPECT_EQ((arith_uint256(3) & arith_uint256(6)) | arith_uint256(8), arith_uint256(10));
    EXPECT_EQ(arith_uint256(3) ^ arith_uint256(6), arith_uint256(5));
}

TEST(ArithUint256, CompactBits)
{
    // The top byte is a size in bytes, bit 0x00800000 the sign and the low 23 bits the mantissa;
    // the value is mantissa * 256^(size - 3). So 0x05009234 is 0x9234 moved up two bytes, and
    // 0x01fedcba is 0x7edcba moved down two, which leaves 0x7e, negative. 0x21010000 would be
    // 2^256 and overflows.
    const struct {
        uint32_t compact;
        const char* value_hex; // expansion
        bool negative;
        bool overflow;
        uint32_t recompact; // GetCompact(negative) of the expansion
    } cases[] = {
        {0x1d00ffff, "00000000ffff0000000000000000000000000000000000000000000000000000", false, false, 0x1d00ffff},
        {0x01123456, "0000000000000000000000000000000000000000000000000000000000000012", false, false, 0x01120000},
        {0x04923456, "0000000000000000000000000000000000000000000000000000000012345600", true, false, 0x04923456},
        {0x04123456, "0000000000000000000000000000000000000000000000000000000012345600", false, false, 0x04123456},
        {0x02008000, "0000000000000000000000000000000000000000000000000000000000000080", false, false, 0x02008000},
        {0x00123456, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0},
        {0x01003456, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0},
        {0x01fedcba, "000000000000000000000000000000000000000000000000000000000000007e", true, false, 0x01fe0000},
        {0x05009234, "0000000000000000000000000000000000000000000000000000000092340000", false, false, 0x05009234},
        {0x20123456, "1234560000000000000000000000000000000000000000000000000000000000", false, false, 0x20123456},
        {0x21000001, "0001000000000000000000000000000000000000000000000000000000000000", false, false, 0x1f010000},
        {0xff123456, nullptr, false, true, 0},
        {0x22000100, nullptr, false, true, 0},
        {0x21010000, nullptr, false, true, 0},
        {0x23000001, nullptr, false, true, 0},
        {0x22000001, "0100000000000000000000000000000000000000000000000000000000000000", false, false, 0x20010000},
    };
    for (const auto& c : cases) {
        // Start both flags at the wrong value, so a call that leaves one unwritten fails.
        bool negative = !c.negative;
        bool overflow = !c.overflow;
        arith_uint256 v;
        v.SetCompactBits(c.compact, &negative, &overflow);
        EXPECT_EQ(negative, c.negative) << std::hex << c.compact;
        EXPECT_EQ(overflow, c.overflow) << std::hex << c.compact;
        // Overflowing rows have no expansion, so only their flags are checked.
        if (c.value_hex) {
            EXPECT_EQ(v.ToHexText(), c.value_hex) << std::hex << c.compact;
            EXPECT_EQ(v.GetCompact(negative), c.recompact) << std::hex << c.compact;
        }
    }
    // With size 1 the mantissa would be 0x800000, which reads as the sign bit, so the encoder
    // moves to size 2.
    EXPECT_EQ(arith_uint256(0x80).GetCompact(), 0x02008000u);
    // Zero drops the requested sign.
    EXPECT_EQ(arith_uint256(0).GetCompact(true), 0u);
    // Largest value: 32 bytes with the top mantissa bit set moves to size 33.
    EXPECT_EQ((~arith_uint256(0)).GetCompact(), 0x2100ffffu);
}

} // namespace
