// The common machinery of the optional indexes: a database with a best-block
// locator, a thread that walks the active chain until the index has caught
// up, then the validation events; commits of progress and rewinds on
// reorganisations.
#ifndef VORN_INDEX_BASE_H
#define VORN_INDEX_BASE_H

#include <chain.h>
#include <dbwrapper.h>
#include <fs.h>
#include <node/chain_lock.h>
#include <sync.h>
#include <util/threadinterrupt.h>
#include <validationinterface.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class CBlock;
class CBlockIndex;
class ChainstateManager;

/** What the index-information command shows of an index. */
struct IndexStatus {
    std::string name;
    bool synced{false};
    //! Height of the best block; -1 while the index holds no block.
    int best_block_height{-1};
};

/** The database of an index: never obfuscated; holds the best-block locator under 'B'. */
class IndexDatabase : public CDBStore
{
public:
    IndexDatabase(const fs::path& path, size_t n_cache_size, bool f_memory = false, bool f_wipe = false);

    /** The stored locator; false, with locator empty, when absent or undecodable. */
    bool ReadBestLocator(CBlockLocator& locator) const;
    void WriteBestLocator(CDBBatch& batch, const CBlockLocator& locator);
};

/**
 * Base of the transaction index and the block filter indexes. A concrete
 * index supplies its database, its name and the per-block work, and may
 * extend Init, CommitInternal and Rewind (calling the base last). Owners call
 * JoinSyncThread before destroying an index.
 */
class BaseIndex : public CValidationInterface
{
public:
    BaseIndex() = default;
    BaseIndex(const BaseIndex&) = delete;
    BaseIndex& operator=(const BaseIndex&) = delete;
    /** Interrupts and joins the sync thread. */
    virtual ~BaseIndex();

    /**
     * Registers as a validation listener, initialises and starts the sync
     * thread, following the active chain of chainman (which outlives the
     * index). Once per object.
     */
    void Start(ChainstateManager& chainman);
    /** Makes a syncing thread commit its progress and end; does not wait. */
    void RequestInterrupt();
    /** Deregisters the listener and waits for the sync thread. */
    void JoinSyncThread();

    /**
     * False at once while the sync thread walks the chain; otherwise waits
     * until every queued block event has reached the index and answers true.
     * Not with g_chain_mutex held.
     */
    bool BlockUntilSyncedToCurrentChain() const;

    /** Name, synced flag and best block height, read without a lock. */
    IndexStatus Summarize() const;

protected:
    void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) override;
    void ChainStateFlushed(const CBlockLocator& locator) override;

    /** Reads the best-block locator and places the index on the active chain. */
    virtual bool Init();
    /** Writes the entries of one block. */
    virtual bool WriteBlock(const CBlock& block, const CBlockIndex* pindex);
    /** Adds the index state to the commit batch; the base adds the best-block locator. */
    virtual bool CommitInternal(CDBBatch& batch);
    /** Moves the best block back from current_tip to its ancestor new_tip and commits. */
    virtual bool Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip);

    virtual IndexDatabase& Database() const = 0;
    virtual const char* IndexName() const = 0;

    /** Stores the index state in one batch. */
    bool Commit();

    const CBlockIndex* BestBlock() const { return m_best_block_index.load(); }

    /** The active chain of the manager the index was started with. */
    const CIndexChain& ActiveChain() const EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

private:
    /** The sync thread's body. */
    void ThreadSync();

    //! Set by Start.
    ChainstateManager* m_chainman{nullptr};
    //! Set once the index has caught up with the active chain; never cleared.
    std::atomic<bool> m_synced{false};
    //! The last block whose entries the index holds; null for none.
    std::atomic<const CBlockIndex*> m_best_block_index{nullptr};
    std::thread m_thread_sync;
    CSleepInterrupter m_interrupt;
    //! Held by the sync thread from choosing a block to the flip of the synced flag and its
    //! commit, and by the event handlers: the two never write at once. Taken before g_chain_mutex.
    Mutex m_handoff_mutex;
};

#endif // VORN_INDEX_BASE_H
