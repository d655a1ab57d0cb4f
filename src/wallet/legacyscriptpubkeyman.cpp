#include <wallet/legacyscriptpubkeyman.h>

#include <crypto/ripemd160.h>
#include <hash.h>
#include <key_io.h>
#include <logging.h>
#include <mw/crypto/PublicKeys.h>
#include <psbt.h>
#include <random.h>
#include <crypto/common.h>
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

#include <algorithm>
#include <secp256k1.h>
#include <limits>
#include <stdexcept>

namespace wallet {

namespace {

constexpr uint32_t HARDENED = 0x80000000;
constexpr unsigned int MAX_SCRIPT_ELEMENT = 520;
//! A top-up makes, checks and stores its keys in runs of this many.
constexpr size_t KEYS_PER_CHECKED_RUN = 1000;

/** The -keypool target: negative values and values whose low 32 bits are 0 give 1. */
unsigned int KeypoolTarget(unsigned int size)
{
    if (size > 0) return size;
    const int64_t configured = g_option_manager.ReadIntOption("-keypool", DEFAULT_KEYPOOL_SIZE);
    const uint32_t low = static_cast<uint32_t>(configured);
    if (configured < 0 || low == 0) return 1;
    return low;
}

bool IsMwebPurpose(KeyPurpose purpose) { return purpose == KeyPurpose::MWEB; }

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

/** The BIP32 master key of a seed key and its fingerprint. */
struct MasterOfSeed {
    CExtKey master;
    unsigned char fingerprint[4]{};

    explicit MasterOfSeed(const CKey& seed)
    {
        master.FromSeed(seed.begin(), seed.size());
        const CKeyID id = master.key.GetPubKey().GetID();
        std::copy(id.begin(), id.begin() + 4, fingerprint);
    }
    ~MasterOfSeed() { memory_cleanse(master.chaincode.begin(), master.chaincode.size()); }
};

void WipeExtKey(CExtKey& key) { memory_cleanse(key.chaincode.begin(), key.chaincode.size()); }

/**
 * Whether a signature by the key over a random hash verifies with the public
 * key. The signature is thrown away, so it is made without low-R grinding.
 */
bool SignatureCheckPasses(const CKey& key, const CPubKey& pubkey)
{
    if (pubkey.IsCompressed() != key.IsCompressed()) return false;
    uint256 hash;
    FillRandomBytes(hash.begin(), hash.size());
    std::vector<unsigned char> sig;
    return key.Sign(hash, sig, /*grind=*/false) && pubkey.Verify(hash, sig);
}

/** Bits of the random weights of the combined key check. */
constexpr int KEY_CHECK_WEIGHT_BITS = 32;

} // namespace

/**
 * Whether every public key of a run of new keys is its secret's. The first
 * pair passes the sign-and-verify check, which also covers a curve library
 * that is wrong for every key alike. All pairs together then pass one random
 * linear combination, sum(r_i * P_i) == (sum(r_i * s_i)) * G with random
 * 32-bit weights r_i: one wrong key always breaks the equation, several wrong
 * keys cancel out with a chance of 2^-32 at most. The left side takes point
 * additions only (one sum per weight bit), the right side one multiplication.
 */
bool KeysMatchSecrets(const std::vector<std::pair<const CKey*, const CPubKey*>>& pairs)
{
    if (pairs.empty()) return true;
    if (!SignatureCheckPasses(*pairs[0].first, *pairs[0].second)) return false;
    if (pairs.size() == 1) return true;

    const secp256k1_context* ctx = secp256k1_context_static;
    FastRandomContext rng;
    std::vector<uint32_t> weights(pairs.size());
    for (uint32_t& weight : weights) weight = rng.Draw32();
    std::vector<secp256k1_pubkey> points(pairs.size());
    unsigned char sum[32];
    unsigned char term[32];
    bool ok = true;
    for (size_t i = 0; ok && i < pairs.size(); ++i) {
        const CKey& key = *pairs[i].first;
        const CPubKey& pubkey = *pairs[i].second;
        if (!key.IsValid() || pubkey.IsCompressed() != key.IsCompressed() ||
            !secp256k1_ec_pubkey_parse(ctx, &points[i], pubkey.data(), pubkey.size())) {
            ok = false;
            break;
        }
        if (weights[i] == 0) weights[i] = 1;
        unsigned char weight[32] = {0};
        WriteBE32(weight + 28, weights[i]);
        std::copy(key.begin(), key.end(), term);
        ok = secp256k1_ec_seckey_tweak_mul(ctx, term, weight) == 1;
        if (ok && i == 0) {
            std::copy(term, term + 32, sum);
        } else if (ok) {
            ok = secp256k1_ec_seckey_tweak_add(ctx, sum, term) == 1;
        }
    }
    memory_cleanse(term, sizeof(term));
    CPubKey expected;
    if (ok) {
        CKey combined;
        combined.Set(sum, sum + 32, true);
        expected = combined.GetPubKey();
    }
    memory_cleanse(sum, sizeof(sum));
    if (!ok || !expected.IsValid()) return false;

    // Horner over the weight bits, highest first: total = 2 * total + (sum of the points whose weight has the bit).
    unsigned char two[32] = {0};
    two[31] = 2;
    secp256k1_pubkey total;
    bool have_total = false;
    std::vector<const secp256k1_pubkey*> chosen;
    chosen.reserve(pairs.size() + 1);
    for (int bit = KEY_CHECK_WEIGHT_BITS - 1; bit >= 0; --bit) {
        if (have_total && !secp256k1_ec_pubkey_tweak_mul(ctx, &total, two)) return false;
        chosen.clear();
        if (have_total) chosen.push_back(&total);
        for (size_t i = 0; i < pairs.size(); ++i) {
            if ((weights[i] >> bit) & 1) chosen.push_back(&points[i]);
        }
        if (chosen.empty()) continue;
        secp256k1_pubkey next;
        if (!secp256k1_ec_pubkey_combine(ctx, &next, chosen.data(), chosen.size())) return false;
        total = next;
        have_total = true;
    }
    if (!have_total) return false;
    unsigned char found[CPubKey::COMPRESSED_SIZE];
    size_t found_size = sizeof(found);
    if (!secp256k1_ec_pubkey_serialize(ctx, found, &found_size, &total, SECP256K1_EC_COMPRESSED)) return false;
    return found_size == expected.size() && std::equal(found, found + found_size, expected.begin());
}

uint32_t GetChainCounter(const CHDChain& chain, KeyPurpose purpose)
{
    return GetChainCounter(const_cast<CHDChain&>(chain), purpose);
}

uint32_t& GetChainCounter(CHDChain& chain, KeyPurpose purpose)
{
    switch (purpose) {
    case KeyPurpose::EXTERNAL: return chain.nExternalCounter;
    case KeyPurpose::INTERNAL: return chain.nInternalCounter;
    case KeyPurpose::MWEB: return chain.nMwebCounter;
    }
    CHECK_NONFATAL(false);
    return chain.nExternalCounter;
}

/**
 * The chain keys derived from one seed, kept for the length of one bulk key
 * generation (a top-up) so that each key costs a single child derivation.
 * The private parts live in locked memory; chain codes are wiped on release.
 */
struct LegacyScriptPubKeyMan::DerivationCache {
    CKeyID seed_id;
    unsigned char fingerprint[4]{};
    std::optional<CExtKey> chains[2]; // external, internal

