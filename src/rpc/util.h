// Argument checks and parsers shared by RPC command handlers, and the fixed
// texts of their help.
#ifndef VORN_RPC_UTIL_H
#define VORN_RPC_UTIL_H

#include <amount.h>
#include <rpc/protocol.h>
#include <uint256.h>

#include <univalue.h>

#include <map>
#include <string>
#include <vector>

/** Description of a time value in seconds since 1970-01-01 00:00 UTC. */
extern const std::string EPOCH_TIME_TEXT;
/** Two example addresses for command help; never decoded. */
extern const std::vector<std::string> HELP_EXAMPLE_ADDRESSES;

/** A JSON type an argument must have, or any type. */
struct ExpectedJsonType {
    ExpectedJsonType(UniValue::VType type_in) : any_type(false), type(type_in) {}
    ExpectedJsonType() : any_type(true) {}
    bool any_type;
    UniValue::VType type{UniValue::VNULL};
};

/** Throws -3 "Expected type %s, got %s" unless the value has the expected type. */
void CheckArgType(const UniValue& value, const ExpectedJsonType& expected);

/** Checks an object's members against a table of expected types (keys in byte order). */
void CheckObjectKeyTypes(const UniValue& o, const std::map<std::string, ExpectedJsonType>& types_expected,
                         bool allow_null = false, bool strict = false);

/** An amount in tovranis from a JSON number or string with at most 8 decimals. */
CAmount ParseAmountValue(const UniValue& value);

/** Bytes of a non-empty, even-length hex string; -8 otherwise. */
std::vector<unsigned char> HexBytesFromValue(const UniValue& value, const std::string& name);
std::vector<unsigned char> HexBytesFromObjectKey(const UniValue& o, const std::string& key);

/** A hash from 64 hex digits in display order; -8 otherwise. */
uint256 HashFromValue(const UniValue& value, const std::string& name);
uint256 HashFromObjectKey(const UniValue& o, const std::string& key);

#endif // VORN_RPC_UTIL_H
