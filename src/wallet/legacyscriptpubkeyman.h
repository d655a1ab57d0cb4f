// The key manager of non-descriptor wallets: one key store for every output
// type, an HD chain with receive, change and MWEB purposes, key pools ahead of
// use, and the MWEB keychain made from the HD seed.
#ifndef VORN_WALLET_LEGACYSCRIPTPUBKEYMAN_H
#define VORN_WALLET_LEGACYSCRIPTPUBKEYMAN_H

#include <key.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/wallet/Keychain.h>
#include <mw/wallet/KeychainOwner.h>
#include <outputtype.h>
#include <pubkey.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <support/allocators/secure.h>
#include <support/cleanse.h>
#include <sync.h>
#include <wallet/crypter.h>
#include <wallet/records.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>

#include <coins.h>
#include <psbt.h>
#include <script/sign.h>
#include <util/translation.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wallet {

/** Wallet versions the legacy manager tests besides FEATURE_HD_SPLIT. */
static constexpr int FEATURE_LEVEL_COMPRESSED_KEYS = 60000;
static constexpr int FEATURE_LEVEL_HD = 130000;
static constexpr int FEATURE_LEVEL_PRE_SPLIT_KEYPOOL = 169900;
static constexpr int FEATURE_LEVEL_LATEST = 210000;

/** The counter of a chain for a purpose; any other purpose is a broken invariant. */
uint32_t GetChainCounter(const CHDChain& chain, KeyPurpose purpose);
uint32_t& GetChainCounter(CHDChain& chain, KeyPurpose purpose);

/** What a script test concludes; a larger value wins when findings are combined. */
enum class OwnershipResult {
    NOT_OWNED = 0,
    WATCHED = 1,
    SPENDABLE = 2,
    INVALID = 3,
};

/** Where the script under test sits. */
enum class NestingLevel {
    TOP_LEVEL = 0,
    IN_P2SH = 1,
    IN_WITNESS_V0 = 2,
};

class LegacyScriptPubKeyMan;

/** How far the manager can spend or watch a script. */
OwnershipResult ClassifyOwnership(const LegacyScriptPubKeyMan& keystore, const CScript& script, NestingLevel level, bool recurse);

/** The public key pushed by a bare pay-to-pubkey script. */
bool ExtractBarePubKey(const CScript& script, CPubKey& pubkey);

/** The creation time of the oldest entry of a pool, or now for an empty pool. */
int64_t GetOldestKeyTimeInPool(const std::set<int64_t>& pool, WalletBatch& batch);

/**
 * Whether every public key is its private key's: one pair signs and verifies,
 * all pairs together pass a random linear combination. Empty is true.
 */
bool KeysMatchSecrets(const std::vector<std::pair<const CKey*, const CPubKey*>>& pairs);

/** The ids of every key an address involves, as far as the provider can tell. */
std::vector<CKeyID> KeyIdsOfAddress(const DestinationAddr& address, const SigningProvider& provider);

class LegacyScriptPubKeyMan : public ScriptPubKeyMan, public FillableSigningProvider, public mw::KeychainOwner
{
public:
    using WatchOnlySet = std::set<CScript>;
    using WatchKeyMap = std::map<CKeyID, CPubKey>;
    using CryptedKeyMap = std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>>;

    explicit LegacyScriptPubKeyMan(WalletStorage& storage);
    ~LegacyScriptPubKeyMan() override;

    //! The key-store lock, taken by the wallet around imports and key listings (after m_wallet_mutex).
    using FillableSigningProvider::m_key_store_mutex;