    ~DerivationCache()
    {
        for (auto& chain : chains) {
            if (chain) WipeExtKey(*chain);
        }
    }
};

LegacyScriptPubKeyMan::LegacyScriptPubKeyMan(WalletStorage& storage) : ScriptPubKeyMan(storage) {}

LegacyScriptPubKeyMan::~LegacyScriptPubKeyMan() = default;

int64_t LegacyScriptPubKeyMan::NowTime() const { return GetTime(); }

// ---------------------------------------------------------------------------
// Key store

bool LegacyScriptPubKeyMan::AddKeyPubKey(const CKey& secret, const CPubKey& pubkey)
{
    LOCK(m_key_store_mutex);
    WalletBatch batch(m_storage.WalletDatabaseRef());
    return AddKeyPubKeyWithDB(batch, secret, pubkey);
}

bool LegacyScriptPubKeyMan::AddKeyPubKeyWithDB(WalletBatch& batch, const CKey& secret, const CPubKey& pubkey)
{
    AssertLockHeld(m_key_store_mutex);
    CHECK_NONFATAL(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));

    const bool set_pending = m_pending_batch == nullptr;
    if (set_pending) m_pending_batch = &batch;
    const bool stored = AddKeyPubKeyToStore(secret, pubkey);
    if (set_pending) m_pending_batch = nullptr;
    if (!stored) return false;

    // A key the wallet now holds is no longer only watched. The records go
    // through the caller's batch, which may be inside a database transaction.
    const CScript p2pkh = ScriptForDestination(PKHash(pubkey));
    if (IsWatchedScript(p2pkh)) DropWatchOnlyScriptWithDB(batch, p2pkh);
    const CScript p2pk = RawPubKeyScript(pubkey);
    if (IsWatchedScript(p2pk)) DropWatchOnlyScriptWithDB(batch, p2pk);

    if (!m_storage.HasMasterKeys()) {
        return batch.StoreKey(pubkey, secret.GetPrivKey(), mapKeyMeta[pubkey.GetID()]);
    }
    m_storage.ClearBlankFlag(batch);
    return true;
}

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

bool LegacyScriptPubKeyMan::AddCryptedKeyInner(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    LOCK(m_key_store_mutex);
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
    const CKeyMetadata& meta = mapKeyMeta[vchPubKey.GetID()];
    if (m_pending_batch) return m_pending_batch->StoreCryptedKey(vchPubKey, vchCryptedSecret, meta);
    WalletBatch batch(m_storage.WalletDatabaseRef());
    return batch.StoreCryptedKey(vchPubKey, vchCryptedSecret, meta);
}

bool LegacyScriptPubKeyMan::LoadKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(m_key_store_mutex);
    return AddKeyPubKeyToStore(key, pubkey);
}

