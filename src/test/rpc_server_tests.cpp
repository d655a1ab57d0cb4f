#include <rpc/server.h>

#include <node/context.h>
#include <shutdown.h>
#include <test/util/json.h>
#include <test/util/rpc_error.h>
#include <test/util/rpc_options.h>
#include <test/util/rpc_warmup.h>
#include <test/util/state_guards.h>
#include <util/check.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

void FinishWarmup()
{
    if (RpcWarmupStatus()) SetRPCWarmupFinished();
}

/** A record whose executor answers with its parameters, or declines. */
CRPCCommand EchoRecord(const std::string& name, std::vector<std::string> names, bool declines = false, intptr_t id = 1)
{
    return CRPCCommand{"test", name,
        [declines](const JSONRPCRequest& request, UniValue& result, bool is_last) {
            if (declines) return false;
            UniValue reply(UniValue::VOBJ);
            reply.pushKV("params", request.m_params);
            reply.pushKV("is_last", is_last);
            result = reply;
            return true;
        },
        std::move(names), id};
}

class RpcServerTable : public ::testing::Test
{
protected:
    RpcServerTable() { FinishWarmup(); }

    UniValue Call(const std::string& method, const std::string& params)
    {
        JSONRPCRequest request(m_context);
        request.m_method = method;
        request.m_params = JsonValue(params);
        return m_table.dispatch(request);
    }

    util::Ref m_context;
    CRPCCommandTable m_table;
};

TEST_F(RpcServerTable, NamedArgumentsTable)
{
    const CRPCCommand abc = EchoRecord("abc", {"a", "x", "b"});
    const CRPCCommand alias = EchoRecord("alias", {"first", "x|y"});
    m_table.appendCommand("abc", &abc);
    m_table.appendCommand("alias", &alias);

    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"abc", R"({"a":1,"b":2})", "[1,null,2]"},
        {"abc", R"({"b":2})", "[null,null,2]"},
        {"abc", R"({"a":1})", "[1]"},
        {"abc", R"({})", "[]"},
        {"abc", R"({"a":1,"a":3})", "[3]"},
        {"abc", R"([5,"six"])", R"([5,"six"])"},
        {"alias", R"({"y":5})", "[null,5]"},
    };
    for (const auto& [method, params, expected] : cases) {
        SCOPED_TRACE(params);
        EXPECT_EQ(find_value(Call(method, params), "params").write(), expected);
    }
    EXPECT_EQ(RpcErrorOf([&] { Call("alias", R"({"x":1,"y":2})"); }), std::make_pair(-8, std::string("Unknown named parameter y")));
    EXPECT_EQ(RpcErrorOf([&] { Call("abc", R"({"zz":1})"); }), std::make_pair(-8, std::string("Unknown named parameter zz")));
}

TEST_F(RpcServerTable, RecordsOfOneNameAndUnregistering)
{
    const CRPCCommand declines = EchoRecord("dup", {}, /*declines=*/true);
    const CRPCCommand answers = EchoRecord("dup", {});
    m_table.appendCommand("dup", &declines);
    m_table.appendCommand("dup", &answers);
    EXPECT_TRUE(find_value(Call("dup", "[]"), "is_last").get_bool());

    EXPECT_TRUE(m_table.unregisterCommand("dup", &answers));
    EXPECT_EQ(RpcErrorOf([&] { Call("dup", "[]"); }), std::make_pair(-32601, std::string("Method not found")));
    EXPECT_TRUE(m_table.unregisterCommand("dup", &declines));
    EXPECT_FALSE(m_table.unregisterCommand("dup", &declines));
    EXPECT_FALSE(m_table.unregisterCommand("never", &declines));
    // The emptied name stays listed, answers "Method not found" and is left out of the help listing.
    const std::vector<std::string> names = m_table.commandNames();
    EXPECT_EQ(names, (std::vector<std::string>{"dup", "getrpcinfo", "help", "stop", "uptime"}));
    EXPECT_EQ(RpcErrorOf([&] { Call("dup", "[]"); }).first, -32601);
    JSONRPCRequest request(m_context);
    EXPECT_EQ(m_table.helpText("", request).find("dup"), std::string::npos);

    // A record registered twice is removed twice over by one call.
    m_table.appendCommand("twice", &answers);
    m_table.appendCommand("twice", &answers);
    EXPECT_TRUE(m_table.unregisterCommand("twice", &answers));
    EXPECT_EQ(RpcErrorOf([&] { Call("twice", "[]"); }).first, -32601);
}

