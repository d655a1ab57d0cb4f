#include <rpc/util.h>

#include <key_io.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>

const std::string EPOCH_TIME_TEXT = "UNIX epoch time";

const std::vector<std::string> HELP_EXAMPLE_ADDRESSES{
    "vn1qvhwuva39lx042fz8hmxmyw22w3dmmjyd6ucj94",
    "vn1q4cz3v9ucgf0ahx6fcu0azvq76j09n94z6m32hv",
};

void CheckArgType(const UniValue& value, const ExpectedJsonType& expected)
{
    if (!expected.any_type && value.type() != expected.type) {
        throw RpcErrorObject(RPC_TYPE_ERROR, strprintf("Expected type %s, got %s", uvTypeName(expected.type), uvTypeName(value.type())));
    }
}

void CheckObjectKeyTypes(const UniValue& o, const std::map<std::string, ExpectedJsonType>& types_expected, bool allow_null, bool strict)
{
    // std::map iterates its keys in byte-wise ascending order.
    for (const auto& [key, expected] : types_expected) {
        const UniValue& v = find_value(o, key);
        if (!allow_null && v.isNull()) throw RpcErrorObject(RPC_TYPE_ERROR, strprintf("Missing %s", key));
        if (!expected.any_type && v.type() != expected.type && !(allow_null && v.isNull())) {
            throw RpcErrorObject(RPC_TYPE_ERROR, strprintf("Expected type %s for %s, got %s", uvTypeName(expected.type), key, uvTypeName(v.type())));
        }
    }
    if (strict) {
        for (const std::string& key : o.getKeys()) {
            if (types_expected.count(key) == 0) throw RpcErrorObject(RPC_TYPE_ERROR, strprintf("Unexpected key %s", key));
        }
    }
}

CAmount ParseAmountValue(const UniValue& value)
{
    if (!value.isNum() && !value.isStr()) throw RpcErrorObject(RPC_TYPE_ERROR, "Amount is not a number or string");
    int64_t amount;
    if (!ParseDecimalFixed(value.getValStr(), 8, &amount)) throw RpcErrorObject(RPC_TYPE_ERROR, "Invalid amount");
    if (!MoneyRange(amount)) throw RpcErrorObject(RPC_TYPE_ERROR, "Amount out of range");
    return amount;
}

std::vector<unsigned char> HexBytesFromValue(const UniValue& value, const std::string& name)
{
    const std::string text = value.isStr() ? value.get_str() : "";
    if (!IsHexString(text)) throw RpcErrorObject(RPC_INVALID_PARAMETER, name + " must be hexadecimal string (not '" + text + "')");
    return DecodeHexString(text);
}

std::vector<unsigned char> HexBytesFromObjectKey(const UniValue& o, const std::string& key)
{
    return HexBytesFromValue(find_value(o, key), key);
}

uint256 HashFromValue(const UniValue& value, const std::string& name)
{
    const std::string& text = value.get_str();
    if (text.size() != 64) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("%s must be of length %d (not %d, for '%s')", name, 64, text.size(), text));
    }
    if (!IsHexString(text)) throw RpcErrorObject(RPC_INVALID_PARAMETER, name + " must be hexadecimal string (not '" + text + "')");
    return uint256S(text);
}

uint256 HashFromObjectKey(const UniValue& o, const std::string& key)
{
    return HashFromValue(find_value(o, key), key);
}

void CheckParamTypes(const UniValue& params, const std::vector<ExpectedJsonType>& types_expected, bool allow_null)
{
    for (size_t i = 0; i < types_expected.size() && i < params.size(); ++i) {
        const UniValue& v = params[i];
        if (allow_null && v.isNull()) continue;
        CheckArgType(v, types_expected[i]);
    }
}

CPubKey PubKeyFromHex(const std::string& hex_in)
{
    if (!IsHexString(hex_in)) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid public key: " + hex_in);
    const std::vector<unsigned char> bytes = DecodeHexString(hex_in);
    const CPubKey key(bytes);
    if (!key.IsFullyValid()) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid public key: " + hex_in);
    return key;
}

