// A key manager over one output descriptor: derives a window of addresses
// ahead of use, caches the derived extended public keys, keeps the private
// keys the descriptor needs (plain or sealed under the master key) and signs.
#ifndef VORN_WALLET_DESCRIPTORSCRIPTPUBKEYMAN_H
#define VORN_WALLET_DESCRIPTORSCRIPTPUBKEYMAN_H

#include <key.h>
#include <pubkey.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <sync.h>
#include <wallet/scriptpubkeyman.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace wallet {

/**
 * The scan secret of the default MWEB descriptors over master_key: the private
 * key at m/100'/coin'/0'/2' (coin 1 on the test chains, 2 on main), shared by
 * the receiving and the change manager.
 */
SecretKey DefaultMWEBScanSecret(const CExtKey& master_key);

class DescriptorScriptPubKeyMan : public ScriptPubKeyMan
{
public:
    using PlainKeyMap = std::map<CKeyID, CKey>;
    using SealedKeyMap = std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>>;

    /** A loaded or imported descriptor; the window comes later from LoadCache or TopUp. */
    DescriptorScriptPubKeyMan(WalletStorage& storage, const WalletDescriptor& descriptor)
        : ScriptPubKeyMan(storage), m_wallet_descriptor(descriptor) {}
    /** A new default manager, empty until SetupDescriptorGeneration. */
    DescriptorScriptPubKeyMan(WalletStorage& storage, bool internal)
        : ScriptPubKeyMan(storage), m_change_side(internal) {}

    mutable RecursiveMutex m_desc_mutex;

    bool GetNewDestination(OutputType type, CTxDestination& dest, std::string& error) override;
    bool TakeStoredDestination(OutputType type, CTxDestination& dest, std::string& error) override;
    isminetype IsMine(const DestinationAddr& script) const override;
    bool CheckDecryptionKey(const CKeyingMaterial& master_key, bool accept_no_keys = false) override;
    bool EncryptKeys(const CKeyingMaterial& master_key, WalletBatch* batch) override;
    bool ReserveNewDestination(OutputType type, bool internal, CTxDestination& address, int64_t& index, CKeyPool& keypool) override;
    void ReleaseDestination(int64_t index, KeyPurpose purpose, const CTxDestination& addr) override;
    util::Result<void> TopUp(unsigned int size = 0) override;
    size_t PoolDestinationCount(OutputType type, bool internal) const override;
    void MarkUnusedAddresses(const DestinationAddr& script) override;
    bool HasHDSeed() const override;
    bool CanHandOutAddresses(KeyPurpose purpose) const override;
    bool HoldsPrivateKeys() const override;
    int64_t OldestPoolKeyTime() const override;
    size_t CountExternalPoolKeys() const override;
    unsigned int KeyPoolEntryCount() const override;
    int64_t EarliestKeyTime() const override;

    std::unique_ptr<CKeyMetadata> FindKeyMetadata(const CTxDestination& dest) const override;
    std::unique_ptr<SigningProvider> MakeSolvingProvider(const DestinationAddr& script) const override;
    bool CanSolveScript(const DestinationAddr& script, SignatureData& sigdata) const override;
    bool SignInputs(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash, std::map<int, std::string>& input_errors) const override;
    SigningResult SignMessageForDestination(const std::string& message, const PKHash& pkhash, std::string& str_sig) const override;
    TransactionError FillPartialTransaction(PartiallySignedTransaction& psbt, int sighash_type = 1, bool sign = true, bool bip32derivs = false, int* n_signed = nullptr) const override;

    uint256 ManagerId() const override;
    void SetInternalFlag(bool internal) override;

    /** Builds the default descriptor of the type over master_key; false when one is already set. */
    bool SetupDescriptorGeneration(const CExtKey& master_key, OutputType type);

    /** Stores a private key of the descriptor; throws when the record cannot be written. */
    void AddDescriptorKey(const CKey& key, const CPubKey& pubkey);
    util::Result<void> AddDescriptorKeyWithDB(WalletBatch& batch, const CKey& key, const CPubKey& pubkey) EXCLUSIVE_LOCKS_REQUIRED(m_desc_mutex);
    /** Takes over those of keys that a manager of the same descriptor holds: they are stored under the same id, so no write. */
    void AdoptStoredKeys(const DescriptorScriptPubKeyMan& same_descriptor, const std::map<CKeyID, CKey>& keys);
    /** Record loading: no write. */
    bool LoadPlainKey(const CKeyID& key_id, const CKey& key);
    bool LoadSealedKey(const CKeyID& key_id, const CPubKey& pubkey, const std::vector<unsigned char>& crypted_key);
    /** The usable private keys: decrypted while the wallet is unlocked, empty while it is locked. */
    PlainKeyMap CollectKeys() const EXCLUSIVE_LOCKS_REQUIRED(m_desc_mutex);

    /** Writes the "walletdescriptor" record; throws when it cannot. */
    void WriteDescriptor();
    /** Adopts a cache of extended public keys and rebuilds the window from it. */
    void LoadCache(const DescriptorCache& cache);

    std::unique_ptr<FlatSigningProvider> ProviderForIndex(int32_t index, bool include_private) const;
    std::unique_ptr<FlatSigningProvider> ProviderForScript(const DestinationAddr& script, bool include_private) const;
    std::unique_ptr<FlatSigningProvider> ProviderForPubKey(const CPubKey& pubkey) const;

    std::vector<DestinationAddr> ListScripts() const;
    bool HoldsWalletDescriptor(const WalletDescriptor& desc) const;
    const WalletDescriptor& GetWalletDescriptor() const EXCLUSIVE_LOCKS_REQUIRED(m_desc_mutex) { return m_wallet_descriptor; }

private:
    /** ManagerId without taking the lock again. */
    uint256 IdOf() const EXCLUSIVE_LOCKS_REQUIRED(m_desc_mutex);
    /** Hands out the next index; top_up first grows the window to its size, else only an exhausted one. */
    bool HandOutDestination(OutputType type, CTxDestination& dest, std::string& error, bool top_up);
    /** Writes the descriptor record through a new batch; the write's result. */
    util::Result<void> StoreDescriptorRecord() EXCLUSIVE_LOCKS_REQUIRED(m_desc_mutex);

    WalletDescriptor m_wallet_descriptor GUARDED_BY(m_desc_mutex);
    std::map<DestinationAddr, int32_t> m_script_index GUARDED_BY(m_desc_mutex);
    std::map<CPubKey, int32_t> m_pubkey_index GUARDED_BY(m_desc_mutex);
    int32_t m_max_cached_index GUARDED_BY(m_desc_mutex){-1};
    //! Public keys and scripts of the indexes expanded so far: expanding derives child keys anew each time.
    mutable std::map<int32_t, FlatSigningProvider> m_expanded_indexes GUARDED_BY(m_desc_mutex);
    bool m_change_side GUARDED_BY(m_desc_mutex){false};
    PlainKeyMap m_plain_keys GUARDED_BY(m_desc_mutex);
    SealedKeyMap m_sealed_keys GUARDED_BY(m_desc_mutex);
    bool m_all_keys_checked GUARDED_BY(m_desc_mutex){false};

    friend class DescriptorSpkmTestAccess;
};

} // namespace wallet

#endif // VORN_WALLET_DESCRIPTORSCRIPTPUBKEYMAN_H
