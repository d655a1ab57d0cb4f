// The node's embedded HTTP server (libevent): allowed clients, endpoints,
// the handler table, a bounded work queue served by worker threads, and the
// request and event objects through which handlers answer on the event thread.
#ifndef VORN_HTTPSERVER_H
#define VORN_HTTPSERVER_H

#include <netaddress.h>
#include <util/constants.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

static const int DEFAULT_HTTP_WORKQUEUE = 16;
static const int DEFAULT_HTTP_SERVER_TIMEOUT = 30;
//! Open connections the server keeps at most (-rpcmaxconnections).
static const int DEFAULT_HTTP_MAX_CONNECTIONS = 128;
//! MiB of request bytes all connections together hold at most beyond a small allowance each (-rpcmaxreceivebuffer).
static const int DEFAULT_HTTP_MAX_RECEIVE_BUFFER = 64;
//! Connections accepted in one pass of the event loop before accepting pauses to check them:
//! the descriptors the server may hold beyond its connection limit.
static const int HTTP_ACCEPT_BATCH = 8;
//! The smallest -rpcmaxreceivebuffer: one request of the largest size still fits.
static const int MIN_HTTP_MAX_RECEIVE_BUFFER = 32;

struct evhttp_request;
struct event_base;
struct event;

class HTTPRequest;

/** A URI handler: the request and the URI after the matched prefix; the result is ignored. */
using HttpHandlerFn = std::function<bool(HTTPRequest* req, const std::string& path)>;
/** Runs on the HTTP thread before a request is queued for its handler: false when it answered the request itself. */
using HttpAdmitFn = std::function<bool(HTTPRequest* req)>;

/** Builds the allowed-client list, creates the event base and server object, binds and creates the work queue. */
bool SetupHttpServer();
/**
 * The number of connections the open-file limit leaves to the server; a
 * larger -rpcmaxconnections is reduced to it. Unlimited until start-up sets it.
 */
void SetHttpConnectionDescriptorBudget(int budget);
/** Starts the "http" event thread and the "httpworker.%i" threads. */
void LaunchHttpWorkers();
/** New requests are answered 503 and the workers stop taking items. */
void HttpServerStopIntake();
/** Joins all threads and frees everything; safe when set-up failed or never ran. */
void ShutdownHttpServer();

/** admit, when given, answers the requests that need no worker (so they never fill the work queue). */
void AddHttpHandler(const std::string& prefix, bool exact_match, const HttpHandlerFn& handler, const HttpAdmitFn& admit = {});
/** Removes the first row with this prefix and this flag. */
void RemoveHttpHandler(const std::string& prefix, bool exact_match);

/** Whether an -rpcbind host (without its port) listens on every interface: empty, 0.0.0.0 or ::. */
bool RpcBindIsAnyAddress(const std::string& host);

/** The event base; null when not set up. */
struct event_base* GetHttpEventBase();

/** Turns libevent's own debug logging on or off; always true. */
bool SetLibeventDebugLogging(bool enable);

/** The request method as the server sees it. */
enum class HttpMethod {
    UNKNOWN,
    GET,
    POST,
    HEAD,
    PUT,
};

std::string HttpMethodName(HttpMethod method);

/** One request handed to a handler; exactly one reply, which is sent from the event thread. */
class HTTPRequest
{
public:
    explicit HTTPRequest(struct evhttp_request* req, bool replySent = false);
    /** Answers 500 "Unhandled request" when no reply was written. */
    ~HTTPRequest();
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    HttpMethod GetMethod() const;
    /** The request target as received: path and query, not decoded. */
    std::string GetUriString() const;
    /** The client's address and port; the empty (not well-formed) value without a connection. */
    CService GetPeerAddress() const;
    /** The client's address and port as text (CService::AsString). */
    const std::string& GetPeerText() const;
    /** Gives the client's address the server already knows for the connection, so that it is not parsed again. */
    void SetPeerAddress(const CService& peer, const std::string& text)
    {
        m_peer = peer;
        m_peer_text = text;
    }
    /** A request header, names compared without regard to case. */
    std::pair<bool, std::string> GetHeader(const std::string& hdr) const;
    /** The body, removed from the request. */
    std::string TakeBody();

    void WriteHeader(const std::string& hdr, const std::string& value);
    /** Sends the reply; at most once per request. */
    void WriteReply(int status, const std::string& body = "");
    /** As above, taking the body over (a large one is sent without a copy). */
    void WriteReply(int status, std::string&& body);
    /** The body head + body + tail, the middle part taken over as above. */
    void WriteReply(int status, std::string_view head, std::string&& body, std::string_view tail);
    /**
     * As WriteReply, but the reply leaves only after the delay; the caller
     * returns at once and holds no thread meanwhile, while the connection
     * reads nothing more until the reply is sent.
     */
    void WriteReplyAfter(std::chrono::milliseconds delay, int status, const std::string& body = "");

    bool ReplySent() const { return replySent; }

private:
    void SendReply(int status, const std::string& body, std::chrono::milliseconds delay);

    struct evhttp_request* req;
    bool replySent;
    //! The client's address once asked for (the request moves between threads only through the work queue).
    mutable std::optional<CService> m_peer;
    mutable std::optional<std::string> m_peer_text;
};

/** Runs an action on the event thread, at the next loop pass or after a delay. */
class HTTPEvent
{
public:
    HTTPEvent(struct event_base* base, bool delete_when_run, const std::function<void()>& action);
    ~HTTPEvent();
    HTTPEvent(const HTTPEvent&) = delete;
    HTTPEvent& operator=(const HTTPEvent&) = delete;

    /** Runs the action once: at the loop's next pass without a delay, else after it. */
    void Schedule(const struct timeval* delay = nullptr);

    bool delete_when_run;
    std::function<void()> action;

private:
    struct event* ev;
};

#endif // VORN_HTTPSERVER_H
