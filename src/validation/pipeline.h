// What feeds a chainstate's block connection ahead of it: the coming blocks
// read from disk (with the coins of their inputs looked up in the database),
// the next block prepared (read, checked context-free, its input stage run
// over its parent's view) while the parent's scripts are checked, and the
// next block's script round queued beside the parent's. The connection meets
// it only through BlockPipeline: it asks for a block's prepared stage and
// tells it when a block's inputs are connected, when the block is the tip, and
// when prepared blocks must go. Internal to src/validation/.
#ifndef VORN_VALIDATION_PIPELINE_H
#define VORN_VALIDATION_PIPELINE_H

#include <coins.h>
#include <flatfile.h>
#include <node/blockreadahead.h>
#include <node/chain_lock.h>
#include <sync.h>
#include <threadsafety.h>
#include <uint256.h>
#include <validation/input_stage.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace Consensus {
struct Params;
} // namespace Consensus

class BlocksAtHand;
class CBlockIndex;
class CChainParams;
class CChainState;

/**
 * The coins of a block's view, for the next block's prepared stage stacked
 * on it: what the view takes from its own base is not copied into the view
 * (which is flushed right after), only into the stage's cache.
 */
class ParentViewReader final : public CCoinsView
{
public:
    explicit ParentViewReader(const CCoinsViewCache& view) : m_view(view) {}
    bool ReadCoin(const COutPoint& outpoint, Coin& coin) const override { return m_view.PeekCoin(outpoint, coin); }
    bool ReadHashedCoin(const HashedOutpoint& key, Coin& coin) const override { return m_view.PeekCoin(key, coin); }
    bool HaveCoin(const OutputIndex& index) const override
    {
        const COutPoint* outpoint = std::get_if<COutPoint>(&index);
        if (outpoint == nullptr) return m_view.HaveCoin(index);
        Coin coin;
        return m_view.PeekCoin(*outpoint, coin);
    }
    uint256 GetBestBlock() const override { return m_view.GetBestBlock(); }
    std::shared_ptr<mw::ICoinsView> MWEBView() const override { return m_view.MWEBView(); }
    bool GetMWEBCoin(const mw::Hash& output_id, Output& output) const override { return m_view.GetMWEBCoin(output_id, output); }

private:
    const CCoinsViewCache& m_view;
};

/**
 * A block's input stage run during its parent's connection, over the
 * parent's view; after the parent is flushed into the tip cache the view is
 * re-pointed at the tip (the parent's view held exactly what the tip then holds).
 * Its script jobs either wait in jobs for its own connection or already run
 * in a round of their own (control) beside the parent's; that round's result
 * is read only by this block's connection, after the parent is connected,
 * and dropping the preparation drops the round.
 */
struct PreparedInputs {
    const CBlockIndex* pindex{nullptr};
    //! The block the jobs point into.
    std::shared_ptr<const CBlock> block;
    unsigned int flags{0};
    bool check_scripts{false};
    //! The tip cache the view stands on, set once the parent is connected.
    const CCoinsViewCache* tip{nullptr};
    //! The view's base until then.
    std::unique_ptr<ParentViewReader> parent;
    std::unique_ptr<CCoinsViewCache> view;
    InputStageResult stage;
    std::vector<CScriptCheck> jobs;
    //! Last: its jobs point into block and stage, so it goes first.
    std::unique_ptr<ScriptCheckControl> control;
};

/** The pipeline of one chainstate; every member runs under g_chain_mutex unless said otherwise. */
class BlockPipeline
{
public:
    explicit BlockPipeline(CChainState& chainstate);
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    //! What the pipeline hands the connection of a block (Take).
    struct Taken {
        //! The block given, else the one prepared for the entry; null: the connection reads it.
        std::shared_ptr<const CBlock> block;
        //! The view of the block's prepared input stage, standing on the tip cache, when it still fits; else null.
        CCoinsViewCache* view{nullptr};
    };
    //! A block's prepared input stage, for its connection on the view Take handed out (StageFor).
    struct PreparedStage {
        //! Null when none was prepared: the connection runs the stage itself.
        InputStageResult* stage{nullptr};
        //! Its script round, holding every job of the stage (queued, or already running).
        std::unique_ptr<ScriptCheckControl> control;
        //! Otherwise the keys of the block's coins, when computed ahead.
        const BlockCoinKeys* keys{nullptr};
    };

