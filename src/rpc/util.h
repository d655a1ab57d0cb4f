// Self-describing RPC command definitions (help text, argument names and
// count), and the argument checks and parsers shared by RPC command handlers.
#ifndef VORN_RPC_UTIL_H
#define VORN_RPC_UTIL_H

#include <amount.h>
#include <outputtype.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <script/standard.h>
#include <uint256.h>
#include <util/error.h>

#include <univalue.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class FillableSigningProvider;
class SigningProvider;
struct FlatSigningProvider;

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

/** Checks positional parameters against a list of types, from position 0, as far as both reach. */
void CheckParamTypes(const UniValue& params, const std::vector<ExpectedJsonType>& types_expected, bool allow_null = false);

/** A fully valid public key from hex; -5 "Invalid public key: <text>" otherwise. */
CPubKey PubKeyFromHex(const std::string& hex_in);
/** The full public key the provider holds for an address' key id; -5 when there is none. */
CPubKey PubKeyForAddress(const SigningProvider& provider, const std::string& addr_in);
/** The multisig script of required-of-keys in script_out, stored in the provider, and its destination. */
CTxDestination BuildMultisigDestination(int required, const std::vector<CPubKey>& pubkeys, OutputType type,
                                        FillableSigningProvider& keystore, CScript& script_out);
/** A confirmation target in 1..max_target; -8 otherwise. */
unsigned int ConfTargetFromValue(const UniValue& value, unsigned int max_target);
/** A descriptor range from end or [begin,end]; at most 1,000,000 positions, end at most 2^31 - 1. */
std::pair<int64_t, int64_t> DescriptorRangeFromValue(const UniValue& value);
/** The destinations of a scan object (descriptor text, or {"desc", "range"}) over its range. */
std::vector<DestinationAddr> ExpandDescriptorSpec(const UniValue& scanobject, FlatSigningProvider& provider);
/** The "isscript"/"iswitness"/"witness_*"/"ismweb" members describing a destination. */
UniValue AddressDetailsJson(const CTxDestination& dest);
/** The error object of a failed transaction operation: its code, and the text or the error's standard text. */
UniValue RpcErrorFromTxError(TransactionError err, const std::string& err_string = "");

// --- Command definitions -----------------------------------------------------

class RPCHelpMan;
struct HelpSectionList;

/** Where a help element stands. */
enum class NestingContext {
    IN_ARRAY,
    IN_OBJECT,
    TOP_LEVEL,
};

struct RPCArg {
    enum class Type {
        OBJ,
        ARR,
        TEXT,
        NUMBER,
        BOOLEAN,
        OBJ_FREE_KEYS,
        AMOUNT_VALUE,
        HEX_TEXT,
        INDEX_RANGE,
    };

    enum class Optional {
        REQUIRED,
        OPTIONAL_MARKED,   //!< may be left out; no default is shown
        OPTIONAL_UNMARKED, //!< may be left out; the help adds no annotation
    };

    /** What happens when the argument is left out: an Optional, or the text of its default. */
    using Fallback = std::variant<Optional, std::string>;

    const std::string m_names; //!< the name, or aliases joined by "|"
    const Type m_type;
    const bool m_hidden;
    const std::vector<RPCArg> m_inner; //!< members of OBJ, element shapes of ARR
    const Fallback m_fallback;
    const std::string m_description;
    const std::string m_oneline_description; //!< replaces the shape in the usage line when set
    const std::vector<std::string> m_type_str; //!< empty, or {member value shape, type word}

    /** A scalar argument. */
    RPCArg(std::string name, Type type, Fallback fallback, std::string description,
           std::string oneline_description = "", std::vector<std::string> type_str = {}, bool hidden = false);
    /** An OBJ or ARR argument. */
    RPCArg(std::string name, Type type, Fallback fallback, std::string description, std::vector<RPCArg> inner,
           std::string oneline_description = "", std::vector<std::string> type_str = {});

