#include <httpserver.h>

#include <chainparamsbase.h>
#include <logging.h>
#include <netbase.h>
#include <node/ui_interface.h>
#include <shutdown.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <util/translation.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>
#include <event2/util.h>

/** Largest header block and body the server reads. */
static const size_t MAX_HEADERS_SIZE = 8192;
static const size_t MAX_SIZE = 0x02000000;

namespace {

/** A unit of work of the queue. */
class HTTPClosure
{
public:
    virtual void operator()() = 0;
    virtual ~HTTPClosure() = default;
};

/** One request with its handler; destroying it destroys the request. */
class HTTPWorkItem final : public HTTPClosure
{
public:
    HTTPWorkItem(std::unique_ptr<HTTPRequest> req_in, std::string path_in, HttpHandlerFn handler_in)
        : request(std::move(req_in)), path(std::move(path_in)), handler(std::move(handler_in)) {}

    void operator()() override
    {
        // An escaping exception must neither end the worker nor leave the
        // client waiting: it is logged, and the request, still unanswered,
        // answers 500 when the item is destroyed.
        try {
            handler(request.get(), path);
        } catch (const std::exception& e) {
            LogFormatted("HTTP handler raised an exception: %s\n", e.what());
        } catch (...) {
            LogFormatted("HTTP handler raised an unknown exception\n");
        }
    }

private:
    std::unique_ptr<HTTPRequest> request;
    std::string path;
    HttpHandlerFn handler;
};

/** A bounded FIFO of work items served by the worker threads. */
template <typename WorkItem>
class WorkQueue
{
public:
    explicit WorkQueue(size_t max_depth_in) : max_depth(max_depth_in) {}

    /** Queues the item unless max_depth items are waiting; false leaves it with the caller. */
    bool TryAdd(std::unique_ptr<WorkItem>& item)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.size() >= max_depth) return false;
            queue.emplace_back(std::move(item));
        }
        cond.notify_one();
        return true;
    }

    /** Runs items until StopServing; items still queued then stay queued. */
    void Serve()
    {
        while (true) {
            std::unique_ptr<WorkItem> item;
            {
                std::unique_lock<std::mutex> lock(mutex);
                cond.wait(lock, [&] { return !running || !queue.empty(); });
                if (!running) return;
                item = std::move(queue.front());
                queue.pop_front();
            }
            (*item)();
        }
    }

    void StopServing()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            running = false;
        }
        cond.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<std::unique_ptr<WorkItem>> queue;
    bool running{true};
    const size_t max_depth;
};

struct HttpHandlerEntry {
    std::string prefix;
    bool exact_match;
    HttpHandlerFn handler;
};

std::vector<CSubNet> g_rpc_allow_subnets;
struct event_base* g_http_event_base{nullptr};
struct evhttp* g_http_server{nullptr};
std::vector<evhttp_bound_socket*> g_http_listeners;
// The event thread reads the handler table and the work queue for every
// request while start-up and shutdown change them.
Mutex g_http_mutex;
std::vector<HttpHandlerEntry> g_http_handlers GUARDED_BY(g_http_mutex);
std::unique_ptr<WorkQueue<HTTPClosure>> workQueue GUARDED_BY(g_http_mutex);
std::thread g_http_thread;
std::vector<std::thread> g_http_workers;

/** libevent versions in which reading a connection must pause while its request is served. */
bool NeedsReadPause()
{
    const ev_uint32_t version = event_get_version_number();
    return version > 0x020105FF && version <= 0x02020000;
}

bool PeerInAllowList(const CNetAddr& netaddr)
{
    if (!netaddr.IsWellFormed()) return false;
    for (const CSubNet& subnet : g_rpc_allow_subnets) {
        if (subnet.Match(netaddr)) return true;
    }
    return false;
}

