// The pool of unconfirmed transactions: entries with running totals over
// their in-pool ancestors and descendants, their relay, mining and eviction
// orders, the size limit, expiry and rolling minimum fee, prioritisation and
// the updates for connected blocks and reorganisations.
//
// Lock order: a thread that needs the main chain lock and the pool lock takes
// the chain lock first; inside the pool lock only the fee estimator's lock and
// the kernel cache's own lock may be taken.
#ifndef VORN_TXMEMPOOL_H
#define VORN_TXMEMPOOL_H

#include <amount.h>
#include <coins.h>
#include <mempool_removal_reason.h>
#include <mw/crypto/Cache.h>
#include <mw/models/crypto/Hash.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <sync.h>
#include <uint256.h>
#include <txmempool_entry.h>
#include <util/check.h>
#include <validation_inputs.h>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>

#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CBlock;
class CBlockPolicyEstimator;
class CIndexChain;
class GenTxid;

/** Lowest descendant score first: the higher of the own and the with-descendants
 *  fee rate counts; equal scores put the newer entry first. */
class CompareTxMemPoolEntryByDescendantScore
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const;
};

/** Oldest entry first. */
class CompareTxMemPoolEntryByEntryTime
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const { return a.GetTime() < b.GetTime(); }
};

/** Highest ancestor score first: the lower of the own and the with-ancestors
 *  fee rate counts; equal scores put the smaller txid first. */
class CompareTxMemPoolEntryByAncestorScore
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const;
};

/** Paid fee rate, highest first, then larger txid first (prioritisation does not show). */
bool CompareTxMemPoolEntryByFeeRateScore(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b);
/** Fewer in-pool ancestors first, then by paid fee rate. */
bool CompareTxMemPoolEntryByDepthAndScore(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b);

/** SipHash of a txid or witness id under keys drawn for each index. */
/** Txids held in the order they came; beyond the bound the oldest is forgotten. */
class BoundedTxidSet
{
public:
    explicit BoundedTxidSet(size_t bound) : m_bound(bound) {}
    /** False when the txid is held already. */
    bool Insert(const uint256& txid);
    /** False when the txid was not held. */
    bool Erase(const uint256& txid);
    bool Contains(const uint256& txid) const { return m_txids.count(txid) != 0; }

private:
    size_t m_bound;
    std::set<uint256> m_txids;
    std::deque<uint256> m_order;
};

class CSaltedTxidHasher
{
private:
    const uint64_t k0, k1;

public:
    CSaltedTxidHasher();
    size_t operator()(const uint256& txid) const;
};

struct mempoolentry_txid {
    using result_type = uint256;
    result_type operator()(const CTxMemPoolEntry& entry) const { return entry.GetTx().GetHash(); }
};

struct mempoolentry_wtxid {
    using result_type = uint256;
    result_type operator()(const CTxMemPoolEntry& entry) const { return entry.GetTx().GetWitnessTxid(); }
};

// Tags of the views of mapTx.
struct by_txid {};
struct by_wtxid {};
struct descendant_score {};
struct entry_time {};
struct ancestor_score {};

/** The information record of one entry. */
struct MempoolTxInfo {
    CTransactionRef tx;
    //! Entry time in seconds.
    int64_t time{0};
    //! Fee as paid, without the prioritisation delta.
    CAmount fee{0};
    size_t vsize{0};
    uint64_t mwebWeight{0};
    CAmount feeDelta{0};
};

MempoolTxInfo EntryInfoOf(const CTxMemPoolEntry& entry);

/**
 * The transactions of disconnected blocks that wait to return to the pool:
 * unique by txid, kept in insertion order, with their number and the sum of
 * their TxMemoryUsage. Each element keeps the usage it added.
 */
class DisconnectedBlockTransactions
{
public:
    struct Queued {
        CTransactionRef tx;
        size_t usage;
    };
    struct QueuedTxid {
        using result_type = uint256;
        result_type operator()(const Queued& q) const { return q.tx->GetHash(); }
    };
    struct insertion_order {};
    using queued_container = boost::multi_index_container<
        Queued,
        boost::multi_index::indexed_by<
            boost::multi_index::hashed_unique<boost::multi_index::tag<by_txid>, QueuedTxid, CSaltedTxidHasher>,
            boost::multi_index::sequenced<boost::multi_index::tag<insertion_order>>>>;

