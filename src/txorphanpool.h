// Transactions whose inputs are missing, kept until their parents arrive, and
// the ring of recent transactions that compact-block reconstruction may use.
#ifndef VORN_TXORPHANPOOL_H
#define VORN_TXORPHANPOOL_H

#include <primitives/block.h>
#include <primitives/transaction.h>
#include <sync.h>
#include <uint256.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

typedef int64_t NodeId;
/** The peer of an orphan that no peer sent: one the node kept from its own pool. */
static constexpr NodeId NO_PEER = -1;

/** An orphan expires this long after it was stored. */
//! -maxorphantx default.
static constexpr int64_t DEFAULT_MAX_ORPHAN_TRANSACTIONS = 100;
//! -blockreconstructionextratxn default.
static constexpr int64_t DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN = 100;
static constexpr int64_t ORPHAN_EXPIRE_SECONDS = 1200;
/** The orphans kept from the node's own pool (NO_PEER) are limited to this many, apart from -maxorphantx. */
static constexpr size_t MAX_KEPT_ORPHANS = 5000;
/** The next expiry sweep is due this long after the earliest remaining expiry. */
static constexpr int64_t ORPHAN_SWEEP_SECONDS = 300;
/** Heavier transactions are never stored as orphans. */
static constexpr int64_t ORPHAN_WEIGHT_MAX = 400000;
/** Rejected transactions using less dynamic memory than this are remembered in the extra ring. */
static constexpr size_t EXTRA_TXN_MEMORY_MAX = 100000;

/** Guards every orphan pool, its extra-transaction ring and the peers' orphan work sets. */
extern RecursiveMutex g_orphan_mutex;

/** The orphans of one peer manager and its ring of recent transactions. */
class TxOrphanPool
{
public:
    /** The extra-transaction ring: (witness id, transaction), empty slots hold no transaction. */
    std::vector<std::pair<uint256, CTransactionRef>> m_extra_txns GUARDED_BY(g_orphan_mutex);

    /** Stores tx from peer; false for a txid already stored or a weight over ORPHAN_WEIGHT_MAX. */
    bool AddOrphanTx(const CTransactionRef& tx, NodeId peer) EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** Removes the orphan with this txid; the number removed (0 or 1). */
    int EraseOrphanTx(const uint256& txid) EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /**
     * Takes g_orphan_mutex. Sweeps expired orphans when a sweep is due, then evicts random peers' orphans down to
     * max_orphans and random kept ones (NO_PEER) down to MAX_KEPT_ORPHANS; the number evicted.
     */
    unsigned int TrimOrphanPool(unsigned int max_orphans);
    /** Takes g_orphan_mutex. Removes every orphan the peer sent. */
    void EraseOrphansOfPeer(NodeId peer);
    /** Removes every orphan spending an outpoint that a transaction of the block spends, or an MWEB output its
     *  extension block spends. */
    void EraseOrphansForBlock(const CBlock& block) EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** Sets the slots of the extra ring (-blockreconstructionextratxn; 0 or less: no ring) and empties it. */
    void SetExtraRingSize(int64_t size) EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** Puts tx into the next slot of the extra ring; nothing without a ring. */
    void RememberExtraTransaction(const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);

    /** Whether an orphan has this txid (by_wtxid false) or witness id (by_wtxid true). */
    bool HaveOrphanTx(const uint256& hash, bool by_wtxid) const EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** The stored orphan with this txid and the peer it came from. */
    std::optional<std::pair<CTransactionRef, NodeId>> GetOrphanTx(const uint256& txid) const EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** Txids of the orphans spending outputs of the transaction with this txid (n outputs). */
    std::set<uint256> OrphansSpendingOutputsOf(const uint256& txid, size_t n_outputs) const EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** Txids of the orphans spending an output of tx: a transparent one or one of its MWEB part. */
    std::set<uint256> OrphansSpendingOutputsOf(const CTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** The orphans (txid, peer it came from) spending an output the block creates, transparent or MWEB. */
    std::vector<std::pair<uint256, NodeId>> OrphansSpendingOutputsOf(const CBlock& block) const EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** (txid, peer) of every stored orphan. */
    std::vector<std::pair<uint256, NodeId>> AllOrphans() const EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** Number of stored orphans. */
    size_t OrphanCount() const EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** Number of outpoints spent by stored orphans. */
    size_t OrphanOutpointCount() const EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** Number of MWEB output ids spent by stored orphans. */
    size_t OrphanMwebOutputCount() const EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** Empties the pool and the ring and resets the sweep time. */
    void ClearOrphanPool();

private:
    void CollectSpenders(const COutPoint& out, std::set<uint256>& txids) const EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    void CollectSpenders(const mw::Hash& output_id, std::set<uint256>& txids) const EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);

    struct OrphanEntry {
        CTransactionRef m_tx;
        NodeId m_from_peer;
        int64_t m_expires_at;
        size_t m_list_pos;
    };
    using OrphanMap = std::map<uint256, OrphanEntry>;
    struct IterLess {
        bool operator()(const OrphanMap::iterator& a, const OrphanMap::iterator& b) const { return &(*a) < &(*b); }
    };

    OrphanMap m_orphan_map GUARDED_BY(g_orphan_mutex);
    std::map<uint256, OrphanMap::iterator> m_orphans_by_witness_id GUARDED_BY(g_orphan_mutex);
    std::map<COutPoint, std::set<OrphanMap::iterator, IterLess>> m_orphans_by_spent_outpoint GUARDED_BY(g_orphan_mutex);
    std::map<mw::Hash, std::set<OrphanMap::iterator, IterLess>> m_orphans_by_spent_mweb_output GUARDED_BY(g_orphan_mutex);
    std::vector<OrphanMap::iterator> m_orphan_list GUARDED_BY(g_orphan_mutex);
    int64_t m_next_orphan_sweep GUARDED_BY(g_orphan_mutex){0};
    size_t m_extra_txns_next GUARDED_BY(g_orphan_mutex){0};
    //! Slots of the extra ring, taken on its first use.
    size_t m_extra_ring_size GUARDED_BY(g_orphan_mutex){DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN};
};

#endif // VORN_TXORPHANPOOL_H
