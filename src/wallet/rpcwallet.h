// The wallet's command table, registered with the node by the wallet client.
#ifndef VORN_WALLET_RPCWALLET_H
#define VORN_WALLET_RPCWALLET_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** The wallet commands in registration order; built on the first call, kept until exit. */
Span<const CRPCCommand> WalletRPCCommandTable();

} // namespace wallet

#endif // VORN_WALLET_RPCWALLET_H
