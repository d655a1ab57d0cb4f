// Handing out receiving addresses, labelling destinations, and installing
// descriptor key managers built from imported descriptors.
#include <wallet/wallet.h>

#include <key_io.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <util/thread.h>
#include <wallet/descriptorscriptpubkeyman.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace wallet {

namespace {
//! The output types in the order the active maps are walked.
constexpr OutputType OUTPUT_TYPES_IN_ORDER[]{OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::MWEB};
} // namespace

util::Result<CTxDestination> CWallet::NewReceiveDestination(OutputType type, const std::string& label)
{
    LOCK(m_wallet_mutex);
    ScriptPubKeyMan* manager = ActiveScriptPubKeyMan(type, false);
    if (!manager) {
        return util::Error{strprintf(TranslateText("Error: No %s addresses available."), FormatOutputType(type))};
    }
    // Nothing is handed out by a wallet whose writes failed.
    if (m_database->WriteFailed()) return WalletWriteFailure();
    // A key already stored in the pool goes out at once and the refill comes
    // after the call; an empty pool is topped up first, in the call's run.
    const size_t pooled = manager->PoolDestinationCount(type, false);
    // The top-up, the key taken from the pool and the label are made durable together.
    DurableRun run(*m_database);
    std::optional<util::Result<CTxDestination>> result;
    try {
        // A pool that could not grow may still hold a key; a failed write is answered below.
        if (pooled == 0) util::IgnoreResult(manager->TopUp(0));
        std::string error;
        CTxDestination dest;
        if (m_database->WriteFailed()) {
            result = WalletWriteFailure();
        } else if (!manager->TakeStoredDestination(type, dest, error)) {
            result = util::Error{m_database->WriteFailed() ? TranslateText(WALLET_WRITE_FAILED) : PlainBilingual(error)};
        } else {
            result = dest;
        }
    } catch (const WalletWriteError& e) {
        WalletLogPrintf("NewReceiveDestination: %s\n", e.what());
        result = WalletWriteFailure();
    }
    if (*result && !SetAddressBookEntry(result->value(), label, "receive")) result = WalletWriteFailure();
    // An address is handed out only once the run made it durable.
    if (!run.End() && *result) result = WalletWriteFailure();
    if (*result) ScheduleKeyPoolRefill(manager->ManagerId(), manager->PoolDestinationCount(type, false));
    return std::move(*result);
}

void CWallet::ScheduleKeyPoolRefill(const uint256& manager_id, size_t left)
{
    // A pool refills once it fell a tenth below its size (by one key in a
    // pool of fewer than ten), so a refill's sync serves many calls.
    const int64_t target = std::max<int64_t>(m_options.keypool_size, 1);
    if (int64_t(left) > target - std::max<int64_t>(target / 10, 1)) return;
    LOCK(m_refill_mutex);
    if (m_refill_stopped) return;
    m_refill_pending.insert(manager_id);
    if (!m_refill_thread.joinable()) {
        // Closing the store, by whatever path, ends the refills first.
        m_database->SetBeforeClose([this] { StopKeyPoolRefill(); });
        m_refill_thread = std::thread([this] { RunNamedThread("keyrefill", [this] { RunKeyPoolRefills(); }); });
    }
    m_refill_cv.notify_all();
}

void CWallet::RunKeyPoolRefills()
{
    while (true) {
        std::set<uint256> ids;
        {
            WAIT_LOCK(m_refill_mutex, lock);
            m_refill_cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_refill_mutex) { return m_refill_stopped || !m_refill_pending.empty(); });
            if (m_refill_stopped) break;
            ids.swap(m_refill_pending);
            m_refill_running = true;
        }
        bool stopped = false;
        {
            // The stop may come from a thread holding the wallet lock: the wait for the lock gives way to it.
            TRY_LOCK(m_wallet_mutex, wallet_lock);
            while (!wallet_lock && !stopped) {
                {
                    WAIT_LOCK(m_refill_mutex, stop_lock);
                    stopped = m_refill_cv.wait_for(stop_lock, std::chrono::milliseconds{5}, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_refill_mutex) { return m_refill_stopped; });
                }
                if (!stopped) wallet_lock.try_lock();
            }
            // A wallet whose writes failed stores nothing more; its next load tops up.
            if (!stopped && !m_database->WriteFailed()) {
                // Every pool's new keys are durable in one run before any of them is handed out.
                DurableRun run(*m_database);
                for (const uint256& id : ids) {
                    const auto it = m_key_managers.find(id);
                    if (it == m_key_managers.end()) continue;
                    try {
                        if (auto res = it->second->TopUp(0); !res && IsWalletWriteFailure(res.error())) {
                            WalletLogPrintf("Key pool refill: writing the new keys failed\n");
                        }
                    } catch (const std::exception& e) {
                        WalletLogPrintf("Key pool refill: %s\n", e.what());
                    }
                }
                if (!run.End()) WalletLogPrintf("Key pool refill: making the new keys durable failed\n");
            }
        }
        WITH_LOCK(m_refill_mutex, m_refill_running = false);
        m_refill_cv.notify_all();
        if (stopped) break;
    }
    WITH_LOCK(m_refill_mutex, m_refill_running = false);
    m_refill_cv.notify_all();
}

