// JSON-RPC over the node's HTTP server against a bare libevent server that
// answers the same bytes on its event thread, both on loopback with
// keep-alive clients, measured in the same run:
// - "uptime" (16 clients);
// - RpcGetBlockVerbose: "getblock <hash> 2" of a block of 2,000 transactions;
// - RpcSmall: "getblockcount" and "gettxout" at 16 clients;
// - SendRawTx: "sendrawtransaction" of one-input P2WPKH spends from 16
//   clients, against one-core VerifyScript of the same inputs.
#include <chain.h>
#include <coins.h>
#include <core_io.h>
#include <primitives/transaction.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <script/interpreter.h>
#include <script/sigcache.h>
#include <sync.h>
#include <test/util/chain_events.h>
#include <test/util/http_client.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_server.h>
#include <txmempool.h>
#include <util/strencodings.h>
#include <validation.h>
#include <validationinterface.h>

#include "fanout_chain.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>

namespace {

constexpr int CLIENTS = 16;

/** evhttp on 127.0.0.1 answering every request with 200 and a fixed body on its own event thread. */
class BareServer
{
public:
    explicit BareServer(std::string body = "ok", bool json = false) : m_body(std::move(body)), m_json(json)
    {
        evthread_use_pthreads();
        m_base = event_base_new();
        m_http = evhttp_new(m_base);
        evhttp_set_gencb(m_http, [](evhttp_request* req, void* arg) {
            const BareServer* self = static_cast<const BareServer*>(arg);
            if (self->m_json) evhttp_add_header(evhttp_request_get_output_headers(req), "Content-Type", "application/json");
            evbuffer_add(evhttp_request_get_output_buffer(req), self->m_body.data(), self->m_body.size());
            evhttp_send_reply(req, 200, nullptr, nullptr);
        }, this);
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
    const std::string m_body;
    const bool m_json;
    event_base* m_base;
    evhttp* m_http;
    uint16_t m_port;
    std::thread m_thread;
};

struct Burst {
    double requests_per_second{0};
    int failures{0}; //!< replies other than 200, and lost connections
};

/** Request i of client c, for i < requests_per_client. */
using RequestFn = std::function<std::optional<HttpResponse>(HttpClient&, int client, int i)>;

/** `clients` connections, each sending requests_per_client requests one after another. */
Burst RunBurst(uint16_t port, int clients, int requests_per_client, const RequestFn& request)
{
    std::vector<std::unique_ptr<HttpClient>> connections;
    for (int i = 0; i < clients; ++i) connections.push_back(std::make_unique<HttpClient>(port));
    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c, conn = connections[c].get()] {
            for (int i = 0; i < requests_per_client; ++i) {
                const auto reply = request(*conn, c, i);
                if (!reply || reply->status != 200) ++failures;
                if (!reply) return;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {clients * requests_per_client / seconds, failures};
}

Burst RunBurst(uint16_t port, const std::function<std::optional<HttpResponse>(HttpClient&)>& request, int requests_per_client = 1000)
{
    return RunBurst(port, CLIENTS, requests_per_client, [&](HttpClient& c, int, int) { return request(c); });
}

std::string CookieAuth(const fs::path& datadir)
{
    std::ifstream cookie_file(datadir / "regtest" / ".cookie");
    std::string cookie;
    std::getline(cookie_file, cookie);
    return HttpClient::BasicAuth(cookie);
}

void HttpRpcUptimeVsBareServer(benchmark::State& state)
{
    BareServer bare;
    TestRpcServer rpc; // default -rpcthreads and -rpcworkqueue, cookie authentication
    const std::string auth = CookieAuth(rpc.DataDir());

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

void RegisterNodeCommandsOnce()
{
    static const bool registered = [] {
        RegisterBlockchainCommands(g_rpc_table);
        RegisterRawTransactionRpcCommands(g_rpc_table);
        return true;
    }();
    (void)registered;
}

/** A harness chain whose context the RPC server's requests see, with a mempool. */
struct RpcChain {
    regtest::RegtestHarness h;
    std::unique_ptr<TestRpcServer> server;
    std::string auth;

    RpcChain()
    {
        RegisterNodeCommandsOnce();
        h.MineTo(101);
    }
    void Start()
    {
        server = std::make_unique<TestRpcServer>(std::vector<std::string>{"-datadir=" + fs::PathToString(h.DataDir())});
        server->Node().chainman = &g_chainman;
        server->Node().mempool = std::make_unique<CTxMemPool>();
        h.Chainstate().m_tx_pool = server->Node().mempool.get();
        auth = CookieAuth(h.DataDir());
    }
    ~RpcChain()
    {
        h.Chainstate().m_tx_pool = nullptr;
        server.reset();
    }

    std::optional<HttpResponse> Call(HttpClient& client, const std::string& body) const { return client.Post("/", auth, body); }
};

constexpr uint32_t BLOCK_TXS = 2000;

void RpcGetBlockVerbose(benchmark::State& state)
{
    RpcChain chain;
    // With the coinbase, BLOCK_TXS transactions.
    const CBlockIndex* large = MineSpendsBlock(chain.h, BLOCK_TXS - 1);
    chain.h.Mine(1);
    chain.Start();

    const std::string request = R"({"method":"getblock","params":[")" + large->GetBlockHash().ToHexText() + R"(",2],"id":1})";
    std::string reply_body;
    {
        HttpClient client(chain.server->Port());
        const auto reply = chain.Call(client, request);
        if (!reply || reply->status != 200) throw std::runtime_error("getblock failed");
        reply_body = reply->body;
    }
    BareServer bare(reply_body, true);

    constexpr int REQUESTS = 15; // per client
    double bare_rps = 0, rpc_rps = 0;
    int failures = 0;
    for (auto _ : state) {
        const Burst b = RunBurst(bare.Port(), [](HttpClient& c) { return c.Request("GET", "/"); }, REQUESTS);
        const Burst r = RunBurst(chain.server->Port(), [&](HttpClient& c) { return chain.Call(c, request); }, REQUESTS);
        bare_rps += b.requests_per_second;
        rpc_rps += r.requests_per_second;
        failures += b.failures + r.failures;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["reply_bytes"] = double(reply_body.size());
    state.counters["bare_rps"] = bare_rps / n;
    state.counters["rpc_rps"] = rpc_rps / n;
    state.counters["rpc_to_bare"] = rpc_rps / bare_rps;
    state.counters["failures"] = failures;
}

void RpcSmall(benchmark::State& state)
{
    RpcChain chain;
    chain.h.Mine(10);
    const regtest::SpendableOutput coin = chain.h.MatureCoinbases().front();
    chain.Start();

    const std::vector<std::pair<std::string, std::string>> calls{
        {"getblockcount", R"({"method":"getblockcount","params":[],"id":1})"},
        {"gettxout", R"({"method":"gettxout","params":[")" + coin.outpoint.hash.ToHexText() + R"(",0],"id":1})"},
    };
    std::vector<std::unique_ptr<BareServer>> bare;
    for (const auto& [name, body] : calls) {
        HttpClient client(chain.server->Port());
        const auto reply = chain.Call(client, body);
        if (!reply || reply->status != 200) throw std::runtime_error(name + " failed");
        bare.push_back(std::make_unique<BareServer>(reply->body, true));
    }
    std::vector<double> bare_rps(calls.size()), rpc_rps(calls.size());
    int failures = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < calls.size(); ++k) {
            const Burst b = RunBurst(bare[k]->Port(), [](HttpClient& c) { return c.Request("GET", "/"); });
            const Burst r = RunBurst(chain.server->Port(), [&](HttpClient& c) { return chain.Call(c, calls[k].second); });
            bare_rps[k] += b.requests_per_second;
            rpc_rps[k] += r.requests_per_second;
            failures += b.failures + r.failures;
        }
    }
    const double n = static_cast<double>(state.iterations());
    for (size_t k = 0; k < calls.size(); ++k) {
        state.counters[calls[k].first + "_rps"] = rpc_rps[k] / n;
        state.counters[calls[k].first + "_bare_rps"] = bare_rps[k] / n;
        state.counters[calls[k].first + "_to_bare"] = rpc_rps[k] / bare_rps[k];
    }
    state.counters["failures"] = failures;
}

/** Counts the transactions listeners saw, as the node's own listeners would. */
class AdditionCounter final : public CValidationInterface
{
public:
    std::atomic<uint64_t> seen{0};
    void TransactionAddedToMempool(const CTransactionRef&, uint64_t) override { ++seen; }
};

constexpr uint32_t SUBMITTED_TXS = 1600; // 100 per client

void SendRawTx(benchmark::State& state)
{
    RpcChain chain;
    std::vector<CTransactionRef> txs;
    std::vector<CTxOut> spent;
    for (const regtest::SpendableOutput& out : MineFanOut(chain.h, SUBMITTED_TXS)) {
        txs.push_back(MakeTransactionRef(chain.h.Spend(out, {CTxOut(out.amount - 10000, chain.h.KeyScript())})));
        spent.push_back(CTxOut(out.amount, chain.h.KeyScript()));
    }
    std::vector<std::string> bodies;
    for (const CTransactionRef& tx : txs) {
        bodies.push_back(R"({"method":"sendrawtransaction","params":[")" + TransactionToHex(*tx) + R"("],"id":1})");
    }
    SetupSignatureCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    ValidationEventsThread events;
    auto listener = std::make_shared<AdditionCounter>();
    RegisterValidationInterfaceShared(listener);
    chain.Start();
    CTxMemPool& mempool = *chain.server->Node().mempool;

    double rpc_seconds = 0, verify_seconds = 0;
    int failures = 0;
    for (auto _ : state) {
        mempool.Clear();
        // The signature cache would spare the second round its checks.
        SetupSignatureCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
        constexpr int PER_CLIENT = SUBMITTED_TXS / CLIENTS;
        auto start = std::chrono::steady_clock::now();
        const Burst r = RunBurst(chain.server->Port(), CLIENTS, PER_CLIENT, [&](HttpClient& c, int client, int i) {
            return chain.Call(c, bodies[size_t(client) * PER_CLIENT + size_t(i)]);
        });
        rpc_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        failures += r.failures;

        start = std::chrono::steady_clock::now();
        for (size_t t = 0; t < txs.size(); ++t) {
            const CTransaction& tx = *txs[t];
            PrecomputedTransactionData txdata;
            txdata.Init(tx, {spent[t]});
            const TransactionSignatureChecker checker(&tx, 0, spent[t].nValue, txdata);
            if (!VerifyScript(tx.vin[0].scriptSig, spent[t].scriptPubKey, &tx.vin[0].scriptWitness, STANDARD_VERIFY_FLAG_SET, checker)) {
                throw std::runtime_error("verification failed");
            }
        }
        verify_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (mempool.EntryCount() != SUBMITTED_TXS) failures += 1;
    DeregisterValidationInterfaceShared(listener);
    const double n = double(state.iterations()) * SUBMITTED_TXS;
    state.counters["rpc_tx_per_s"] = n / rpc_seconds;
    state.counters["verify_tx_per_s"] = n / verify_seconds;
    state.counters["rpc_to_verify"] = verify_seconds / rpc_seconds;
    state.counters["listener_saw"] = double(listener->seen.load());
    state.counters["failures"] = failures;
}

} // namespace

BENCHMARK(HttpRpcUptimeVsBareServer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(RpcGetBlockVerbose)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(RpcSmall)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(SendRawTx)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
