// Wallet commands: amounts received by address and label.
#ifndef VORN_WALLET_RPC_RECEIVED_H
#define VORN_WALLET_RPC_RECEIVED_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> ReceivedRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_RECEIVED_H
