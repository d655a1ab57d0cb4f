#include <httpserver.h>
#include <walletinitinterface.h>

#include <node/ui_interface.h>
#include <shutdown.h>
#include <test/util/held_work_queue.h>
#include <test/util/http_client.h>
#include <test/util/rpc_server.h>
#include <test/util/state_guards.h>
#include <test/util/wait.h>
#include <tinyformat.h>
#include <util/string.h>
#include <util/threadnames.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/** Handlers that show the server's routing and its treatment of bad handlers. */
TestRpcServer::Handlers TestHandlers()
{
    return {
        {"/echo/", [](HTTPRequest* req, const std::string& path) {
             const auto [found, value] = req->GetHeader("x-TEST");
             std::string body = req->TakeBody();
             const std::string again = req->TakeBody();
             req->WriteHeader("X-Path", path);
             req->WriteHeader("X-Method", HttpMethodName(req->GetMethod()));
             req->WriteHeader("X-Header", found ? value : "(none)");
             req->WriteHeader("X-Uri", req->GetUriString());
             req->WriteHeader("X-Peer", req->GetPeerAddress().AsString());
             req->WriteHeader("X-Thread", GetThreadLogName());
             req->WriteHeader("Bad\r\nName", "x"); // refused by libevent, silently
             req->WriteReply(200, body + "|" + again);
             return true;
         }},
        {"/unhandled", [](HTTPRequest*, const std::string&) { return false; }},
        {"/throw", [](HTTPRequest*, const std::string&) -> bool { throw std::runtime_error("handler failed"); }},
        {"/late-throw", [](HTTPRequest* req, const std::string&) -> bool {
             req->WriteReply(202, "answered");
             throw std::runtime_error("late failure");
         }},
    };
}

struct StatusCase {
    const char* method;
    const char* path;
    int status;
    const char* body;
};

TEST(HttpServer, StatusTableOnOneKeepAliveConnection)
{
    LogCapture log;
    {
        TestRpcServer server({}, TestHandlers());
        HttpClient client(server.Port());
        const StatusCase cases[] = {
            {"GET", "/echo/a/b?q=1", 200, "|"},
            {"HEAD", "/echo/", 200, ""},
            {"GET", "/nosuch", 404, ""},
            {"GET", "/?x", 404, ""}, // "/" matches exactly only
            {"DELETE", "/echo/", 405, ""},
            {"GET", "/unhandled", 500, "Unhandled request"},
            {"GET", "/throw", 500, "Unhandled request"},
            {"GET", "/late-throw", 202, "answered"},
            {"GET", "/echo/again", 200, "|"}, // the workers serve on
        };
        for (const StatusCase& c : cases) {
            SCOPED_TRACE(std::string(c.method) + " " + c.path);
            const auto reply = client.Request(c.method, c.path);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, c.status);
            EXPECT_EQ(reply->body, c.body);
            if (c.status == 404 || c.status == 405) {
                EXPECT_EQ(reply->Header("Content-Type"), "text/html; charset=ISO-8859-1");
            }
        }

        // Methods libevent does not accept never reach the server's callback.
        for (const char* method : {"PATCH", "OPTIONS"}) {
            HttpClient other(server.Port());
            const auto reply = other.Request(method, "/echo/");
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 501);
        }
    }
    // The late failure is logged after its reply went out, so only once the workers are joined is it certain.
    EXPECT_TRUE(log.Contains("~HTTPRequest: Unhandled request\n"));
    EXPECT_TRUE(log.Contains("HTTP handler raised an exception: handler failed\n"));
    EXPECT_TRUE(log.Contains("HTTP handler raised an exception: late failure\n"));
}

