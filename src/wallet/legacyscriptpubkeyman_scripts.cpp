// The legacy key manager: redeem and watch-only scripts, and imports.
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
#include <limits>
#include <stdexcept>

namespace wallet {

namespace {

constexpr unsigned int MAX_SCRIPT_ELEMENT = 520;

} // namespace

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
    // A compressed key's witness key-hash script is solvable exactly when its public key is found by its id;
    // that look-up is checked instead of a dummy signing of the script.
    CPubKey held;
    CHECK_NONFATAL(LookupPubKey(key.GetID(), held) && held == key);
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
    return batch.DropWatchOnly(dest).has_value();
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
    for (const auto& [id, entry] : key_origins) {
        if (!StoreKeyOrigin(batch, entry.first, entry.second)) return false;
    }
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

} // namespace wallet
