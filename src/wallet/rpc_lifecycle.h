// Wallet commands: creating, loading, unloading, backing up, rescanning and upgrading wallets.
#ifndef VORN_WALLET_RPC_LIFECYCLE_H
#define VORN_WALLET_RPC_LIFECYCLE_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> LifecycleRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_LIFECYCLE_H