    // Key manager interface.
    bool GetNewDestination(OutputType type, CTxDestination& dest, std::string& error) override;
    isminetype IsMine(const DestinationAddr& address) const override;
    bool CheckDecryptionKey(const CKeyingMaterial& master_key, bool accept_no_keys = false) override;
    bool EncryptKeys(const CKeyingMaterial& master_key, WalletBatch* batch) override;
    bool ReserveNewDestination(OutputType type, bool internal, CTxDestination& address, int64_t& index, CKeyPool& keypool) override;
    void KeepDestination(int64_t index, const OutputType& type) override;
    void ReleaseDestination(int64_t index, KeyPurpose purpose, const CTxDestination& dest) override;
    util::Result<void> TopUp(unsigned int size = 0) override;
    size_t PoolDestinationCount(OutputType type, bool internal) const override;
    /** The top-up itself; a failed write throws WalletWriteError. */
    util::Result<void> TopUpPool(unsigned int size);
    void MarkUnusedAddresses(const DestinationAddr& address) override;
    bool SetupKeyGeneration(bool force = false) override;
    bool HasHDSeed() const override;
    bool CanHandOutAddresses(KeyPurpose purpose) const override;
    bool Upgrade(int prev_version, int new_version, bilingual_str& error) override;
    bool HoldsPrivateKeys() const override;
    void ClearAfterRewrite() override;
    int64_t OldestPoolKeyTime() const override;
    size_t CountExternalPoolKeys() const override;
    unsigned int KeyPoolEntryCount() const override;
    int64_t EarliestKeyTime() const override;
    std::unique_ptr<CKeyMetadata> FindKeyMetadata(const CTxDestination& dest) const override;
    std::unique_ptr<SigningProvider> MakeSolvingProvider(const DestinationAddr& address) const override;
    bool CanSolveScript(const DestinationAddr& address, SignatureData& sigdata) const override;
    bool SignInputs(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash, std::map<int, std::string>& input_errors) const override;
    SigningResult SignMessageForDestination(const std::string& message, const PKHash& pkhash, std::string& str_sig) const override;
    TransactionError FillPartialTransaction(PartiallySignedTransaction& psbt, int sighash_type = 1, bool sign = true, bool bip32derivs = false, int* n_signed = nullptr) const override;
    uint256 ManagerId() const override;
    void SetInternalFlag(bool internal) override;
    void LoadMWEBKeychain() override;

    // Key store (the signing-provider view).
    bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) override;
    bool HasKey(const CKeyID& address) const override;
    bool LookupKey(const CKeyID& address, CKey& keyOut) const override;
    bool LookupPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const override;
    bool AddCScript(const CScript& redeemScript) override;
    bool LookupKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const override;
    std::set<CKeyID> ListKeyIds() const override;

    // Record loading, once per record.
    bool LoadKey(const CKey& key, const CPubKey& pubkey);
    bool LoadCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret, bool checksum_valid);
    void LoadKeyMeta(const CKeyID& keyID, const CKeyMetadata& metadata);
    void LoadScriptMeta(const ScriptId& script_id, const CKeyMetadata& metadata);
    bool LoadWatchScript(const CScript& dest);
    bool LoadCScript(const CScript& redeemScript);
    void RestorePoolEntry(int64_t nIndex, const CKeyPool& keypool);
    void RestoreHDChain(const CHDChain& chain);
    /** Called after all records: some key, encrypted key or watched script has no metadata. */
    void UpdateEarliestKeyTime(int64_t nCreateTime);

    // Keys and metadata.
    bool AddKeyPubKeyWithDB(WalletBatch& batch, const CKey& key, const CPubKey& pubkey) EXCLUSIVE_LOCKS_REQUIRED(m_key_store_mutex);
    bool AddCryptedKeyWithDB(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret);
    util::Result<void> StoreKeyOrigin(WalletBatch& batch, const CPubKey& pubkey, const KeyOriginInfo& info);

    // Scripts and watch-only.
    bool AddRedeemScriptWithDB(WalletBatch& batch, const CScript& redeemScript);
    void LearnRelatedScripts(const CPubKey& key, OutputType type);
    void LearnWrappedScripts(const CPubKey& key);
    bool AddWatchScript(const CScript& dest);
    bool AddWatchScript(const CScript& dest, int64_t nCreateTime);
    bool AddWatchScriptWithDB(WalletBatch& batch, const CScript& dest);
    bool AddWatchScriptWithDB(WalletBatch& batch, const CScript& dest, int64_t create_time);
    bool DropWatchOnlyScript(const CScript& dest);
    bool IsWatchedScript(const CScript& dest) const;
    bool HasWatchOnlyScripts() const;
    bool LookupWatchPubKey(const CKeyID& address, CPubKey& pubkey_out) const;

    // Imports, each through one batch.
    bool ImportRedeemScripts(const std::set<CScript> scripts, int64_t timestamp);
    bool ImportPrivKeys(const std::map<CKeyID, CKey>& privkey_map, int64_t timestamp);
    bool ImportPublicKeys(const std::vector<CKeyID>& ordered_pubkeys, const std::map<CKeyID, CPubKey>& pubkey_map,
                          const std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>>& key_origins, bool add_keypool,
                          bool internal, int64_t timestamp);
    bool ImportOutputScripts(const std::set<DestinationAddr>& addresses, bool have_solving_data, int64_t timestamp);

    // HD chain and seeds.
    CPubKey GenerateNewSeed();
    CPubKey DeriveNewSeed(const CKey& key);
    void InstallHDSeed(const CPubKey& key);
    void AddHDChain(const CHDChain& chain);
    void AddInactiveHDChain(const CHDChain& chain);
    CHDChain GetHDChain() const
    {
        LOCK(m_key_store_mutex);
        return m_active_hd_chain;
    }
    bool CanMakeKeys() const;
    CPubKey GenerateNewKey(WalletBatch& batch, CHDChain& hd_chain, KeyPurpose purpose) EXCLUSIVE_LOCKS_REQUIRED(m_key_store_mutex);
    /** GenerateNewKey for each purpose in turn, with one check of all keys before any is stored and one write of the chain. */
    std::vector<CPubKey> GenerateNewKeys(WalletBatch& batch, CHDChain& hd_chain, const std::vector<KeyPurpose>& purposes) EXCLUSIVE_LOCKS_REQUIRED(m_key_store_mutex);
    void UpgradeKeyOrigins();

    /** The scan secret of the wallet's stealth addresses; all zero when there is none. */
    SecretKey CurrentScanSecret() const;

    // Key pools.
    bool NewKeyPool();
    void MarkPreSplitKeys() EXCLUSIVE_LOCKS_REQUIRED(m_key_store_mutex);
    void MarkReserveKeysAsUsed(int64_t keypool_id) EXCLUSIVE_LOCKS_REQUIRED(m_key_store_mutex);
    bool TopUpInactiveChain(const CKeyID& seed_id, int64_t index, KeyPurpose purpose);
    void AddKeypoolPubkeyWithDB(const CPubKey& pubkey, KeyPurpose purpose, WalletBatch& batch);
    bool ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPool& keypool, KeyPurpose purpose);
    bool TakePoolKey(CPubKey& result, OutputType type, bool internal);

    // Keychain owner: the MWEB keychain asks for these.
    bool FindMwebAddressIndex(const StealthAddress& address, std::optional<uint32_t>& mweb_index) const override;
    bool GetMwebPrivateKey(const mw::KeyId& key_id, mw::LockedSecret& key) const override;

    uint64_t RemovalCount() const override
    {
        LOCK(m_key_store_mutex);
        return m_removals;
    }

    /** The scripts watched without a key; for listings and tests. */
    WatchOnlySet GetWatchOnly() const
    {
        LOCK(m_key_store_mutex);
        return setWatchScripts;
    }
    /** Copies of the pool index sets, in the order external, change, pre-split, MWEB. */
    std::vector<std::set<int64_t>> PoolSets() const;
    /** True when the key waits in one of the key pools (external, change, pre-split or MWEB). */
    bool IsPoolKey(const CKeyID& key_id) const;
    /** The metadata kept for a key; false when there is none. */
    bool GetKeyMetadata(const CKeyID& key_id, CKeyMetadata& metadata) const;
    /** The metadata kept for a script; false when there is none. */
    bool GetScriptMetadata(const ScriptId& script_id, CKeyMetadata& metadata) const;

    /** Forgets the chain keys kept for deriving new keys (wiping them); a locked wallet keeps none. */
    void ForgetChainKeys();
    /** Whether chain keys are kept. */
    bool HoldsChainKeys() const;

