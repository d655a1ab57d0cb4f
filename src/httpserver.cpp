#include <httpserver.h>

#include <chainparamsbase.h>
#include <logging.h>
#include <netbase.h>
#include <node/ui_interface.h>
#include <shutdown.h>
#include <support/cleanse.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <util/logthrottle.h>
#include <util/translation.h>

#include <condition_variable>
#include <cstdlib>
#include <algorithm>
#include <ctime>
#include <limits>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <event2/util.h>

#include <compat/sockets.h>
#include <compat/time.h>

//! Reply bodies from this size on are referenced by the output buffer rather than copied.
static constexpr size_t MIN_REFERENCED_REPLY_BODY = 64 * 1024;
/** Largest header block and body the server reads. */
static const size_t MAX_HEADERS_SIZE = 8192;
static const size_t MAX_SIZE = 0x02000000;
//! The status libevent's header does not name.
static constexpr int HTTP_FORBIDDEN_STATUS = 403;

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
    HttpAdmitFn admit;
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

// Replies the workers finished, sent by one event on the event thread: a
// reply costs no event of its own, and replies finished while the event
// thread is busy go out in one pass.
struct PendingReply {
    evhttp_request* req;
    int status;
};
Mutex g_http_reply_mutex;
std::vector<PendingReply> g_http_pending_replies GUARDED_BY(g_http_reply_mutex);
event* g_http_reply_event{nullptr};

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


// --- Connection limits ------------------------------------------------------
//
// The server object accepts connections itself. Every accepted connection
// gets its buffer from NewConnectionBuffer, which notes it; before the loop
// reads any byte from it, CheckNewConnections (run once after the accepts of
// a loop pass) closes the connections of clients outside the allow list and
// those in the descriptors kept for files, and tracks the others. At the
// connection cap a new connection takes the place of the one that waited
// longest for a request, or is refused when all are serving requests. A
// connection must send a complete request within the server timeout, and the
// request bytes all connections hold beyond a small allowance each share one
// budget. Accepting pauses after a batch of new
// connections until they are checked, and for a while after accept(2) ran
// out of descriptors.
//
// Everything here runs on the event thread, except the listener switches,
// which shutdown also reaches from its own thread.

//! Request bytes a connection holds before they count against the shared budget.
constexpr size_t HTTP_FREE_REQUEST_BYTES = 64 * 1024;
//! Pause of the listeners after accept(2) failed for want of descriptors or memory.
constexpr int HTTP_ACCEPT_BACKOFF_MS = 500;

struct TrackedConnection {
    evhttp_connection* evcon{nullptr};
    bufferevent* bev{nullptr}; //!< one reference is held while tracked
    evbuffer_cb_entry* input_watch{nullptr};
    event* deadline{nullptr};
    CService peer;
    std::string peer_text;   //!< peer.AsString(), given to every request
    size_t held_bytes{0};    //!< received since the last request was answered
    bool busy{false};        //!< a complete request is with the handlers or its reply is being sent
    bool over_budget{false}; //!< to be refused: its bytes took the shared budget over its bound
    uint64_t idle_since{0};  //!< order of the moment it began to wait for a request
};

std::map<evhttp_connection*, std::unique_ptr<TrackedConnection>> g_http_connections;
std::vector<bufferevent*> g_http_unchecked; //!< accepted in this pass; each holds a reference
event* g_http_check_event{nullptr};
event* g_http_reap_event{nullptr};
event* g_http_backoff_event{nullptr};
size_t g_http_max_connections{0};
size_t g_http_receive_budget{0};
size_t g_http_budget_used{0};
uint64_t g_http_idle_clock{0}; //!< counts the moments connections begin to wait for a request
struct timeval g_http_request_deadline {DEFAULT_HTTP_SERVER_TIMEOUT, 0};
int g_http_descriptor_budget{std::numeric_limits<int>::max()};

Mutex g_http_listen_mutex;
std::vector<evconnlistener*> g_http_accepting GUARDED_BY(g_http_listen_mutex);
bool g_http_batch_pause GUARDED_BY(g_http_listen_mutex){false};
bool g_http_backoff GUARDED_BY(g_http_listen_mutex){false};

