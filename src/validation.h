// Chainstates and the chainstate manager: the active chain, its coins views,
// candidate tips, the initial-download latch, subsidy and deployment queries,
// block acceptance, best-chain activation, loading and verifying the chain at
// start-up, and undoing a connected block on a coins view.
#ifndef VORN_VALIDATION_H
#define VORN_VALIDATION_H

#include <amount.h>
#include <arith_uint256.h>
#include <primitives/transaction.h>
#include <chain.h>
#include <coins.h>
#include <consensus/rules.h>
#include <flatfile.h>
#include <node/blockmanager.h>
#include <node/blockreadahead.h>
#include <policy/policy.h>
#include <sync.h>
#include <txdb.h>
#include <uint256.h>
#include <versionbits.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ArgsManager;
class BlockValidationState;
class CBlock;
class CBlockHeader;
class CChainParams;
class CTxMemPool;
class BlockUndoData;
class ChainstateManager;
class DisconnectedBlockTransactions;
class BlockPipeline;
struct ChainTxStats;
namespace Consensus {
struct Params;
} // namespace Consensus
namespace mw {
class Header;
} // namespace mw

//! -maxtipage default, seconds.
static constexpr int64_t DEFAULT_MAX_TIP_AGE = 24 * 60 * 60;
//! -stopatheight default: never stop.
static constexpr int64_t DEFAULT_STOPATHEIGHT = 0;
//! -checkblocks and -checklevel defaults of the start-up verification.
static constexpr int DEFAULT_CHECKBLOCKS = 24;
static constexpr int DEFAULT_CHECKLEVEL = 3;
//! An unrequested block further than this above the active tip is not stored.
static constexpr int MAX_UNREQUESTED_BLOCKS_AHEAD = 288;
//! Blocks connected per batch before activation looks at the chain again.
static constexpr int MAX_BLOCKS_PER_ACTIVATION_STEP = 32;
/** Blocks read from disk ahead of the one being prepared while a block connects. */
static constexpr int READ_AHEAD_BLOCKS = 8;
/** Threads reading them. */
static constexpr int READ_AHEAD_THREADS = 2;
//! Activation first waits for the validation event queue when more events than this are pending.
static constexpr uint64_t MAX_PENDING_VALIDATION_EVENTS = 10;
//! Memory measure of the transactions of disconnected blocks kept for the mempool.
static constexpr uint64_t MAX_DISCONNECTED_TX_POOL_SIZE = 20000000;
//! An invalidation returns the transactions of at most this many disconnected blocks to the mempool.
static constexpr int MAX_INVALIDATE_READD_BLOCKS = 10;
//! The consistency check walks the whole block index at most once per (index size / this) calls.
static constexpr size_t BLOCK_INDEX_WALK_RATE = 16;

/** The chain manager's options, read once at start-up (ValidateAndApplyArgs) and handed over by AppInitMain. */
struct ChainstateManagerOptions {
    //! -minimumchainwork: least chain work a tip needs to end initial download.
    arith_uint256 minimum_chain_work{};
    //! -maxtipage: a tip older than this many seconds keeps the node in initial download.
    int64_t max_tip_age{DEFAULT_MAX_TIP_AGE};
    //! -assumevalid: blocks below this one (and buried deep enough) connect without script checks; null for none.
    uint256 assume_valid_hash{};
    //! -checkblockindex: run the block-index consistency check.
    bool check_block_index{false};
    //! -maxmempool in bytes: what of it the mempool leaves unused the coins tip cache may use as well.
    int64_t max_mempool_bytes{DEFAULT_MAX_MEMPOOL_SIZE * 1000000};
    //! -stopatheight: activation asks for shutdown once the active tip reaches this height (0: never).
    int64_t stop_at_height{DEFAULT_STOPATHEIGHT};
    //! Script-check workers started at start-up (from -par): with any, a block's script checks go to them.
    int script_check_threads{0};
    //! -dbbatchsize and -dbcrashratio: how the coins database writes a flush.
    CoinsDBOptions coins_db{};

    // The shape of the block connection's pipeline; not options of the node
    // (always on there): benchmarks and tests compare without each part.

