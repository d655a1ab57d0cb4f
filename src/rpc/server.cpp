#include <rpc/server.h>

#include <logging.h>
#include <protocol.h>
#include <serialize.h>
#include <shutdown.h>
#include <sync.h>
#include <util/check.h>
#include <util/json_move.h>
#include <util/string.h>
#include <util/system.h>
#include <util/time.h>

#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace {

std::atomic<bool> g_rpc_running{false};

Mutex g_warmup_mutex;
bool fRPCInWarmup GUARDED_BY(g_warmup_mutex){true};
std::string g_rpc_warmup_status GUARDED_BY(g_warmup_mutex){"RPC server started"};

struct ActiveRpcCommand {
    std::string method_name;
    int64_t started_us;
};
Mutex g_active_rpc_commands_mutex;
std::list<ActiveRpcCommand> g_active_rpc_commands GUARDED_BY(g_active_rpc_commands_mutex);

/** Lists a command as running for as long as it lives. */
class ActiveRpcCommandEntry
{
public:
    explicit ActiveRpcCommandEntry(const std::string& method)
    {
        LOCK(g_active_rpc_commands_mutex);
        m_it = g_active_rpc_commands.insert(g_active_rpc_commands.end(), {method, GetTimeMicros()});
    }
    ~ActiveRpcCommandEntry()
    {
        LOCK(g_active_rpc_commands_mutex);
        g_active_rpc_commands.erase(m_it);
    }
    ActiveRpcCommandEntry(const ActiveRpcCommandEntry&) = delete;
    ActiveRpcCommandEntry& operator=(const ActiveRpcCommandEntry&) = delete;

private:
    std::list<ActiveRpcCommand>::iterator m_it;
};

boost::signals2::signal<void()>& RpcStartedSignal()
{
    static boost::signals2::signal<void()> g_rpc_started_signal;
    return g_rpc_started_signal;
}
boost::signals2::signal<void()>& RpcStoppedSignal()
{
    static boost::signals2::signal<void()> g_rpc_stopped_signal;
    return g_rpc_stopped_signal;
}

// Each start of the layer arms one interrupt and one stop; further calls do nothing until the next start.
Mutex g_rpc_lifecycle_mutex;
bool g_rpc_interrupt_armed GUARDED_BY(g_rpc_lifecycle_mutex){true};
bool g_rpc_stop_armed GUARDED_BY(g_rpc_lifecycle_mutex){true};

std::atomic<RPCTimerInterface*> g_rpc_timer_interface{nullptr};
//! The options of SetRpcServerOptions; defaults until start-up installs them.
Mutex g_rpc_options_mutex;
RpcServerOptions g_rpc_options GUARDED_BY(g_rpc_options_mutex);

Mutex g_rpc_timers_mutex;
std::map<std::string, std::unique_ptr<RPCTimerBase>> g_rpc_timers GUARDED_BY(g_rpc_timers_mutex);

/** The named arguments of a request mapped to the positions of the command's declared names. */
JSONRPCRequest NamedArgsToPositional(const JSONRPCRequest& in, const std::vector<std::string>& param_names)
{
    JSONRPCRequest out = in;
    out.m_params = UniValue(UniValue::VARR);
    // A key given twice keeps its later value.
    std::map<std::string, const UniValue*> args_in;
    const std::vector<std::string>& keys = in.m_params.getKeys();
    const std::vector<UniValue>& values = in.m_params.getValues();
    for (size_t i = 0; i < keys.size(); ++i) args_in[keys[i]] = &values[i];

    int holes = 0;
    for (const std::string& names : param_names) {
        auto found = args_in.end();
        for (const std::string& alternative : SplitAtAny(names, "|")) {
            found = args_in.find(alternative);
            if (found != args_in.end()) break;
        }
        if (found == args_in.end()) {
            ++holes;
            continue;
        }
        for (; holes > 0; --holes) out.m_params.push_back(NullUniValue);
        out.m_params.push_back(*found->second);
        args_in.erase(found);
    }
    // Missing trailing arguments stay absent.
    if (!args_in.empty()) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Unknown named parameter " + args_in.begin()->first);
    }
    return out;
}

// --- Control commands -------------------------------------------------------

RPCHelpMan help()
{
    return RPCHelpMan{"help",
        "\nList all commands, or get help for a specified command.\n",
        {
            {"command", RPCArg::Type::TEXT, "all commands", "The command to get help on"},
        },
        RPCResult{RPCResult::Type::TEXT, "", "The help text"},
        RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::string command = request.m_params.size() > 0 ? request.m_params[0].get_str() : "";
            return g_rpc_table.helpText(command, request);
        }};
}