TEST_F(RpcServerTable, FailuresOfCommandsAndActiveList)
{
    std::string active_seen;
    const CRPCCommand throws{"test", "throws",
        [&](const JSONRPCRequest&, UniValue&, bool) -> bool {
            // getrpcinfo run from inside a command sees this command running.
            active_seen = find_value(Call("getrpcinfo", "[]"), "active_commands").write();
            throw std::runtime_error("went wrong");
        },
        {}, 2};
    const CRPCCommand rpc_error{"test", "rpcerror",
        [](const JSONRPCRequest&, UniValue&, bool) -> bool { throw RpcErrorObject(-5, "own error"); }, {}, 3};
    m_table.appendCommand("throws", &throws);
    m_table.appendCommand("rpcerror", &rpc_error);

    EXPECT_EQ(RpcErrorOf([&] { Call("throws", "[]"); }), std::make_pair(-1, std::string("went wrong")));
    EXPECT_NE(active_seen.find("\"method\":\"throws\""), std::string::npos);
    EXPECT_NE(active_seen.find("\"method\":\"getrpcinfo\""), std::string::npos);
    EXPECT_EQ(RpcErrorOf([&] { Call("rpcerror", "[]"); }), std::make_pair(-5, std::string("own error")));

    // Nothing is left running afterwards: getrpcinfo sees only itself.
    const UniValue info = Call("getrpcinfo", "[]");
    const UniValue& active = find_value(info, "active_commands");
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(find_value(active[0], "method").get_str(), "getrpcinfo");
    EXPECT_GE(find_value(active[0], "duration").get_int64(), 0);
    EXPECT_TRUE(find_value(info, "logpath").isStr());

    // Wrong argument counts and JSON type errors become -1; the former carries the help text.
    const auto [code, message] = RpcErrorOf([&] { Call("uptime", "[1]"); });
    EXPECT_EQ(code, -1);
    EXPECT_EQ(message.substr(0, 7), "uptime\n");
    EXPECT_EQ(RpcErrorOf([&] { Call("help", "[5]"); }), std::make_pair(-1, std::string("JSON value is not a string as expected")));
}

TEST_F(RpcServerTable, BatchReplies)
{
    JSONRPCRequest base(m_context);
    EXPECT_EQ(ExecuteRpcBatch(base, JsonValue("[]")), "[]\n");
    const std::string replies = ExecuteRpcBatch(base, JsonValue(R"([{"method":"help","params":["uptime"],"id":1},5,{"method":"nosuch","id":"x"},{"id":4,"method":"help","params":[1,2]}])"));
    const UniValue parsed = JsonValue(replies);
    ASSERT_EQ(parsed.size(), 4u);
    EXPECT_EQ(replies.back(), '\n');
    EXPECT_EQ(find_value(parsed[0], "id").get_int(), 1);
    EXPECT_TRUE(find_value(parsed[0], "error").isNull());
    EXPECT_EQ(parsed[1].write(), R"({"result":null,"error":{"code":-32600,"message":"Invalid Request object"},"id":null})");
    EXPECT_EQ(parsed[2].write(), R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":"x"})");
    EXPECT_EQ(find_value(find_value(parsed[3], "error"), "code").get_int(), -1);
}

TEST_F(RpcServerTable, HelpListingAndSingleHelp)
{
    const CRPCCommand hidden = EchoRecord("secret", {});
    m_table.appendCommand("secret", &hidden);
    // A record that answers without throwing adds nothing to the listing.
    JSONRPCRequest request(m_context);
    const std::string listing = m_table.helpText("", request);
    EXPECT_EQ(listing,
              "== Control ==\n"
              "getrpcinfo\n"
              "help ( \"command\" )\n"
              "stop\n"
              "uptime");
    EXPECT_EQ(m_table.helpText("nosuch", request), "help: unknown command: nosuch");
    EXPECT_EQ(m_table.helpText("stop", request),
              "stop\n"
              "\nRequest a graceful shutdown of Vorn Core.\n"
              "Result:\n"
              "\"str\"    (string) A string with the content 'Vorn Core stopping'\n");
    EXPECT_EQ(Call("help", R"(["help"])").get_str(), m_table.helpText("help", request));
}