// A HEAD reply ends with its headers: on a kept-alive connection the next
// reply follows at once.
TEST(HttpServer, HeadReplyCarriesNoBody)
{
    TestRpcServer server({}, TestHandlers());
    HttpClient client(server.Port());
    ASSERT_TRUE(client.SendRaw(HttpClient::Format("HEAD", "/echo/abc", "", {}) +
                               HttpClient::Format("GET", "/nosuch", "", {{"Connection", "close"}})));
    std::string raw;
    char chunk[4096];
    const int fd = client.Fd();
    for (ssize_t n; (n = recv(fd, chunk, sizeof(chunk), 0)) > 0;) raw.append(chunk, size_t(n));
    const size_t head_end = raw.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << raw;
    EXPECT_EQ(raw.compare(0, 15, "HTTP/1.1 200 OK"), 0) << raw;
    EXPECT_EQ(raw.compare(head_end + 4, 12, "HTTP/1.1 404"), 0) << raw;
}

// A reply written in three parts, the middle one taken over (and above a
// size handed to the output buffer without a copy), arrives as one body, also
// after a reply of another size on the same connection; a HEAD reply has none.
TEST(HttpServer, ReplyInThreePartsArrivesWhole)
{
    const auto body_of = [](size_t size) {
        std::string body(size, 'x');
        for (size_t i = 0; i < size; ++i) body[i] = char('a' + i % 26);
        return body;
    };
    TestRpcServer server({}, {{"/parts/", [&](HTTPRequest* req, const std::string& path) {
                                   req->WriteReply(200, "<head>", body_of(std::stoul(path)), "<tail>\n");
                                   return true;
                               }}});
    HttpClient client(server.Port());
    for (const size_t size : {size_t{0}, size_t{10}, size_t{64 * 1024 - 1}, size_t{64 * 1024}, size_t{3 << 20}, size_t{5}}) {
        SCOPED_TRACE(size);
        const auto reply = client.Request("GET", "/parts/" + std::to_string(size));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, "<head>" + body_of(size) + "<tail>\n");
    }
    const auto head = client.Request("HEAD", "/parts/" + std::to_string(3 << 20));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");
    const auto after = client.Request("GET", "/parts/3");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "<head>abc<tail>\n");
}

TEST(HttpServer, RequestAccessors)
{
    TestRpcServer server({}, TestHandlers());
    HttpClient client(server.Port());
    const auto reply = client.Request("PUT", "/echo/x%20y?z", "payload", {{"X-Test", "v1"}, {"x-test", "v2"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "payload|"); // the second TakeBody is empty
    EXPECT_EQ(reply->Header("X-Path"), "x%20y?z");
    EXPECT_EQ(reply->Header("X-Uri"), "/echo/x%20y?z");
    EXPECT_EQ(reply->Header("X-Method"), "PUT");
    EXPECT_EQ(reply->Header("X-Header"), "v1"); // any case, the first wins
    EXPECT_EQ(reply->Header("X-Peer").substr(0, 10), "127.0.0.1:");
    EXPECT_EQ(reply->Header("X-Thread").substr(0, 11), "httpworker.");
    EXPECT_FALSE(reply->HasHeader("Bad"));
    EXPECT_FALSE(reply->HasHeader("Connection"));
    EXPECT_EQ(HttpMethodName(HttpMethod::UNKNOWN), "unknown");
}

// The body is handed out once and the buffer that held it is wiped before it
// is released: here the buffer's bytes are the test's own memory.
TEST(HttpServer, TakeBodyWipesTheBufferItReadsFrom)
{
    struct evhttp_request* raw = evhttp_request_new(nullptr, nullptr);
    ASSERT_NE(raw, nullptr);
    std::string first = R"({"method":"walletpassphrase","params":[")";
    std::string second = R"(correct horse", 60]})";
    bool released = false;
    struct evbuffer* input = evhttp_request_get_input_buffer(raw);
    const auto release = [](const void*, size_t, void* flag) { *static_cast<bool*>(flag) = true; };
    ASSERT_EQ(evbuffer_add_reference(input, first.data(), first.size(), nullptr, nullptr), 0);
    ASSERT_EQ(evbuffer_add_reference(input, second.data(), second.size(), release, &released), 0);
    const std::string expected = first + second;
    {
        HTTPRequest req(raw, /*replySent=*/true);
        EXPECT_EQ(req.TakeBody(), expected);
        EXPECT_EQ(req.TakeBody(), "");
    }
    EXPECT_TRUE(released);
    EXPECT_EQ(first, std::string(first.size(), '\0'));
    EXPECT_EQ(second, std::string(second.size(), '\0'));
    evhttp_request_free(raw);
}

