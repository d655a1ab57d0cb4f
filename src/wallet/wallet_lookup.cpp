// Small lookups over the wallet's key managers and address book, change
// addresses, the removal of chosen transactions and the walks of the stored
// transaction records they rely on.
#include <wallet/wallet.h>

#include <logging.h>
#include <script/sign.h>
#include <streams.h>
#include <util/check.h>
#include <util/translation.h>
#include <wallet/loadedwallets.h>
#include <wallet/reservedestination.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <vector>

namespace wallet {

DBErrors WalletBatch::ListStoredTxs(std::vector<uint256>& ids, std::vector<CWalletTx>& txs)
{
    int32_t min_version = 0;
    if (batch->ReadRecord(DBKeys::MINVERSION, min_version) && min_version > KnownFeatureLevels.front()) {
        return DBErrors::NeedsNewerVersion;
    }
    const auto log = [](const std::string& error) { LogFormatted("%s\n", error); };
    try {
        const bool walked = WalkRecords(*batch, [&](CDataStream& key, CDataStream& value) {
            std::string kind;
            key >> kind;
            if (kind != DBKeys::TX) return;
            uint256 id;
            key >> id;
            ids.push_back(id);
            txs.emplace_back();
            value >> txs.back();
        }, log);
        if (!walked) return DBErrors::Corrupted;
    } catch (const std::exception&) {
        return DBErrors::Corrupted;
    }
    return DBErrors::Loaded;
}

DBErrors WalletBatch::DeleteSelectedTxs(std::vector<uint256>& selected, std::vector<uint256>& deleted)
{
    std::vector<uint256> stored;
    std::vector<CWalletTx> stored_txs;
    const DBErrors listed = ListStoredTxs(stored, stored_txs);
    if (listed != DBErrors::Loaded) return listed;

    std::sort(stored.begin(), stored.end());
    std::sort(selected.begin(), selected.end());

    bool failed = false;
    auto want = selected.begin();
    for (const uint256& id : stored) {
        while (want != selected.end() && *want < id) ++want;
        if (want == selected.end()) break;
        if (*want == id) {
            if (!EraseTx(id)) {
                LogCategoryFormatted(RADuz::WALLETDB, "Transaction was found for deletion but returned database error: %s\n",
                                     id.ToHexText());
                failed = true;
            }
            deleted.push_back(id);
        }
    }
    return failed ? DBErrors::Corrupted : DBErrors::Loaded;
}

ScriptPubKeyMan* CWallet::ScriptPubKeyManForAddress(const DestinationAddr& address) const
{
    AssertLockHeld(m_wallet_mutex);
    SignatureData sigdata;
    for (const auto& [id, manager] : m_key_managers) {
        if (manager->CanSolveScript(address, sigdata)) return manager.get();
    }
    return nullptr;
}

std::set<ScriptPubKeyMan*> CWallet::ScriptPubKeyMansForAddress(const DestinationAddr& address, SignatureData& sigdata) const
{
    AssertLockHeld(m_wallet_mutex);
    std::set<ScriptPubKeyMan*> managers;
    for (const auto& [id, manager] : m_key_managers) {
        if (manager->CanSolveScript(address, sigdata)) managers.insert(manager.get());
    }
    return managers;
}

size_t CWallet::CountExternalPoolKeys() const
{
    AssertLockHeld(m_wallet_mutex);
    size_t count = 0;
    for (const ScriptPubKeyMan* manager : ActiveScriptPubKeyMans()) count += manager->CountExternalPoolKeys();
    return count;
}

std::set<CTxDestination> CWallet::AddressesWithLabel(const std::string& label) const
{
    LOCK(m_wallet_mutex);
    std::set<CTxDestination> found;
    for (const auto& [dest, entry] : m_address_book) {
        if (!entry.is_change && entry.label == label) found.insert(dest);
    }
    return found;
}

bool CWallet::NewChangeDestination(OutputType type, CTxDestination& dest, bilingual_str& error)
{
    LOCK(m_wallet_mutex);
    error.clear();
    ReserveDestination reserved(this, type);
    if (!reserved.Obtain(dest, true)) {
        error = m_database->WriteFailed() ? TranslateText(WALLET_WRITE_FAILED) : TranslateText("Error: Keypool ran out, please call keypoolrefill first");
        return false;
    }
    reserved.KeepReserved();
    return true;
}

DBErrors CWallet::RemoveSelectedTxs(std::vector<uint256>& to_remove, std::vector<uint256>& removed)
{
    AssertLockHeld(m_wallet_mutex);
    DBErrors result;
    {
        WalletBatch batch(*m_database, true);
        result = batch.DeleteSelectedTxs(to_remove, removed);
    }
    for (const uint256& id : removed) {
        const auto it = mapWallet.find(id);
        Assert(it != mapWallet.end());
        CWalletTx& wtx = it->second;
        if (wtx.m_ordered_entry) {
            m_ordered_txs.erase(*wtx.m_ordered_entry);
            wtx.m_ordered_entry.reset();
        }
        // Other records spending the same outputs keep their entries: they
        // still conflict with each other.
        for (const CTxInput& input : wtx.AllInputs()) {
            auto [first, last] = m_spends.equal_range(input.GetIndex());
            while (first != last) {
                if (first->second == id) {
                    first = m_spends.erase(first);
                } else {
                    ++first;
                }
            }
        }
        mapWallet.erase(it);
        BalanceStateChanged();
        NotifyTransactionChanged(this, id, CT_DELETED);
    }
    if (result == DBErrors::NeedsRewrite) {
        if (m_database->Rewrite("\x04pool")) {
            for (const auto& [mid, manager] : m_key_managers) manager->ClearAfterRewrite();
        }
    }
    if (result == DBErrors::Loaded) ClearTxAmountCaches();
    return result;
}

void ResendAllWalletTransactions()
{
    for (const std::shared_ptr<CWallet>& wallet : ListLoadedWallets()) wallet->ResendWalletTransactions();
}

} // namespace wallet