    DisconnectedBlockTransactions() = default;
    DisconnectedBlockTransactions(const DisconnectedBlockTransactions&) = delete;
    DisconnectedBlockTransactions& operator=(const DisconnectedBlockTransactions&) = delete;
    /** Whoever filled it hands it to ResyncMempoolAfterReorg (or clears it) first. */
    ~DisconnectedBlockTransactions() { Assert(queuedTx.empty()); }

    /** Adds a transaction unless one with its txid is queued. */
    void Queue(const CTransactionRef& tx);
    /** Drops the transaction with this txid, lowering the usage by what it added; false when absent. */
    bool Drop(const uint256& txid);
    bool Contains(const uint256& txid) const { return queuedTx.count(txid) > 0; }
    size_t Count() const { return queuedTx.size(); }
    bool Empty() const { return queuedTx.empty(); }
    uint64_t CachedUsage() const { return cachedInnerUsage; }
    /** The measure held against the limit during a reorganisation: 80 bytes per queued transaction plus CachedUsage. */
    uint64_t DynamicMemoryUsage() const { return QUEUED_ENTRY_USAGE * queuedTx.size() + cachedInnerUsage; }
    /** The queued transactions, oldest first through the insertion_order view. */
    const queued_container& Transactions() const { return queuedTx; }
    void Clear()
    {
        queuedTx.clear();
        cachedInnerUsage = 0;
    }

private:
    //! Container overhead charged per queued transaction.
    static constexpr uint64_t QUEUED_ENTRY_USAGE = 80;

    queued_container queuedTx;
    uint64_t cachedInnerUsage{0};
};

/**
 * The pool. Operations that take the pool lock themselves may be called from
 * any thread (the lock is recursive); the others expect the caller to hold it.
 * Events are queued on the validation signals, never delivered inside the lock.
 */
class CTxMemPool
{
public:
    using indexed_transaction_set = boost::multi_index_container<
        CTxMemPoolEntry,
        boost::multi_index::indexed_by<
            boost::multi_index::hashed_unique<boost::multi_index::tag<by_txid>, mempoolentry_txid, CSaltedTxidHasher>,
            boost::multi_index::hashed_unique<boost::multi_index::tag<by_wtxid>, mempoolentry_wtxid, CSaltedTxidHasher>,
            boost::multi_index::ordered_non_unique<boost::multi_index::tag<descendant_score>,
                                                   boost::multi_index::identity<CTxMemPoolEntry>,
                                                   CompareTxMemPoolEntryByDescendantScore>,
            boost::multi_index::ordered_non_unique<boost::multi_index::tag<entry_time>,
                                                   boost::multi_index::identity<CTxMemPoolEntry>,
                                                   CompareTxMemPoolEntryByEntryTime>,
            boost::multi_index::ordered_non_unique<boost::multi_index::tag<ancestor_score>,
                                                   boost::multi_index::identity<CTxMemPoolEntry>,
                                                   CompareTxMemPoolEntryByAncestorScore>>>;

    using txiter = indexed_transaction_set::nth_index<0>::type::const_iterator;

    struct CompareIteratorByTxid {
        bool operator()(const txiter& a, const txiter& b) const { return a->GetTx().GetHash() < b->GetTx().GetHash(); }
    };
    using setEntries = std::set<txiter, CompareIteratorByTxid>;
    using cacheMap = std::map<txiter, setEntries, CompareIteratorByTxid>;

    using KernelTxCache = caches::fixed_sized_cache<mw::Hash, CTransactionRef, caches::FIFOCachePolicy<mw::Hash>>;

    /** Capacity of the cache of MWEB transactions that left for a block or a reorganisation. */
    static constexpr size_t MWEB_KERNEL_CACHE_SIZE = 1000;
    /** No limit, for the ancestor walks that only collect. */
    static constexpr uint64_t NO_LIMIT = std::numeric_limits<uint64_t>::max();

    /** The check ratio for -checkmempool=n: every n-th call on average; 0 for n <= 0. */
    static uint32_t CheckRatioFor(int64_t n);

