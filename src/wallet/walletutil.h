// The wallet directory and the numbered feature levels of the wallet format.
#ifndef VORN_WALLET_WALLETUTIL_H
#define VORN_WALLET_WALLETUTIL_H

#include <fs.h>
#include <span.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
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
 * Installs the -walletdir that the wallets' start-up checked (made canonical
 * there); nullopt when none was given. Set before any wallet is listed, opened
 * or created.
 */
void SetWalletDirOption(std::optional<fs::path> dir);
/** What SetWalletDirOption installed last. */
std::optional<fs::path> WalletDirOption();

/**
 * The directory that holds the wallets: the -walletdir installed when there is
 * one (empty when it names no existing directory), else the network's data
 * directory, or its "wallets" sub-directory when there is one. Creates nothing.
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

/**
 * The name prefix of the directory a restore builds a wallet in, beside the
 * wallet's own directory, before it renames it into place. Such directories
 * are never listed as wallets.
 */
inline constexpr const char* RESTORE_DIR_PREFIX = ".restoring-";

/** Whether a directory name is one a restore builds in. */
bool IsRestoreDirName(const fs::path& name);

/**
 * Removes what restores that ended before renaming left below the wallet
 * directory: each directory named with RESTORE_DIR_PREFIX that no running
 * restore holds (a restore keeps an exclusive flock() on its directory).
 * Returns how many it removed; trouble is logged.
 */
int RemoveAbandonedRestores();

/** The bytes of a wallet file's head that CheckWalletFileShape reads. */
constexpr size_t WALLET_FILE_HEAD_SIZE = 100;

/** What the head of a file and its sizes say about it as a wallet file. */
struct WalletFileShape {
    enum class Kind { NONE, BERKELEY_DB, SQLITE };
    //! NONE: not a wallet file of either kind (or of another network, for SQLite).
    Kind kind{Kind::NONE};
    //! Empty when the file is consistent with what its header claims; else why not.
    std::string problem;
};

/**
 * Reads the header of a Berkeley DB or SQLite file and checks the file's size
 * against it: a page size the format allows, a whole number of pages, and the
 * size the header claims (SQLite's in-header page count when it is valid,
 * Berkeley DB's last page number). A file shorter than claimed is truncated;
 * one longer than claimed is refused only when it is sparse (fewer bytes
 * allocated than its size), which no wallet file is while it holds more than
 * its header accounts for. head is the file's first WALLET_FILE_HEAD_SIZE
 * bytes (shorter when the file is); app_id the SQLite application id of the
 * network.
 */
WalletFileShape CheckWalletFileShape(Span<const unsigned char> head, uint64_t size, uint64_t allocated,
                                     Span<const unsigned char> app_id);

} // namespace wallet

#endif // VORN_WALLET_WALLETUTIL_H
