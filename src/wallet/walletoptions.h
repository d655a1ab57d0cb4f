// The options one wallet runs with, read once where the wallet is made and
// handed to its parts (key managers, transaction assembly, coin selection,
// start-up rescan, notifications).
#ifndef VORN_WALLET_WALLETOPTIONS_H
#define VORN_WALLET_WALLETOPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

class ArgsManager;

namespace wallet {

struct DatabaseOpenOptions;

/** Default of -keypool: the number of keys each key pool and descriptor window is kept at. */
static constexpr int64_t DEFAULT_KEYPOOL_SIZE = 1000;

struct WalletOptions {
    //! -keypool (a value below 1 gives 1 where a pool is filled).
    int64_t keypool_size{DEFAULT_KEYPOOL_SIZE};
    //! -avoidpartialspends: used by a coin selection that leaves the choice open.
    bool avoid_partial_spends{false};
    //! -walletrejectlongchains: refuse transactions beyond the mempool's chain limits.
    bool reject_long_chains{false};
    //! -walletbroadcast
    bool broadcast{true};
    //! -rescan: the start-up rescan begins at the genesis block; unset when not given.
    std::optional<bool> rescan;
    //! -walletnotify: run on each transaction change; empty for none.
    std::string notify_command;
};

/** The wallet options as args holds them, with the defaults above for those not given. */
WalletOptions ReadWalletOptions(const ArgsManager& args);

/** Sets the storage options of options (-privdb, -dblogsize) as args holds them. */
void ReadDatabaseOptions(const ArgsManager& args, DatabaseOpenOptions& options);

} // namespace wallet

#endif // VORN_WALLET_WALLETOPTIONS_H