CPubKey PubKeyForAddress(const SigningProvider& provider, const std::string& addr_in)
{
    const CTxDestination dest = StringToDestination(addr_in);
    if (!IsValidDestination(dest)) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address: " + addr_in);
    const CKeyID key = KeyIdForDestination(provider, dest);
    if (key.IsNull()) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("%s does not refer to a key", addr_in));
    CPubKey pubkey;
    if (!provider.LookupPubKey(key, pubkey)) {
        throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("no full public key for address %s", addr_in));
    }
    if (!pubkey.IsFullyValid()) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Wallet contains an invalid public key");
    return pubkey;
}

CTxDestination BuildMultisigDestination(int required, const std::vector<CPubKey>& pubkeys, OutputType type,
                                        FillableSigningProvider& keystore, CScript& script_out)
{
    if (type == OutputType::MWEB) {
        throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "MWEB address type not supported for multi-sig");
    }
    if (required < 1) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "a multisignature address must require at least one key to redeem");
    }
    if (pubkeys.size() < static_cast<size_t>(required)) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER,
                             strprintf("not enough keys supplied (got %u keys, but need at least %d to redeem)", pubkeys.size(), required));
    }
    if (pubkeys.size() > 16) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Number of keys involved in the multisignature address creation > 16\nReduce the number");
    }
    script_out = MultisigScriptFor(required, pubkeys);
    if (script_out.size() > MAX_ELEMENT_SIZE) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER,
                             strprintf("redeemScript exceeds size limit: %d > %d", script_out.size(), MAX_ELEMENT_SIZE));
    }
    for (const CPubKey& pk : pubkeys) {
        if (!pk.IsCompressed()) {
            type = OutputType::LEGACY;
            break;
        }
    }
    return AddAndGetDestinationForScript(keystore, script_out, type);
}

unsigned int ConfTargetFromValue(const UniValue& value, unsigned int max_target)
{
    const int target = value.get_int();
    if (target < 1 || static_cast<unsigned int>(target) > max_target) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Invalid conf_target, must be between %u and %u", 1, max_target));
    }
    return static_cast<unsigned int>(target);
}

std::pair<int64_t, int64_t> DescriptorRangeFromValue(const UniValue& value)
{
    int64_t low, high;
    if (value.isNum()) {
        low = 0;
        high = value.get_int64();
    } else if (value.isArray() && value.size() == 2 && value[0].isNum() && value[1].isNum()) {
        low = value[0].get_int64();
        high = value[1].get_int64();
        if (low > high) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Range specified as [begin,end] must not have begin after end");
    } else {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Range must be specified as end or as [begin,end]");
    }
    if (low < 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Range should be greater or equal than 0");
    if ((high >> 31) != 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, "End of range is too high");
    if (high >= low + 1000000) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Range is too large");
    return {low, high};
}

std::vector<DestinationAddr> ExpandDescriptorSpec(const UniValue& scanobject, FlatSigningProvider& provider)
{
    std::string desc_str;
    std::pair<int64_t, int64_t> range{0, 1000};
    if (scanobject.isStr()) {
        desc_str = scanobject.get_str();
    } else if (scanobject.isObject()) {
        const UniValue& desc_uni = find_value(scanobject, "desc");
        if (desc_uni.isNull()) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Descriptor needs to be provided in scan object");
        desc_str = desc_uni.get_str();
        const UniValue& range_uni = find_value(scanobject, "range");
        if (!range_uni.isNull()) range = DescriptorRangeFromValue(range_uni);
    } else {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Scan object needs to be either a string or an object");
    }

    std::string error;
    const std::unique_ptr<Descriptor> desc = ParseDescriptorString(desc_str, provider, error, /*require_checksum=*/false);
    if (!desc) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, error);
    if (!desc->IsRanged()) range = {0, 0};

    std::vector<DestinationAddr> ret;
    for (int64_t i = range.first; i <= range.second; ++i) {
        std::vector<DestinationAddr> scripts;
        if (!desc->ExpandOutputs(static_cast<int>(i), provider, scripts, provider)) {
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Cannot derive script without private keys: '%s'", desc_str));
        }
        std::move(scripts.begin(), scripts.end(), std::back_inserter(ret));
    }
    return ret;
}