LogThrottle g_http_refusal_log{std::chrono::seconds{60}, 64};
LogThrottle g_http_accept_error_log{std::chrono::seconds{60}, 4};
LogThrottle g_http_queue_full_log{std::chrono::seconds{60}, 64};

void ApplyAccepting() EXCLUSIVE_LOCKS_REQUIRED(g_http_listen_mutex)
{
    const bool on = !g_http_batch_pause && !g_http_backoff;
    for (evconnlistener* listener : g_http_accepting) {
        if (on) {
            evconnlistener_enable(listener);
        } else {
            evconnlistener_disable(listener);
        }
    }
}

size_t ChargedBytes(const TrackedConnection& conn)
{
    return conn.held_bytes > HTTP_FREE_REQUEST_BYTES ? conn.held_bytes - HTTP_FREE_REQUEST_BYTES : 0;
}

TrackedConnection* FindTracked(evhttp_connection* evcon)
{
    const auto it = g_http_connections.find(evcon);
    return it == g_http_connections.end() ? nullptr : it->second.get();
}

CService ConnectionPeer(evhttp_connection* evcon)
{
    char* address = nullptr;
    uint16_t port = 0;
    evhttp_connection_get_peer(evcon, &address, &port);
    return address ? ParseNumericService(address, port) : CService{};
}

void Untrack(evhttp_connection* evcon)
{
    const auto it = g_http_connections.find(evcon);
    if (it == g_http_connections.end()) return;
    TrackedConnection& conn = *it->second;
    g_http_budget_used -= ChargedBytes(conn);
    evbuffer_remove_cb_entry(bufferevent_get_input(conn.bev), conn.input_watch);
    event_free(conn.deadline);
    bufferevent_decref(conn.bev);
    g_http_connections.erase(it);
}

void OnConnectionClosed(evhttp_connection* evcon, void*) { Untrack(evcon); }

