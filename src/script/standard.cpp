#include <script/standard.h>

#include <crypto/sha256.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <util/check.h>

#include <algorithm>

typedef std::vector<unsigned char> valtype;

ScriptId::ScriptId(const CScript& in) : uint160(Hash160(in)) {}

PKHash::PKHash(const CPubKey& pubkey) : BaseHash(static_cast<const uint160&>(pubkey.GetID())) {}

WitnessV0KeyHash::WitnessV0KeyHash(const CPubKey& pubkey) : BaseHash(static_cast<const uint160&>(pubkey.GetID())) {}

ScriptHash::ScriptHash(const CScript& script) : BaseHash(Hash160(script)) {}

WitnessV0ScriptHash::WitnessV0ScriptHash(const CScript& script)
{
    CDigestSHA256().Write(script.data(), script.size()).Finish(begin());
}

std::string GetTxnOutputType(TxoutType t)
{
    switch (t) {
    case TxoutType::NONSTANDARD: return "nonstandard";
    case TxoutType::PUBKEY: return "pubkey";
    case TxoutType::PUBKEYHASH: return "pubkeyhash";
    case TxoutType::SCRIPTHASH: return "scripthash";
    case TxoutType::MULTISIG: return "multisig";
    case TxoutType::NULL_DATA: return "nulldata";
    case TxoutType::WITNESS_V0_SCRIPTHASH: return "witness_v0_scripthash";
    case TxoutType::WITNESS_V0_KEYHASH: return "witness_v0_keyhash";
    case TxoutType::WITNESS_V1_TAPROOT: return "witness_v1_taproot";
    case TxoutType::WITNESS_MWEB_PEGIN: return "witness_mweb_pegin";
    case TxoutType::WITNESS_MWEB_HOGADDR: return "witness_mweb_hogaddr";
    case TxoutType::WITNESS_UNKNOWN: return "witness_unknown";
    }
    AssertionFail(__FILE__, __LINE__, __func__, "false");
}

static bool MatchPayToPubkey(const CScript& script, valtype& pubkey)
{
    if (script.size() == CPubKey::SIZE + 2 && script[0] == CPubKey::SIZE && script.back() == OP_CHECKSIG) {
        pubkey = valtype(script.begin() + 1, script.begin() + CPubKey::SIZE + 1);
        return CPubKey::ValidSize(pubkey);
    }
    if (script.size() == CPubKey::COMPRESSED_SIZE + 2 && script[0] == CPubKey::COMPRESSED_SIZE && script.back() == OP_CHECKSIG) {
        pubkey = valtype(script.begin() + 1, script.begin() + CPubKey::COMPRESSED_SIZE + 1);
        return CPubKey::ValidSize(pubkey);
    }
    return false;
}

static bool MatchPayToPubkeyHash(const CScript& script, valtype& pubkeyhash)
{
    if (script.size() == 25 && script[0] == OP_DUP && script[1] == OP_HASH160 && script[2] == 20 &&
        script[23] == OP_EQUALVERIFY && script[24] == OP_CHECKSIG) {
        pubkeyhash = valtype(script.begin() + 3, script.begin() + 23);
        return true;
    }
    return false;
}

static constexpr bool IsSmallInteger(opcodetype opcode)
{
    return opcode >= OP_1 && opcode <= OP_16;
}

static bool MatchMultisig(const CScript& script, unsigned int& required, std::vector<valtype>& pubkeys)
{
    opcodetype opcode;
    valtype data;
    CScript::const_iterator it = script.begin();
    if (script.size() < 1 || script.back() != OP_CHECKMULTISIG) return false;

    if (!script.GetOp(it, opcode, data) || !IsSmallInteger(opcode)) return false;
    required = CScript::DecodeOP_N(opcode);
    while (script.GetOp(it, opcode, data) && CPubKey::ValidSize(data)) {
        pubkeys.emplace_back(std::move(data));
    }
    if (!IsSmallInteger(opcode)) return false;
    const unsigned int keys = CScript::DecodeOP_N(opcode);
    if (pubkeys.size() != keys || keys < required) return false;
    return (it + 1 == script.end());
}