bool LegacyScriptPubKeyMan::LoadCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret, bool checksum_valid)
{
    if (!checksum_valid) {
        LOCK(m_key_store_mutex);
        fAllKeysVerified = false;
    }
    return AddCryptedKeyInner(vchPubKey, vchCryptedSecret);
}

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
    if (m_storage.IsWalletLocked()) return false;
    return DecryptPrivateKey(m_storage.MasterKeyMaterial(), it->second.second, it->second.first, keyOut);
}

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
    keys_to_encrypt.swap(key_map);
    std::map<CKeyID, CPubKey> pubkeys;
    pubkeys.swap(m_plain_pubkeys);
    for (const auto& [id, key] : keys_to_encrypt) {
        const auto known = pubkeys.find(id);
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

bool LegacyScriptPubKeyMan::CheckDecryptionKey(const CKeyingMaterial& master_key, bool accept_no_keys)
{
    LOCK(m_key_store_mutex);
    CHECK_NONFATAL(key_map.empty());

    bool key_pass = mapEncryptedKeys.empty();
    bool key_fail = false;
    WalletBatch batch(m_storage.WalletDatabaseRef());
    for (const auto& [id, entry] : mapEncryptedKeys) {
        const CPubKey& pubkey = entry.first;
        const std::vector<unsigned char>& crypted = entry.second;
        CKey key;
        if (!DecryptPrivateKey(master_key, crypted, pubkey, key)) {
            key_fail = true;
            break;
        }
        key_pass = true;
        if (fAllKeysVerified) break;
        // Rewriting the record stores the checksum that marks it verified.
        if (!batch.StoreCryptedKey(pubkey, crypted, mapKeyMeta[id])) LogWithName("writing the checksum of an encrypted key failed\n");
    }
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
    mweb_index = meta->mweb_index;
    return true;
}

bool LegacyScriptPubKeyMan::GetMwebPrivateKey(const mw::KeyId& key_id, mw::LockedSecret& key) const
{
    CKey found;
    if (!LookupKey(CKeyID(uint160(Span<const unsigned char>(key_id.data(), key_id.size()))), found) || !found.IsValid()) return false;
    std::copy(found.begin(), found.end(), key.data());
    return true;
}

bool LegacyScriptPubKeyMan::LookupKeyOrigin(const CKeyID& keyID, KeyOriginInfo& info) const
{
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

bool LegacyScriptPubKeyMan::StoreKeyOrigin(WalletBatch& batch, const CPubKey& pubkey, const KeyOriginInfo& info)
{
    LOCK(m_key_store_mutex);
    CKeyMetadata& meta = mapKeyMeta[pubkey.GetID()];
    std::copy(info.fingerprint, info.fingerprint + 4, meta.origin.fingerprint);
    meta.origin.path = info.path;
    meta.fHasOrigin = true;
    meta.hdKeypath = FormatKeyPath(info.path);
    return batch.StoreKeyMetadata(meta, pubkey, true);
}

// ---------------------------------------------------------------------------
// Scripts and watch-only

bool LegacyScriptPubKeyMan::AddCScript(const CScript& redeemScript)
{
    WalletBatch batch(m_storage.WalletDatabaseRef());
    return AddRedeemScriptWithDB(batch, redeemScript);
}

bool LegacyScriptPubKeyMan::AddRedeemScriptWithDB(WalletBatch& batch, const CScript& redeemScript)
{
    {
        LOCK(m_key_store_mutex);
        if (!FillableSigningProvider::AddCScript(redeemScript)) return false;
        OwnershipMayChange(false);
    }
    if (batch.StoreScript(ScriptId(redeemScript), redeemScript)) {
        m_storage.ClearBlankFlag(batch);
        return true;
    }
    return false;
}

bool LegacyScriptPubKeyMan::LoadCScript(const CScript& redeemScript)
{
    if (redeemScript.size() > MAX_SCRIPT_ELEMENT) {
        const std::string address = DestinationToString(ScriptHashOf(redeemScript));
        LogWithName("%s: Warning: This wallet contains a redeemScript of size %i which exceeds maximum size %i thus can never be redeemed. Do not use address %s.\n",
                "LoadCScript", redeemScript.size(), MAX_SCRIPT_ELEMENT, address);
        return true;
    }
    LOCK(m_key_store_mutex);
    OwnershipMayChange(false);
    return FillableSigningProvider::AddCScript(redeemScript);
}

void LegacyScriptPubKeyMan::LearnRelatedScripts(const CPubKey& key, OutputType type)
{
    if (!key.IsCompressed() || (type != OutputType::P2SH_SEGWIT && type != OutputType::BECH32)) return;
    const CScript witprog = ScriptForDestination(WitnessV0KeyHash(key.GetID()));
    // The witness key-hash script is solvable whenever the key is held.
    CHECK_NONFATAL(IsSolvable(*this, DestinationAddr{witprog}));
    AddCScript(witprog);
}

void LegacyScriptPubKeyMan::LearnWrappedScripts(const CPubKey& key)
{
    // "p2sh-segwit" covers "bech32" too.
    LearnRelatedScripts(key, OutputType::P2SH_SEGWIT);
}

bool ExtractBarePubKey(const CScript& script, CPubKey& pubkey)
{
    std::vector<std::vector<unsigned char>> solutions;
    if (ClassifyScript(script, solutions) != TxoutType::PUBKEY) return false;
    pubkey = CPubKey(solutions[0]);
    return pubkey.IsFullyValid();
}

bool LegacyScriptPubKeyMan::AddWatchOnlyToMemory(const CScript& dest)
{
    LOCK(m_key_store_mutex);
    OwnershipMayChange(false);
    setWatchScripts.insert(dest);
    CPubKey pubkey;
    if (ExtractBarePubKey(dest, pubkey)) {
        mapWatchPubKeys[pubkey.GetID()] = pubkey;
        ImplicitWitnessScripts(pubkey);
    }
    return true;
}

bool LegacyScriptPubKeyMan::LoadWatchScript(const CScript& dest)
{
    return AddWatchOnlyToMemory(dest);
}

bool LegacyScriptPubKeyMan::AddWatchScriptWithDB(WalletBatch& batch, const CScript& dest)
{
    CKeyMetadata meta;
    {
        LOCK(m_key_store_mutex);
        AddWatchOnlyToMemory(dest);
        meta = m_script_meta[ScriptId(dest)];
        UpdateEarliestKeyTime(meta.nCreated);
    }
    NotifyWatchonlyChanged(true);
    if (batch.StoreWatchOnly(dest, meta)) {
        m_storage.ClearBlankFlag(batch);
        return true;
    }
    return false;
}

bool LegacyScriptPubKeyMan::AddWatchScriptWithDB(WalletBatch& batch, const CScript& dest, int64_t create_time)
{
    {
        LOCK(m_key_store_mutex);
        m_script_meta[ScriptId(dest)].nCreated = create_time;
    }
    return AddWatchScriptWithDB(batch, dest);
}

bool LegacyScriptPubKeyMan::AddWatchScript(const CScript& dest)
{
    WalletBatch batch(m_storage.WalletDatabaseRef());
    return AddWatchScriptWithDB(batch, dest);
}

bool LegacyScriptPubKeyMan::AddWatchScript(const CScript& dest, int64_t nCreateTime)
{
    WalletBatch batch(m_storage.WalletDatabaseRef());
    return AddWatchScriptWithDB(batch, dest, nCreateTime);
}

bool LegacyScriptPubKeyMan::DropWatchOnlyScript(const CScript& dest)
{
    WalletBatch batch(m_storage.WalletDatabaseRef());
    return DropWatchOnlyScriptWithDB(batch, dest);
}

bool LegacyScriptPubKeyMan::DropWatchOnlyScriptWithDB(WalletBatch& batch, const CScript& dest)
{
    bool none_left;
    {
        LOCK(m_key_store_mutex);
        OwnershipMayChange(true);
        setWatchScripts.erase(dest);
        CPubKey pubkey;
        if (ExtractBarePubKey(dest, pubkey)) mapWatchPubKeys.erase(pubkey.GetID());
        // Scripts learned for the key stay: they are harmless without it.
        none_left = setWatchScripts.empty();
    }
    if (none_left) NotifyWatchonlyChanged(false);
    return batch.DropWatchOnly(dest);
}

bool LegacyScriptPubKeyMan::IsWatchedScript(const CScript& dest) const
{
    LOCK(m_key_store_mutex);
    return setWatchScripts.count(dest) > 0;
}

bool LegacyScriptPubKeyMan::HasWatchOnlyScripts() const
{
    LOCK(m_key_store_mutex);
    return !setWatchScripts.empty();
}

bool LegacyScriptPubKeyMan::LookupWatchPubKey(const CKeyID& address, CPubKey& pubkey_out) const
{
    LOCK(m_key_store_mutex);
    const auto it = mapWatchPubKeys.find(address);
    if (it == mapWatchPubKeys.end()) return false;
    pubkey_out = it->second;
    return true;
}

// ---------------------------------------------------------------------------
// Imports

bool LegacyScriptPubKeyMan::ImportRedeemScripts(const std::set<CScript> scripts, int64_t timestamp)
{
    WalletBatch batch(m_storage.WalletDatabaseRef());
    for (const CScript& script : scripts) {
        const ScriptId id(script);
        if (HasScript(id)) {
            LogWithName("Already have script %s, skipping\n", BytesToHex(script));
            continue;
        }
        if (!AddRedeemScriptWithDB(batch, script)) return false;
        if (timestamp > 0) {
            LOCK(m_key_store_mutex);
            m_script_meta[id].nCreated = timestamp;
        }
    }
    if (timestamp > 0) {
        LOCK(m_key_store_mutex);
        UpdateEarliestKeyTime(timestamp);
    }
    return true;
}

bool LegacyScriptPubKeyMan::ImportPrivKeys(const std::map<CKeyID, CKey>& privkey_map, int64_t timestamp)
{
    WalletBatch batch(m_storage.WalletDatabaseRef());
    for (const auto& [id, key] : privkey_map) {
        const CPubKey pubkey = key.GetPubKey();
        CHECK_NONFATAL(pubkey.GetID() == id);
        if (HasKey(id)) {
            LogWithName("Already have key with pubkey %s, skipping\n", BytesToHex(pubkey));
            continue;
        }
        LOCK(m_key_store_mutex);
        mapKeyMeta[id].nCreated = timestamp;
        if (!AddKeyPubKeyWithDB(batch, key, pubkey)) return false;
        UpdateEarliestKeyTime(timestamp);
    }
    return true;
}

bool LegacyScriptPubKeyMan::ImportPublicKeys(const std::vector<CKeyID>& ordered_pubkeys, const std::map<CKeyID, CPubKey>& pubkey_map,
                                             const std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>>& key_origins,
                                             bool add_keypool, bool internal, int64_t timestamp)
{
    WalletBatch batch(m_storage.WalletDatabaseRef());
    for (const auto& [id, entry] : key_origins) StoreKeyOrigin(batch, entry.first, entry.second);
    for (const CKeyID& id : ordered_pubkeys) {
        const auto it = pubkey_map.find(id);
        if (it == pubkey_map.end()) continue;
        const CPubKey& pubkey = it->second;
        CPubKey known;
        if (LookupPubKey(id, known)) {
            LogWithName("Already have pubkey %s, skipping\n", BytesToHex(known));
            continue;
        }
        if (!AddWatchScriptWithDB(batch, RawPubKeyScript(pubkey), timestamp)) return false;
        {
            LOCK(m_key_store_mutex);
            mapKeyMeta[id].nCreated = timestamp;
        }
        if (add_keypool) {
            AddKeypoolPubkeyWithDB(pubkey, internal ? KeyPurpose::INTERNAL : KeyPurpose::EXTERNAL, batch);
            NotifyCanGetAddressesChanged();
        }
    }
    return true;
}

bool LegacyScriptPubKeyMan::ImportOutputScripts(const std::set<DestinationAddr>& addresses, bool have_solving_data, int64_t timestamp)
{
    WalletBatch batch(m_storage.WalletDatabaseRef());
    for (const DestinationAddr& address : addresses) {
        if (address.IsMWEB()) continue;
        if (!have_solving_data || IsMine(address) == OWN_NONE) {
            if (!AddWatchScriptWithDB(batch, address.GetScript(), timestamp)) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// HD chain and derivation

bool LegacyScriptPubKeyMan::HasHDSeed() const
{
    LOCK(m_key_store_mutex);
    return !m_active_hd_chain.seed_id.IsNull();
}

bool LegacyScriptPubKeyMan::CanMakeKeys() const
{
    LOCK(m_key_store_mutex);
    return HasHDSeed() || !m_storage.CanSupportFeature(FEATURE_LEVEL_HD);
}

CPubKey LegacyScriptPubKeyMan::GenerateNewSeed()
{
    CHECK_NONFATAL(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    CKey key;
    key.GenerateFresh(true);
    return DeriveNewSeed(key);
}

CPubKey LegacyScriptPubKeyMan::DeriveNewSeed(const CKey& key)
{
    CKeyMetadata metadata(NowTime());
    const CPubKey seed = key.GetPubKey();
    CHECK_NONFATAL(key.VerifyPubKey(seed));

    metadata.hdKeypath = "s";
    metadata.fHasOrigin = false;
    metadata.seed_id = seed.GetID();

    LOCK(m_key_store_mutex);
    mapKeyMeta[seed.GetID()] = metadata;
    if (!AddKeyPubKey(key, seed)) throw std::runtime_error(std::string(__func__) + ": AddKeyPubKey failed");
    return seed;
}

void LegacyScriptPubKeyMan::DeriveNewChildKey(CKeyMetadata& metadata, CKey& secret, CPubKey& pubkey, CHDChain& hd_chain, KeyPurpose purpose)
{
    AssertLockHeld(m_key_store_mutex);
    const bool mweb = IsMwebPurpose(purpose);

    // Within one bulk generation the chain keys of the seed are derived once.
    DerivationCache local;
    const bool shared = m_derivation_cache && (m_derivation_cache->seed_id.IsNull() || m_derivation_cache->seed_id == hd_chain.seed_id);
    DerivationCache& cache = shared ? *m_derivation_cache : local;
    if (cache.seed_id.IsNull() || cache.seed_id != hd_chain.seed_id) {
        CKey seed;
        if (!LookupKey(hd_chain.seed_id, seed)) throw std::runtime_error(std::string(__func__) + ": seed not found");
        cache.seed_id = hd_chain.seed_id;
        CExtKey master;
        master.FromSeed(seed.begin(), seed.size());
        // The master key's fingerprint is public; it is computed once per seed.
        auto fingerprint = m_seed_fingerprints.find(hd_chain.seed_id);
        if (fingerprint == m_seed_fingerprints.end()) {
            const CKeyID master_id = master.key.GetPubKey().GetID();
            std::array<unsigned char, 4> bytes;
            std::copy(master_id.begin(), master_id.begin() + 4, bytes.begin());
            fingerprint = m_seed_fingerprints.emplace(hd_chain.seed_id, bytes).first;
        }
        std::copy(fingerprint->second.begin(), fingerprint->second.end(), cache.fingerprint);
        // Hardened steps only: the fingerprints of the account and chain keys are not needed.
        CExtKey account;
        bool derived = master.key.Derive(account.key, account.chaincode, HARDENED, master.chaincode);
        for (int side = 0; side < 2; ++side) {
            CExtKey& chain = cache.chains[side].emplace();
            derived = derived && account.key.Derive(chain.key, chain.chaincode, HARDENED | side, account.chaincode);
        }
        WipeExtKey(account);
        WipeExtKey(master);
        if (!derived) {
            cache.seed_id.SetNull();
            throw std::runtime_error(std::string(__func__) + ": deriving the chain keys failed");
        }
    }
    if (mweb && !m_mweb_keychain) throw std::runtime_error(std::string(__func__) + ": MWEB keychain not found");
    if (purpose == KeyPurpose::INTERNAL || mweb) CHECK_NONFATAL(m_storage.CanSupportFeature(FEATURE_HD_SPLIT));

    uint32_t& counter = GetChainCounter(hd_chain, purpose);
    const CExtKey* chain_key = mweb ? nullptr : &*cache.chains[purpose == KeyPurpose::INTERNAL ? 1 : 0];
    const uint32_t purpose_num = static_cast<uint32_t>(purpose);
    do {
        if (mweb) {
            const SecretKey spend = m_mweb_keychain->GetSpendKey(counter);
            secret.Set(spend.data(), spend.data() + spend.size(), true);
            metadata.mweb_index = counter;
            metadata.hdKeypath = "x/" + std::to_string(counter);
            metadata.origin.path = {counter};
        } else {
            // A hardened step from the chain key (the child's own fingerprint is not needed).
            ChainCode child_code;
            chain_key->key.Derive(secret, child_code, counter | HARDENED, chain_key->chaincode);
            memory_cleanse(child_code.begin(), child_code.size());
            metadata.hdKeypath = "m/0'/" + std::to_string(purpose_num) + "'/" + std::to_string(counter) + "'";
            metadata.origin.path = {HARDENED, purpose_num | HARDENED, counter | HARDENED};
        }
        ++counter;
        pubkey = secret.GetPubKey();
    } while (HasKey(pubkey.GetID()));

    metadata.seed_id = hd_chain.seed_id;
    std::copy(cache.fingerprint, cache.fingerprint + 4, metadata.origin.fingerprint);
    metadata.fHasOrigin = true;
}

void LegacyScriptPubKeyMan::MakeNewKey(NewKey& key, CHDChain& hd_chain, KeyPurpose purpose)
{
    AssertLockHeld(m_key_store_mutex);
    CHECK_NONFATAL(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    CHECK_NONFATAL(!m_storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));

    key.metadata = CKeyMetadata(NowTime());
    if (HasHDSeed()) {
        DeriveNewChildKey(key.metadata, key.secret, key.pubkey, hd_chain, m_storage.CanSupportFeature(FEATURE_HD_SPLIT) ? purpose : KeyPurpose::EXTERNAL);
    } else {
        key.secret.GenerateFresh(m_storage.CanSupportFeature(FEATURE_LEVEL_COMPRESSED_KEYS));
        key.pubkey = key.secret.GetPubKey();
    }
}

void LegacyScriptPubKeyMan::StoreNewKey(WalletBatch& batch, const NewKey& key)
{
    AssertLockHeld(m_key_store_mutex);
    mapKeyMeta[key.pubkey.GetID()] = key.metadata;
    UpdateEarliestKeyTime(key.metadata.nCreated);
    if (!AddKeyPubKeyWithDB(batch, key.secret, key.pubkey)) throw std::runtime_error(std::string("GenerateNewKey") + ": AddKey failed");
}

void LegacyScriptPubKeyMan::StoreChainOfNewKeys(WalletBatch& batch, const CHDChain& hd_chain)
{
    AssertLockHeld(m_key_store_mutex);
    if (HasHDSeed() && hd_chain.seed_id == m_active_hd_chain.seed_id) {
        if (!batch.StoreHDChain(hd_chain)) throw std::runtime_error(std::string("DeriveNewChildKey") + ": writing HD chain model failed");
    }
    if (m_storage.CanSupportFeature(FEATURE_LEVEL_COMPRESSED_KEYS)) m_storage.RaiseMinVersion(FEATURE_LEVEL_COMPRESSED_KEYS, nullptr);
}

CPubKey LegacyScriptPubKeyMan::GenerateNewKey(WalletBatch& batch, CHDChain& hd_chain, KeyPurpose purpose)
{
    AssertLockHeld(m_key_store_mutex);
    NewKey key;
    MakeNewKey(key, hd_chain, purpose);
    StoreChainOfNewKeys(batch, hd_chain);
    CHECK_NONFATAL(SignatureCheckPasses(key.secret, key.pubkey));
    StoreNewKey(batch, key);
    return key.pubkey;
}

std::vector<CPubKey> LegacyScriptPubKeyMan::GenerateNewKeys(WalletBatch& batch, CHDChain& hd_chain, const std::vector<KeyPurpose>& purposes)
{
    AssertLockHeld(m_key_store_mutex);
    // All keys are derived and checked before anything is stored: a key
    // that fails the check leaves the chain, the key store and the file as
    // they were.
    CHDChain chain = hd_chain;
    std::vector<NewKey> keys(purposes.size());
    std::vector<std::pair<const CKey*, const CPubKey*>> pairs;
    pairs.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        MakeNewKey(keys[i], chain, purposes[i]);
        pairs.emplace_back(&keys[i].secret, &keys[i].pubkey);
    }
    CHECK_NONFATAL(KeysMatchSecrets(pairs));
    hd_chain = chain;
    std::vector<CPubKey> pubkeys;
    if (keys.empty()) return pubkeys;
    StoreChainOfNewKeys(batch, hd_chain);
    pubkeys.reserve(keys.size());
    for (const NewKey& key : keys) {
        StoreNewKey(batch, key);
        pubkeys.push_back(key.pubkey);
    }
    return pubkeys;
}

void LegacyScriptPubKeyMan::RestoreHDChain(const CHDChain& chain)
{
    LOCK(m_key_store_mutex);
    m_active_hd_chain = chain;
}

void LegacyScriptPubKeyMan::AddHDChain(const CHDChain& chain)
{
    LOCK(m_key_store_mutex);
    WalletBatch batch(m_storage.WalletDatabaseRef());
    if (!batch.StoreHDChain(chain)) throw std::runtime_error(std::string(__func__) + ": writing chain failed");
    if (!m_active_hd_chain.seed_id.IsNull()) AddInactiveHDChain(m_active_hd_chain);
    m_active_hd_chain = chain;
}

void LegacyScriptPubKeyMan::AddInactiveHDChain(const CHDChain& chain)
{
    LOCK(m_key_store_mutex);
    CHECK_NONFATAL(!chain.seed_id.IsNull());
    m_inactive_chains[chain.seed_id] = chain;
}

// ---------------------------------------------------------------------------
// Seeds, upgrades and the MWEB keychain

SecretKey LegacyScriptPubKeyMan::CurrentScanSecret() const
{
    if (m_mweb_keychain) return m_mweb_keychain->GetScanSecret();
    LOCK(m_key_store_mutex);
    if (HasHDSeed() && m_active_hd_chain.mweb_scan_secret) return *m_active_hd_chain.mweb_scan_secret;
    return SecretKey{};
}

void LegacyScriptPubKeyMan::LoadMWEBKeychain()
{
    if (!m_storage.CanSupportFeature(FEATURE_HD_SPLIT) || m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) ||
        m_storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET)) {
        return;
    }
    m_storage.RaiseMinVersion(FEATURE_LEVEL_LATEST, nullptr);

    LOCK(m_key_store_mutex);
    CKey seed;
    if (LookupKey(m_active_hd_chain.seed_id, seed)) {
        MasterOfSeed master(seed);
        CExtKey account, mweb_chain, scan, spend;
        master.master.DeriveChild(account, HARDENED);
        account.DeriveChild(mweb_chain, HARDENED | 100);
        mweb_chain.DeriveChild(scan, HARDENED);
        mweb_chain.DeriveChild(spend, HARDENED | 1);
        const SecretKey scan_secret(std::vector<uint8_t>(scan.key.begin(), scan.key.end()));
        const SecretKey spend_secret(std::vector<uint8_t>(spend.key.begin(), spend.key.end()));
        for (CExtKey* k : {&account, &mweb_chain, &scan, &spend}) WipeExtKey(*k);

        m_active_hd_chain.nVersion = std::max(m_active_hd_chain.nVersion, int32_t{CHDChain::VERSION_HD_MWEB_SCAN_SECRET});
        m_mweb_keychain = std::make_shared<mw::Keychain>(*this, scan_secret, spend_secret);

        if (!m_active_hd_chain.mweb_scan_secret) {
            m_active_hd_chain.mweb_scan_secret = scan_secret;
            WalletBatch batch(m_storage.WalletDatabaseRef());
            if (!batch.StoreHDChain(m_active_hd_chain)) throw std::runtime_error(std::string(__func__) + ": writing chain failed");
        }
        if (m_active_hd_chain.nMwebCounter == 0) {
            // Index 0 is the change address, index 1 the peg-in address; neither is pooled.
            WalletBatch batch(m_storage.WalletDatabaseRef());
            GenerateNewKey(batch, m_active_hd_chain, KeyPurpose::MWEB);
            GenerateNewKey(batch, m_active_hd_chain, KeyPurpose::MWEB);
        }
    } else if (m_active_hd_chain.mweb_scan_secret) {
        // Locked: outputs and addresses can be recognised, nothing can be spent.
        m_mweb_keychain = std::make_shared<mw::Keychain>(*this, *m_active_hd_chain.mweb_scan_secret, SecretKey{});
    }
}

void LegacyScriptPubKeyMan::InstallHDSeed(const CPubKey& seed)
{
    LOCK(m_key_store_mutex);
    CHDChain chain;
    chain.nVersion = m_storage.CanSupportFeature(FEATURE_HD_SPLIT) ? CHDChain::VERSION_HD_MWEB : CHDChain::VERSION_HD_BASE;
    chain.seed_id = seed.GetID();
    AddHDChain(chain);
    // A wallet with a seed is no longer blank; the flag goes first so that a
    // blank wallet given a seed gets its MWEB keychain now, not at the next load.
    {
        WalletBatch batch(m_storage.WalletDatabaseRef());
        m_storage.ClearBlankFlag(batch);
    }
    LoadMWEBKeychain();
    NotifyCanGetAddressesChanged();
}

bool LegacyScriptPubKeyMan::SetupKeyGeneration(bool force)
{
    if ((CanMakeKeys() && !force) || m_storage.IsWalletLocked()) return false;
    InstallHDSeed(GenerateNewSeed());
    return NewKeyPool();
}

bool LegacyScriptPubKeyMan::Upgrade(int prev_version, int new_version, bilingual_str& error)
{
    LOCK(m_key_store_mutex);
    bool hd_upgrade = false;
    if (new_version >= FEATURE_LEVEL_HD && !HasHDSeed()) {
        LogWithName("Upgrading wallet to HD\n");
        m_storage.RaiseMinVersion(FEATURE_LEVEL_HD, nullptr);
        InstallHDSeed(GenerateNewSeed());
        hd_upgrade = true;
    }
    if (prev_version < FEATURE_HD_SPLIT && new_version >= FEATURE_HD_SPLIT) {
        LogWithName("Upgrading wallet to use HD chain split\n");
        m_storage.RaiseMinVersion(FEATURE_LEVEL_PRE_SPLIT_KEYPOOL, nullptr);
        if (m_active_hd_chain.nVersion <= CHDChain::VERSION_HD_CHAIN_SPLIT) {
            m_active_hd_chain.nVersion = CHDChain::VERSION_HD_MWEB;
            WalletBatch batch(m_storage.WalletDatabaseRef());
            if (!batch.StoreHDChain(m_active_hd_chain)) throw std::runtime_error(std::string(__func__) + ": writing chain failed");
        }
        MarkPreSplitKeys();
    }
    if (hd_upgrade && !TopUp()) {
        error = PlainBilingual("Unable to generate keys");
        return false;
    }
    return true;
}

void LegacyScriptPubKeyMan::UpgradeKeyOrigins()
{
    LOCK(m_key_store_mutex);
    if (m_storage.IsWalletLocked() || m_storage.IsWalletFlagSet(WALLET_FLAG_KEY_ORIGIN_METADATA)) return;

    WalletBatch batch(m_storage.WalletDatabaseRef());
    for (auto& [id, meta] : mapKeyMeta) {
        if (meta.seed_id.IsNull() || meta.fHasOrigin || meta.hdKeypath == "s") continue;
        CKey seed;
        // A key whose seed is gone cannot get a fingerprint; it keeps no origin.
        if (!LookupKey(meta.seed_id, seed)) continue;
        MasterOfSeed master(seed);
        std::vector<uint32_t> path;
        if (!ParseDerivationPath(meta.hdKeypath, path)) throw std::runtime_error("Invalid stored hdKeypath");
        std::copy(master.fingerprint, master.fingerprint + 4, meta.origin.fingerprint);
        meta.origin.path = path;
        meta.fHasOrigin = true;
        meta.nVersion = std::max(meta.nVersion, int32_t{CKeyMetadata::VERSION_WITH_KEY_ORIGIN});

        CPubKey pubkey;
        if (LookupPubKey(id, pubkey) && !batch.StoreKeyMetadata(meta, pubkey, true)) {
            throw std::runtime_error(std::string(__func__) + ": writing key metadata failed");
        }
    }
}

// ---------------------------------------------------------------------------
// Key pools

void LegacyScriptPubKeyMan::AddKeypoolPubkeyWithDB(const CPubKey& pubkey, KeyPurpose purpose, WalletBatch& batch)
{
    LOCK(m_key_store_mutex);
    CHECK_NONFATAL(m_max_keypool_index < std::numeric_limits<int64_t>::max());
    const int64_t index = ++m_max_keypool_index;
    const CKeyPool entry(NowTime(), pubkey, purpose == KeyPurpose::INTERNAL, purpose == KeyPurpose::MWEB);
    if (!batch.StorePoolEntry(index, entry)) throw std::runtime_error(std::string(__func__) + ": writing imported pubkey failed");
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

bool LegacyScriptPubKeyMan::TopUp(unsigned int size)
{
    // A file may carry the no-private-keys flag below the HD level, where CanMakeKeys alone says yes.
    if (!CanMakeKeys() || m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) return false;
    {
        LOCK(m_key_store_mutex);
        if (m_storage.IsWalletLocked()) return false;

        const unsigned int target = KeypoolTarget(size);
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
            DerivationCache cache;
            m_derivation_cache = &cache;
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
                m_derivation_cache = nullptr;
                if (atomic && !batch.CommitAtomicWrite()) LogWithName("TopUp: committing the keys written so far failed\n");
                throw;
            }
            m_derivation_cache = nullptr;
            if (atomic && !batch.CommitAtomicWrite()) {
                throw std::runtime_error(std::string(__func__) + ": committing new keys failed");
            }
            LogWithName("keypool added %d keys (%d internal, %d MWEB), size=%u (%u internal, %u MWEB)\n", total, missing_internal, missing_mweb,
                    setExternalKeyPool.size() + setChangeKeyPool.size() + set_pre_split_keypool.size() + set_mweb_keypool.size(),
                    setChangeKeyPool.size(), set_mweb_keypool.size());
        }
    }
    NotifyCanGetAddressesChanged();
    return true;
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

    const int64_t target = std::max<int64_t>(g_option_manager.ReadIntOption("-keypool", DEFAULT_KEYPOOL_SIZE), 1);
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
        if (!batch.StorePoolEntry(index, keypool)) throw std::runtime_error(std::string(__func__) + ": writing modified keypool entry failed");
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

// ---------------------------------------------------------------------------
// Ownership and signing

OwnershipResult ClassifyOwnership(const LegacyScriptPubKeyMan& keystore, const CScript& scriptPubKey, NestingLevel level, bool recurse)
{
    std::vector<std::vector<unsigned char>> solutions;
    const TxoutType type = ClassifyScript(scriptPubKey, solutions);
    OwnershipResult ret = OwnershipResult::NOT_OWNED;

    switch (type) {
    case TxoutType::NONSTANDARD:
    case TxoutType::NULL_DATA:
    case TxoutType::WITNESS_UNKNOWN:
    case TxoutType::WITNESS_V1_TAPROOT:
    case TxoutType::WITNESS_MWEB_PEGIN:
    case TxoutType::WITNESS_MWEB_HOGADDR:
        break;
    case TxoutType::PUBKEY: {
        if (level == NestingLevel::IN_WITNESS_V0 && solutions[0].size() != CPubKey::COMPRESSED_SIZE) return OwnershipResult::INVALID;
        const CKeyID id = CPubKey(solutions[0]).GetID();
        if (keystore.HasKey(id)) ret = std::max(ret, OwnershipResult::SPENDABLE);
        break;
    }
    case TxoutType::WITNESS_V0_KEYHASH: {
        if (level == NestingLevel::IN_WITNESS_V0) return OwnershipResult::INVALID;
        if (level == NestingLevel::TOP_LEVEL && !keystore.HasScript(ScriptId(CScript() << OP_0 << solutions[0]))) {
            // A witness program whose script was never learned is not counted.
            break;
        }
        ret = std::max(ret, ClassifyOwnership(keystore, ScriptForDestination(PKHash(uint160(solutions[0]))), NestingLevel::IN_WITNESS_V0, recurse));
        break;
    }
    case TxoutType::PUBKEYHASH: {
        const CKeyID id{uint160(solutions[0])};
        if (level == NestingLevel::IN_WITNESS_V0) {
            CPubKey pubkey;
            if (keystore.LookupPubKey(id, pubkey) && !pubkey.IsCompressed()) return OwnershipResult::INVALID;
        }
        if (keystore.HasKey(id)) ret = std::max(ret, OwnershipResult::SPENDABLE);
        break;
    }
    case TxoutType::SCRIPTHASH: {
        if (level != NestingLevel::TOP_LEVEL) return OwnershipResult::INVALID;
        CScript subscript;
        if (keystore.LookupScript(ScriptId(uint160(solutions[0])), subscript)) {
            ret = std::max(ret, recurse ? ClassifyOwnership(keystore, subscript, NestingLevel::IN_P2SH, recurse) : OwnershipResult::SPENDABLE);
        }
        break;
    }
    case TxoutType::WITNESS_V0_SCRIPTHASH: {
        if (level == NestingLevel::IN_WITNESS_V0) return OwnershipResult::INVALID;
        if (level == NestingLevel::TOP_LEVEL && !keystore.HasScript(ScriptId(CScript() << OP_0 << solutions[0]))) break;
        uint160 hash;
        CDigestRIPEMD160().Write(solutions[0].data(), solutions[0].size()).Finish(hash.begin());
        CScript subscript;
        if (keystore.LookupScript(ScriptId(hash), subscript)) {
            ret = std::max(ret, recurse ? ClassifyOwnership(keystore, subscript, NestingLevel::IN_WITNESS_V0, recurse) : OwnershipResult::SPENDABLE);
        }
        break;
    }
    case TxoutType::MULTISIG: {
        // Bare multisig outputs are never owned, only watched.
        if (level == NestingLevel::TOP_LEVEL) break;
        const std::vector<std::vector<unsigned char>> keys(solutions.begin() + 1, solutions.begin() + solutions.size() - 1);
        if (level == NestingLevel::IN_WITNESS_V0) {
            for (const auto& key : keys) {
                if (key.size() != CPubKey::COMPRESSED_SIZE) return OwnershipResult::INVALID;
            }
        }
        const bool all = std::all_of(keys.begin(), keys.end(), [&](const std::vector<unsigned char>& key) {
            return keystore.HasKey(CPubKey(key).GetID());
        });
        if (all) ret = std::max(ret, OwnershipResult::SPENDABLE);
        break;
    }
    }

    if (ret == OwnershipResult::NOT_OWNED && keystore.IsWatchedScript(scriptPubKey)) ret = OwnershipResult::WATCHED;
    return ret;
}

void LegacyScriptPubKeyMan::OwnershipMayChange(bool removed)
{
    AssertLockHeld(m_key_store_mutex);
    ++m_ownership_generation;
    if (removed) {
        ++m_removals;
        m_found_ownership.clear();
    }
}

isminetype LegacyScriptPubKeyMan::IsMine(const DestinationAddr& address) const
{
    if (address.IsMWEB()) {
        const StealthAddress& stealth = address.GetMWEBAddress();
        const SecretKey scan_secret = CurrentScanSecret();
        if (scan_secret.IsNull()) return OWN_NONE;
        try {
            if (PublicKeyTimesScalar(stealth.B(), scan_secret) != stealth.A()) return OWN_NONE;
        } catch (const std::exception&) {
            // A spend key that is not a curve point belongs to nobody.
            return OWN_NONE;
        }
        return HasKey(CKeyID(Hash160(stealth.B().vec()))) ? OWN_SPENDABLE : OWN_NONE;
    }
    const CScript& script = address.GetScript();
    LOCK(m_key_store_mutex);
    const auto found = m_found_ownership.find(script);
    if (found != m_found_ownership.end() &&
        (found->second.mine == OWN_SPENDABLE || found->second.generation == m_ownership_generation)) {
        return found->second.mine;
    }
    isminetype mine = OWN_NONE;
    switch (ClassifyOwnership(*this, script, NestingLevel::TOP_LEVEL, true)) {
    case OwnershipResult::INVALID:
    case OwnershipResult::NOT_OWNED: mine = OWN_NONE; break;
    case OwnershipResult::WATCHED: mine = OWN_WATCH_ONLY; break;
    case OwnershipResult::SPENDABLE: mine = OWN_SPENDABLE; break;
    }
    // Scripts of others are not kept: there is no end to them.
    if (mine != OWN_NONE) m_found_ownership.insert_or_assign(script, FoundOwnership{mine, m_ownership_generation});
    return mine;
}

bool LegacyScriptPubKeyMan::CanSolveScript(const DestinationAddr& address, SignatureData& sigdata) const
{
    if (address.IsMWEB()) return IsMine(address) == OWN_SPENDABLE;
    const CScript& script = address.GetScript();
    const OwnershipResult own = ClassifyOwnership(*this, script, NestingLevel::TOP_LEVEL, false);
    if (own == OwnershipResult::WATCHED || own == OwnershipResult::SPENDABLE) return true;

    // Try a dummy solution and see whether any key it asked for is ours.
    ProduceScriptSignature(*this, g_dummy_signature_creator, script, sigdata);
    if (sigdata.signatures.empty()) return false;
    for (const auto& entry : sigdata.signatures) {
        if (HasKey(entry.first)) return true;
    }
    return false;
}

std::unique_ptr<SigningProvider> LegacyScriptPubKeyMan::MakeSolvingProvider(const DestinationAddr&) const
{
    return std::make_unique<LegacySigningProvider>(*this);
}

bool LegacyScriptPubKeyMan::SignInputs(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash, std::map<int, std::string>& input_errors) const
{
    return SignAllInputs(tx, this, coins, sighash, input_errors);
}

SigningResult LegacyScriptPubKeyMan::SignMessageForDestination(const std::string& message, const PKHash& pkhash, std::string& str_sig) const
{
    CKey key;
    if (!LookupKey(KeyIdFromKeyHash(pkhash), key)) return SigningResult::KEY_UNAVAILABLE;
    if (SignTextMessage(key, message, str_sig)) return SigningResult::NO_ERROR;
    return SigningResult::SIGN_FAILED;
}

TransactionError LegacyScriptPubKeyMan::FillPartialTransaction(PartiallySignedTransaction& psbtx, int sighash_type, bool sign, bool bip32derivs, int* n_signed) const
{
    if (n_signed) *n_signed = 0;
    CHECK_NONFATAL(psbtx.unsigned_tx.has_value());
    const CMutableTransaction& tx = *psbtx.unsigned_tx;
    for (unsigned int i = 0; i < tx.vin.size(); ++i) {
        PSBTInputData& input = psbtx.inputs.at(i);
        if (PSBTInputHasFinalData(input)) continue;
        if (sign && input.sighash_type > 0 && input.sighash_type != sighash_type) {
            return TransactionError::SIGHASH_MISMATCH;
        }
        if (input.non_witness_utxo) {
            if (tx.vin[i].prevout.n >= input.non_witness_utxo->vout.size()) return TransactionError::MISSING_INPUTS;
        } else if (input.witness_utxo.IsNull()) {
            // Nothing is known about the spent output; leave the input alone.
            continue;
        }
        const HidingSigningProvider provider(this, !sign, !bip32derivs);
        SignPSBTInputAt(provider, psbtx, i, sighash_type);
        if (n_signed && (PSBTInputHasFinalData(input) || !sign)) ++(*n_signed);
    }
    for (unsigned int i = 0; i < psbtx.outputs.size(); ++i) {
        const HidingSigningProvider provider(this, true, !bip32derivs);
        FillPSBTOutputData(provider, psbtx, i);
    }
    return TransactionError::OK;
}

uint256 LegacyScriptPubKeyMan::ManagerId() const
{
    return uint256::ONE;
}

void LegacyScriptPubKeyMan::SetInternalFlag(bool) {}

} // namespace wallet
