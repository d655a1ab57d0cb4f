// The legacy key manager: the key pools, their top-up and the reserve, keep
// and return of pool keys.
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
#include <wallet/legacyscriptpubkeyman_shared.h>

#include <secp256k1.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace wallet {

namespace {

//! A top-up makes, checks and stores its keys in runs of this many.
constexpr size_t KEYS_PER_CHECKED_RUN = 1000;

/** The -keypool target: negative values and values whose low 32 bits are 0 give 1. */
unsigned int KeypoolTarget(unsigned int size, const WalletOptions& options)
{
    if (size > 0) return size;
    const int64_t configured = options.keypool_size;
    const uint32_t low = static_cast<uint32_t>(configured);
    if (configured < 0 || low == 0) return 1;
    return low;
}

KeyPurpose PurposeFor(OutputType type, bool internal)
{
    if (type == OutputType::MWEB) return KeyPurpose::MWEB;
    return internal ? KeyPurpose::INTERNAL : KeyPurpose::EXTERNAL;
}

const char* PurposeName(KeyPurpose purpose)
{
    switch (purpose) {
    case KeyPurpose::INTERNAL: return "internal";
    case KeyPurpose::MWEB: return "mweb";
    case KeyPurpose::EXTERNAL: break;
    }
    return "external";
}

} // namespace

// ---------------------------------------------------------------------------
// Key pools

void LegacyScriptPubKeyMan::AddKeypoolPubkeyWithDB(const CPubKey& pubkey, KeyPurpose purpose, WalletBatch& batch)
{
    LOCK(m_key_store_mutex);
    CHECK_NONFATAL(m_max_keypool_index < std::numeric_limits<int64_t>::max());
    const int64_t index = ++m_max_keypool_index;
    const CKeyPool entry(NowTime(), pubkey, purpose == KeyPurpose::INTERNAL, purpose == KeyPurpose::MWEB);
    if (!batch.StorePoolEntry(index, entry)) throw WalletWriteError(std::string(__func__) + ": writing imported pubkey failed");
    switch (purpose) {
    case KeyPurpose::INTERNAL: setChangeKeyPool.insert(index); break;
    case KeyPurpose::MWEB: set_mweb_keypool.insert(index); break;
    case KeyPurpose::EXTERNAL: setExternalKeyPool.insert(index); break;
    }
    m_pool_index_of_key[pubkey.GetID()] = index;
}

void LegacyScriptPubKeyMan::RestorePoolEntry(int64_t nIndex, const CKeyPool& keypool)
{
    LOCK(m_key_store_mutex);
    if (keypool.fMweb) {
        set_mweb_keypool.insert(nIndex);
    } else if (keypool.fPreSplit) {
        set_pre_split_keypool.insert(nIndex);
    } else if (keypool.fChange) {
        setChangeKeyPool.insert(nIndex);
    } else {
        setExternalKeyPool.insert(nIndex);
    }
    m_max_keypool_index = std::max(m_max_keypool_index, nIndex);
    const CKeyID id = keypool.vchPubKey.GetID();
    m_pool_index_of_key[id] = nIndex;
    // Stored metadata, read later, replaces this default.
    if (mapKeyMeta.count(id) == 0) mapKeyMeta[id] = CKeyMetadata(keypool.nCreated);
}

util::Result<void> LegacyScriptPubKeyMan::TopUp(unsigned int size)
{
    try {
        return TopUpPool(size);
    } catch (const WalletWriteError& e) {
        LogWithName("TopUp: %s\n", e.what());
        return WalletWriteFailure();
    }
}