RPCHelpMan stop()
{
    return RPCHelpMan{"stop",
        "\nRequest a graceful shutdown of Vorn Core.",
        {
            {"wait", RPCArg::Type::NUMBER, RPCArg::Optional::OPTIONAL_MARKED, "how long to wait in ms", "", {}, /*hidden=*/true},
        },
        RPCResult{RPCResult::Type::TEXT, "", "A string with the content 'Vorn Core stopping'"},
        RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            RequestShutdown();
            if (request.m_params.size() > 0 && request.m_params[0].isNum()) {
                SleepMicros(int64_t{request.m_params[0].get_int()} * 1000);
            }
            return "Vorn Core stopping";
        }};
}

RPCHelpMan uptime()
{
    return RPCHelpMan{"uptime",
        "\nReturns the total uptime of the server.\n",
        {},
        RPCResult{RPCResult::Type::NUMBER, "", "The number of seconds that the server has been running"},
        RPCExampleText{CliHelpExample("uptime", "") + JsonRpcHelpExample("uptime", "")},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            return GetTime() - GetProcessStartTime();
        }};
}

RPCHelpMan getrpcinfo()
{
    return RPCHelpMan{"getrpcinfo",
        "\nReturns details of the RPC server.\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::ARR, "active_commands", "All active commands",
                    {
                        {RPCResult::Type::OBJ, "", "Information about an active command",
                            {
                                {RPCResult::Type::TEXT, "method", "The name of the RPC command"},
                                {RPCResult::Type::NUMBER, "duration", "The running time in microseconds"},
                            }},
                    }},
                {RPCResult::Type::TEXT, "logpath", "The complete file path to the debug log"},
            }},
        RPCExampleText{CliHelpExample("getrpcinfo", "") + JsonRpcHelpExample("getrpcinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            UniValue active(UniValue::VARR);
            {
                LOCK(g_active_rpc_commands_mutex);
                for (const ActiveRpcCommand& cmd : g_active_rpc_commands) {
                    UniValue entry(UniValue::VOBJ);
                    entry.pushKV("method", cmd.method_name);
                    entry.pushKV("duration", GetTimeMicros() - cmd.started_us);
                    active.push_back(entry);
                }
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("active_commands", active);
            result.pushKV("logpath", fs::PathToString(GetProcessLogger().m_file_path));
            return result;
        }};
}

// Built before the table below, which registers them.
const CRPCCommand g_control_commands[] = {
    {"control", "getrpcinfo", &getrpcinfo, {}},
    {"control", "help", &help, {"command"}},
    {"control", "stop", &stop, {"wait"}},
    {"control", "uptime", &uptime, {}},
};

} // namespace

CRPCCommandTable g_rpc_table;

CRPCCommand::CRPCCommand(std::string category_in, std::string name_in, RPCHelpMan (*fn)(), std::vector<std::string> args_in)
    : category{std::move(category_in)},
      name{fn().m_name},
      executor{[fn, definition = std::make_shared<const RPCHelpMan>(fn())](const JSONRPCRequest& request, UniValue& result, bool) {
          // A call runs on the definition built once; help and usage texts come from a new one.
          if (request.m_help || !definition->AcceptsArgCount(request.m_params.size())) {
              result = fn().Invoke(request);
          } else {
              result = definition->Invoke(request);
          }
          return true;
      }},
      param_names{fn().GetArgNames()},
      definition_id{reinterpret_cast<intptr_t>(fn)}
{
    CHECK_NONFATAL(fn().m_name == name_in);
    CHECK_NONFATAL(fn().GetArgNames() == args_in);
}

CRPCCommand::CRPCCommand(std::string category_in, std::string name_in, Executor executor_in,
                         std::vector<std::string> param_names_in, intptr_t definition_id_in)
    : category{std::move(category_in)}, name{std::move(name_in)}, executor{std::move(executor_in)},
      param_names{std::move(param_names_in)}, definition_id{definition_id_in} {}

CRPCCommandTable::CRPCCommandTable()
{
    for (const CRPCCommand& command : g_control_commands) appendCommand(command.name, &command);
}

void CRPCCommandTable::appendCommand(const std::string& name, const CRPCCommand* command)
{
    CHECK_NONFATAL(!IsRPCRunning());
    commands_by_name[name].push_back(command);
}

