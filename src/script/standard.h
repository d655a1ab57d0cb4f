#ifndef VORN_SCRIPT_STANDARD_H
#define VORN_SCRIPT_STANDARD_H

#include <mw/models/crypto/Hash.h>
#include <mw/models/wallet/StealthAddress.h>
#include <pubkey.h>
#include <script/script.h>
#include <uint256.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

class CTxOutput;

/** 20-byte id of a script: HASH160 of its bytes. Key of signing-provider script maps. */
class ScriptId : public uint160
{
public:
    ScriptId() : uint160() {}
    explicit ScriptId(const CScript& in);
    explicit ScriptId(const uint160& in) : uint160(in) {}
};

/** A fixed-size hash under a distinct type, compared byte-wise. */
template <typename HashType>
class BaseHash
{
protected:
    HashType m_hash;

public:
    BaseHash() : m_hash() {}
    explicit BaseHash(const HashType& in) : m_hash(in) {}

    unsigned char* begin() { return m_hash.begin(); }
    const unsigned char* begin() const { return m_hash.begin(); }
    unsigned char* end() { return m_hash.end(); }
    const unsigned char* end() const { return m_hash.end(); }
    unsigned char* data() { return m_hash.data(); }
    const unsigned char* data() const { return m_hash.data(); }
    static constexpr size_t size() { return HashType::size(); }

    const HashType& GetHash() const { return m_hash; }
    std::string ToHexText() const { return m_hash.ToHexText(); }

    friend bool operator==(const BaseHash& a, const BaseHash& b) { return a.m_hash == b.m_hash; }
    friend bool operator!=(const BaseHash& a, const BaseHash& b) { return a.m_hash != b.m_hash; }
    friend bool operator<(const BaseHash& a, const BaseHash& b) { return a.m_hash < b.m_hash; }
};

/** No destination. */
class CNoDestination
{
public:
    friend bool operator==(const CNoDestination&, const CNoDestination&) { return true; }
    friend bool operator!=(const CNoDestination&, const CNoDestination&) { return false; }
    friend bool operator<(const CNoDestination&, const CNoDestination&) { return false; }
};

/** HASH160 of a public key (pay to key hash). */
struct PKHash : public BaseHash<uint160> {
    PKHash() : BaseHash() {}
    explicit PKHash(const uint160& hash) : BaseHash(hash) {}
    explicit PKHash(const CPubKey& pubkey);
    explicit PKHash(const CKeyID& id) : BaseHash(static_cast<const uint160&>(id)) {}
};

/** HASH160 of a public key under witness version 0. */
struct WitnessV0KeyHash : public BaseHash<uint160> {
    WitnessV0KeyHash() : BaseHash() {}
    explicit WitnessV0KeyHash(const uint160& hash) : BaseHash(hash) {}
    explicit WitnessV0KeyHash(const CPubKey& pubkey);
    explicit WitnessV0KeyHash(const PKHash& pubkey_hash) : BaseHash(pubkey_hash.GetHash()) {}
    explicit WitnessV0KeyHash(const CKeyID& id) : BaseHash(static_cast<const uint160&>(id)) {}
};

/** HASH160 of a script (pay to script hash). */
struct ScriptHash : public BaseHash<uint160> {
    ScriptHash() : BaseHash() {}
    explicit ScriptHash(const uint160& hash) : BaseHash(hash) {}
    explicit ScriptHash(const CScript& script);
    explicit ScriptHash(const ScriptId& id) : BaseHash(static_cast<const uint160&>(id)) {}
};

/** SHA-256 of a witness script. */
struct WitnessV0ScriptHash : public BaseHash<uint256> {
    WitnessV0ScriptHash() : BaseHash() {}
    explicit WitnessV0ScriptHash(const uint256& hash) : BaseHash(hash) {}
    explicit WitnessV0ScriptHash(const CScript& script);
};

/** A witness program of a version or length without its own destination kind. */
struct WitnessUnknown {
    unsigned int version{0};
    unsigned int length{0};
    unsigned char program[40]{};

    friend bool operator==(const WitnessUnknown& a, const WitnessUnknown& b)
    {
        return a.version == b.version && a.length == b.length &&
               std::memcmp(a.program, b.program, a.length) == 0;
    }
    friend bool operator!=(const WitnessUnknown& a, const WitnessUnknown& b) { return !(a == b); }
    friend bool operator<(const WitnessUnknown& a, const WitnessUnknown& b)
    {
        if (a.version != b.version) return a.version < b.version;
        if (a.length != b.length) return a.length < b.length;
        return std::memcmp(a.program, b.program, a.length) < 0;
    }
};

