/*
 * Follows a wallet from loading to destruction. AddWallet lists it and NotifyWalletLoaded hands it
 * to the registered callbacks; RemoveWallet later moves it from the list to the map of wallets in
 * release. UnloadWallet then gives up its pointer and sleeps until DisposeWallet, run when the
 * final shared pointer goes, erases the map entry and wakes it together with any
 * WaitForWalletRelease. List, callbacks and releases have a mutex each, and the functions here
 * take them one at a time.
 */
#include <wallet/loadedwallets.h>

#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <util/check.h>
#include <util/translation.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <map>
#include <vector>

namespace wallet {

Mutex g_loaded_wallets_mutex;
std::vector<std::shared_ptr<CWallet>> g_loaded_wallets;

namespace {
// Guards the callback list and both counters, so that a release erases its entry and reads the
// running count as one step.
Mutex g_load_callbacks_mutex;
std::condition_variable_any g_load_callbacks_idle;
//! Called with a handle of each newly made wallet.
std::list<LoadWalletFn> g_wallet_load_callbacks GUARDED_BY(g_load_callbacks_mutex);
//! Calls of NotifyWalletLoaded in progress: a release waits until none is.
int g_load_callbacks_running GUARDED_BY(g_load_callbacks_mutex){0};
//! Releases waiting for those calls.
int g_load_callbacks_releases_waiting GUARDED_BY(g_load_callbacks_mutex){0};
// DisposeWallet takes this lock, so the last pointer to a wallet must not be dropped while it is
// held.
Mutex g_wallet_release_lock;
std::condition_variable_any g_wallet_released;
//! Wallets taken out of the list and not yet destroyed, with their names: their databases are still open.
std::map<const CWallet*, std::string> g_releasing_wallets GUARDED_BY(g_wallet_release_lock);
//! Opens now waiting for such a wallet.
int g_release_waiters GUARDED_BY(g_wallet_release_lock){0};

// The map is keyed by pointer, so two wallets of one name can be in release together; the name
// stays busy until both are gone.
bool Releasing(const std::string& name) EXCLUSIVE_LOCKS_REQUIRED(g_wallet_release_lock)
{
    return std::any_of(g_releasing_wallets.begin(), g_releasing_wallets.end(),
                       [&](const auto& entry) { return entry.second == name; });
}
} // namespace

// A duplicate here means the same object, not the same name.
bool AddWallet(const std::shared_ptr<CWallet>& wallet)
{
    Assert(wallet);
    {
        LOCK(g_loaded_wallets_mutex);
        if (std::find(g_loaded_wallets.begin(), g_loaded_wallets.end(), wallet) != g_loaded_wallets.end()) return false;
        g_loaded_wallets.push_back(wallet);
        // Comes after the duplicate check, so a wallet already listed is not wired a second time.
        wallet->WireKeyManagerSignals();
    }
    // Announced without the list's lock: the listeners take the wallet's own
    // lock, which wallet creation takes before the list's.
    wallet->NotifyCanGetAddressesChanged();
    return true;
}

bool RemoveWallet(const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start,
                  std::vector<bilingual_str>& warnings)
{
    Assert(wallet);
    interfaces::Chain& chain = wallet->chain();
    const std::string name = wallet->m_wallet_name;

    // No further block, mempool or tip events, whether or not it is listed.
    wallet->m_notifications_handler.reset();

    {
        LOCK(g_loaded_wallets_mutex);
        const auto it = std::find(g_loaded_wallets.begin(), g_loaded_wallets.end(), wallet);
        if (it == g_loaded_wallets.end()) return false;
        g_loaded_wallets.erase(it);
        // Still under the list's lock, so two removals cannot interleave their reads and writes of
        // the setting.
        ApplyLoadOnStartSetting(chain, name, load_on_start, warnings);
    }
    // Released once its last holder lets go; the caller's pointer keeps it until then.
    LOCK(g_wallet_release_lock);
    // Entered here and not only in UnloadWallet, so that WaitForWalletRelease sees the name as
    // busy between the two calls.
    g_releasing_wallets.emplace(wallet.get(), name);
    return true;
}

bool RemoveWallet(const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start)
{
    std::vector<bilingual_str> warnings;
    return RemoveWallet(wallet, load_on_start, warnings);
}

std::vector<std::shared_ptr<CWallet>> ListLoadedWallets()
{
    LOCK(g_loaded_wallets_mutex);
    return g_loaded_wallets;
}

std::shared_ptr<CWallet> FindLoadedWallet(const std::string& name)
{
    LOCK(g_loaded_wallets_mutex);
    for (const std::shared_ptr<CWallet>& wallet : g_loaded_wallets) {
        if (wallet->m_wallet_name == name) return wallet;
    }
    return nullptr;
}

// The handler keeps a list iterator, which stays valid while other callbacks come and go. It must
// not be released from inside a load callback: the wait would include the very call it is made
// from and never end.
std::unique_ptr<interfaces::Handler> HandleLoadWallet(LoadWalletFn load_wallet)
{
    LOCK(g_load_callbacks_mutex);
    auto it = g_wallet_load_callbacks.emplace(g_wallet_load_callbacks.end(), std::move(load_wallet));
    return interfaces::MakeCleanupHandler([it] {
        WAIT_LOCK(g_load_callbacks_mutex, lock);
        g_wallet_load_callbacks.erase(it);
        // The caller may free what the callback uses once this returns.
        ++g_load_callbacks_releases_waiting;
        while (g_load_callbacks_running > 0) g_load_callbacks_idle.wait(lock);
        --g_load_callbacks_releases_waiting;
    });
}

int LoadCallbackReleasesWaiting()
{
    LOCK(g_load_callbacks_mutex);
    return g_load_callbacks_releases_waiting;
}

void NotifyWalletLoaded(const std::shared_ptr<CWallet>& wallet)
{
    std::vector<LoadWalletFn> callbacks;
    {
        LOCK(g_load_callbacks_mutex);
        callbacks.assign(g_wallet_load_callbacks.begin(), g_wallet_load_callbacks.end());
        // Counted under the same lock as the copy. Otherwise a handler released between the two
        // would see no call running and return while its callback is still due to be called from
        // the copy.
        ++g_load_callbacks_running;
    }
    for (const LoadWalletFn& load_wallet : callbacks) load_wallet(interfaces::MakeWalletHandle(wallet));
    {
        LOCK(g_load_callbacks_mutex);
        --g_load_callbacks_running;
    }
    g_load_callbacks_idle.notify_all();
}

// The calling thread must hold no other pointer to the wallet, or the wait at the end cannot
// finish.
void UnloadWallet(std::shared_ptr<CWallet>&& wallet)
{
    const CWallet* const released = wallet.get();
    {
        LOCK(g_wallet_release_lock);
        // Does nothing when RemoveWallet has entered the wallet already.
        g_releasing_wallets.emplace(released, wallet->m_wallet_name);
    }
    // Holders (GUI models, wallet handles) drop their pointers on this.
    wallet->NotifyUnload();
    // This may run DisposeWallet on the spot, which needs g_wallet_release_lock, so the lock is
    // taken only afterwards. The loop looks at the map before sleeping and so does not miss a
    // disposal that is already over.
    wallet.reset();

    WAIT_LOCK(g_wallet_release_lock, lock);
    while (g_releasing_wallets.count(released)) g_wallet_released.wait(lock);
}

// The deadline is fixed once, so wake-ups for other wallets do not extend it: with a timeout of
// 500 ms and an unrelated release after 200 ms, 300 ms remain. A name not in release gives true
// without waiting.
bool WaitForWalletRelease(const std::string& name, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    WAIT_LOCK(g_wallet_release_lock, lock);
    ++g_release_waiters;
    bool released = true;
    while (Releasing(name)) {
        if (g_wallet_released.wait_until(lock, deadline) == std::cv_status::timeout) {
            // The wallet may have gone just as the time ran out, so the map decides the result.
            released = !Releasing(name);
            break;
        }
    }
    --g_release_waiters;
    return released;
}

int WalletReleaseWaiters()
{
    LOCK(g_wallet_release_lock);
    return g_release_waiters;
}

// Runs on whichever thread drops the last pointer. The map entry is erased only after the delete,
// so a woken waiter finds the wallet object gone.
void DisposeWallet(CWallet* wallet)
{
    wallet->WalletLogPrintf("Releasing wallet\n");
    // No refill writes after the last flush.
    wallet->StopKeyPoolRefill();
    wallet->FlushDatabase();
    delete wallet;
    {
        LOCK(g_wallet_release_lock);
        // A wallet never listed (one whose loading failed) ends here.
        if (g_releasing_wallets.erase(wallet) == 0) return;
    }
    g_wallet_released.notify_all();
}

void ApplyLoadOnStartSetting(interfaces::Chain& chain, const std::string& name, std::optional<bool> load_on_start,
                             std::vector<bilingual_str>& warnings)
{
    if (!load_on_start) return;
    if (*load_on_start) {
        if (!AddWalletToStartupSetting(chain, name)) {
            warnings.push_back(PlainBilingual("Wallet load on startup setting could not be updated, so wallet may not be loaded next node startup."));
        }
    } else if (!DropWalletFromStartupSetting(chain, name)) {
        warnings.push_back(PlainBilingual("Wallet load on startup setting could not be updated, so wallet may still be loaded next node startup."));
    }
}

// A setting that is not an array is replaced by a new one. A name already listed counts as success
// without a write: adding b to [a] writes [a, b], adding a writes nothing.
bool AddWalletToStartupSetting(interfaces::Chain& chain, const std::string& name)
{
    UniValue setting = chain.readSetting("wallet");
    if (!setting.isArray()) setting = UniValue(UniValue::VARR);
    for (const UniValue& entry : setting.getValues()) {
        if (entry.isStr() && entry.get_str() == name) return true;
    }
    setting.push_back(name);
    return chain.writeSetting("wallet", setting);
}

// Drops each entry equal to the name and keeps the others in order, non-strings included: dropping
// a from [a, b, a] writes [b]. With nothing to drop it returns true without a write, so false
// means a failed write.
bool DropWalletFromStartupSetting(interfaces::Chain& chain, const std::string& name)
{
    const UniValue setting = chain.readSetting("wallet");
    if (!setting.isArray()) return true;
    UniValue kept(UniValue::VARR);
    bool dropped = false;
    for (const UniValue& entry : setting.getValues()) {
        if (entry.isStr() && entry.get_str() == name) {
            dropped = true;
        } else {
            kept.push_back(entry);
        }
    }
    if (!dropped) return true;
    return chain.writeSetting("wallet", kept);
}

} // namespace wallet
