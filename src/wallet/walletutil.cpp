#include <wallet/walletutil.h>

namespace wallet {

bool MeetsFeatureLevel(int32_t version, int32_t level)
{
    return version >= level;
}

int32_t FeatureLevelFloor(int32_t version)
{
    for (const int32_t level : KnownFeatureLevels) {
        if (level <= version) return level;
    }
    return 0;
}

} // namespace wallet
