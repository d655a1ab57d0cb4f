// Wallet commands: addresses, labels and the key pool.
#ifndef VORN_WALLET_RPC_ADDRESSES_H
#define VORN_WALLET_RPC_ADDRESSES_H

#include <script/standard.h>
#include <span.h>

class CKey;
class CRPCCommand;
class SigningProvider;
class UniValue;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> AddressRPCCommands();

/**
 * What the provider (may be null) tells about dest: the key behind a key hash,
 * the script behind a script hash with its embedded address or multisig keys,
 * the two keys of a stealth address. Reads public data only.
 */
UniValue WalletAddressDetails(const CTxDestination& dest, const SigningProvider* provider);

/** Whether the provider holds key, in either compression form. */
bool HaveKey(const SigningProvider& provider, const CKey& key);

} // namespace wallet

#endif // VORN_WALLET_RPC_ADDRESSES_H
