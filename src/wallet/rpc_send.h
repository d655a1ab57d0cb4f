// Wallet commands: paying to addresses and the wallet fee setting.
#ifndef VORN_WALLET_RPC_SEND_H
#define VORN_WALLET_RPC_SEND_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> SendRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_SEND_H