TEST(HttpServer, ShutdownRequestClosesConnections)
{
    TestRpcServer server({}, TestHandlers());
    HttpClient client(server.Port());
    RequestShutdown();
    const auto reply = client.Request("GET", "/echo/");
    CancelShutdown();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Header("Connection"), "close");
    EXPECT_TRUE(client.PeerClosed());
}

TEST(HttpServer, OverLimitHeaderAndBodyAreRefused)
{
    TestRpcServer server({}, TestHandlers());
    {
        HttpClient client(server.Port());
        const auto reply = client.Request("GET", "/echo/", "", {{"X-Big", std::string(9000, 'a')}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400); // libevent's answer to an over-long header block
        EXPECT_EQ(reply->body.find("|"), std::string::npos);
    }
    {
        HttpClient client(server.Port());
        // Announce one byte over the limit; the server refuses before reading it.
        ASSERT_TRUE(client.SendRaw("POST /echo/ HTTP/1.1\r\nHost: x\r\nContent-Length: 33554433\r\n\r\n" + std::string(1024, 'b')));
        const auto reply = client.ReadResponse();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 413);
    }
    {
        // A body of exactly the limit is served.
        HttpClient client(server.Port());
        const auto reply = client.Request("POST", "/echo/", std::string(33554432, 'c'));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body.size(), 33554432u + 1);
    }
    HttpClient after(server.Port());
    const auto reply = after.Request("GET", "/echo/");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

TEST(HttpServer, FullQueueAnswers500AndQueuedRequestsStillRun)
{
    LogCapture log;
    LogCategoriesGuard http(RADuz::HTTP);
    HeldWorkQueue held;
    TestRpcServer::Handlers handlers = TestHandlers();
    handlers.emplace_back(HeldWorkQueue::PREFIX, held.Handler());
    TestRpcServer server({"-rpcthreads=1", "-rpcworkqueue=1"}, handlers);
    // Lets the busy handler finish when a check below fails, before the server waits for its worker.
    const HeldWorkQueue::ReleaseAtExit release_on_exit{held};
    HttpClient busy(server.Port()), queued(server.Port()), refused(server.Port());
    ASSERT_TRUE(held.Fill(busy, queued));
    // The worker is busy and the queue holds one request: the next is refused.
    const auto reply = refused.Request("GET", "/echo/");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, "Work queue depth exceeded");
    EXPECT_TRUE(log.Contains("WARNING: request rejected because http work queue depth exceeded, it can be increased with the -rpcworkqueue= setting\n"));
    held.Release();
    for (HttpClient* client : {&busy, &queued}) {
        const auto done = client->ReadResponse();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 200);
    }
}

TEST(HttpServer, StopIntakeAnswers503OnOpenConnections)
{
    std::optional<TestRpcServer> server;
    server.emplace(std::vector<std::string>{}, TestHandlers());
    {
        HttpClient client(server->Port());
        ASSERT_EQ(client.Request("GET", "/echo/")->status, 200);
        HttpServerStopIntake();
        const auto reply = client.Request("GET", "/echo/");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 503);
    }
    server.reset();
}

