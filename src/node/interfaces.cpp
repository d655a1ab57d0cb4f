// The node and chain interfaces over the node's components.
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/walletclient.h>

#include <banman.h>
#include <chain.h>
#include <chainparams.h>
#include <init.h>
#include <init_logging.h>
#include <init_options.h>
#include <logging.h>
#include <mapport.h>
#include <net.h>
#include <net_processing.h>
#include <netbase.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/coin.h>
#include <node/context.h>
#include <node/fatal_error.h>
#include <node/transaction.h>
#include <node/ui_interface.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <policy/rbf.h>
#include <primitives/block.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <shutdown.h>
#include <sync.h>
#include <timedata.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/error.h>
#include <util/system.h>
#include <validation.h>
#include <validation_inputs.h>
#include <validationinterface.h>
#include <warnings.h>

#include <boost/signals2/connection.hpp>

#include <limits>
#include <utility>

namespace interfaces {
namespace {

// --- Chain interface ------------------------------------------------------------

/** Writes the requested facts of the entry; block data is read with the main lock released. */
bool FillFoundBlock(const CBlockIndex* index, const FoundBlock& block, DebugLock<decltype(g_chain_mutex)>& lock)
{
    // Callers pass their lookup result straight in, so null simply means "not found"; nothing the
    // caller asked for is written then.
    if (index == nullptr) return false;
    if (block.m_hash) *block.m_hash = index->GetBlockHash();
    if (block.m_height) *block.m_height = index->nHeight;
    if (block.m_time) *block.m_time = index->GetBlockTime();
    if (block.m_max_time) *block.m_max_time = index->GetBlockTimeMax();
    if (block.m_mtp_time) *block.m_mtp_time = index->GetMedianTimePast();
    if (block.m_data) {
        // Reading from disk is slow, so other threads may use the main lock meanwhile. The active
        // chain can therefore change before this returns, and callers must not rely on chain facts
        // they gathered before the call. The simple fields above are already written, so they stay
        // filled even if the read fails.
        lock.unlock();
        const bool read = ReadBlockFromDisk(*block.m_data, index, Params().GetConsensus());
        // Taken again before any return, because the callers go on using the lock: commonAncestor
        // fills three requests in a row under the same one.
        lock.lock();
        if (!read) {
            block.m_data->SetNull();
            // A block that cannot be read is not found: a caller that goes on with
            // an empty block would skip its transactions unnoticed.
            return false;
        }
    }
    return true;
}

// Translates validation events into the calls of Chain::Notifications. It passes on heights and
// hashes of interest rather than index entries, so a listener needs no access to the block index.
class NotificationsProxy : public CValidationInterface
{
public:
    explicit NotificationsProxy(std::shared_ptr<Chain::Notifications> notifications) : m_notifications(std::move(notifications)) {}
    virtual ~NotificationsProxy() = default;

    void TransactionAddedToMempool(const CTransactionRef& tx, uint64_t mempool_sequence) override
    {
        m_notifications->mempoolTransactionAccepted(tx, mempool_sequence);
    }
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t mempool_sequence) override
    {
        m_notifications->mempoolTransactionDropped(tx, reason, mempool_sequence);
    }
    void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* index) override
    {
        // The shared pointer is dereferenced here, so the listener receives the block but no share
        // in its ownership. The index entry is reduced to its height.
        m_notifications->blockConnected(*block, index->nHeight);
    }
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* index) override
    {
        m_notifications->blockRolledBack(*block, index->nHeight);
    }
    // All three arguments are dropped: the listener learns that the tip moved, not where to, and
    // has to ask for the new tip itself.
    void UpdatedBlockTip(const CBlockIndex*, const CBlockIndex*, bool) override { m_notifications->chainTipChanged(); }
    void ChainStateFlushed(const CBlockLocator& locator) override { m_notifications->chainStateSaved(locator); }

    std::shared_ptr<Chain::Notifications> m_notifications;
};

// Ties a subscription to the life of this object: the constructor registers the proxy, and
// disconnect or the destructor removes it.
class NotificationsHandlerImpl : public Handler
{
public:
    explicit NotificationsHandlerImpl(std::shared_ptr<Chain::Notifications> notifications)
        : m_proxy(std::make_shared<NotificationsProxy>(std::move(notifications)))
    {
        RegisterValidationInterfaceShared(m_proxy);
    }
    ~NotificationsHandlerImpl() override { disconnect(); }
    void disconnect() override
    {
        // The pointer doubles as the "still registered" mark. An explicit disconnect followed by
        // the destructor therefore deregisters once, and the second call does nothing.
        if (m_proxy) {
            DeregisterValidationInterfaceShared(m_proxy);
            m_proxy.reset();
        }
    }

