// JSON-RPC over the node's HTTP server against a bare libevent server that
// reads the same requests and answers the same bytes on its event thread,
// both on loopback with keep-alive clients, measured in the same run:
// - "uptime" (16 clients);
// - RpcGetBlockVerbose: "getblock <hash> 2" of a block of 2,000 transactions;
// - RpcSmall: "getblockcount", "getblockhash" and "gettxout" at 16 clients,
//   also against the bare server handing each request to 4 worker threads
//   (hop_*): the cost of the hand-over alone;
// - SendRawTx: "sendrawtransaction" of one-input P2WPKH spends from 16
//   clients, against one-core VerifyScript of the same inputs.
// The first three run the bare server and the node's server back to back in
// each of 10 iterations, the order swapped every iteration: *_to_bare is the
// ratio of the sums, with the median, lowest and highest pair; *_cpu_us is
// the process's processor time per request (clients included), *_event_us
// and *_worker_us that of the server's event thread and its workers.
#include <chain.h>
#include <coins.h>
#include <core_io.h>
#include <httpserver.h>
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

constexpr int CLIENTS = 16;

/**
 * evhttp on 127.0.0.1 answering every request with 200 and a fixed body on its
 * own event thread; with workers, each request is first handed to one of that
 * many threads, which writes the body and sends the reply back to the event
 * thread as the node's server does: the cost of the hand-over alone.
 */
class BareServer
{
public:
    explicit BareServer(std::string body = "ok", bool json = false, int workers = 0) : m_body(std::move(body)), m_json(json)
    {
        evthread_use_pthreads();
        m_base = event_base_new();
        m_http = evhttp_new(m_base);
        evhttp_set_gencb(m_http, [](evhttp_request* req, void* arg) {
            BareServer* self = static_cast<BareServer*>(arg);
            if (self->m_workers.empty()) {
                self->Answer(req);
                evhttp_send_reply(req, 200, nullptr, nullptr);
                return;
            }
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_queue.push_back(req);
            }
            self->m_cond.notify_one();
        }, this);
        m_port = FreeLoopbackPort();
        if (!evhttp_bind_socket_with_handle(m_http, "127.0.0.1", m_port)) throw std::runtime_error("bind failed");
        for (int i = 0; i < workers; ++i) {
            m_workers.emplace_back([this] {
                prctl(PR_SET_NAME, "bare-worker", 0, 0, 0);
                Serve();
            });
        }
        m_thread = std::thread([this] {
            prctl(PR_SET_NAME, "bare-http", 0, 0, 0);
            event_base_loop(m_base, EVLOOP_NO_EXIT_ON_EMPTY);
        });
    }
    ~BareServer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cond.notify_all();
        for (std::thread& t : m_workers) t.join();
        event_base_loopbreak(m_base);
        m_thread.join();
        evhttp_free(m_http);
        event_base_free(m_base);
    }
    uint16_t Port() const { return m_port; }

private:
    void Answer(evhttp_request* req) const
    {
        if (m_json) evhttp_add_header(evhttp_request_get_output_headers(req), "Content-Type", "application/json");
        evbuffer_add(evhttp_request_get_output_buffer(req), m_body.data(), m_body.size());
    }
    void Serve()
    {
        while (true) {
            evhttp_request* req;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cond.wait(lock, [&] { return m_stop || !m_queue.empty(); });
                if (m_stop) return;
                req = m_queue.front();
                m_queue.pop_front();
            }
            Answer(req);
            struct Reply {
                evhttp_request* req;
                event* ev;
            };
            Reply* reply = new Reply{req, nullptr};
            reply->ev = event_new(m_base, -1, 0, [](evutil_socket_t, short, void* arg) {
                Reply* r = static_cast<Reply*>(arg);
                evhttp_send_reply(r->req, 200, nullptr, nullptr);
                event_free(r->ev);
                delete r;
            }, reply);
            event_active(reply->ev, 0, 0);
        }
    }

    const std::string m_body;
    const bool m_json;
    event_base* m_base;
    evhttp* m_http;
    uint16_t m_port;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<evhttp_request*> m_queue;
    bool m_stop{false};
    std::vector<std::thread> m_workers;
};

