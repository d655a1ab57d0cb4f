// The node's options: their declaration, the soft settings that keep related
// network options consistent, and the checks that turn the options into the
// process-wide settings the rest of start-up reads.
#ifndef VORN_INIT_OPTIONS_H
#define VORN_INIT_OPTIONS_H

#include <blockfilter.h>
#include <net.h>
#include <protocol.h>
#include <node/blockmanager.h>
#include <node/miner_options.h>
#include <rpc/server.h>
#include <validation.h>
#include <validation_mempool.h>
#include <rest.h>

#include <cstdint>
#include <set>
#include <string>

class ArgsManager;
class CChainParams;
struct NodeContext;
struct PolicyOptions;

//! Defaults stated in the help texts of options whose readers keep no constant of their own.
static constexpr bool DEFAULT_BLOCKSONLY = false;
static constexpr int64_t DEFAULT_DB_CACHE_MIB = 450;
static constexpr int64_t MIN_DB_CACHE_MIB = 4;
static constexpr int64_t MAX_DB_CACHE_MIB = 16384;
static constexpr bool DEFAULT_TXINDEX = false;
static constexpr const char* DEFAULT_BLOCKFILTERINDEX = "1";
static constexpr const char* DEFAULT_PID_FILE = "vornd.pid";
static constexpr bool DEFAULT_LISTEN_ONION = true;
static constexpr bool DEFAULT_PEER_BLOOM_FILTERS = false;
static constexpr bool DEFAULT_PEER_BLOCK_FILTERS = true;
static constexpr bool DEFAULT_PROXY_RANDOMIZE = true;
static constexpr bool DEFAULT_UPNP = false;
static constexpr int64_t DEFAULT_ZMQ_SNDHWM = 1000;

//! File descriptors kept back from the peer connections.
static constexpr int RESERVED_FILE_DESCRIPTORS = 158;
//! Start-up needs at least this many file descriptors; accepted sockets never take the last ones.
static constexpr int MIN_CORE_FILEDESCRIPTORS = 150;
//! The soft open-file limit is raised toward the hard one up to this many.
static constexpr int DESIRED_FILE_DESCRIPTORS = 65536;
//! The RPC server keeps at least this many connections however few descriptors there are.
static constexpr int MIN_HTTP_CONNECTION_BUDGET = 8;

/** Settings derived by ValidateAndApplyArgs and handed to the rest of start-up (AppInitMain). */
struct StartupSettings {
    //! The filter indexes to run.
    std::set<BlockFilterType> block_filter_types;
    //! The services this node offers.
    ServiceFlags local_services{ServiceFlags(NODE_NETWORK | NODE_NETWORK_LIMITED)};
    //! "-maxconnections" as requested.
    int user_max_connections{DEFAULT_MAX_PEER_CONNECTIONS};
    //! The connection limit after the file-descriptor trim.
    int max_connections{DEFAULT_MAX_PEER_CONNECTIONS};
    //! The number of file descriptors obtained.
    int available_fds{0};
    //! "-peertimeout", seconds.
    int64_t peer_connect_timeout{DEFAULT_PEER_CONNECT_TIMEOUT};
    //! The chain manager's options: "-minimumchainwork", "-maxtipage", "-assumevalid", "-checkblockindex".
    ChainstateManagerOptions chain;
    //! The block manager's options: "-checkpoints", "-prune".
    BlockManagerOptions block_storage;
    //! "-server": the RPC server runs.
    bool rpc_server{false};
    //! How block templates are built: "-blockmaxweight", "-blockmintxfee", "-blockversion", "-printpriority".
    BlockAssemblerOptions block_assembly;
    //! The RPC layer's "-deprecatedrpc" and "-rpcserialversion".
    RpcServerOptions rpc;
};

/** Declares every option of the node programs; the context must not point at an option manager yet. */
void SetupServerArgs(NodeContext& node);

/** The relay policy of the mempool; the options must have passed ValidateAndApplyArgs. */
PolicyOptions ReadPolicyOptions(const ArgsManager& args, const CChainParams& chainparams);

/** How the coins database writes a flush: -dbbatchsize and -dbcrashratio. */
CoinsDBOptions ReadCoinsDBOptions(const ArgsManager& args);

/** "-deprecatedrpc" and "-rpcserialversion" for the RPC layer; the serialization version must have passed ValidateAndApplyArgs. */
RpcServerOptions ReadRpcServerOptions(const ArgsManager& args);

/** "-timeout" in milliseconds; the default for a value below 1 or beyond an int. */
int ReadConnectTimeoutMs(const ArgsManager& args);

/** Soft-sets the network options the user left unset so that they agree with the ones given. */
void InitParameterInteraction(ArgsManager& args);

/**
 * Checks the options against each other and the selected chain, applies the
 * process-wide switches and fills settings with the derived start-up
 * settings (the chain and block managers' options among them). False after the refusal has been reported through
 * ReportInitError; warnings go through ReportInitWarning.
 */
[[nodiscard]] bool ValidateAndApplyArgs(const ArgsManager& args, StartupSettings& settings);

#endif // VORN_INIT_OPTIONS_H