    mutable RecursiveMutex m_pool_mutex;
    indexed_transaction_set mapTx GUARDED_BY(m_pool_mutex);
    //! One (witness id, entry) pair per entry, for compact-block reconstruction.
    std::vector<std::pair<uint256, txiter>> txHashes GUARDED_BY(m_pool_mutex);
    //! For every input of every entry, the spent output and the spending transaction.
    std::map<OutputIndex, const CTransaction*> mapNextTx GUARDED_BY(m_pool_mutex);
    //! For every MWEB output of every entry, the creating transaction.
    std::map<mw::Hash, const CTransaction*> mapMWEBOutputs GUARDED_BY(m_pool_mutex);
    //! MWEB transactions that left for a block or a reorganisation, by kernel id (own lock).
    KernelTxCache mwebKernelTxCache;

    /**
     * An empty pool under the given relay policy; the estimator, when given,
     * learns of every entry added and removed.
     */
    explicit CTxMemPool(CBlockPolicyEstimator* estimator = nullptr, const PolicyOptions& policy = {});
    CTxMemPool(const CTxMemPool&) = delete;
    CTxMemPool& operator=(const CTxMemPool&) = delete;

    // --- Consistency check ---------------------------------------------------

    /** The relay policy and limits acceptance applies. */
    const PolicyOptions& Policy() const { return m_policy; }
    /** Replaces the policy; only while no other thread uses the pool (start-up, tests). */
    void SetPolicy(const PolicyOptions& policy) { m_policy = policy; }

