// Wallet commands: addresses, labels and the key pool.
#ifndef VORN_WALLET_RPC_ADDRESSES_H
#define VORN_WALLET_RPC_ADDRESSES_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> AddressRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_ADDRESSES_H