bool CWallet::WaitForKeyPoolRefill(std::chrono::milliseconds timeout)
{
    WAIT_LOCK(m_refill_mutex, lock);
    return m_refill_cv.wait_for(lock, timeout, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_refill_mutex) { return m_refill_stopped || (m_refill_pending.empty() && !m_refill_running); });
}

void CWallet::StopKeyPoolRefill()
{
    std::thread thread;
    {
        LOCK(m_refill_mutex);
        m_refill_stopped = true;
        m_refill_pending.clear();
        m_refill_cv.notify_all();
        thread.swap(m_refill_thread);
    }
    if (thread.joinable()) thread.join();
}

util::Result<void> CWallet::SetAddressBookEntry(const CTxDestination& dest, const std::string& label, const std::string& purpose)
{
    std::optional<AddressBookEntry> before;
    {
        LOCK(m_wallet_mutex);
        const auto it = m_address_book.find(dest);
        if (it != m_address_book.end()) before = it->second;
    }
    WalletBatch batch(*m_database);
    // Purpose and name together or neither.
    const bool atomic = batch.BeginAtomicWrite();
    if (!SetAddressBookWithBatch(batch, dest, label, purpose)) {
        // Inside a run of a caller's the failed write ends the run rolled back, taking the records written before with it.
        if (atomic) batch.AbortAtomicWrite();
        WalletLogPrintf("SetAddressBookEntry: writing the address book entry of %s failed\n", DestinationToString(dest));
        return WalletWriteFailure();
    }
    if (atomic && !batch.CommitAtomicWrite()) {
        WalletLogPrintf("SetAddressBookEntry: committing the address book entry of %s failed\n", DestinationToString(dest));
        LOCK(m_wallet_mutex);
        if (before) {
            m_address_book[dest] = *before;
        } else {
            m_address_book.erase(dest);
        }
        return WalletWriteFailure();
    }
    return {};
}

DescriptorScriptPubKeyMan* CWallet::InstallDescriptorManager(const WalletDescriptor& desc, const FlatSigningProvider& signing_provider,
                                                             const std::string& label, bool internal)
{
    if (!IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        WalletLogPrintf("Cannot add WalletDescriptor to a non-descriptor wallet\n");
        return nullptr;
    }

    LOCK(m_wallet_mutex);
    auto manager = std::make_unique<DescriptorScriptPubKeyMan>(*this, desc);

    DescriptorScriptPubKeyMan* old_manager = FindDescriptorScriptPubKeyMan(desc);
    if (old_manager) {
        WalletLogPrintf("Update existing descriptor: %s\n", desc.descriptor->ToDescriptorString());
        WalletDescriptor old_desc;
        {
            LOCK(old_manager->m_desc_mutex);
            old_desc = old_manager->GetWalletDescriptor();
        }
        manager->LoadCache(old_desc.xpub_cache);
        // Keys given again are stored already, under the same id.
        manager->AdoptStoredKeys(*old_manager, signing_provider.keys);
    }

    for (const auto& [key_id, key] : signing_provider.keys) manager->AddDescriptorKey(key, key.GetPubKey());

    // The old manager stays in place until the new one has proved itself.
    if (!manager->TopUp()) {
        WalletLogPrintf("Could not top up scriptPubKeys\n");
        return nullptr;
    }
    if (!desc.descriptor->IsRanged()) {
        const std::vector<DestinationAddr> scripts = manager->ListScripts();
        if (scripts.empty()) {
            WalletLogPrintf("Could not generate scriptPubKeys (cache is empty)\n");
            return nullptr;
        }
        CTxDestination dest;
        if (!internal && scripts.front().ToDestination(dest) && !SetAddressBookEntry(dest, label, "receive")) return nullptr;
    }

    if (old_manager) {
        const uint256 old_id = old_manager->ManagerId();
        for (auto* active : {&m_external_spk_managers, &m_internal_spk_managers}) {
            for (const OutputType type : OUTPUT_TYPES_IN_ORDER) {
                const auto it = active->find(type);
                if (it != active->end() && it->second->ManagerId() == old_id) {
                    active->erase(it);
                    break;
                }
            }
        }
        m_key_managers.erase(old_id);
        ++m_replaced_managers;
    }

    DescriptorScriptPubKeyMan* installed = manager.get();
    m_key_managers[installed->ManagerId()] = std::move(manager);
    BalanceStateChanged();
    installed->WriteDescriptor();
    return installed;
}

} // namespace wallet
