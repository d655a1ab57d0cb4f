#include <httprpc.h>

#include <crypto/hmac_sha256.h>
#include <httpserver.h>
#include <logging.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <support/cleanse.h>
#include <util/ref.h>
#include <util/rpctexts.h>
#include <util/logthrottle.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>
#include <walletinitinterface.h>

#include <map>
#include <memory>
#include <set>
#include <utility>

#include <event2/http.h>

static const char* const WWW_AUTH_HEADER_DATA = "Basic realm=\"jsonrpc\"";
// Statuses libevent's header does not name.
static constexpr int HTTP_UNAUTHORIZED = 401;
static constexpr int HTTP_FORBIDDEN = 403;

namespace {

/** Runs RPC timers on the HTTP event thread. */
class HTTPRPCTimer : public RPCTimerBase
{
public:
    HTTPRPCTimer(struct event_base* event_base, std::function<void()> func, int64_t millis)
        : ev(event_base, false, func)
    {
        struct timeval tv;
        tv.tv_sec = millis / 1000;
        tv.tv_usec = (millis % 1000) * 1000;
        ev.Schedule(&tv);
    }

private:
    HTTPEvent ev;
};

class HTTPRPCTimerInterface : public RPCTimerInterface
{
public:
    explicit HTTPRPCTimerInterface(struct event_base* base) : m_base(base) {}
    const char* ImplementationName() override { return "HTTP"; }
    std::unique_ptr<RPCTimerBase> CreateTimer(std::function<void()> func, int64_t millis) override
    {
        return std::make_unique<HTTPRPCTimer>(m_base, std::move(func), millis);
    }

private:
    struct event_base* m_base;
};

//! Delay of the answer to a wrong password.
constexpr std::chrono::milliseconds WRONG_PASSWORD_DELAY{250};
//! One line per source address and minute at most, whatever the rate of attempts.
LogThrottle g_wrong_password_log{std::chrono::seconds{60}, 64};

std::string g_rpc_credentials;
//! "Basic " and the base64 of g_rpc_credentials, and the user part of them: a client sends exactly this header.
std::string g_rpc_credentials_header;
std::string g_rpc_credentials_user;
std::map<std::string, std::set<std::string>> g_rpc_method_whitelist;
bool g_rpc_whitelist_default_deny = false;
/** One -rpcauth entry: the user, the salt and the hex HMAC-SHA256 of the password keyed with the salt. */
struct RpcAuthEntry {
    std::string user;
    std::string salt;
    std::string hash;
};
//! The well-formed -rpcauth entries, fixed by SetupRpcCredentials.
std::vector<RpcAuthEntry> g_rpc_auth_entries;
std::unique_ptr<HTTPRPCTimerInterface> g_http_rpc_timer_interface;

/** Equality whose running time depends on the length of a only. */
bool TimingResistantEqual(const std::string& a, const std::string& b)
{
    if (b.empty()) return a.empty();
    size_t accumulator = a.size() ^ b.size();
    for (size_t i = 0; i < a.size(); ++i) accumulator |= static_cast<unsigned char>(a[i] ^ b[i % b.size()]);
    return accumulator == 0;
}

bool CheckAuthorization(const std::string& header, std::string& user_out)
{
    if (g_rpc_credentials.empty()) return false;
    // The header as the configured credentials encode it needs no decoding; any other form is decoded.
    if (header.size() == g_rpc_credentials_header.size() && TimingResistantEqual(header, g_rpc_credentials_header)) {
        user_out = g_rpc_credentials_user;
        return true;
    }
    if (header.substr(0, 6) != "Basic ") return false;
    const std::string presented = Base64ToString(TrimText(header.substr(6)));
    const size_t colon = presented.find(':');
    if (colon != std::string::npos) user_out = presented.substr(0, colon);
    if (TimingResistantEqual(presented, g_rpc_credentials)) return true;
    return RpcCredentialCheck(presented);
}

struct BodyWipe {
    std::string& body;
    ~BodyWipe() { memory_cleanse(body.data(), body.size()); }
};

struct PassphraseWipe {
    const UniValue& value;
    const JSONRPCRequest& request;
    ~PassphraseWipe() { WipeCallsWithPassphrase(value, request); }
};

} // namespace

