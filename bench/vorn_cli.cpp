// One vorn-cli exchange (CallRPC: a new event base, connection and request,
// credentials, JSON request and reply) against a bare libevent client doing
// the same POST with a new connection per request, both to one in-process
// evhttp server on 127.0.0.1, measured in the same run.
#include <cli/driver.h>
#include <cli/handlers.h>
#include <cli/transport.h>
#include <test/util/state_guards.h>
#include <util/system.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/listener.h>
#include <event2/thread.h>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Each iteration sends 1,000 bare requests and then makes 1,000 CallRPC calls, one at a time, and
// adds up the time of each half separately. Both halves talk to the same ReplyServer, whose event
// loop runs on its own thread while the benchmark thread acts as the client. CallRPC takes no
// address here: the port and credentials reach it through the global option manager, so the server
// must be up and the options parsed before the first call.
constexpr int REQUESTS = 1000;
const char REPLY[] = R"({"result":200,"error":null,"id":1})";
const char BODY[] = "{\"method\":\"getblockcount\",\"params\":[],\"id\":1}\n";

/** evhttp on 127.0.0.1 (port 0) answering every request with a fixed JSON-RPC reply on its own thread. */
class ReplyServer
{
public:
    ReplyServer()
    {
        // Must run before the base is created, because libevent gives locks only to bases made
        // afterwards, and the destructor stops this loop from another thread.
        evthread_use_pthreads();
        m_base = event_base_new();
        m_http = evhttp_new(m_base);
        evhttp_set_gencb(m_http, [](evhttp_request* req, void*) {
            // The size is reduced by one to leave the string's terminating zero out of the body.
            evbuffer_add(evhttp_request_get_output_buffer(req), REPLY, sizeof(REPLY) - 1);
            evhttp_send_reply(req, 200, "OK", nullptr);
        }, nullptr);
        // Port 0 lets the system choose a free port; getsockname reads the choice back, in network
        // byte order.
        evhttp_bound_socket* sock = evhttp_bind_socket_with_handle(m_http, "127.0.0.1", 0);
        if (!sock) throw std::runtime_error("bind failed");
        sockaddr_in addr{};
        socklen_t len = sizeof(addr);
        getsockname(evhttp_bound_socket_get_fd(sock), reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Started last, when the handler and port are set. The flag keeps the loop running even
        // when no events are registered.
        m_thread = std::thread([this] { event_base_loop(m_base, EVLOOP_NO_EXIT_ON_EMPTY); });
    }
    ~ReplyServer()
    {
        // The loop has to be stopped and its thread joined before anything is freed, since the
        // thread uses both objects. The HTTP server goes before the base it was created on.
        event_base_loopbreak(m_base);
        m_thread.join();
        evhttp_free(m_http);
        event_base_free(m_base);
    }
    uint16_t Port() const { return m_port; }

private:
    event_base* m_base;
    evhttp* m_http;
    uint16_t m_port{0};
    std::thread m_thread;
};

/** One POST on a fresh connection with a fresh event base; true on a 200 reply with a body. */
bool BareExchange(uint16_t port)
{
    struct Reply {
        int status{0};
        size_t size{0};
    } reply;
    event_base* base = event_base_new();
    evhttp_connection* conn = evhttp_connection_base_new(base, nullptr, "127.0.0.1", port);
    evhttp_request* req = evhttp_request_new([](evhttp_request* r, void* ctx) {
        auto* out = static_cast<Reply*>(ctx);
        // A null request means the exchange failed. The status then stays 0 and the function
        // returns false.
        if (!r) return;
        out->status = evhttp_request_get_response_code(r);
        evbuffer* buf = evhttp_request_get_input_buffer(r);
        out->size = evbuffer_get_length(buf);
        evbuffer_drain(buf, out->size);
    }, &reply);
    evkeyvalq* headers = evhttp_request_get_output_headers(req);
    evhttp_add_header(headers, "Host", "127.0.0.1");
    // Asks the server to close after the reply, so no connection is kept for reuse.
    evhttp_add_header(headers, "Connection", "close");
    evhttp_add_header(headers, "Content-Type", "application/json");
    evhttp_add_header(headers, "Authorization", "Basic dTpw");
    evbuffer_add(evhttp_request_get_output_buffer(req), BODY, sizeof(BODY) - 1);
    // From here on the connection owns the request, which is why it is not freed below.
    evhttp_make_request(conn, req, EVHTTP_REQ_POST, "/");
    // Returns once no events are left, that is, after the reply or a failure; reply can then be
    // read.
    event_base_dispatch(base);
    evhttp_connection_free(conn);
    event_base_free(base);
    return reply.status == 200 && reply.size > 0;
}

void CliRoundTripVsBareEvhttp(benchmark::State& state)
{
    // Declared first, so its port is known for the options below and it is destroyed after the
    // guards.
    ReplyServer server;
    OptionManagerGuard options;
    RegisterClientOptions(g_option_manager);
    // Kept in a named string because argv holds only a pointer to its characters.
    const std::string port_option = "-rpcport=" + std::to_string(server.Port());
    const char* argv[] = {"vorn-cli", port_option.c_str(), "-rpcuser=u", "-rpcpassword=p"};
    std::string error;
    if (!g_option_manager.ParseCommandLine(4, argv, error)) throw std::runtime_error(error);
    BaseChainParamsGuard chain("main");

    double bare_seconds = 0, cli_seconds = 0;
    int failures = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Each failed exchange adds one, and the CLI half adds to the same counter when the result
        // is not the 200 from REPLY.
        for (int i = 0; i < REQUESTS; ++i) failures += !BareExchange(server.Port());
        bare_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < REQUESTS; ++i) {
            DefaultRequestHandler rh;
            const UniValue reply = CallRPC(&rh, "getblockcount", {});
            failures += find_value(reply, "result").get_int() != 200;
        }
        cli_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Three iterations give 3,000 requests for each side.
    const double n = static_cast<double>(state.iterations()) * REQUESTS;
    state.counters["bare_rps"] = n / bare_seconds;
    state.counters["cli_rps"] = n / cli_seconds;
    // Dividing the times this way equals cli_rps / bare_rps: 1 second bare against 2 seconds
    // through the CLI gives 0.5.
    state.counters["cli_to_bare"] = bare_seconds / cli_seconds;
    state.counters["failures"] = failures;
}

} // namespace

// The reported time covers both halves together; the comparison is in the counters. Wall-clock
// time is used because the client spends part of each exchange waiting for the server thread.
BENCHMARK(CliRoundTripVsBareEvhttp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
