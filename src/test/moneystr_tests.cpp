#include <amount.h>
#include <util/moneystr.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using namespace std::string_literals;

TEST(MoneyStr, Format)
{
    const struct {
        CAmount amount;
        const char* text;
    } cases[] = {
        {0, "0.00"},
        {1, "0.00000001"},
        {COIN, "1.00"},
        {123456789, "1.23456789"},
        {150000000, "1.50"},
        {1234500000, "12.345"},
        {-50000000, "-0.50"},
        {-1, "-0.00000001"},
        {2100000000000000, "21000000.00"},
        {MAX_MONEY, "120000000.00"},
        {std::numeric_limits<CAmount>::max(), "92233720368.54775807"},
        {std::numeric_limits<CAmount>::min(), "-92233720368.54775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatCoinAmount(c.amount), c.text) << c.amount;
    }
}

TEST(MoneyStr, Parse)
{
    const struct {
        std::string text;
        bool ok;
        CAmount amount;
    } cases[] = {
        {"1", true, 100000000},
        {"1.", true, 100000000},
        {".5", true, 50000000},
        {"0.00000001", true, 1},
        {"12345.6789", true, 1234567890000},
        {" \t1.5\n", true, 150000000},
        {"9999999999.99999999", true, 999999999999999999},
        {"0000000001", true, 100000000},
        {"0.000000001", false, 0},
        {"1.2.3", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"1 000", false, 0},
        {"1,000", false, 0},
        {"12345678901", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"1\0"s, false, 0},
        {"1e3", false, 0},
        {".", true, 0},
    };
    for (const auto& c : cases) {
        CAmount out = -7;
        EXPECT_EQ(ParseCoinAmount(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.amount : -7) << c.text;
    }
}

TEST(MoneyStr, RoundTrip)
{
    for (CAmount a : std::initializer_list<CAmount>{0, 1, 10, 99999999, COIN, 123456789012345678LL, MAX_MONEY,
                      999999999999999999LL}) {
        CAmount back = -1;
        ASSERT_TRUE(ParseCoinAmount(FormatCoinAmount(a), back)) << a;
        EXPECT_EQ(back, a);
    }
    for (CAmount a = 1; a < 999999999999999999LL / 7; a = a * 7 + 3) {
        CAmount back = -1;
        ASSERT_TRUE(ParseCoinAmount(FormatCoinAmount(a), back)) << a;
        EXPECT_EQ(back, a);
    }
}

TEST(MoneyStr, MoneyRange)
{
    EXPECT_TRUE(MoneyRange(0));
    EXPECT_TRUE(MoneyRange(MAX_MONEY));
    EXPECT_FALSE(MoneyRange(MAX_MONEY + 1));
    EXPECT_FALSE(MoneyRange(-1));
    EXPECT_EQ(MAX_MONEY, 12000000000000000LL);
}

} // namespace