    //! Run the next block's input stage while a block's scripts are checked, and read the blocks after it ahead.
    bool prepare_next_inputs{true};
    //! Let the read ahead also look up the coming blocks' inputs and outputs in the coins database.
    bool prefetch_inputs{true};
    //! Queue the next block's prepared script checks at once, in a round of their own beside the current block's.
    bool overlap_next_scripts{true};
};

/** Time spent in each step of connecting blocks (microseconds), for the bench log; under g_chain_mutex. */
struct ConnectTimings {
    //! Blocks past the context-free checks.
    int64_t blocks{0};
    // ConnectBlock's steps.
    int64_t check{0};          //!< the block's context-free checks
    int64_t forks{0};          //!< the script flags and the assumed-valid decision
    int64_t connect{0};        //!< the input stage (or taking the prepared one)
    int64_t prepare_next{0};   //!< the pipeline's work while the block's scripts are checked
    int64_t verify{0};         //!< waiting for the block's script checks
    int64_t mweb{0};           //!< the extension block
    int64_t index{0};          //!< the undo record and the index entry
    // ConnectTip's steps.
    int64_t read_from_disk{0}; //!< getting the block (prepared, given or read)
    int64_t connect_total{0};  //!< ConnectBlock as a whole
    int64_t callbacks{0};      //!< the block-checked event
    int64_t flush{0};          //!< the block's view into the tip cache
    int64_t chainstate{0};     //!< the chain-state flush it may ask for
    int64_t post_connect{0};   //!< the mempool's removal of what the block confirms, and the new tip
    int64_t total{0};          //!< ConnectTip as a whole
};

//! Best header last announced to the user interface.
extern const CBlockIndex* g_last_published_header GUARDED_BY(g_chain_mutex);
//! Tip and fork point of the most recent large fork.
extern CBlockIndex* g_best_fork_tip GUARDED_BY(g_chain_mutex);
extern CBlockIndex* g_best_fork_base GUARDED_BY(g_chain_mutex);

//! Hash of the active tip, published for threads that wait without the main lock.
extern Mutex g_best_block_mutex;
extern std::condition_variable_any g_best_block_cv;
extern uint256 g_best_block_hash GUARDED_BY(g_best_block_mutex);

/** How urgently FlushStateToDisk should write. */
enum class FlushStateMode : int32_t {
    FLUSH_NONE = 0,
    FLUSH_IF_NEEDED = 1,
    FLUSH_PERIODIC = 2,
    FLUSH_ALWAYS = 3,
};

//! FLUSH_PERIODIC writes the block files and index when this much (mockable) time passed.
static constexpr int64_t DATABASE_WRITE_INTERVAL_MICROS = 60LL * 60 * 1000000;
//! FLUSH_PERIODIC writes everything when this much time passed.
static constexpr int64_t DATABASE_FLUSH_INTERVAL_MICROS = 24LL * 60 * 60 * 1000000;

enum class CoinsCachePressure {
    COINS_CACHE_OK = 0,
    COINS_CACHE_LARGE = 1,
    COINS_CACHE_CRITICAL = 2,
};

/** Result of disconnecting a block. */
enum DisconnectOutcome {
    //! Every check matched.
    OUTCOME_CLEAN = 0,
    //! The view was changed as asked, but something was missing, different or overwritten.
    OUTCOME_UNCLEAN = 1,
    //! Failed; the view must be discarded.
    OUTCOME_FAILED = 2,
};

/** One block connected during an activation step. */
struct PerBlockConnectTrace {
    CBlockIndex* pindex{nullptr};
    std::shared_ptr<const CBlock> pblock;
};

/**
 * The blocks connected during one activation step, in order, for the
 * BlockConnected events raised once the step is over. Always ends with one
 * empty element until GetBlocksConnected takes the list.
 */
class ConnectTrace
{
public:
    ConnectTrace() : blocksConnected(1) {}
    void BlockConnected(CBlockIndex* pindex, std::shared_ptr<const CBlock> pblock);
    std::vector<PerBlockConnectTrace>& GetBlocksConnected();

private:
    std::vector<PerBlockConnectTrace> blocksConnected;
};

/**
 * Blocks an activation has in memory already, each the very body stored for
 * its entry: found by their hash when the activation reaches them.
 */