TEST(HttpServer, ShutdownAnswersQueuedRequests)
{
    // Requests the event thread has taken in (and so queued for a worker), counted from its log.
    std::atomic<int> taken_in{0};
    LogCapture log;
    LogCategoriesGuard http(RADuz::HTTP);
    GetProcessLogger().PushBackCallback([&taken_in](const std::string& line) {
        if (line.find("Received a GET request for /block ") != std::string::npos) ++taken_in;
    });
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    TestRpcServer::Handlers handlers{{"/block", [&](HTTPRequest* req, const std::string&) {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        req->WriteReply(200, "done");
        return true;
    }}};
    std::optional<TestRpcServer> server;
    server.emplace(std::vector<std::string>{"-rpcthreads=1"}, handlers);
    auto busy = std::make_unique<HttpClient>(server->Port());
    auto queued = std::make_unique<HttpClient>(server->Port());
    ASSERT_TRUE(busy->SendRaw(HttpClient::Format("GET", "/block", "", {})));
    entered.get_future().wait();
    ASSERT_TRUE(queued->SendRaw(HttpClient::Format("GET", "/block", "", {})));
    ASSERT_TRUE(WaitUntil([&] { return taken_in == 2; }));

    // The worker finishes what it runs and takes nothing more; the queued request waits.
    HttpServerStopIntake();
    release.set_value();
    const auto done = busy->ReadResponse();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    busy.reset();
    auto pending = std::async(std::launch::async, [&] {
        auto reply = queued->ReadResponse();
        queued.reset(); // lets the event loop end
        return reply;
    });
    server.reset(); // the queue goes, and with it the unanswered request
    const auto reply = pending.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, "Unhandled request");
}

TEST(HttpServer, EventsRunOnTheEventThread)
{
    TestRpcServer server;
    std::promise<std::string> once;
    auto* ev = new HTTPEvent(GetHttpEventBase(), true, [&] { once.set_value(GetThreadLogName()); });
    ev->Schedule();
    EXPECT_EQ(once.get_future().get(), "http");

    // A delayed event runs once after its delay; destroying a pending one cancels it.
    std::promise<int64_t> delayed;
    const auto start = std::chrono::steady_clock::now();
    HTTPEvent timer(GetHttpEventBase(), false, [&] {
        delayed.set_value(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    });
    struct timeval tv {0, 300000};
    timer.Schedule(&tv);
    EXPECT_GE(delayed.get_future().get(), 290);

    std::atomic<bool> ran{false};
    {
        HTTPEvent cancelled(GetHttpEventBase(), false, [&] { ran = true; });
        struct timeval soon {0, 100000};
        cancelled.Schedule(&soon);
    }
    // The one event thread runs timers in the order they fall due: once a later one ran, the cancelled one would have.
    std::promise<void> later_ran;
    HTTPEvent later(GetHttpEventBase(), false, [&] { later_ran.set_value(); });
    struct timeval after {0, 200000};
    later.Schedule(&after);
    later_ran.get_future().get();
    EXPECT_FALSE(ran);
}

TEST(HttpServer, HandlerTableOrder)
{
    std::vector<std::string> hits;
    std::mutex mutex;
    const auto named = [&](const std::string& name) {
        return [&, name](HTTPRequest* req, const std::string& path) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                hits.push_back(name + ":" + path);
            }
            req->WriteReply(200);
            return true;
        };
    };
    TestRpcServer server({}, {{"/p", named("first")}, {"/p", named("second")}});
    HttpClient client(server.Port());
    ASSERT_EQ(client.Request("GET", "/p/x")->status, 200);
    EXPECT_EQ(client.Request("GET", "/wallet")->status, 404); // "/wallet/" is a prefix, "/" exact
    // "/wallet/" is served only by a program with the wallet component (this one has none).
    EXPECT_EQ(client.Request("POST", "/wallet/w1")->status, g_wallet_init_interface.WalletAvailable() ? 401 : 404);
    // No request is in flight while the table changes.
    RemoveHttpHandler("/", false); // the flag must match: the exact row stays
    EXPECT_EQ(client.Request("GET", "/")->status, 405);
    RemoveHttpHandler("/p", false);
    ASSERT_EQ(client.Request("GET", "/p")->status, 200);
    EXPECT_EQ(hits, (std::vector<std::string>{"first:/x", "second:"}));
}

