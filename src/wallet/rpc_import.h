// Wallet commands: key, address and script imports (importmulti, importprivkey, importaddress, importpubkey).
#ifndef VORN_WALLET_RPC_IMPORT_H
#define VORN_WALLET_RPC_IMPORT_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> ImportRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_IMPORT_H