bool InitAllowList()
{
    g_rpc_allow_subnets.clear();
    CNetAddr localv4;
    CNetAddr localv6;
    ResolveHostAddr("127.0.0.1", localv4, false);
    ResolveHostAddr("::1", localv6, false);
    g_rpc_allow_subnets.push_back(CSubNet(localv4, 8)); // always allow the IPv4 loopback net
    g_rpc_allow_subnets.push_back(CSubNet(localv6));    // and the IPv6 loopback address
    for (const std::string& value : g_option_manager.ReadOptionList("-rpcallowip")) {
        CSubNet subnet;
        if (!ParseSubNet(value, subnet) || !subnet.IsWellFormed()) {
            const std::string text = strprintf(
                "Invalid -rpcallowip subnet specification: %s. Valid are a single IP (e.g. 1.2.3.4), a network/netmask "
                "(e.g. 1.2.3.4/255.255.255.0) or a network/CIDR (e.g. 1.2.3.4/24).",
                value);
            EmitMessageBox(PlainBilingual(text), "", CNodeUISignals::MSG_ERROR);
            return false;
        }
        g_rpc_allow_subnets.push_back(subnet);
    }
    std::string allowed;
    for (const CSubNet& subnet : g_rpc_allow_subnets) allowed += subnet.ToString() + " ";
    LogCategoryFormatted(RADuz::HTTP, "Allowing HTTP connections from: %s\n", allowed);
    return true;
}

void http_request_cb(struct evhttp_request* req, void*)
{
    if (NeedsReadPause()) {
        evhttp_connection* conn = evhttp_request_get_connection(req);
        if (conn) {
            bufferevent* bev = evhttp_connection_get_bufferevent(conn);
            if (bev) bufferevent_disable(bev, EV_READ);
        }
    }
    auto hreq = std::make_unique<HTTPRequest>(req);

    if (!PeerInAllowList(hreq->GetPeerAddress())) {
        LogCategoryFormatted(RADuz::HTTP, "HTTP request from %s rejected: Client network is not allowed RPC access\n",
                             hreq->GetPeerAddress().AsString());
        hreq->WriteReply(403);
        return;
    }
    if (hreq->GetMethod() == HttpMethod::UNKNOWN) {
        LogCategoryFormatted(RADuz::HTTP, "HTTP request from %s rejected: Unknown HTTP request method\n",
                             hreq->GetPeerAddress().AsString());
        hreq->WriteReply(405);
        return;
    }

    const std::string uri = hreq->GetUriString();
    LogCategoryFormatted(RADuz::HTTP, "Received a %s request for %s from %s\n", HttpMethodName(hreq->GetMethod()),
                         FilterSafeChars(uri, SafeCharRule::Uri).substr(0, 100), hreq->GetPeerAddress().AsString());

    std::string path;
    HttpHandlerFn handler;
    {
        LOCK(g_http_mutex);
        for (const HttpHandlerEntry& row : g_http_handlers) {
            const bool match = row.exact_match ? uri == row.prefix : uri.compare(0, row.prefix.size(), row.prefix) == 0;
            if (match) {
                path = uri.substr(row.prefix.size());
                handler = row.handler;
                break;
            }
        }
    }
    if (!handler) {
        hreq->WriteReply(404);
        return;
    }

    HTTPRequest* const request = hreq.get();
    std::unique_ptr<HTTPClosure> item = std::make_unique<HTTPWorkItem>(std::move(hreq), path, std::move(handler));
    bool stopped{false};
    bool queued{false};
    {
        LOCK(g_http_mutex);
        if (workQueue) {
            queued = workQueue->TryAdd(item);
        } else {
            stopped = true;
        }
    }
    if (stopped) {
        // Shutdown took the queue before this request saw the rejecting callback.
        request->WriteReply(HTTP_SERVUNAVAIL);
    } else if (!queued) {
        LogFormatted("WARNING: request rejected because http work queue depth exceeded, it can be increased with the -rpcworkqueue= setting\n");
        request->WriteReply(HTTP_INTERNAL, "Work queue depth exceeded");
    }
}

void RejectHttpRequest(struct evhttp_request* req, void*)
{
    LogCategoryFormatted(RADuz::HTTP, "Rejecting request while shutting down\n");
    evhttp_send_error(req, HTTP_SERVUNAVAIL, nullptr);
}

bool RunHttpEventLoop(struct event_base* base)
{
    RenameCurrentThread("http");
    LogCategoryFormatted(RADuz::HTTP, "Entering http event loop\n");
    event_base_dispatch(base);
    LogCategoryFormatted(RADuz::HTTP, "Exited http event loop\n");
    return event_base_got_break(base) == 0;
}

void RunHttpWorker(WorkQueue<HTTPClosure>* queue, int worker_num)
{
    RenameCurrentThread(strprintf("httpworker.%i", worker_num));
    queue->Serve();
}