private:
    /**
     * The chain keys derived from one seed, so that each new key costs a
     * single child derivation. Kept in locked memory; chain codes are wiped
     * on release.
     */
    struct DerivationCache {
        CKeyID seed_id;
        unsigned char fingerprint[4]{};
        std::optional<CExtKey> chains[2]; // external, internal

        ~DerivationCache()
        {
            for (auto& chain : chains) {
                if (chain) memory_cleanse(chain->chaincode.begin(), chain->chaincode.size());
            }
        }
    };

    bool AddKeyPubKeyToStore(const CKey& key, const CPubKey& pubkey) EXCLUSIVE_LOCKS_REQUIRED(m_key_store_mutex);
    bool AddCryptedKeyInner(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret);
    bool AddWatchOnlyToMemory(const CScript& dest);
    bool DropWatchOnlyScriptWithDB(WalletBatch& batch, const CScript& dest);
    /** A new key made, not yet checked or stored. */
    struct NewKey {
        CKey secret;
        CPubKey pubkey;
        CKeyMetadata metadata;
    };
    /** Derives the next key of the chain for the purpose (a random key without a seed); advances the chain in memory only. */
    void DeriveNewChildKey(CKeyMetadata& metadata, CKey& secret, CPubKey& pubkey, CHDChain& hd_chain, KeyPurpose purpose) EXCLUSIVE_LOCKS_REQUIRED(m_key_store_mutex);
    void MakeNewKey(NewKey& key, CHDChain& hd_chain, KeyPurpose purpose) EXCLUSIVE_LOCKS_REQUIRED(m_key_store_mutex);
    /** Writes the chain when it is the active one and raises the version for compressed keys. */
    void StoreChainOfNewKeys(WalletBatch& batch, const CHDChain& hd_chain) EXCLUSIVE_LOCKS_REQUIRED(m_key_store_mutex);
    void StoreNewKey(WalletBatch& batch, const NewKey& key) EXCLUSIVE_LOCKS_REQUIRED(m_key_store_mutex);
    int64_t NowTime() const;
    /** Forgets found ownership that new keys or scripts may change; with removed, all of it. */
    void OwnershipMayChange(bool removed) EXCLUSIVE_LOCKS_REQUIRED(m_key_store_mutex);

    struct FoundOwnership {
        isminetype mine;
        uint64_t generation;
    };

    bool fAllKeysVerified GUARDED_BY(m_key_store_mutex){true};
    WalletBatch* m_pending_batch GUARDED_BY(m_key_store_mutex){nullptr};

    CryptedKeyMap mapEncryptedKeys GUARDED_BY(m_key_store_mutex);
    //! The public key of each entry of key_map, derived once when the key was added.
    std::map<CKeyID, CPubKey> m_plain_pubkeys GUARDED_BY(m_key_store_mutex);
    //! Ownership found per own or watched output script. Holding keys only
    //! grows until a watched script is dropped, so a spendable finding stays
    //! true; a watched one holds for the generation it was made in.
    mutable std::unordered_map<CScript, FoundOwnership, SaltedScriptHasher> m_found_ownership GUARDED_BY(m_key_store_mutex);
    uint64_t m_ownership_generation GUARDED_BY(m_key_store_mutex){0};
    //! Counts the changes that took keys, scripts or watched scripts away.
    uint64_t m_removals GUARDED_BY(m_key_store_mutex){0};
    WatchOnlySet setWatchScripts GUARDED_BY(m_key_store_mutex);
    WatchKeyMap mapWatchPubKeys GUARDED_BY(m_key_store_mutex);

    int64_t nEarliestKeyTime GUARDED_BY(m_key_store_mutex){0};
    //! The chain keys of the last seed derived from (at most one entry), kept in locked memory until the wallet locks.
    std::vector<DerivationCache, LockedMemoryAllocator<DerivationCache>> m_chain_keys GUARDED_BY(m_key_store_mutex);
    //! The master key fingerprint of each seed used, for key origins.
    std::map<CKeyID, std::array<unsigned char, 4>> m_seed_fingerprints GUARDED_BY(m_key_store_mutex);

    CHDChain m_active_hd_chain GUARDED_BY(m_key_store_mutex);
    std::map<CKeyID, CHDChain> m_inactive_chains GUARDED_BY(m_key_store_mutex);

    std::set<int64_t> setExternalKeyPool GUARDED_BY(m_key_store_mutex);
    std::set<int64_t> setChangeKeyPool GUARDED_BY(m_key_store_mutex);
    std::set<int64_t> set_pre_split_keypool GUARDED_BY(m_key_store_mutex);
    std::set<int64_t> set_mweb_keypool GUARDED_BY(m_key_store_mutex);
    int64_t m_max_keypool_index GUARDED_BY(m_key_store_mutex){0};
    std::map<CKeyID, int64_t> m_pool_index_of_key GUARDED_BY(m_key_store_mutex);
    std::map<int64_t, CKeyID> m_index_to_reserved_key GUARDED_BY(m_key_store_mutex);

