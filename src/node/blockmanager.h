// The block index: every accepted header with what is known about its block,
// the candidate ordering, loading at start-up and unloading.
#ifndef VORN_NODE_BLOCKMANAGER_H
#define VORN_NODE_BLOCKMANAGER_H

#include <chain.h>
#include <crypto/common.h>
#include <node/blockstorage.h>
#include <node/chain_lock.h>
#include <node/fatal_error.h>
#include <sync.h>
#include <uint256.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

class BlockValidationState;
class CBlockHeader;
class CBlockTreeDB;
class CChainParams;
class ChainstateManager;
struct CheckpointTable;
namespace Consensus {
struct Params;
} // namespace Consensus


/**
 * Orders candidate tips: a sorts before b (is worse) with less chain work;
 * at equal work with the larger sequence id; then with the higher address.
 */
struct CBlockIndexWorkComparator {
    bool operator()(const CBlockIndex* pa, const CBlockIndex* pb) const;
};

/** Buckets a block hash by its first 8 bytes. */
struct BlockHashBucket {
    size_t operator()(const uint256& hash) const { return ReadLE64(hash.begin()); }
};

/** Entries live in the map's nodes, so their addresses and keys never move. */
using BlockMap = std::unordered_map<uint256, CBlockIndex, BlockHashBucket>;
using BlockIndexCandidates = std::set<CBlockIndex*, CBlockIndexWorkComparator>;

//! -checkpoints default.
static constexpr bool DEFAULT_CHECKPOINTS_ENABLED = true;

/** The block manager's options, read once at start-up (ValidateAndApplyArgs) and handed over by AppInitMain. */
struct BlockManagerOptions {
    //! -checkpoints: refuse headers that fork below the last checkpoint the index holds.
    bool checkpoints_enabled{DEFAULT_CHECKPOINTS_ENABLED};
    //! -prune.
    PruneOptions prune;
};

class BlockManager
{
public:
    using Options = BlockManagerOptions;

    BlockMap m_block_index GUARDED_BY(g_chain_mutex);
    //! Entries that themselves failed validation.
    std::set<CBlockIndex*> m_failed_entries GUARDED_BY(g_chain_mutex);
    //! parent -> child for blocks with data whose path misses data somewhere.
    std::multimap<CBlockIndex*, CBlockIndex*> m_unlinked_children GUARDED_BY(g_chain_mutex);
    //! Entries whose block-tree record must be rewritten at the next flush.
    std::set<CBlockIndex*> m_dirty_block_index GUARDED_BY(g_chain_mutex);
    //! The first failed durable write of chain state (node/fatal_error.h): set once, read by every writer that must stop.
    StorageFailure m_storage_failure;
    //! The blk and rev files the entries' data lives in.
    BlockFileStore m_files{m_storage_failure};

    BlockManager() = default;
    BlockManager(const BlockManager&) = delete;
    BlockManager& operator=(const BlockManager&) = delete;

    /** Takes the options; at start-up before any thread uses the manager (tests: between runs). */
    void SetOptions(const Options& options);
    const Options& GetOptions() const { return m_options; }

    /** The entry of a hash, created empty when unknown; null for the null hash. */
    CBlockIndex* FindOrInsertIndex(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** The entry of a hash or null. */
    CBlockIndex* Lookup(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** The entry of the highest checkpoint the index holds, or null. */
    const CBlockIndex* LastCheckpoint(const CheckpointTable& data) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** The checkpoint new headers may not fork below: LastCheckpoint, or null with -checkpoints off. */
    const CBlockIndex* EnforcedCheckpoint(const CheckpointTable& data) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    /**
     * Reads every record of the database, then computes chain work, chain
     * transaction counts, failure inheritance, candidates, skip pointers,
     * the best header and the best invalid entry in height order.
     * False when the records cannot be read or shutdown was requested.
     */
    bool LoadBlockIndex(const Consensus::Params& consensus, CBlockTreeDB& blocktree, BlockIndexCandidates& candidates)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    /**
     * Makes the header an entry of the index after the header checks, unless
     * it is known or its parent is unknown or failed (then the parent's path
     * down to the failed block is marked). A known header's entry is handed
     * out even when refused as "duplicate". pow_met: the caller found that the
     * header's hash meets its own target (the proof-of-work check is then not repeated).
     */
    bool AcceptBlockHeader(const CBlockHeader& block, BlockValidationState& state, const CChainParams& chainparams,
                           CBlockIndex** ppindex = nullptr, bool pow_met = false) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** The header's entry, created linked to its parent (when known) when new. */
    CBlockIndex* AddHeaderToIndex(const CBlockHeader& block) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    /**
     * The best header as the load derives it: the most-work entry (under
     * CBlockIndexWorkComparator) that is valid up to BLOCK_VALID_LINKED and
     * descends from no entry with a failure bit; null for an empty index.
     * Whatever clears failure bits sets g_best_header to it again.
     */
    CBlockIndex* FindBestHeader() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    /** Forgets every entry. */
    void Clear() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    /** Removes the (parent, child) pairs of the entry from m_unlinked_children. */
    void EraseUnlinked(CBlockIndex* child) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    /** Marks the blocks of file F as without data and empties the file's statistics. */
    void ForgetBlockFile(int fileNumber) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Files wholly at or below min(manual height, tip - 288), except the current one. */
    // REQUIRES: IsPruneMode() and nManualPruneHeight > 0.
    void FindFilesToPruneManual(std::set<int>& setFilesToPrune, int nManualPruneHeight, int chain_tip_height);
    /** Oldest files until usage with the buffer is below the prune target. */
    void FindFilesToPruneAuto(std::set<int>& setFilesToPrune, uint64_t nPruneAfterHeight, int chain_tip_height, bool is_ibd);

    /** -prune is on. */
    bool IsPruneMode() const { return m_options.prune.prune_mode; }
    /** The -prune target in bytes; 0 when off, the largest value for manual pruning. */
    uint64_t PruneTarget() const { return m_options.prune.prune_target; }
    /** Block files were pruned at some time (fHavePruned). */
    bool HavePruned() const EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

private:
    Options m_options;
};

//! Most-work header that is valid up to BLOCK_VALID_LINKED, or null.
extern CBlockIndex* g_best_header GUARDED_BY(g_chain_mutex);
//! Failed entry with the most work seen, or null.
extern CBlockIndex* g_best_invalid GUARDED_BY(g_chain_mutex);
//! Block files were pruned at some time.
extern bool fHavePruned;
//! A reindex was requested and has not finished.
extern std::atomic_bool fReindexRunning;
//! The import thread is loading blocks from files.
extern std::atomic_bool fImporting;
//! The block index database, opened by start-up.
extern std::unique_ptr<CBlockTreeDB> g_block_tree_db;

#endif // VORN_NODE_BLOCKMANAGER_H