void RouteLibeventLog(int severity, const char* msg)
{
    if (severity < EVENT_LOG_WARN && !IsLogCategoryOn(RADuz::LIBEVENT)) return;
    std::string text(msg);
    // libevent's debug lines show header values; the credentials stay out of the log.
    if (AsciiLowercase(text).find("authorization") != std::string::npos) {
        const size_t value = text.find("val: ");
        text = value == std::string::npos ? "(a line about the Authorization header)" : text.substr(0, value + 5) + "(hidden)";
    }
    LogFormatted("libevent: %s\n", text);
}

bool BindEndpoints(struct evhttp* http, uint16_t port)
{
    std::vector<std::pair<std::string, uint16_t>> endpoints;
    if (g_option_manager.HasOption("-rpcallowip") && g_option_manager.HasOption("-rpcbind")) {
        for (const std::string& value : g_option_manager.ReadOptionList("-rpcbind")) {
            int endpoint_port = port;
            std::string host;
            SeparateHostPort(value, endpoint_port, host);
            endpoints.emplace_back(host, static_cast<uint16_t>(endpoint_port));
        }
    } else {
        endpoints.emplace_back("::1", port);
        endpoints.emplace_back("127.0.0.1", port);
        if (g_option_manager.HasOption("-rpcallowip")) {
            LogFormatted("WARNING: option -rpcallowip was specified without -rpcbind; this doesn't usually make sense\n");
        }
        if (g_option_manager.HasOption("-rpcbind")) {
            LogFormatted("WARNING: option -rpcbind was ignored because -rpcallowip was not specified, refusing to allow everyone to connect\n");
        }
    }

    for (const auto& [host, endpoint_port] : endpoints) {
        LogCategoryFormatted(RADuz::HTTP, "Binding RPC on address %s port %i\n", host, endpoint_port);
        evhttp_bound_socket* bind_handle =
            evhttp_bind_socket_with_handle(http, host.empty() ? nullptr : host.c_str(), endpoint_port);
        if (bind_handle) {
            // Accepted connections inherit it: the tail of a large reply goes out at
            // once instead of waiting for the client's delayed acknowledgement.
            EnableNoDelay(evhttp_bound_socket_get_fd(bind_handle));
            if (RpcBindIsAnyAddress(host)) {
                LogFormatted("WARNING: the RPC server is not safe to expose to untrusted networks such as the public internet\n");
            }
            g_http_listeners.push_back(bind_handle);
        } else {
            LogFormatted("Binding RPC on address %s port %i failed.\n", host, endpoint_port);
        }
    }
    return !g_http_listeners.empty();
}

} // namespace

bool RpcBindIsAnyAddress(const std::string& host)
{
    CNetAddr addr;
    return host.empty() || (ResolveHostAddr(host, addr, false) && addr.IsAnyAddress());
}

bool SetupHttpServer()
{
    if (!InitAllowList()) return false;

    // A port outside 1..65535 is refused rather than bound modulo 65536.
    const int64_t port = g_option_manager.ReadIntOption("-rpcport", BaseParams().RpcPort());
    if (port < 1 || port > 65535) {
        const std::string text = strprintf("Invalid port specified in -rpcport: '%s'", g_option_manager.ReadStringOption("-rpcport", ""));
        LogFormatted("%s\n", text);
        EmitMessageBox(PlainBilingual(text), "", CNodeUISignals::MSG_ERROR);
        return false;
    }

    event_set_log_callback(&RouteLibeventLog);
    SetLibeventDebugLogging(IsLogCategoryOn(RADuz::LIBEVENT));
    evthread_use_pthreads();

    struct event_base* base = event_base_new();
    if (!base) throw std::runtime_error("cannot create event_base");

    struct evhttp* http = evhttp_new(base);
    if (!http) {
        LogFormatted("couldn't create evhttp. Exiting.\n");
        event_base_free(base);
        return false;
    }
    evhttp_set_timeout(http, static_cast<int>(g_option_manager.ReadIntOption("-rpcservertimeout", DEFAULT_HTTP_SERVER_TIMEOUT)));
    evhttp_set_max_headers_size(http, MAX_HEADERS_SIZE);
    evhttp_set_max_body_size(http, MAX_SIZE);
    evhttp_set_gencb(http, http_request_cb, nullptr);

    if (!BindEndpoints(http, static_cast<uint16_t>(port))) {
        LogFormatted("Unable to bind any endpoint for RPC server\n");
        evhttp_free(http);
        event_base_free(base);
        return false;
    }

    LogCategoryFormatted(RADuz::HTTP, "Initialized HTTP server\n");
    const int64_t depth = std::max<int64_t>(g_option_manager.ReadIntOption("-rpcworkqueue", DEFAULT_HTTP_WORKQUEUE), 1);
    LogFormatted("HTTP: creating work queue of depth %d\n", depth);
    WITH_LOCK(g_http_mutex, workQueue = std::make_unique<WorkQueue<HTTPClosure>>(static_cast<size_t>(depth)));
    g_http_event_base = base;
    g_http_server = http;
    return true;
}