void WipeCallsWithPassphrase(const UniValue& value, const JSONRPCRequest& request)
{
    bool carries = false;
    const auto check = [&](const UniValue& call) {
        if (!call.isObject()) return;
        const UniValue& method = find_value(call, "method");
        if (method.isStr() && CarriesPassphrase(method.get_str())) carries = true;
    };
    check(value);
    if (value.isArray()) {
        for (const UniValue& call : value.getValues()) check(call);
    }
    if (!carries) return;
    WipeJsonStrings(value);
    WipeJsonStrings(request.m_params);
}

bool RpcCredentialCheck(const std::string& presented)
{
    const size_t colon = presented.find(':');
    if (colon == std::string::npos) return false;
    const std::string user = presented.substr(0, colon);
    const std::string password = presented.substr(colon + 1);

    for (const auto& [entry_user, salt, hash] : g_rpc_auth_entries) {
        if (!TimingResistantEqual(entry_user, user)) continue;

        unsigned char out[CMacSHA256::OUTPUT_SIZE];
        CMacSHA256(reinterpret_cast<const unsigned char*>(salt.data()), salt.size())
            .Write(reinterpret_cast<const unsigned char*>(password.data()), password.size())
            .Finish(out);
        if (TimingResistantEqual(BytesToHex(out), hash)) return true;
    }
    return false;
}

void SendJsonErrorReply(HTTPRequest* req, const UniValue& error, const UniValue& id)
{
    const int code = find_value(error, "code").get_int();
    int status = HTTP_INTERNAL;
    if (code == RPC_INVALID_REQUEST) {
        status = HTTP_BADREQUEST;
    } else if (code == RPC_METHOD_NOT_FOUND) {
        status = HTTP_NOTFOUND;
    }
    std::string reply = JsonRpcReplyText(NullUniValue, error, id);
    ReplaceNonUtf8(reply);
    req->WriteHeader("Content-Type", "application/json");
    req->WriteReply(status, reply);
}

namespace {

/** The answer to a wrong password: logged (throttled per address), and sent after a delay that holds no worker. */
void RejectWrongPassword(HTTPRequest* req)
{
    g_wrong_password_log.Log(req->GetPeerAddress().ToStringIP(),
                             strprintf("ThreadRPCServer incorrect password attempt from %s\n", req->GetPeerText()));
    req->WriteHeader("WWW-Authenticate", WWW_AUTH_HEADER_DATA);
    req->WriteReplyAfter(WRONG_PASSWORD_DELAY, HTTP_UNAUTHORIZED);
}

/** On the HTTP thread: a request with wrong credentials is answered there, so guessing takes no place in the work queue. */
bool AdmitJsonRpcRequest(HTTPRequest* req)
{
    if (req->GetMethod() != HttpMethod::POST) return true;
    const auto [has_auth, auth_header] = req->GetHeader("authorization");
    if (!has_auth) return true;
    std::string user;
    if (CheckAuthorization(auth_header, user)) return true;
    RejectWrongPassword(req);
    return false;
}

} // namespace

