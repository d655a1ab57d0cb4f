// The legacy key manager: construction, the key store, encryption of its
// keys and key metadata. Scripts and imports, the HD chain, the key pools and
// signing live in the legacyscriptpubkeyman_*.cpp files beside this one.
#include <wallet/legacyscriptpubkeyman.h>

#include <crypto/common.h>
#include <crypto/ripemd160.h>
#include <hash.h>
#include <key_io.h>
#include <logging.h>
#include <mw/crypto/PublicKeys.h>
#include <psbt.h>
#include <random.h>
#include <script/descriptor.h>
#include <script/sign.h>
#include <support/cleanse.h>
#include <util/bip32.h>
#include <util/check.h>
#include <util/message.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>

#include <secp256k1.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

namespace wallet {

// Const overload returning the counter by value. The cast only lets it share the switch of the
// overload below, and nothing is written through it.
uint32_t GetChainCounter(const CHDChain& chain, KeyPurpose purpose)
{
    return GetChainCounter(const_cast<CHDChain&>(chain), purpose);
}

// Returns a reference into the chain, so a caller can advance the counter in place. The reference
// is valid only as long as that CHDChain object lives.
uint32_t& GetChainCounter(CHDChain& chain, KeyPurpose purpose)
{
    switch (purpose) {
    case KeyPurpose::EXTERNAL: return chain.nExternalCounter;
    case KeyPurpose::INTERNAL: return chain.nInternalCounter;
    case KeyPurpose::MWEB: return chain.nMwebCounter;
    }
    // Reached only by a value outside the three purposes. The check throws, so the return after it
    // just gives the compiler a value on this path.
    CHECK_NONFATAL(false);
    return chain.nExternalCounter;
}

LegacyScriptPubKeyMan::LegacyScriptPubKeyMan(WalletStorage& storage) : ScriptPubKeyMan(storage) {}

LegacyScriptPubKeyMan::~LegacyScriptPubKeyMan() = default;

int64_t LegacyScriptPubKeyMan::NowTime() const { return GetTime(); }

// ---------------------------------------------------------------------------
// Key store

bool LegacyScriptPubKeyMan::AddKeyPubKey(const CKey& secret, const CPubKey& pubkey)
{
    // m_key_store_mutex is taken again by functions further down this call path, such as
    // AddCryptedKeyInner, so it has to stay a recursive mutex.
    LOCK(m_key_store_mutex);
    WalletBatch batch(m_storage.WalletDatabaseRef());
    return AddKeyPubKeyWithDB(batch, secret, pubkey);
}

// Adds the key to memory first, then writes what is still owed to the database. In an encrypted
// wallet the store step has already written the encrypted record through m_pending_batch; in a
// plain wallet the record is written at the end of this method. The caller must hold
// m_key_store_mutex.
bool LegacyScriptPubKeyMan::AddKeyPubKeyWithDB(WalletBatch& batch, const CKey& secret, const CPubKey& pubkey)
{
    AssertLockHeld(m_key_store_mutex);
    CHECK_NONFATAL(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));

    // m_pending_batch carries the batch to AddCryptedKeyWithDB, which has no parameter for it. If
    // an outer caller has already set one it is kept, and that caller clears it.
    const bool set_pending = m_pending_batch == nullptr;
    if (set_pending) m_pending_batch = &batch;
    const bool stored = AddKeyPubKeyToStore(secret, pubkey);
    // Cleared before the result is looked at, so a failed store does not leave a pointer to a
    // batch that may soon be gone.
    if (set_pending) m_pending_batch = nullptr;
    if (!stored) return false;

    // A key the wallet now holds is no longer only watched. The records go
    // through the caller's batch, which may be inside a database transaction.
    const CScript p2pkh = ScriptForDestination(PKHash(pubkey));
    if (IsWatchedScript(p2pkh)) DropWatchOnlyScriptWithDB(batch, p2pkh);
    const CScript p2pk = RawPubKeyScript(pubkey);
    if (IsWatchedScript(p2pk)) DropWatchOnlyScriptWithDB(batch, p2pk);

    // Without master keys nothing has reached the database yet, so the plain record is written
    // now, along with the key's metadata.
    if (!m_storage.HasMasterKeys()) {
        // The callers' public keys are the secrets' own: the DER text takes it as it is.
        return batch.StoreKey(pubkey, PrivKeyDerWithPubKey(secret, pubkey), mapKeyMeta[pubkey.GetID()]).has_value();
    }
    m_storage.ClearBlankFlag(batch);
    return true;
}

