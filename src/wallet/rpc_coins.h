// Wallet commands: unspent outputs, coin locks and abandonment.
#ifndef VORN_WALLET_RPC_COINS_H
#define VORN_WALLET_RPC_COINS_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> CoinsRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_COINS_H
