// Wallet commands: dump files and key export (dumpprivkey, dumpwallet, importwallet).
#ifndef VORN_WALLET_RPC_DUMP_H
#define VORN_WALLET_RPC_DUMP_H

#include <span.h>

#include <string>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> DumpRPCCommands();

/** A label as one blank-free field of a dump line: bytes outside 0x21..0x7F and "%" become "%" and two lower-case hex digits. */
std::string EscapeDumpLabel(const std::string& label);
/** The inverse of EscapeDumpLabel; a "%" not followed by two hexadecimal digits stays as it is. */
std::string UnescapeDumpLabel(const std::string& text);

} // namespace wallet

#endif // VORN_WALLET_RPC_DUMP_H
