// The input stage of a block's connection, shared by the connection itself
// and by the next block's preparation during the current block's script
// checks. Internal to the chainstate's block connection (validation.cpp and
// validation_prepare.cpp).
#ifndef VORN_VALIDATION_STAGE_H
#define VORN_VALIDATION_STAGE_H

#include <checkqueue.h>
#include <coins.h>
#include <consensus/validation.h>
#include <node/chain_lock.h>
#include <primitives/block.h>
#include <script/interpreter.h>
#include <threadsafety.h>
#include <undo.h>
#include <validation_inputs.h>

#include <memory>
#include <vector>

class CBlockIndex;
class ChainstateManager;
namespace Consensus {
struct Params;
}

/** Whether the manager's assumed-valid block vouches for this block's scripts. */
bool ScriptsAssumedValid(ChainstateManager& chainman, const CBlockIndex* pindex, const Consensus::Params& consensus) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/**
 * The keys of the outpoints a block spends and creates, each hashed once for
 * every coins map its lookups reach. Per transaction: its inputs (none for
 * the coinbase), then its spendable outputs.
 */
struct BlockCoinKeys {
    explicit BlockCoinKeys(const CBlock& block);

    std::vector<HashedOutpoint> keys;
    //! Where each transaction's keys start, and one past the last.
    std::vector<size_t> begin;
    //! Where each transaction's output keys start.
    std::vector<size_t> outputs;
};

//! What a block's input stage hands to the rest of its connection.
struct InputStageResult {
    //! One per transaction; the jobs point into it.
    std::vector<PrecomputedTransactionData> txsdata;
    BlockUndoData blockundo;
    CAmount fees{0};
    size_t inputs{0};
};

/**
 * The input stage of a block's connection on view (whose best block is the
 * block's parent): BIP30, each transaction's inputs, relative lock times,
 * sigops and scripts, then its coins spent and added. Script jobs go to
 * control in batches, or stay in jobs without control. quiet: no error log
 * (a speculative run whose failure is found again by the real one). keys:
 * the block's keys when already computed.
 */
bool ConnectInputStage(const CBlock& block, BlockValidationState& state, const CBlockIndex* pindex, CCoinsViewCache& view,
                       const Consensus::Params& consensus, unsigned int flags, bool check_scripts, bool defer_scripts, bool check_only,
                       InputStageResult& out, std::vector<CScriptCheck>& jobs, ScriptCheckControl* control, bool quiet,
                       const BlockCoinKeys* keys = nullptr);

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

#endif // VORN_VALIDATION_STAGE_H
