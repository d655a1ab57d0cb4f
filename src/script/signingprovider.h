#ifndef VORN_SCRIPT_SIGNINGPROVIDER_H
#define VORN_SCRIPT_SIGNINGPROVIDER_H

#include <key.h>
#include <pubkey.h>
#include <script/script.h>
#include <script/standard.h>
#include <sync.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

/** Where a public key was derived from: master key fingerprint and derivation path. */
struct KeyOriginInfo {
    unsigned char fingerprint[4]{}; //!< First 32 bits of the master key's HASH160
    std::vector<uint32_t> path;     //!< Derivation steps; bit 31 marks a hardened step

    friend bool operator==(const KeyOriginInfo& a, const KeyOriginInfo& b)
    {
        return std::memcmp(a.fingerprint, b.fingerprint, 4) == 0 && a.path == b.path;
    }
    friend bool operator!=(const KeyOriginInfo& a, const KeyOriginInfo& b) { return !(a == b); }

    void clear()
    {
        std::memset(fingerprint, 0, 4);
        path.clear();
    }
};

/** Key and script lookups for solving and signing. The base knows nothing. */
class SigningProvider
{
public:
    virtual ~SigningProvider() = default;
    virtual bool LookupScript(const ScriptId& /*scriptid*/, CScript& /*script*/) const { return false; }
    virtual bool HasScript(const ScriptId& /*scriptid*/) const { return false; }
    virtual bool LookupPubKey(const CKeyID& /*address*/, CPubKey& /*pubkey*/) const { return false; }
    virtual bool LookupKey(const CKeyID& /*address*/, CKey& /*key*/) const { return false; }
    virtual bool HasKey(const CKeyID& /*address*/) const { return false; }
    virtual bool LookupKeyOrigin(const CKeyID& /*keyid*/, KeyOriginInfo& /*info*/) const { return false; }
};

/** The process-wide provider that holds nothing. */
extern const SigningProvider g_empty_signing_provider;

/** A view of another provider that can withhold private keys and key origins. */
class HidingSigningProvider : public SigningProvider
{
private:
    const bool m_hide_secret;
    const bool m_hide_origin;
    const SigningProvider* m_provider;

public:
    HidingSigningProvider(const SigningProvider* provider, bool hide_secret, bool hide_origin)
        : m_hide_secret(hide_secret), m_hide_origin(hide_origin), m_provider(provider) {}
    bool LookupScript(const ScriptId& scriptid, CScript& script) const override;
    bool LookupPubKey(const CKeyID& keyid, CPubKey& pubkey) const override;
    bool LookupKey(const CKeyID& keyid, CKey& key) const override;
    bool LookupKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const override;
};

/** A copyable bundle of scripts, public keys, key origins and private keys. */
struct FlatSigningProvider final : public SigningProvider {
    std::map<ScriptId, CScript> scripts;
    std::map<CKeyID, CPubKey> pubkeys;
    std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>> origins;
    std::map<CKeyID, CKey> keys;

    bool LookupScript(const ScriptId& scriptid, CScript& script) const override;
    bool LookupPubKey(const CKeyID& keyid, CPubKey& pubkey) const override;
    bool LookupKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const override;
    bool LookupKey(const CKeyID& keyid, CKey& key) const override;

    /** Both providers' entries; where both hold an id, this one's entry wins. */
    FlatSigningProvider MergeWith(const FlatSigningProvider& b) const;
};

/** A locked store of private keys and scripts. */
class FillableSigningProvider : public SigningProvider
{
protected:
    using KeyMap = std::map<CKeyID, CKey>;
    using ScriptMap = std::map<ScriptId, CScript>;

    /** Guards key_map and script_map. */
    mutable RecursiveMutex m_key_store_mutex;

    KeyMap key_map GUARDED_BY(m_key_store_mutex);
    ScriptMap script_map GUARDED_BY(m_key_store_mutex);

    /** Adds the witness key-hash script of a compressed key, so a script-hash
     * output wrapping it can be solved. */
    void ImplicitWitnessScripts(const CPubKey& pubkey) EXCLUSIVE_LOCKS_REQUIRED(m_key_store_mutex);

public:
    bool LookupScript(const ScriptId& hash, CScript& redeemScriptOut) const override;
    bool HasScript(const ScriptId& hash) const override;
    bool LookupPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const override;
    bool LookupKey(const CKeyID& address, CKey& keyOut) const override;
    bool HasKey(const CKeyID& address) const override;

    virtual bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey);
    virtual bool AddKey(const CKey& key) { return AddKeyPubKey(key, key.GetPubKey()); }
    virtual std::set<CKeyID> ListKeyIds() const;
    virtual bool AddCScript(const CScript& redeemScript);
    virtual std::set<ScriptId> ListScriptIds() const;
};

/** The one key behind a destination, or the all-zero id when there is none. */
CKeyID KeyIdForDestination(const SigningProvider& store, const CTxDestination& dest);

#endif // VORN_SCRIPT_SIGNINGPROVIDER_H
