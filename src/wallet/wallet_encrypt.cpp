// Encrypting a wallet under a passphrase, unlocking and locking it, changing
// the passphrase, and the calibration of the passphrase derivation.
#include <wallet/wallet.h>

#include <mw/wallet/Keychain.h>
#include <random.h>
#include <wallet/crypter.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/mweb_wallet.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace wallet {

namespace {

//! The feature level that introduced encrypted wallets.
constexpr int FEATURE_ENCRYPTION = 40000;

//! A rate estimate truncated to an unsigned 32-bit count; a negative or 0 ms run gives 0.
uint32_t TruncateCount(double value)
{
    if (!(value > 0)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(std::min(value, 1.8e19)));
}

/**
 * Encryption failed after the key managers may have replaced keys in memory
 * while the file still holds them in the clear. The new master key stays
 * registered but can no longer be opened, so the wallet reads as encrypted
 * and locked for good: nothing more is written or signed with it. The node is
 * stopped so that the unencrypted file is loaded again.
 */
bool AbandonEncryption(CWallet& wallet, uint32_t id, const std::string& reason) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    CMasterKey& sealed = wallet.m_master_keys.at(id);
    sealed.vchEncryptedKey.clear();
    const std::string message = "Wallet encryption failed (" + reason + "); the wallet file was left unencrypted and the wallet must be loaded again";
    wallet.WalletLogPrintf("%s\n", message);
    if (wallet.m_chain) wallet.m_chain->fatalError(wallet.DisplayName() + " " + message);
    return false;
}

/**
 * Writes every MWEB coin that carries a spend key again without it, as an
 * "mweb_coin" record and inside its "tx" record. The coins in memory keep
 * their keys.
 */
bool StoreCoinsWithoutSpendKeys(CWallet& wallet, WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // The new master key is registered already, so the stored forms leave the spend keys out.
    for (const auto& [output_id, coin] : wallet.m_mweb_wallet->Coins()) {
        if (coin.spend_key && !batch.StoreMWEBCoin(wallet.m_mweb_wallet->StoredForm(coin))) return false;
    }
    for (auto& [hash, wtx] : wallet.mapWallet) {
        if (!wtx.m_mweb_info || !wtx.m_mweb_info->coin || !wtx.m_mweb_info->coin->spend_key) continue;
        if (!wallet.m_mweb_wallet->StoreTxRecord(batch, wtx)) return false;
    }
    return true;
}

} // namespace

unsigned int CWallet::CalibrateDeriveIterations(const SecureString& passphrase, const std::vector<unsigned char>& salt,
                                                unsigned int method, std::optional<unsigned int> current_rounds) const
{
    WalletCrypter crypter;
    const auto timed = [&](unsigned int rounds) {
        const int64_t start = m_crypt_clock_ms();
        crypter.DeriveKeyFromPassphrase(passphrase, salt, rounds, method);
        return double(m_crypt_clock_ms() - start);
    };
    uint32_t first;
    if (current_rounds) {
        const double elapsed = timed(*current_rounds);
        first = elapsed > 0 ? TruncateCount(100 / elapsed * *current_rounds) : 0;
    } else {
        const double elapsed = timed(MIN_DERIVE_ITERATIONS);
        first = elapsed > 0 ? TruncateCount(2500000 / elapsed) : 0;
    }
    const double elapsed = timed(first);
    const uint32_t second = elapsed > 0 ? TruncateCount(uint32_t(first * 100U) / elapsed) : 0;
    const uint32_t sum = first + second;
    return sum > 49999 ? sum / 2 : MIN_DERIVE_ITERATIONS;
}

bool CWallet::EncryptWallet(const SecureString& passphrase)
{
    if (HasMasterKeys()) return false;

    CKeyingMaterial material(WALLET_CRYPTO_KEY_SIZE);
    FillStrongRandomBytes(material.data(), WALLET_CRYPTO_KEY_SIZE);
    CMasterKey master;
    master.vchKeySalt.resize(WALLET_CRYPTO_SALT_SIZE);
    FillStrongRandomBytes(master.vchKeySalt.data(), WALLET_CRYPTO_SALT_SIZE);
    master.nDeriveMethod = 0;
    master.nDeriveIterations = CalibrateDeriveIterations(passphrase, master.vchKeySalt, master.nDeriveMethod, std::nullopt);
    WalletLogPrintf("Encrypting Wallet with an nDeriveIterations of %i\n", master.nDeriveIterations);
    {
        WalletCrypter crypter;
        if (!crypter.DeriveKeyFromPassphrase(passphrase, master.vchKeySalt, master.nDeriveIterations, master.nDeriveMethod)) return false;
        if (!crypter.EncryptBytes(material, master.vchEncryptedKey)) return false;
    }

    {
        LOCK(m_wallet_mutex);
        const uint32_t id = ++m_master_key_max_id;
        m_master_keys[id] = master;
        // Until the keys change in memory a failure can simply be undone.
        const auto undo = [&] {
            m_master_keys.erase(id);
            --m_master_key_max_id;
            return false;
        };
        {
            WalletBatch batch(*m_database);
            if (!batch.BeginAtomicWrite()) {
                WalletLogPrintf("Wallet encryption could not begin its database transaction\n");
                return undo();
            }
            // Without its master key record the encrypted keys could never be opened.
            if (!batch.StoreMasterKey(id, master) || !StoreCoinsWithoutSpendKeys(*this, batch)) {
                batch.AbortAtomicWrite();
                WalletLogPrintf("Wallet encryption could not write the master key or the MWEB coins\n");
                return undo();
            }
            for (const auto& [manager_id, manager] : m_key_managers) {
                if (!manager->EncryptKeys(material, &batch)) {
                    batch.AbortAtomicWrite();
                    return AbandonEncryption(*this, id, "a key manager could not encrypt its keys");
                }
            }
            RaiseMinVersion(FEATURE_ENCRYPTION, &batch);
            if (!batch.CommitAtomicWrite()) {
                batch.AbortAtomicWrite();
                return AbandonEncryption(*this, id, "the database transaction did not commit");
            }
        }

        // Ends locked; the unlock in between loads and checks the keys under the new master key.
        LockWallet();
        UnlockWithPassphrase(passphrase);
        LockWallet();

        // Write the file afresh so that no page of it keeps a key in the clear. The
        // environment starts afresh first: a copy built in a cache that held the
        // plain keys would carry them along in the unused space of its pages.
        m_database->ReloadEnvironment();
        m_database->Rewrite();
        m_database->ReloadEnvironment();
    }
    NotifyStatusChanged(this);
    return true;
}

