// A real HTTP server with JSON-RPC on 127.0.0.1 (and ::1 when available) for
// tests and benchmarks: its own options, data directory and free port, started
// in the constructor and shut down in the destructor. Clients must be gone
// before the server is destroyed: an open connection keeps its event loop up.
#ifndef VORN_TEST_UTIL_RPC_SERVER_H
#define VORN_TEST_UTIL_RPC_SERVER_H

#include <httprpc.h>
#include <httpserver.h>
#include <init_options.h>
#include <node/context.h>
#include <rpc/server.h>
#include <test/util/loopback.h>
#include <test/util/rpc_options.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/ref.h>
#include <util/system.h>

#include <functional>
#include <memory>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

/** Registers the options the server reads and parses the given ones (e.g. "-rpcthreads=1"). */
inline void ParseServerOptions(const std::vector<std::string>& options)
{
    static const char* const NAMES[] = {
        "-datadir", "-rpcport", "-rpcbind", "-rpcallowip", "-rpcthreads", "-rpcworkqueue", "-rpcservertimeout",
        "-rpcuser", "-rpcpassword", "-rpcauth", "-rpcwhitelist", "-rpcwhitelistdefault", "-rpccookiefile", "-rpccookieperms",
        "-rpcserialversion", "-deprecatedrpc", "-rpcmaxconnections", "-rpcmaxreceivebuffer",
    };
    for (const char* name : NAMES) {
        if (!g_option_manager.LookupOptionFlags(name)) {
            g_option_manager.AddArg(name, "", ArgsManager::OPTION_ANY, OptionsCategory::Rpc);
        }
    }
    std::vector<const char*> argv{"vornd"};
    for (const std::string& option : options) argv.push_back(option.c_str());
    std::string error;
    if (!g_option_manager.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) {
        throw std::runtime_error(error);
    }
}

/** A port of 127.0.0.1 that was free a moment ago. */
inline uint16_t FreeLoopbackPort()
{
    LoopbackSocket probe(/*ipv6=*/false, /*backlog=*/-1);
    return probe.Service().PortNumber();
}

class TestRpcServer
{
public:
    /** Starts the server with the options given (a free -rpcport and a temporary -datadir are added). */
    /** Extra handlers (prefix match) join the table before the threads start and leave it at shutdown. */
    using Handlers = std::vector<std::pair<std::string, HttpHandlerFn>>;
    /** Further front ends (e.g. REST): started with the request context before the threads, stopped before the server. */
    struct Services {
        std::function<void(const util::Ref& context)> start;
        std::function<void()> stop;
    };

    explicit TestRpcServer(const std::vector<std::string>& options = {}, Handlers handlers = {}, bool finish_warmup = true,
                           Services services = {})
        : m_handlers(std::move(handlers)), m_services(std::move(services))
    {
        if (finish_warmup && RpcWarmupStatus()) SetRPCWarmupFinished();
        m_port = FreeLoopbackPort();
        std::vector<std::string> all{"-datadir=" + fs::PathToString(m_dir.path()), "-rpcport=" + std::to_string(m_port)};
        all.insert(all.end(), options.begin(), options.end());
        ParseServerOptions(all);
        m_rpc_options.Set(ReadRpcServerOptions(g_option_manager));
        if (!SetupHttpServer()) throw std::runtime_error("SetupHttpServer failed");
        if (!StartHTTPRPC(m_context)) {
            ShutdownHttpServer();
            throw std::runtime_error("StartHTTPRPC failed");
        }
        for (const auto& [prefix, handler] : m_handlers) AddHttpHandler(prefix, false, handler);
        if (m_services.start) m_services.start(m_context);
        LaunchHttpWorkers();
    }
    ~TestRpcServer()
    {
        HttpServerStopIntake();
        InterruptHttpRpcFrontEnd();
        StopHttpRpcFrontEnd();
        for (const auto& handler : m_handlers) RemoveHttpHandler(handler.first, false);
        if (m_services.stop) m_services.stop();
        ShutdownHttpServer();
    }
    TestRpcServer(const TestRpcServer&) = delete;
    TestRpcServer& operator=(const TestRpcServer&) = delete;

    uint16_t Port() const { return m_port; }
    const fs::path& DataDir() const { return m_dir.path(); }
    NodeContext& Node() { return m_node; }

private:
    OptionManagerGuard m_options;
    RpcServerOptionsGuard m_rpc_options;
    BaseChainParamsGuard m_chain{"regtest"};
    TempDir m_dir;
    NodeContext m_node;
    util::Ref m_context{m_node};
    uint16_t m_port{0};
    Handlers m_handlers;
    Services m_services;
};

#endif // VORN_TEST_UTIL_RPC_SERVER_H