namespace {
class AddressDetailsVisitor
{
public:
    UniValue operator()(const CNoDestination&) const { return UniValue(UniValue::VOBJ); }
    UniValue operator()(const PKHash&) const { return Flags(false, false); }
    UniValue operator()(const ScriptHash&) const { return Flags(true, false); }
    UniValue operator()(const WitnessV0ScriptHash& id) const
    {
        return Witness(true, 0, BytesToHex(Span<const unsigned char>(id.begin(), id.size())));
    }
    UniValue operator()(const WitnessV0KeyHash& id) const
    {
        return Witness(false, 0, BytesToHex(Span<const unsigned char>(id.begin(), id.size())));
    }
    UniValue operator()(const WitnessUnknown& id) const
    {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("iswitness", true);
        obj.pushKV("witness_version", static_cast<int>(id.version));
        obj.pushKV("witness_program", BytesToHex(Span<const unsigned char>(id.program, id.length)));
        obj.pushKV("ismweb", false);
        return obj;
    }
    UniValue operator()(const StealthAddress&) const
    {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("isscript", false);
        obj.pushKV("iswitness", false);
        obj.pushKV("ismweb", true);
        return obj;
    }

private:
    static UniValue Flags(bool isscript, bool iswitness)
    {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("isscript", isscript);
        obj.pushKV("iswitness", iswitness);
        obj.pushKV("ismweb", false);
        return obj;
    }
    static UniValue Witness(bool isscript, int version, const std::string& program)
    {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("isscript", isscript);
        obj.pushKV("iswitness", true);
        obj.pushKV("witness_version", version);
        obj.pushKV("witness_program", program);
        obj.pushKV("ismweb", false);
        return obj;
    }
};
} // namespace

UniValue AddressDetailsJson(const CTxDestination& dest)
{
    return std::visit(AddressDetailsVisitor(), dest);
}

UniValue RpcErrorFromTxError(TransactionError err, const std::string& err_string)
{
    int code;
    switch (err) {
    case TransactionError::ALREADY_IN_CHAIN: code = RPC_VERIFY_ALREADY_IN_CHAIN; break;
    case TransactionError::P2P_DISABLED: code = RPC_CLIENT_P2P_DISABLED; break;
    case TransactionError::MEMPOOL_REJECTED: code = RPC_VERIFY_REJECTED; break;
    case TransactionError::INVALID_PSBT:
    case TransactionError::PSBT_MISMATCH: code = RPC_INVALID_PARAMETER; break;
    case TransactionError::SIGHASH_MISMATCH: code = RPC_DESERIALIZATION_ERROR; break;
    default: code = RPC_VERIFY_ERROR; break;
    }
    return RpcErrorObject(code, err_string.empty() ? TransactionErrorString(err).original : err_string);
}

// --- Command definitions -----------------------------------------------------

std::string CliHelpExample(const std::string& methodname, const std::string& args)
{
    return "> vorn-cli " + methodname + " " + args + "\n";
}

std::string JsonRpcHelpExample(const std::string& methodname, const std::string& args)
{
    return "> curl --user myusername --data-binary '{\"jsonrpc\": \"1.0\", \"id\": \"curltest\", "
           "\"method\": \"" +
           methodname + "\", \"params\": [" + args + "]}' -H 'content-type: text/plain;' http://127.0.0.1:26065/\n";
}