/** Processor time of the process and of its threads by name, in microseconds. */
struct CpuTimes {
    double process_us{0};
    std::map<std::string, double> thread_us; //!< server threads: "b-http", "b-httpworker", "bare-http", "bare-worker"

    static CpuTimes Now()
    {
        CpuTimes t;
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        t.process_us = usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 + usage.ru_stime.tv_usec;
        for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
            std::ifstream comm_file(entry.path() / "comm");
            std::string comm;
            std::getline(comm_file, comm);
            if (comm.rfind("b-httpworker", 0) == 0) comm = "b-httpworker";
            if (comm != "b-http" && comm != "b-httpworker" && comm != "bare-http" && comm != "bare-worker") continue;
            std::ifstream sched(entry.path() / "schedstat");
            double ns = 0;
            sched >> ns;
            t.thread_us[comm] += ns / 1000;
        }
        return t;
    }
};

struct Burst {
    double requests_per_second{0};
    int failures{0}; //!< replies other than 200, and lost connections
    int requests{0};
    CpuTimes cpu; //!< spent during the burst
};

/** Request i of client c, for i < requests_per_client. */
using RequestFn = std::function<std::optional<HttpResponse>(HttpClient&, int client, int i)>;

/** `clients` connections, each sending requests_per_client requests one after another. */
Burst RunBurst(uint16_t port, int clients, int requests_per_client, const RequestFn& request)
{
    std::vector<std::unique_ptr<HttpClient>> connections;
    for (int i = 0; i < clients; ++i) connections.push_back(std::make_unique<HttpClient>(port));
    std::atomic<int> failures{0};
    const CpuTimes cpu_start = CpuTimes::Now();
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
    CpuTimes cpu = CpuTimes::Now();
    cpu.process_us -= cpu_start.process_us;
    for (auto& [name, us] : cpu.thread_us) {
        const auto before = cpu_start.thread_us.find(name);
        if (before != cpu_start.thread_us.end()) us -= before->second;
    }
    return {clients * requests_per_client / seconds, failures, clients * requests_per_client, std::move(cpu)};
}

Burst RunBurst(uint16_t port, const std::function<std::optional<HttpResponse>(HttpClient&)>& request, int requests_per_client = 1000)
{
    return RunBurst(port, CLIENTS, requests_per_client, [&](HttpClient& c, int, int) { return request(c); });
}

/**
 * Requests per second of the bare server and of the node's server, paired run
 * by run, and of the bare server with the hand-over when one is given.
 */
struct Pairs {
    double bare_rps{0};
    double rpc_rps{0};
    double hop_rps{0};
    std::vector<double> ratios;
    std::vector<double> hop_ratios;
    int failures{0};
    //! Microseconds of processor time per request: "process" and the server threads, by server.
    std::map<std::string, double> cpu_us;
    int runs{0};

    void AddCpu(const std::string& server, const Burst& burst)
    {
        if (burst.requests == 0) return;
        cpu_us[server + "_cpu_us"] += burst.cpu.process_us / burst.requests;
        for (const auto& [thread, us] : burst.cpu.thread_us) {
            const bool event_thread = thread == "b-http" || thread == "bare-http";
            // Only the threads of the server under test count.
            if ((server == "rpc") != (thread.rfind("b-", 0) == 0)) continue;
            cpu_us[server + (event_thread ? "_event_us" : "_worker_us")] += us / burst.requests;
        }
    }

    /** Runs the bursts, the bare server first on even runs and last on odd ones. */
    void Run(const std::function<Burst()>& bare, const std::function<Burst()>& rpc, const std::function<Burst()>& hop = {})
    {
        const bool bare_first = ratios.size() % 2 == 0;
        Burst b, r, h;
        if (bare_first) b = bare();
        r = rpc();
        if (hop) h = hop();
        if (!bare_first) b = bare();
        bare_rps += b.requests_per_second;
        rpc_rps += r.requests_per_second;
        failures += b.failures + r.failures + h.failures;
        ratios.push_back(r.requests_per_second / b.requests_per_second);
        AddCpu("bare", b);
        AddCpu("rpc", r);
        ++runs;
        if (hop) {
            AddCpu("hop", h);
            hop_rps += h.requests_per_second;
            hop_ratios.push_back(h.requests_per_second / b.requests_per_second);
        }
    }

