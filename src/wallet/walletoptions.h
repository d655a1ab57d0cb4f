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

    // Checked where the wallet is made (an invalid value refuses the wallet);
    // empty or unset when not given.
    //! -addresstype and -changetype: output type names.
    std::string address_type;
    std::string change_type;
    //! -mintxfee, -maxapsfee, -fallbackfee, -discardfee, -paytxfee, -maxtxfee: amount texts.
    std::optional<std::string> min_tx_fee;
    std::optional<std::string> max_aps_fee;
    std::optional<std::string> fallback_fee;
    std::optional<std::string> discard_fee;
    std::optional<std::string> pay_tx_fee;
    std::optional<std::string> max_tx_fee;
    //! -txconfirmtarget, -spendzeroconfchange, -walletrbf
    std::optional<int64_t> tx_confirm_target;
    std::optional<bool> spend_zero_conf_change;
    std::optional<bool> signal_rbf;
};

/** The wallet options as args holds them, with the defaults above for those not given. */
WalletOptions ReadWalletOptions(const ArgsManager& args);

/** Sets the storage options of options (-privdb, -dblogsize) as args holds them. */
void ReadDatabaseOptions(const ArgsManager& args, DatabaseOpenOptions& options);

} // namespace wallet

#endif // VORN_WALLET_WALLETOPTIONS_H
