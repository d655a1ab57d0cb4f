/*
 * Builds and takes apart JSON-RPC messages and looks after the login cookie file. An incoming
 * request goes through ParseRequest, which reports bad input by throwing objects made by
 * RpcErrorObject; an answer leaves either as a JSON object or as text assembled by hand to the
 * same layout. The cookie functions share one path guarded by a mutex: CreateAuthCookie records
 * where it wrote, and DeleteAuthCookie takes that record and removes the file, so deleting without
 * an earlier creation does nothing.
 */
#include <rpc/protocol.h>

#include <logging.h>
#include <random.h>
#include <span.h>
#include <support/cleanse.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/fs_helpers.h>
#include <util/rpctexts.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <fstream>
#include <optional>
#include <stdexcept>

UniValue RpcErrorObject(int code, const std::string& message)
{
    UniValue error(UniValue::VOBJ);
    error.pushKV("code", code);
    error.pushKV("message", message);
    return error;
}

UniValue JsonRpcRequestObject(const std::string& method, const UniValue& params, const UniValue& id)
{
    UniValue request(UniValue::VOBJ);
    request.pushKV("method", method);
    request.pushKV("params", params);
    request.pushKV("id", id);
    return request;
}

UniValue JsonRpcReplyObject(const UniValue& result, const UniValue& error, const UniValue& id)
{
    UniValue reply(UniValue::VOBJ);
    reply.pushKV("result", error.isNull() ? result : NullUniValue);
    reply.pushKV("error", error);
    reply.pushKV("id", id);
    return reply;
}

std::string JsonRpcReplyText(const UniValue& result, const UniValue& error, const UniValue& id)
{
    // The text of JsonRpcReplyObject, written without copying the result into that object.
    // A number (also text written ahead, WrittenJson) is written as its text: no copy of a large result.
    const bool number = error.isNull() && result.isNum();
    const std::string value = number ? std::string{} : (error.isNull() ? result : NullUniValue).write();
    const std::string& value_text = number ? result.getValStr() : value;
    const std::string error_text = error.write();
    const std::string id_text = id.write();
    std::string text;
    // The fixed pieces take 10 + 9 + 6 + 2 = 27 bytes, so 32 extra bytes let the text be appended
    // without a reallocation.
    text.reserve(value_text.size() + error_text.size() + id_text.size() + 32);
    text += JSON_RPC_REPLY_HEAD;
    text += value_text;
    text += ",\"error\":";
    text += error_text;
    text += ",\"id\":";
    text += id_text;
    text += "}\n";
    return text;
}

std::string JsonRpcReplyTail(const UniValue& id)
{
    // Has to stay equal to the end JsonRpcReplyText writes for a null error: a caller that sends
    // the head, a result's text and this tail must produce the same reply.
    return ",\"error\":null,\"id\":" + id.write() + "}\n";
}

void JSONRPCRequest::ParseRequest(const UniValue& request)
{
    if (!request.isObject()) throw RpcErrorObject(RPC_INVALID_REQUEST, "Invalid Request object");

    // The id first, so that every later error reply carries it.
    m_id = find_value(request, "id");

    const UniValue& method = find_value(request, "method");
    // find_value gives null for an absent key, so a missing method and an explicit null get the
    // same answer.
    if (method.isNull()) throw RpcErrorObject(RPC_INVALID_REQUEST, "Missing method");
    if (!method.isStr()) throw RpcErrorObject(RPC_INVALID_REQUEST, "Method must be a string");
    m_method = method.get_str();
    // The method name comes from the caller, so it is filtered before it reaches the log. Logging
    // happens before the params check, so a call refused for its params is logged too.
    if (IsLogCategoryOn(RADuz::RPC)) {
        if (g_log_ips) {
            LogFormatted("ThreadRPCServer method=%s user=%s peeraddr=%s\n", FilterSafeChars(m_method), m_auth_user, m_peer_addr);
        } else {
            LogFormatted("ThreadRPCServer method=%s user=%s\n", FilterSafeChars(m_method), m_auth_user);
        }
    }

    const UniValue& params = find_value(request, "params");
    if (params.isArray() || params.isObject()) {
        m_params = params;
    } else if (params.isNull()) {
        // Absent or null params become an empty array, so after a normal return m_params is an
        // array or an object.
        m_params = UniValue(UniValue::VARR);
    } else {
        throw RpcErrorObject(RPC_INVALID_REQUEST, "Params must be an array or object");
    }
}

bool CarriesPassphrase(const std::string& method)
{
    return method == "walletpassphrase" || method == "walletpassphrasechange" || method == "encryptwallet" ||
           method == "createwallet";
}

