// Imports of keys, scripts and watched output scripts, handed to the wallet's
// legacy key manager under its key-store lock; a descriptor wallet has none.
#include <script/standard.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

namespace wallet {

bool CWallet::ImportPrivateKeys(const std::map<CKeyID, CKey>& privkey_map, int64_t timestamp)
{
    AssertLockHeld(m_wallet_mutex);
    // What the wallet owns may grow: the balances are computed again.
    BalanceStateChanged();
    LegacyScriptPubKeyMan* spk_man = FindLegacyScriptPubKeyMan();
    if (!spk_man) return false;
    LOCK(spk_man->m_key_store_mutex);
    return spk_man->ImportPrivKeys(privkey_map, timestamp);
}

bool CWallet::ImportPublicKeys(const std::vector<CKeyID>& ordered_pubkeys, const std::map<CKeyID, CPubKey>& pubkey_map,
                               const std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>>& key_origins, bool add_keypool,
                               bool internal, int64_t timestamp)
{
    AssertLockHeld(m_wallet_mutex);
    // What the wallet owns may grow: the balances are computed again.
    BalanceStateChanged();
    LegacyScriptPubKeyMan* spk_man = FindLegacyScriptPubKeyMan();
    if (!spk_man) return false;
    LOCK(spk_man->m_key_store_mutex);
    return spk_man->ImportPublicKeys(ordered_pubkeys, pubkey_map, key_origins, add_keypool, internal, timestamp);
}

bool CWallet::ImportRedeemScripts(const std::set<CScript>& scripts, int64_t timestamp)
{
    AssertLockHeld(m_wallet_mutex);
    // What the wallet owns may grow: the balances are computed again.
    BalanceStateChanged();
    LegacyScriptPubKeyMan* spk_man = FindLegacyScriptPubKeyMan();
    if (!spk_man) return false;
    LOCK(spk_man->m_key_store_mutex);
    return spk_man->ImportRedeemScripts(scripts, timestamp);
}

bool CWallet::ImportOutputScripts(const std::string& label, const std::set<DestinationAddr>& scripts, bool have_solving_data,
                                  bool apply_label, int64_t timestamp)
{
    AssertLockHeld(m_wallet_mutex);
    // What the wallet owns may grow: the balances are computed again.
    BalanceStateChanged();
    LegacyScriptPubKeyMan* spk_man = FindLegacyScriptPubKeyMan();
    if (!spk_man) return false;
    LOCK(spk_man->m_key_store_mutex);
    if (!spk_man->ImportOutputScripts(scripts, have_solving_data, timestamp)) return false;
    if (apply_label) {
        WalletBatch batch(*m_database);
        for (const DestinationAddr& script : scripts) {
            CTxDestination dest;
            if (!script.ToDestination(dest) || !IsValidDestination(dest)) continue;
            // A failed label write does not undo the import.
            SetAddressBookWithBatch(batch, dest, label, "receive");
        }
    }
    return true;
}

} // namespace wallet