/** Answers on the bare socket, before the server object read anything of the request. */
void SendBareReply(evutil_socket_t fd, int status)
{
    const char* reason = status == HTTP_FORBIDDEN_STATUS ? "Forbidden" : "Service Unavailable";
    char date[64];
    const std::time_t now = std::time(nullptr);
    struct tm utc;
    UtcCalendarTime(now, utc);
    std::strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    const std::string reply = strprintf("HTTP/1.1 %d %s\r\nContent-Type: text/html; charset=ISO-8859-1\r\nDate: %s\r\n"
                                        "Content-Length: 0\r\nConnection: close\r\n\r\n",
                                        status, reason, date);
    // A new socket's send buffer takes these few bytes whole; a failure only loses the reply.
    (void)send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

/** Closes a connection no request of which is with the handlers. */
void CloseConnection(evhttp_connection* evcon)
{
    evhttp_connection_free(evcon);
    Untrack(evcon); // in case the library did not report the close
}

void OnRequestDeadline(evutil_socket_t, short, void* arg)
{
    TrackedConnection* conn = static_cast<TrackedConnection*>(arg);
    if (conn->busy) return;
    LogCategoryFormatted(RADuz::HTTP, "HTTP connection from %s closed: no complete request within %d seconds\n",
                         conn->peer.AsString(), g_http_request_deadline.tv_sec);
    CloseConnection(conn->evcon);
}

void OnRequestBytes(evbuffer*, const evbuffer_cb_info* info, void* arg)
{
    if (info->n_added == 0) return;
    TrackedConnection* conn = static_cast<TrackedConnection*>(arg);
    const size_t before = ChargedBytes(*conn);
    conn->held_bytes += info->n_added;
    const size_t added = ChargedBytes(*conn) - before;
    g_http_budget_used += added;
    if (added != 0 && g_http_budget_used > g_http_receive_budget && !conn->over_budget) {
        conn->over_budget = true;
        event_active(g_http_reap_event, 0, 0);
    }
}

void RefuseOverBudget(evutil_socket_t, short, void*)
{
    std::vector<evhttp_connection*> refused;
    for (const auto& [evcon, conn] : g_http_connections) {
        // A request already with the handlers is answered 503 by the request callback.
        if (conn->over_budget && !conn->busy) refused.push_back(evcon);
    }
    for (evhttp_connection* evcon : refused) {
        TrackedConnection* conn = FindTracked(evcon);
        if (!conn) continue;
        g_http_refusal_log.Log("budget " + conn->peer.ToStringIP(),
                               strprintf("HTTP request from %s refused: more than %u bytes of requests buffered (-rpcmaxreceivebuffer)\n",
                                         conn->peer.AsString(), g_http_receive_budget));
        SendBareReply(bufferevent_getfd(conn->bev), HTTP_SERVUNAVAIL);
        CloseConnection(evcon);
    }
}

/**
 * At the cap, a new connection takes the place of the one that has waited
 * longest for a request (one that sent nothing of it first); connections
 * whose request is being served stay. False when every connection is busy.
 */
bool MakeRoom()
{
    TrackedConnection* victim = nullptr;
    for (const auto& [evcon, conn] : g_http_connections) {
        if (conn->busy) continue;
        if (victim == nullptr || (conn->held_bytes == 0) > (victim->held_bytes == 0) ||
            ((conn->held_bytes == 0) == (victim->held_bytes == 0) && conn->idle_since < victim->idle_since)) {
            victim = conn.get();
        }
    }
    if (victim == nullptr) return false;
    LogCategoryFormatted(RADuz::HTTP, "HTTP connection from %s closed for a new one: %u connections open (-rpcmaxconnections)\n",
                         victim->peer.AsString(), g_http_connections.size());
    CloseConnection(victim->evcon);
    return true;
}

/** Decides on a connection the server object accepted in this pass. */
void AdmitConnection(bufferevent* bev)
{
    void* arg = nullptr;
    bufferevent_getcb(bev, nullptr, nullptr, nullptr, &arg);
    evhttp_connection* evcon = static_cast<evhttp_connection*>(arg);
    if (evcon == nullptr || evhttp_connection_get_bufferevent(evcon) != bev) {
        // The library already gave the connection up.
        bufferevent_decref(bev);
        return;
    }
    const evutil_socket_t fd = bufferevent_getfd(bev);
    const CService peer = ConnectionPeer(evcon);
    int refusal = 0;
    if (!PeerInAllowList(peer)) {
        LogCategoryFormatted(RADuz::HTTP, "HTTP request from %s rejected: Client network is not allowed RPC access\n", peer.AsString());
        refusal = HTTP_FORBIDDEN_STATUS;
    } else if (AcceptedSocketInFileReserve(fd)) {
        g_http_refusal_log.Log("fds " + peer.ToStringIP(),
                               strprintf("HTTP connection from %s refused: the remaining file descriptors are kept for the node's files\n",
                                         peer.AsString()));
        refusal = HTTP_SERVUNAVAIL;
    } else if (g_http_connections.size() >= g_http_max_connections && !MakeRoom()) {
        g_http_refusal_log.Log("cap " + peer.ToStringIP(),
                               strprintf("HTTP connection from %s refused: %u connections open, all serving requests (-rpcmaxconnections)\n",
                                         peer.AsString(), g_http_connections.size()));
        refusal = HTTP_SERVUNAVAIL;
    }
    if (refusal != 0) {
        SendBareReply(fd, refusal);
        evhttp_connection_free(evcon);
        bufferevent_decref(bev);
        return;
    }

    auto conn = std::make_unique<TrackedConnection>();
    conn->evcon = evcon;
    conn->bev = bev;
    conn->peer = peer;
    conn->peer_text = peer.AsString();
    conn->idle_since = ++g_http_idle_clock;
    conn->deadline = evtimer_new(g_http_event_base, OnRequestDeadline, conn.get());
    conn->input_watch = evbuffer_add_cb(bufferevent_get_input(bev), OnRequestBytes, conn.get());
    if (conn->deadline == nullptr || conn->input_watch == nullptr) {
        if (conn->input_watch) evbuffer_remove_cb_entry(bufferevent_get_input(bev), conn->input_watch);
        if (conn->deadline) event_free(conn->deadline);
        evhttp_connection_free(evcon);
        bufferevent_decref(bev);
        return;
    }
    // Bytes the connection already holds (none, as nothing was read yet) count too.
    conn->held_bytes = evbuffer_get_length(bufferevent_get_input(bev));
    g_http_budget_used += ChargedBytes(*conn);
    evtimer_add(conn->deadline, &g_http_request_deadline);
    evhttp_connection_set_closecb(evcon, OnConnectionClosed, nullptr);
    g_http_connections.emplace(evcon, std::move(conn));
}

void CheckNewConnections(evutil_socket_t, short, void*)
{
    std::vector<bufferevent*> unchecked;
    unchecked.swap(g_http_unchecked);
    for (bufferevent* bev : unchecked) AdmitConnection(bev);
    LOCK(g_http_listen_mutex);
    g_http_batch_pause = false;
    ApplyAccepting();
}

/** The buffer of a connection the server object just accepted (callback of the server object). */
bufferevent* NewConnectionBuffer(event_base* base, void*)
{
    bufferevent* bev = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
    if (bev == nullptr) return nullptr;
    bufferevent_incref(bev);
    g_http_unchecked.push_back(bev);
    if (g_http_unchecked.size() == 1) event_active(g_http_check_event, 0, 0);
    if (g_http_unchecked.size() >= static_cast<size_t>(HTTP_ACCEPT_BATCH)) {
        LOCK(g_http_listen_mutex);
        g_http_batch_pause = true;
        ApplyAccepting();
    }
    return bev;
}

void EndAcceptBackoff(evutil_socket_t, short, void*)
{
    LOCK(g_http_listen_mutex);
    g_http_backoff = false;
    ApplyAccepting();
}

void OnAcceptError(evconnlistener*, void*)
{
    const int err = EVUTIL_SOCKET_ERROR();
    const bool resources = IsAcceptResourceError(err);
    g_http_accept_error_log.Log(resources ? "resources" : "other",
                                strprintf("HTTP: accept failed: %s; not accepting connections for %d ms\n",
                                          SocketErrorText(err), HTTP_ACCEPT_BACKOFF_MS));
    LOCK(g_http_listen_mutex);
    if (g_http_accepting.empty()) return; // shutting down
    g_http_backoff = true;
    ApplyAccepting();
    const struct timeval backoff = MillisToTimeval(HTTP_ACCEPT_BACKOFF_MS);
    evtimer_add(g_http_backoff_event, &backoff);
}

/** Reads the limits and creates the events; false when an event cannot be created. */
bool SetupConnectionLimits(event_base* base, evhttp* http)
{
    const int64_t wanted = g_option_manager.ReadIntOption("-rpcmaxconnections", DEFAULT_HTTP_MAX_CONNECTIONS);
    int64_t limit = std::max<int64_t>(wanted, 1);
    if (limit > g_http_descriptor_budget) {
        limit = std::max(g_http_descriptor_budget, 1);
        LogFormatted("Reducing -rpcmaxconnections from %d to %d, because of system limitations.\n", wanted, limit);
    }
    g_http_max_connections = static_cast<size_t>(limit);
    const int64_t budget_mib = std::clamp<int64_t>(
        g_option_manager.ReadIntOption("-rpcmaxreceivebuffer", DEFAULT_HTTP_MAX_RECEIVE_BUFFER), MIN_HTTP_MAX_RECEIVE_BUFFER, 1 << 20);
    g_http_receive_budget = static_cast<size_t>(budget_mib) << 20;
    g_http_budget_used = 0;
    for (LogThrottle* log : {&g_http_refusal_log, &g_http_accept_error_log, &g_http_queue_full_log}) log->Clear();
    g_http_request_deadline = MillisToTimeval(std::max<int64_t>(
        g_option_manager.ReadIntOption("-rpcservertimeout", DEFAULT_HTTP_SERVER_TIMEOUT), 1) * 1000);
    LogFormatted("HTTP: at most %u connections, %u MiB of requests buffered\n", g_http_max_connections, budget_mib);

    g_http_check_event = event_new(base, -1, 0, CheckNewConnections, nullptr);
    g_http_reap_event = event_new(base, -1, 0, RefuseOverBudget, nullptr);
    g_http_backoff_event = evtimer_new(base, EndAcceptBackoff, nullptr);
    if (!g_http_check_event || !g_http_reap_event || !g_http_backoff_event) return false;
    evhttp_set_bevcb(http, NewConnectionBuffer, nullptr);
    return true;
}

/** Notes a bound listener for the pauses. */
void WatchListener(evhttp_bound_socket* bound)
{
    evconnlistener* listener = evhttp_bound_socket_get_listener(bound);
    evconnlistener_set_error_cb(listener, OnAcceptError);
    LOCK(g_http_listen_mutex);
    g_http_accepting.push_back(listener);
}

/** Forgets the listeners before they go; the event thread may still run. */
void StopWatchingListeners()
{
    {
        LOCK(g_http_listen_mutex);
        g_http_accepting.clear();
        g_http_batch_pause = false;
        g_http_backoff = false;
    }
    if (g_http_backoff_event) event_del(g_http_backoff_event);
}

/** Frees what the limits hold; the event thread has ended and the server object is freed. */
void FreeConnectionLimits()
{
    for (bufferevent* bev : g_http_unchecked) bufferevent_decref(bev);
    g_http_unchecked.clear();
    while (!g_http_connections.empty()) Untrack(g_http_connections.begin()->first);
    for (event** ev : {&g_http_check_event, &g_http_reap_event, &g_http_backoff_event}) {
        if (*ev) event_free(*ev);
        *ev = nullptr;
    }
}

/**
 * The request callback's part: marks the connection busy until the reply is
 * sent, and refuses the request when its connection went over the budget.
 * False when the request was answered here.
 */
bool BeginRequest(evhttp_request* req, HTTPRequest& hreq)
{
    evhttp_request_set_on_complete_cb(req, [](evhttp_request* done, void*) {
        TrackedConnection* conn = FindTracked(evhttp_request_get_connection(done));
        if (!conn) return;
        conn->busy = false;
        g_http_budget_used -= ChargedBytes(*conn);
        conn->held_bytes = 0;
        conn->over_budget = false;
        conn->idle_since = ++g_http_idle_clock;
        evtimer_add(conn->deadline, &g_http_request_deadline);
    }, nullptr);
    TrackedConnection* conn = FindTracked(evhttp_request_get_connection(req));
    if (!conn) return true;
    // The address was parsed when the connection was admitted.
    hreq.SetPeerAddress(conn->peer, conn->peer_text);
    conn->busy = true;
    evtimer_del(conn->deadline);
    if (!conn->over_budget) return true;
    g_http_refusal_log.Log("budget " + conn->peer.ToStringIP(),
                           strprintf("HTTP request from %s refused: more than %u bytes of requests buffered (-rpcmaxreceivebuffer)\n",
                                     conn->peer.AsString(), g_http_receive_budget));
    hreq.WriteHeader("Connection", "close");
    hreq.WriteReply(HTTP_SERVUNAVAIL);
    return false;
}

void LogQueueFull(const CService& peer)
{
    g_http_queue_full_log.Log(peer.ToStringIP(), "WARNING: request rejected because http work queue depth exceeded, it can be increased with the -rpcworkqueue= setting\n");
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
    if (!BeginRequest(req, *hreq)) return;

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
    // The arguments are built only for a line that is written.
    if (IsLogCategoryOn(RADuz::HTTP)) {
        LogCategoryFormatted(RADuz::HTTP, "Received a %s request for %s from %s\n", HttpMethodName(hreq->GetMethod()),
                             FilterSafeChars(uri, SafeCharRule::Uri).substr(0, 100), hreq->GetPeerAddress().AsString());
    }

    std::string path;
    HttpHandlerFn handler;
    HttpAdmitFn admit;
    {
        LOCK(g_http_mutex);
        for (const HttpHandlerEntry& row : g_http_handlers) {
            const bool match = row.exact_match ? uri == row.prefix : uri.compare(0, row.prefix.size(), row.prefix) == 0;
            if (match) {
                path = uri.substr(row.prefix.size());
                handler = row.handler;
                admit = row.admit;
                break;
            }
        }
    }
    if (!handler) {
        hreq->WriteReply(404);
        return;
    }

    HTTPRequest* const request = hreq.get();
    if (admit && !admit(request)) return;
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
        LogQueueFull(request->GetPeerAddress());
        request->WriteReply(HTTP_INTERNAL, "Work queue depth exceeded");
    }
}