TxoutType ClassifyScript(const CScript& scriptPubKey, std::vector<std::vector<unsigned char>>& solutions)
{
    solutions.clear();

    if (scriptPubKey.IsP2SHScript()) {
        solutions.emplace_back(scriptPubKey.begin() + 2, scriptPubKey.begin() + 22);
        return TxoutType::SCRIPTHASH;
    }

    int witnessversion;
    valtype witnessprogram;
    if (scriptPubKey.ParseWitnessProgram(witnessversion, witnessprogram)) {
        if (witnessversion == 0 && witnessprogram.size() == 20) {
            solutions.push_back(std::move(witnessprogram));
            return TxoutType::WITNESS_V0_KEYHASH;
        }
        if (witnessversion == 0 && witnessprogram.size() == 32) {
            solutions.push_back(std::move(witnessprogram));
            return TxoutType::WITNESS_V0_SCRIPTHASH;
        }
        if (witnessversion == 0) return TxoutType::NONSTANDARD;
        if (witnessversion == 1 && witnessprogram.size() == 32) {
            solutions.push_back(valtype{1});
            solutions.push_back(std::move(witnessprogram));
            return TxoutType::WITNESS_V1_TAPROOT;
        }
        if (witnessversion == 9 && witnessprogram.size() == 32) {
            solutions.push_back(std::move(witnessprogram));
            return TxoutType::WITNESS_MWEB_PEGIN;
        }
        if (witnessversion == 8 && witnessprogram.size() == 32) {
            solutions.push_back(std::move(witnessprogram));
            return TxoutType::WITNESS_MWEB_HOGADDR;
        }
        solutions.push_back(valtype{(unsigned char)witnessversion});
        solutions.push_back(std::move(witnessprogram));
        return TxoutType::WITNESS_UNKNOWN;
    }

    if (scriptPubKey.size() >= 1 && scriptPubKey[0] == OP_RETURN && scriptPubKey.IsOnlyPushes(scriptPubKey.begin() + 1)) {
        return TxoutType::NULL_DATA;
    }

    valtype data;
    if (MatchPayToPubkey(scriptPubKey, data)) {
        solutions.push_back(std::move(data));
        return TxoutType::PUBKEY;
    }

    if (MatchPayToPubkeyHash(scriptPubKey, data)) {
        solutions.push_back(std::move(data));
        return TxoutType::PUBKEYHASH;
    }

    unsigned int required;
    std::vector<valtype> keys;
    if (MatchMultisig(scriptPubKey, required, keys)) {
        solutions.push_back({static_cast<unsigned char>(required)});
        solutions.insert(solutions.end(), keys.begin(), keys.end());
        solutions.push_back({static_cast<unsigned char>(keys.size())});
        return TxoutType::MULTISIG;
    }

    solutions.clear();
    return TxoutType::NONSTANDARD;
}

bool DestinationFromScript(const CScript& scriptPubKey, CTxDestination& addressRet)
{
    std::vector<valtype> solutions;
    const TxoutType which_type = ClassifyScript(scriptPubKey, solutions);

    switch (which_type) {
    case TxoutType::PUBKEY: {
        CPubKey pubkey(solutions[0]);
        if (!pubkey.IsValid()) return false;
        addressRet = KeyHashOf(pubkey);
        return true;
    }
    case TxoutType::PUBKEYHASH:
        addressRet = PKHash(uint160(solutions[0]));
        return true;
    case TxoutType::SCRIPTHASH:
        addressRet = ScriptHash(uint160(solutions[0]));
        return true;
    case TxoutType::WITNESS_V0_KEYHASH:
        addressRet = WitnessV0KeyHash(uint160(solutions[0]));
        return true;
    case TxoutType::WITNESS_V0_SCRIPTHASH:
        addressRet = WitnessV0ScriptHash(uint256(solutions[0]));
        return true;
    case TxoutType::WITNESS_V1_TAPROOT:
    case TxoutType::WITNESS_UNKNOWN: {
        WitnessUnknown unk;
        unk.version = solutions[0][0];
        std::copy(solutions[1].begin(), solutions[1].end(), unk.program);
        unk.length = solutions[1].size();
        addressRet = unk;
        return true;
    }
    case TxoutType::MULTISIG:
    case TxoutType::NULL_DATA:
    case TxoutType::NONSTANDARD:
    case TxoutType::WITNESS_MWEB_PEGIN:
    case TxoutType::WITNESS_MWEB_HOGADDR:
        return false;
    }
    return false;
}

bool DestinationsFromScript(const CScript& scriptPubKey, TxoutType& typeRet,
                            std::vector<CTxDestination>& addressRet, int& nRequiredRet)
{
    addressRet.clear();
    std::vector<valtype> solutions;
    typeRet = ClassifyScript(scriptPubKey, solutions);
    if (typeRet == TxoutType::NONSTANDARD || typeRet == TxoutType::NULL_DATA) return false;

    if (typeRet == TxoutType::MULTISIG) {
        nRequiredRet = solutions.front()[0];
        for (size_t i = 1; i < solutions.size() - 1; i++) {
            CPubKey pubkey(solutions[i]);
            if (!pubkey.IsValid()) continue;
            addressRet.push_back(KeyHashOf(pubkey));
        }
        if (addressRet.empty()) return false;
    } else {
        nRequiredRet = 1;
        CTxDestination address;
        if (!DestinationFromScript(scriptPubKey, address)) return false;
        addressRet.push_back(address);
    }
    return true;
}

bool IsValidDestination(const CTxDestination& dest)
{
    return !std::holds_alternative<CNoDestination>(dest);
}