TEST(HttpServer, SetupFailures)
{
    OptionManagerGuard options;
    BaseChainParamsGuard chain("regtest");
    std::vector<std::string> boxes;
    boost::signals2::scoped_connection box = g_node_ui.ConnectMessageBox(
        [&](const bilingual_str& message, const std::string&, unsigned int) {
            boxes.push_back(message.original);
            return false;
        });
    LogCapture log;
    for (const char* port : {"0", "65536", "-1", "70000"}) {
        SCOPED_TRACE(port);
        g_option_manager.ClearArgs();
        ParseServerOptions({std::string("-rpcport=") + port});
        EXPECT_FALSE(SetupHttpServer());
        EXPECT_EQ(GetHttpEventBase(), nullptr);
        EXPECT_EQ(boxes.back(), std::string("Invalid port specified in -rpcport: '") + port + "'");
    }
    for (const char* allow : {"1.2.3.4/33", "localhost"}) {
        g_option_manager.ClearArgs();
        ParseServerOptions({std::string("-rpcallowip=") + allow});
        EXPECT_FALSE(SetupHttpServer());
        EXPECT_EQ(boxes.back(), std::string("Invalid -rpcallowip subnet specification: ") + allow +
                                    ". Valid are a single IP (e.g. 1.2.3.4), a network/netmask (e.g. 1.2.3.4/255.255.255.0) or a network/CIDR (e.g. 1.2.3.4/24).");
    }
    // Both default endpoints taken: nothing to bind.
    LoopbackSocket taken;
    g_option_manager.ClearArgs();
    ParseServerOptions({"-rpcport=" + std::to_string(taken.Service().PortNumber()), "-rpcallowip=127.0.0.1",
                        "-rpcbind=127.0.0.1"});
    EXPECT_FALSE(SetupHttpServer());
    EXPECT_TRUE(log.Contains("Unable to bind any endpoint for RPC server\n"));
    ShutdownHttpServer(); // harmless without a set-up
}

TEST(HttpServer, EndpointChoice)
{
    LogCapture log;
    bool have_ipv6 = true;
    try {
        LoopbackSocket probe(/*ipv6=*/true);
    } catch (const std::runtime_error&) {
        have_ipv6 = false;
    }
    {
        // Defaults: ::1 and 127.0.0.1; values below 1 for threads and depth mean 1.
        TestRpcServer server({"-rpcthreads=0", "-rpcworkqueue=0"});
        EXPECT_TRUE(log.Contains("HTTP: creating work queue of depth 1\n"));
        EXPECT_TRUE(log.Contains("HTTP: starting 1 worker threads\n"));
        HttpClient v4(server.Port());
        EXPECT_EQ(v4.Request("GET", "/")->status, 405);
        if (have_ipv6) {
            HttpClient v6(server.Port(), /*ipv6=*/true);
            EXPECT_EQ(v6.Request("GET", "/")->status, 405);
        }
    }
    {
        // -rpcbind alone is ignored: the loopback endpoints are bound.
        TestRpcServer server({"-rpcbind=127.0.0.2"});
        EXPECT_TRUE(log.Contains("WARNING: option -rpcbind was ignored because -rpcallowip was not specified, refusing to allow everyone to connect\n"));
        HttpClient client(server.Port());
        EXPECT_EQ(client.Request("GET", "/")->status, 405);
    }
    {
        // -rpcallowip with -rpcbind: only the given endpoint (127.0.0.2 is loopback too, but not a default one).
        const uint16_t port = FreeLoopbackPort();
        TestRpcServer server({"-rpcallowip=10.0.0.0/8", "-rpcbind=127.0.0.2:" + std::to_string(port)});
        HttpClient client(port, /*ipv6=*/false, /*timeout_seconds=*/30, inet_addr("127.0.0.2"));
        EXPECT_EQ(client.Request("GET", "/")->status, 405);
        EXPECT_THROW(HttpClient{port}, std::runtime_error); // 127.0.0.1 is not bound
        EXPECT_FALSE(log.Contains("WARNING: the RPC server is not safe to expose to untrusted networks such as the public internet\n"));
    }
}

