// Handing out receiving addresses, labelling destinations, and installing
// descriptor key managers built from imported descriptors.
#include <wallet/wallet.h>

#include <key_io.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <wallet/descriptorscriptpubkeyman.h>
#include <wallet/walletdb.h>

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
    // The top-up, the key taken from the pool and the label are made durable together.
    DurableRun run(*m_database);
    std::optional<util::Result<CTxDestination>> result;
    try {
        // A pool that could not grow may still hold a key; a failed write is answered below.
        util::IgnoreResult(manager->TopUp(0));
        std::string error;
        CTxDestination dest;
        if (m_database->WriteFailed()) {
            result = WalletWriteFailure();
        } else if (!manager->GetNewDestination(type, dest, error)) {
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
    return std::move(*result);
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
