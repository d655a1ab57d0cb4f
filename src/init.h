// The node's start-up and shutdown: the base steps run before the main step
// (process set-up, self tests, the data-directory lock, the node's
// interfaces), the main step from the PID file to "Done loading", the
// database cache split and the chain load, and the interrupt and shutdown
// sequences. A step returns false after reporting its error through
// ReportInitError; the caller then runs Interrupt and Shutdown, which cope
// with a node built only in part.
#ifndef VORN_INIT_H
#define VORN_INIT_H

#include <fs.h>
#include <util/translation.h>

#include <cstddef>
#include <cstdint>

class ArgsManager;
class CScheduler;
class CTxMemPool;
class ChainstateManager;
struct NodeContext;
struct StartupSettings;
namespace interfaces {
struct BlockAndHeaderTipInfo;
} // namespace interfaces
namespace util {
class Ref;
} // namespace util

// --- Base steps -------------------------------------------------------------

/** Networking, the file-creation mask, the signal handlers, the allocator and the out-of-memory handler. */
bool BasicProcessSetup(const ArgsManager& args);
/** Fixes glibc's mmap threshold so that large blocks go back to the system when freed; no-op elsewhere. */
void ConfigureAllocator();
/** Hash implementation, random generator, signing context and sanity checks; then probes the data-directory lock. */
bool RunStartupSelfTests();
/** Takes the ".lock" of the network's data directory (released again at once when probing). */
bool AcquireDataDirLock(bool probe_only);
/** Takes the data-directory lock for the life of the process. */
bool LockDataDirForInit();
/** Creates the chain interface and lets the wallet hook add its chain client. Always true. */
bool AttachNodeInterfaces(NodeContext& node);

/** The HTTP server, the RPC layer (in warm-up), JSON-RPC over HTTP and, with -rest, REST. */
bool AppInitServers(const util::Ref& context, NodeContext& node);
/** -pid, inside the network's data directory when relative. */
fs::path PidFilePath(const ArgsManager& args);
bool WritePidFile(const ArgsManager& args);
/** Runs -startupnotify in a detached thread. */
void RunStartupNotify(const ArgsManager& args);

void OnTerminateSignal(int);
void OnHangupSignal(int);
[[noreturn]] void OnOutOfMemory();
void RpcStartedHook(NodeContext& node);
void RpcStoppedHook(NodeContext& node);

// --- Main step --------------------------------------------------------------

/**
 * From the PID file to "Done loading", with the settings ValidateAndApplyArgs
 * derived. False when a step failed or a shutdown was requested.
 */
bool AppInitMain(const util::Ref& context, NodeContext& node, const StartupSettings& settings,
                 interfaces::BlockAndHeaderTipInfo* tip_info = nullptr);

/** Makes every server and worker stop taking work; joins and frees nothing. */
void Interrupt(NodeContext& node);
/** Stops, joins, flushes, saves and frees everything; a concurrent second call returns at once. */
void Shutdown(NodeContext& node);

// --- Database caches and the chain load -------------------------------------

/** The -dbcache budget split among the databases, in bytes. */
struct CacheSizes {
    int64_t block_tree_db{0};
    int64_t tx_index{0};
    //! For each enabled block-filter index.
    int64_t filter_index{0};
    int64_t coins_db{0};
    int64_t coins{0};
    //! -maxmempool in bytes, for the log line.
    int64_t max_mempool{0};
};

/** Splits -dbcache over the databases for n_filter_indexes block-filter indexes and -txindex. */
CacheSizes CalculateCacheSizes(const ArgsManager& args, size_t n_filter_indexes);

/** What one pass of the chain load needs. */
struct ChainLoadSettings {
    //! Wipe the block tree and the coins and store the reindex flag; the marker file
    //! (ReindexMarkerPath) is written before the wipe and removed once it is done.
    bool reset{false};
    //! -reindex-chainstate: wipe only the coins.
    bool reindex_chainstate{false};
    int64_t block_tree_cache{0};
    int64_t coins_db_cache{0};
    int64_t coins_cache{0};
    int check_level{0};
    int check_blocks{0};
};

enum class ChainLoadResult {
    LOADED,
    //! The pass failed with the error; a rebuild may help.
    FAILED,
    //! The block index belongs to another network: start-up ends without offering a rebuild.
    WRONG_NETWORK,
    //! A shutdown request interrupted the pass.
    INTERRUPTED,
};

/**
 * The file in the network's data directory that records a reindex whose wiping of
 * the databases has not finished: a start that finds it reindexes again. It lies
 * outside every database, so that a crash in the middle of a wipe cannot take it.
 */
fs::path ReindexMarkerPath();

/**
 * One pass: opens the block tree and coins databases anew, loads the block
 * index and the chain tip of every chainstate, rewinds and verifies. error
 * holds the user's message of a FAILED or WRONG_NETWORK pass.
 */
ChainLoadResult LoadChainOnce(ChainstateManager& chainman, CTxMemPool* mempool, const ChainLoadSettings& settings,
                              bilingual_str& error);

/**
 * The scheduler thread's body: runs tasks until the scheduler stops. A task's
 * exception that the thread exception handler deals with (a storage failure)
 * does not end the loop; any other one leaves it.
 */
void SchedulerThreadMain(CScheduler& scheduler);

/** Shows "Error reading from database, shutting down." (the coins views' read-error callback). */
void ReportCoinsReadError();

#endif // VORN_INIT_H