util::Result<void> LegacyScriptPubKeyMan::TopUpPool(unsigned int size)
{
    // A file may carry the no-private-keys flag below the HD level, where CanMakeKeys alone says yes.
    if (!CanMakeKeys() || m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) return KeypoolRanOut();
    {
        LOCK(m_key_store_mutex);
        if (m_storage.IsWalletLocked()) return KeypoolRanOut();

        const unsigned int target = KeypoolTarget(size, m_storage.Options());
        const bool split = HasHDSeed() && m_storage.CanSupportFeature(FEATURE_HD_SPLIT);
        const auto missing_of = [&](const std::set<int64_t>& pool) -> int64_t {
            return std::max<int64_t>(int64_t{target} - int64_t(pool.size()), 0);
        };
        const int64_t missing_external = missing_of(setExternalKeyPool);
        const int64_t missing_internal = split ? missing_of(setChangeKeyPool) : 0;
        const int64_t missing_mweb = m_mweb_keychain ? missing_of(set_mweb_keypool) : 0;
        const int64_t total = missing_external + missing_internal + missing_mweb;

        if (total > 0) {
            WalletBatch batch(m_storage.WalletDatabaseRef());
            // One database transaction for the whole top-up; what was written
            // before a failure is still committed, as without a transaction.
            const bool atomic = batch.BeginAtomicWrite();
            try {
                // Keys are made and checked in runs of a bounded size.
                std::vector<KeyPurpose> purposes;
                for (int64_t i = total - 1; i >= 0; --i) {
                    purposes.push_back(i < missing_internal                  ? KeyPurpose::INTERNAL
                                       : i < missing_internal + missing_mweb ? KeyPurpose::MWEB
                                                                             : KeyPurpose::EXTERNAL);
                    if (purposes.size() < KEYS_PER_CHECKED_RUN && i > 0) continue;
                    const std::vector<CPubKey> pubkeys = GenerateNewKeys(batch, m_active_hd_chain, purposes);
                    for (size_t k = 0; k < pubkeys.size(); ++k) AddKeypoolPubkeyWithDB(pubkeys[k], purposes[k], batch);
                    purposes.clear();
                }
            } catch (...) {
                if (atomic && !batch.CommitAtomicWrite()) LogWithName("TopUp: committing the keys written so far failed\n");
                throw;
            }
            if (atomic) {
                if (auto res = batch.CommitAtomicWrite(); !res) return res;
            }
            LogWithName("keypool added %d keys (%d internal, %d MWEB), size=%u (%u internal, %u MWEB)\n", total, missing_internal, missing_mweb,
                    setExternalKeyPool.size() + setChangeKeyPool.size() + set_pre_split_keypool.size() + set_mweb_keypool.size(),
                    setChangeKeyPool.size(), set_mweb_keypool.size());
        }
    }
    NotifyCanGetAddressesChanged();
    return {};
}