    // The activation's side.

    /**
     * Scope of one activation: the read ahead takes the blocks of at_hand
     * from memory until it ends. At its end the entries left are dropped and
     * the reads running finish (without the chain lock held); the reader
     * threads wait for the next activation and end with the pipeline.
     */
    class Activation
    {
    public:
        Activation(BlockPipeline& pipeline, const BlocksAtHand& at_hand) LOCKS_EXCLUDED(g_chain_mutex);
        ~Activation() LOCKS_EXCLUDED(g_chain_mutex);
        Activation(const Activation&) = delete;
        Activation& operator=(const Activation&) = delete;

    private:
        BlockPipeline& m_pipeline;
    };
    /** Scope of one activation step heading for target: each block on the way prepares the one after it. */
    class Heading
    {
    public:
        Heading(BlockPipeline& pipeline, const CBlockIndex* target, const BlocksAtHand& at_hand, const CChainParams& chainparams)
            EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
        ~Heading();
        Heading(const Heading&) = delete;
        Heading& operator=(const Heading&) = delete;

    private:
        BlockPipeline& m_pipeline;
    };

    // The connection's side.

    /** The block about to be connected on the tip, and the view of its prepared stage when there is one. */
    Taken Take(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& given) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /**
     * The stage prepared for the block on view, taken once; empty unless
     * Take handed out the block and the view. Its rules must be flags and
     * check_scripts (the connection's own).
     */
    PreparedStage StageFor(const CBlockIndex* pindex, const CBlock& block, const CCoinsViewCache& view, unsigned int flags,
                           bool check_scripts) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /**
     * The block's inputs are connected on view, complete now, and its
     * scripts are being checked: the block after it may be prepared over
     * view (read only). Leaves the block's outcome alone.
     */
    void InputsConnected(const CBlockIndex* pindex, CCoinsViewCache& view) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** The block's view went into the tip cache: what was prepared over it stands on the tip now. */
    void Connected(const CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** A block failed, or did not become the tip: nothing prepared is connected next. */
    void Drop() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** The tip went back: nothing prepared is connected next, and nothing read ahead is wanted. */
    void Disconnected() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    // The read ahead's coins.

    /**
     * On a read-ahead thread: looks up the block's inputs in the coins
     * database and keeps what it finds, and, when it found some or the block
     * spends none, which of the block's outputs the database holds (almost
     * always none: the block's check that it overwrites no unspent coin looks
     * each one up).
     */
    void PrefetchInputs(const CBlock& block, const uint256& hash) LOCKS_EXCLUDED(m_prefetched_mutex);
    /**
     * Loads the coins prefetched for the block into the tip cache, and the
     * outputs the database does not hold as known absent, unless the
     * database was written since they were looked up (then they are dropped).
     */
    void LoadPrefetchedInputs(const uint256& hash, const BlockCoinKeys& keys) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
        LOCKS_EXCLUDED(m_prefetched_mutex);

    /**
     * The next block, read and checked context-free while the previous
     * block's script checks ran on the workers. Only a copy of what the
     * connection would read itself: taken by the connection of the same
     * entry from the same file position, else dropped.
     */
    struct PreparedBlock {
        uint256 hash;
        FlatFilePos pos;
        std::shared_ptr<const CBlock> block;
        //! The block's input stage run over the previous block's view, when it passed.
        std::shared_ptr<PreparedInputs> inputs;
        //! Otherwise the keys its inputs were loaded by, for its connection.
        std::shared_ptr<const BlockCoinKeys> keys;
    };
    //! Read only by tests.
    const PreparedBlock& Next() const EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) { return m_next; }

