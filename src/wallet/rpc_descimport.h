// Wallet commands: descriptor imports, pruned funds and rescan control.
#ifndef VORN_WALLET_RPC_DESCIMPORT_H
#define VORN_WALLET_RPC_DESCIMPORT_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> DescriptorImportRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_DESCIMPORT_H
