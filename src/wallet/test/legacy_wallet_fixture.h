// A minimal wallet for the legacy key manager: the storage view a manager
// sees (flags, version, master key state) over a real wallet database, and a
// record loader that feeds a fresh manager from the file as wallet loading
// does. Used by the key manager tests, the crash helper and the benchmarks.
#ifndef VORN_WALLET_TEST_LEGACY_WALLET_FIXTURE_H
#define VORN_WALLET_TEST_LEGACY_WALLET_FIXTURE_H

#include <key.h>
#include <pubkey.h>
#include <random.h>
#include <streams.h>
#include <sync.h>
#include <wallet/crypter.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/records.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace wallet_test {

/** The wallet as a key manager sees it, kept in memory and mirrored to its database. */
class TestWalletStorage final : public wallet::WalletStorage
{
public:
    explicit TestWalletStorage(std::unique_ptr<wallet::WalletDatabase> db) : m_db(std::move(db)) {}

    std::string DisplayName() const override { return "[test wallet]"; }
    wallet::WalletDatabase& WalletDatabaseRef() const override { return *m_db; }
    bool IsWalletFlagSet(uint64_t flag) const override { return (m_flags & flag) != 0; }
    void ClearBlankFlag(wallet::WalletBatch& batch) override
    {
        m_flags &= ~uint64_t{wallet::WALLET_FLAG_BLANK_WALLET};
        // As the wallet does: a failed flag write is an error.
        if (!batch.StoreWalletFlags(m_flags)) throw std::runtime_error("ClearBlankFlag: writing wallet flags failed");
    }
    bool CanSupportFeature(int feature) const override
    {
        LOCK(m_wallet_mutex);
        return m_version >= feature;
    }
    void RaiseMinVersion(int version, wallet::WalletBatch* batch) override
    {
        LOCK(m_wallet_mutex);
        if (version <= m_version) return;
        m_version = version;
        if (version > 40000) {
            // As the wallet does: a failed write is logged, the version in memory stands.
            if (batch) {
                static_cast<void>(batch->StoreMinVersion(version));
            } else {
                wallet::WalletBatch own(*m_db);
                static_cast<void>(own.StoreMinVersion(version));
            }
        }
    }
    const wallet::CKeyingMaterial& MasterKeyMaterial() const override { return m_master_key; }
    bool HasMasterKeys() const override { return m_has_master_keys; }
    bool IsWalletLocked() const override
    {
        if (!m_has_master_keys) return false;
        LOCK(m_wallet_mutex);
        return m_master_key.empty();
    }
    const wallet::WalletOptions& Options() const override { return m_options; }
    bool IsStopRequested() const override { return m_stopping; }

    //! The wallet's options (its key pool size); a test may change them at any time.
    wallet::WalletOptions m_options;
    //! Whether the node counts as stopping.
    bool m_stopping{false};

    /** A new wallet: sets flags and version and writes both. */
    void Initialise(uint64_t flags, int version)
    {
        m_flags = flags;
        m_version = version;
        wallet::WalletBatch batch(*m_db);
        if (!batch.StoreWalletFlags(flags) || !batch.StoreMinVersion(version)) throw std::runtime_error("Initialise: writing the wallet failed");
    }

    /** Encrypts every key of the manager under a new master key inside one database transaction; the wallet stays unlocked. */
    bool Encrypt(wallet::LegacyScriptPubKeyMan& spkm, wallet::CKeyingMaterial& master_key_out)
    {
        master_key_out.assign(32, 0);
        FillStrongRandomBytes(master_key_out.data(), int(master_key_out.size()));
        wallet::WalletBatch batch(*m_db);
        if (!batch.BeginAtomicWrite()) return false;
        // A master key record marks the file as encrypted; its content is not read here.
        wallet::CMasterKey record;
        record.vchEncryptedKey.assign(48, 0);
        record.vchKeySalt.assign(8, 0);
        m_has_master_keys = true;
        if (!spkm.EncryptKeys(master_key_out, &batch) || !batch.StoreMasterKey(1, record)) {
            batch.AbortAtomicWrite();
            m_has_master_keys = false;
            return false;
        }
        if (!batch.CommitAtomicWrite()) return false;
        LOCK(m_wallet_mutex);
        m_master_key = master_key_out;
        return true;
    }

    void Lock()
    {
        LOCK(m_wallet_mutex);
        m_master_key.clear();
    }

    /** Unlocks when every manager accepts the key, then rebuilds the keychain. */
    bool Unlock(wallet::LegacyScriptPubKeyMan& spkm, const wallet::CKeyingMaterial& master_key)
    {
        if (!spkm.CheckDecryptionKey(master_key, false)) return false;
        {
            LOCK(m_wallet_mutex);
            m_master_key = master_key;
        }
        spkm.LoadMWEBKeychain();
        return true;
    }

    uint64_t Flags() const { return m_flags; }
    int Version() const
    {
        LOCK(m_wallet_mutex);
        return m_version;
    }
    void SetFlags(uint64_t flags) { m_flags = flags; }
    void SetVersion(int version)
    {
        LOCK(m_wallet_mutex);
        m_version = version;
    }
    void SetHasMasterKeys(bool has) { m_has_master_keys = has; }

