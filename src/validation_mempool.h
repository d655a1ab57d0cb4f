// Admission of unconfirmed transactions to the mempool on top of the active
// chain, the pool's size and age limits, and the return of transactions of
// disconnected blocks after a reorganisation.
//
// Every entry point runs with g_chain_mutex held by the caller; a run takes
// the pool lock after it and holds it from the first check to the queued
// TransactionAddedToMempool.
#ifndef VORN_VALIDATION_MEMPOOL_H
#define VORN_VALIDATION_MEMPOOL_H

#include <amount.h>
#include <coins.h>
#include <mw/models/block/Header.h>
#include <consensus/consensus.h>
#include <primitives/transaction.h>
#include <node/chain_lock.h>
#include <sync.h>
#include <txmempool.h>
#include <util/rbf.h>

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

class CBlock;
class CChainParams;
class CChainState;
class TxValidationState;
struct PrecomputedTransactionData;

//! -persistmempool default.
static constexpr int64_t DEFAULT_PERSIST_MEMPOOL = 1;

//! Smallest serialization (without witness and MWEB data) of a transaction with transparent parts.
static constexpr unsigned int MIN_STANDARD_TX_NONWITNESS_SIZE = 82;
//! Largest signature-operation cost of a standard transaction.
static constexpr int64_t MAX_STANDARD_TX_SIGOPS_COST = 16000;
//! Transactions up to this virtual size get a second, relaxed ancestor walk.
static constexpr uint64_t EXTRA_DESCENDANT_TX_SIZE_LIMIT = 10000;
//! Most transactions (direct conflicts with their descendants) one replacement may evict.
static constexpr uint64_t MAX_REPLACEMENT_CANDIDATES = 100;
//! Lock-time flags of finality and sequence locks for the next block.
static constexpr int STANDARD_LOCKTIME_VERIFY_FLAGS = LOCKTIME_VERIFY_SEQUENCE | LOCKTIME_MEDIAN_TIME_PAST;
//! A tip older than this (seconds) keeps new entries out of fee estimation.
static constexpr int64_t MAX_FEE_ESTIMATION_TIP_AGE = 3 * 60 * 60;

/**
 * One acceptance run with the current chain parameters and the current
 * (mockable) time as entry time. With test_only every check runs but nothing
 * is inserted, evicted or announced. bypass_limits skips the fee floors and
 * the trimming. replaced_txs, when given, receives the evicted transactions;
 * fee_out the fee once the inputs are checked.
 */
// REQUIRES: the chainstate has a tip cache.
bool AcceptToMemoryPool(CChainState& active, CTxMemPool& pool, TxValidationState& state, const CTransactionRef& tx,
                        std::list<CTransactionRef>* replaced_txs, bool bypass_limits, bool test_only = false,
                        CAmount* fee_out = nullptr) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
/**
 * One acceptance run that inserts the transaction only when its fee is at
 * most max_fee: a higher fee, found once every other check passed, refuses
 * it with fee_exceeded set (state stays valid). What two runs, one with
 * test_only for the fee and then the real one, would answer.
 */
// REQUIRES: the chainstate has a tip cache.
bool AcceptToMemoryPoolWithFeeLimit(CChainState& active, CTxMemPool& pool, TxValidationState& state, const CTransactionRef& tx,
                                    CAmount max_fee, bool& fee_exceeded) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/** The worker of one acceptance run: built for one pool and transaction, then discarded. */
class MemPoolAccept
{
public:
    struct ATMPArgs {
        const CChainParams& params;
        TxValidationState& state;
        const int64_t accept_time;
        std::list<CTransactionRef>* const replaced_txs;
        const bool bypass_limits;
        //! Inputs that were not in the coins tip cache before the run.
        std::vector<OutputIndex>& uncache_list;
        const bool test_only;
        CAmount* const fee_out;
        //! A fee above this refuses the transaction once every check passed (negative: no limit).
        const CAmount max_fee{-1};
        //! Set when that refusal happened.
        bool* const fee_exceeded{nullptr};
    };

    struct Workspace {
        explicit Workspace(const CTransactionRef& tx) : ptx(tx) {}
        const CTransactionRef& ptx;
        //! Pool transactions the candidate double-spends that allow replacement.
        std::set<uint256> conflict_txids;
        //! The direct conflicts and their in-pool descendants (replacements only).
        CTxMemPool::setEntries all_conflicting;
        CTxMemPool::setEntries ancestors;
        std::unique_ptr<CTxMemPoolEntry> entry;
        bool is_replacement{false};
        //! The fee the inputs pay (before any priority delta).
        CAmount base_fee{0};
        CAmount modified_fee{0};
        CAmount conflicting_fees{0};
        uint64_t conflicting_size{0};
    };

    /**
     * The run itself, with the given entry time; false with state filled on
     * refusal. An MWEB-only tx that a pool aggregate (the rest of a
     * disconnected extension block) holds among other parts replaces it by
     * itself and the rest; all stays as it was when either is refused. After a refusal the inputs the run pulled into the coins tip
     * cache are dropped again; every run ends with a periodic flush check.
     */
    // REQUIRES: the chainstate has a tip cache.
    static bool AcceptOne(CChainState& active, const CChainParams& params, CTxMemPool& pool, TxValidationState& state, const CTransactionRef& tx,
                          int64_t accept_time, std::list<CTransactionRef>* replaced_txs, bool bypass_limits, bool test_only,
                          CAmount* fee_out, CAmount max_fee = -1, bool* fee_exceeded = nullptr) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

private:
    MemPoolAccept(CChainState& active, CTxMemPool& pool);