bool SetLibeventDebugLogging(bool enable)
{
    event_enable_debug_logging(enable ? EVENT_DBG_ALL : EVENT_DBG_NONE);
    return true;
}

void LaunchHttpWorkers()
{
    LogCategoryFormatted(RADuz::HTTP, "Starting HTTP server\n");
    const int64_t threads = std::max<int64_t>(g_option_manager.ReadIntOption("-rpcthreads", DEFAULT_HTTP_THREADS), 1);
    LogFormatted("HTTP: starting %d worker threads\n", threads);
    WorkQueue<HTTPClosure>* const queue = WITH_LOCK(g_http_mutex, return workQueue.get());
    g_http_thread = std::thread(RunHttpEventLoop, g_http_event_base);
    for (int i = 0; i < threads; ++i) {
        g_http_workers.emplace_back(RunHttpWorker, queue, i);
    }
}

void HttpServerStopIntake()
{
    LogCategoryFormatted(RADuz::HTTP, "Interrupting HTTP server\n");
    if (g_http_server) evhttp_set_gencb(g_http_server, RejectHttpRequest, nullptr);
    LOCK(g_http_mutex);
    if (workQueue) workQueue->StopServing();
}

void ShutdownHttpServer()
{
    LogCategoryFormatted(RADuz::HTTP, "Stopping HTTP server\n");
    // Taken under the lock, so a request the event thread is handing over is
    // either in the queue before it goes or answered without it.
    std::unique_ptr<WorkQueue<HTTPClosure>> queue;
    {
        LOCK(g_http_mutex);
        queue = std::move(workQueue);
    }
    if (queue) {
        LogCategoryFormatted(RADuz::HTTP, "Waiting for HTTP worker threads to exit\n");
        for (std::thread& thread : g_http_workers) thread.join();
        g_http_workers.clear();
        queue.reset();
    }
    for (evhttp_bound_socket* socket : g_http_listeners) evhttp_del_accept_socket(g_http_server, socket);
    g_http_listeners.clear();
    if (g_http_event_base) {
        LogCategoryFormatted(RADuz::HTTP, "Waiting for HTTP event thread to exit\n");
        if (g_http_thread.joinable()) g_http_thread.join();
    }
    if (g_http_server) {
        evhttp_free(g_http_server);
        g_http_server = nullptr;
    }
    if (g_http_event_base) {
        event_base_free(g_http_event_base);
        g_http_event_base = nullptr;
    }
    LogCategoryFormatted(RADuz::HTTP, "Stopped HTTP server\n");
}

struct event_base* GetHttpEventBase()
{
    return g_http_event_base;
}

void AddHttpHandler(const std::string& prefix, bool exact_match, const HttpHandlerFn& handler)
{
    LogCategoryFormatted(RADuz::HTTP, "Registering HTTP handler for %s (exactmatch %d)\n", prefix, exact_match);
    LOCK(g_http_mutex);
    g_http_handlers.push_back({prefix, exact_match, handler});
}

void RemoveHttpHandler(const std::string& prefix, bool exact_match)
{
    LOCK(g_http_mutex);
    for (auto it = g_http_handlers.begin(); it != g_http_handlers.end(); ++it) {
        if (it->prefix == prefix && it->exact_match == exact_match) {
            LogCategoryFormatted(RADuz::HTTP, "Unregistering HTTP handler for %s (exactmatch %d)\n", prefix, exact_match);
            g_http_handlers.erase(it);
            return;
        }
    }
}

std::string HttpMethodName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::GET: return "GET";
    case HttpMethod::POST: return "POST";
    case HttpMethod::HEAD: return "HEAD";
    case HttpMethod::PUT: return "PUT";
    case HttpMethod::UNKNOWN: break;
    }
    return "unknown";
}

