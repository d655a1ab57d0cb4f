// Wallet commands: dump files and key export (dumpprivkey, dumpwallet, importwallet).
#ifndef VORN_WALLET_RPC_DUMP_H
#define VORN_WALLET_RPC_DUMP_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> DumpRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_DUMP_H
