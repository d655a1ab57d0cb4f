// Wallet commands: transaction history (listtransactions, listsinceblock).
#ifndef VORN_WALLET_RPC_HISTORY_H
#define VORN_WALLET_RPC_HISTORY_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> HistoryRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_HISTORY_H
