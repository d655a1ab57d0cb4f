// The legacy key manager: the HD chain, key derivation and the check of new
// keys; seeds, upgrades and the MWEB keychain.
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
#include <sync.h>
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

bool IsMwebPurpose(KeyPurpose purpose) { return purpose == KeyPurpose::MWEB; }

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

/**
 * A pair (q, -Q with Q = q*G) of the process whose Q passed the
 * sign-and-verify check, made at the first use. It carries no wallet secret.
 */
Mutex g_reference_mutex;
unsigned char g_reference_secret[32] GUARDED_BY(g_reference_mutex);
secp256k1_pubkey g_reference_negated GUARDED_BY(g_reference_mutex);
bool g_reference_ready GUARDED_BY(g_reference_mutex){false};

/** Copies the reference pair out; false when none passed its check. */
bool GetReferencePair(unsigned char (&secret)[32], secp256k1_pubkey& negated) LOCKS_EXCLUDED(g_reference_mutex)
{
    LOCK(g_reference_mutex);
    if (!g_reference_ready) {
        CKey key;
        key.GenerateFresh(true);
        const CPubKey pubkey = key.GetPubKey();
        if (!SignatureCheckPasses(key, pubkey) ||
            !secp256k1_ec_pubkey_parse(secp256k1_context_static, &g_reference_negated, pubkey.data(), pubkey.size()) ||
            !secp256k1_ec_pubkey_negate(secp256k1_context_static, &g_reference_negated)) {
            return false;
        }
        std::copy(key.begin(), key.end(), g_reference_secret);
        g_reference_ready = true;
    }
    std::copy(g_reference_secret, g_reference_secret + 32, secret);
    negated = g_reference_negated;
    return true;
}

/** A context of the process for multiplications by secrets, randomized once against side channels. */
const secp256k1_context* SecretContext()
{
    static secp256k1_context* const ctx = [] {
        secp256k1_context* made = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        unsigned char seed[32];
        FillStrongRandomBytes(seed, sizeof(seed));
        const int randomized = secp256k1_context_randomize(made, seed);
        memory_cleanse(seed, sizeof(seed));
        Assert(randomized == 1);
        return made;
    }();
    return ctx;
}

/**
 * Whether one new public key is its secret's: the key must read as
 * (s + q)*G - Q with the reference pair, in the key's encoding. That side
 * takes another path than s*G (a multiplication by another scalar, then a
 * point addition), and Q itself was checked by a signature, which covers a
 * curve library that is wrong for every key alike. One multiplication
 * instead of a signature and its verification, and the key is compared as
 * bytes, not parsed. The rare sums that cannot be formed (s = -q) fall back
 * to the signature check.
 */
bool KeyMatchesSecret(const CKey& key, const CPubKey& pubkey)
{
    const secp256k1_context* ctx = secp256k1_context_static;
    if (!key.IsValid() || !pubkey.IsValid() || pubkey.IsCompressed() != key.IsCompressed()) return false;
    unsigned char sum[32];
    secp256k1_pubkey negated;
    if (!GetReferencePair(sum, negated)) return false;
    secp256k1_pubkey point;
    const bool formed = secp256k1_ec_seckey_tweak_add(ctx, sum, key.begin()) == 1 &&
                        secp256k1_ec_pubkey_create(SecretContext(), &point, sum) == 1;
    memory_cleanse(sum, sizeof(sum));
    if (!formed) return SignatureCheckPasses(key, pubkey);
    const secp256k1_pubkey* terms[2]{&point, &negated};
    secp256k1_pubkey expected;
    if (!secp256k1_ec_pubkey_combine(ctx, &expected, terms, 2)) return false;
    unsigned char found[CPubKey::SIZE];
    size_t found_size = sizeof(found);
    if (!secp256k1_ec_pubkey_serialize(ctx, found, &found_size, &expected,
                                       key.IsCompressed() ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED)) {
        return false;
    }
    return found_size == pubkey.size() && std::equal(found, found + found_size, pubkey.begin());
}

} // namespace

/**
 * Whether every public key of a run of new keys is its secret's. A run of
 * one takes the check against the reference pair above. Otherwise the first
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
    if (pairs.size() == 1) return KeyMatchesSecret(*pairs[0].first, *pairs[0].second);
    if (!SignatureCheckPasses(*pairs[0].first, *pairs[0].second)) return false;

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

    // The chain keys of the seed are derived once and kept while the wallet is unlocked; a locked wallet derives nothing.
    if (m_storage.IsWalletLocked()) m_chain_keys.clear();
    if (m_chain_keys.empty() || m_chain_keys.front().seed_id != hd_chain.seed_id) {
        CKey seed;
        if (!LookupKey(hd_chain.seed_id, seed)) throw std::runtime_error(std::string(__func__) + ": seed not found");
        m_chain_keys.clear();
        m_chain_keys.emplace_back();
        DerivationCache& cache = m_chain_keys.front();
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
            m_chain_keys.clear();
            throw std::runtime_error(std::string(__func__) + ": deriving the chain keys failed");
        }
    }
    const DerivationCache& cache = m_chain_keys.front();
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

void LegacyScriptPubKeyMan::ForgetChainKeys()
{
    LOCK(m_key_store_mutex);
    m_chain_keys.clear();
}

bool LegacyScriptPubKeyMan::HoldsChainKeys() const
{
    LOCK(m_key_store_mutex);
    return !m_chain_keys.empty();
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
    if (!AddKeyPubKeyWithDB(batch, key.secret, key.pubkey)) throw WalletWriteError(std::string("GenerateNewKey") + ": AddKey failed");
}

void LegacyScriptPubKeyMan::StoreChainOfNewKeys(WalletBatch& batch, const CHDChain& hd_chain)
{
    AssertLockHeld(m_key_store_mutex);
    if (HasHDSeed() && hd_chain.seed_id == m_active_hd_chain.seed_id) {
        if (!batch.StoreHDChain(hd_chain)) throw WalletWriteError(std::string("DeriveNewChildKey") + ": writing HD chain model failed");
    }
    if (m_storage.CanSupportFeature(FEATURE_LEVEL_COMPRESSED_KEYS)) m_storage.RaiseMinVersion(FEATURE_LEVEL_COMPRESSED_KEYS, nullptr);
}

CPubKey LegacyScriptPubKeyMan::GenerateNewKey(WalletBatch& batch, CHDChain& hd_chain, KeyPurpose purpose)
{
    AssertLockHeld(m_key_store_mutex);
    NewKey key;
    MakeNewKey(key, hd_chain, purpose);
    StoreChainOfNewKeys(batch, hd_chain);
    CHECK_NONFATAL(KeyMatchesSecret(key.secret, key.pubkey));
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
    if (!batch.StoreHDChain(chain)) throw WalletWriteError(std::string(__func__) + ": writing chain failed");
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
            if (!batch.StoreHDChain(m_active_hd_chain)) throw WalletWriteError(std::string(__func__) + ": writing chain failed");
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
            if (!batch.StoreHDChain(m_active_hd_chain)) throw WalletWriteError(std::string(__func__) + ": writing chain failed");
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
            throw WalletWriteError(std::string(__func__) + ": writing key metadata failed");
        }
    }
}

} // namespace wallet