// The warning above is logged for a bind on every interface; tests bind loopback only, so the choice is tested alone.
TEST(HttpServer, AnyAddressBindIsRecognised)
{
    const std::pair<const char*, bool> cases[] = {
        {"", true}, {"0.0.0.0", true}, {"::", true}, {"0:0::0", true},
        {"127.0.0.1", false}, {"127.0.0.2", false}, {"::1", false}, {"10.1.2.3", false}, {"localhost", false},
    };
    for (const auto& [host, any] : cases) EXPECT_EQ(RpcBindIsAnyAddress(host), any) << host;
}

TEST(HttpServer, ConnectionCapTakesNewOnesInPlaceOfWaitingOnes)
{
    std::atomic<int> entered{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TestRpcServer::Handlers handlers = TestHandlers();
    handlers.emplace_back("/hold", [&](HTTPRequest* req, const std::string&) {
        ++entered;
        released.wait();
        req->WriteReply(200, "held");
        return true;
    });
    TestRpcServer server({"-rpcmaxconnections=3"}, handlers);
    HttpClient busy1(server.Port()), busy2(server.Port());
    for (HttpClient* client : {&busy1, &busy2}) ASSERT_TRUE(client->SendRaw(HttpClient::Format("GET", "/hold", "", {})));
    ASSERT_TRUE(WaitUntil([&] { return entered == 2; }));

    // Full: the connection that waited longest for a request makes room; the ones being served stay.
    HttpClient idle(server.Port());
    HttpClient served(server.Port());
    EXPECT_TRUE(idle.PeerGone());
    const auto reply = served.Request("GET", "/echo/");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);

    // With every connection serving a request, a new one is refused without a byte of it read.
    ASSERT_TRUE(served.SendRaw(HttpClient::Format("GET", "/hold", "", {})));
    ASSERT_TRUE(WaitUntil([&] { return entered == 3; }));
    HttpClient refused(server.Port());
    const auto refusal = refused.ReadResponse();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 503);
    EXPECT_EQ(refusal->Header("Connection"), "close");
    EXPECT_TRUE(refused.PeerGone());

    release.set_value();
    for (HttpClient* client : {&busy1, &busy2, &served}) {
        const auto done = client->ReadResponse();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->body, "held");
    }
}

TEST(HttpServer, RequestMustBeCompleteWithinTheServerTimeout)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TestRpcServer::Handlers handlers = TestHandlers();
    handlers.emplace_back("/hold", [&](HTTPRequest* req, const std::string&) {
        entered.set_value();
        released.wait();
        req->WriteReply(200, "held");
        return true;
    });
    TestRpcServer server({"-rpcservertimeout=1"}, handlers);

    // A request in the handlers' hands is not cut off by the deadline.
    HttpClient busy(server.Port());
    ASSERT_TRUE(busy.SendRaw(HttpClient::Format("GET", "/hold", "", {})));
    entered.get_future().wait();

    // Silent: closed although it never sent a byte.
    HttpClient idle(server.Port());
    EXPECT_TRUE(idle.PeerGone(20000));

    // Slow: a header line every 100 ms keeps the connection active but never completes the request.
    HttpClient slow(server.Port());
    ASSERT_TRUE(slow.SendRaw("GET /echo/ HTTP/1.1\r\nHost: x\r\n"));
    bool cut = false;
    for (int i = 0; i < 200 && !cut; ++i) {
        cut = !slow.SendRaw("X-Slow: 1\r\n") || slow.PeerGone(100);
    }
    EXPECT_TRUE(cut);

    // The busy connection outlived both deadlines (it was opened first) and still gets its reply.
    release.set_value();
    const auto reply = busy.ReadResponse();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "held");
    // After the reply the deadline runs again.
    EXPECT_TRUE(busy.PeerGone(20000));
}

