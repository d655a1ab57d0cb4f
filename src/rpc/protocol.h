// JSON-RPC messages: request, reply and error objects, the server's record of
// one call, the client's ordering of batch replies, the error codes, and the
// authentication cookie file.
#ifndef VORN_RPC_PROTOCOL_H
#define VORN_RPC_PROTOCOL_H

#include <fs.h>
#include <util/ref.h>

#include <univalue.h>

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class ArgsManager;

enum RPCErrorCode {
    // Standard JSON-RPC 2.0 errors.
    RPC_INVALID_REQUEST = -32600,
    RPC_METHOD_NOT_FOUND = -32601,
    RPC_INVALID_PARAMS = -32602,
    RPC_INTERNAL_ERROR = -32603,
    RPC_PARSE_ERROR = -32700,

    // General application errors.
    RPC_MISC_ERROR = -1,
    RPC_TYPE_ERROR = -3,
    RPC_INVALID_ADDRESS_OR_KEY = -5,
    RPC_OUT_OF_MEMORY = -7,
    RPC_INVALID_PARAMETER = -8,
    RPC_DATABASE_ERROR = -20,
    RPC_DESERIALIZATION_ERROR = -22,
    RPC_VERIFY_ERROR = -25,
    RPC_VERIFY_REJECTED = -26,
    RPC_VERIFY_ALREADY_IN_CHAIN = -27,
    RPC_IN_WARMUP = -28,
    RPC_METHOD_DEPRECATED = -32,
    RPC_CLIENT_MEMPOOL_DISABLED = -33,
    RPC_CLIENT_NODE_CAPACITY_REACHED = -34,

    // Peer-to-peer client errors.
    RPC_CLIENT_NOT_CONNECTED = -9,
    RPC_CLIENT_IN_INITIAL_DOWNLOAD = -10,
    RPC_CLIENT_NODE_ALREADY_ADDED = -23,
    RPC_CLIENT_NODE_NOT_ADDED = -24,
    RPC_CLIENT_NODE_NOT_CONNECTED = -29,
    RPC_CLIENT_INVALID_IP_OR_SUBNET = -30,
    RPC_CLIENT_P2P_DISABLED = -31,

    // Wallet errors.
    RPC_WALLET_ERROR = -4,
    RPC_WALLET_INSUFFICIENT_FUNDS = -6,
    RPC_WALLET_INVALID_LABEL_NAME = -11,
    RPC_WALLET_KEYPOOL_RAN_OUT = -12,
    RPC_WALLET_UNLOCK_NEEDED = -13,
    RPC_WALLET_PASSPHRASE_INCORRECT = -14,
    RPC_WALLET_WRONG_ENC_STATE = -15,
    RPC_WALLET_ENCRYPTION_FAILED = -16,
    RPC_WALLET_NOT_FOUND = -18,
    RPC_WALLET_NOT_SPECIFIED = -19,
};

/** The error object {"code", "message"}; RPC failures throw it. */
UniValue RpcErrorObject(int code, const std::string& message);

/** {"method", "params", "id"}. */
UniValue JsonRpcRequestObject(const std::string& method, const UniValue& params, const UniValue& id);
/** {"result", "error", "id"}; "result" is null whenever error is not. */
UniValue JsonRpcReplyObject(const UniValue& result, const UniValue& error, const UniValue& id);
/** The reply object written compactly, followed by one "\n". */
std::string JsonRpcReplyText(const UniValue& result, const UniValue& error, const UniValue& id);
/** The text JsonRpcReplyText gives for a result without error, in front of the result's text and after it. */
constexpr const char* JSON_RPC_REPLY_HEAD = "{\"result\":";
std::string JsonRpcReplyTail(const UniValue& id);

/** One call as the server handles it. */
class JSONRPCRequest
{
public:
    UniValue m_id;
    std::string m_method;
    UniValue m_params;
    bool m_help{false};
    std::string m_uri;
    std::string m_auth_user;
    std::string m_peer_addr;
    //! The reply is written compactly and not read: a handler may answer with JSON text it wrote itself (WrittenJson).
    bool m_compact_reply{false};
    const util::Ref& m_context;

    explicit JSONRPCRequest(const util::Ref& context) : m_context(context) {}
    /** A copy of other bound to another context. */
    JSONRPCRequest(const JSONRPCRequest& other, const util::Ref& context)
        : m_id(other.m_id), m_method(other.m_method), m_params(other.m_params), m_help(other.m_help),
          m_uri(other.m_uri), m_auth_user(other.m_auth_user), m_peer_addr(other.m_peer_addr),
          m_compact_reply(other.m_compact_reply), m_context(context) {}
    JSONRPCRequest(const JSONRPCRequest&) = default;

    /** Fills id, method and params from a request object; throws an error object (-32600) when malformed. */
    void ParseRequest(const UniValue& request);
};

/** Whether calls of the method carry a wallet passphrase in their parameters. */
bool CarriesPassphrase(const std::string& method);
/** Overwrites every string of the value (at any depth) with zero bytes in place; the lengths stay. */
void WipeJsonStrings(const UniValue& value);

/** Wipes the strings of a value when it goes out of scope, on a return and on a throw alike. */
class JsonStringsWipe
{
public:
    explicit JsonStringsWipe(const UniValue& value) : m_value(value) {}
    ~JsonStringsWipe() { WipeJsonStrings(m_value); }
    JsonStringsWipe(const JsonStringsWipe&) = delete;
    JsonStringsWipe& operator=(const JsonStringsWipe&) = delete;

private:
    const UniValue& m_value;
};

/** The replies of a batch placed by their integer ids 0..n-1; throws std::runtime_error when malformed. */
std::vector<UniValue> SortBatchRepliesById(const UniValue& answer);

/** The cookie file args name (-rpccookiefile, default ".cookie", in the chain's data directory). */
fs::path AuthCookieFilePath(const ArgsManager& args);
/** -rpccookieperms: who besides the node's user may read the cookie file. */
inline constexpr const char* DEFAULT_RPC_COOKIE_PERMS = "owner";
/** The cookie file's mode for a -rpccookieperms value: owner 0600, group 0640, all 0644; nullopt for others. */
std::optional<mode_t> CookiePermsFromName(const std::string& name);
/**
 * Writes a new random cookie "__cookie__:<64 hex digits>" to path crash-safely
 * (through path's ".tmp" twin) with exactly the given mode, whatever the umask;
 * on success stores the text in out when given.
 */
bool CreateAuthCookie(const fs::path& path, std::string* out = nullptr, mode_t mode = 0600);
/** The cookie file's text up to its first line end; false when it can't be opened. */
bool ReadAuthCookie(const fs::path& path, std::string* out = nullptr);
/** Removes the cookie file this process last wrote, whatever the options say by then; never throws. */
void DeleteAuthCookie();

#endif // VORN_RPC_PROTOCOL_H