    static double Median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

    /** name_rpc_rps, name_bare_rps, name_to_bare and the median, lowest and highest ratio of a pair. */
    void Report(benchmark::State& state, const std::string& name) const
    {
        const std::string prefix = name.empty() ? "" : name + "_";
        const double n = static_cast<double>(ratios.size());
        state.counters[prefix + "rpc_rps"] = rpc_rps / n;
        state.counters[prefix + "bare_rps"] = bare_rps / n;
        state.counters[prefix + "to_bare"] = rpc_rps / bare_rps;
        state.counters[prefix + "to_bare_median"] = Median(ratios);
        state.counters[prefix + "to_bare_low"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters[prefix + "to_bare_high"] = *std::max_element(ratios.begin(), ratios.end());
        for (const auto& [key, us] : cpu_us) state.counters[prefix + key] = us / runs;
        if (!hop_ratios.empty()) {
            state.counters[prefix + "hop_to_bare"] = hop_rps / bare_rps;
            state.counters[prefix + "hop_to_bare_median"] = Median(hop_ratios);
        }
    }
};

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

    Pairs pairs;
    for (auto _ : state) {
        const auto call = [&](HttpClient& c) { return c.Post("/", auth, R"({"method":"uptime","id":1})"); };
        pairs.Run([&] { return RunBurst(bare.Port(), call); }, [&] { return RunBurst(rpc.Port(), call); });
    }
    pairs.Report(state, "");
    state.counters["failures"] = pairs.failures;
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
    Pairs pairs;
    for (auto _ : state) {
        const auto call = [&](HttpClient& c) { return chain.Call(c, request); };
        pairs.Run([&] { return RunBurst(bare.Port(), call, REQUESTS); }, [&] { return RunBurst(chain.server->Port(), call, REQUESTS); });
    }
    state.counters["reply_bytes"] = double(reply_body.size());
    pairs.Report(state, "");
    state.counters["failures"] = pairs.failures;
}

void RpcSmall(benchmark::State& state)
{
    RpcChain chain;
    chain.h.Mine(10);
    const regtest::SpendableOutput coin = chain.h.MatureCoinbases().front();
    chain.Start();

    const std::vector<std::pair<std::string, std::string>> calls{
        {"getblockcount", R"({"method":"getblockcount","params":[],"id":1})"},
        {"getblockhash", R"({"method":"getblockhash","params":[100],"id":1})"},
        {"gettxout", R"({"method":"gettxout","params":[")" + coin.outpoint.hash.ToHexText() + R"(",0],"id":1})"},
    };
    std::vector<std::unique_ptr<BareServer>> bare, hop;
    for (const auto& [name, body] : calls) {
        HttpClient client(chain.server->Port());
        const auto reply = chain.Call(client, body);
        if (!reply || reply->status != 200 || reply->body.find(R"("error":null)") == std::string::npos) {
            throw std::runtime_error(name + " failed");
        }
        bare.push_back(std::make_unique<BareServer>(reply->body, true));
        hop.push_back(std::make_unique<BareServer>(reply->body, true, DEFAULT_HTTP_THREADS));
    }
    std::vector<Pairs> pairs(calls.size());
    for (auto _ : state) {
        for (size_t k = 0; k < calls.size(); ++k) {
            // Every server gets the same request.
            const auto call = [&](HttpClient& c) { return chain.Call(c, calls[k].second); };
            pairs[k].Run([&] { return RunBurst(bare[k]->Port(), call); }, [&] { return RunBurst(chain.server->Port(), call); },
                         [&] { return RunBurst(hop[k]->Port(), call); });
        }
    }
    int failures = 0;
    for (size_t k = 0; k < calls.size(); ++k) {
        pairs[k].Report(state, calls[k].first);
        failures += pairs[k].failures;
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

BENCHMARK(HttpRpcUptimeVsBareServer)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(RpcGetBlockVerbose)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(RpcSmall)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(SendRawTx)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
