// The wallet directory listing and the wallet format's feature levels.
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace wallet;

TEST(WalletDirFeatureLevels, FloorIsTheHighestLevelReached)
{
    struct Case {
        int32_t version;
        int32_t floor;
    };
    const Case cases[] = {
        {300000, 210000}, {210000, 210000}, {209999, 169900}, {170000, 169900},
        {169900, 169900}, {159900, 159900}, {139900, 139900}, {139899, 130000},
        {60000, 60000}, {40000, 40000}, {10500, 10500}, {10499, 0}, {0, 0}, {-1, 0},
        {std::numeric_limits<int32_t>::min(), 0}, {std::numeric_limits<int32_t>::max(), 210000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FeatureLevelFloor(c.version), c.floor) << c.version;
    }
}

TEST(WalletDirFeatureLevels, MeetsIsASignedComparison)
{
    EXPECT_TRUE(MeetsFeatureLevel(169900, 139900));
    EXPECT_TRUE(MeetsFeatureLevel(139900, 139900));
    EXPECT_FALSE(MeetsFeatureLevel(139899, 139900));
    EXPECT_FALSE(MeetsFeatureLevel(-1, 10500));
    EXPECT_TRUE(MeetsFeatureLevel(0, -5));
}
