// "uptime" over JSON-RPC on the node's HTTP server against a bare libevent
// server that answers a fixed 200 on its event thread, both on loopback with
// 16 keep-alive clients, measured in the same run.
#include <test/util/http_client.h>
#include <test/util/rpc_server.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/thread.h>

namespace {

constexpr int CLIENTS = 16;
constexpr int REQUESTS_PER_CLIENT = 1000;

/** evhttp on 127.0.0.1 answering every request with 200 "ok" on its own event thread. */
class BareServer
{
public:
    BareServer()
    {
        evthread_use_pthreads();
        m_base = event_base_new();
        m_http = evhttp_new(m_base);
        evhttp_set_gencb(m_http, [](evhttp_request* req, void*) {
            evbuffer_add(evhttp_request_get_output_buffer(req), "ok", 2);
            evhttp_send_reply(req, 200, nullptr, nullptr);
        }, nullptr);
        m_port = FreeLoopbackPort();
        if (!evhttp_bind_socket_with_handle(m_http, "127.0.0.1", m_port)) throw std::runtime_error("bind failed");
        m_thread = std::thread([this] { event_base_loop(m_base, EVLOOP_NO_EXIT_ON_EMPTY); });
    }
    ~BareServer()
    {
        event_base_loopbreak(m_base);
        m_thread.join();
        evhttp_free(m_http);
        event_base_free(m_base);
    }
    uint16_t Port() const { return m_port; }

private:
    event_base* m_base;
    evhttp* m_http;
    uint16_t m_port;
    std::thread m_thread;
};

struct Burst {
    double requests_per_second{0};
    int failures{0}; //!< replies other than 200, and lost connections
};

/** CLIENTS connections, each sending REQUESTS_PER_CLIENT requests one after another. */
Burst RunBurst(uint16_t port, const std::function<std::optional<HttpResponse>(HttpClient&)>& request)
{
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (int i = 0; i < CLIENTS; ++i) clients.push_back(std::make_unique<HttpClient>(port));
    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto& client : clients) {
        threads.emplace_back([&, c = client.get()] {
            for (int i = 0; i < REQUESTS_PER_CLIENT; ++i) {
                const auto reply = request(*c);
                if (!reply || reply->status != 200) ++failures;
                if (!reply) return;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {CLIENTS * REQUESTS_PER_CLIENT / seconds, failures};
}

void HttpRpcUptimeVsBareServer(benchmark::State& state)
{
    BareServer bare;
    TestRpcServer rpc; // default -rpcthreads and -rpcworkqueue, cookie authentication
    std::ifstream cookie_file(rpc.DataDir() / "regtest" / ".cookie");
    std::string cookie;
    std::getline(cookie_file, cookie);
    const std::string auth = HttpClient::BasicAuth(cookie);

    double bare_rps = 0, rpc_rps = 0;
    int failures = 0;
    for (auto _ : state) {
        const Burst b = RunBurst(bare.Port(), [](HttpClient& c) { return c.Request("GET", "/"); });
        const Burst r = RunBurst(rpc.Port(), [&](HttpClient& c) { return c.Post("/", auth, R"({"method":"uptime","id":1})"); });
        bare_rps += b.requests_per_second;
        rpc_rps += r.requests_per_second;
        failures += b.failures + r.failures;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_rps"] = bare_rps / n;
    state.counters["rpc_rps"] = rpc_rps / n;
    state.counters["rpc_to_bare"] = rpc_rps / bare_rps;
    state.counters["failures"] = failures;
}

} // namespace

BENCHMARK(HttpRpcUptimeVsBareServer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