public:
    std::map<CKeyID, CKeyMetadata> mapKeyMeta GUARDED_BY(m_key_store_mutex);
    std::map<ScriptId, CKeyMetadata> m_script_meta GUARDED_BY(m_key_store_mutex);
};

/** A provider over a legacy manager that solves scripts but never gives out private keys. */
class LegacySigningProvider : public SigningProvider
{
public:
    explicit LegacySigningProvider(const LegacyScriptPubKeyMan& spk_man) : m_spk_man(spk_man) {}
    ~LegacySigningProvider() override = default;

    bool LookupScript(const ScriptId& scriptid, CScript& script) const override { return m_spk_man.LookupScript(scriptid, script); }
    bool HasScript(const ScriptId& scriptid) const override { return m_spk_man.HasScript(scriptid); }
    bool LookupPubKey(const CKeyID& address, CPubKey& pubkey) const override { return m_spk_man.LookupPubKey(address, pubkey); }
    bool LookupKey(const CKeyID&, CKey&) const override { return false; }
    bool HasKey(const CKeyID&) const override { return false; }
    bool LookupKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const override { return m_spk_man.LookupKeyOrigin(keyid, info); }

private:
    const LegacyScriptPubKeyMan& m_spk_man;
};

} // namespace wallet

#endif // VORN_WALLET_LEGACYSCRIPTPUBKEYMAN_H