    //! Statistics for tests and benchmarks, under g_chain_mutex.
    struct Stats {
        //! Coins loaded from prefetches, outputs loaded as absent, and prefetches dropped for a write since.
        uint64_t prefetched_coins_loaded{0};
        uint64_t prefetched_absent_loaded{0};
        uint64_t prefetches_stale{0};
        //! Connections that used a prepared block.
        uint64_t prepared_used{0};
        //! Blocks prepared from a read ahead.
        uint64_t read_ahead_used{0};
        //! Connections that used a prepared input stage.
        uint64_t prepared_inputs_used{0};
        //! Of those, the ones whose script jobs ran in their own round beside the previous block's.
        uint64_t prepared_scripts_early{0};
    };
    const Stats& GetStats() const EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) { return m_stats; }

private:
    /**
     * Reads next's block (unless given) and runs its context-free checks.
     * With parent_view (the complete view of next's parent, still being
     * connected), it also runs next's input stage on a cache stacked over
     * parent_view: inputs, lock times, sigops, undo data and script jobs,
     * which are kept, not queued. Otherwise it loads the coins next's inputs
     * spend into the tip cache. Kept in m_next when everything passes; on any
     * failure the stage (or the whole preparation) is dropped and next's own
     * connection runs it again and fails as it always would. The entries
     * after next towards read_toward (at most READ_AHEAD_BLOCKS of them)
     * start being read meanwhile.
     */
    void PrepareNextBlock(const CBlockIndex* next, const std::shared_ptr<const CBlock>& next_block, const CChainParams& chainparams,
                          CCoinsViewCache* parent_view, const CBlockIndex* read_toward) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** next's block from the read ahead, when it was asked for and read; null otherwise. */
    std::shared_ptr<CBlock> TakeReadAhead(const CBlockIndex* next) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Whether prepared is the block's input stage and still what its connection would compute, over the tip cache. */
    bool PreparedInputsFit(const PreparedInputs& prepared, const CBlock& block, const CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    CChainState& m_chainstate;
    //! Prepared for the block after the tip.
    PreparedBlock m_next GUARDED_BY(g_chain_mutex);
    //! Handed to the connection of m_current_index by Take, until it is the tip or fails.
    PreparedBlock m_current GUARDED_BY(g_chain_mutex);
    const CBlockIndex* m_current_index GUARDED_BY(g_chain_mutex){nullptr};
    //! The target of the running activation step, the blocks it holds, its chain parameters.
    const CBlockIndex* m_target GUARDED_BY(g_chain_mutex){nullptr};
    const BlocksAtHand* m_target_at_hand GUARDED_BY(g_chain_mutex){nullptr};
    const CChainParams* m_chainparams GUARDED_BY(g_chain_mutex){nullptr};
    /** The blocks after the prepared one, read (and their proof of work checked) on threads of their own; made on first use. */
    std::unique_ptr<node::BlockReadAhead> m_read_ahead GUARDED_BY(g_chain_mutex);
    /** Coins the read ahead found in the database for a coming block's inputs, at a write generation of it. */
    struct PrefetchedInputs {
        uint256 hash;
        uint64_t generation{0};
        //! By the input's place among the block's inputs (the coinbase's left out), first first.
        std::vector<std::pair<uint32_t, Coin>> coins;
        //! Whether the outputs were looked up, and the places among the block's spendable outputs of those the database holds, first first.
        bool outputs_looked_up{false};
        std::vector<uint32_t> outputs_held;
    };
    Mutex m_prefetched_mutex;
    std::deque<PrefetchedInputs> m_prefetched GUARDED_BY(m_prefetched_mutex);
    //! The blocks the running activation holds in memory: the read ahead takes them instead of reading the disk.
    std::atomic<const BlocksAtHand*> m_reading_at_hand{nullptr};
    //! The consensus rules the read ahead checks blocks by, and whether it looks their inputs up; set with each window.
    std::atomic<const Consensus::Params*> m_reading_consensus{nullptr};
    std::atomic<bool> m_reading_prefetch{false};
    Stats m_stats GUARDED_BY(g_chain_mutex);
};

#endif // VORN_VALIDATION_PIPELINE_H
