// The wallet's steps in the node's start-up and shutdown: checking and
// loading the wallet files, starting the loaded wallets and their periodic
// jobs, flushing, closing and finally unloading them.
#ifndef VORN_WALLET_LOAD_H
#define VORN_WALLET_LOAD_H

#include <wallet/db.h>

#include <memory>
#include <string>

class ArgsManager;
class CScheduler;
struct bilingual_str;
namespace interfaces {
class Chain;
} // namespace interfaces

namespace wallet {

static constexpr bool DEFAULT_FLUSHWALLET = true;

/**
 * Opens the database a wallet name or path stands for, relative to the wallet
 * directory. Refused with the bad-path status: an existing path that is not a
 * directory, a link to one, or a data file named without a directory part.
 */
std::unique_ptr<WalletDatabase> OpenNamedWalletDatabase(const std::string& name, const DatabaseOpenOptions& options,
                                                        DatabaseOpenStatus& status, bilingual_str& error);

/** Checks args' -walletdir (made canonical there) and every -wallet entry before anything is loaded; false after an init error. */
bool VerifyStartupWallets(interfaces::Chain& chain, ArgsManager& args);
/** Loads every -wallet entry of args that exists, with args' wallet options, into the loaded list; false after an init error. */
bool LoadStartupWallets(interfaces::Chain& chain, const ArgsManager& args);
/** Brings the loaded wallets up to the mempool and schedules the flush and resend jobs. */
void StartLoadedWallets(CScheduler& scheduler, const ArgsManager& args);
void FlushLoadedWallets();
void CloseLoadedWallets();
/** Removes and unloads the loaded wallets one at a time, last loaded first. */
void UnloadAllWallets();

} // namespace wallet

#endif // VORN_WALLET_LOAD_H
