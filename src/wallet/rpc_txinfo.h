// Wallet commands: single transactions and the GUI's records (gettransaction, listwallettransactions).
#ifndef VORN_WALLET_RPC_TXINFO_H
#define VORN_WALLET_RPC_TXINFO_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> TxInfoRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_TXINFO_H
