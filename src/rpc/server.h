// The process-wide RPC command table with dispatch, named arguments, batches
// and the table-wide help; the RPC layer's running and warm-up state, its
// lifecycle, the RPC timers and the control commands.
#ifndef VORN_RPC_SERVER_H
#define VORN_RPC_SERVER_H

#include <rpc/protocol.h>
#include <rpc/util.h>

#include <univalue.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

/** One command of the table. */
class CRPCCommand
{
public:
    /** Runs a request; false lets the next record of the same name try. */
    using Executor = std::function<bool(const JSONRPCRequest& request, UniValue& result, bool is_last)>;

    /** A record built from a definition factory; name_in and args_in must match what the factory says. */
    CRPCCommand(std::string category, std::string name_in, RPCHelpMan (*fn)(), std::vector<std::string> args_in);
    /** A record with its own executor (the wallet's forwarding copies). */
    CRPCCommand(std::string category, std::string name, Executor executor, std::vector<std::string> param_names,
                intptr_t definition_id);

    std::string category;
    std::string name;
    Executor executor;
    std::vector<std::string> param_names;
    intptr_t definition_id;
};

/** The table: names in byte order, each with its records in registration order. */
class CRPCCommandTable
{
public:
    /** Registers the control commands. */
    CRPCCommandTable();

    /** Adds a reference to the record under name; refused (NonFatalCheckError) while RPC runs. */
    void appendCommand(const std::string& name, const CRPCCommand* command);
    /** Removes every reference to exactly this record under name; false when there was none. */
    bool unregisterCommand(const std::string& name, const CRPCCommand* command);
    /** Every name, including names without records, in byte order. */
    std::vector<std::string> commandNames() const;
    /** Runs one parsed request; failures are thrown as error objects. */
    UniValue dispatch(const JSONRPCRequest& request) const;
    /** The help of one command, or the listing of all when name is empty. */
    std::string helpText(const std::string& name, const JSONRPCRequest& request) const;

private:
    std::map<std::string, std::vector<const CRPCCommand*>> commands_by_name;
};

extern CRPCCommandTable g_rpc_table;

/** Runs a JSON array of request objects; the reply array written compactly, with "\n". */
std::string ExecuteRpcBatch(const JSONRPCRequest& request, const UniValue& batch);

bool IsRPCRunning();
void SetRPCWarmupMessage(const std::string& message);
/** Ends warm-up; called once per warm-up. */
void SetRPCWarmupFinished();
/** Back into warm-up with the first status text, as at process start (for a layer started again in one process). */
void RestartRPCWarmup();
/** Whether warm-up lasts, with its status text in status_out when given. */
bool RpcWarmupStatus(std::string* status_out = nullptr);
//! -rpcserialversion default: transactions with their witness and MWEB data.
static constexpr int64_t DEFAULT_RPC_SERIALIZE_VERSION = 2;

/** What the RPC layer takes from the options, set at start-up before any command runs. */
struct RpcServerOptions {
    //! "-deprecatedrpc": the deprecated behaviours asked for, by name.
    std::vector<std::string> deprecated_rpcs;
    //! "-rpcserialversion": 0 without witness and MWEB data, 1 without MWEB data, 2 with both.
    int64_t serialize_version{DEFAULT_RPC_SERIALIZE_VERSION};
};

/** Installs the options every later command, REST reply and notification reads. */
void SetRpcServerOptions(RpcServerOptions options);
/** Whether -deprecatedrpc names the method. */
bool DeprecatedRpcAllowed(const std::string& method);

// --- Lifecycle ------------------------------------------------------------

/** Starts the layer; also arms InterruptRpcServer and StopRPC again after an earlier run in this process. */
void EnableRpcServer();
/** Makes IsRPCRunning() false; only the first call after a start does anything. */
void InterruptRpcServer();
/** Clears the timers, deletes the cookie and signals the stop; only the first call after a start does anything. */
void StopRPC();
void ConnectRpcStartedSlot(std::function<void()> slot);
void ConnectRpcStoppedSlot(std::function<void()> slot);
/** Throws -9 "Shutting down" once the RPC layer no longer runs. */
void RpcInterruptionCheck();

// --- Timers ---------------------------------------------------------------

/** A pending timer; destroying it before it fires cancels the run. */
class RPCTimerBase
{
public:
    virtual ~RPCTimerBase() = default;
};

/** Makes timers that run a function once after a delay, on the factory's own thread. */
class RPCTimerInterface
{
public:
    virtual ~RPCTimerInterface() = default;
    virtual const char* ImplementationName() = 0;
    virtual std::unique_ptr<RPCTimerBase> CreateTimer(std::function<void()> func, int64_t millis) = 0;
};

void InstallRpcTimerFactory(RPCTimerInterface* iface);
void InstallRpcTimerFactoryIfNone(RPCTimerInterface* iface);
/** Clears the factory only when iface is the one installed. */
void RemoveRpcTimerFactory(RPCTimerInterface* iface);
/** Runs func once after the delay, replacing a pending timer of the same name. */
void ScheduleRpcTimer(const std::string& name, std::function<void()> func, int64_t seconds);

/** Stream-version flags of raw transactions and blocks in RPC, REST and ZMQ output (-rpcserialversion). */
int RpcTxSerializeFlags();

/** The names of the set service bits, as a JSON array. */
UniValue ServiceFlagNames(uint64_t services);

#endif // VORN_RPC_SERVER_H
