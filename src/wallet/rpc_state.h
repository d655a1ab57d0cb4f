// Wallet commands: balances and wallet information.
#ifndef VORN_WALLET_RPC_STATE_H
#define VORN_WALLET_RPC_STATE_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> StateRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_STATE_H
