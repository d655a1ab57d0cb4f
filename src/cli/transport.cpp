#include <cli/transport.h>

#include <chainparamsbase.h>
#include <cli/handlers.h>
#include <rpc/protocol.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>

#include <cstdlib>
#include <memory>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>

namespace {

/** libevent has no unlimited timeout: five average Gregorian years stand in for one. */
constexpr int YEAR_IN_SECONDS = 31556952;
constexpr int DEFAULT_HTTP_CLIENT_TIMEOUT = 900;
constexpr int HTTP_UNAUTHORIZED = 401;

struct EventBaseDeleter {
    void operator()(event_base* base) const { event_base_free(base); }
};
struct ConnectionDeleter {
    void operator()(evhttp_connection* conn) const { evhttp_connection_free(conn); }
};
struct RequestDeleter {
    void operator()(evhttp_request* req) const { evhttp_request_free(req); }
};

void OnHttpRequestDone(evhttp_request* req, void* ctx)
{
    auto* reply = static_cast<HttpReplyState*>(ctx);
    if (req == nullptr) {
        // libevent reports a failed connection with a null request.
        reply->status = 0;
        return;
    }
    reply->status = evhttp_request_get_response_code(req);
    evbuffer* buf = evhttp_request_get_input_buffer(req);
    if (buf) {
        const size_t size = evbuffer_get_length(buf);
        const char* data = reinterpret_cast<const char*>(evbuffer_pullup(buf, size));
        if (data) reply->body.assign(data, size);
        evbuffer_drain(buf, size);
    }
}

void OnHttpRequestError(evhttp_request_error err, void* ctx)
{
    static_cast<HttpReplyState*>(ctx)->error = err;
}

} // namespace

std::string HttpRequestErrorText(int code)
{
    switch (code) {
    case EVREQ_HTTP_TIMEOUT: return "timeout reached";
    case EVREQ_HTTP_EOF: return "EOF reached";
    case EVREQ_HTTP_INVALID_HEADER: return "error while reading header, or invalid header";
    case EVREQ_HTTP_BUFFER_ERROR: return "error encountered while reading or writing";
    case EVREQ_HTTP_REQUEST_CANCEL: return "request was canceled";
    case EVREQ_HTTP_DATA_TOO_LONG: return "response body is larger than allowed";
    default: return "unknown";
    }
}

void ResolveRpcEndpoint(std::string& host, int& port)
{
    port = BaseParams().RpcPort();
    const std::string rpcconnect = g_option_manager.ReadStringOption("-rpcconnect", "127.0.0.1");
    if (!SeparateHostPort(rpcconnect, port, host)) {
        throw std::runtime_error("Invalid port: " + rpcconnect.substr(rpcconnect.rfind(':') + 1));
    }
    if (g_option_manager.HasOption("-rpcport")) {
        const std::string text = g_option_manager.ReadStringOption("-rpcport", "");
        int32_t n;
        if (!ReadDecimalInt32(text, &n) || n < 1 || n > 65535) throw std::runtime_error("Invalid port: " + text);
        port = n;
    }
}

