// The input stage of a block's connection, shared by the connection itself
// and by the next block's preparation during the current block's script
// checks. Internal to the chainstate's block connection (src/validation/).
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
#include <string>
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

//! How a block's input stage treats the input scripts.
enum class ScriptChecks {
    //! Not checked (the assumed-valid block vouches for them).
    SKIP,
    //! Checked as each transaction is met.
    AT_ONCE,
    //! Turned into jobs: to control in batches, or kept in jobs without control.
    DEFERRED,
};

//! The rules a block's input stage runs under.
struct InputStageOptions {
    //! Script verification flags of the block.
    unsigned int flags{0};
    ScriptChecks scripts{ScriptChecks::AT_ONCE};
    //! A check-only connection: script results are cached as for a mempool transaction.
    bool check_only{false};
};

//! Who runs a block's input stage.
enum class InputStageMode {
    //! The block's own connection: a refusal is logged.
    CONNECT,
    //! The next block's preparation, speculative: a refusal is not logged, the block's own connection meets it again.
    PREPARE,
};

/**
 * The one way a block's connection refuses it: marks state invalid with the
 * result, reason and debug text, then, in CONNECT mode, logs once
 * "ConnectBlock: <what>: <state>". Returns false.
 */
bool RefuseBlock(BlockValidationState& state, InputStageMode mode, BlockValidationResult result, const std::string& reason,
                 const std::string& debug, const std::string& what);
/** That log line, for a refusal a check of its own marked in state. */
void LogBlockRefusal(const std::string& what, const BlockValidationState& state);

/**
 * The input stage of a block's connection on view (whose best block is the
 * block's parent): BIP30, each transaction's inputs, relative lock times,
 * sigops and scripts, then its coins spent and added. Deferred script jobs go
 * to control in batches, or stay in jobs without control. keys: the block's
 * keys when already computed.
 */
bool ConnectInputStage(const CBlock& block, BlockValidationState& state, const CBlockIndex* pindex, CCoinsViewCache& view,
                       const Consensus::Params& consensus, const InputStageOptions& options, InputStageMode mode, InputStageResult& out,
                       std::vector<CScriptCheck>& jobs, ScriptCheckControl* control, const BlockCoinKeys* keys = nullptr);

#endif // VORN_VALIDATION_STAGE_H