class BlocksAtHand
{
public:
    BlocksAtHand() = default;
    explicit BlocksAtHand(std::vector<std::shared_ptr<const CBlock>> blocks);
    /** The block of the entry, or null. */
    std::shared_ptr<const CBlock> Find(const CBlockIndex* pindex) const;
    std::shared_ptr<const CBlock> Find(const uint256& hash) const;
    bool empty() const { return m_blocks.empty(); }

private:
    std::vector<std::shared_ptr<const CBlock>> m_blocks;
    std::vector<uint256> m_hashes;
};

/** The database view, the error-catching view over it and the tip cache. */
class ChainstateCoinsViews
{
public:
    CCoinsViewDB m_dbview;
    CCoinsViewErrorCatcher m_catcherview;
    std::unique_ptr<CCoinsViewCache> m_cacheview;

    /** Opens the database named ldb_name under the network's data directory. */
    ChainstateCoinsViews(const std::string& ldb_name, size_t cache_size_bytes, bool in_memory, bool should_wipe);
};

/** The lock of the mempool, or a stand-in for a chainstate without one. */
RecursiveMutex& MempoolMutexOf(CTxMemPool* pool);

/** One view of the chain: the active chain, its coins and its candidate tips. */
class CChainState
{
public:
    //! Guards the two sequence counters; taken after g_chain_mutex.
    RecursiveMutex m_sequence_mutex;
    int32_t m_next_sequence_id GUARDED_BY(m_sequence_mutex){1};
    int32_t m_next_reverse_sequence_id GUARDED_BY(m_sequence_mutex){-1};
    arith_uint256 m_last_precious_work GUARDED_BY(g_chain_mutex){};
    //! Serialises best-chain activation.
    RecursiveMutex m_activation_mutex;
    //! One-way latch of InInitialDownload.
    mutable std::atomic<bool> m_initial_download_done{false};
    //! The manager whose options apply; it owns m_blockman.
    ChainstateManager& m_chainman;
    BlockManager& m_blockman;
    //! The mempool kept consistent with this chain; may be null.
    CTxMemPool* m_tx_pool;
    std::unique_ptr<ChainstateCoinsViews> m_coins_views;
    CIndexChain m_chain GUARDED_BY(g_chain_mutex);
    //! Hash of the snapshot base block; all zero when not built from a snapshot.
    const uint256 m_snapshot_base_hash;
    BlockIndexCandidates setBlockIndexCandidates GUARDED_BY(g_chain_mutex);
    //! Calls of CheckBlockIndex since its last full walk; empty before the first walk.
    std::optional<size_t> m_index_checks_since_walk GUARDED_BY(g_chain_mutex);
    size_t m_coinstip_cache_bytes{0};

    //! Time spent in each step of connecting blocks.
    ConnectTimings m_timings GUARDED_BY(g_chain_mutex);
    //! What feeds the block connection ahead of it (validation/pipeline.h); lives as long as the chainstate.
    const std::unique_ptr<BlockPipeline> m_pipeline;
    BlockPipeline& Pipeline() { return *m_pipeline; }

    CChainState(CTxMemPool* mempool, ChainstateManager& chainman, const uint256& snapshot_base_hash = uint256());
    ~CChainState();
    CChainState(const CChainState&) = delete;
    CChainState& operator=(const CChainState&) = delete;

    /**
     * Replaces the coins views by new ones over the database of the given
     * name (a snapshot chainstate's name gets "_<base hash>"), with the MWEB
     * state of the database's best block installed. The tip cache stays empty
     * until InitCoinsCache. Database errors are thrown.
     */
    void OpenCoinsDatabase(size_t cache_size_bytes, bool in_memory, bool should_wipe, std::string ldb_name = "chainstate");
    /** Replaces the tip cache by a new empty one with the given budget. */
    // REQUIRES: the coins views exist.
    void InitCoinsCache(size_t cache_size_bytes);
    // REQUIRES: the tip cache exists.
    CCoinsViewCache& CoinsTip();
    // REQUIRES: the coins views exist.
    CCoinsViewDB& CoinsDB();
    // REQUIRES: the coins views exist.
    CCoinsViewErrorCatcher& CoinsErrorCatcher();

    /** "Chainstate [ibd|snapshot] @ height %d (%s)". */
    std::string Describe() const EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    /** True until the tip is recent with enough work; latches to false once. */
    bool InInitialDownload() const;