    std::shared_ptr<NotificationsProxy> m_proxy;
};

// Publishes a command in the RPC table for as long as this object lives. The table is given the
// address of the member copy, not of the caller's record, so the object must stay at one address
// until disconnect has run.
class RpcHandlerImpl : public Handler
{
public:
    // The command is copied, but m_wrapped_command still points at the caller's original, whose
    // executor does the work. That original must outlive the registration.
    explicit RpcHandlerImpl(const CRPCCommand& command) : m_command(command), m_wrapped_command(&command)
    {
        m_command.executor = [this](const JSONRPCRequest& request, UniValue& result, bool last_handler) {
            // After disconnect the pointer is null and the call is declined with false instead of
            // reaching the original command.
            if (!m_wrapped_command) return false;
            try {
                return m_wrapped_command->executor(request, result, last_handler);
            } catch (const UniValue& e) {
                // A wallet that is not found lets the next record of the name try.
                const UniValue& code = e["code"];
                // The type is tested before get_int, which throws on a value that is not a number.
                // With two records under one name, the first one's RPC_WALLET_NOT_FOUND becomes
                // false and the second is tried; if the second, being last, fails the same way,
                // the error goes out to the caller unchanged.
                if (code.isNum() && code.get_int() == RPC_WALLET_NOT_FOUND && !last_handler) return false;
                throw;
            }
        };
        g_rpc_table.appendCommand(m_command.name, &m_command);
    }
    ~RpcHandlerImpl() override { disconnect(); }
    void disconnect() final
    {
        if (m_wrapped_command) {
            // Cleared before the table entry is removed, so the executor already declines calls
            // while the entry is still listed. It also makes a repeated disconnect harmless.
            m_wrapped_command = nullptr;
            g_rpc_table.unregisterCommand(m_command.name, &m_command);
        }
    }

    CRPCCommand m_command;
    const CRPCCommand* m_wrapped_command;
};

// Answers chain clients from the components in NodeContext, which are looked up at each call
// because start-up and shutdown fill and empty them. Mempool queries have an answer for a node
// without a pool, while chain queries assert that a chainstate manager is set. Where both locks
// are needed, the main chain lock comes before the pool lock.
class ChainImpl : public Chain
{
public:
    explicit ChainImpl(NodeContext& node) : m_node(node) {}