RPCArg::RPCArg(std::string name, Type type, Fallback fallback, std::string description,
               std::string oneline_description, std::vector<std::string> type_str, bool hidden)
    : m_names{std::move(name)}, m_type{type}, m_hidden{hidden}, m_fallback{std::move(fallback)},
      m_description{std::move(description)}, m_oneline_description{std::move(oneline_description)},
      m_type_str{std::move(type_str)}
{
    CHECK_NONFATAL(type != Type::ARR && type != Type::OBJ);
}

RPCArg::RPCArg(std::string name, Type type, Fallback fallback, std::string description, std::vector<RPCArg> inner,
               std::string oneline_description, std::vector<std::string> type_str)
    : m_names{std::move(name)}, m_type{type}, m_hidden{false}, m_inner{std::move(inner)},
      m_fallback{std::move(fallback)}, m_description{std::move(description)},
      m_oneline_description{std::move(oneline_description)}, m_type_str{std::move(type_str)}
{
    CHECK_NONFATAL(type == Type::ARR || type == Type::OBJ);
}

bool RPCArg::MayBeOmitted() const
{
    if (!std::holds_alternative<Optional>(m_fallback)) return true;
    return std::get<Optional>(m_fallback) != Optional::REQUIRED;
}

std::string RPCArg::PrimaryName() const
{
    return m_names.substr(0, m_names.find('|'));
}

std::string RPCArg::GetName() const
{
    CHECK_NONFATAL(m_names.find('|') == std::string::npos);
    return m_names;
}

std::string RPCArg::ToString(bool oneline) const
{
    if (oneline && !m_oneline_description.empty()) return m_oneline_description;

    switch (m_type) {
    case Type::TEXT:
    case Type::HEX_TEXT:
        return "\"" + PrimaryName() + "\"";
    case Type::NUMBER:
    case Type::BOOLEAN:
    case Type::AMOUNT_VALUE:
    case Type::INDEX_RANGE:
        return PrimaryName();
    case Type::OBJ:
    case Type::OBJ_FREE_KEYS: {
        std::string res;
        for (size_t i = 0; i < m_inner.size(); ++i) {
            if (i != 0) res += ",";
            res += m_inner[i].ToStringObj(oneline);
        }
        if (m_type == Type::OBJ) return "{" + res + "}";
        return "{" + res + ",...}";
    }
    case Type::ARR: {
        std::string res;
        for (const RPCArg& inner : m_inner) res += inner.ToString(oneline) + ",";
        return "[" + res + "...]";
    }
    }
    CHECK_NONFATAL(false);
    return {};
}

std::string RPCArg::ToStringObj(bool oneline) const
{
    std::string res = "\"" + PrimaryName() + "\"" + (oneline ? ":" : ": ");
    switch (m_type) {
    case Type::TEXT:
        return res + "\"str\"";
    case Type::HEX_TEXT:
        return res + "\"hex\"";
    case Type::NUMBER:
        return res + "n";
    case Type::INDEX_RANGE:
        return res + "n or [n,n]";
    case Type::AMOUNT_VALUE:
        return res + "amount";
    case Type::BOOLEAN:
        return res + "bool";
    case Type::ARR:
        res += "[";
        for (const RPCArg& inner : m_inner) res += inner.ToString(oneline) + ",";
        return res + "...]";
    case Type::OBJ:
    case Type::OBJ_FREE_KEYS:
        // Not supported: an object inside an object has no one-line shape.
        break;
    }
    CHECK_NONFATAL(false);
    return {};
}

namespace {
std::string ArgTypeWord(RPCArg::Type type)
{
    switch (type) {
    case RPCArg::Type::OBJ:
    case RPCArg::Type::OBJ_FREE_KEYS:
        return "json object";
    case RPCArg::Type::ARR:
        return "json array";
    case RPCArg::Type::TEXT:
    case RPCArg::Type::HEX_TEXT:
        return "string";
    case RPCArg::Type::NUMBER:
        return "numeric";
    case RPCArg::Type::BOOLEAN:
        return "boolean";
    case RPCArg::Type::AMOUNT_VALUE:
        return "numeric or string";
    case RPCArg::Type::INDEX_RANGE:
        return "numeric or array";
    }
    CHECK_NONFATAL(false);
    return {};
}
} // namespace

