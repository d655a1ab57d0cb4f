// The wallet directory and the numbered feature levels of the wallet format.
#ifndef VORN_WALLET_WALLETUTIL_H
#define VORN_WALLET_WALLETUTIL_H

#include <fs.h>

#include <array>
#include <cstdint>
#include <vector>

namespace wallet {

/** The known feature levels of the wallet format, highest first. */
inline constexpr std::array<int32_t, 8> KnownFeatureLevels{
    210000, 169900, 159900, 139900, 130000, 60000, 40000, 10500};

/** True when a wallet of this version has the feature of this level. */
bool MeetsFeatureLevel(int32_t version, int32_t level);

/** The highest known level the version reaches, or 0 below the lowest. */
int32_t FeatureLevelFloor(int32_t version);

/**
 * The directory that holds the wallets: -walletdir when given (empty when it
 * names no existing directory), else the network's data directory, or its
 * "wallets" sub-directory when there is one. Creates nothing.
 */
fs::path WalletDirectory();

/**
 * The wallets below the wallet directory, as paths relative to it, in the
 * order a depth-first walk meets them: every directory that holds a wallet
 * file, and Berkeley DB files lying directly in the wallet directory ("wallet.dat"
 * there is the empty path). Symbolic links to directories are not followed
 * into. File-system trouble is logged, never thrown.
 */
std::vector<fs::path> ListWalletDir();

} // namespace wallet

#endif // VORN_WALLET_WALLETUTIL_H