    bool MayBeOmitted() const;
    /** The name before the first "|". */
    std::string PrimaryName() const;
    /** The whole name; fails the internal check when it holds aliases. */
    std::string GetName() const;
    /** The argument's shape ("name" in quotes for text, name, {...}, [...]). */
    std::string ToString(bool oneline) const;
    /** The shape of the argument as an object member: "name":value. */
    std::string ToStringObj(bool oneline) const;
    /** "(type, fallback annotation) description". */
    std::string DescribeForHelp() const;
};

struct RPCResult {
    enum class Type {
        OBJ,
        ARR,
        TEXT,
        NUMBER,
        BOOLEAN,
        JSON_NULL,
        AMOUNT_NUMBER,
        HEX_TEXT,
        OBJ_DYNAMIC_KEYS, //!< keys are not fixed names
        ARR_FIXED_LENGTH, //!< exactly the listed elements
        EPOCH_TIME,
        ELIDED, //!< stands for entries that are not listed
    };

    const Type m_type;
    const std::string m_key_name;
    const std::vector<RPCResult> m_inner;
    const bool m_optional;
    const std::string m_description;
    const std::string m_cond;

    RPCResult(Type type, std::string key_name, std::string description, std::vector<RPCResult> inner = {});
    RPCResult(Type type, std::string key_name, bool optional, std::string description, std::vector<RPCResult> inner = {});
    RPCResult(std::string cond, Type type, std::string key_name, std::string description, std::vector<RPCResult> inner = {});
    RPCResult(std::string cond, Type type, std::string key_name, bool optional, std::string description,
              std::vector<RPCResult> inner = {});

    /** Appends this element's help lines. */
    void ToSections(HelpSectionList& sections, NestingContext context, int indent = 0) const;

private:
    void CheckInnerDoc() const;
};

struct RPCResultList {
    const std::vector<RPCResult> m_results;

    RPCResultList(RPCResult result) : m_results{std::vector<RPCResult>{std::move(result)}} {}
    RPCResultList(std::vector<RPCResult> results) : m_results{std::move(results)} {}

    /** One "Result:" block per alternative. */
    std::string RenderResults() const;
};

struct RPCExampleText {
    const std::string m_examples;
    explicit RPCExampleText(std::string examples) : m_examples(std::move(examples)) {}
    /** "\nExamples:\n" and the text, or nothing when there is none. */
    std::string RenderExamples() const;
};

/** One help line: a single-line left column and a right column that may span lines. */
struct HelpSection {
    std::string m_left;
    std::string m_right;
};

/** Help lines rendered in two columns, padded to the widest left part plus four. */
struct HelpSectionList {
    std::vector<HelpSection> m_sections;
    size_t m_max_pad{0};

    void Add(const std::string& left, const std::string& right = {});
    /** Appends the nested lines of an argument (members of objects, elements of arrays). */
    void PushArg(const RPCArg& arg, size_t indent, NestingContext context);
    std::string ToString() const;
};

class RPCHelpMan
{
public:
    using RPCMethodImpl = std::function<UniValue(const RPCHelpMan&, const JSONRPCRequest&)>;

    RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResultList results,
               RPCExampleText examples, RPCMethodImpl fun);

    /** The help text on a help request or a wrong argument count (as std::runtime_error), else the handler's result. */
    UniValue Invoke(const JSONRPCRequest& request) const;
    std::string RenderHelp() const;
    /** Whether count positional arguments are acceptable. */
    bool AcceptsArgCount(size_t count) const;
    /** Each top-level argument's full name text, aliases kept, hidden ones included. */
    std::vector<std::string> GetArgNames() const;

    const std::string m_name;

private:
    const RPCMethodImpl m_fun;
    const std::string m_description;
    const std::vector<RPCArg> m_args;
    const RPCResultList m_results;
    const RPCExampleText m_examples;
};

/** "> vorn-cli <method> <args>\n". */
std::string CliHelpExample(const std::string& methodname, const std::string& args);
/** One line posting a JSON-RPC request for the method with curl to the node's loopback RPC address. */
std::string JsonRpcHelpExample(const std::string& methodname, const std::string& args);

#endif // VORN_RPC_UTIL_H