    /** Pressure of the tip cache, with the mempool's unused budget added to the tip's. */
    CoinsCachePressure AssessCoinsCache(size_t mempool_usage);
    CoinsCachePressure AssessCoinsCache(size_t mempool_usage, size_t max_coins_cache_size_bytes, int64_t max_mempool_size_bytes);

    bool IsMwebActiveAtTip() const;

    /** Loads mempool.dat into the mempool when persisted (-persistmempool), then marks the pool loaded unless shutting down. */
    // REQUIRES: the chainstate has a mempool.
    void LoadMempoolIfPersisted(bool persisted);

    // Block index bookkeeping (node/blockmanager.cpp).

    /** Books the block's data at pos and makes it and waiting descendants candidates. */
    void RecordBlockTransactions(const CBlock& block, CBlockIndex* pindexNew, const FlatFilePos& pos, const Consensus::Params& consensus)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Drops candidates that sort before the tip. */
    void PruneBlockIndexCandidates() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** The best candidate whose path to the active chain is valid with data, or null. */
    CBlockIndex* FindMostWorkChain() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Clears the failure marks of the block, its descendants and its ancestors. */
    void ClearFailureFlags(CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Forgets the data of a block that is not on the active chain. */
    // REQUIRES: !m_chain.Contains(index).
    void EraseBlockData(CBlockIndex* index) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /**
     * Forgets a stored block whose body turned out not to match its hash, as
     * if it had never arrived: neither failed nor had, so the block with the
     * same hash and its own body is fetched and accepted again. Stored
     * descendants wait for it as for a missing parent.
     */
    // REQUIRES: !m_chain.Contains(index).
    void ForgetMutatedBlock(CBlockIndex* index) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /**
     * Consistency check of the block index, when the manager's check_block_index is set.
     * Every call checks the entries that move (the tip, the best header and
     * the ends of the candidate set) against their parents. The walk over
     * every entry runs at the first call, with full, and whenever the calls
     * since the last walk reach 1/BLOCK_INDEX_WALK_RATE of the index size:
     * n calls visit at most BLOCK_INDEX_WALK_RATE * n + size entries.
     */
    void CheckBlockIndex(const Consensus::Params& consensus, bool full = false);

    // Connection (validation/connect.cpp), flushing (validation/flush.cpp).

    /**
     * Applies the block on view, whose best block is its parent, with every
     * consensus check. Unless check_only: writes the undo record once per
     * entry and raises the entry to BLOCK_VALID_CONNECTED. With check_only:
     * no proof of work or merkle checks, script results cached, nothing written.
     * Inside ConnectTip it takes the input stage the pipeline prepared for
     * the block on view, and tells the pipeline once the block's inputs are
     * connected and its scripts are being checked.
     */
    // REQUIRES: pindex is the block's entry.
    bool ConnectBlock(const CBlock& block, BlockValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                      const CChainParams& chainparams, bool check_only = false)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    /**
     * Writes what the mode and the cache pressure ask for: block files and
     * index, then the coins; prunes. False only with state in mode ERROR.
     */
    bool FlushStateToDisk(const CChainParams& chainparams, BlockValidationState& state, FlushStateMode mode,
                          int nManualPruneHeight = 0);
    /** Full flush; logs a failure. */
    void ForceFlushStateToDisk();
    /** Prune check and the flush it asks for; logs a failure. */
    void PruneAndFlush();

    // Undo (validation/connect.cpp).

    /** Undoes a block on the view, which must have it as best block; leaves the parent best. */
    DisconnectOutcome DisconnectBlock(const CBlock& block, const CBlockIndex* pindex, CCoinsViewCache& view);

    // Block acceptance (validation/accept.cpp) and best-chain activation (validation/chainstate.cpp).

    /**
     * Stores a block whose header is acceptable: unless requested, only a
     * block with at least the tip's work, at most 288 above the tip and
     * above the minimum chain work. dbp: where the block already lies (import).
     * True also when the block is not stored (new_block then stays false).
     */
    bool AcceptBlock(const std::shared_ptr<const CBlock>& pblock, BlockValidationState& state, const CChainParams& chainparams,
                     CBlockIndex** ppindex, bool fRequested, const FlatFilePos* dbp, bool* fNewBlock) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    /**
     * Moves the active chain to the most-work valid candidate, in steps that
     * release the locks in between. pblock, when it is the target block, is
     * connected without reading it back. False only on a system error.
     */
    bool ActivateBestChain(BlockValidationState& state, const CChainParams& chainparams, std::shared_ptr<const CBlock> pblock = nullptr)
        LOCKS_EXCLUDED(g_chain_mutex);
    /**
     * The same with blocks just stored from memory: each of them on the way
     * to the target is connected (and prepared during its parent's
     * connection) without reading it back.
     */
    bool ActivateBestChain(BlockValidationState& state, const CChainParams& chainparams, const BlocksAtHand& at_hand)
        LOCKS_EXCLUDED(g_chain_mutex);
    /** Both: pblock taken as the target's block, or the blocks of at_hand wherever met. */
    bool ActivateBestChainWith(BlockValidationState& state, const CChainParams& chainparams, const std::shared_ptr<const CBlock>& pblock,
                               const BlocksAtHand* at_hand) LOCKS_EXCLUDED(g_chain_mutex);
    /** One step: back to the fork, then up towards the target until the tip has more work than before. */
    bool AdvanceTowardBestChain(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindexMostWork,
                                const BlocksAtHand& at_hand, bool& fInvalidFound, ConnectTrace& connectTrace)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, MempoolMutexOf(m_tx_pool));
    /**
     * Connects the block of an entry whose parent is the tip and makes it the
     * tip: pblock when given, else the block the pipeline prepared for the
     * entry, else the one on disk.
     */
    bool ConnectTip(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindexNew,
                    const std::shared_ptr<const CBlock>& pblock, ConnectTrace& connectTrace, DisconnectedBlockTransactions& disconnectpool)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, MempoolMutexOf(m_tx_pool));
    /** Marks the entry of a block its connection refused as failed, out of the candidates, and logs it beside the tip (once). */
    void MarkBlockFailed(CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Disconnects the tip; its transactions go to disconnectpool when given. */
    // REQUIRES: the chain has a tip.
    bool DisconnectTip(BlockValidationState& state, const CChainParams& chainparams, DisconnectedBlockTransactions* disconnectpool)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, MempoolMutexOf(m_tx_pool));
    /**
     * Marks the block failed, disconnecting it and everything above it from
     * the active chain (those end BLOCK_FAILED_ANCESTOR). The caller runs
     * activation afterwards.
     */
    bool InvalidateBlock(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex) LOCKS_EXCLUDED(g_chain_mutex);
    /** Prefers the block to every other tip of equal work, then activates. */
    bool MakePrecious(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex) LOCKS_EXCLUDED(g_chain_mutex);

    // Loading at start-up (validation/load.cpp).

    /** Stores the genesis block and books it unless the block index knows it. */
    bool LoadGenesisBlock(const CChainParams& chainparams);
    /**
     * Completes a coins flush that was cut short: rolls the coins and the
     * MWEB state back from the old head to the fork and forward to the new
     * head, then writes them with the new head as best block.
     */
    bool ReplayBlocks(const CChainParams& params);
    /** Sets the active tip to the coins' best block; false when the index does not know it. */
    // REQUIRES: the tip cache exists with a best block.
    bool LoadChainTip(const CChainParams& chainparams) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Disconnects and forgets active blocks stored without the witness data their rules need. */
    bool RewindBlockIndex(const CChainParams& params) LOCKS_EXCLUDED(g_chain_mutex);

