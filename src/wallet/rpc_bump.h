// Wallet commands: fee bumping.
#ifndef VORN_WALLET_RPC_BUMP_H
#define VORN_WALLET_RPC_BUMP_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> BumpRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_BUMP_H
