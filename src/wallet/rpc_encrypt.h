// Wallet commands: encryption, locking, flags and seeds.
#ifndef VORN_WALLET_RPC_ENCRYPT_H
#define VORN_WALLET_RPC_ENCRYPT_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> EncryptionRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_ENCRYPT_H
