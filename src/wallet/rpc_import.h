// Wallet commands: key, address and script imports (importmulti, importprivkey, importaddress, importpubkey).
#ifndef VORN_WALLET_RPC_IMPORT_H
#define VORN_WALLET_RPC_IMPORT_H

#include <span.h>

#include <cstdint>

class CRPCCommand;

namespace wallet {

class CWallet;
class WalletRescanReserver;

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> ImportRPCCommands();

/**
 * Takes the wallet's rescan slot for an import that will rescan: RPC error -4
 * "Rescan is disabled when blocks are pruned" on a pruned node, -4 "Wallet is
 * currently rescanning. Abort existing rescan or wait." when the slot is taken.
 */
void ReserveImportRescan(CWallet& wallet, WalletRescanReserver& reserver);

/**
 * Rescans from start_time with a held reservation; called without the wallet
 * lock. RPC error -1 "Rescan aborted by user." when the scan was aborted, -4
 * "Rescan was unable to fully rescan the blockchain. Some transactions may be
 * missing." when it stopped at an unreadable block.
 */
void RunImportRescan(CWallet& wallet, const WalletRescanReserver& reserver, int64_t start_time, bool update);

} // namespace wallet

#endif // VORN_WALLET_RPC_IMPORT_H