std::string RPCArg::DescribeForHelp() const
{
    std::string ret = "(";
    ret += m_type_str.empty() ? ArgTypeWord(m_type) : m_type_str.at(1);
    if (std::holds_alternative<std::string>(m_fallback)) {
        ret += ", optional, default=" + std::get<std::string>(m_fallback);
    } else {
        switch (std::get<Optional>(m_fallback)) {
        case Optional::REQUIRED: ret += ", required"; break;
        case Optional::OPTIONAL_MARKED: ret += ", optional"; break;
        case Optional::OPTIONAL_UNMARKED: break;
        }
    }
    ret += ")";
    if (!m_description.empty()) ret += " " + m_description;
    return ret;
}

void HelpSectionList::Add(const std::string& left, const std::string& right)
{
    m_sections.push_back({left, right});
    m_max_pad = std::max(m_max_pad, left.size());
}

void HelpSectionList::PushArg(const RPCArg& arg, size_t indent, NestingContext context)
{
    const std::string ind(indent, ' ');
    const std::string ind2(indent + 2, ' ');
    const std::string sep = context == NestingContext::TOP_LEVEL ? "" : ",";
    const bool named = context == NestingContext::IN_OBJECT;
    const auto name_prefix = [&] { return named ? "\"" + arg.GetName() + "\": " : std::string{}; };

    switch (arg.m_type) {
    case RPCArg::Type::TEXT:
    case RPCArg::Type::NUMBER:
    case RPCArg::Type::BOOLEAN:
    case RPCArg::Type::AMOUNT_VALUE:
    case RPCArg::Type::HEX_TEXT:
    case RPCArg::Type::INDEX_RANGE: {
        if (context == NestingContext::TOP_LEVEL) return;
        std::string left = ind;
        if (!arg.m_type_str.empty() && named) {
            left += name_prefix() + arg.m_type_str.at(0);
        } else {
            left += named ? arg.ToStringObj(false) : arg.ToString(false);
        }
        Add(left + ",", arg.DescribeForHelp());
        return;
    }
    case RPCArg::Type::OBJ:
    case RPCArg::Type::OBJ_FREE_KEYS: {
        Add(ind + name_prefix() + "{", context == NestingContext::TOP_LEVEL ? "" : arg.DescribeForHelp());
        for (const RPCArg& inner : arg.m_inner) PushArg(inner, indent + 2, NestingContext::IN_OBJECT);
        if (arg.m_type == RPCArg::Type::OBJ_FREE_KEYS) Add(ind2 + "...");
        Add(ind + "}" + sep);
        return;
    }
    case RPCArg::Type::ARR: {
        Add(ind + name_prefix() + "[", context == NestingContext::TOP_LEVEL ? "" : arg.DescribeForHelp());
        for (const RPCArg& inner : arg.m_inner) PushArg(inner, indent + 2, NestingContext::IN_ARRAY);
        Add(ind2 + "...");
        Add(ind + "]" + sep);
        return;
    }
    }
    CHECK_NONFATAL(false);
}

std::string HelpSectionList::ToString() const
{
    const size_t pad = m_max_pad + 4;
    std::string ret;
    for (const HelpSection& s : m_sections) {
        CHECK_NONFATAL(s.m_left.find('\n') == std::string::npos);
        if (s.m_right.empty()) {
            ret += s.m_left + "\n";
            continue;
        }
        ret += s.m_left;
        ret += std::string(pad - s.m_left.size(), ' ');
        size_t begin = 0;
        size_t newline = s.m_right.find('\n');
        while (true) {
            ret += s.m_right.substr(begin, newline == std::string::npos ? std::string::npos : newline - begin);
            if (newline == std::string::npos) break;
            ret += "\n" + std::string(pad, ' ');
            // Leading spaces of the next line are dropped; nothing but spaces ends the column.
            const size_t next = s.m_right.find_first_not_of(' ', newline + 1);
            if (next == std::string::npos) break;
            begin = next;
            newline = s.m_right.find('\n', begin);
        }
        ret += "\n";
    }
    return ret;
}