    void SetCheckRatio(uint32_t ratio) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) { checkRatio = ratio; }
    /**
     * At the check ratio, verifies the pool against the coins view of the
     * chain tip; spend_height is the height of the block after the view's best
     * block. A violated property stops the process.
     */
    void check(const CCoinsViewCache& coins, int spend_height) const;

    // --- Queries that take the lock -----------------------------------------

    CTransactionRef FindTx(const uint256& txid) const;
    uint64_t EntryCount() const;
    bool ContainsTx(const GenTxid& gtxid) const;
    bool ContainsTx(const uint256& txid) const;
    MempoolTxInfo EntryInfo(const GenTxid& gtxid) const;
    MempoolTxInfo EntryInfo(const uint256& txid) const;
    std::vector<MempoolTxInfo> AllEntryInfo() const;
    void ListTxids(std::vector<uint256>& txids) const;
    bool CompareByDepthAndScore(const uint256& a, const uint256& b, bool wtxid = false) const;
    /** (in-pool ancestors with the entry, largest descendant count of its roots); (0, 0) when absent. */
    std::pair<uint64_t, uint64_t> AncestryCounts(const uint256& txid) const;
    bool IsOutputSpent(const OutputIndex& index) const;
    /** The pool's heap estimate. */
    size_t MemoryUsage() const;
    bool IsLoadedFromDisk() const;
    void MarkLoaded(bool loaded);
    void Clear();
    void AddUnbroadcastTx(const uint256& txid);
    std::set<uint256> GetUnbroadcastTxids() const;
    void DropUnbroadcastTx(const uint256& txid, bool unchecked = false);
    /** Marks a transaction a reorganisation returned unbroadcast again when a block took it before its first broadcast. */
    void RestoreUnbroadcastTx(const uint256& txid);
    /**
     * The transaction left the pool for a reorganisation after its initial
     * broadcast: AddUnbroadcastTx does not mark it when it comes back,
     * and peers told of it before are told again (they may have lost it too).
     */
    bool LeftAfterBroadcast(const uint256& txid) const;
    /**
     * The transaction was broadcast before it comes (back) to the pool: a
     * block carried it, or the pool file saved it unmarked. A submission
     * does not mark it unbroadcast then, unless no peer had it when a block
     * took it.
     */
    void NoteBroadcastAlready(const uint256& txid);
    /** The minimum fee rate for entry, decaying once blocks arrive after the last rise. */
    CFeeRate RollingMinFee(size_t size_limit) const;
    /**
     * Adds delta to the txid's prioritisation and applies it to the entry and
     * its relatives. Any 64-bit delta is taken: the stored sum saturates at
     * [-MAX_MONEY, MAX_MONEY], and the relatives move by the entry's actual change.
     */
    void PrioritiseTransaction(const uint256& txid, const CAmount& delta);

    unsigned int TransactionsUpdated() const { return transactionsUpdated; }
    void BumpTransactionsUpdated(unsigned int n) { transactionsUpdated += n; }

    // --- Queries under the caller's lock ------------------------------------

    std::optional<txiter> FindIter(const uint256& txid) const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    std::optional<txiter> FindParentOf(const CTxInput& input) const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    setEntries EntriesForTxids(const std::set<uint256>& txids) const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    std::vector<txiter> SortedByDepthAndScore() const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    const CTransaction* SpenderOf(const OutputIndex& index) const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    bool SpendsNoPoolOutputs(const CTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    /** Adds the txid's prioritisation to fee, clamping the sum to [-MAX_MONEY, MAX_MONEY] as entries do. */
    void AddFeeDelta(const uint256& txid, CAmount& fee) const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    void DropFeeDelta(const uint256& txid) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    /** The prioritisation deltas, also of transactions not in the pool. */
    const std::map<uint256, CAmount>& FeeDeltas() const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) { return mapFeeDeltas; }
    /** Sequence number for an acceptance event: the current value, which is then raised. */
    uint64_t GetAndIncrementSequence() EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) { return sequenceNumber++; }
    uint64_t GetSequence() const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) { return sequenceNumber; }
    /** Sum of the entries' virtual sizes. */
    uint64_t GetTotalTxSize() const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) { return totalTxSize; }
    bool IsUnbroadcastTx(const uint256& txid) const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) { return unbroadcastTxids.count(txid) != 0; }

    // --- Ancestors, descendants and package limits --------------------------

    /**
     * Collects the in-pool ancestors of entry under the four limits. With
     * search_for_parents the parents are found through the inputs (the entry
     * need not be in the pool), otherwise its parent links are used. False
     * with err_string set on the first breach.
     */
    bool CollectAncestors(const CTxMemPoolEntry& entry, setEntries& ancestors, uint64_t limit_ancestor_count,
                          uint64_t limit_ancestor_size, uint64_t limit_descendant_count, uint64_t limit_descendant_size,
                          std::string& err_string, bool search_for_parents = true) const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    /** Adds the entry and all its in-pool descendants, unless the entry is in the set already. */
    void CollectDescendants(txiter entry, setEntries& descendants) const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    uint64_t LargestDescendantCount(txiter entry) const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    void UpdateChild(txiter entry, txiter child, bool add) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    void UpdateParent(txiter entry, txiter parent, bool add) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    void UpdateChildrenForRemoval(txiter entry) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);

    // --- Adding and removing ------------------------------------------------

    /** Inserts an entry with its in-pool ancestors (computed by the caller). */
    void AddEntry(const CTxMemPoolEntry& entry, setEntries& ancestors, bool valid_fee_estimate = true)
        EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    /** Inserts an entry, collecting its ancestors without limits. */
    void AddEntryWithAncestors(const CTxMemPoolEntry& entry, bool valid_fee_estimate = true) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    /** Removes the staged entries (after cutting their links), in txid order. */
    void RemoveSet(setEntries& stage, bool update_descendants, MemPoolRemovalReason reason) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    /** Removes tx (or, when it is not in the pool, its in-pool spenders) with all descendants. */
    void removeRecursive(const CTransaction& tx, MemPoolRemovalReason reason) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    /** Removes, with their descendants, the pool transactions spending an output that tx spends. */
    /** Removes, as a conflict, the pool transaction spending index (with its descendants) unless it is except. */
    void RemoveSpenderOf(const OutputIndex& index, const uint256& except) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    void RemoveConflictsOf(const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);

    // --- Size limit, expiry and the rolling minimum fee ---------------------

    /** Evicts the packages of lowest descendant score until MemoryUsage() <= size_limit. */
    void TrimToLimit(size_t size_limit, std::vector<COutPoint>* no_spends_remaining = nullptr)
        EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    /** Removes the entries that entered before cutoff with their descendants; returns how many left. */
    int ExpireOlderThan(int64_t cutoff) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    void TrackPackageRemoved(const CFeeRate& rate) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);

    // --- Blocks and reorganisations -----------------------------------------
    // The caller holds the main chain lock and then the pool lock.

    /** Removes what the block confirms (by txid and, for MWEB, by kernel id) and what conflicts with it. */
    void RemoveConfirmed(const CBlock& block, unsigned int block_height,
                         DisconnectedBlockTransactions* disconnectpool = nullptr) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    /**
     * Removes the entries that the active chain makes non-final, lock-time
     * failing or immature; coins_tip is the chain tip's coins cache and
     * mempool_height the height of the next block.
     */
    void removeForReorg(const CIndexChain& active_chain, CCoinsViewCache& coins_tip, unsigned int mempool_height, int flags)
        EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    /** Links transactions returned from disconnected blocks (each after those it spends) with their in-pool children. */
    void UpdateTransactionsFromBlock(const std::vector<uint256>& txids) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);