bool LegacyScriptPubKeyMan::ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPool& keypool, KeyPurpose purpose)
{
    nIndex = -1;
    keypool.vchPubKey = CPubKey();
    {
        LOCK(m_key_store_mutex);
        const bool split = HasHDSeed() && m_storage.CanSupportFeature(FEATURE_HD_SPLIT);
        const bool fReturningInternal = purpose == KeyPurpose::INTERNAL && (split || m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
        bool fReturningMweb = false;
        bool use_split_keypool = false;
        std::set<int64_t>* pool;
        if (purpose == KeyPurpose::MWEB && split) {
            pool = &set_mweb_keypool;
            fReturningMweb = true;
        } else if (!set_pre_split_keypool.empty()) {
            pool = &set_pre_split_keypool;
            use_split_keypool = true;
        } else {
            pool = fReturningInternal ? &setChangeKeyPool : &setExternalKeyPool;
        }
        if (pool->empty()) return false;

        WalletBatch batch(m_storage.WalletDatabaseRef());
        const auto it = pool->begin();
        nIndex = *it;
        pool->erase(it);
        if (!batch.LoadPoolEntry(nIndex, keypool)) throw std::runtime_error(std::string(__func__) + ": read failed");
        CPubKey pk;
        if (!LookupPubKey(keypool.vchPubKey.GetID(), pk)) throw std::runtime_error(std::string(__func__) + ": unknown key in key pool");
        if (keypool.fMweb != fReturningMweb || (!use_split_keypool && keypool.fChange != fReturningInternal)) {
            throw std::runtime_error(std::string(__func__) + ": keypool entry misclassified");
        }
        if (!keypool.vchPubKey.IsValid()) throw std::runtime_error(std::string(__func__) + ": keypool entry invalid");

        CHECK_NONFATAL(m_index_to_reserved_key.count(nIndex) == 0);
        m_index_to_reserved_key[nIndex] = keypool.vchPubKey.GetID();
        m_pool_index_of_key.erase(keypool.vchPubKey.GetID());
        LogWithName("keypool reserve %d\n", nIndex);
    }
    NotifyCanGetAddressesChanged();
    return true;
}

size_t LegacyScriptPubKeyMan::PoolDestinationCount(OutputType type, bool internal) const
{
    const KeyPurpose purpose = PurposeFor(type, internal);
    if (!CanHandOutAddresses(purpose)) return 0;
    LOCK(m_key_store_mutex);
    // The pool ReserveKeyFromKeyPool takes from.
    const bool split = HasHDSeed() && m_storage.CanSupportFeature(FEATURE_HD_SPLIT);
    if (purpose == KeyPurpose::MWEB && split) return set_mweb_keypool.size();
    if (!set_pre_split_keypool.empty()) return set_pre_split_keypool.size();
    const bool internal_pool = purpose == KeyPurpose::INTERNAL && (split || m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    return (internal_pool ? setChangeKeyPool : setExternalKeyPool).size();
}

bool LegacyScriptPubKeyMan::ReserveNewDestination(OutputType type, bool internal, CTxDestination& address, int64_t& index, CKeyPool& keypool)
{
    LOCK(m_key_store_mutex);
    const KeyPurpose purpose = PurposeFor(type, internal);
    if (!CanHandOutAddresses(purpose)) return false;
    if (!ReserveKeyFromKeyPool(index, keypool, purpose)) return false;
    address = GetDestinationForKey(keypool.vchPubKey, type, CurrentScanSecret());
    return true;
}

void LegacyScriptPubKeyMan::KeepDestination(int64_t nIndex, const OutputType& type)
{
    // Keeping an index that was never reserved is a caller error.
    CKeyID key_id;
    {
        LOCK(m_key_store_mutex);
        key_id = m_index_to_reserved_key.at(nIndex);
    }
    WalletBatch batch(m_storage.WalletDatabaseRef());
    if (!batch.ErasePoolEntry(nIndex)) LogWithName("KeepDestination: erasing keypool entry %d failed\n", nIndex);
    CPubKey pubkey;
    CHECK_NONFATAL(LookupPubKey(key_id, pubkey));
    LearnRelatedScripts(pubkey, type);
    {
        LOCK(m_key_store_mutex);
        m_index_to_reserved_key.erase(nIndex);
    }
    LogWithName("keypool keep %d\n", nIndex);
}

void LegacyScriptPubKeyMan::ReleaseDestination(int64_t nIndex, KeyPurpose purpose, const CTxDestination&)
{
    {
        LOCK(m_key_store_mutex);
        // Returning an index that was never reserved is a caller error; nothing changes.
        const CKeyID key_id = m_index_to_reserved_key.at(nIndex);
        if (purpose == KeyPurpose::INTERNAL) {
            setChangeKeyPool.insert(nIndex);
        } else if (purpose == KeyPurpose::MWEB) {
            set_mweb_keypool.insert(nIndex);
        } else if (!set_pre_split_keypool.empty()) {
            set_pre_split_keypool.insert(nIndex);
        } else {
            setExternalKeyPool.insert(nIndex);
        }
        m_pool_index_of_key[key_id] = nIndex;
        m_index_to_reserved_key.erase(nIndex);
        NotifyCanGetAddressesChanged();
    }
    LogWithName("keypool return %d\n", nIndex);
}

bool LegacyScriptPubKeyMan::TakePoolKey(CPubKey& result, OutputType type, bool internal)
{
    const KeyPurpose purpose = PurposeFor(type, internal);
    if (!CanHandOutAddresses(purpose)) return false;

    LOCK(m_key_store_mutex);
    int64_t index;
    CKeyPool keypool;
    if (ReserveKeyFromKeyPool(index, keypool, purpose)) {
        KeepDestination(index, type);
        result = keypool.vchPubKey;
        return true;
    }
    if (m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) return false;
    if (m_storage.IsWalletLocked()) return false;
    WalletBatch batch(m_storage.WalletDatabaseRef());
    result = GenerateNewKey(batch, m_active_hd_chain, purpose);
    // A pool key's scripts were learned when it was kept.
    LearnRelatedScripts(result, type);
    return true;
}

bool LegacyScriptPubKeyMan::GetNewDestination(OutputType type, CTxDestination& dest, std::string& error)
{
    LOCK(m_key_store_mutex);
    error.clear();
    CPubKey new_key;
    if (!TakePoolKey(new_key, type, false)) {
        error = TranslateText("Error: Keypool ran out, please call keypoolrefill first").translated;
        return false;
    }
    dest = GetDestinationForKey(new_key, type, CurrentScanSecret());
    return true;
}

std::vector<CKeyID> KeyIdsOfAddress(const DestinationAddr& address, const SigningProvider& provider)
{
    if (address.IsMWEB()) {
        const PublicKey& spend = address.GetMWEBAddress().GetSpendPubKey();
        return {CKeyID(Hash160(spend.vec()))};
    }
    std::vector<CKeyID> ids;
    const std::unique_ptr<Descriptor> desc = DeduceDescriptor(address, provider);
    std::vector<DestinationAddr> scripts;
    FlatSigningProvider out;
    if (desc && desc->ExpandOutputs(0, g_empty_signing_provider, scripts, out)) {
        for (const auto& entry : out.pubkeys) ids.push_back(entry.first);
    }
    return ids;
}

void LegacyScriptPubKeyMan::MarkUnusedAddresses(const DestinationAddr& address)
{
    LOCK(m_key_store_mutex);
    for (const CKeyID& keyid : KeyIdsOfAddress(address, *this)) {
        const auto pool_it = m_pool_index_of_key.find(keyid);
        if (pool_it != m_pool_index_of_key.end()) {
            LogWithName("%s: Detected a used keypool key, mark all keypool keys up to this key as used\n", __func__);
            MarkReserveKeysAsUsed(pool_it->second);
            if (!TopUp()) LogWithName("%s: Topping up keypool failed (locked wallet)\n", __func__);
        }

        const auto meta_it = mapKeyMeta.find(keyid);
        if (meta_it == mapKeyMeta.end()) continue;
        const CKeyMetadata meta = meta_it->second;
        if (meta.seed_id.IsNull() || meta.seed_id == m_active_hd_chain.seed_id) continue;

        KeyPurpose purpose;
        int64_t index;
        if (meta.mweb_index) {
            purpose = KeyPurpose::MWEB;
            index = *meta.mweb_index;
        } else {
            // Origins of inactive-chain keys are m/0'/purpose'/index'; anything shorter is not ours to extend.
            if (meta.origin.path.size() < 3) continue;
            purpose = (meta.origin.path[1] & ~HARDENED) != 0 ? KeyPurpose::INTERNAL : KeyPurpose::EXTERNAL;
            index = meta.origin.path[2] & ~HARDENED;
        }
        if (!TopUpInactiveChain(meta.seed_id, index, purpose)) LogWithName("%s: Adding inactive seed keys failed\n", __func__);
    }
}

void LegacyScriptPubKeyMan::MarkReserveKeysAsUsed(int64_t keypool_id)
{
    AssertLockHeld(m_key_store_mutex);
    std::set<int64_t>* pool;
    bool mweb = false;
    if (set_mweb_keypool.count(keypool_id)) {
        pool = &set_mweb_keypool;
        mweb = true;
    } else if (setChangeKeyPool.count(keypool_id)) {
        pool = &setChangeKeyPool;
    } else if (setExternalKeyPool.count(keypool_id) || set_pre_split_keypool.count(keypool_id)) {
        pool = set_pre_split_keypool.empty() ? &setExternalKeyPool : &set_pre_split_keypool;
    } else {
        CHECK_NONFATAL(false);
        return;
    }

    WalletBatch batch(m_storage.WalletDatabaseRef());
    for (auto it = pool->begin(); it != pool->end() && *it <= keypool_id;) {
        const int64_t index = *it;
        CKeyPool keypool;
        if (batch.LoadPoolEntry(index, keypool)) {
            m_pool_index_of_key.erase(keypool.vchPubKey.GetID());
            if (!mweb) LearnRelatedScripts(keypool.vchPubKey, OutputType::P2SH_SEGWIT);
        }
        if (!batch.ErasePoolEntry(index)) LogWithName("erasing keypool entry %d failed\n", index);
        LogWithName("keypool index %d removed\n", index);
        it = pool->erase(it);
    }
}

bool LegacyScriptPubKeyMan::TopUpInactiveChain(const CKeyID& seed_id, int64_t index, KeyPurpose purpose)
{
    LOCK(m_key_store_mutex);
    if (m_storage.IsWalletLocked()) return false;
    const auto it = m_inactive_chains.find(seed_id);
    if (it == m_inactive_chains.end()) return false;
    CHDChain& chain = it->second;

    const int64_t target = std::max<int64_t>(m_storage.Options().keypool_size, 1);
    const int64_t missing = target - (int64_t{GetChainCounter(chain, purpose)} - (index + 1));
    if (missing > 0) {
        WalletBatch batch(m_storage.WalletDatabaseRef());
        for (int64_t i = 0; i < missing; ++i) GenerateNewKey(batch, chain, purpose);
        LogWithName("inactive seed with id %s added %d %s keys\n", BytesToHex(seed_id), missing, PurposeName(purpose));
    }
    return true;
}

bool LegacyScriptPubKeyMan::NewKeyPool()
{
    if (m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) return false;
    {
        LOCK(m_key_store_mutex);
        WalletBatch batch(m_storage.WalletDatabaseRef());
        bool erased = true;
        for (std::set<int64_t>* pool : {&setChangeKeyPool, &setExternalKeyPool, &set_pre_split_keypool, &set_mweb_keypool}) {
            for (const int64_t index : *pool) erased = batch.ErasePoolEntry(index) && erased;
            pool->clear();
        }
        m_pool_index_of_key.clear();
        if (!erased) {
            LogWithName("NewKeyPool: erasing the old keypool entries failed\n");
            return false;
        }
        if (!TopUp()) return false;
        LogWithName("LegacyScriptPubKeyMan::NewKeyPool rewrote keypool\n");
    }
    return true;
}

void LegacyScriptPubKeyMan::MarkPreSplitKeys()
{
    AssertLockHeld(m_key_store_mutex);
    WalletBatch batch(m_storage.WalletDatabaseRef());
    for (auto it = setExternalKeyPool.begin(); it != setExternalKeyPool.end();) {
        const int64_t index = *it;
        CKeyPool keypool;
        if (!batch.LoadPoolEntry(index, keypool)) throw std::runtime_error(std::string(__func__) + ": read keypool entry failed");
        keypool.fPreSplit = true;
        if (!batch.StorePoolEntry(index, keypool)) throw WalletWriteError(std::string(__func__) + ": writing modified keypool entry failed");
        set_pre_split_keypool.insert(index);
        it = setExternalKeyPool.erase(it);
    }
}

void LegacyScriptPubKeyMan::ClearAfterRewrite()
{
    LOCK(m_key_store_mutex);
    setChangeKeyPool.clear();
    setExternalKeyPool.clear();
    set_mweb_keypool.clear();
    m_pool_index_of_key.clear();
}

bool LegacyScriptPubKeyMan::CanHandOutAddresses(KeyPurpose purpose) const
{
    LOCK(m_key_store_mutex);
    bool available;
    if (purpose == KeyPurpose::INTERNAL && m_storage.CanSupportFeature(FEATURE_HD_SPLIT)) {
        available = !setChangeKeyPool.empty();
    } else if (purpose == KeyPurpose::MWEB) {
        if (!m_mweb_keychain) return false;
        available = !set_mweb_keypool.empty();
    } else {
        available = CountExternalPoolKeys() > 0;
    }
    return available || CanMakeKeys();
}

size_t LegacyScriptPubKeyMan::CountExternalPoolKeys() const
{
    LOCK(m_key_store_mutex);
    return setExternalKeyPool.size() + set_pre_split_keypool.size();
}

unsigned int LegacyScriptPubKeyMan::KeyPoolEntryCount() const
{
    LOCK(m_key_store_mutex);
    return static_cast<unsigned int>(setExternalKeyPool.size() + setChangeKeyPool.size() + set_pre_split_keypool.size());
}

int64_t GetOldestKeyTimeInPool(const std::set<int64_t>& pool, WalletBatch& batch)
{
    if (pool.empty()) return GetTime();
    CKeyPool keypool;
    const int64_t index = *pool.begin();
    if (!batch.LoadPoolEntry(index, keypool)) throw std::runtime_error(std::string(__func__) + ": read oldest key in keypool failed");
    CHECK_NONFATAL(keypool.vchPubKey.IsValid());
    return keypool.nCreated;
}

int64_t LegacyScriptPubKeyMan::OldestPoolKeyTime() const
{
    LOCK(m_key_store_mutex);
    WalletBatch batch(m_storage.WalletDatabaseRef());
    int64_t oldest = GetOldestKeyTimeInPool(setExternalKeyPool, batch);
    if (HasHDSeed() && m_storage.CanSupportFeature(FEATURE_HD_SPLIT)) {
        oldest = std::max(GetOldestKeyTimeInPool(setChangeKeyPool, batch), oldest);
        if (!set_pre_split_keypool.empty()) oldest = std::max(GetOldestKeyTimeInPool(set_pre_split_keypool, batch), oldest);
        if (!set_mweb_keypool.empty()) oldest = std::max(GetOldestKeyTimeInPool(set_mweb_keypool, batch), oldest);
    }
    return oldest;
}

std::vector<std::set<int64_t>> LegacyScriptPubKeyMan::PoolSets() const
{
    LOCK(m_key_store_mutex);
    return {setExternalKeyPool, setChangeKeyPool, set_pre_split_keypool, set_mweb_keypool};
}

bool LegacyScriptPubKeyMan::IsPoolKey(const CKeyID& key_id) const
{
    LOCK(m_key_store_mutex);
    return m_pool_index_of_key.count(key_id) > 0;
}

bool LegacyScriptPubKeyMan::GetKeyMetadata(const CKeyID& key_id, CKeyMetadata& metadata) const
{
    LOCK(m_key_store_mutex);
    const auto it = mapKeyMeta.find(key_id);
    if (it == mapKeyMeta.end()) return false;
    metadata = it->second;
    return true;
}

bool LegacyScriptPubKeyMan::GetScriptMetadata(const ScriptId& script_id, CKeyMetadata& metadata) const
{
    LOCK(m_key_store_mutex);
    const auto it = m_script_meta.find(script_id);
    if (it == m_script_meta.end()) return false;
    metadata = it->second;
    return true;
}

} // namespace wallet