RPCResult::RPCResult(Type type, std::string key_name, std::string description, std::vector<RPCResult> inner)
    : RPCResult(type, std::move(key_name), false, std::move(description), std::move(inner)) {}

RPCResult::RPCResult(Type type, std::string key_name, bool optional, std::string description, std::vector<RPCResult> inner)
    : m_type{type}, m_key_name{std::move(key_name)}, m_inner{std::move(inner)}, m_optional{optional},
      m_description{std::move(description)}
{
    CheckInnerDoc();
}

RPCResult::RPCResult(std::string cond, Type type, std::string key_name, std::string description, std::vector<RPCResult> inner)
    : RPCResult(std::move(cond), type, std::move(key_name), false, std::move(description), std::move(inner)) {}

RPCResult::RPCResult(std::string cond, Type type, std::string key_name, bool optional, std::string description,
                     std::vector<RPCResult> inner)
    : m_type{type}, m_key_name{std::move(key_name)}, m_inner{std::move(inner)}, m_optional{optional},
      m_description{std::move(description)}, m_cond{std::move(cond)}
{
    CHECK_NONFATAL(!m_cond.empty());
    CheckInnerDoc();
}

namespace {
bool IsCompositeResult(RPCResult::Type type)
{
    return type == RPCResult::Type::OBJ || type == RPCResult::Type::ARR ||
           type == RPCResult::Type::OBJ_DYNAMIC_KEYS || type == RPCResult::Type::ARR_FIXED_LENGTH;
}
} // namespace

void RPCResult::CheckInnerDoc() const
{
    CHECK_NONFATAL(IsCompositeResult(m_type) == !m_inner.empty());
}

void RPCResult::ToSections(HelpSectionList& sections, NestingContext context, int indent) const
{
    const std::string ind(indent, ' ');
    const std::string ind2(indent + 2, ' ');
    const std::string sep = context == NestingContext::TOP_LEVEL ? "" : ",";
    const std::string key_prefix = context == NestingContext::IN_OBJECT ? "\"" + m_key_name + "\" : " : "";
    const auto annotation = [&](const std::string& type_word) {
        std::string ret = "(" + type_word + (m_optional ? ", optional" : "") + ")";
        if (!m_description.empty()) ret += " " + m_description;
        return ret;
    };

    switch (m_type) {
    case Type::ELIDED:
        sections.Add(ind + "..." + sep, m_description);
        return;
    case Type::JSON_NULL:
        sections.Add(ind + "null" + sep, annotation("json null"));
        return;
    case Type::TEXT:
        sections.Add(ind + key_prefix + "\"str\"" + sep, annotation("string"));
        return;
    case Type::HEX_TEXT:
        sections.Add(ind + key_prefix + "\"hex\"" + sep, annotation("string"));
        return;
    case Type::NUMBER:
    case Type::AMOUNT_NUMBER:
        sections.Add(ind + key_prefix + "n" + sep, annotation("numeric"));
        return;
    case Type::EPOCH_TIME:
        sections.Add(ind + key_prefix + "xxx" + sep, annotation("numeric"));
        return;
    case Type::BOOLEAN:
        sections.Add(ind + key_prefix + "true|false" + sep, annotation("boolean"));
        return;
    case Type::OBJ:
    case Type::OBJ_DYNAMIC_KEYS:
    case Type::ARR:
    case Type::ARR_FIXED_LENGTH: {
        const bool is_obj = m_type == Type::OBJ || m_type == Type::OBJ_DYNAMIC_KEYS;
        sections.Add(ind + key_prefix + (is_obj ? "{" : "["), annotation(is_obj ? "json object" : "json array"));
        CHECK_NONFATAL(!m_inner.empty());
        for (const RPCResult& inner : m_inner) {
            inner.ToSections(sections, is_obj ? NestingContext::IN_OBJECT : NestingContext::IN_ARRAY, indent + 2);
        }
        const bool open_ended = m_type == Type::OBJ_DYNAMIC_KEYS || m_type == Type::ARR;
        if (open_ended && m_inner.back().m_type != Type::ELIDED) {
            sections.Add(ind2 + "...");
        } else {
            // The last listed element closes the container: drop its comma.
            sections.m_sections.back().m_left.pop_back();
        }
        sections.Add(ind + (is_obj ? "}" : "]") + sep);
        return;
    }
    }
    CHECK_NONFATAL(false);
}

