#include <rpc/util.h>

#include <tinyformat.h>
#include <util/strencodings.h>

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