bool CWallet::UnlockWithPassphrase(const SecureString& passphrase, bool accept_no_keys)
{
    LOCK(m_wallet_mutex);
    // The records the first unlock rewrites (key checksums, key origins) go
    // to the file as one run: one transaction with one sync, not one per record.
    DurableRun run(*m_database);
    for (const auto& [id, master] : m_master_keys) {
        CKeyingMaterial material;
        {
            WalletCrypter crypter;
            if (!crypter.DeriveKeyFromPassphrase(passphrase, master.vchKeySalt, master.nDeriveIterations, master.nDeriveMethod)) return false;
            if (!crypter.DecryptBytes(master.vchEncryptedKey, material)) continue;
        }
        if (!UnlockWithKey(material, accept_no_keys)) continue;
        UpgradeKeyOrigins();
        if (ScriptPubKeyMan* mweb = ActiveScriptPubKeyMan(OutputType::MWEB, false)) {
            mweb->LoadMWEBKeychain();
            m_mweb_wallet->CompleteCoinsAfterUnlock();
        }
        return true;
    }
    return false;
}

bool CWallet::UnlockWithKey(const CKeyingMaterial& material, bool accept_no_keys)
{
    {
        LOCK(m_wallet_mutex);
        for (const auto& [id, manager] : m_key_managers) {
            if (!manager->CheckDecryptionKey(material, accept_no_keys)) return false;
        }
        m_master_key = material;
        BalanceStateChanged();
    }
    NotifyStatusChanged(this);
    return true;
}

bool CWallet::LockWallet()
{
    if (!HasMasterKeys()) return false;
    {
        LOCK(m_wallet_mutex);
        CKeyingMaterial().swap(m_master_key);
        BalanceStateChanged();
        if (ScriptPubKeyMan* mweb = ActiveScriptPubKeyMan(OutputType::MWEB, false)) {
            if (const auto& keychain = mweb->MWEBKeychain()) keychain->WipeSpendSecret();
        }
        if (LegacyScriptPubKeyMan* legacy = FindLegacyScriptPubKeyMan()) legacy->ForgetChainKeys();
    }
    NotifyStatusChanged(this);
    return true;
}

bool CWallet::ReplacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase)
{
    const bool was_locked = IsWalletLocked();
    LOCK(m_wallet_mutex);
    // What the change writes (the key checksums of a first unlock, the master
    // key) goes to the file as one run: one transaction with one sync.
    DurableRun run(*m_database);
    if (HasMasterKeys()) LockWallet();
    for (auto& entry : m_master_keys) {
        const uint32_t id = entry.first;
        CMasterKey& master = entry.second;
        CKeyingMaterial material;
        {
            WalletCrypter crypter;
            if (!crypter.DeriveKeyFromPassphrase(old_passphrase, master.vchKeySalt, master.nDeriveIterations, master.nDeriveMethod) ||
                !crypter.DecryptBytes(master.vchEncryptedKey, material)) {
                return false;
            }
        }
        if (!UnlockWithKey(material)) continue;

        const CMasterKey previous = master;
        // On failure the key in memory stays the one the file holds.
        const auto restore = [&] {
            master = previous;
            if (was_locked) LockWallet();
            return false;
        };
        master.nDeriveIterations = CalibrateDeriveIterations(new_passphrase, master.vchKeySalt, master.nDeriveMethod, master.nDeriveIterations);
        WalletLogPrintf("Wallet passphrase changed to an nDeriveIterations of %i\n", master.nDeriveIterations);
        {
            WalletCrypter crypter;
            if (!crypter.DeriveKeyFromPassphrase(new_passphrase, master.vchKeySalt, master.nDeriveIterations, master.nDeriveMethod) ||
                !crypter.EncryptBytes(material, master.vchEncryptedKey)) {
                return restore();
            }
        }
        bool stored;
        {
            WalletBatch batch(*m_database);
            stored = bool(batch.StoreMasterKey(id, master));
        }
        if (!stored || !run.End()) {
            WalletLogPrintf("Wallet passphrase change could not write the master key; the old passphrase stays\n");
            return restore();
        }
        if (was_locked) LockWallet();
        return true;
    }
    return false;
}

void CWallet::UpgradeKeyOrigins()
{
    LOCK(m_wallet_mutex);
    if (IsWalletLocked() || IsWalletFlagSet(WALLET_FLAG_KEY_ORIGIN_METADATA)) return;
    if (LegacyScriptPubKeyMan* legacy = FindLegacyScriptPubKeyMan()) {
        legacy->UpgradeKeyOrigins();
        SetWalletFlag(WALLET_FLAG_KEY_ORIGIN_METADATA);
    }
}

} // namespace wallet