    //! One run for tx alone, as AcceptOne without the aggregate split.
    static bool AcceptAlone(CChainState& active, const CChainParams& params, CTxMemPool& pool, TxValidationState& state,
                            const CTransactionRef& tx, int64_t accept_time, std::list<CTransactionRef>* replaced_txs, bool bypass_limits,
                            bool test_only, CAmount* fee_out, CAmount max_fee = -1, bool* fee_exceeded = nullptr)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    bool Run(ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    bool PreChecks(ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, m_pool.m_pool_mutex);
    //! The checks of tx by itself: sanity, MWEB rules, standardness, size, finality, not yet in the pool.
    bool CheckTxItself(ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, m_pool.m_pool_mutex);
    //! Records the pool transactions tx double-spends; refuses when one of them may not be replaced.
    bool CollectConflicts(ATMPArgs& args, Workspace& ws, const std::vector<CTxInput>& inputs)
        EXCLUSIVE_LOCKS_REQUIRED(m_pool.m_pool_mutex);
    //! Points the scratch view at the pool and the tip and requires every input there.
    bool FetchInputs(ATMPArgs& args, Workspace& ws, const std::vector<CTxInput>& inputs)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, m_pool.m_pool_mutex);
    //! Sequence locks, input amounts and standardness, fees and sigops; builds the pool entry.
    bool CheckInputsAndMakeEntry(ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, m_pool.m_pool_mutex);
    //! The rolling and relay minimum fees (unless limits are bypassed).
    bool CheckFeeFloors(ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(m_pool.m_pool_mutex);
    //! Collects the in-pool ancestors within the chain limits; refuses spending a conflict.
    bool CheckAncestorLimits(ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(m_pool.m_pool_mutex);
    bool CheckReplacement(ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(m_pool.m_pool_mutex);
    bool StandardScriptChecks(ATMPArgs& args, Workspace& ws, PrecomputedTransactionData& txdata)
        EXCLUSIVE_LOCKS_REQUIRED(m_pool.m_pool_mutex);
    bool ConsensusScriptChecks(ATMPArgs& args, Workspace& ws, PrecomputedTransactionData& txdata)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, m_pool.m_pool_mutex);
    bool AddToPool(ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, m_pool.m_pool_mutex);

    //! The chainstate the pool sits on: its tip, its coins tip cache.
    CChainState& m_active;
    CTxMemPool& m_pool;
    //! What the scratch view starts over: nothing.
    CCoinsView m_dummy;
    CCoinsViewCache m_view;
    CCoinsViewMemPool m_viewmempool;
    uint64_t m_limit_ancestors;
    uint64_t m_limit_ancestor_size;
    //! Raised for one run when exactly one transaction conflicts.
    uint64_t m_limit_descendants;
    uint64_t m_limit_descendant_size;
};

/**
 * The script check under the given (consensus) flags, with full-script
 * caching so that block connection can skip the scripts later. Asserts that
 * every input's coin agrees with the pool or the coins tip cache; false when
 * a coin is spent in view or a script fails.
 */
// REQUIRES: tx is not a coinbase. Takes the pool lock.
bool CheckInputsFromMempoolAndCache(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& view,
                                    const CCoinsViewCache& coins_tip, const CTxMemPool& pool, unsigned int flags,
                                    PrecomputedTransactionData& txdata)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/**
 * Removes the entries older than age seconds, trims the pool to limit bytes
 * and drops from the coins tip cache the unmodified coins no pool transaction
 * spends any more.
 */
void EnforceMempoolLimits(CChainState& active, CTxMemPool& pool, size_t limit, int64_t age) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/**
 * A disconnected block's transactions as they go back to the pool, each after
 * the ones it spends. Its MWEB-only transactions come from the pool's cache
 * of MWEB transactions that left it; what of the extension block none of them
 * accounts for comes back as one aggregate: MWEB-only when it holds no peg-in
 * kernel, else as the MWEB part of the block's one peg-in transaction still
 * without its part, when it is exactly that part (a peg-in transaction holds
 * no other kernel), and not at all otherwise.
 * prev_header: the extension header of the block before it (null below the
 * first one).
 */
std::vector<CTransactionRef> TransactionsOfDisconnectedBlock(const CBlock& block, const mw::Header::CPtr& prev_header, CTxMemPool& pool);

/**
 * Returns the transactions of disconnected blocks to the pool (add) or
 * removes them and their in-pool descendants (not add, and always for
 * coinbases and HogEx transactions), oldest block first; then re-links the
 * returned ones, removes what the new tip makes non-final or immature and
 * enforces the limits. Empties disconnectpool.
 */
void ResyncMempoolAfterReorg(CChainState& active, CTxMemPool& pool, DisconnectedBlockTransactions& disconnectpool, bool add)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, pool.m_pool_mutex);

#endif // VORN_VALIDATION_MEMPOOL_H