    CChainState& active() { return Assert(m_node.chainman)->ActiveChainstate(); }
    CIndexChain& chain() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) { return active().m_chain; }
    //! The mempool's relay policy; the defaults while the node runs without a mempool.
    PolicyOptions Policy() const { return m_node.mempool ? m_node.mempool->Policy() : PolicyOptions{}; }
    // Searches the whole block index, side branches included, and gives null for an unknown hash.
    // Callers that need a block of the active chain must check that separately, as heightOfBlock
    // does.
    CBlockIndex* lookup(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
    {
        return Assert(m_node.chainman)->m_blockman.Lookup(hash);
    }

    std::optional<int> tipHeight() override
    {
        LOCK(g_chain_mutex);
        const int height = chain().Height();
        // An empty chain has a negative height, which is turned into an empty optional so that
        // callers cannot mistake it for a real one.
        if (height >= 0) return height;
        return std::nullopt;
    }
    std::optional<int> heightOfBlock(const uint256& hash) override
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* index = lookup(hash);
        // A block that is known but lies on a side branch has no height here, although findBlock
        // would still report it.
        if (index && chain().Contains(index)) return index->nHeight;
        return std::nullopt;
    }
    uint256 getBlockHash(int height) override
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* index = chain()[height];
        // A height outside the active chain is a caller's error: the check throws an exception
        // instead of ending the process, and keeps the next line from dereferencing null.
        CHECK_NONFATAL(index != nullptr);
        return index->GetBlockHash();
    }
    bool blockDataOnDisk(int height) override
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* index = chain()[height];
        // A height beyond the tip gives null and hence false. The entry must have both its data
        // flag and a transaction count above zero.
        return index && (index->nStatus & BLOCK_HAVE_DATA) && index->nTx > 0;
    }
    std::optional<int> firstBlockAtOrAfter(int64_t min_time, int min_height, uint256* hash) override
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* index = chain().FirstBlockAtOrAfter(min_time, min_height);
        if (!index) return std::nullopt;
        // The hash is written just when a block was found; otherwise the caller's variable keeps
        // its old value.
        if (hash) *hash = index->GetBlockHash();
        return index->nHeight;
    }
    CBlockLocator tipLocator() override
    {
        LOCK(g_chain_mutex);
        return chain().BuildLocator();
    }
    std::optional<int> locatorForkHeight(const CBlockLocator& locator) override
    {
        LOCK(g_chain_mutex);
        if (const CBlockIndex* fork = FindForkByLocator(chain(), locator)) return fork->nHeight;
        return std::nullopt;
    }
    bool txIsFinal(const CTransaction& tx) override
    {
        LOCK(g_chain_mutex);
        return CheckTxFinalAtTip(chain(), tx, -1);
    }
    bool findBlock(const uint256& hash, const FoundBlock& block) override
    {
        // A named lock object is needed here, unlike the plain LOCK elsewhere, because
        // FillFoundBlock releases and retakes it around the disk read.
        WAIT_LOCK(g_chain_mutex, lock);
        return FillFoundBlock(lookup(hash), block, lock);
    }
    bool lookupFirstBlockAfter(int64_t min_time, int min_height, const FoundBlock& block) override
    {
        WAIT_LOCK(g_chain_mutex, lock);
        return FillFoundBlock(chain().FirstBlockAtOrAfter(min_time, min_height), block, lock);
    }
    bool lookupNextBlock(const uint256& block_hash, int block_height, const FoundBlock& next, bool* reorg) override
    {
        WAIT_LOCK(g_chain_mutex, lock);
        const CBlockIndex* block = chain()[block_height];
        // The given block counts only if it still stands at its height in the active chain.
        // Suppose the caller asks for the successor of block A at height 100: if another block is
        // now at 100, reorg becomes true and the result false.
        if (block && block->GetBlockHash() != block_hash) block = nullptr;
        if (reorg) *reorg = !block;
        // At the tip there is no entry at block_height + 1, so the result is false while reorg is
        // false too. That is how a caller tells "no next block yet" from "your block was
        // replaced".
        return FillFoundBlock(block ? chain()[block_height + 1] : nullptr, next, lock);
    }
    bool findAncestorByHeight(const uint256& block_hash, int ancestor_height, const FoundBlock& ancestor) override
    {
        WAIT_LOCK(g_chain_mutex, lock);
        const CBlockIndex* block = lookup(block_hash);
        // Follows the parents of the given block, not the active chain, so the answer is right for
        // a block on a side branch as well.
        return FillFoundBlock(block ? block->GetAncestor(ancestor_height) : nullptr, ancestor, lock);
    }
    bool ancestorOfBlock(const uint256& block_hash, const uint256& ancestor_hash, const FoundBlock& ancestor) override
    {
        WAIT_LOCK(g_chain_mutex, lock);
        const CBlockIndex* block = lookup(block_hash);
        const CBlockIndex* found = lookup(ancestor_hash);
        // The candidate is an ancestor only if the block's own branch has that very entry at that
        // height. A candidate higher than the block fails the comparison, and a block passes as
        // its own ancestor.
        if (block && found && block->GetAncestor(found->nHeight) != found) found = nullptr;
        return FillFoundBlock(found, ancestor, lock);
    }
    bool commonAncestor(const uint256& block_hash1, const uint256& block_hash2, const FoundBlock& ancestor, const FoundBlock& block1,
                        const FoundBlock& block2) override
    {
        WAIT_LOCK(g_chain_mutex, lock);
        const CBlockIndex* index1 = lookup(block_hash1);
        const CBlockIndex* index2 = lookup(block_hash2);
        // If either hash is unknown there is no common ancestor, but the block that is known is
        // still filled in below.
        const CBlockIndex* common = index1 && index2 ? LastCommonAncestor(index1, index2) : nullptr;
        // Each request is filled on its own, so a caller learns what is known.
        const bool found_ancestor = FillFoundBlock(common, ancestor, lock);
        const bool found1 = FillFoundBlock(index1, block1, lock);
        const bool found2 = FillFoundBlock(index2, block2, lock);
        // The three results are kept in variables first, because chaining the calls with && would
        // skip the later fills after one failure. True needs all three, so a caller that gets
        // false may still find some of its fields written.
        return found_ancestor && found1 && found2;
    }
    void fetchCoins(std::map<COutPoint, Coin>& coins) override { FindCoins(m_node, coins); }
    double progressAtBlock(const uint256& block_hash) override
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* index = lookup(block_hash);
        // An unknown block counts as no progress rather than as an error.
        return index ? EstimateVerificationProgress(Params().TxData(), index) : 0;
    }
    // Tells whether block data is present without a gap from min_height up to the block, or up to
    // max_height when that is lower. For a block at 100 with limits 50 and 80, the walk starts at
    // 80 and succeeds on reaching 50; an entry without data at 60 ends it with false.
    bool blocksAvailable(const uint256& block_hash, int min_height, std::optional<int> max_height) override
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* block = lookup(block_hash);
        if (!block) return false;
        // Jumps down on the block's own branch, so entries above the limit are not examined. A
        // limit above the block's height leaves the start where it is.
        if (max_height && block->nHeight >= *max_height) block = block->GetAncestor(*max_height);
        for (; block && (block->nStatus & BLOCK_HAVE_DATA); block = block->pprev) {
            // The second test ends the walk at the genesis block, which has no parent, so a
            // negative min_height can still succeed. The loop condition has already established
            // that this entry has its data.
            if (block->nHeight <= min_height || !block->pprev) return true;
        }
        return false;
    }
    RbfState replaceabilityOf(const CTransaction& tx) override
    {
        // With no pool to search for unconfirmed ancestors, the state is judged from the
        // transaction alone.
        if (!m_node.mempool) return GetRbfStateNoMempool(tx);
        LOCK(m_node.mempool->m_pool_mutex);
        return GetRbfState(tx, *m_node.mempool);
    }
    bool txHasMempoolChildren(const uint256& txid) override
    {
        if (!m_node.mempool) return false;
        LOCK(m_node.mempool->m_pool_mutex);
        const auto it = m_node.mempool->FindIter(txid);
        // The descendant count includes the transaction itself, so 1 means no children and 2 or
        // more means at least one. A transaction not in the pool gives false.
        return it && (*it)->GetCountWithDescendants() > 1;
    }
    bool isInMempool(const uint256& txid) override { return m_node.mempool && m_node.mempool->ContainsTx(txid); }
    bool relayTransaction(const CTransactionRef& tx, const CAmount& max_tx_fee, bool relay, std::string& err_string) override
    {
        if (!m_node.mempool) {
            err_string = TransactionErrorString(TransactionError::P2P_DISABLED).original;
            return false;
        }
        const TransactionError result = BroadcastTransaction(m_node, tx, err_string, max_tx_fee, relay, /*wait_callback=*/false);
        // The broadcast may leave a more exact text, which is kept; the general text for the error
        // code fills in only when there is none.
        if (result != TransactionError::OK && err_string.empty()) err_string = TransactionErrorString(result).original;
        return result == TransactionError::OK;
    }
    void mempoolAncestry(const uint256& txid, size_t& ancestors, size_t& descendants) override
    {
        // Both outputs are set before the pool is looked at, so the caller never reads
        // uninitialized values when the node has no mempool.
        ancestors = descendants = 0;
        if (!m_node.mempool) return;
        const auto [a, d] = m_node.mempool->AncestryCounts(txid);
        ancestors = a;
        descendants = d;
    }
    void packageLimitsFromArgs(unsigned int& limit_ancestor_count, unsigned int& limit_descendant_count) override
    {
        const PolicyOptions policy = Policy();
        // Clamps before narrowing, since a plain cast would wrap. With a 32-bit unsigned int, a
        // configured limit of 5000000000 becomes 4294967295 here instead of 705032704.
        limit_ancestor_count = static_cast<unsigned int>(std::min<uint64_t>(policy.ancestor_count, std::numeric_limits<unsigned int>::max()));
        limit_descendant_count = static_cast<unsigned int>(std::min<uint64_t>(policy.descendant_count, std::numeric_limits<unsigned int>::max()));
    }
    bool fitsChainLimits(const CTransactionRef& tx) override
    {
        // Without a pool there are no limits to break.
        if (!m_node.mempool) return true;
        // A throwaway entry with zeros for the pool-related values: it exists just to be measured
        // against the limits and is not added to the pool. The collected ancestors and the error
        // text are discarded too, leaving the yes or no.
        const CTxMemPoolEntry entry(tx, 0, 0, 0, false, 0, LockPoints());
        const PolicyOptions& policy = m_node.mempool->Policy();
        std::string unused_error;
        CTxMemPool::setEntries ancestors;
        LOCK(m_node.mempool->m_pool_mutex);
        return m_node.mempool->CollectAncestors(entry, ancestors, policy.ancestor_count, policy.ancestor_size, policy.descendant_count,
                                                policy.descendant_size,
                                                unused_error);
    }
    CFeeRate feeEstimate(int num_blocks, bool conservative, FeeEstimateCalc* calc) override
    {
        return g_fee_estimator.estimateSmartFeeRate(num_blocks, calc, conservative);
    }
    unsigned int feeEstimateMaxTarget() override { return g_fee_estimator.HighestTargetTracked(FeeEstimateHorizon::LONG_HALFLIFE); }
    CFeeRate mempoolFloorFee() override
    {
        if (!m_node.mempool) return {};
        // The pool's size limit is handed over because the rolling minimum depends on how full the
        // pool is relative to it.
        return m_node.mempool->RollingMinFee(m_node.mempool->Policy().max_pool_bytes);
    }
    CFeeRate relayFloorFee() override { return Policy().min_relay_fee; }
    CFeeRate incrementalRelayFee() override { return Policy().incremental_relay_fee; }
    CFeeRate dustThresholdFee() override { return Policy().dust_relay_fee; }
    bool blocksPruned() override
    {
        LOCK(g_chain_mutex);
        return fHavePruned;
    }
    // Import, reindexing and initial download each rule out broadcasting on their own; all three
    // must be over.
    bool canBroadcast() override { return !fImporting && !fReindexRunning && !active().InInitialDownload(); }
    bool inInitialSync() override { return active().InInitialDownload(); }
    bool isStopRequested() override { return IsShutdownRequested(); }
    int64_t networkTime() override { return NetworkAdjustedTime(); }
    void postInitMessage(const std::string& message) override { g_node_ui.EmitInitMessage(message); }
    void postInitWarning(const bilingual_str& warning) override { ReportInitWarning(warning); }
    void postInitError(const bilingual_str& error) override { ReportInitError(error); }
    void fatalError(const std::string& message) override { FatalNodeError(message); }
    void postProgress(const std::string& title, int progress, bool resume_possible) override
    {
        EmitProgress(title, progress, resume_possible);
    }
    std::unique_ptr<Handler> subscribeNotifications(std::shared_ptr<Notifications> notifications) override
    {
        return std::make_unique<NotificationsHandlerImpl>(std::move(notifications));
    }
    void awaitNotificationsIfTipMoved(const uint256& old_tip) override
    {
        // A null old_tip means the caller has no tip to compare, so it always waits for the queue.
        if (!old_tip.IsNull()) {
            LOCK(g_chain_mutex);
            // An empty chain has no tip to compare with: wait as for a moved tip.
            const CBlockIndex* tip = chain().Tip();
            // An unchanged tip lets the caller go on at once. Otherwise the block ends first and
            // releases the main lock, which must not be held while waiting: a queued callback that
            // needs it could never finish.
            if (tip && old_tip == tip->GetBlockHash()) return;
        }
        SyncWithValidationInterfaceQueue();
    }
    std::unique_ptr<Handler> registerRpc(const CRPCCommand& command) override { return std::make_unique<RpcHandlerImpl>(command); }
    bool deprecatedRpcAllowed(const std::string& method) override { return DeprecatedRpcAllowed(method); }
    void scheduleRpcTimer(const std::string& name, std::function<void()> fn, int64_t seconds) override
    {
        ScheduleRpcTimer(name, std::move(fn), seconds);
    }
    int rpcTxSerializeFlags() override { return RpcTxSerializeFlags(); }
    UniValue readSetting(const std::string& name) override
    {
        return g_option_manager.WithSettingsLocked([&](const util::Settings& settings) -> UniValue {
            const auto it = settings.rw_settings.find(name);
            // A missing setting reads as a null value, which matches writeSetting, where writing
            // null erases the entry.
            return it == settings.rw_settings.end() ? UniValue() : it->second;
        });
    }
    bool writeSetting(const std::string& name, const UniValue& value) override
    {
        g_option_manager.WithSettingsLocked([&](util::Settings& settings) {
            if (value.isNull()) {
                settings.rw_settings.erase(name);
            } else {
                settings.rw_settings[name] = value;
            }
        });
        // Called after the locked change above has ended. The result reports whether the file was
        // saved; on false, this method does not put the old value back into the map.
        return g_option_manager.SaveSettingsFile();
    }
    void replayMempoolTxs(Notifications& notifications) override
    {
        if (!m_node.mempool) return;
        // Both locks stay held for the whole replay, so the pool cannot change between two
        // entries. The listener's callback runs under them and must respect that lock order.
        LOCK2(g_chain_mutex, m_node.mempool->m_pool_mutex);
        // These are not new arrivals, so each one is reported with sequence number 0 instead of a
        // real mempool sequence.
        for (const CTxMemPoolEntry& entry : m_node.mempool->mapTx) notifications.mempoolTransactionAccepted(entry.GetSharedTx(), 0);
    }

    NodeContext& m_node;
};