/**
 * The place an output pays, in this index order:
 *  0 CNoDestination, 1 PKHash, 2 ScriptHash, 3 WitnessV0ScriptHash,
 *  4 WitnessV0KeyHash, 5 WitnessUnknown, 6 StealthAddress (paid by an MWEB output).
 */
using CTxDestination = std::variant<CNoDestination, PKHash, ScriptHash, WitnessV0ScriptHash,
                                    WitnessV0KeyHash, WitnessUnknown, StealthAddress>;

/** Output script templates. */
enum class TxoutType {
    NONSTANDARD = 0,
    PUBKEY = 1,
    PUBKEYHASH = 2,
    SCRIPTHASH = 3,
    MULTISIG = 4,
    NULL_DATA = 5,
    WITNESS_V0_SCRIPTHASH = 6,
    WITNESS_V0_KEYHASH = 7,
    WITNESS_V1_TAPROOT = 8,
    WITNESS_MWEB_PEGIN = 9,
    WITNESS_MWEB_HOGADDR = 10,
    WITNESS_UNKNOWN = 11,
};

/** The name of a template ("pubkeyhash", ...). */
std::string GetTxnOutputType(TxoutType t);

/** The template a script follows; solutions receives the data it carries. */
TxoutType ClassifyScript(const CScript& scriptPubKey, std::vector<std::vector<unsigned char>>& solutions);

/** The single destination a script pays; addressRet is written only on success. */
bool DestinationFromScript(const CScript& scriptPubKey, CTxDestination& addressRet);

/** Every destination a script pays (each key of a multisig) and how many must sign. */
bool DestinationsFromScript(const CScript& scriptPubKey, TxoutType& typeRet,
                            std::vector<CTxDestination>& addressRet, int& nRequiredRet);

/** True for every alternative but CNoDestination. */
bool IsValidDestination(const CTxDestination& dest);

/** The output script of a destination; empty for CNoDestination and StealthAddress. */
CScript ScriptForDestination(const CTxDestination& dest);

/** <pubkey> OP_CHECKSIG */
CScript RawPubKeyScript(const CPubKey& pubkey);

/** OP_m <keys...> OP_n OP_CHECKMULTISIG; m and the key count must be 0..16. */
CScript MultisigScriptFor(int nRequired, const std::vector<CPubKey>& keys);

/** A version 9 witness program of 32 bytes (an MWEB peg-in); the program
 * bytes (the kernel id) are copied to kernel_id when given. */
bool ScriptIsPegIn(const CScript& script, mw::Hash* kernel_id = nullptr);

/** A version 8 witness program of 32 bytes (the HogEx address output); the
 * program bytes are copied to hash when given. */
bool ScriptIsHogAddress(const CScript& script, mw::Hash* hash = nullptr);

/** OP_9 <32-byte kernel id>: the peg-in output script. */
CScript PegInScriptFor(const mw::Hash& kernel_id);

ScriptHash ScriptHashOf(const CScript& script);
PKHash KeyHashOf(const CPubKey& pubkey);
WitnessV0ScriptHash WitnessScriptHashOf(const CScript& script);

ScriptId ScriptIdFromScriptHash(const ScriptHash& script_hash);
CKeyID KeyIdFromKeyHash(const PKHash& key_hash);
CKeyID KeyIdFromKeyHash(const WitnessV0KeyHash& key_hash);

/** Whether a transparent output's script is an MWEB peg-in; false for an MWEB output. */
bool OutputIsPegIn(const CTxOutput& output);

/** Where coins go: an output script, or a stealth address for an MWEB output. */
class DestinationAddr
{
public:
    DestinationAddr() = default;
    DestinationAddr(CScript script) : m_script(std::move(script)) {}
    DestinationAddr(StealthAddress address) : m_script(std::move(address)) {}
    DestinationAddr(const CTxDestination& dest);

    bool IsMWEB() const noexcept { return std::holds_alternative<StealthAddress>(m_script); }

    /** The held script; asking a stealth address for it stops the process. */
    // REQUIRES: the address holds a script (not an MWEB address).
    const CScript& GetScript() const;
    /** The held stealth address; asking a script for it stops the process. */
    // REQUIRES: the address holds an MWEB address.
    const StealthAddress& GetMWEBAddress() const;

    /** A script's single destination, or the stealth address itself. */
    bool ToDestination(CTxDestination& dest) const;

    friend bool operator<(const DestinationAddr& a, const DestinationAddr& b);
    friend bool operator==(const DestinationAddr& a, const DestinationAddr& b);
    friend bool operator!=(const DestinationAddr& a, const DestinationAddr& b) { return !(a == b); }

private:
    std::variant<CScript, StealthAddress> m_script;
};

#endif // VORN_SCRIPT_STANDARD_H