UniValue CallRPC(BaseRequestHandler* rh, const std::string& method, const std::vector<std::string>& args,
                 const std::optional<std::string>& rpcwallet)
{
    std::string host;
    int port;
    ResolveRpcEndpoint(host, port);

    std::unique_ptr<event_base, EventBaseDeleter> base{event_base_new()};
    if (!base) throw std::runtime_error("cannot create event_base");

    // No asynchronous resolver: a host name is looked up with a blocking call.
    std::unique_ptr<evhttp_connection, ConnectionDeleter> conn{
        evhttp_connection_base_new(base.get(), nullptr, host.c_str(), static_cast<uint16_t>(port))};
    if (!conn) throw std::runtime_error("create connection failed");

    const int timeout = static_cast<int>(g_option_manager.ReadIntOption("-rpcclienttimeout", DEFAULT_HTTP_CLIENT_TIMEOUT));
    evhttp_connection_set_timeout(conn.get(), timeout > 0 ? timeout : 5 * YEAR_IN_SECONDS);

    HttpReplyState response;
    std::unique_ptr<evhttp_request, RequestDeleter> req{evhttp_request_new(OnHttpRequestDone, &response)};
    if (!req) throw std::runtime_error("create http request failed");
    evhttp_request_set_error_cb(req.get(), OnHttpRequestError);

    // The cookie, unless a password is given.
    std::string credentials;
    bool failed_to_get_auth_cookie = false;
    if (g_option_manager.ReadStringOption("-rpcpassword", "").empty()) {
        if (!ReadAuthCookie(AuthCookieFilePath(g_option_manager), &credentials)) failed_to_get_auth_cookie = true;
    } else {
        credentials = g_option_manager.ReadStringOption("-rpcuser", "") + ":" +
                            g_option_manager.ReadStringOption("-rpcpassword", "");
    }

    evkeyvalq* headers = evhttp_request_get_output_headers(req.get());
    evhttp_add_header(headers, "Host", host.c_str());
    evhttp_add_header(headers, "Connection", "close");
    evhttp_add_header(headers, "Content-Type", "application/json");
    evhttp_add_header(headers, "Authorization", ("Basic " + Base64FromString(credentials)).c_str());

    const std::string body = rh->BuildRequest(method, args).write() + "\n";
    evbuffer_add(evhttp_request_get_output_buffer(req.get()), body.data(), body.size());

    std::string path = "/";
    if (rpcwallet) {
        char* encoded = evhttp_uriencode(rpcwallet->data(), rpcwallet->size(), /*space_as_plus=*/0);
        if (!encoded) throw CConnectionFailed("uri-encode failed");
        path = "/wallet/" + std::string(encoded);
        std::free(encoded);
    }

    // From here the connection owns the request (libevent frees it also when sending fails).
    if (evhttp_make_request(conn.get(), req.release(), EVHTTP_REQ_POST, path.c_str()) != 0) {
        throw CConnectionFailed("send http request failed");
    }
    event_base_dispatch(base.get());

    if (response.status == 0) {
        const std::string detail = response.error == -1
            ? ""
            : strprintf(" (error code %d - \"%s\")", response.error, HttpRequestErrorText(response.error));
        throw CConnectionFailed(strprintf("Could not connect to the server %s:%d%s\n\nMake sure the vornd server is running and that you are connecting to the correct RPC port.",
                                          host, port, detail));
    } else if (response.status == HTTP_UNAUTHORIZED) {
        if (failed_to_get_auth_cookie) {
            const std::string text = strprintf(
                "Could not locate RPC credentials. No authentication cookie could be found, and RPC password is not set.  See -rpcpassword and -stdinrpcpass.  Configuration file: (%s)",
                fs::absolute(ConfigFilePath(g_option_manager.ReadStringOption("-conf", VORN_CONF_FILENAME))).string());
            // A starting node listens before it writes its cookie: -rpcwait waits for the cookie too.
            if (g_option_manager.ReadBoolOption("-rpcwait", false)) throw CConnectionFailed(text);
            throw std::runtime_error(text);
        }
        throw std::runtime_error("Authorization failed: Incorrect rpcuser or rpcpassword");
    } else if (response.status >= 400 && response.status != HTTP_BADREQUEST && response.status != HTTP_NOTFOUND &&
               response.status != HTTP_INTERNAL) {
        throw std::runtime_error(strprintf("server returned HTTP error %d", response.status));
    } else if (response.body.empty()) {
        throw std::runtime_error("no response from server");
    }

    UniValue value;
    if (!value.read(response.body)) throw std::runtime_error("couldn't parse reply from server");
    const UniValue reply = rh->HandleReply(value);
    if (reply.empty()) throw std::runtime_error("expected reply to have result, error and id properties");
    return reply;
}

UniValue CallRPCWithRetry(BaseRequestHandler* rh, const std::string& method, const std::vector<std::string>& args,
                          const std::optional<std::string>& rpcwallet)
{
    UniValue response(UniValue::VOBJ);
    const bool wait = g_option_manager.ReadBoolOption("-rpcwait", false);
    while (true) {
        try {
            response = CallRPC(rh, method, args, rpcwallet);
            if (wait) {
                const UniValue& error = find_value(response, "error");
                if (!error.isNull() && find_value(error, "code").get_int() == RPC_IN_WARMUP) {
                    throw CConnectionFailed("server in warmup");
                }
            }
            break;
        } catch (const CConnectionFailed&) {
            if (!wait) throw;
            SleepMicros(1000000);
        }
    }
    return response;
}