private:
    /** A scope of one graph walk: entries are marked visited once per epoch. */
    class EpochGuard
    {
    public:
        // Built and destroyed only under the pool lock (GetFreshEpoch).
        explicit EpochGuard(const CTxMemPool& pool) NO_THREAD_SAFETY_ANALYSIS;
        ~EpochGuard() NO_THREAD_SAFETY_ANALYSIS;
        EpochGuard(const EpochGuard&) = delete;
        EpochGuard& operator=(const EpochGuard&) = delete;

    private:
        const CTxMemPool& pool;
    };
    EpochGuard GetFreshEpoch() const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) { return EpochGuard(*this); }
    bool visited(txiter it) const EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);

    void ClearLocked() EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    void RemoveEntry(txiter it, MemPoolRemovalReason reason) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    void DetachForRemoval(setEntries& stage, bool update_descendants) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    void PropagateToAncestors(bool add, txiter entry, setEntries& ancestors) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    void AccumulateAncestorTotals(txiter entry, setEntries& ancestors) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    void AccountReaddedDescendants(txiter entry, cacheMap& cache, const std::set<uint256>& exclude)
        EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex);
    void CheckInputsAndUpdateCoins(const CTransaction& tx, CCoinsViewCache& coins, int spend_height) const;

    uint32_t checkRatio GUARDED_BY(m_pool_mutex){0};
    std::atomic<unsigned int> transactionsUpdated{0};
    //! Not owned; none while the node runs without fee estimation.
    CBlockPolicyEstimator* const feeEstimator;
    PolicyOptions m_policy;

    uint64_t totalTxSize GUARDED_BY(m_pool_mutex){0};
    //! Heap estimate of the entries' transactions and link sets.
    uint64_t cachedInnerUsage GUARDED_BY(m_pool_mutex){0};

    mutable int64_t rollingFeeUpdateTime GUARDED_BY(m_pool_mutex){0};
    mutable bool blockSinceRollingFeeBump GUARDED_BY(m_pool_mutex){false};
    mutable double rollingMinFeeRate GUARDED_BY(m_pool_mutex){0};

    mutable uint64_t m_epoch GUARDED_BY(m_pool_mutex){0};
    mutable bool m_has_epoch_guard GUARDED_BY(m_pool_mutex){false};

    uint64_t sequenceNumber GUARDED_BY(m_pool_mutex){1};
    bool isLoaded GUARDED_BY(m_pool_mutex){false};

    std::set<uint256> unbroadcastTxids GUARDED_BY(m_pool_mutex);
    //! Txids that left the pool (and may return) remembered at most, per record below.
    static constexpr size_t MAX_DEPARTED_TXIDS = 1000;
    //! Unbroadcast txids a block took out of the pool.
    BoundedTxidSet m_mined_unbroadcast GUARDED_BY(m_pool_mutex){MAX_DEPARTED_TXIDS};
    //! Txids a reorganisation took out of the pool after their initial broadcast.
    BoundedTxidSet m_left_broadcast GUARDED_BY(m_pool_mutex){MAX_DEPARTED_TXIDS};
    std::map<uint256, CAmount> mapFeeDeltas GUARDED_BY(m_pool_mutex);
};

/**
 * A coins view that lays the pool's transactions over a base view: outputs of
 * pool transactions read as coins at MEMPOOL_HEIGHT, MWEB outputs spent in the
 * pool read as absent. HaveCoin and GetMWEBCoin expect the pool lock held.
 */
class CCoinsViewMemPool : public CCoinsViewBacked
{
protected:
    const CTxMemPool& mempool;

public:
    CCoinsViewMemPool(CCoinsView* base, const CTxMemPool& mempool_in);
    bool ReadCoin(const COutPoint& outpoint, Coin& coin) const override;
    bool HaveCoin(const OutputIndex& index) const override;
    bool GetMWEBCoin(const mw::Hash& output_id, Output& output) const override;
};

#endif // VORN_TXMEMPOOL_H
