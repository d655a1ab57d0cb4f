#include <wallet/walletoptions.h>

#include <util/system.h>
#include <wallet/db.h>

namespace wallet {

WalletOptions ReadWalletOptions(const ArgsManager& args)
{
    WalletOptions options;
    options.keypool_size = args.ReadIntOption("-keypool", DEFAULT_KEYPOOL_SIZE);
    options.avoid_partial_spends = args.ReadBoolOption("-avoidpartialspends", options.avoid_partial_spends);
    options.reject_long_chains = args.ReadBoolOption("-walletrejectlongchains", options.reject_long_chains);
    options.broadcast = args.ReadBoolOption("-walletbroadcast", options.broadcast);
    if (args.HasOption("-rescan")) options.rescan = args.ReadBoolOption("-rescan", false);
    options.notify_command = args.ReadStringOption("-walletnotify", "");
    return options;
}

void ReadDatabaseOptions(const ArgsManager& args, DatabaseOpenOptions& options)
{
    options.bdb_private_environment = args.ReadBoolOption("-privdb", options.bdb_private_environment);
    options.bdb_log_size_mb = args.ReadIntOption("-dblogsize", options.bdb_log_size_mb);
}

} // namespace wallet