/** Sends a reply whose body is in the request's output buffer; on the event thread. */
void SendReplyNow(evhttp_request* req, int status)
{
    evhttp_send_reply(req, status, nullptr, nullptr);
    if (NeedsReadPause()) {
        evhttp_connection* conn = evhttp_request_get_connection(req);
        if (conn) {
            bufferevent* bev = evhttp_connection_get_bufferevent(conn);
            if (bev) bufferevent_enable(bev, EV_READ | EV_WRITE);
        }
    }
}

void SendPendingReplies(evutil_socket_t, short, void*)
{
    std::vector<PendingReply> replies;
    {
        LOCK(g_http_reply_mutex);
        replies.swap(g_http_pending_replies);
    }
    for (const PendingReply& reply : replies) SendReplyNow(reply.req, reply.status);
    // The list keeps its storage for the next pass unless replies came meanwhile.
    replies.clear();
    LOCK(g_http_reply_mutex);
    if (g_http_pending_replies.empty()) g_http_pending_replies.swap(replies);
}

/** Queues a reply for the event thread; false when the server has no reply event. */
bool QueueReply(evhttp_request* req, int status)
{
    if (g_http_reply_event == nullptr) return false;
    bool first;
    {
        LOCK(g_http_reply_mutex);
        first = g_http_pending_replies.empty();
        g_http_pending_replies.push_back({req, status});
    }
    // A non-empty list always has one activation ahead of it.
    if (first) event_active(g_http_reply_event, 0, 0);
    return true;
}