bool CRPCCommandTable::unregisterCommand(const std::string& name, const CRPCCommand* command)
{
    auto it = commands_by_name.find(name);
    if (it == commands_by_name.end()) return false;
    std::vector<const CRPCCommand*>& list = it->second;
    const auto new_end = std::remove(list.begin(), list.end(), command);
    const bool removed = new_end != list.end();
    list.erase(new_end, list.end());
    return removed;
}

std::vector<std::string> CRPCCommandTable::commandNames() const
{
    std::vector<std::string> names;
    names.reserve(commands_by_name.size());
    for (const auto& entry : commands_by_name) names.push_back(entry.first);
    return names;
}

UniValue CRPCCommandTable::dispatch(const JSONRPCRequest& request) const
{
    {
        LOCK(g_warmup_mutex);
        if (fRPCInWarmup) throw RpcErrorObject(RPC_IN_WARMUP, g_rpc_warmup_status);
    }

    const auto it = commands_by_name.find(request.m_method);
    if (it != commands_by_name.end()) {
        const std::vector<const CRPCCommand*>& records = it->second;
        UniValue result;
        for (size_t i = 0; i < records.size(); ++i) {
            const CRPCCommand& command = *records[i];
            const bool is_last = i + 1 == records.size();
            bool handled;
            try {
                ActiveRpcCommandEntry active(request.m_method);
                if (request.m_params.isObject()) {
                    handled = command.executor(NamedArgsToPositional(request, command.param_names), result, is_last);
                } else {
                    handled = command.executor(request, result, is_last);
                }
            } catch (const UniValue&) {
                throw;
            } catch (const std::exception& e) {
                throw RpcErrorObject(RPC_MISC_ERROR, e.what());
            }
            if (handled) return result;
        }
    }
    throw RpcErrorObject(RPC_METHOD_NOT_FOUND, "Method not found");
}

std::string CRPCCommandTable::helpText(const std::string& name, const JSONRPCRequest& request) const
{
    // Names without records (all unregistered) are left out.
    std::vector<std::pair<std::string, const CRPCCommand*>> sorted;
    for (const auto& [table_name, records] : commands_by_name) {
        if (records.empty()) continue;
        sorted.emplace_back(records.front()->category + table_name, records.front());
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return std::less<const CRPCCommand*>()(a.second, b.second);
    });

    JSONRPCRequest help_request(request);
    help_request.m_help = true;
    help_request.m_params = UniValue();

    std::string ret;
    std::string category;
    std::set<intptr_t> shown;
    for (const auto& [key, command] : sorted) {
        const std::string& method = command->name;
        if ((!name.empty() || command->category == "hidden") && method != name) continue;
        help_request.m_method = method;
        if (!shown.insert(command->definition_id).second) continue;
        std::string text;
        try {
            UniValue unused;
            command->executor(help_request, unused, /*is_last=*/true);
            continue; // an executor that answers without its help text adds nothing
        } catch (const std::exception& e) {
            text = e.what();
        }
        if (name.empty()) {
            const size_t newline = text.find('\n');
            if (newline != std::string::npos) text = text.substr(0, newline);
            if (command->category != category) {
                if (!category.empty()) ret += "\n";
                category = command->category;
                ret += "== " + UppercaseInitial(category) + " ==\n";
            }
        }
        ret += text + "\n";
    }
    if (ret.empty()) ret = "help: unknown command: " + name + "\n";
    ret.pop_back();
    return ret;
}

std::string ExecuteRpcBatch(const JSONRPCRequest& request, const UniValue& batch)
{
    UniValue replies(UniValue::VARR);
    for (size_t i = 0; i < batch.size(); ++i) {
        JSONRPCRequest entry(request);
        try {
            entry.ParseRequest(batch[i]);
            UniValue result = g_rpc_table.dispatch(entry);
            PushBackMoved(replies, JsonRpcReplyObject(result, NullUniValue, entry.m_id));
        } catch (const UniValue& error) {
            PushBackMoved(replies, JsonRpcReplyObject(NullUniValue, error, entry.m_id));
        } catch (const std::exception& e) {
            PushBackMoved(replies, JsonRpcReplyObject(NullUniValue, RpcErrorObject(RPC_PARSE_ERROR, e.what()), entry.m_id));
        }
        // The call's own copy of its parameters goes wiped when they carry a passphrase.
        if (CarriesPassphrase(entry.m_method)) WipeJsonStrings(entry.m_params);
    }
    return replies.write() + "\n";
}

bool IsRPCRunning()
{
    return g_rpc_running;
}

void SetRPCWarmupMessage(const std::string& message)
{
    LOCK(g_warmup_mutex);
    g_rpc_warmup_status = message;
}

