// The node-side MWEB rules of blocks and pool transactions.
#ifndef VORN_MWEB_MWEB_NODE_H
#define VORN_MWEB_MWEB_NODE_H

#include <consensus/validation.h>
#include <mw/models/block/Block.h>
#include <mw/models/tx/Transaction.h>
#include <mw/node/CoinsView.h>
#include <node/chain_lock.h>
#include <sync.h>

class BlockUndoData;
class CBlock;
class CBlockIndex;
class CTransaction;
namespace Consensus {
struct Params;
} // namespace Consensus

namespace MWEB {

struct Node {
    /**
     * Every input whose output is in the block or in the view restates that
     * output's commitment and key; else "mweb-input-mismatch" (a mutation).
     * Outputs found in neither (or without a view) are left to ConnectBlock.
     */
    [[nodiscard]] static bool CheckBlockInputs(const CBlock& block, const mw::ICoinsView* mweb_view, BlockValidationState& state);
    /** No transaction of the block may carry an MWEB part of its own. */
    [[nodiscard]] static bool CheckBlockTxs(const CBlock& block, BlockValidationState& state);
    /**
     * The MWEB part of CheckBlockCommitments (blockchecks.h): no MWEB data
     * before activation; after it an extension block, the HogEx marker on the
     * last transaction only, the MWEB header hash in the HogEx, the body
     * against the header (kernel count and root, the body's proofs, stealth
     * sums) and CheckBlockInputs. Every failure but a HogEx without the hash
     * output is a mutation.
     */
    [[nodiscard]] static bool CheckBlockCommitments(const CBlock& block, const Consensus::Params& consensus_params,
                                                    const CBlockIndex* pindexPrev, const mw::ICoinsView* mweb_view,
                                                    BlockValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** The rules on the extension block and the HogEx: height, kernel lock heights, peg-ins and peg-outs. */
    // REQUIRES: CheckBlockCommitments passed.
    [[nodiscard]] static bool ContextualCheckBlock(const CBlock& block, const Consensus::Params& consensus_params,
                                                   const CBlockIndex* pindexPrev, BlockValidationState& state)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** The kernels claim exactly the block's peg-ins and the HogEx's peg-outs. */
    // REQUIRES: the block has an extension block and a HogEx last.
    [[nodiscard]] static bool CheckHogExPegs(const CBlock& block);
    /** Settles the HogEx amounts and applies the extension block, storing its undo. */
    // REQUIRES: ContextualCheckBlock passed.
    [[nodiscard]] static bool ConnectBlock(const CBlock& block, const Consensus::Params& consensus_params, const CBlockIndex* pindexPrev,
                                           BlockUndoData& blockundo, mw::CoinsViewCache& mweb_view, BlockValidationState& state)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Peg-in outputs against the MWEB part's kernels, then the MWEB part's own checks. */
    [[nodiscard]] static bool CheckMempoolTx(const CTransaction& tx, TxValidationState& state);
    /**
     * The part of an extension block that none of the known transactions
     * accounts for, as one transaction: what is left of the block's kernels,
     * inputs and outputs once those of each known transaction lying wholly in
     * the block are taken out, with the block's own offsets less theirs (the
     * block's transactions cannot be told apart, but their remainder is a
     * valid aggregate). accounted[i] tells whether known[i] was taken out.
     * prev_kernel_offset is the previous extension header's running total.
     * Null when no kernel is left or the offsets do not combine.
     */
    static mw::Transaction::CPtr UnaccountedPart(const mw::Block& block, const BlindingFactor& prev_kernel_offset,
                                                 const std::vector<mw::Transaction::CPtr>& known, std::vector<bool>& accounted);
    /**
     * What is left of an aggregate once one of its parts is taken out: the
     * inputs, outputs and kernels of whole that part lacks, with whole's
     * offsets less part's. Null when part does not lie wholly in whole, when
     * no kernel is left or the offsets do not combine.
     */
    static mw::Transaction::CPtr RestWithout(const mw::Transaction& whole, const mw::Transaction::CPtr& part);
};

} // namespace MWEB

#endif // VORN_MWEB_MWEB_NODE_H