std::string RPCResultList::RenderResults() const
{
    std::string result;
    for (const RPCResult& r : m_results) {
        result += r.m_cond.empty() ? "\nResult:\n" : "\nResult (" + r.m_cond + "):\n";
        HelpSectionList sections;
        r.ToSections(sections, NestingContext::TOP_LEVEL);
        result += sections.ToString();
    }
    return result;
}

std::string RPCExampleText::RenderExamples() const
{
    if (m_examples.empty()) return {};
    return "\nExamples:\n" + m_examples;
}

RPCHelpMan::RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResultList results,
                       RPCExampleText examples, RPCMethodImpl fun)
    : m_name{std::move(name)}, m_fun{std::move(fun)}, m_description{std::move(description)}, m_args{std::move(args)},
      m_results{std::move(results)}, m_examples{std::move(examples)}
{
    std::set<std::string> named_args;
    for (const RPCArg& arg : m_args) {
        // "a||b" gives a, an empty name and b; each must be new.
        for (const std::string& piece : SplitAtAny(arg.m_names, "|")) {
            CHECK_NONFATAL(named_args.insert(piece).second);
        }
    }
}

UniValue RPCHelpMan::Invoke(const JSONRPCRequest& request) const
{
    if (request.m_help || !AcceptsArgCount(request.m_params.size())) {
        throw std::runtime_error(RenderHelp());
    }
    return m_fun(*this, request);
}

bool RPCHelpMan::AcceptsArgCount(size_t count) const
{
    size_t required = 0;
    for (size_t i = 0; i < m_args.size(); ++i) {
        if (!m_args[i].MayBeOmitted()) required = i + 1;
    }
    return required <= count && count <= m_args.size();
}

std::vector<std::string> RPCHelpMan::GetArgNames() const
{
    std::vector<std::string> names;
    for (const RPCArg& arg : m_args) names.push_back(arg.m_names);
    return names;
}

std::string RPCHelpMan::RenderHelp() const
{
    std::string ret;

    // Usage line.
    ret += m_name;
    bool is_optional = false;
    for (const RPCArg& arg : m_args) {
        if (arg.m_hidden) break;
        ret += " ";
        if (arg.MayBeOmitted()) {
            if (!is_optional) ret += "( ";
            is_optional = true;
        } else {
            if (is_optional) ret += ") ";
            is_optional = false;
        }
        ret += arg.ToString(/*oneline=*/true);
    }
    if (is_optional) ret += " )";
    ret += "\n";

    ret += m_description;

    // Arguments.
    HelpSectionList sections;
    for (size_t i = 0; i < m_args.size(); ++i) {
        const RPCArg& arg = m_args[i];
        if (arg.m_hidden) break;
        if (i == 0) ret += "\nArguments:\n";
        sections.Add(std::to_string(i + 1) + ". " + arg.PrimaryName(), arg.DescribeForHelp());
        sections.PushArg(arg, 5, NestingContext::TOP_LEVEL);
    }
    ret += sections.ToString();

    ret += m_results.RenderResults();
    ret += m_examples.RenderExamples();
    return ret;
}