// --- Node interface -------------------------------------------------------------

class NodeImpl : public Node
{
public:
    // Goes through attachContext so that the context pointer and the RPC request context are set
    // together. A null context is accepted and can be replaced later.
    explicit NodeImpl(NodeContext* context) { attachContext(context); }

    void initLogging() override { InitLogging(*Assert(Assert(m_context)->args)); }
    void initParameterInteraction() override { InitParameterInteraction(*Assert(Assert(m_context)->args)); }
    bilingual_str currentWarnings() override { return CollectWarnings(true); }
    uint32_t enabledLogCategories() override { return GetProcessLogger().GetCategoryMask(); }
    bool runBaseInit() override
    {
        // The steps run from left to right and stop at the first failure, so the data directory is
        // locked only after the options were accepted and the self-tests passed.
        // m_startup_settings is filled on the way, which is why this must run before runMainInit.
        return BasicProcessSetup(g_option_manager) && ValidateAndApplyArgs(g_option_manager, m_startup_settings) && RunStartupSelfTests() &&
               LockDataDirForInit() && AttachNodeInterfaces(*m_context);
    }
    bool runMainInit(BlockAndHeaderTipInfo* tip_info) override
    {
        return AppInitMain(m_request_context, *m_context, m_startup_settings, tip_info);
    }
    void runShutdown() override
    {
        // Interrupt comes first: it tells the threads to stop, so that Shutdown does not wait for
        // work that nobody has ended.
        Interrupt(*m_context);
        Shutdown(*m_context);
    }
    void requestStop() override
    {
        // Just asks for the stop; taking the node apart is left to runShutdown. The RPC server is
        // ended here already, but only if the start-up settings had it enabled.
        RequestShutdown();
        if (m_startup_settings.rpc_server) {
            InterruptRpcServer();
            StopRPC();
        }
    }
    bool isStopRequested() override { return IsShutdownRequested(); }
    void setPortMapping(bool use_upnp) override
    {
        if (use_upnp) {
            StartMapPort();
        } else {
            InterruptPortMapping();
            StopPortMapping();
        }
    }
    bool proxyFor(Network net, proxyType& proxy_info) override { return GetProxy(net, proxy_info); }
    size_t peerCount(unsigned int flags) override
    {
        return m_context->connman ? m_context->connman->CountNodes(static_cast<CConnman::NumConnections>(flags)) : 0;
    }
    bool peerStatsList(PeerStatsList& stats) override
    {
        // Cleared before the first return, so a false result leaves an empty list and not the rows
        // of an earlier call.
        stats.clear();
        if (!m_context->connman) return false;
        std::vector<CNodeSnapshot> snapshots;
        m_context->connman->SnapshotNodes(snapshots);
        stats.reserve(snapshots.size());
        for (CNodeSnapshot& snapshot : snapshots) {
            // Each row starts with false and empty sync statistics, which stay in place if the
            // second pass below is skipped.
            stats.emplace_back(std::move(snapshot), false, CPeerSyncStats());
        }
        // Only tries the lock, so a caller that refreshes often is not blocked during long
        // validation work. If the lock is busy the peers are still listed and the call returns
        // true, with the flag false in each row.
        TRY_LOCK(g_chain_mutex, locked);
        if (locked && m_context->peer_manager) {
            for (auto& row : stats) {
                std::get<1>(row) = m_context->peer_manager->GetPeerSyncStats(std::get<0>(row).nodeid, std::get<2>(row));
            }
        }
        return true;
    }
    bool bannedEntries(banmap_t& banmap) override
    {
        if (!m_context->banman) return false;
        m_context->banman->CopyBanMap(banmap);
        return true;
    }
    bool banNetAddr(const CNetAddr& net_addr, int64_t ban_time_offset) override
    {
        if (!m_context->banman) return false;
        m_context->banman->BanAddress(net_addr, ban_time_offset);
        return true;
    }
    bool unbanSubnet(const CSubNet& ip) override
    {
        if (!m_context->banman) return false;
        m_context->banman->LiftSubnetBan(ip);
        return true;
    }
    bool dropPeerByAddr(const CNetAddr& net_addr) override
    {
        return m_context->connman && m_context->connman->DisconnectAddress(net_addr);
    }
    bool dropPeerById(int64_t id) override { return m_context->connman && m_context->connman->DisconnectById(id); }
    int64_t receivedBytesTotal() override { return m_context->connman ? m_context->connman->BytesReceivedTotal() : 0; }
    int64_t sentBytesTotal() override { return m_context->connman ? m_context->connman->BytesSentTotal() : 0; }
    size_t mempoolTxCount() override { return m_context->mempool ? m_context->mempool->EntryCount() : 0; }
    size_t mempoolMemoryUsage() override { return m_context->mempool ? m_context->mempool->MemoryUsage() : 0; }
    bool headerTipInfo(int& height, int64_t& block_time) override
    {
        if (!m_context->chainman) return false;
        LOCK(g_chain_mutex);
        const CBlockIndex* best_header = m_context->chainman->BestHeader();
        // On false neither output is touched, so the caller has to check the result before using
        // them.
        if (!best_header) return false;
        height = best_header->nHeight;
        block_time = best_header->GetBlockTime();
        return true;
    }
    int blockCount() override
    {
        LOCK(g_chain_mutex);
        return chain().Height();
    }
    uint256 tipBlockHash() override
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* tip = chain().Tip();
        // Before any block is connected the genesis block stands in for the tip, so callers always
        // get a usable hash. tipBlockTime falls back in the same way.
        return tip ? tip->GetBlockHash() : Params().GenesisBlock().GetHash();
    }
    int64_t tipBlockTime() override
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* tip = chain().Tip();
        return tip ? tip->GetBlockTime() : Params().GenesisBlock().GetBlockTime();
    }
    double syncProgressEstimate() override
    {
        // Just the tip pointer is fetched under the lock; the estimate is computed after its
        // release.
        const CBlockIndex* tip = WITH_LOCK(g_chain_mutex, return chain().Tip());
        return tip ? EstimateVerificationProgress(Params().TxData(), tip) : 0;
    }
    bool inInitialSync() override { return active().InInitialDownload(); }
    bool mwebActiveAtTip() override { return active().IsMwebActiveAtTip(); }
    bool isReindexRunning() override { return fReindexRunning; }
    bool isImportRunning() override { return fImporting; }
    void setP2PActive(bool active) override
    {
        if (m_context->connman) m_context->connman->SetNetworkActive(active);
    }
    bool isP2PActive() override { return m_context->connman && m_context->connman->IsNetworkActive(); }
    std::string announcedUserAgent() override
    {
        return m_context && m_context->peer_manager ? m_context->peer_manager->GetOptions().user_agent : std::string();
    }
    CFeeRate smartFeeEstimate(int num_blocks, bool conservative, int* returned_target) override
    {
        // A local record is always passed to the estimator, so the target it settled on can be
        // handed back even though the caller's pointer is optional.
        FeeEstimateCalc calc;
        const CFeeRate rate = g_fee_estimator.estimateSmartFeeRate(num_blocks, &calc, conservative);
        if (returned_target) *returned_target = calc.returnedTarget;
        return rate;
    }
    CFeeRate dustRelayFeeRate() override
    {
        return m_context && m_context->mempool ? m_context->mempool->Policy().dust_relay_fee : PolicyOptions{}.dust_relay_fee;
    }
    UniValue runRpc(const std::string& command, const UniValue& params, const std::string& uri) override
    {
        // Built on the same context reference that attachContext maintains, so handlers find the
        // node as they would for a remote request. Dispatch uses the shared table, which also
        // holds the commands added through registerRpc.
        JSONRPCRequest req(m_request_context);
        req.m_params = params;
        req.m_method = command;
        req.m_uri = uri;
        return g_rpc_table.dispatch(req);
    }
    std::vector<std::string> rpcCommandNames() override { return g_rpc_table.commandNames(); }
    void rpcTimerFactoryIfNone(RPCTimerInterface* iface) override { InstallRpcTimerFactoryIfNone(iface); }
    void rpcTimerFactoryRemove(RPCTimerInterface* iface) override { RemoveRpcTimerFactory(iface); }
    bool unspentOutputFor(const OutputIndex& index, CTxOutput& output) override
    {
        LOCK(g_chain_mutex);
        CCoinsViewCache& view = active().CoinsTip();
        if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) {
            Coin coin;
            // An entry can be present yet already spent, so both conditions are tested; output is
            // left alone in either case.
            if (!view.ReadCoin(*outpoint, coin) || coin.IsSpent()) return false;
            output = CTxOutput(*outpoint, coin.out);
            return true;
        }
        // The index is not an outpoint, so it must hold an MWEB output hash; std::get would throw
        // for anything else. Here mere presence in the view is enough, and the result carries the
        // output's id without amount or script.
        const mw::Hash& output_id = std::get<mw::Hash>(index);
        if (!view.HaveCoin(index)) return false;
        output = CTxOutput(output_id);
        return true;
    }
    // Callers must know that a wallet client exists, because the assertion fails without one.
    // berkeleyVersionText, by contrast, returns an empty string.
    WalletClient& walletClient() override { return *Assert(m_context->wallet_client); }
    std::string berkeleyVersionText() override
    {
        return m_context->wallet_client ? m_context->wallet_client->berkeleyVersionText() : std::string();
    }

    std::unique_ptr<Handler> onInitMessage(InitMessageFn fn) override { return MakeSignalHandler(g_node_ui.ConnectInitMessage(fn)); }
    std::unique_ptr<Handler> onMessageBox(MessageBoxFn fn) override { return MakeSignalHandler(g_node_ui.ConnectMessageBox(fn)); }
    std::unique_ptr<Handler> onQuestion(QuestionFn fn) override { return MakeSignalHandler(g_node_ui.ConnectQuestion(fn)); }
    std::unique_ptr<Handler> onProgress(ProgressFn fn) override { return MakeSignalHandler(g_node_ui.ConnectProgress(fn)); }
    std::unique_ptr<Handler> onPeerCountChanged(PeerCountChangedFn fn) override
    {
        return MakeSignalHandler(g_node_ui.ConnectPeerCountChanged(fn));
    }
    std::unique_ptr<Handler> onP2PActiveChanged(P2PActiveChangedFn fn) override
    {
        return MakeSignalHandler(g_node_ui.ConnectP2PActiveChanged(fn));
    }
    std::unique_ptr<Handler> onWarningsChanged(WarningsChangedFn fn) override
    {
        return MakeSignalHandler(g_node_ui.ConnectWarningsChanged(fn));
    }
    std::unique_ptr<Handler> onBanListChanged(BanListChangedFn fn) override
    {
        return MakeSignalHandler(g_node_ui.ConnectBanListChanged(fn));
    }
    std::unique_ptr<Handler> handleNotifyBlockTip(TipFn fn) override
    {
        // The callback is captured by value because the connection outlives this call. The index
        // entry is flattened into a BlockTip, so the receiver gets plain values and no pointer
        // into the block index.
        return MakeSignalHandler(g_node_ui.ConnectBlockTip([fn](SynchronizationState state, const CBlockIndex* block) {
            fn(state, BlockTip{block->nHeight, block->GetBlockTime(), block->GetBlockHash()},
               EstimateVerificationProgress(Params().TxData(), block));
        }));
    }
    std::unique_ptr<Handler> handleNotifyHeaderTip(TipFn fn) override
    {
        return MakeSignalHandler(g_node_ui.ConnectHeaderTip([fn](SynchronizationState state, const CBlockIndex* block) {
            // Progress is passed as 0, since a header alone says nothing about verified blocks;
            // receivers should not show it as real progress.
            fn(state, BlockTip{block->nHeight, block->GetBlockTime(), block->GetBlockHash()}, 0);
        }));
    }
    NodeContext* nodeContext() override { return m_context; }
    void attachContext(NodeContext* context) override
    {
        // The pointer and the request reference must change together, or RPC calls made through
        // runRpc would reach a different node than the direct methods. Null detaches both.
        m_context = context;
        if (context) {
            m_request_context.Set(*context);
        } else {
            m_request_context.Clear();
        }
    }

    CChainState& active() { return Assert(m_context->chainman)->ActiveChainstate(); }
    CIndexChain& chain() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) { return active().m_chain; }

    NodeContext* m_context{nullptr};
    util::Ref m_request_context;
    //! What runBaseInit's option checks derived, for runMainInit.
    StartupSettings m_startup_settings;
};

} // namespace

// The interface keeps a reference to the node context, which must therefore outlive it.
std::unique_ptr<Chain> MakeChainInterface(NodeContext& node) { return std::make_unique<ChainImpl>(node); }
std::unique_ptr<Node> MakeNodeInterface(NodeContext* context) { return std::make_unique<NodeImpl>(context); }

} // namespace interfaces