void WipeJsonStrings(const UniValue& value)
{
    if (value.isStr()) {
        // The values wiped are never defined const: requests and their copies.
        std::string& text = const_cast<std::string&>(value.get_str());
        memory_cleanse(text.data(), text.size());
        return;
    }
    // Numbers, booleans and null stay as they are, and of an object the values are visited but not
    // the keys.
    if (!value.isArray() && !value.isObject()) return;
    for (const UniValue& item : value.getValues()) WipeJsonStrings(item);
}

std::vector<UniValue> SortBatchRepliesById(const UniValue& answer)
{
    if (!answer.isArray()) throw std::runtime_error("Batch must be an array");
    const size_t n = answer.size();
    // The slots start as null and are filled by id: replies with ids 2, 0, 1 land in slots 2, 0,
    // 1. If an id comes twice, the later reply stands and the slot of the id left out stays null.
    std::vector<UniValue> batch(n);
    for (size_t i = 0; i < n; ++i) {
        const UniValue& reply = answer[i];
        if (!reply.isObject()) throw std::runtime_error("Batch member must be an object");
        // A negative id wraps to a huge size and is refused as too large.
        const size_t id = static_cast<size_t>(find_value(reply, "id").get_int());
        if (id >= n) throw std::runtime_error("Batch member id is larger than batch size");
        batch[id] = reply;
    }
    return batch;
}

namespace {
Mutex g_cookie_mutex;
//! The cookie file this process wrote, removed again by DeleteAuthCookie.
std::optional<fs::path> g_written_cookie GUARDED_BY(g_cookie_mutex);
} // namespace

fs::path AuthCookieFilePath(const ArgsManager& args)
{
    return ResolvePathInDataDir(fs::PathFromString(args.ReadStringOption("-rpccookiefile", RPC_COOKIE_FILE_NAME)));
}

std::optional<mode_t> CookiePermsFromName(const std::string& name)
{
    if (name == "owner") return mode_t{0600};
    if (name == "group") return mode_t{0640};
    if (name == "all") return mode_t{0644};
    return std::nullopt;
}

bool CreateAuthCookie(const fs::path& path, std::string* out, mode_t mode)
{
    unsigned char secret[32];
    FillRandomBytes(secret, sizeof(secret));
    const std::string cookie = RPC_COOKIE_USER + ":" + BytesToHex(secret);

    fs::path temp = path;
    temp += ".tmp";
    // The mode asked for whatever the umask: the file holds a login.
    const AtomicWriteResult result = WriteFileAtomically(path, MakeUCharSpan(cookie), temp, mode);
    if (!result) {
        if (result.failed_step == AtomicWriteStep::RENAME) {
            LogFormatted("Unable to rename cookie authentication file %s to %s\n", fs::PathToString(temp), fs::PathToString(path));
        } else if (result.failed_step == AtomicWriteStep::SYNC_DIRECTORY) {
            // The cookie is in place; only its directory entry may not be durable yet.
            LogFormatted("%s\n", result.error);
        } else {
            LogFormatted("Unable to open cookie authentication file %s for writing\n", fs::PathToString(temp));
        }
        // After a failed directory sync the file is already at path, so it must still be recorded
        // for deletion and handed to the caller.
        if (result.failed_step != AtomicWriteStep::SYNC_DIRECTORY) return false;
    }
    {
        // Recorded only once the file is in place, so a failed creation leaves an earlier record
        // as it was.
        LOCK(g_cookie_mutex);
        g_written_cookie = path;
    }
    LogFormatted("Generated RPC authentication cookie %s\n", fs::PathToString(path));
    if (out) *out = cookie;
    return true;
}

bool ReadAuthCookie(const fs::path& path, std::string* out)
{
    fsbridge::ifstream file(path);
    if (!file.is_open()) return false;
    std::string cookie;
    // An empty file gives an empty cookie and still counts as read.
    std::getline(file, cookie);
    if (out) *out = cookie;
    return true;
}

void DeleteAuthCookie()
{
    std::optional<fs::path> path;
    {
        LOCK(g_cookie_mutex);
        // The swap takes the record and empties it in one step, so a second call finds nothing to
        // do and the file is removed without holding the mutex.
        path.swap(g_written_cookie);
    }
    if (!path) return;
    try {
        fs::remove(*path);
    } catch (const fs::filesystem_error& e) {
        LogFormatted("%s: Unable to remove random auth cookie file: %s\n", "DeleteAuthCookie", e.what());
    }
}