// The plain branch changes memory only, which is what lets LoadKey use it for records that are
// already on disk. The encrypted branch does write, through AddCryptedKeyWithDB, and needs the
// wallet unlocked because the master key encrypts the secret.
bool LegacyScriptPubKeyMan::AddKeyPubKeyToStore(const CKey& key, const CPubKey& pubkey)
{
    AssertLockHeld(m_key_store_mutex);
    if (!m_storage.HasMasterKeys()) {
        // Never a plain key beside encrypted ones.
        if (!mapEncryptedKeys.empty()) return false;
        if (!FillableSigningProvider::AddKeyPubKey(key, pubkey)) return false;
        m_plain_pubkeys[pubkey.GetID()] = pubkey;
        OwnershipMayChange(false);
        return true;
    }
    if (m_storage.IsWalletLocked()) return false;

    std::vector<unsigned char> crypted;
    if (!EncryptPrivateKey(m_storage.MasterKeyMaterial(), key, pubkey, crypted)) return false;
    return AddCryptedKeyWithDB(pubkey, crypted);
}

// Memory-only half of adding an encrypted key, shared by loading and by new keys. An entry with
// the same key id is replaced.
bool LegacyScriptPubKeyMan::AddCryptedKeyInner(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    LOCK(m_key_store_mutex);
    // Plain and encrypted keys must not coexist. EncryptKeys therefore empties key_map before its
    // first call that ends here.
    CHECK_NONFATAL(key_map.empty());
    mapEncryptedKeys[vchPubKey.GetID()] = std::make_pair(vchPubKey, vchCryptedSecret);
    ImplicitWitnessScripts(vchPubKey);
    OwnershipMayChange(false);
    return true;
}

bool LegacyScriptPubKeyMan::AddCryptedKeyWithDB(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    if (!AddCryptedKeyInner(vchPubKey, vchCryptedSecret)) return false;
    LOCK(m_key_store_mutex);
    // The index operator creates default metadata when the key has none, so a record can be
    // written in either case.
    const CKeyMetadata& meta = mapKeyMeta[vchPubKey.GetID()];
    // Writing through the pending batch keeps the record in whatever transaction the caller has
    // open; a batch of its own would fall outside it.
    if (m_pending_batch) return m_pending_batch->StoreCryptedKey(vchPubKey, vchCryptedSecret, meta).has_value();
    WalletBatch batch(m_storage.WalletDatabaseRef());
    return batch.StoreCryptedKey(vchPubKey, vchCryptedSecret, meta).has_value();
}

bool LegacyScriptPubKeyMan::LoadKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(m_key_store_mutex);
    return AddKeyPubKeyToStore(key, pubkey);
}

bool LegacyScriptPubKeyMan::LoadCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret, bool checksum_valid)
{
    // A record without a valid checksum makes the next CheckDecryptionKey try every key, where it
    // would otherwise stop after the first that decrypts.
    if (!checksum_valid) {
        LOCK(m_key_store_mutex);
        fAllKeysVerified = false;
    }
    return AddCryptedKeyInner(vchPubKey, vchCryptedSecret);
}

// Answers for a locked wallet too, since only the key id is looked up. A true here does not
// promise that LookupKey can deliver the secret.
bool LegacyScriptPubKeyMan::HasKey(const CKeyID& address) const
{
    LOCK(m_key_store_mutex);
    if (!m_storage.HasMasterKeys()) return FillableSigningProvider::HasKey(address);
    return mapEncryptedKeys.count(address) > 0;
}

bool LegacyScriptPubKeyMan::LookupKey(const CKeyID& address, CKey& keyOut) const
{
    LOCK(m_key_store_mutex);
    if (!m_storage.HasMasterKeys()) return FillableSigningProvider::LookupKey(address, keyOut);

    const auto it = mapEncryptedKeys.find(address);
    if (it == mapEncryptedKeys.end()) return false;
    // An unknown key and a locked wallet both give false, so callers that must tell them apart
    // should ask HasKey as well.
    if (m_storage.IsWalletLocked()) return false;
    return DecryptPrivateKey(m_storage.MasterKeyMaterial(), it->second.second, it->second.first, keyOut);
}

