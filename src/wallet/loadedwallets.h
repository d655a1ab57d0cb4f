// The process-wide list of loaded wallets, the callbacks told of every newly
// loaded wallet, the unload hand-shake that waits for a wallet's last user,
// and the "wallet" setting that names the wallets to load at the next start.
#ifndef VORN_WALLET_LOADEDWALLETS_H
#define VORN_WALLET_LOADEDWALLETS_H

#include <sync.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct bilingual_str;
namespace interfaces {
class Chain;
class Handler;
class Wallet;
} // namespace interfaces

namespace wallet {

class CWallet;

using LoadWalletFn = std::function<void(std::unique_ptr<interfaces::Wallet> wallet)>;

//! Guards the wallet list; taken before the option manager's lock.
extern Mutex g_loaded_wallets_mutex;
//! The loaded wallets in the order they were added; each at most once.
extern std::vector<std::shared_ptr<CWallet>> g_loaded_wallets GUARDED_BY(g_loaded_wallets_mutex);

/**
 * Calls the load callbacks, in the order they were registered, with a handle
 * of the newly made wallet. No lock of this file is held during the calls
 * (a callback may ask any loaded wallet, whose lock is taken before the list's);
 * a callback released meanwhile is released only once the calls have ended.
 */
void NotifyWalletLoaded(const std::shared_ptr<CWallet>& wallet);

/** Appends the wallet; false when it is in the list already. */
bool AddWallet(const std::shared_ptr<CWallet>& wallet);
/**
 * Cuts the wallet off from chain notifications, then takes it out of the list
 * and applies the load-on-start choice (a failed settings write only adds a
 * warning); false when it was not in the list.
 */
bool RemoveWallet(const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start,
                  std::vector<bilingual_str>& warnings);
/** As above; the warnings are dropped. */
bool RemoveWallet(const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start);
/** A copy of the list; it keeps its wallets alive while held. */
std::vector<std::shared_ptr<CWallet>> ListLoadedWallets();
/** The first loaded wallet of exactly this name, or none. */
std::shared_ptr<CWallet> FindLoadedWallet(const std::string& name);
/** Registers a load callback; releasing the handler unregisters it, after any call of it in progress has ended. */
std::unique_ptr<interfaces::Handler> HandleLoadWallet(LoadWalletFn load_wallet);
/** Releases of load callbacks now waiting for calls in progress (for tests). */
int LoadCallbackReleasesWaiting();
/**
 * Asks every holder to let go of the wallet, drops the caller's pointer and
 * returns once the wallet has been destroyed. The wallet must have been
 * removed from the list.
 */
void UnloadWallet(std::shared_ptr<CWallet>&& wallet);
/**
 * Waits until no wallet of this name that was taken out of the list is still
 * being released (its database flushed and closed), at most the timeout; true
 * when none is. A wallet closed a moment ago is opened again only after that.
 */
bool WaitForWalletRelease(const std::string& name, std::chrono::milliseconds timeout);
/** Calls of WaitForWalletRelease now waiting (for tests). */
int WalletReleaseWaiters();
/** The deleter of every shared wallet pointer: flushes, destroys and ends a waiting unload. */
void DisposeWallet(CWallet* wallet);

/** No choice: nothing; true: add the name to the "wallet" setting; false: drop it. */
void ApplyLoadOnStartSetting(interfaces::Chain& chain, const std::string& name, std::optional<bool> load_on_start,
                             std::vector<bilingual_str>& warnings);
bool AddWalletToStartupSetting(interfaces::Chain& chain, const std::string& name);
bool DropWalletFromStartupSetting(interfaces::Chain& chain, const std::string& name);

} // namespace wallet

#endif // VORN_WALLET_LOADEDWALLETS_H