private:
    /** Opens the MWEB state of the coins database at the given extension header (none: the stored state unchecked). */
    void InstallMwebView(const std::shared_ptr<const mw::Header>& mweb_header);
    /** Hands the pool to the mempool's resync (just empties it without a mempool). */
    void ResyncMempool(DisconnectedBlockTransactions& disconnectpool, bool add) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, MempoolMutexOf(m_tx_pool));
};

/** Owns the block manager and the chainstates, and names the active one. */
class ChainstateManager
{
private:
    std::unique_ptr<CChainState> m_ibd_chainstate GUARDED_BY(g_chain_mutex);
    std::unique_ptr<CChainState> m_snapshot_based_chainstate GUARDED_BY(g_chain_mutex);
    CChainState* m_active_chainstate GUARDED_BY(g_chain_mutex){nullptr};
    bool m_snapshot_is_validated GUARDED_BY(g_chain_mutex){false};

    ChainstateManagerOptions m_options;

    friend CChainState& ChainstateActive();

public:
    using Options = ChainstateManagerOptions;

    BlockManager m_blockman;

    /** Takes the options; at start-up before any thread uses the manager (tests: between runs). */
    void SetOptions(const Options& options) { m_options = options; }
    const Options& GetOptions() const { return m_options; }

    /** Creates the background chainstate (all-zero hash) or the snapshot one; throws std::logic_error on misuse. */
    CChainState& CreateChainstate(CTxMemPool* mempool, const uint256& snapshot_blockhash = uint256());
    // REQUIRES: a chainstate is active.
    //! Takes g_chain_mutex for the read; the chainstate lives until Reset.
    CChainState& ActiveChainstate() const;
    std::vector<CChainState*> AllChainstates() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Empties every chainstate's chain and candidates, then the block index. */
    void UnloadAll() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /**
     * Accepts the headers in order under one hold of the main lock, stopping
     * at the first refused one; then announces a new best header. The out
     * entry is the last accepted header's.
     */
    bool AcceptHeaders(const std::vector<CBlockHeader>& headers, BlockValidationState& state, const CChainParams& chainparams,
                       const CBlockIndex** ppindex = nullptr);

