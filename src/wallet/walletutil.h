// The wallet directory and the numbered feature levels of the wallet format.
#ifndef VORN_WALLET_WALLETUTIL_H
#define VORN_WALLET_WALLETUTIL_H

#include <array>
#include <cstdint>

namespace wallet {

/** The known feature levels of the wallet format, highest first. */
inline constexpr std::array<int32_t, 8> KnownFeatureLevels{
    210000, 169900, 159900, 139900, 130000, 60000, 40000, 10500};

/** True when a wallet of this version has the feature of this level. */
bool MeetsFeatureLevel(int32_t version, int32_t level);

/** The highest known level the version reaches, or 0 below the lowest. */
int32_t FeatureLevelFloor(int32_t version);

} // namespace wallet

#endif // VORN_WALLET_WALLETUTIL_H