bool HttpJsonRpcHandler(const util::Ref& context, HTTPRequest* req)
{
    if (req->GetMethod() != HttpMethod::POST) {
        req->WriteReply(HTTP_BADMETHOD, "JSONRPC server handles only POST requests");
        return false;
    }
    const auto [has_auth, auth_header] = req->GetHeader("authorization");
    if (!has_auth) {
        req->WriteHeader("WWW-Authenticate", WWW_AUTH_HEADER_DATA);
        req->WriteReply(HTTP_UNAUTHORIZED);
        return false;
    }

    JSONRPCRequest jreq(context);
    jreq.m_compact_reply = true;
    jreq.m_peer_addr = req->GetPeerText();
    if (!CheckAuthorization(auth_header, jreq.m_auth_user)) {
        // Slows down guessing: the reply waits, the worker does not.
        RejectWrongPassword(req);
        return false;
    }

    try {
        // The body and, for the calls that carry a passphrase, every parsed string are wiped after the call.
        std::string body = req->TakeBody();
        const BodyWipe body_wipe{body};
        // Only UTF-8 text comes in (the parser takes overlong forms such as C0 AF for "/"): every
        // name, label and path a call reads is checked here, the wallet name of the URI as well.
        if (!IsUtf8Text(body) || !IsUtf8Text(DecodeURIText(req->GetUriString()))) {
            throw RpcErrorObject(RPC_PARSE_ERROR, "Parse error: the request is not UTF-8 text");
        }
        UniValue value;
        if (!value.read(body)) throw RpcErrorObject(RPC_PARSE_ERROR, "Parse error");
        const PassphraseWipe passphrase_wipe{value, jreq};
        jreq.m_uri = req->GetUriString();

        const auto listed = g_rpc_method_whitelist.find(jreq.m_auth_user);
        const bool user_has_whitelist = listed != g_rpc_method_whitelist.end();
        if (!user_has_whitelist && g_rpc_whitelist_default_deny) {
            LogFormatted("RPC User %s not allowed to call any methods\n", jreq.m_auth_user);
            req->WriteReply(HTTP_FORBIDDEN);
            return false;
        }

        std::string reply;
        if (value.isObject()) {
            jreq.ParseRequest(value);
            if (user_has_whitelist && !listed->second.count(jreq.m_method)) {
                LogFormatted("RPC User %s not allowed to call method %s\n", jreq.m_auth_user, jreq.m_method);
                req->WriteReply(HTTP_FORBIDDEN);
                return false;
            }
            UniValue result = g_rpc_table.dispatch(jreq);
            if (result.isNum()) {
                // A number, or text written ahead (a large block): its text goes out between the
                // reply's head and tail as it is, not copied into a reply text.
                std::string text = std::move(const_cast<std::string&>(result.getValStr()));
                ReplaceNonUtf8(text);
                req->WriteHeader("Content-Type", "application/json");
                req->WriteReply(HTTP_OK, JSON_RPC_REPLY_HEAD, std::move(text), JsonRpcReplyTail(jreq.m_id));
                return true;
            }
            reply = JsonRpcReplyText(result, NullUniValue, jreq.m_id);
        } else if (value.isArray()) {
            if (user_has_whitelist) {
                for (size_t i = 0; i < value.size(); ++i) {
                    if (!value[i].isObject()) throw RpcErrorObject(RPC_INVALID_REQUEST, "Invalid Request object");
                    const std::string method = find_value(value[i], "method").get_str();
                    if (!listed->second.count(method)) {
                        LogFormatted("RPC User %s not allowed to call method %s\n", jreq.m_auth_user, method);
                        req->WriteReply(HTTP_FORBIDDEN);
                        return false;
                    }
                }
            }
            reply = ExecuteRpcBatch(jreq, value);
        } else {
            throw RpcErrorObject(RPC_PARSE_ERROR, "Top-level object parse error");
        }

        // Only UTF-8 text goes out: bytes stored by others (a label written by another program)
        // are shown with U+FFFD for each ill-formed part, and stay as they are on file.
        ReplaceNonUtf8(reply);
        req->WriteHeader("Content-Type", "application/json");
        req->WriteReply(HTTP_OK, std::move(reply));
        return true;
    } catch (const UniValue& error) {
        SendJsonErrorReply(req, error, jreq.m_id);
        return false;
    } catch (const std::exception& e) {
        SendJsonErrorReply(req, RpcErrorObject(RPC_PARSE_ERROR, e.what()), jreq.m_id);
        return false;
    }
}