    /**
     * Checks and stores a complete block on the active chainstate, then
     * activates the best chain. force_processing stores it even when
     * unrequested. new_block: whether this call stored it. False when the
     * block was refused or activation hit a system error.
     */
    bool ProcessNewBlock(const CChainParams& chainparams, const std::shared_ptr<const CBlock>& block, bool force_processing,
                         bool* new_block) LOCKS_EXCLUDED(g_chain_mutex);
    /** ProcessNewBlock's first half: checks and stores the block, activating nothing. */
    bool AcceptNewBlock(const CChainParams& chainparams, const std::shared_ptr<const CBlock>& block, bool force_processing,
                        bool* new_block) LOCKS_EXCLUDED(g_chain_mutex);
    /**
     * Its second half for blocks accepted one after the other: one activation
     * of the best chain that connects each block of at_hand it reaches from
     * memory. False on a system error.
     */
    bool ActivateAccepted(const CChainParams& chainparams, const BlocksAtHand& at_hand) LOCKS_EXCLUDED(g_chain_mutex);

    /** Destroys the chainstates (shutdown, and between test runs). */
    void Reset();

    /** The most-work header valid up to BLOCK_VALID_LINKED (g_best_header), or null. */
    CBlockIndex*& BestHeader() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) { return g_best_header; }
};

extern ChainstateManager g_chainman;


/** ActivateBestChain, InvalidateBlock and MakePrecious on the active chainstate. */
bool ActivateBestChainOnActive(BlockValidationState& state, const CChainParams& chainparams, std::shared_ptr<const CBlock> pblock = nullptr);
bool InvalidateBlockOnActive(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex);
bool MakePreciousOnActive(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex);
/** LoadGenesisBlock on the active chainstate. */
bool LoadGenesisBlock(const CChainParams& chainparams);


/** Re-applies the transparent coins and the extension block of a block on the cache (replay). */
bool ReplayBlock(CChainState& chainstate, const CBlockIndex* pindex, CCoinsViewCache& inputs, const CChainParams& params)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/** Re-checks the most recent blocks at a depth and level; brackets the run with progress signals. */
class CVerifyDB
{
public:
    CVerifyDB();
    ~CVerifyDB();
    CVerifyDB(const CVerifyDB&) = delete;
    CVerifyDB& operator=(const CVerifyDB&) = delete;

    /**
     * Levels: 0 read, 1 block checks, 2 undo records, 3 disconnection within
     * the coins cache budget, 4 reconnection of the disconnected blocks.
     */
    //! Takes g_chain_mutex for the whole run.
    bool VerifyDB(const CChainParams& chainparams, CCoinsView* coinsview, int nCheckLevel, int nCheckDepth);
};