void FreeReplyEvent()
{
    if (g_http_reply_event) event_free(g_http_reply_event);
    g_http_reply_event = nullptr;
    // Replies the stopped event thread never sent go with the server object.
    LOCK(g_http_reply_mutex);
    g_http_pending_replies.clear();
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
            WatchListener(bind_handle);
        } else {
            LogFormatted("Binding RPC on address %s port %i failed.\n", host, endpoint_port);
        }
    }
    return !g_http_listeners.empty();
}

} // namespace

void SetHttpConnectionDescriptorBudget(int budget)
{
    g_http_descriptor_budget = budget;
}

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
    g_http_event_base = base;
    g_http_reply_event = event_new(base, -1, 0, SendPendingReplies, nullptr);
    if (!g_http_reply_event || !SetupConnectionLimits(base, http)) {
        LogFormatted("couldn't create evhttp. Exiting.\n");
        FreeReplyEvent();
        FreeConnectionLimits();
        evhttp_free(http);
        event_base_free(base);
        g_http_event_base = nullptr;
        return false;
    }

    if (!BindEndpoints(http, static_cast<uint16_t>(port))) {
        LogFormatted("Unable to bind any endpoint for RPC server\n");
        StopWatchingListeners();
        FreeReplyEvent();
        FreeConnectionLimits();
        evhttp_free(http);
        event_base_free(base);
        g_http_event_base = nullptr;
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
    StopWatchingListeners();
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
    FreeReplyEvent();
    FreeConnectionLimits();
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

void AddHttpHandler(const std::string& prefix, bool exact_match, const HttpHandlerFn& handler, const HttpAdmitFn& admit)
{
    LogCategoryFormatted(RADuz::HTTP, "Registering HTTP handler for %s (exactmatch %d)\n", prefix, exact_match);
    LOCK(g_http_mutex);
    g_http_handlers.push_back({prefix, exact_match, handler, admit});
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
    // Parsed once: the event thread and the handler each ask for it.
    if (m_peer) return *m_peer;
    CService peer;
    evhttp_connection* con = req ? evhttp_request_get_connection(req) : nullptr;
    if (con) {
        char* address = nullptr;
        uint16_t port = 0;
        evhttp_connection_get_peer(con, &address, &port);
        if (address) peer = ParseNumericService(address, port);
    }
    m_peer = peer;
    return peer;
}

const std::string& HTTPRequest::GetPeerText() const
{
    if (!m_peer_text) m_peer_text = GetPeerAddress().AsString();
    return *m_peer_text;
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
    // Read in place, then wiped before release: a body may hold a passphrase.
    const size_t size = evbuffer_get_length(buf);
    std::string body;
    body.reserve(size);
    const int count = evbuffer_peek(buf, -1, nullptr, nullptr, 0);
    std::vector<evbuffer_iovec> parts(count > 0 ? count : 0);
    evbuffer_peek(buf, -1, nullptr, parts.data(), parts.size());
    for (const evbuffer_iovec& part : parts) {
        body.append(static_cast<const char*>(part.iov_base), part.iov_len);
        memory_cleanse(part.iov_base, part.iov_len);
    }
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
    SendReply(status, body, std::chrono::milliseconds{0});
}

void HTTPRequest::WriteReply(int status, std::string&& body)
{
    WriteReply(status, {}, std::move(body), {});
}

void HTTPRequest::WriteReply(int status, std::string_view head, std::string&& body, std::string_view tail)
{
    Assert(!replySent && req);
    // A large body is handed to the output buffer as it is instead of copied into it.
    if (body.size() < MIN_REFERENCED_REPLY_BODY || GetMethod() == HttpMethod::HEAD) {
        if (head.empty() && tail.empty()) {
            SendReply(status, body, std::chrono::milliseconds{0});
        } else {
            std::string whole;
            whole.reserve(head.size() + body.size() + tail.size());
            whole.append(head).append(body).append(tail);
            SendReply(status, whole, std::chrono::milliseconds{0});
        }
        return;
    }
    auto owned = std::make_unique<std::string>(std::move(body));
    struct evbuffer* evb = evhttp_request_get_output_buffer(req);
    Assert(evb);
    const auto release = [](const void*, size_t, void* arg) { delete static_cast<std::string*>(arg); };
    if (evbuffer_add(evb, head.data(), head.size()) == 0 &&
        evbuffer_add_reference(evb, owned->data(), owned->size(), release, owned.get()) == 0) {
        owned.release(); // the buffer frees it once sent
        if (evbuffer_add(evb, tail.data(), tail.size()) == 0) {
            SendReply(status, std::string{}, std::chrono::milliseconds{0});
            return;
        }
    } else {
        // Nothing of the body went in: the buffer holds at most the head.
        evbuffer_drain(evb, evbuffer_get_length(evb));
        std::string whole;
        whole.append(head).append(*owned).append(tail);
        SendReply(status, whole, std::chrono::milliseconds{0});
        return;
    }
    // The tail did not fit: the reply cannot be completed as written.
    evbuffer_drain(evb, evbuffer_get_length(evb));
    SendReply(HTTP_INTERNAL, std::string{}, std::chrono::milliseconds{0});
}

void HTTPRequest::WriteReplyAfter(std::chrono::milliseconds delay, int status, const std::string& body)
{
    SendReply(status, body, delay);
}

void HTTPRequest::SendReply(int status, const std::string& body, std::chrono::milliseconds delay)
{
    Assert(!replySent && req);
    if (IsShutdownRequested()) WriteHeader("Connection", "close");
    struct evbuffer* evb = evhttp_request_get_output_buffer(req);
    Assert(evb);
    // libevent sends whatever the buffer holds, also after a HEAD request (without
    // a Content-Length), where the client takes it for the start of the next reply.
    if (GetMethod() != HttpMethod::HEAD) evbuffer_add(evb, body.data(), body.size());
    struct evhttp_request* req_copy = req;
    if (delay.count() > 0 || !QueueReply(req_copy, status)) {
        HTTPEvent* ev = new HTTPEvent(GetHttpEventBase(), true, [req_copy, status] { SendReplyNow(req_copy, status); });
        if (delay.count() > 0) {
            const struct timeval tv = MillisToTimeval(delay.count());
            ev->Schedule(&tv);
        } else {
            ev->Schedule();
        }
    }
    replySent = true;
    req = nullptr;
}