namespace {
struct ScriptVisitor {
    CScript operator()(const CNoDestination&) const { return CScript(); }
    CScript operator()(const StealthAddress&) const { return CScript(); }
    CScript operator()(const PKHash& keyID) const
    {
        return CScript() << OP_DUP << OP_HASH160 << valtype(keyID.begin(), keyID.end()) << OP_EQUALVERIFY << OP_CHECKSIG;
    }
    CScript operator()(const ScriptHash& scriptID) const
    {
        return CScript() << OP_HASH160 << valtype(scriptID.begin(), scriptID.end()) << OP_EQUAL;
    }
    CScript operator()(const WitnessV0KeyHash& id) const
    {
        return CScript() << OP_0 << valtype(id.begin(), id.end());
    }
    CScript operator()(const WitnessV0ScriptHash& id) const
    {
        return CScript() << OP_0 << valtype(id.begin(), id.end());
    }
    CScript operator()(const WitnessUnknown& id) const
    {
        return CScript() << CScript::EncodeOP_N(id.version) << valtype(id.program, id.program + id.length);
    }
};
} // namespace

CScript ScriptForDestination(const CTxDestination& dest)
{
    return std::visit(ScriptVisitor(), dest);
}

static valtype KeyBytes(const CPubKey& key)
{
    return valtype(key.begin(), key.end());
}

CScript RawPubKeyScript(const CPubKey& pubkey)
{
    return CScript() << KeyBytes(pubkey) << OP_CHECKSIG;
}

CScript MultisigScriptFor(int nRequired, const std::vector<CPubKey>& keys)
{
    CScript script;
    script << CScript::EncodeOP_N(nRequired);
    for (const CPubKey& key : keys) {
        script << KeyBytes(key);
    }
    script << CScript::EncodeOP_N(keys.size()) << OP_CHECKMULTISIG;
    return script;
}

static bool ScriptIsWitnessV32(const CScript& script, int want_version, mw::Hash* out)
{
    int version;
    std::vector<unsigned char> program;
    if (!script.ParseWitnessProgram(version, program)) return false;
    if (version != want_version || program.size() != 32) return false;
    if (out) *out = mw::Hash(program.data());
    return true;
}

bool ScriptIsPegIn(const CScript& script, mw::Hash* kernel_id)
{
    return ScriptIsWitnessV32(script, 9, kernel_id);
}

bool ScriptIsHogAddress(const CScript& script, mw::Hash* hash)
{
    return ScriptIsWitnessV32(script, 8, hash);
}

CScript PegInScriptFor(const mw::Hash& kernel_id)
{
    return CScript() << OP_9 << valtype(kernel_id.begin(), kernel_id.end());
}

ScriptHash ScriptHashOf(const CScript& script)
{
    return ScriptHash(script);
}

PKHash KeyHashOf(const CPubKey& pubkey)
{
    return PKHash(pubkey);
}

WitnessV0ScriptHash WitnessScriptHashOf(const CScript& script)
{
    return WitnessV0ScriptHash(script);
}

ScriptId ScriptIdFromScriptHash(const ScriptHash& script_hash)
{
    return ScriptId(script_hash.GetHash());
}

CKeyID KeyIdFromKeyHash(const PKHash& key_hash)
{
    return CKeyID(key_hash.GetHash());
}

CKeyID KeyIdFromKeyHash(const WitnessV0KeyHash& key_hash)
{
    return CKeyID(key_hash.GetHash());
}

bool OutputIsPegIn(const CTxOutput& output)
{
    if (output.IsMWEB()) return false;
    std::vector<valtype> solutions;
    return ClassifyScript(output.GetScriptPubKey(), solutions) == TxoutType::WITNESS_MWEB_PEGIN;
}

DestinationAddr::DestinationAddr(const CTxDestination& dest)
{
    if (const StealthAddress* address = std::get_if<StealthAddress>(&dest)) {
        m_script = *address;
    } else {
        m_script = ScriptForDestination(dest);
    }
}

const CScript& DestinationAddr::GetScript() const
{
    const CScript* script = std::get_if<CScript>(&m_script);
    if (!script) AssertionFail(__FILE__, __LINE__, __func__, "m_script.type() == typeid(CScript)");
    return *script;
}

const StealthAddress& DestinationAddr::GetMWEBAddress() const
{
    const StealthAddress* address = std::get_if<StealthAddress>(&m_script);
    if (!address) AssertionFail(__FILE__, __LINE__, __func__, "m_script.type() == typeid(StealthAddress)");
    return *address;
}

bool DestinationAddr::ToDestination(CTxDestination& dest) const
{
    if (const StealthAddress* address = std::get_if<StealthAddress>(&m_script)) {
        dest = *address;
        return true;
    }
    return DestinationFromScript(std::get<CScript>(m_script), dest);
}

bool operator<(const DestinationAddr& a, const DestinationAddr& b)
{
    if (a.m_script.index() != b.m_script.index()) return a.m_script.index() < b.m_script.index();
    if (const CScript* sa = std::get_if<CScript>(&a.m_script)) {
        const CScript& sb = std::get<CScript>(b.m_script);
        if (sa->size() != sb.size()) return sa->size() < sb.size();
        return std::lexicographical_compare(sa->begin(), sa->end(), sb.begin(), sb.end());
    }
    return std::get<StealthAddress>(a.m_script) < std::get<StealthAddress>(b.m_script);
}

bool operator==(const DestinationAddr& a, const DestinationAddr& b)
{
    return !(a < b) && !(b < a);
}