RPCHelpMan HiddenCommand()
{
    return RPCHelpMan{"hiddencmd", "\nNot listed.\n", {}, RPCResult{RPCResult::Type::JSON_NULL, "", ""}, RPCExampleText{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue { return NullUniValue; }};
}
RPCHelpMan BlockchainCommand()
{
    return RPCHelpMan{"getsomething", "\nSomething.\n", {{"n", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, ""}},
                      RPCResult{RPCResult::Type::NUMBER, "", ""}, RPCExampleText{""},
                      [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue { return request.m_params[0]; }};
}

TEST_F(RpcServerTable, HelpListingCategoriesAndHiddenCommands)
{
    const CRPCCommand hidden{"hidden", "hiddencmd", &HiddenCommand, {}};
    const CRPCCommand chain{"blockchain", "getsomething", &BlockchainCommand, {"n"}};
    const CRPCCommand chain_alias{"blockchain", "getsomething", &BlockchainCommand, {"n"}};
    m_table.appendCommand("hiddencmd", &hidden);
    m_table.appendCommand("getsomething", &chain);
    m_table.appendCommand("zalias", &chain_alias); // same definition under a second name: shown once
    JSONRPCRequest request(m_context);
    EXPECT_EQ(m_table.helpText("", request),
              "== Blockchain ==\n"
              "getsomething n\n"
              "\n"
              "== Control ==\n"
              "getrpcinfo\n"
              "help ( \"command\" )\n"
              "stop\n"
              "uptime");
    EXPECT_EQ(m_table.helpText("hiddencmd", request), "hiddencmd\n\nNot listed.\n\nResult:\nnull    (json null)\n");
    EXPECT_EQ(Call("getsomething", R"({"n":4})").get_int(), 4);
    // Records check their names against the definition.
    EXPECT_THROW((CRPCCommand{"x", "other", &BlockchainCommand, {"n"}}), NonFatalCheckError);
    EXPECT_THROW((CRPCCommand{"x", "getsomething", &BlockchainCommand, {}}), NonFatalCheckError);
}

TEST(RpcServerState, WarmupRefusesEveryMethod)
{
    RpcWarmupGuard warmup;
    util::Ref context;
    JSONRPCRequest request(context);
    for (const char* method : {"help", "stop", "nosuch"}) {
        request.m_method = method;
        request.m_params = UniValue(UniValue::VARR);
        EXPECT_EQ(RpcErrorOf([&] { g_rpc_table.dispatch(request); }), std::make_pair(-28, std::string("RPC server started")));
    }
    SetRPCWarmupMessage("Loading block index…");
    std::string status;
    EXPECT_TRUE(RpcWarmupStatus(&status));
    EXPECT_EQ(status, "Loading block index…");
    EXPECT_EQ(RpcErrorOf([&] { g_rpc_table.dispatch(request); }).second, "Loading block index…");
    SetRPCWarmupFinished();
    EXPECT_FALSE(RpcWarmupStatus());
    EXPECT_EQ(RpcErrorOf([&] { g_rpc_table.dispatch(request); }).first, -32601);
}

TEST(RpcServerState, ControlCommands)
{
    FinishWarmup();
    MockTimeGuard clock(GetProcessStartTime() + 42);
    util::Ref context;
    JSONRPCRequest request(context);
    request.m_method = "uptime";
    request.m_params = UniValue(UniValue::VARR);
    EXPECT_EQ(g_rpc_table.dispatch(request).get_int64(), 42);

    // stop requests shutdown first, then waits for the number of milliseconds given.
    request.m_method = "stop";
    for (const char* params : {"[]", "[0]", "[-5]", R"(["1000"])", R"({"wait":20})"}) {
        SCOPED_TRACE(params);
        CancelShutdown();
        request.m_params = JsonValue(params);
        EXPECT_EQ(g_rpc_table.dispatch(request).get_str(), "Vorn Core stopping");
        EXPECT_TRUE(IsShutdownRequested());
    }
    CancelShutdown();
    request.m_params = JsonValue("[1.5]");
    EXPECT_EQ(RpcErrorOf([&] { g_rpc_table.dispatch(request); }), std::make_pair(-1, std::string("JSON integer out of range")));
    EXPECT_TRUE(IsShutdownRequested());
    CancelShutdown();
}

TEST(RpcServerState, DeprecatedAndSerializationOptions)
{
    RpcServerOptionsGuard options;
    EXPECT_FALSE(DeprecatedRpcAllowed("foo"));
    EXPECT_EQ(RpcTxSerializeFlags(), 0);
    RpcServerOptions given;
    given.deprecated_rpcs = {"bar", "foo"};
    options.Set(given);
    EXPECT_TRUE(DeprecatedRpcAllowed("foo"));
    EXPECT_TRUE(DeprecatedRpcAllowed("bar"));
    EXPECT_FALSE(DeprecatedRpcAllowed("Foo"));
    const std::pair<int64_t, int> flags[] = {{0, 0x60000000}, {1, 0x20000000}, {2, 0}, {7, 0}};
    for (const auto& [version, expected] : flags) {
        given.serialize_version = version;
        options.Set(given);
        EXPECT_EQ(RpcTxSerializeFlags(), expected) << version;
    }
    EXPECT_EQ(ServiceFlagNames(1 | 1024 | (1ULL << 40)).write(), R"(["NETWORK","NETWORK_LIMITED","UNKNOWN[2^40]"])");
}

/** A timer factory whose timers run when the test fires them. */
class ManualTimers : public RPCTimerInterface
{
public:
    struct Timer : RPCTimerBase {
        Timer(ManualTimers& owner, std::function<void()> fn) : m_owner(owner), m_fn(std::move(fn)) { m_owner.m_live.push_back(this); }
        ~Timer() override { m_owner.m_live.erase(std::find(m_owner.m_live.begin(), m_owner.m_live.end(), this)); }
        ManualTimers& m_owner;
        std::function<void()> m_fn;
    };
    const char* ImplementationName() override { return "manual"; }
    std::unique_ptr<RPCTimerBase> CreateTimer(std::function<void()> func, int64_t millis) override
    {
        last_millis = millis;
        return std::make_unique<Timer>(*this, std::move(func));
    }
    void FireAll()
    {
        const std::vector<Timer*> live = m_live;
        for (Timer* t : live) t->m_fn();
    }
    std::vector<Timer*> m_live;
    int64_t last_millis{0};
};

TEST(RpcServerState, TimersAndLifecycle)
{
    EXPECT_EQ(RpcErrorOf([] { ScheduleRpcTimer("t", [] {}, 1); }),
              std::make_pair(-32603, std::string("No timer handler registered for RPC")));

    ManualTimers first, second;
    InstallRpcTimerFactoryIfNone(&first);
    InstallRpcTimerFactoryIfNone(&second); // keeps the first
    RemoveRpcTimerFactory(&second);        // not current: no change
    std::vector<std::string> ran;
    ScheduleRpcTimer("a", [&] { ran.push_back("a1"); }, 2);
    EXPECT_EQ(first.last_millis, 2000);
    ScheduleRpcTimer("a", [&] { ran.push_back("a2"); }, 1); // replaces the pending "a"
    ScheduleRpcTimer("b", [&] { ran.push_back("b"); }, 1);
    EXPECT_EQ(first.m_live.size(), 2u);
    first.FireAll();
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"a2", "b"}));

    CRPCCommandTable table; // built (with its control commands) before the layer runs
    // The slots stay connected for the life of the process: counted from here on.
    static std::atomic<int> started_total{0}, stopped_total{0};
    static const bool connected = [] {
        ConnectRpcStartedSlot([] { ++started_total; });
        ConnectRpcStoppedSlot([] { ++stopped_total; });
        return true;
    }();
    ASSERT_TRUE(connected);
    const int started_before = started_total, stopped_before = stopped_total;
    const auto started = [&] { return started_total - started_before; };
    const auto stopped = [&] { return stopped_total - stopped_before; };
    EnableRpcServer();
    EXPECT_TRUE(IsRPCRunning());
    EXPECT_EQ(started(), 1);
    RpcInterruptionCheck();
    const CRPCCommand late = EchoRecord("late", {});
    EXPECT_THROW(table.appendCommand("late", &late), NonFatalCheckError);

    InterruptRpcServer();
    InterruptRpcServer();
    EXPECT_FALSE(IsRPCRunning());
    EXPECT_EQ(RpcErrorOf([] { RpcInterruptionCheck(); }), std::make_pair(-9, std::string("Shutting down")));
    StopRPC();
    StopRPC();
    EXPECT_EQ(stopped(), 1);
    EXPECT_TRUE(first.m_live.empty()); // the timers went with the stop

    // A second start in the process arms the interrupt and the stop again.
    EnableRpcServer();
    EXPECT_TRUE(IsRPCRunning());
    RpcInterruptionCheck();
    InterruptRpcServer();
    EXPECT_FALSE(IsRPCRunning());
    ScheduleRpcTimer("c", [] {}, 1);
    StopRPC();
    EXPECT_EQ(std::make_pair(started(), stopped()), std::make_pair(2, 2));
    EXPECT_TRUE(first.m_live.empty());
    RemoveRpcTimerFactory(&first);
    EXPECT_EQ(RpcErrorOf([] { ScheduleRpcTimer("t", [] {}, 1); }).first, -32603);
}

TEST(RpcServerState, NodeContextReachedThroughRef)
{
    NodeContext node;
    node.rpc_interruption_point(); // does nothing on a fresh context
    EXPECT_EQ(node.scheduler, nullptr);
    EXPECT_EQ(node.args, nullptr);
    util::Ref context(node);
    JSONRPCRequest request(context);
    EXPECT_EQ(&request.m_context.Get<NodeContext>(), &node);
    EXPECT_THROW(request.m_context.Get<int>(), NonFatalCheckError);
    if (!IsRPCRunning()) {
        node.rpc_interruption_point = RpcInterruptionCheck;
        EXPECT_EQ(RpcErrorOf([&] { node.rpc_interruption_point(); }), std::make_pair(-9, std::string("Shutting down")));
    }
}

} // namespace