// --- HTTPEvent ------------------------------------------------------------

static void HttpEventFired(evutil_socket_t, short, void* data)
{
    HTTPEvent* self = static_cast<HTTPEvent*>(data);
    self->action();
    if (self->delete_when_run) delete self;
}

HTTPEvent::HTTPEvent(struct event_base* base, bool delete_when_run_in, const std::function<void()>& action_in)
    : delete_when_run(delete_when_run_in), action(action_in)
{
    ev = event_new(base, -1, 0, HttpEventFired, this);
    Assert(ev);
}

HTTPEvent::~HTTPEvent()
{
    event_free(ev);
}

void HTTPEvent::Schedule(const struct timeval* delay)
{
    if (delay) {
        event_add(ev, delay);
    } else {
        event_active(ev, 0, 0);
    }
}

// --- HTTPRequest ----------------------------------------------------------

HTTPRequest::HTTPRequest(struct evhttp_request* req_in, bool replySent_in) : req(req_in), replySent(replySent_in) {}

HTTPRequest::~HTTPRequest()
{
    if (!replySent) {
        LogFormatted("%s: Unhandled request\n", "~HTTPRequest");
        WriteReply(HTTP_INTERNAL, "Unhandled request");
    }
}

HttpMethod HTTPRequest::GetMethod() const
{
    switch (evhttp_request_get_command(req)) {
    case EVHTTP_REQ_GET: return HttpMethod::GET;
    case EVHTTP_REQ_POST: return HttpMethod::POST;
    case EVHTTP_REQ_HEAD: return HttpMethod::HEAD;
    case EVHTTP_REQ_PUT: return HttpMethod::PUT;
    default: return HttpMethod::UNKNOWN;
    }
}

std::string HTTPRequest::GetUriString() const
{
    return evhttp_request_get_uri(req);
}

CService HTTPRequest::GetPeerAddress() const
{
    CService peer;
    evhttp_connection* con = evhttp_request_get_connection(req);
    if (con) {
        char* address = nullptr;
        uint16_t port = 0;
        evhttp_connection_get_peer(con, &address, &port);
        if (address) peer = ParseNumericService(address, port);
    }
    return peer;
}

std::pair<bool, std::string> HTTPRequest::GetHeader(const std::string& hdr) const
{
    const struct evkeyvalq* headers = evhttp_request_get_input_headers(req);
    Assert(headers);
    const char* val = evhttp_find_header(headers, hdr.c_str());
    if (val) return {true, val};
    return {false, ""};
}

std::string HTTPRequest::TakeBody()
{
    struct evbuffer* buf = evhttp_request_get_input_buffer(req);
    if (!buf) return "";
    const size_t size = evbuffer_get_length(buf);
    const char* data = reinterpret_cast<const char*>(evbuffer_pullup(buf, size));
    if (!data) return "";
    std::string body(data, size);
    evbuffer_drain(buf, size);
    return body;
}

void HTTPRequest::WriteHeader(const std::string& hdr, const std::string& value)
{
    struct evkeyvalq* headers = evhttp_request_get_output_headers(req);
    Assert(headers);
    evhttp_add_header(headers, hdr.c_str(), value.c_str());
}

void HTTPRequest::WriteReply(int status, const std::string& body)
{
    Assert(!replySent && req);
    if (IsShutdownRequested()) WriteHeader("Connection", "close");
    struct evbuffer* evb = evhttp_request_get_output_buffer(req);
    Assert(evb);
    // libevent sends whatever the buffer holds, also after a HEAD request (without
    // a Content-Length), where the client takes it for the start of the next reply.
    if (GetMethod() != HttpMethod::HEAD) evbuffer_add(evb, body.data(), body.size());
    struct evhttp_request* req_copy = req;
    HTTPEvent* ev = new HTTPEvent(GetHttpEventBase(), true, [req_copy, status] {
        evhttp_send_reply(req_copy, status, nullptr, nullptr);
        if (NeedsReadPause()) {
            evhttp_connection* conn = evhttp_request_get_connection(req_copy);
            if (conn) {
                bufferevent* bev = evhttp_connection_get_bufferevent(conn);
                if (bev) bufferevent_enable(bev, EV_READ | EV_WRITE);
            }
        }
    });
    ev->Schedule();
    replySent = true;
    req = nullptr;
}
