/*
 * Starts the node and shuts it down. AppInitMain works in a fixed order: files and logging, the
 * scheduler and RPC, the objects of the NodeContext, network settings, the chain, the indexes and
 * wallets, block import, and the connection manager near the end. For the chain it calls
 * LoadChainWithRebuildOffer, which repeats LoadChainOnce and may ask the user whether to rebuild.
 * Interrupt asks the running parts to stop; Shutdown then joins the threads, flushes the state and
 * releases the objects those threads were using. Both work on the NodeContext and on the globals
 * below, and have to cope with a start-up that ended halfway.
 */
#include <init.h>

#include <banman.h>
#include <chain.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <checkqueue.h>
#include <clientversion.h>
#include <crypto/sha256.h>
#include <httprpc.h>
#include <httpserver.h>
#include <index/blockfilterindex.h>
#include <index/txindex.h>
#include <init_options.h>
#include <interfaces/chain.h>
#include <interfaces/node.h>
#include <key.h>
#include <logging.h>
#include <mapport.h>
#include <net.h>
#include <net_processing.h>
#include <net_permissions.h>
#include <netbase.h>
#include <node/blockimport.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <node/fatal_error.h>
#include <node/mempool_persist.h>
#include <node/ui_interface.h>
#include <policy/fees.h>
#include <pubkey.h>
#include <random.h>
#include <rest.h>
#include <rpc/net.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <scheduler.h>
#include <script/sigcache.h>
#include <shutdown.h>
#include <timedata.h>
#include <torcontrol.h>
#include <txdb.h>
#include <txmempool.h>
#include <util/asmap.h>
#include <util/check.h>
#include <util/error.h>
#include <util/fs_helpers.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/fileops.h>
#include <util/thread.h>
#include <util/threadnames.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>
#include <validation_inputs.h>
#include <validationinterface.h>
#include <walletinitinterface.h>
#include <zmq/zmqnotificationinterface.h>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#ifdef WIN32
#include <compat/win32/system.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

//! Client name and version of the user agent.
constexpr const char* CLIENT_NAME = "VornCore";
constexpr int USER_AGENT_VERSION = CLIENT_VERSION;
// Limit for the whole user agent string, name, version and comments together; a longer one ends
// start-up.
constexpr size_t MAX_SUBVERSION_LENGTH = 256;
constexpr const char* PRODUCT_NAME = "Vorn Core";
//! A tip this far (seconds) ahead of the network-adjusted time makes the block database suspect.
constexpr int64_t MAX_FUTURE_TIP_SECONDS = 2 * 60 * 60;
// Only decides whether LoadChainOnce logs that a pruned node may have fewer blocks to check than
// were asked for.
constexpr int MIN_BLOCKS_TO_KEEP_PRUNED = 288;
constexpr int DEFAULT_CHECKMEMPOOL_RATIO_MAX = 1000000;

// Start-up state released by Shutdown.
std::thread g_scheduler_thread;
//! The full-disk stand-in of -diskfulltest, in force from start-up to the end of shutdown.
std::unique_ptr<util::DiskFullTestFileOps> g_disk_full_test_ops;
// Puts g_disk_full_test_ops in force. It is declared after that object and released before it, so
// the operations are not destroyed while they are still installed.
std::unique_ptr<util::ScopedFileOps> g_disk_full_test_scope;
// Shutdown has to join this thread and the scheduler thread: destroying a std::thread that is
// still joinable ends the process.
std::thread g_import_thread;
std::unique_ptr<ECCVerifyHandle> g_ecc_verify_handle;
// Set once the estimates file has been read. Shutdown writes the file only then, so a start-up
// that ended earlier does not replace saved estimates with an empty set.
bool g_fee_estimates_loaded{false};
boost::signals2::connection g_rpc_tip_connection;

// Set by the first tip signal, or directly by AppInitMain when the loaded chain already has a tip.
bool g_have_genesis{false};
std::mutex g_genesis_wait_mutex;
std::condition_variable g_genesis_wait_condition;

void SignalGenesisSeen(SynchronizationState, const CBlockIndex* pindex)
{
    if (pindex == nullptr) return;
    {
        // The flag changes under the mutex that the waiting loop holds while it tests it.
        // Otherwise the notification could fall between the test and the wait, and the waiter
        // would sleep through it.
        std::lock_guard<std::mutex> lock(g_genesis_wait_mutex);
        g_have_genesis = true;
    }
    g_genesis_wait_condition.notify_all();
}

void RunBlockNotifyCommand(const std::string& command, SynchronizationState state, const CBlockIndex* pindex)
{
    // Tips connected during the initial sync do not run the command; it would otherwise be started
    // for each of a long series of blocks.
    if (state != SynchronizationState::SYNC_DONE || pindex == nullptr) return;
    const std::string cmd = SubstituteCommandValue(command, "%s", pindex->GetBlockHash().ToText());
    // The thread is detached, so the tip signal does not wait for the command. If commands run
    // longer than the time between blocks, they overlap.
    std::thread(runCommand, cmd).detach();
}

fs::path FeeEstimatesPath() { return GetDataDirectory() / FEE_ESTIMATES_FILENAME; }

/** The peer logic: created after the mempool, registered as a validation listener and handed to the connection manager. */
NetEventsInterface* StartPeerLogic(NodeContext& node, const PeerManagerOptions& options)
{
    // A second call without a shutdown in between would replace an object that is still
    // registered. The next line states what must exist before the peer logic.
    Assert(!node.peer_manager);
    Assert(node.connman && node.mempool && node.chainman);
    node.peer_manager = PeerManager::Create(*node.connman, node.banman.get(), node.scheduler.get(), *node.chainman, *node.mempool,
                                            options);
    RegisterValidationInterface(node.peer_manager.get());
    PeerManager* peer_manager = node.peer_manager.get();
    // This function and the relay function below keep the raw pointer, so StopPeerLogic must
    // replace both before the object is destroyed.
    SetPeerSyncStatsSource([peer_manager](NodeId id, CPeerSyncStats& stats) { return peer_manager->GetPeerSyncStats(id, stats); });
    node.relay_transaction = [peer_manager](const uint256& txid, const uint256& wtxid) {
        peer_manager->RelayTransaction(txid, wtxid);
    };
    return node.peer_manager.get();
}

/** Undoes StartPeerLogic's registration; the object goes later with the connection manager. */
void StopPeerLogic(NodeContext& node)
{
    SetPeerSyncStatsSource({});
    DeregisterValidationInterface(node.peer_manager.get());
    // A function that does nothing takes the place of the old one, so a late caller still finds
    // something to call.
    node.relay_transaction = [](const uint256&, const uint256&) {};
}

/** Resolves -proxy or -onion (looking the name up when name_lookup): false when it names no usable address. */
bool ResolveProxy(const std::string& value, proxyType& out, bool randomize, bool name_lookup)
{
    CService service;
    if (!ResolveService(value, service, 9050, name_lookup) || !service.IsWellFormed()) return false;
    // out is written only once the name has resolved to a usable service. The callers treat false
    // as a start-up error.
    out = proxyType(service, randomize);
    return out.IsWellFormed();
}

} // namespace

void SchedulerThreadMain(CScheduler& scheduler)
{
    // A task's storage failure (an index write, say) is reported to the node and the
    // loop serves on, so that shutdown finds it; other exceptions take their course.
    while (true) {
        try {
            scheduler.RunTaskLoop();
            // A normal return ends the thread. After an exception that was handled, control
            // reaches the end of the loop body and the task loop is entered again.
            return;
        } catch (const std::exception& e) {
            // The bare throw passes on the exception with its own type; naming e would throw a
            // std::exception copy of it.
            if (!HandleThreadException(e, "scheduler")) throw;
        }
    }
}

// --- Base steps ---------------------------------------------------------------

#ifndef WIN32
void OnTerminateSignal(int) { RequestShutdown(); }

// Little is allowed inside a signal handler, so this one just sets a flag and leaves the reopening
// of the log file to the logger.
void OnHangupSignal(int) { GetProcessLogger().m_reopen_requested.exchange(true); }
#endif

void OnOutOfMemory()
{
    // Goes first: if logging itself runs out of memory, the process then ends at once instead of
    // entering this handler again.
    std::set_new_handler(std::terminate);
    LogFormatted("Error: Out of memory. Terminating.\n");
    std::terminate();
}