bool SetupRpcCredentials()
{
    if (g_option_manager.ReadStringOption("-rpcpassword", "").empty()) {
        LogFormatted("Using random cookie authentication.\n");
        // Start-up has refused any other value.
        const std::optional<mode_t> mode =
            CookiePermsFromName(g_option_manager.ReadStringOption("-rpccookieperms", DEFAULT_RPC_COOKIE_PERMS));
        if (!mode || !CreateAuthCookie(AuthCookieFilePath(g_option_manager), &g_rpc_credentials, *mode)) return false;
    } else {
        LogFormatted("Config options rpcuser and rpcpassword will soon be deprecated. Locally-run instances may remove rpcuser to use cookie-based auth, or may be replaced with rpcauth. Please see share/rpcauth for rpcauth auth generation.\n");
        g_rpc_credentials = g_option_manager.ReadStringOption("-rpcuser", "") + ":" + g_option_manager.ReadStringOption("-rpcpassword", "");
    }
    if (!g_option_manager.ReadStringOption("-rpcauth", "").empty()) {
        LogFormatted("Using rpcauth authentication.\n");
    }
    g_rpc_auth_entries.clear();
    for (const std::string& entry : g_option_manager.ReadOptionList("-rpcauth")) {
        std::vector<std::string> fields = SplitAtAny(entry, ":$");
        if (fields.size() != 3) continue;
        g_rpc_auth_entries.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2])});
    }
    g_rpc_credentials_header = "Basic " + Base64FromString(g_rpc_credentials);
    const size_t colon = g_rpc_credentials.find(':');
    g_rpc_credentials_user = colon == std::string::npos ? std::string{} : g_rpc_credentials.substr(0, colon);

    g_rpc_whitelist_default_deny =
        g_option_manager.ReadBoolOption("-rpcwhitelistdefault", g_option_manager.HasOption("-rpcwhitelist"));
    g_rpc_method_whitelist.clear();
    for (const std::string& entry : g_option_manager.ReadOptionList("-rpcwhitelist")) {
        const size_t colon = entry.find(':');
        const std::string user = entry.substr(0, colon);
        const bool existed = g_rpc_method_whitelist.count(user) != 0;
        std::set<std::string>& allowed = g_rpc_method_whitelist[user];
        if (colon == std::string::npos) continue;
        const std::vector<std::string> methods = SplitAtAny(entry.substr(colon + 1), ", ");
        std::set<std::string> new_set(methods.begin(), methods.end());
        if (existed) {
            std::set<std::string> both;
            for (const std::string& method : new_set) {
                if (allowed.count(method)) both.insert(method);
            }
            new_set.swap(both);
        }
        allowed = std::move(new_set);
    }
    return true;
}

bool StartHTTPRPC(const util::Ref& context)
{
    LogCategoryFormatted(RADuz::RPC, "Starting HTTP RPC server\n");
    if (!SetupRpcCredentials()) return false;
    g_wrong_password_log.Clear();

    const HttpHandlerFn handler = [&context](HTTPRequest* req, const std::string&) {
        return HttpJsonRpcHandler(context, req);
    };
    AddHttpHandler("/", true, handler, AdmitJsonRpcRequest);
    if (g_wallet_init_interface.WalletAvailable()) AddHttpHandler(WALLET_URI_PREFIX, false, handler, AdmitJsonRpcRequest);

    struct event_base* base = GetHttpEventBase();
    Assert(base);
    g_http_rpc_timer_interface = std::make_unique<HTTPRPCTimerInterface>(base);
    InstallRpcTimerFactory(g_http_rpc_timer_interface.get());
    return true;
}

void InterruptHttpRpcFrontEnd()
{
    LogCategoryFormatted(RADuz::RPC, "Interrupting HTTP RPC server\n");
}

void StopHttpRpcFrontEnd()
{
    LogCategoryFormatted(RADuz::RPC, "Stopping HTTP RPC server\n");
    RemoveHttpHandler("/", true);
    if (g_wallet_init_interface.WalletAvailable()) RemoveHttpHandler(WALLET_URI_PREFIX, false);
    if (g_http_rpc_timer_interface) {
        RemoveRpcTimerFactory(g_http_rpc_timer_interface.get());
        g_http_rpc_timer_interface.reset();
    }
}