/** Moves the cache (over the active tip) to the target block; nothing is written. */
bool ActivateArbitraryChain(BlockValidationState& state, CCoinsViewCache& cache, const CChainParams& chainparams,
                            const CBlockIndex* pindexTarget) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/** The entry of a hash in the process-wide manager, or null. */
CBlockIndex* FindBlockIndex(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/** Loads the index, the file statistics and the flags from g_block_tree_db. */
bool LoadBlockIndexDB(ChainstateManager& chainman, const CChainParams& chainparams) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/** LoadBlockIndexDB unless a reindex is running. */
bool LoadBlockIndexAtStartup(ChainstateManager& chainman, const CChainParams& chainparams) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/** Forgets the whole index, the file statistics and the deployment caches. */
void UnloadBlockIndexState(ChainstateManager& chainman);

/** The latest block of the locator on the chain, else the chain's genesis (null when empty). */
const CBlockIndex* FindForkByLocator(const CIndexChain& chain, const CBlockLocator& locator) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/** CChainState::ClearFailureFlags on the active chainstate. */
void ClearFailureFlagsOnActive(CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/** The active chainstate of g_chainman. */
// REQUIRES: a chainstate is active.
CChainState& ChainstateActive();
/** The active chain of g_chainman. */
// REQUIRES: a chainstate is active.
CIndexChain& ChainActive() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/** Share of all transactions that the chain up to the entry holds (0 for null, at most 1). */
double EstimateVerificationProgress(const ChainTxStats& data, const CBlockIndex* pindex);

ThresholdState DeploymentStateAtTip(const CChainParams& params, Consensus::DeploymentPos pos);
DeploymentSignalStats DeploymentStatsAtTip(const CChainParams& params, Consensus::DeploymentPos pos);
int DeploymentSinceHeightAtTip(const CChainParams& params, Consensus::DeploymentPos pos);

/** Height a transaction spending from the view would be mined at. */
// REQUIRES: the view's best block is in the block index.
int SpendHeightOfView(const CCoinsViewCache& inputs);

/** The extension block header of a stored block; none when unknown, unreadable or without one. */
// Takes g_chain_mutex.
std::shared_ptr<const mw::Header> MwebHeaderOfBlock(const uint256& hash);

/**
 * Puts one spent coin back at the outpoint, for the disconnection of the block
 * at spender (null: no block, as in tests of the view alone). A HogEx output
 * after the first gets its peg-out mark back when the record lacks it, as
 * those written before the mark was kept do.
 */
DisconnectOutcome RestoreSpentCoin(Coin&& undo, CCoinsViewCache& view, const COutPoint& out, const CBlockIndex* spender);

/** Announces g_best_header on the header-tip signal when it changed since the last call; true when it did. */
bool PublishHeaderTip();

/**
 * Checks a new block on the active tip (header context, block, contextual
 * rules, a check-only connection) without storing anything.
 */
// REQUIRES: pindexPrev is the active tip.
bool TestBlockValidity(BlockValidationState& state, const CChainParams& chainparams, const CBlock& block, CBlockIndex* pindexPrev,
                       bool fCheckPOW = true, bool fCheckMerkleRoot = true) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/** Forgets when the chain state was last written, as at start-up (tests). */
void ResetFlushTimersForTest();

/** Flush of the active chainstate that prunes up to the height. */
void PruneBlockFilesManual(int nManualPruneHeight);

/** Announces a new active tip: best block hash, unknown-rule warnings, the log line. */
// REQUIRES: the active chain's tip was just set to pindexNew.
void UpdateTip(CTxMemPool* mempool, const CBlockIndex* pindexNew, const CChainParams& chainParams) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
/** Records an entry just found invalid and logs it beside the tip. */
// REQUIRES: the active chain has a tip.
void InvalidChainFound(CBlockIndex* pindexNew) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
/** Raises or clears the fork warnings. */
void CheckForkWarningConditions() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
/** Sets the command RunAlertNotify runs (-alertnotify, read at start-up); empty for none. */
void SetAlertNotifyCommand(const std::string& command);
/** Tells the user interface the warnings changed and runs the alert command with the message on a detached thread. */
void RunAlertNotify(const std::string& message);
/** Forgets the unknown-version warning caches (block index unload). */
void ClearWarningCaches();

#endif // VORN_VALIDATION_H