TEST(HttpServer, RequestBytesShareOneBudget)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TestRpcServer::Handlers handlers = TestHandlers();
    handlers.emplace_back("/hold", [&](HTTPRequest* req, const std::string&) {
        entered.set_value();
        released.wait();
        req->WriteReply(200, std::to_string(req->TakeBody().size()));
        return true;
    });
    TestRpcServer server({"-rpcmaxreceivebuffer=32"}, handlers);
    const size_t MiB = 1 << 20;

    // 31 MiB held by a request in the handlers' hands.
    HttpClient holder(server.Port());
    ASSERT_TRUE(holder.SendRaw(HttpClient::Format("POST", "/hold", std::string(31 * MiB, 'a'), {})));
    entered.get_future().wait();

    // Another 2 MiB would take the total over 32 MiB: refused, and the connection ends.
    {
        HttpClient over(server.Port());
        (void)over.SendRaw(HttpClient::Format("POST", "/echo/", std::string(2 * MiB, 'b'), {}));
        const auto reply = over.ReadResponse();
        if (reply) { // a reset may overtake the reply
            EXPECT_EQ(reply->status, 503);
        }
        EXPECT_TRUE(over.PeerGone());
    }
    // Small requests fit in each connection's own allowance.
    HttpClient small(server.Port());
    const auto small_reply = small.Request("POST", "/echo/", std::string(16 * 1024, 'c'));
    ASSERT_TRUE(small_reply);
    EXPECT_EQ(small_reply->status, 200);

    // Answered requests give their bytes back.
    release.set_value();
    const auto held = holder.ReadResponse();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->body, std::to_string(31 * MiB));
    HttpClient after(server.Port());
    const auto after_reply = after.Request("POST", "/echo/", std::string(2 * MiB, 'd'));
    ASSERT_TRUE(after_reply);
    EXPECT_EQ(after_reply->status, 200);
}

/**
 * Runs in a child process whose descriptors run out while a client waits to be accepted; "<served>|<CPU seconds
 * while out of descriptors>|<accept-failure lines>".
 */
std::string AcceptWithoutDescriptors()
{
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::string result;
        {
            struct rlimit low {256, 256};
            ::setrlimit(RLIMIT_NOFILE, &low);
            LogCapture log;
            // One worker, and a request served before the descriptors run out: every thread is running by then
            // (a sanitizer's first look at a new thread needs descriptors of its own).
            TestRpcServer server({"-rpcthreads=1"}, TestHandlers());
            if (HttpClient(server.Port()).Request("GET", "/echo/")->status != 200) ::_exit(1);
            std::vector<int> taken;
            for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
            ::close(taken.back()); // the one descriptor of the client below
            taken.pop_back();
            HttpClient waiting(server.Port());
            (void)waiting.SendRaw(HttpClient::Format("GET", "/echo/", "", {}));

            struct rusage before, after;
            ::getrusage(RUSAGE_SELF, &before);
            std::this_thread::sleep_for(std::chrono::milliseconds{1500}); // the window over which CPU use is measured
            ::getrusage(RUSAGE_SELF, &after);
            const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                               ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
            for (int i = 0; i < 8; ++i) {
                ::close(taken.back());
                taken.pop_back();
            }
            const auto reply = waiting.ReadResponse();
            int lines = 0;
            for (const std::string& line : log.Lines()) lines += line.find("HTTP: accept failed: ") != std::string::npos;
            result = strprintf("%d|%.2f|%d", reply && reply->status == 200, cpu, lines);
            for (int fd : taken) ::close(fd);
        }
        (void)!::write(out[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string result;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof(buf))) > 0) result.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

TEST(HttpServer, OutOfDescriptorsTheListenerRestsInsteadOfSpinning)
{
    const std::vector<std::string> fields = SplitAtAny(AcceptWithoutDescriptors(), "|");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], "1");                 // served once descriptors were free again
    EXPECT_LT(std::stod(fields[1]), 0.75);     // a retrying listener uses the whole 1.5 s
    EXPECT_EQ(fields[2], "1");                 // one line, not one per attempt
}

} // namespace
