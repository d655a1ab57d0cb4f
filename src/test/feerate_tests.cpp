/*
 * Pins the arithmetic of CFeeRate with tables and single calls whose results are worked out by
 * hand. The tests share no state, so they can run in any order. Throughout, the MWEB charge is 100
 * per unit of weight and comes off the fee before the rest is spread over the size as a rate per
 * 1000.
 */
#include <policy/feerate.h>
#include <util/moneystr.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The second case gives (10000 - 50 * 100) * 1000 / 250 = 20000. A zero size expects a rate of 0,
// not a division.
struct RateCase {
    CAmount fee;
    uint64_t size;
    uint64_t mweb_weight;
    CAmount expected_rate;
};

TEST(FeeRate, RateFromFeeSizeAndMwebWeight)
{
    const RateCase cases[] = {
        {10000, 250, 0, 40000},
        {10000, 250, 50, 20000}, // MWEB charge of 5000 comes off first
        {4000, 250, 50, 0},      // MWEB charge not covered
        {6000, 0, 50, 0},
        {1000, 0, 0, 0},
        {-1000, 3, 0, -333333}, // truncates toward zero
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFeeRate(c.fee, c.size, c.mweb_weight).GetFeePerK(), c.expected_rate)
            << c.fee << "/" << c.size << "/" << c.mweb_weight;
    }
}

TEST(FeeRate, MeetsRateOfCoversMwebChargeFirst)
{
    EXPECT_FALSE(CFeeRate(4000, 250, 50).MeetsRateOf(0));
    EXPECT_TRUE(CFeeRate(6000, 0, 50).MeetsRateOf(1000000)); // MWEB-only pays only its MWEB charge
    // The bound is inclusive: the rate is exactly 20000, so 20001 is the first to fail.
    EXPECT_TRUE(CFeeRate(10000, 250, 50).MeetsRateOf(20000));
    EXPECT_FALSE(CFeeRate(10000, 250, 50).MeetsRateOf(20001));
    EXPECT_TRUE(CFeeRate(10000, 250).MeetsRateOf(40000));
}

TEST(FeeRate, GetFeeNeverRoundsNonZeroRateToZero)
{
    // 1 * 1 / 1000 would truncate to 0, so the result is moved to one unit with the sign of the
    // rate.
    EXPECT_EQ(CFeeRate(1).GetFee(1), 1);
    EXPECT_EQ(CFeeRate(-1).GetFee(1), -1);
    EXPECT_EQ(CFeeRate(0).GetFee(1), 0);
    EXPECT_EQ(CFeeRate(1000).GetFee(0), 0);
    EXPECT_EQ(CFeeRate(1000).GetFee(123), 123);
    // The inverse of the table's second case: 20000 * 250 / 1000 = 5000 for the size plus 50 * 100
    // for the weight.
    EXPECT_EQ(CFeeRate(20000).GetCombinedFee(250, 50), 10000);
    EXPECT_EQ(CFeeRate(0).GetMWEBFee(50), 5000);
}

TEST(FeeRate, NoOverflowAcrossMoneyRangeAndSizes)
{
    // fee * 1000 exceeds 64 bits for amounts above ~9.2 million coins.
    EXPECT_EQ(CFeeRate(MAX_MONEY, 1000).GetFeePerK(), MAX_MONEY);
    // A result too large for CAmount stops at its limit instead of wrapping.
    EXPECT_EQ(CFeeRate(MAX_MONEY, 1).GetFeePerK(), std::numeric_limits<CAmount>::max());
    EXPECT_EQ(CFeeRate(MAX_MONEY, 4000000, 1000).GetFeePerK(), (MAX_MONEY - 100000) / 4000);
    const uint64_t huge = uint64_t(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(CFeeRate(MAX_MONEY).GetFee(huge), std::numeric_limits<CAmount>::max());
    EXPECT_EQ(CFeeRate(-MAX_MONEY).GetFee(huge), std::numeric_limits<CAmount>::min());
    EXPECT_EQ(CFeeRate(0).GetMWEBFee(huge), std::numeric_limits<CAmount>::max());
    // The charge for such a weight exceeds any fee, so even a rate of 0 is not met.
    EXPECT_FALSE(CFeeRate(MAX_MONEY, 100, huge).MeetsRateOf(0));
}

TEST(FeeRate, ToFeeString)
{
    EXPECT_EQ(CFeeRate(12345).ToFeeString(FeeEstimateMode::COIN_KVB), "0.00012345 VN/kvB");
    EXPECT_EQ(CFeeRate(12345).ToFeeString(FeeEstimateMode::TOV_VB), "12.345 tov/vB");
    // With no mode set the coin form is used.
    EXPECT_EQ(CFeeRate(12345).ToFeeString(FeeEstimateMode::UNSET), "0.00012345 VN/kvB");
    EXPECT_EQ(CFeeRate(-12).ToFeeString(FeeEstimateMode::COIN_KVB), "-0.00000012 VN/kvB");
    EXPECT_EQ(CFeeRate(-1500).ToFeeString(FeeEstimateMode::TOV_VB), "-1.500 tov/vB");
}

TEST(FeeRate, RawTransactionCeiling)
{
    EXPECT_EQ(RAW_TX_MAX_FEE_RATE.GetFee(1000), 10000000);
    EXPECT_EQ(FormatCoinAmount(RAW_TX_MAX_FEE_RATE.GetFee(1000)), "0.10");
}

} // namespace
