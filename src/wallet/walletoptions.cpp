#include <wallet/walletoptions.h>

#include <util/system.h>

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

} // namespace wallet
