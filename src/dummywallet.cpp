// The wallet hook of a node built without a wallet component.
#include <walletinitinterface.h>

namespace {
const NoWalletInit g_no_wallet_init;
} // namespace

const WalletInitInterface& g_wallet_init_interface = g_no_wallet_init;