void RestartRPCWarmup()
{
    LOCK(g_warmup_mutex);
    fRPCInWarmup = true;
    g_rpc_warmup_status = "RPC server started";
}

void SetRPCWarmupFinished()
{
    LOCK(g_warmup_mutex);
    Assert(fRPCInWarmup);
    fRPCInWarmup = false;
}

bool RpcWarmupStatus(std::string* status_out)
{
    LOCK(g_warmup_mutex);
    if (status_out) *status_out = g_rpc_warmup_status;
    return fRPCInWarmup;
}

void SetRpcServerOptions(RpcServerOptions options)
{
    LOCK(g_rpc_options_mutex);
    g_rpc_options = std::move(options);
}

bool DeprecatedRpcAllowed(const std::string& method)
{
    LOCK(g_rpc_options_mutex);
    const std::vector<std::string>& enabled = g_rpc_options.deprecated_rpcs;
    return std::find(enabled.begin(), enabled.end(), method) != enabled.end();
}

void EnableRpcServer()
{
    LogCategoryFormatted(RADuz::RPC, "Starting RPC\n");
    {
        LOCK(g_rpc_lifecycle_mutex);
        g_rpc_interrupt_armed = true;
        g_rpc_stop_armed = true;
    }
    g_rpc_running.exchange(true);
    RpcStartedSignal()();
}

void InterruptRpcServer()
{
    LOCK(g_rpc_lifecycle_mutex);
    if (!g_rpc_interrupt_armed) return;
    g_rpc_interrupt_armed = false;
    LogCategoryFormatted(RADuz::RPC, "Interrupting RPC\n");
    g_rpc_running.exchange(false);
}

void StopRPC()
{
    Assert(!g_rpc_running);
    // Held throughout, so that a concurrent call returns only once the stop is done.
    LOCK(g_rpc_lifecycle_mutex);
    if (!g_rpc_stop_armed) return;
    g_rpc_stop_armed = false;
    LogCategoryFormatted(RADuz::RPC, "Stopping RPC\n");
    {
        LOCK(g_rpc_timers_mutex);
        g_rpc_timers.clear();
    }
    DeleteAuthCookie();
    RpcStoppedSignal()();
}

void ConnectRpcStartedSlot(std::function<void()> slot)
{
    RpcStartedSignal().connect(std::move(slot));
}

void ConnectRpcStoppedSlot(std::function<void()> slot)
{
    RpcStoppedSignal().connect(std::move(slot));
}

void RpcInterruptionCheck()
{
    if (!IsRPCRunning()) throw RpcErrorObject(RPC_CLIENT_NOT_CONNECTED, "Shutting down");
}

void InstallRpcTimerFactory(RPCTimerInterface* iface)
{
    g_rpc_timer_interface = iface;
}

void InstallRpcTimerFactoryIfNone(RPCTimerInterface* iface)
{
    RPCTimerInterface* none = nullptr;
    g_rpc_timer_interface.compare_exchange_strong(none, iface);
}

void RemoveRpcTimerFactory(RPCTimerInterface* iface)
{
    g_rpc_timer_interface.compare_exchange_strong(iface, nullptr);
}

void ScheduleRpcTimer(const std::string& name, std::function<void()> func, int64_t seconds)
{
    if (!g_rpc_timer_interface) throw RpcErrorObject(RPC_INTERNAL_ERROR, "No timer handler registered for RPC");
    LOCK(g_rpc_timers_mutex);
    RPCTimerInterface* iface = g_rpc_timer_interface;
    if (!iface) throw RpcErrorObject(RPC_INTERNAL_ERROR, "No timer handler registered for RPC");
    g_rpc_timers.erase(name);
    LogCategoryFormatted(RADuz::RPC, "queue run of timer %s in %i seconds (using %s)\n", name, seconds, iface->ImplementationName());
    g_rpc_timers.emplace(name, iface->CreateTimer(std::move(func), seconds * 1000));
}

int RpcTxSerializeFlags()
{
    switch (WITH_LOCK(g_rpc_options_mutex, return g_rpc_options.serialize_version)) {
    case 0: return STREAM_FLAG_NO_WITNESS | STREAM_FLAG_NO_MWEB;
    case 1: return STREAM_FLAG_NO_MWEB;
    default: return 0;
    }
}

UniValue ServiceFlagNames(uint64_t services)
{
    UniValue names(UniValue::VARR);
    for (const std::string& name : ServiceBitNames(services)) names.push_back(name);
    return names;
}