// Works while locked, because public keys are kept unencrypted beside the encrypted secrets. Keys
// the wallet holds come first, then the watched ones.
bool LegacyScriptPubKeyMan::LookupPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const
{
    LOCK(m_key_store_mutex);
    if (!m_storage.HasMasterKeys()) {
        const auto it = m_plain_pubkeys.find(address);
        if (it != m_plain_pubkeys.end()) {
            vchPubKeyOut = it->second;
            return true;
        }
        return LookupWatchPubKey(address, vchPubKeyOut);
    }
    const auto it = mapEncryptedKeys.find(address);
    if (it != mapEncryptedKeys.end()) {
        vchPubKeyOut = it->second.first;
        return true;
    }
    return LookupWatchPubKey(address, vchPubKeyOut);
}

std::set<CKeyID> LegacyScriptPubKeyMan::ListKeyIds() const
{
    LOCK(m_key_store_mutex);
    if (!m_storage.HasMasterKeys()) return FillableSigningProvider::ListKeyIds();
    std::set<CKeyID> ids;
    for (const auto& entry : mapEncryptedKeys) ids.insert(entry.first);
    return ids;
}

bool LegacyScriptPubKeyMan::HoldsPrivateKeys() const
{
    LOCK(m_key_store_mutex);
    // Looks at both maps directly instead of asking for master keys, so it is right in either
    // state.
    return !key_map.empty() || !mapEncryptedKeys.empty();
}

// ---------------------------------------------------------------------------
// Encryption

bool LegacyScriptPubKeyMan::EncryptKeys(const CKeyingMaterial& master_key, WalletBatch* batch)
{
    LOCK(m_key_store_mutex);
    m_pending_batch = batch;
    if (!mapEncryptedKeys.empty()) {
        m_pending_batch = nullptr;
        return false;
    }

    OwnershipMayChange(true);
    KeyMap keys_to_encrypt;
    // Swapping empties key_map, as AddCryptedKeyInner requires, and leaves a stable local map to
    // iterate. A false return from the loop below does not put the keys back: mapEncryptedKeys
    // then holds just those done so far.
    keys_to_encrypt.swap(key_map);
    std::map<CKeyID, CPubKey> pubkeys;
    pubkeys.swap(m_plain_pubkeys);
    for (const auto& [id, key] : keys_to_encrypt) {
        const auto known = pubkeys.find(id);
        // The public key recorded when the key was added is preferred; deriving it again costs a
        // curve multiplication per key.
        const CPubKey pubkey = known != pubkeys.end() ? known->second : key.GetPubKey();
        std::vector<unsigned char> crypted;
        if (!EncryptPrivateKey(master_key, key, pubkey, crypted) || !AddCryptedKeyWithDB(pubkey, crypted)) {
            m_pending_batch = nullptr;
            return false;
        }
    }
    m_pending_batch = nullptr;
    return true;
}