    mutable RecursiveMutex m_wallet_mutex;

private:
    std::unique_ptr<wallet::WalletDatabase> m_db;
    uint64_t m_flags{0};
    int m_version{10500};
    bool m_has_master_keys{false};
    //! Read by the managers under the caller's wallet lock, as the wallet's own is.
    wallet::CKeyingMaterial m_master_key;
};

/** What the loader saw, for checks on the file itself. */
struct LoadSummary {
    int keys{0};
    int crypted_keys{0};
    int watch_scripts{0};
    int key_metas{0};
    int pool_entries{0};
    std::string error; //!< first record that failed to load
};

/**
 * Feeds every legacy record of the storage's database to a manager, the way
 * wallet loading does, then completes the load (earliest key time, keychain).
 */
inline LoadSummary LoadLegacyRecords(TestWalletStorage& storage, wallet::LegacyScriptPubKeyMan& spkm)
{
    using namespace wallet;
    LoadSummary summary;
    auto fail = [&](const std::string& what) {
        if (summary.error.empty()) summary.error = what;
    };
    auto batch = storage.WalletDatabaseRef().NewBatch();
    WalkRecords(*batch, [&](CDataStream& key, CDataStream& value) {
        std::string kind;
        key >> kind;
        try {
        if (kind == DBKeys::KEY) {
            CPubKey pubkey;
            key >> pubkey;
            CPrivKey priv;
            uint256 checksum;
            ReadPrivateKeyValue(value, priv, checksum);
            CKey secret;
            if (!secret.LoadDer(priv, pubkey, false) || !spkm.LoadKey(secret, pubkey)) fail("key");
            ++summary.keys;
        } else if (kind == DBKeys::CRYPTED_KEY) {
            CPubKey pubkey;
            key >> pubkey;
            std::vector<unsigned char> crypted;
            value >> crypted;
            bool checksum_valid = false;
            if (!value.empty()) {
                uint256 checksum;
                value >> checksum;
                checksum_valid = Hash(crypted) == checksum;
            }
            if (!spkm.LoadCryptedKey(pubkey, crypted, checksum_valid)) fail("ckey");
            ++summary.crypted_keys;
        } else if (kind == DBKeys::KEYMETA) {
            CPubKey pubkey;
            key >> pubkey;
            CKeyMetadata meta;
            value >> meta;
            spkm.LoadKeyMeta(pubkey.GetID(), meta);
            ++summary.key_metas;
        } else if (kind == DBKeys::WATCHMETA) {
            CScript script;
            key >> script;
            CKeyMetadata meta;
            value >> meta;
            spkm.LoadScriptMeta(ScriptId(script), meta);
            ++summary.key_metas;
        } else if (kind == DBKeys::WATCHS) {
            CScript script;
            key >> script;
            if (!spkm.LoadWatchScript(script)) fail("watchs");
            ++summary.watch_scripts;
        } else if (kind == DBKeys::CSCRIPT) {
            uint160 id;
            key >> id;
            CScript script;
            value >> script;
            if (!spkm.LoadCScript(script)) fail("cscript");
        } else if (kind == DBKeys::POOL) {
            int64_t index;
            key >> index;
            CKeyPool entry;
            value >> entry;
            spkm.RestorePoolEntry(index, entry);
            ++summary.pool_entries;
        } else if (kind == DBKeys::HDCHAIN) {
            CHDChain chain;
            value >> chain;
            spkm.RestoreHDChain(chain);
        } else if (kind == DBKeys::FLAGS) {
            uint64_t flags;
            value >> flags;
            storage.SetFlags(flags);
        } else if (kind == DBKeys::MINVERSION) {
            int32_t version;
            value >> version;
            storage.SetVersion(version);
        } else if (kind == DBKeys::MASTER_KEY) {
            storage.SetHasMasterKeys(true);
        }
        } catch (const std::exception& e) {
            fail(kind + ": " + e.what());
        }
    }, [](const std::string& error) { throw std::runtime_error(error); });
    batch.reset();
    if (summary.keys + summary.crypted_keys + summary.watch_scripts != summary.key_metas) spkm.UpdateEarliestKeyTime(1);
    spkm.LoadMWEBKeychain();
    return summary;
}

/** A wallet file with its storage and legacy manager, reopened from disk on demand. */
struct LegacyWallet {
    std::unique_ptr<TestWalletStorage> storage;
    std::unique_ptr<wallet::LegacyScriptPubKeyMan> spkm;

    LegacyWallet(std::unique_ptr<wallet::WalletDatabase> db)
        : storage(std::make_unique<TestWalletStorage>(std::move(db))),
          spkm(std::make_unique<wallet::LegacyScriptPubKeyMan>(*storage)) {}
};

} // namespace wallet_test

#endif // VORN_WALLET_TEST_LEGACY_WALLET_FIXTURE_H
