/*
 * Copies command-line and config settings out of the ArgsManager into plain option structs,
 * without checking or clamping the values.
 */
#include <wallet/walletoptions.h>

#include <util/system.h>
#include <wallet/db.h>

namespace wallet {

WalletOptions ReadWalletOptions(const ArgsManager& args)
{
    WalletOptions options;
    // No range check here: -keypool=0 is stored as 0, so code that fills a pool must apply the
    // minimum itself.
    options.keypool_size = args.ReadIntOption("-keypool", DEFAULT_KEYPOOL_SIZE);
    // Passing the field's current value as the fallback keeps the struct's initializer as the one
    // place that sets the default.
    options.avoid_partial_spends = args.ReadBoolOption("-avoidpartialspends", options.avoid_partial_spends);
    options.reject_long_chains = args.ReadBoolOption("-walletrejectlongchains", options.reject_long_chains);
    options.broadcast = args.ReadBoolOption("-walletbroadcast", options.broadcast);
    // Stays unset unless given, so a reader can tell -rescan=0 (holds false) from no -rescan at
    // all (nullopt).
    if (args.HasOption("-rescan")) options.rescan = args.ReadBoolOption("-rescan", false);
    options.notify_command = args.ReadStringOption("-walletnotify", "");
    options.address_type = args.ReadStringOption("-addresstype", "");
    options.change_type = args.ReadStringOption("-changetype", "");
    // Keeps amounts as unparsed text; an option given with an empty value yields an engaged empty
    // string, not nullopt.
    const auto text = [&](const char* name) -> std::optional<std::string> {
        if (!args.HasOption(name)) return std::nullopt;
        return args.ReadStringOption(name, "");
    };
    options.min_tx_fee = text("-mintxfee");
    options.max_aps_fee = text("-maxapsfee");
    options.fallback_fee = text("-fallbackfee");
    options.discard_fee = text("-discardfee");
    options.pay_tx_fee = text("-paytxfee");
    options.max_tx_fee = text("-maxtxfee");
    // The guard keeps the fallback 0 from passing for a target the user chose.
    if (args.HasOption("-txconfirmtarget")) options.tx_confirm_target = args.ReadIntOption("-txconfirmtarget", 0);
    if (args.HasOption("-spendzeroconfchange")) options.spend_zero_conf_change = args.ReadBoolOption("-spendzeroconfchange", false);
    if (args.HasOption("-walletrbf")) options.signal_rbf = args.ReadBoolOption("-walletrbf", false);
    return options;
}

// Updates options in place: a setting not given keeps the value the caller put there, and other
// fields are untouched.
void ReadDatabaseOptions(const ArgsManager& args, DatabaseOpenOptions& options)
{
    options.bdb_private_environment = args.ReadBoolOption("-privdb", options.bdb_private_environment);
    options.bdb_log_size_mb = args.ReadIntOption("-dblogsize", options.bdb_log_size_mb);
}

} // namespace wallet
