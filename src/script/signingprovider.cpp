#include <script/signingprovider.h>

#include <logging.h>
#include <tinyformat.h>

const SigningProvider g_empty_signing_provider{};

template <typename M, typename K, typename V>
static bool LookupHelper(const M& map, const K& key, V& value)
{
    auto it = map.find(key);
    if (it != map.end()) {
        value = it->second;
        return true;
    }
    return false;
}

bool HidingSigningProvider::LookupScript(const ScriptId& scriptid, CScript& script) const
{
    return m_provider->LookupScript(scriptid, script);
}

bool HidingSigningProvider::LookupPubKey(const CKeyID& keyid, CPubKey& pubkey) const
{
    return m_provider->LookupPubKey(keyid, pubkey);
}

bool HidingSigningProvider::LookupKey(const CKeyID& keyid, CKey& key) const
{
    if (m_hide_secret) return false;
    return m_provider->LookupKey(keyid, key);
}

bool HidingSigningProvider::LookupKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const
{
    if (m_hide_origin) return false;
    return m_provider->LookupKeyOrigin(keyid, info);
}

bool FlatSigningProvider::LookupScript(const ScriptId& scriptid, CScript& script) const
{
    return LookupHelper(scripts, scriptid, script);
}

bool FlatSigningProvider::LookupPubKey(const CKeyID& keyid, CPubKey& pubkey) const
{
    return LookupHelper(pubkeys, keyid, pubkey);
}

bool FlatSigningProvider::LookupKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const
{
    std::pair<CPubKey, KeyOriginInfo> out;
    const bool ret = LookupHelper(origins, keyid, out);
    if (ret) info = std::move(out.second);
    return ret;
}

bool FlatSigningProvider::LookupKey(const CKeyID& keyid, CKey& key) const
{
    return LookupHelper(keys, keyid, key);
}

FlatSigningProvider FlatSigningProvider::MergeWith(const FlatSigningProvider& b) const
{
    FlatSigningProvider ret;
    ret.scripts = scripts;
    ret.scripts.insert(b.scripts.begin(), b.scripts.end());
    ret.pubkeys = pubkeys;
    ret.pubkeys.insert(b.pubkeys.begin(), b.pubkeys.end());
    ret.origins = origins;
    ret.origins.insert(b.origins.begin(), b.origins.end());
    ret.keys = keys;
    ret.keys.insert(b.keys.begin(), b.keys.end());
    return ret;
}

void FillableSigningProvider::ImplicitWitnessScripts(const CPubKey& pubkey)
{
    AssertLockHeld(m_key_store_mutex);
    // Only compressed keys may appear in witness version 0 scripts.
    if (pubkey.IsCompressed()) {
        const CScript script = ScriptForDestination(WitnessV0KeyHash(pubkey.GetID()));
        script_map[ScriptId(script)] = script;
    }
}

bool FillableSigningProvider::LookupPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const
{
    CKey key;
    if (!LookupKey(address, key)) return false;
    vchPubKeyOut = key.GetPubKey();
    return true;
}

bool FillableSigningProvider::AddKeyPubKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(m_key_store_mutex);
    key_map[pubkey.GetID()] = key;
    ImplicitWitnessScripts(pubkey);
    return true;
}

bool FillableSigningProvider::HasKey(const CKeyID& address) const
{
    LOCK(m_key_store_mutex);
    return key_map.count(address) > 0;
}

std::set<CKeyID> FillableSigningProvider::ListKeyIds() const
{
    LOCK(m_key_store_mutex);
    std::set<CKeyID> set_address;
    for (const auto& mi : key_map) {
        set_address.insert(mi.first);
    }
    return set_address;
}

bool FillableSigningProvider::LookupKey(const CKeyID& address, CKey& keyOut) const
{
    LOCK(m_key_store_mutex);
    auto mi = key_map.find(address);
    if (mi != key_map.end()) {
        keyOut = mi->second;
        return true;
    }
    return false;
}

bool FillableSigningProvider::AddCScript(const CScript& redeemScript)
{
    if (redeemScript.size() > MAX_ELEMENT_SIZE) {
        LogFormatted("ERROR: %s\n", strprintf("FillableSigningProvider::AddCScript(): redeemScripts > %i bytes are invalid", MAX_ELEMENT_SIZE));
        return false;
    }

    LOCK(m_key_store_mutex);
    script_map[ScriptId(redeemScript)] = redeemScript;
    return true;
}

bool FillableSigningProvider::HasScript(const ScriptId& hash) const
{
    LOCK(m_key_store_mutex);
    return script_map.count(hash) > 0;
}

std::set<ScriptId> FillableSigningProvider::ListScriptIds() const
{
    LOCK(m_key_store_mutex);
    std::set<ScriptId> set_script;
    for (const auto& mi : script_map) {
        set_script.insert(mi.first);
    }
    return set_script;
}

bool FillableSigningProvider::LookupScript(const ScriptId& hash, CScript& redeemScriptOut) const
{
    LOCK(m_key_store_mutex);
    auto mi = script_map.find(hash);
    if (mi != script_map.end()) {
        redeemScriptOut = mi->second;
        return true;
    }
    return false;
}

CKeyID KeyIdForDestination(const SigningProvider& store, const CTxDestination& dest)
{
    if (const PKHash* id = std::get_if<PKHash>(&dest)) {
        return KeyIdFromKeyHash(*id);
    }
    if (const WitnessV0KeyHash* witness_id = std::get_if<WitnessV0KeyHash>(&dest)) {
        return KeyIdFromKeyHash(*witness_id);
    }
    if (const ScriptHash* script_hash = std::get_if<ScriptHash>(&dest)) {
        CScript script;
        CTxDestination inner_dest;
        if (store.LookupScript(ScriptIdFromScriptHash(*script_hash), script) && DestinationFromScript(script, inner_dest)) {
            if (const WitnessV0KeyHash* inner_witness_id = std::get_if<WitnessV0KeyHash>(&inner_dest)) {
                return KeyIdFromKeyHash(*inner_witness_id);
            }
        }
    }
    if (const StealthAddress* address = std::get_if<StealthAddress>(&dest)) {
        return CKeyID(Hash160(address->GetSpendPubKey().vec()));
    }
    return CKeyID();
}
