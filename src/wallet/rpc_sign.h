// Wallet commands: signing transactions, messages and PSBTs.
#ifndef VORN_WALLET_RPC_SIGN_H
#define VORN_WALLET_RPC_SIGN_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> SigningRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_SIGN_H