void ConfigureAllocator()
{
#ifdef M_MMAP_THRESHOLD
    // glibc raises its mmap threshold to the size of each large block freed,
    // up to 32 MiB, and lets every arena keep twice that unused before giving
    // it back. After a coins flush's batches that pins tens of MiB in each
    // thread's arena; a fixed threshold (glibc's initial one) keeps large
    // blocks mapped and returned when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

#ifdef WIN32
bool BasicProcessSetup(const ArgsManager&)
{
    // No file-creation mask (-sysperms has no effect) and no signals: the
    // console control handler asks for the shutdown instead.
    HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
    if (!StartNetworkStack()) return ReportInitError(PlainBilingual("Initializing networking failed."));
    SetConsoleCtrlHandler(ConsoleCloseHandler, TRUE);
    std::set_new_handler(OnOutOfMemory);
    return true;
}
#else
bool BasicProcessSetup(const ArgsManager& args)
{
    if (!StartNetworkStack()) return ReportInitError(PlainBilingual("Initializing networking failed."));
    // Files and directories the process creates are open to their owner alone, unless -sysperms is
    // set: a file requested with mode 0666 gets 0600.
    if (!args.ReadBoolOption("-sysperms", false)) umask(077);

    struct sigaction action {};
    // With an empty mask, no further signals are blocked while a handler runs. The same struct is
    // used again for SIGHUP with just the handler changed.
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnTerminateSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = OnHangupSignal;
    sigaction(SIGHUP, &action, nullptr);
    // Writing to a connection that the peer has closed would otherwise kill the process; with the
    // signal ignored the write returns an error.
    signal(SIGPIPE, SIG_IGN);

    ConfigureAllocator();
    std::set_new_handler(OnOutOfMemory);
    return true;
}
#endif

bool RunStartupSelfTests()
{
    LogFormatted("Using the '%s' SHA256 implementation\n", SHA256AutoDetect());
    InitialiseRng();
    ECC_Start();
    // The old handle goes before the new one is built. The assignment alone would construct the
    // new one while the old one still existed.
    g_ecc_verify_handle.reset();
    g_ecc_verify_handle = std::make_unique<ECCVerifyHandle>();

    bool sane = true;
    // The tests stop at the first failure. The standard library check adds no message of its own
    // here; the general one below is reported in each case.
    if (!CheckSecp256k1Sanity()) {
        ReportInitError(PlainBilingual("Elliptic curve cryptography sanity check failure. Aborting."));
        sane = false;
    } else if (!CheckStandardLibrarySanity()) {
        sane = false;
    } else if (!CheckRngSanity()) {
        ReportInitError(PlainBilingual("OS cryptographic RNG sanity check failure. Aborting."));
        sane = false;
    }
    if (!sane) return ReportInitError(strprintf(TranslateText("Initialization sanity check failed. %s is shutting down."), PRODUCT_NAME));
    // Only tries whether the lock can be had. LockDataDirForInit takes it for the run of the node.
    return AcquireDataDirLock(true);
}

bool AcquireDataDirLock(bool probe_only)
{
    const fs::path datadir = GetDataDirectory();
    // Checked before the lock, so that a directory without write permission gets its own message
    // and not the one about a second running instance.
    if (!CanWriteToDirectory(datadir)) {
        return ReportInitError(strprintf(TranslateText("Cannot write to data directory '%s'; check permissions."), fs::PathToString(datadir)));
    }
    if (!TakeDirectoryLock(datadir, ".lock", probe_only)) {
        return ReportInitError(strprintf(TranslateText("Cannot obtain a lock on data directory %s. %s is probably already running."),
                                         fs::PathToString(datadir), PRODUCT_NAME));
    }
    return true;
}

bool LockDataDirForInit() { return AcquireDataDirLock(false); }

bool AttachNodeInterfaces(NodeContext& node)
{
    node.chain_interface = interfaces::MakeChainInterface(node);
    g_wallet_init_interface.Construct(node);
    return true;
}

void RpcStartedHook(NodeContext& node)
{
    // Assigning a new connection does not disconnect the old one, so without this line a second
    // RPC start would leave two slots that both wake the waiters.
    g_rpc_tip_connection.disconnect();
    // No request waits on a tip before the node has its chainstate manager.
    g_rpc_tip_connection = g_node_ui.ConnectBlockTip([&node](SynchronizationState, const CBlockIndex*) {
        if (node.chainman) NotifyRpcTipWaiters(*node.chainman);
    });
}

void RpcStoppedHook(NodeContext& node)
{
    g_rpc_tip_connection.disconnect();
    // Wakes requests that are waiting for a new tip, so that they can notice the stop. The manager
    // is null when start-up ended before creating it.
    if (node.chainman) NotifyRpcTipWaiters(*node.chainman);
    {
        // The lock is taken before the notification, so a thread that has tested its condition but
        // not yet begun to wait is not missed.
        LOCK(g_best_block_mutex);
        g_best_block_cv.notify_all();
    }
    LogCategoryFormatted(RADuz::RPC, "RPC stopped.\n");
}

// Called long before the chain is loaded, so clients can already connect during start-up;
// AppInitMain ends the warm-up near its end.
bool AppInitServers(const util::Ref& context, NodeContext& node)
{
    Assert(node.args);
    ConnectRpcStartedSlot([&node] { RpcStartedHook(node); });
    ConnectRpcStoppedSlot([&node] { RpcStoppedHook(node); });
    if (!SetupHttpServer()) return false;
    EnableRpcServer();
    node.rpc_interruption_point = RpcInterruptionCheck;
    if (!StartHTTPRPC(context)) return false;
    if (node.args->ReadBoolOption("-rest", DEFAULT_REST_ENABLE)) StartREST(context);
    // Comes last: the RPC and REST handlers are in place before a worker can pick up a request.
    LaunchHttpWorkers();
    return true;
}

// WritePidFile and Shutdown both take the path from here, so the file removed is the one that was
// written.
fs::path PidFilePath(const ArgsManager& args)
{
    return ResolvePathInDataDir(fs::PathFromString(args.ReadStringOption("-pid", DEFAULT_PID_FILE)));
}

bool WritePidFile(const ArgsManager& args)
{
    const fs::path path = PidFilePath(args);
    // Mode "w" empties a file left by an earlier run, so an old process number does not remain.
    std::FILE* file = fsbridge::OpenPathFile(path, "w");
    if (file == nullptr) {
        return ReportInitError(strprintf(TranslateText("Unable to create the PID file '%s': %s"), fs::PathToString(path),
                                         std::strerror(errno)));
    }
#ifdef WIN32
    std::fprintf(file, "%d\n", static_cast<int>(GetCurrentProcessId()));
#else
    std::fprintf(file, "%d\n", static_cast<int>(getpid()));
#endif
    std::fclose(file);
    return true;
}

void RunStartupNotify(const ArgsManager& args)
{
    const std::string cmd = args.ReadStringOption("-startupnotify", "");
    // Detached, so start-up does not wait for the command to finish.
    if (!cmd.empty()) std::thread(runCommand, cmd).detach();
}

// --- Database caches and the chain load ----------------------------------------

CacheSizes CalculateCacheSizes(const ArgsManager& args, size_t n_filter_indexes)
{
    constexpr int64_t MiB = 1 << 20;
    CacheSizes sizes;
    // One budget for all databases and the coins cache. Each share below is cut from what the
    // shares before it left, so the order of the steps affects the sizes.
    int64_t total = std::clamp<int64_t>(args.ReadIntOption("-dbcache", DEFAULT_DB_CACHE_MIB), MIN_DB_CACHE_MIB, MAX_DB_CACHE_MIB) * MiB;
    // Example with 450 MiB, -txindex and two filter types: 2 MiB go to the block tree and leave
    // 448; the transaction index gets 448 / 8 = 56 and leaves 392; the filter indexes share 392 /
    // 8 = 49, so 24.5 each, and leave 343; the coins database gets 8 and the coins cache the
    // remaining 335.
    sizes.block_tree_db = std::min<int64_t>(total / 8, 2 * MiB);
    total -= sizes.block_tree_db;
    sizes.tx_index = args.ReadBoolOption("-txindex", DEFAULT_TXINDEX) ? std::min<int64_t>(total / 8, 1024 * MiB) : 0;
    total -= sizes.tx_index;
    if (n_filter_indexes > 0) {
        // The size of one index. The product is subtracted below, so bytes lost in this integer
        // division stay in the budget.
        sizes.filter_index = std::min<int64_t>(total / 8, 1024 * MiB) / static_cast<int64_t>(n_filter_indexes);
        total -= sizes.filter_index * static_cast<int64_t>(n_filter_indexes);
    }
    // From 16 MiB upwards the fixed 8 MiB decides; with less left, the coins database gets half of
    // it.
    sizes.coins_db = std::min({total / 2, total / 4 + 8 * MiB, 8 * MiB});
    total -= sizes.coins_db;
    sizes.coins = total;
    // Counted in units of 1,000,000 bytes, unlike the cache sizes, and not taken out of the budget
    // above: 300 gives 300,000,000 bytes.
    sizes.max_mempool = args.ReadIntOption("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000;
    return sizes;
}

void ReportCoinsReadError()
{
    EmitMessageBox(TranslateText("Error reading from database, shutting down."), "",
                   CNodeUISignals::ICON_ERROR | CNodeUISignals::BTN_OK | CNodeUISignals::MODAL);
}

// The marker covers the time between the start of a wipe and the moment the reindex flag is stored
// in the new block tree database. LoadChainOnce writes and removes it; AppInitMain looks for it at
// start-up and reindexes when it is there.
fs::path ReindexMarkerPath()
{
    return GetDataDirectory() / "reindex.pending";
}

namespace {

/** Writes and syncs the marker (with its directory) before anything is wiped. */
bool WriteReindexMarker(bilingual_str& error)
{
    static constexpr unsigned char TEXT[] = "A reindex is wiping the databases; the next start reindexes again.\n";
    // The size minus one leaves out the terminating null of the string literal.
    const AtomicWriteResult result = WriteFileAtomically(ReindexMarkerPath(), Span<const unsigned char>(TEXT, sizeof(TEXT) - 1));
    if (result) return true;
    error = strprintf(TranslateText("Cannot record the reindex before wiping the databases: %s"), result.error);
    return false;
}

/** Removes the marker once the wiped databases are in place again; a failure only means another reindex. */
void RemoveReindexMarker()
{
    const fs::path path = ReindexMarkerPath();
    std::error_code ec;
    // remove also returns false, with ec clear, when there was no such file. That is no problem
    // here, so only a real error is logged.
    if (!fs::remove(path, ec) && ec) {
        LogFormatted("Warning: cannot remove %s: %s; the next start reindexes again\n", fs::PathToString(path), ec.message());
        return;
    }
    // The removal lasts through a power failure only once the directory is synced. If the marker
    // came back, the next start would reindex again without need.
    if (util::CurrentFileOps().SyncDirectory(path.parent_path()) != 0) {
        LogFormatted("Warning: cannot sync %s: %s\n", fs::PathToString(path.parent_path()), std::error_code(errno, std::generic_category()).message());
    }
}

} // namespace

/** The thread exception handler of the node: a storage failure of a background thread is the block manager's. */
static bool HandleNodeStorageException(const std::exception& e, const std::string& thread_name)
{
    // The handler receives just the exception and the thread name, so it reaches the block manager
    // through the global g_chainman.
    return HandleStorageException(g_chainman.m_blockman.m_storage_failure, e, thread_name);
}

// One attempt at loading, made to be repeated: it drops the block index, the block tree database
// and the coins views of an earlier attempt before it opens them again. Expected failures come
// back as a result with a text in error; exceptions in the two guarded parts become FAILED as
// well.
ChainLoadResult LoadChainOnce(ChainstateManager& chainman, CTxMemPool* mempool, const ChainLoadSettings& settings, bilingual_str& error)
{
    const CChainParams& chainparams = Params();
    // True when the coins database has just been wiped or has no best block yet. Such a chainstate
    // has no tip to load and nothing to verify, so both steps are left out for it.
    const auto coins_view_is_empty = [&](CChainState* chainstate) {
        return settings.reset || settings.reindex_chainstate || chainstate->CoinsTip().GetBestBlock().IsNull();
    };
    try {
        LOCK(g_chain_mutex);
        // On a repeated attempt the chainstate from the first one is still there and is used
        // again.
        if (chainman.AllChainstates().empty()) chainman.CreateChainstate(mempool);
        UnloadBlockIndexState(chainman);
        // The old database must be closed first. make_unique opens the new one before the
        // assignment would destroy the old, and both use the same directory.
        g_block_tree_db.reset();
        // The next line wipes the database, and the stored flag with it. If the process dies
        // before the flag is set again, the marker is all that tells the next start to reindex.
        if (settings.reset && !WriteReindexMarker(error)) return ChainLoadResult::FAILED;
        g_block_tree_db = std::make_unique<CBlockTreeDB>(settings.block_tree_cache, false, settings.reset);
        g_block_tree_db->WatchStorageFailure(&chainman.m_blockman.m_storage_failure);
        if (settings.reset) {
            g_block_tree_db->SetReindexFlag(true);
            if (chainman.m_blockman.IsPruneMode()) RemoveStrayBlockFiles();
        }
        if (IsShutdownRequested()) return ChainLoadResult::INTERRUPTED;

        if (!LoadBlockIndexAtStartup(chainman, chainparams)) {
            // Loading also stops early when a shutdown is requested. Without this test that would
            // be reported as a database error and the user would be asked about a rebuild.
            if (IsShutdownRequested()) return ChainLoadResult::INTERRUPTED;
            error = TranslateText("Error loading block database");
            return ChainLoadResult::FAILED;
        }
        // An index that has blocks but not this network's genesis block belongs to another
        // network. An empty index is just a new data directory and passes.
        if (!chainman.m_blockman.m_block_index.empty() && chainman.m_blockman.Lookup(chainparams.GetConsensus().hashGenesisBlock) == nullptr) {
            error = TranslateText("Incorrect or no genesis block found. Wrong datadir for network?");
            return ChainLoadResult::WRONG_NETWORK;
        }
        if (fHavePruned && !chainman.m_blockman.IsPruneMode()) {
            error = TranslateText("You need to rebuild the database using -reindex to go back to unpruned mode.  This will redownload the entire blockchain");
            return ChainLoadResult::FAILED;
        }
        if (!fReindexRunning && !chainman.ActiveChainstate().LoadGenesisBlock(chainparams)) {
            error = TranslateText("Error initializing block database");
            return ChainLoadResult::FAILED;
        }
        for (CChainState* chainstate : chainman.AllChainstates()) {
            // Releases the coins database of an earlier attempt before it is opened again.
            chainstate->m_coins_views.reset();
            chainstate->OpenCoinsDatabase(settings.coins_db_cache, false, settings.reset || settings.reindex_chainstate);
            chainstate->CoinsErrorCatcher().AddReadErrCallback(ReportCoinsReadError);
            // The order of the following steps counts: the database is upgraded, then blocks are
            // replayed to make it consistent, and only then is the cache placed on top and the tip
            // loaded through it.
            if (!chainstate->CoinsDB().Upgrade(IsShutdownRequested, EmitProgress)) {
                error = TranslateText("Error upgrading chainstate database");
                return ChainLoadResult::FAILED;
            }
            if (!chainstate->ReplayBlocks(chainparams)) {
                error = TranslateText("Unable to replay blocks. You will need to rebuild the database using -reindex-chainstate.");
                return ChainLoadResult::FAILED;
            }
            chainstate->InitCoinsCache(settings.coins_cache);
            if (!coins_view_is_empty(chainstate)) {
                if (!chainstate->LoadChainTip(chainparams)) {
                    error = TranslateText("Error initializing block database");
                    return ChainLoadResult::FAILED;
                }
                Assert(chainstate->m_chain.Tip() != nullptr);
            }
        }
        // Wiped and flagged (synced): from here the stored flag carries the reindex on.
        if (settings.reset) RemoveReindexMarker();
    } catch (const std::exception& e) {
        LogFormatted("%s\n", e.what());
        error = TranslateText("Error opening block database");
        return ChainLoadResult::FAILED;
    }

    if (!settings.reset) {
        // The list is copied under the lock, which is then released, so RewindBlockIndex is called
        // without g_chain_mutex held here. A reset has just emptied the databases, so there is
        // nothing to rewind after it.
        const std::vector<CChainState*> chainstates = WITH_LOCK(g_chain_mutex, return chainman.AllChainstates());
        for (CChainState* chainstate : chainstates) {
            g_node_ui.EmitInitMessage(TranslateText("Rewinding blocks...").translated);
            if (!chainstate->RewindBlockIndex(chainparams)) {
                error = TranslateText("Unable to rewind the database to a pre-fork state. You will need to redownload the blockchain");
                return ChainLoadResult::FAILED;
            }
        }
    }

    try {
        LOCK(g_chain_mutex);
        for (CChainState* chainstate : chainman.AllChainstates()) {
            if (coins_view_is_empty(chainstate)) continue;
            g_node_ui.EmitInitMessage(TranslateText("Verifying blocks...").translated);
            if (fHavePruned && settings.check_blocks > MIN_BLOCKS_TO_KEEP_PRUNED) {
                // Only a note in the log; check_blocks is passed on unchanged.
                LogFormatted("Prune: pruned datadir may not have more than %d blocks; only checking available blocks\n",
                             MIN_BLOCKS_TO_KEEP_PRUNED);
            }
            NotifyRpcTipWaiters(chainman);
            const CBlockIndex* tip = chainstate->m_chain.Tip();
            // The allowance is 7,200 seconds: a tip three hours ahead of the network-adjusted time
            // stops the load, one that is an hour ahead passes. A chainstate without a tip passes
            // too.
            if (tip != nullptr && tip->GetBlockTime() > NetworkAdjustedTime() + MAX_FUTURE_TIP_SECONDS) {
                error = TranslateText("The block database contains a block which appears to be from the future. This may be due to your computer's date and time being set incorrectly. Only rebuild the block database if you are sure that your computer's date and time are correct");
                return ChainLoadResult::FAILED;
            }
            // Only the active chainstate goes through the block check; others get just the time
            // test above.
            if (chainstate == &chainman.ActiveChainstate() &&
                !CVerifyDB().VerifyDB(chainparams, &chainstate->CoinsDB(), settings.check_level, settings.check_blocks)) {
                error = TranslateText("Corrupted block database detected");
                return ChainLoadResult::FAILED;
            }
        }
    } catch (const std::exception& e) {
        LogFormatted("%s\n", e.what());
        error = TranslateText("Error opening block database");
        return ChainLoadResult::FAILED;
    }
    return ChainLoadResult::LOADED;
}

namespace {

void LogCacheSizes(const CacheSizes& sizes, const std::set<BlockFilterType>& filter_types)
{
    // A double, so that the divisions keep a fraction: 24.5 MiB is logged as 24.5 and not as 24.
    constexpr double MiB = 1 << 20;
    LogFormatted("Cache configuration:\n");
    LogFormatted("* Using %.1f MiB for block index database\n", sizes.block_tree_db / MiB);
    if (sizes.tx_index > 0) LogFormatted("* Using %.1f MiB for transaction index database\n", sizes.tx_index / MiB);
    for (const BlockFilterType type : filter_types) {
        LogFormatted("* Using %.1f MiB for %s block filter index database\n", sizes.filter_index / MiB, BlockFilterTypeToName(type));
    }
    LogFormatted("* Using %.1f MiB for chain state database\n", sizes.coins_db / MiB);
    LogFormatted("* Using %.1f MiB for in-memory UTXO set (plus up to %.1f MiB of unused mempool space)\n", sizes.coins / MiB,
                 sizes.max_mempool / MiB);
}

/** The chain load loop: true with the chain loaded or a shutdown requested; false ends start-up. */
bool LoadChainWithRebuildOffer(NodeContext& node, const CacheSizes& sizes)
{
    const ArgsManager& args = *node.args;
    bool loaded = false;
    while (!loaded && !IsShutdownRequested()) {
        ChainLoadSettings settings;
        // Read anew in each round, because the end of the loop body sets the flag when the user
        // agrees to a rebuild.
        settings.reset = fReindexRunning;
        settings.reindex_chainstate = args.ReadBoolOption("-reindex-chainstate", false);
        settings.block_tree_cache = sizes.block_tree_db;
        settings.coins_db_cache = sizes.coins_db;
        settings.coins_cache = sizes.coins;
        settings.check_level = static_cast<int>(args.ReadIntOption("-checklevel", DEFAULT_CHECKLEVEL));
        settings.check_blocks = static_cast<int>(args.ReadIntOption("-checkblocks", DEFAULT_CHECKBLOCKS));

        g_node_ui.EmitInitMessage(TranslateText("Loading block index...").translated);
        const int64_t start = GetTimeMillis();
        bilingual_str error;
        switch (LoadChainOnce(*node.chainman, node.mempool.get(), settings, error)) {
        case ChainLoadResult::LOADED:
            LogFormatted(" block index %15dms\n", GetTimeMillis() - start);
            loaded = true;
            // Inside the switch, continue goes on to the loop condition, whereas the break of the
            // FAILED case only leaves the switch and reaches the question below.
            continue;
        case ChainLoadResult::INTERRUPTED:
            continue;
        case ChainLoadResult::WRONG_NETWORK:
            // Rebuilding does not help with the data directory of another network, so no question
            // is asked.
            return ReportInitError(error);
        case ChainLoadResult::FAILED:
            break;
        }
        if (IsShutdownRequested()) break;
        // This attempt had already wiped the databases, so another rebuild is not offered. It also
        // keeps the loop from asking the same question for ever.
        if (settings.reset) return ReportInitError(error);
        const bool rebuild = g_node_ui.EmitQuestion(
            error + PlainBilingual(".\n\n") + TranslateText("Do you want to rebuild the block database now?"),
            error.original + ".\nPlease restart with -reindex or -reindex-chainstate to recover.", "",
            CNodeUISignals::ICON_ERROR | CNodeUISignals::MODAL | CNodeUISignals::BTN_ABORT);
        if (!rebuild) {
            LogFormatted("Aborted block database rebuild. Exiting.\n");
            return false;
        }
        // The next round reads this flag as settings.reset and wipes the databases.
        fReindexRunning = true;
        // A shutdown request raised since the last test would end the loop before the rebuild the
        // user has just agreed to.
        CancelShutdown();
    }
    // Also reached on a shutdown request, with the chain not loaded, so the caller has to test for
    // that itself.
    return true;
}

/** Options of the connection manager; false after reporting a bad -bind, -whitebind or -whitelist. */
bool FillConnmanOptions(NodeContext& node, const StartupSettings& settings, ServiceFlags local_services, NetEventsInterface* peer_logic,
                        int chain_height, uint64_t upload_target, CConnman::Options& options)
{
    const ArgsManager& args = *node.args;
    options.nOurServices = local_services;
    options.nMaxPeers = settings.max_connections;
    options.nMaxFullRelayOut = std::min(settings.max_connections, MAX_OUTBOUND_FULL_RELAY_CONNECTIONS);
    // Full-relay peers are counted first and block-relay-only peers get what remains. If
    // max_connections does not exceed the full-relay maximum, nothing remains and this is 0.
    options.nMaxBlockRelayOut = std::min(settings.max_connections - options.nMaxFullRelayOut, MAX_BLOCK_RELAY_ONLY_CONNECTIONS);
    options.nMaxManualOut = MAX_ADDNODE_CONNECTIONS;
    options.nMaxFeelerOut = MAX_FEELER_CONNECTIONS;
    options.nStartHeight = chain_height;
    options.pUiSignals = &g_node_ui;
    options.pMessageHandler = peer_logic;
    options.pBanList = node.banman.get();
    // The option counts in units of 1,000 bytes: 5000 becomes 5,000,000.
    options.nSendQueueLimit = static_cast<unsigned int>(args.ReadIntOption("-maxsendbuffer", DEFAULT_MAXSENDBUFFER) * 1000);
    options.nRecvQueueLimit = static_cast<unsigned int>(args.ReadIntOption("-maxreceivebuffer", DEFAULT_MAXRECEIVEBUFFER) * 1000);
    options.vManualNodes = args.ReadOptionList("-addnode");
    // The upload target applies to a cycle of one day, 24 * 3,600 seconds.
    options.nUploadCycleSecs = 86400;
    options.nUploadTargetBytes = upload_target;
    options.nHandshakeTimeoutSecs = settings.peer_connect_timeout;
    options.m_connect_timeout_ms = ReadConnectTimeoutMs(args);
    options.m_name_lookup = args.ReadBoolOption("-dns", DEFAULT_NAME_LOOKUP);

    for (const std::string& bind : args.ReadOptionList("-bind")) {
        CService addr;
        // The last '=' separates an optional suffix, and "onion" is the only one accepted. A
        // different suffix, like an address that does not resolve, falls through to the error
        // after the branches.
        const size_t eq = bind.rfind('=');
        if (eq == std::string::npos) {
            if (ResolveService(bind, addr, ListenPort(), false)) {
                options.m_binds.push_back(addr);
                continue;
            }
        } else if (bind.substr(eq + 1) == "onion" &&
                   ResolveService(bind.substr(0, eq), addr, BaseParams().OnionServicePort(), false)) {
            options.m_onion_binds.push_back(addr);
            continue;
        }
        return ReportInitError(ResolveFailureMessage("bind", bind));
    }
    // Filled with the default target when no onion bind was given, so front() below has an element
    // to return.
    if (options.m_onion_binds.empty()) options.m_onion_binds.push_back(DefaultOnionTarget());
    if (args.ReadBoolOption("-listenonion", DEFAULT_LISTEN_ONION)) {
        const CService& target = options.m_onion_binds.front();
        if (options.m_onion_binds.size() > 1) {
            ReportInitWarning(strprintf(TranslateText("More than one onion bind address is provided. Using %s for the automatically created Tor onion service."),
                                        target.AsString()));
        }
        TorControlOptions tor_options;
        tor_options.control_target = args.ReadStringOption("-torcontrol", TOR_CONTROL_DEFAULT_TARGET);
        tor_options.password = args.ReadStringOption("-torpassword", "");
        tor_options.onion_proxy_given = !args.ReadStringOption("-onion", "").empty();
        StartTorControl(target, std::move(tor_options));
    }

    for (const std::string& text : args.ReadOptionList("-whitebind")) {
        NetWhitebindRule rule;
        bilingual_str error;
        if (!NetWhitebindRule::TryParse(text, rule, error)) return ReportInitError(error);
        options.m_white_binds.push_back(rule);
    }
    for (const std::string& text : args.ReadOptionList("-whitelist")) {
        NetWhitelistRule rule;
        bilingual_str error;
        if (!NetWhitelistRule::TryParse(text, rule, error)) return ReportInitError(error);
        options.vWhitelistRanges.push_back(rule);
    }
    options.m_whitelist_relay = args.ReadBoolOption("-whitelistrelay", DEFAULT_WHITELISTRELAY);
    options.m_whitelist_force_relay = args.ReadBoolOption("-whitelistforcerelay", DEFAULT_WHITELISTFORCERELAY);
    options.m_dns_seed = args.ReadBoolOption("-dnsseed", DEFAULT_DNSSEED);
    options.m_force_dns_seed = args.ReadBoolOption("-forcednsseed", DEFAULT_FORCEDNSSEED);
    options.vAddrFetchSeeds = args.ReadOptionList("-seednode");
    // Giving -connect at all turns automatic outbound connections off, even with the value 0.
    options.fAutoOutbound = !args.HasOption("-connect");
    const std::vector<std::string> connect = args.ReadOptionList("-connect");
    // A single "0" means connecting to nobody, so the list stays empty. With two -connect options
    // the values are kept as they are, even if one of them is "0".
    if (args.HasOption("-connect") && !(connect.size() == 1 && connect[0] == "0")) options.vConnectOnly = connect;
    return true;
}

} // namespace

// --- Main step ------------------------------------------------------------------

bool AppInitMain(const util::Ref& context, NodeContext& node, const StartupSettings& settings, interfaces::BlockAndHeaderTipInfo* tip_info)
{
    Assert(node.args);
    const ArgsManager& args = *node.args;
    const CChainParams& chainparams = Params();
    RADuz::Logger& logger = GetProcessLogger();

    if (args.HasOption("-diskfulltest")) {
        g_disk_full_test_ops = std::make_unique<util::DiskFullTestFileOps>(
            util::CurrentFileOps(), fs::PathFromString(args.ReadStringOption("-diskfulltest", "")));
        g_disk_full_test_scope = std::make_unique<util::ScopedFileOps>(*g_disk_full_test_ops);
    }
    if (!WritePidFile(args)) return false;
    if (logger.m_to_file) {
        // Has to happen before StartLogging opens the file. Without the option, the file is shrunk
        // only if no debug category is enabled, which keeps long debug logs whole.
        if (args.ReadBoolOption("-shrinkdebugfile", logger.NoCategoryEnabled())) logger.ShrinkDebugFile();
    }
    if (!logger.StartLogging()) {
        return ReportInitError(PlainBilingual(strprintf("Could not open debug log file %s", fs::PathToString(logger.m_file_path))));
    }
    // Without a time on each line, this entry is what dates the log.
    if (!logger.m_with_timestamps) LogFormatted("Startup time: %s\n", FormatIsoDateTime(GetTime()));
    LogFormatted("Default data directory %s\n", fs::PathToString(DefaultDataDirectory()));
    LogFormatted("Using data directory %s\n", fs::PathToString(GetDataDirectory()));

    const fs::path config_path = ConfigFilePath(args.ReadStringOption("-conf", "vorn.conf"));
    std::error_code config_ec;
    // The overload with an error code does not throw, so a path that cannot be examined counts as
    // not found. That is worth a warning only if the user named the file.
    if (fs::exists(config_path, config_ec)) {
        LogFormatted("Config file: %s\n", fs::PathToString(config_path));
    } else if (args.HasOption("-conf")) {
        ReportInitWarning(strprintf(TranslateText("The specified config file %s does not exist\n"), fs::PathToString(config_path)));
    } else {
        LogFormatted("Config file: %s (not found, skipping)\n", fs::PathToString(config_path));
    }
    args.LogAllOptions();
    LogFormatted("Using at most %i automatic connections (%i file descriptors available)\n", settings.max_connections, settings.available_fds);
    if (args.HasOption("-datadir") && !fs::PathFromString(args.ReadStringOption("-datadir", "")).is_absolute()) {
        LogFormatted("Warning: relative datadir option '%s' specified, which will be interpreted relative to the current working directory '%s'. This is fragile, because if vorn is started in the future from a different location, it will be unable to locate the current data files. There could also be data loss if vorn is started while in a temporary directory.\n",
                     args.ReadStringOption("-datadir", ""), fs::PathToString(fs::current_path()));
    }

    SetupSignatureCache();
    InitScriptCheckCache();
    // The workers start before the chain is loaded. Their number is passed to the chainstate
    // manager further down, so that it knows whether it can hand checks over.
    const int script_check_threads = StartScriptCheckWorkersFromOptions();

    // From here on, a storage failure a background thread lets escape stops the node in order.
    SetThreadExceptionHandler(HandleNodeStorageException);
    Assert(!node.scheduler);
    node.scheduler = std::make_unique<CScheduler>();
    // The thread works on a reference to *node.scheduler, so the scheduler has to outlive it;
    // Shutdown joins the thread before it resets the pointer.
    g_scheduler_thread = std::thread(RunNamedThread, "scheduler", [&scheduler = *node.scheduler] { SchedulerThreadMain(scheduler); });
    node.scheduler->scheduleEvery(MixPeriodicEntropy, std::chrono::milliseconds{60000});
    // From here on, background validation callbacks are queued on this scheduler. Shutdown
    // detaches it again before the scheduler is destroyed.
    GetValidationSignals().RegisterBackgroundSignalScheduler(*node.scheduler);

    SetRpcServerOptions(settings.rpc);
    // The command table is filled before AppInitServers opens the server, so no request meets a
    // half-filled table.
    RegisterBlockchainCommands(g_rpc_table);
    RegisterNetRpcCommands(g_rpc_table);
    RegisterUtilityCommands(g_rpc_table);
    RegisterMiningCommands(g_rpc_table);
    RegisterRawTransactionRpcCommands(g_rpc_table);
    for (const auto& client : node.chain_client_list) client->registerRpcs();
    RegisterZmqRpcCommands(g_rpc_table);

    if (settings.rpc_server) {
        // Start-up messages become the warm-up status of the RPC server, so it has to be connected
        // before the server starts.
        g_node_ui.ConnectInitMessage(SetRPCWarmupMessage);
        if (!AppInitServers(context, node)) return ReportInitError(TranslateText("Unable to start HTTP server. See debug log for details."));
    }

    for (const auto& client : node.chain_client_list) {
        // Wallet files are verified before the long chain load, so a bad one ends start-up early.
        // They are loaded much later, once the chain and the indexes are there.
        if (!client->verifyWalletFiles()) return false;
    }

    Assert(!node.banman);
    node.banman = std::make_unique<BanMan>(GetDataDirectory() / "banlist.dat", &g_node_ui,
                                           args.ReadIntOption("-bantime", DEFAULT_MISBEHAVING_BANTIME));
    Assert(!node.connman);
    uint64_t seeds[2];
    FillRandomBytes(reinterpret_cast<unsigned char*>(seeds), sizeof(seeds));
    node.connman = std::make_unique<CConnman>(seeds[0], seeds[1], args.ReadBoolOption("-networkactive", DEFAULT_NETWORKACTIVE));
    Assert(!node.mempool);
    node.mempool = std::make_unique<CTxMemPool>(&g_fee_estimator, ReadPolicyOptions(args, chainparams));
    // Used twice: the import thread gets it as its permission to load the saved mempool, and
    // Shutdown saves the mempool only if it is set.
    node.persist_mempool = args.ReadIntOption("-persistmempool", DEFAULT_PERSIST_MEMPOOL) != 0;
    node.block_assembler_options = settings.block_assembly;
    const int64_t check_ratio = std::clamp<int64_t>(args.ReadIntOption("-checkmempool", chainparams.DefaultConsistencyChecks() ? 1 : 0), 0,
                                                    DEFAULT_CHECKMEMPOOL_RATIO_MAX);
    if (check_ratio != 0) {
        LOCK(node.mempool->m_pool_mutex);
        // Turns the option into a share of the 32-bit range: 1 gives 4294967295 and 100 gives
        // 42949672. Zero is left out above, as it would be a division by zero.
        node.mempool->SetCheckRatio(static_cast<uint32_t>(4294967295.0 / check_ratio));
    }
    Assert(!node.chainman);
    // Points at the global manager and does not own it, so Shutdown sets the pointer to null and
    // deletes nothing.
    node.chainman = &g_chainman;
    // The block connection hands its script checks to the workers started above.
    ChainstateManagerOptions chain_options = settings.chain;
    chain_options.script_check_threads = script_check_threads;
    node.chainman->SetOptions(chain_options);
    SetAlertNotifyCommand(args.ReadStringOption("-alertnotify", ""));
    SetMaxTimeAdjustment(args.ReadIntOption("-maxtimeadjustment", DEFAULT_MAX_TIME_ADJUSTMENT));
    // Must be set before the chain is loaded, because LoadChainOnce asks the block manager whether
    // pruning is on.
    node.chainman->m_blockman.SetOptions(settings.block_storage);

    PeerManagerOptions peer_options;
    // Block messages are read and checked ahead on up to two threads while script checks run on the workers.
    peer_options.block_prep_threads = std::min(ScriptCheckWorkerCount(), 2);
    // A negative value is raised to 0 before the cast; as an unsigned int, -1 would become
    // 4,294,967,295.
    peer_options.max_orphan_tx = static_cast<unsigned int>(std::max<int64_t>(0, args.ReadIntOption("-maxorphantx", DEFAULT_MAX_ORPHAN_TRANSACTIONS)));
    peer_options.fee_filter = args.ReadBoolOption("-feefilter", DEFAULT_FEEFILTER);
    peer_options.extra_txn_ring_size = args.ReadIntOption("-blockreconstructionextratxn", DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN);
    peer_options.drop_messages_test = static_cast<int>(args.ReadIntOption("-dropmessagestest", DEFAULT_DROP_MESSAGES_TEST));
    std::vector<std::string> ua_comments;
    for (const std::string& comment : args.ReadOptionList("-uacomment")) {
        // A comment is accepted only if filtering leaves it unchanged. It is refused with a
        // message and not silently altered.
        if (comment != FilterSafeChars(comment, SafeCharRule::UserAgentComment)) {
            return ReportInitError(strprintf(TranslateText("User Agent comment (%s) contains unsafe characters."), comment));
        }
        ua_comments.push_back(comment);
    }
    peer_options.user_agent = FormatUserAgent(CLIENT_NAME, USER_AGENT_VERSION, ua_comments);
    if (peer_options.user_agent.size() > MAX_SUBVERSION_LENGTH) {
        return ReportInitError(strprintf(TranslateText("Total length of network version string (%i) exceeds maximum length (%i). Reduce the number or size of uacomments."),
                                         peer_options.user_agent.size(), MAX_SUBVERSION_LENGTH));
    }
    peer_options.relay_transactions = !args.ReadBoolOption("-blocksonly", DEFAULT_BLOCKSONLY);
    // Comes after the connection manager, the mempool and the chainstate manager, which
    // StartPeerLogic asserts. Peers reach it only when the connection manager is started near the
    // end.
    NetEventsInterface* peer_logic = StartPeerLogic(node, peer_options);

    if (args.HasOption("-onlynet")) {
        std::set<Network> nets;
        for (const std::string& name : args.ReadOptionList("-onlynet")) {
            const Network net = NetworkFromName(name);
            if (net == NET_UNROUTABLE) return ReportInitError(strprintf(TranslateText("Unknown network specified in -onlynet: '%s'"), name));
            nets.insert(net);
        }
        // Networks that were not listed become unreachable: with just ipv4 given, all others are
        // switched off. Onion is decided separately below, whatever this loop did.
        for (int n = 0; n < NET_MAX; n++) {
            if (!nets.count(static_cast<Network>(n))) SetNetworkReachable(static_cast<Network>(n), false);
        }
    }

    const bool name_lookup = args.ReadBoolOption("-dns", DEFAULT_NAME_LOOKUP);
    const bool proxy_randomize = args.ReadBoolOption("-proxyrandomize", DEFAULT_PROXY_RANDOMIZE);
    // Onion addresses can be reached only through a proxy, so the network stays off until -proxy
    // or -onion supplies one.
    SetNetworkReachable(NET_ONION, false);
    const std::string proxy_arg = args.ReadStringOption("-proxy", "");
    if (!proxy_arg.empty() && proxy_arg != "0") {
        proxyType proxy;
        if (!ResolveProxy(proxy_arg, proxy, proxy_randomize, name_lookup)) {
            return ReportInitError(strprintf(TranslateText("Invalid -proxy address or hostname: '%s'"), proxy_arg));
        }
        // -proxy serves IPv4, IPv6, onion and name lookups together. The value "0" is treated like
        // an absent option.
        SetProxy(NET_IPV4, proxy);
        SetProxy(NET_IPV6, proxy);
        SetProxy(NET_ONION, proxy);
        ConfigureNameProxy(proxy);
        SetNetworkReachable(NET_ONION, true);
    }
    const std::string onion_arg = args.ReadStringOption("-onion", "");
    // Handled after -proxy so that it wins for the onion network: "0" switches the network off
    // again, and an address replaces the general proxy for it.
    if (!onion_arg.empty()) {
        if (onion_arg == "0") {
            SetNetworkReachable(NET_ONION, false);
        } else {
            proxyType proxy;
            if (!ResolveProxy(onion_arg, proxy, proxy_randomize, name_lookup)) {
                return ReportInitError(strprintf(TranslateText("Invalid -onion address or hostname: '%s'"), onion_arg));
            }
            SetProxy(NET_ONION, proxy);
            SetNetworkReachable(NET_ONION, true);
        }
    }

    g_listen = args.ReadBoolOption("-listen", DEFAULT_LISTEN);
    g_discover = args.ReadBoolOption("-discover", DEFAULT_DISCOVER);
    g_listen_port = static_cast<uint16_t>(args.ReadIntOption("-port", chainparams.GetDefaultPort()));
    g_advertise_loopback = args.ReadBoolOption("-addrmantest", false);

    for (const std::string& external : args.ReadOptionList("-externalip")) {
        CService addr;
        if (ResolveService(external, addr, ListenPort(), name_lookup) && addr.IsWellFormed()) {
            AddLocal(addr, LocalScore::Manual);
        } else {
            return ReportInitError(ResolveFailureMessage("externalip", external));
        }
    }

    if (args.HasOption("-asmap")) {
        fs::path asmap_path = fs::PathFromString(args.ReadStringOption("-asmap", ""));
        // -asmap without a value selects the default file name. Relative paths are taken from the
        // data directory, not from the working directory.
        if (asmap_path.empty()) asmap_path = fs::PathFromString("ip_asn.map");
        if (!asmap_path.is_absolute()) asmap_path = GetDataDirectory() / asmap_path;
        if (!fs::exists(asmap_path)) {
            return ReportInitError(strprintf(TranslateText("Could not find asmap file %s"), fs::PathToString(asmap_path)));
        }
        std::vector<bool> asmap = LoadAsmapFile(asmap_path);
        if (asmap.empty()) return ReportInitError(strprintf(TranslateText("Could not parse asmap file %s"), fs::PathToString(asmap_path)));
        // Computed before the map is moved away in the next line; a vector that has been moved
        // from no longer has dependable contents.
        const uint256 version = AsmapChecksum(asmap);
        node.connman->m_addr_manager.InstallAsmap(std::move(asmap));
        LogFormatted("Using asmap version %s for IP bucketing\n", version.ToText());
    } else {
        LogFormatted("Using /16 prefix for IP bucketing\n");
    }

    g_zmq_interface = CZMQNotificationInterface::FromOptions();
    if (g_zmq_interface) RegisterValidationInterface(g_zmq_interface.get());

    // The option counts in MiB: 500 becomes 524,288,000 bytes. Without the option the target is 0.
    const uint64_t upload_target =
        args.HasOption("-maxuploadtarget") ? static_cast<uint64_t>(args.ReadIntOption("-maxuploadtarget", DEFAULT_MAX_UPLOAD_TARGET)) * 1048576 : 0;

    fReindexRunning = args.ReadBoolOption("-reindex", false);
    // Without -reindex, a marker in the data directory shows that a wipe began and may not have
    // got as far as storing the reindex flag. The databases could look new, so the reindex is
    // started again.
    if (!fReindexRunning && fs::exists(ReindexMarkerPath())) {
        LogFormatted("%s found: a reindex stopped while it wiped the databases; reindexing again\n", fs::PathToString(ReindexMarkerPath()));
        fReindexRunning = true;
    }

    const CacheSizes cache_sizes = CalculateCacheSizes(args, settings.block_filter_types.size());
    LogCacheSizes(cache_sizes, settings.block_filter_types);

    if (!LoadChainWithRebuildOffer(node, cache_sizes)) return false;
    // A shutdown request during the load also gives true above, so the chain may not be loaded.
    // The steps after this need it.
    if (IsShutdownRequested()) {
        LogFormatted("Shutdown requested. Exiting.\n");
        return false;
    }

    ReadFeeEstimates(g_fee_estimator, FeeEstimatesPath());
    g_fee_estimates_loaded = true;

    if (args.ReadBoolOption("-txindex", DEFAULT_TXINDEX)) {
        // Created after the chain is loaded, since Start is handed the chainstate manager. During
        // a reindex the index database is wiped too and built again with the chain.
        g_txindex = std::make_unique<TxIndex>(cache_sizes.tx_index, false, fReindexRunning);
        g_txindex->Start(*node.chainman);
        node.txindex = g_txindex.get();
    }
    for (const BlockFilterType type : settings.block_filter_types) {
        StartFilterIndex(type, cache_sizes.filter_index, false, fReindexRunning);
        // Cannot be null: whether StartFilterIndex created the index or found one there, the
        // registry has an entry for this type.
        FindBlockFilterIndex(type)->Start(*node.chainman);
    }
    // These are plain pointers into the registry, which Shutdown clears before it destroys the
    // indexes.
    VisitFilterIndexes([&](BlockFilterIndex& index) { node.filter_indexes.push_back(&index); });

    for (const auto& client : node.chain_client_list) {
        if (!client->loadWalletFiles()) return false;
    }

    ServiceFlags local_services = settings.local_services;
    if (node.chainman->m_blockman.IsPruneMode()) {
        LogFormatted("Unsetting NODE_NETWORK on prune mode\n");
        // A pruned node no longer has the old blocks, so it must not announce the service that
        // promises the whole chain.
        local_services = ServiceFlags(local_services & ~NODE_NETWORK);
        // Left out during a reindex, when the chain is still being rebuilt from the block files.
        if (!fReindexRunning) {
            LOCK(g_chain_mutex);
            for (CChainState* chainstate : node.chainman->AllChainstates()) {
                g_node_ui.EmitInitMessage(TranslateText("Pruning blockstore...").translated);
                chainstate->PruneAndFlush();
            }
        }
    }
    // The largest int stands for a height that is never reached; such a chain announces neither
    // the witness nor the MWEB services.
    if (chainparams.GetConsensus().nSegwitHeight != std::numeric_limits<int>::max()) {
        local_services = ServiceFlags(local_services | NODE_WITNESS | NODE_MWEB_LIGHT_CLIENT | NODE_MWEB);
    }

    if (!HasEnoughDiskSpace(GetDataDirectory())) {
        return ReportInitError(strprintf(TranslateText("Error: Disk space is low for %s"), fs::PathToString(GetDataDirectory())));
    }
    // Tested on its own, as the blocks directory may lie on another disk than the data directory.
    if (!HasEnoughDiskSpace(GetBlocksDirectory())) {
        return ReportInitError(strprintf(TranslateText("Error: Disk space is low for %s"), fs::PathToString(GetBlocksDirectory())));
    }

    boost::signals2::connection genesis_hook;
    if (WITH_LOCK(g_chain_mutex, return node.chainman->ActiveChainstate().m_chain.Tip()) == nullptr) {
        // Connected before the import thread starts, so the first tip it connects cannot slip past
        // unnoticed.
        genesis_hook = g_node_ui.ConnectBlockTip(SignalGenesisSeen);
    } else {
        g_have_genesis = true;
    }

    const std::string block_notify = args.ReadStringOption("-blocknotify", "");
    if (!block_notify.empty()) {
        // The command is captured by value because the slot is called long after this function has
        // returned.
        g_node_ui.ConnectBlockTip([block_notify](SynchronizationState state, const CBlockIndex* pindex) {
            RunBlockNotifyCommand(block_notify, state, pindex);
        });
    }

    std::vector<fs::path> import_files;
    for (const std::string& file : args.ReadOptionList("-loadblock")) import_files.push_back(fs::PathFromString(file));
    ImportOptions import_options;
    import_options.stop_after_import = args.ReadBoolOption("-stopafterblockimport", DEFAULT_STOPAFTERBLOCKIMPORT);
    import_options.load_mempool = node.persist_mempool;
    // The lambda copies the file list and the options, which are locals here, and refers to node,
    // which must stay alive until Shutdown has joined the thread.
    g_import_thread = std::thread(RunNamedThread, "loadblk", [&node, import_files, import_options] {
        ThreadImport(*node.chainman, import_files, import_options);
    });

    {
        std::unique_lock<std::mutex> lock(g_genesis_wait_mutex);
        // A shutdown request does not notify this condition, so the wait wakes every half second
        // to look for one. The loop also takes care of spurious wake-ups.
        while (!g_have_genesis && !IsShutdownRequested()) {
            g_genesis_wait_condition.wait_for(lock, std::chrono::milliseconds(500));
        }
    }
    genesis_hook.disconnect();
    if (IsShutdownRequested()) return false;

    int chain_height;
    {
        LOCK(g_chain_mutex);
        LogFormatted("block tree size = %u\n", node.chainman->m_blockman.m_block_index.size());
        const CIndexChain& chain = node.chainman->ActiveChainstate().m_chain;
        chain_height = chain.Height();
        if (tip_info) {
            tip_info->block_height = chain_height;
            // Without a tip the genesis block's time is used, so the front end still gets a
            // sensible date.
            tip_info->block_time = chain.Tip() ? chain.Tip()->GetBlockTime() : chainparams.GenesisBlock().GetBlockTime();
            tip_info->verification_progress = EstimateVerificationProgress(chainparams.TxData(), chain.Tip());
            if (const CBlockIndex* best_header = node.chainman->BestHeader()) {
                tip_info->header_height = best_header->nHeight;
                tip_info->header_time = best_header->GetBlockTime();
            }
        }
    }
    LogFormatted("nBestHeight = %d\n", chain_height);

    Discover();
    if (args.ReadBoolOption("-upnp", DEFAULT_UPNP)) StartMapPort();

    CConnman::Options connman_options;
    // The local services and the chain height are passed on here, so both must be final by now.
    if (!FillConnmanOptions(node, settings, local_services, peer_logic, chain_height, upload_target, connman_options)) return false;
    // Connections start only now: once a peer is connected its messages go to peer_logic, which
    // works on the chain, the mempool and the ban list.
    if (!node.connman->Start(*node.scheduler, connman_options)) return false;

    // Until this call RPC clients get the warm-up status. It comes after the connection manager
    // has started, so the calls find a running node.
    SetRPCWarmupFinished();
    g_node_ui.EmitInitMessage(TranslateText("Done loading").translated);
    for (const auto& client : node.chain_client_list) client->start(*node.scheduler);
    BanMan* banman = node.banman.get();
    // Saves the ban list every 15 minutes. The task keeps a raw pointer, so Shutdown must join the
    // scheduler thread before it destroys the ban manager.
    node.scheduler->scheduleEvery([banman] { banman->WriteBanFile(); }, std::chrono::milliseconds{900000});
    RunStartupNotify(args);
    return true;
}

// Only asks the parts to stop and waits for none of them. It belongs before Shutdown, whose joins
// could wait for a long time on threads that were not told to stop.
void Interrupt(NodeContext& node)
{
    HttpServerStopIntake();
    InterruptHttpRpcFrontEnd();
    InterruptRpcServer();
    InterruptRestHandlers();
    InterruptTorController();
    InterruptPortMapping();
    // Null if start-up ended before creating it; the same holds for g_txindex below.
    if (node.connman) node.connman->InterruptAll();
    if (g_txindex) g_txindex->RequestInterrupt();
    VisitFilterIndexes([](BlockFilterIndex& index) { index.RequestInterrupt(); });
}

void Shutdown(NodeContext& node)
{
    static Mutex g_shutdown_guard_mutex;
    // A second caller that arrives while a shutdown is running returns at once and does not wait
    // for it.
    TRY_LOCK(g_shutdown_guard_mutex, lock_shutdown);
    if (!lock_shutdown) return;
    LogFormatted("%s: In progress...\n", "Shutdown");
    Assert(node.args);
    RenameCurrentThread("shutoff");
    if (node.mempool) node.mempool->BumpTransactionsUpdated(1);

    // The request front ends go first, so that no new call can reach the objects released below.
    StopHttpRpcFrontEnd();
    UnregisterRestHandlers();
    StopRPC();
    ShutdownHttpServer();

    // The wallets are flushed while the chain is still there. They are stopped only after the last
    // callbacks have been delivered.
    for (const auto& client : node.chain_client_list) client->flushWallets();
    StopPortMapping();

    // Unregisters the peer logic but keeps the object, since the threads joined below may still be
    // using it.
    if (node.peer_manager) StopPeerLogic(node);
    if (node.connman) {
        // The network threads are joined before g_chain_mutex is taken. A thread waiting for that
        // lock could otherwise never finish, and the join would hang.
        node.connman->JoinNetThreads();
        LOCK(g_chain_mutex);
        node.connman->ShutdownNodes();
    }
    StopTorController();

    // The scheduler is asked to stop before the import thread is joined, and the script check
    // workers stop last, because a thread still connecting blocks may be relying on them.
    if (node.scheduler) node.scheduler->RequestStop();
    if (g_import_thread.joinable()) g_import_thread.join();
    if (g_scheduler_thread.joinable()) g_scheduler_thread.join();
    StopScriptCheckWorkers();

    // The peer manager was created with references to the connection manager and the ban manager,
    // so it is destroyed before them.
    node.peer_manager.reset();
    node.connman.reset();
    node.banman.reset();

    // A mempool whose loading did not finish is not saved, as it would replace the complete file
    // with a part of it.
    if (node.mempool && node.mempool->IsLoadedFromDisk() && node.persist_mempool) {
        SaveMempoolToDisk(*node.mempool);
    }

    if (g_fee_estimates_loaded) {
        g_fee_estimator.DropUnconfirmed();
        if (!WriteFeeEstimates(g_fee_estimator, FeeEstimatesPath())) {
            LogFormatted("%s: Failed to write fee estimates to %s\n", "Shutdown", fs::PathToString(FeeEstimatesPath()));
        }
        g_fee_estimates_loaded = false;
    }

    const auto flush_chainstates = [&](bool drop_views) {
        LOCK(g_chain_mutex);
        for (CChainState* chainstate : node.chainman->AllChainstates()) {
            // A chainstate without a coins cache comes from a start-up that ended before
            // InitCoinsCache, or its views have been dropped; it has nothing to flush.
            if (!chainstate->m_coins_views || !chainstate->m_coins_views->m_cacheview) continue;
            chainstate->ForceFlushStateToDisk();
            if (drop_views) chainstate->m_coins_views.reset();
        }
    };
    // Flushing can itself queue notifications, so this first round runs while the indexes and
    // wallets can still receive them and keeps the views open.
    if (node.chainman) flush_chainstates(false);

    // The scheduler thread has been joined, so callbacks it left in the queue have to be run here.
    GetValidationSignals().DrainBackgroundCallbacks();

    // The borrowed pointers in the context are dropped before the indexes they point to are
    // destroyed.
    node.txindex = nullptr;
    node.filter_indexes.clear();
    if (g_txindex) {
        // The sync thread works on the index object, so it must have ended before the object goes.
        g_txindex->JoinSyncThread();
        g_txindex.reset();
    }
    VisitFilterIndexes([](BlockFilterIndex& index) { index.JoinSyncThread(); });
    DestroyFilterIndexes();

    if (node.chainman) {
        // The second round writes what changed since the first and then drops the coins views. The
        // block tree database is closed after it, because flushing the chainstate still needs it.
        flush_chainstates(true);
        LOCK(g_chain_mutex);
        g_block_tree_db.reset();
    }

    for (const auto& client : node.chain_client_list) client->stopWallets();

    if (g_zmq_interface) {
        // Unregistered before it is freed, so that no validation signal reaches a destroyed
        // object.
        DeregisterValidationInterface(g_zmq_interface.get());
        g_zmq_interface.reset();
    }

    node.chain_client_list.clear();
    node.wallet_client = nullptr;

    DeregisterAllValidationInterfaces();
    // The signals have to let go of the scheduler before node.scheduler is reset below.
    GetValidationSignals().DetachBackgroundSignalScheduler();

    g_ecc_verify_handle.reset();
    ShutdownSecp256k1Signing();

    node.mempool.reset();
    node.chainman = nullptr;
    node.scheduler.reset();

    try {
        // remove returns false when there is no file, as after a start-up that failed before
        // writing it, and throws on other errors; neither stops the shutdown. The path comes from
        // node.args, which is therefore cleared afterwards.
        if (!fs::remove(PidFilePath(*node.args))) {
            LogFormatted("%s: Unable to remove PID file: File does not exist\n", "Shutdown");
        }
    } catch (const fs::filesystem_error& e) {
        LogFormatted("%s: Unable to remove PID file: %s\n", "Shutdown", e.what());
    }
    node.args = nullptr;
    SetThreadExceptionHandler(nullptr);
    // The scope ends before the operations it installed are destroyed, and both last until now so
    // that the writes of the shutdown are covered by the test as well.
    g_disk_full_test_scope.reset();
    g_disk_full_test_ops.reset();
    LogFormatted("%s: done\n", "Shutdown");
}