namespace {

//! Keys below which the first check decrypts on the calling thread alone.
constexpr size_t PARALLEL_CHECK_MIN_KEYS = 256;
// Unsigned to match hardware_concurrency, as std::clamp needs all its arguments to have one type.
constexpr unsigned PARALLEL_CHECK_MAX_THREADS = 8;
//! Keys each thread checks between two looks at whether the node is stopping.
constexpr size_t PARALLEL_CHECK_BATCH = 64;

/**
 * Whether each encrypted key, in the map's order, decrypts under master_key
 * to the key of its public key: the checks of a first unlock, spread over
 * the processors (each check signs and verifies, the bulk of an unlock).
 */
std::optional<std::vector<char>> DecryptsInParallel(const CKeyingMaterial& master_key, const LegacyScriptPubKeyMan::CryptedKeyMap& keys,
                                                    const WalletStorage& storage)
{
    using Entry = const LegacyScriptPubKeyMan::CryptedKeyMap::value_type*;
    // Pointers into the map give the threads access by index. They stay valid because the caller
    // holds m_key_store_mutex throughout, and for the same reason a worker must not try to take
    // that mutex.
    std::vector<Entry> entries;
    entries.reserve(keys.size());
    for (const auto& entry : keys) entries.push_back(&entry);
    // Elements are char because threads write neighbouring ones at the same time. A vector of bool
    // packs several into one byte, which would be a data race.
    std::vector<char> decrypts(entries.size(), 0);
    // hardware_concurrency may return 0 when the count is unknown; the lower bound turns that into
    // one thread.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, PARALLEL_CHECK_MAX_THREADS);
    std::atomic<bool> stopped{false};
    const auto check_slice = [&](size_t first) {
        size_t done = 0;
        // Threads take interleaved keys, so no index is shared. With 4 threads, thread 1 checks
        // keys 1, 5, 9 and so on, and 256 keys come to 64 each.
        for (size_t i = first; i < entries.size(); i += threads) {
            // Between batches of keys each thread looks whether the node is stopping.
            if (++done % PARALLEL_CHECK_BATCH == 0 && (stopped || storage.IsStopRequested())) {
                stopped = true;
                return;
            }
            CKey key;
            decrypts[i] = DecryptPrivateKey(master_key, entries[i]->second.second, entries[i]->second.first, key);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(check_slice, t);
    // The calling thread does slice 0 itself, so with one thread no worker is started.
    check_slice(0);
    // Joining must come before stopped and decrypts are read, and before the locals the workers
    // refer to go away.
    for (std::thread& worker : workers) worker.join();
    if (stopped) return std::nullopt;
    return decrypts;
}

} // namespace

// Tests a master key against the stored keys. Until fAllKeysVerified is set every key is tried and
// its record rewritten; afterwards one successful decryption is enough.
bool LegacyScriptPubKeyMan::CheckDecryptionKey(const CKeyingMaterial& master_key, bool accept_no_keys)
{
    LOCK(m_key_store_mutex);
    CHECK_NONFATAL(key_map.empty());

    // With no encrypted keys there is nothing to contradict the master key, so it passes.
    bool key_pass = mapEncryptedKeys.empty();
    bool key_fail = false;
    // A first check decrypts every key: their results are found at once,
    // then taken in key order as one by one.
    std::vector<char> decrypts;
    if (!fAllKeysVerified && mapEncryptedKeys.size() >= PARALLEL_CHECK_MIN_KEYS) {
        std::optional<std::vector<char>> found = DecryptsInParallel(master_key, mapEncryptedKeys, m_storage);
        if (!found) {
            // The node is stopping: the wallet stays locked and nothing was written.
            LogWithName("The first unlock stopped early: the node is shutting down\n");
            return false;
        }
        decrypts = std::move(*found);
    }
    WalletBatch batch(m_storage.WalletDatabaseRef());
    size_t index = 0;
    for (const auto& [id, entry] : mapEncryptedKeys) {
        const CPubKey& pubkey = entry.first;
        const std::vector<unsigned char>& crypted = entry.second;
        bool decrypted;
        // Empty when the keys are few or were verified before; each key is then decrypted here as
        // it is reached.
        if (decrypts.empty()) {
            CKey key;
            decrypted = DecryptPrivateKey(master_key, crypted, pubkey, key);
        } else {
            // The index matches because both loops walk the same map in the same order under the
            // same lock.
            decrypted = decrypts[index++];
        }
        if (!decrypted) {
            key_fail = true;
            break;
        }
        key_pass = true;
        if (fAllKeysVerified) break;
        // Rewriting the record stores the checksum that marks it verified.
        if (!batch.StoreCryptedKey(pubkey, crypted, mapKeyMeta[id])) LogWithName("writing the checksum of an encrypted key failed\n");
    }
    // A wrong master key fails on the first key, so key_pass stays false and the result is a plain
    // false. If key 1 decrypts and key 2 does not, the master key fits but the data is
    // inconsistent, and that throws.
    if (key_pass && key_fail) {
        LogWithName("The wallet is probably corrupted: Some keys decrypt but not all.\n");
        throw std::runtime_error("Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
    }
    if (key_fail || (!key_pass && !accept_no_keys)) return false;
    fAllKeysVerified = true;
    return true;
}

// ---------------------------------------------------------------------------
// Metadata

void LegacyScriptPubKeyMan::UpdateEarliestKeyTime(int64_t nCreateTime)
{
    LOCK(m_key_store_mutex);
    if (nCreateTime <= 1) {
        // Key age unknown: the beginning of time.
        nEarliestKeyTime = 1;
    } else if (!nEarliestKeyTime || nCreateTime < nEarliestKeyTime) {
        nEarliestKeyTime = nCreateTime;
    }
}

// Called for metadata already on disk: it updates memory only, replacing any earlier entry for the
// key.
void LegacyScriptPubKeyMan::LoadKeyMeta(const CKeyID& keyID, const CKeyMetadata& meta)
{
    LOCK(m_key_store_mutex);
    UpdateEarliestKeyTime(meta.nCreated);
    mapKeyMeta[keyID] = meta;
}

void LegacyScriptPubKeyMan::LoadScriptMeta(const ScriptId& script_id, const CKeyMetadata& meta)
{
    LOCK(m_key_store_mutex);
    UpdateEarliestKeyTime(meta.nCreated);
    m_script_meta[script_id] = meta;
}

int64_t LegacyScriptPubKeyMan::EarliestKeyTime() const
{
    LOCK(m_key_store_mutex);
    return nEarliestKeyTime;
}

// Looks under the destination's key first, then under its script, so a key without metadata still
// falls through to the script. The result is a copy the caller may use after the lock is released,
// or null when neither is found.
std::unique_ptr<CKeyMetadata> LegacyScriptPubKeyMan::FindKeyMetadata(const CTxDestination& dest) const
{
    LOCK(m_key_store_mutex);
    const CKeyID key_id = KeyIdForDestination(*this, dest);
    if (!key_id.IsNull()) {
        const auto it = mapKeyMeta.find(key_id);
        if (it != mapKeyMeta.end()) return std::make_unique<CKeyMetadata>(it->second);
    }
    const CScript script = ScriptForDestination(dest);
    const auto it = m_script_meta.find(ScriptId(script));
    if (it != m_script_meta.end()) return std::make_unique<CKeyMetadata>(it->second);
    return nullptr;
}

bool LegacyScriptPubKeyMan::FindMwebAddressIndex(const StealthAddress& address, std::optional<uint32_t>& mweb_index) const
{
    // Only a stealth address the manager knows has metadata; no metadata means not the wallet's.
    const auto meta = FindKeyMetadata(CTxDestination{address});
    if (!meta) return false;
    // May be empty even though the result is true: the address is known but its metadata carries
    // no index.
    mweb_index = meta->mweb_index;
    return true;
}

bool LegacyScriptPubKeyMan::GetMwebPrivateKey(const mw::KeyId& key_id, mw::LockedSecret& key) const
{
    CKey found;
    // The id's bytes are reused unchanged as a CKeyID, so the ordinary key store serves here. This
    // fails while the wallet is locked, as LookupKey does.
    if (!LookupKey(CKeyID(uint160(Span<const unsigned char>(key_id.data(), key_id.size()))), found) || !found.IsValid()) return false;
    std::copy(found.begin(), found.end(), key.data());
    return true;
}

bool LegacyScriptPubKeyMan::LookupKeyOrigin(const CKeyID& keyID, KeyOriginInfo& info) const
{
    // The metadata is copied out so the lock covers only the lookup. For an unknown key it keeps
    // its defaults.
    CKeyMetadata meta;
    {
        LOCK(m_key_store_mutex);
        const auto it = mapKeyMeta.find(keyID);
        if (it != mapKeyMeta.end()) meta = it->second;
    }
    if (meta.fHasOrigin) {
        std::copy(meta.origin.fingerprint, meta.origin.fingerprint + 4, info.fingerprint);
        info.path = meta.origin.path;
    } else {
        // Without a stored origin the key is its own master.
        std::copy(keyID.begin(), keyID.begin() + 4, info.fingerprint);
    }
    return true;
}

util::Result<void> LegacyScriptPubKeyMan::StoreKeyOrigin(WalletBatch& batch, const CPubKey& pubkey, const KeyOriginInfo& info)
{
    LOCK(m_key_store_mutex);
    // Only the origin fields and the path text change, so an existing creation time survives.
    // Memory is updated before the write, and a failed write does not undo it.
    CKeyMetadata& meta = mapKeyMeta[pubkey.GetID()];
    std::copy(info.fingerprint, info.fingerprint + 4, meta.origin.fingerprint);
    meta.origin.path = info.path;
    meta.fHasOrigin = true;
    meta.hdKeypath = FormatKeyPath(info.path);
    return batch.StoreKeyMetadata(meta, pubkey, true);
}

} // namespace wallet
