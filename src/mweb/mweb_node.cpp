/*
 * Checks MWEB extension blocks and the HogEx that ties them to a block's ordinary transactions,
 * applies them to the MWEB coins view, and checks the MWEB part of mempool transactions. For a
 * block with an extension, CheckBlockCommitments proves that the last transaction is a HogEx with
 * at least one output. ContextualCheckBlock and ConnectBlock rely on that without testing it
 * again, so they must come later. ConnectBlock is the step that changes the view and fills the
 * undo data. The functions at the end take known transactions out of a body and rebuild what is
 * left.
 */
#include <mweb/mweb_node.h>

#include <amount.h>
#include <chain.h>
#include <consensus/params.h>
#include <consensus/rules.h>
#include <mw/crypto/Pedersen.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/block/BlockChecks.h>
#include <mw/models/tx/KernelList.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/TransactionChecks.h>
#include <mw/node/BlockValidator.h>
#include <primitives/block.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <undo.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>

namespace MWEB {

namespace {

/** The peg-in outputs of the transactions between the coinbase and the last one, as (txid, index, amount, kernel id). */
struct BlockPegIn {
    // Compared with the prevout of the HogEx input that has to spend this output.
    COutPoint outpoint;
    CAmount amount;
    mw::Hash kernel_id;
};

std::vector<BlockPegIn> MiddlePegIns(const CBlock& block)
{
    std::vector<BlockPegIn> pegins;
    // The coinbase and the last transaction are left out. Writing the bound as i + 1 < size keeps
    // an empty block from wrapping the unsigned subtraction. Results come in block order, which
    // the HogEx input check depends on.
    for (size_t i = 1; i + 1 < block.vtx.size(); i++) {
        const CTransaction& tx = *block.vtx[i];
        for (size_t j = 0; j < tx.vout.size(); j++) {
            mw::Hash kernel_id;
            if (ScriptIsPegIn(tx.vout[j].scriptPubKey, &kernel_id)) {
                pegins.push_back(BlockPegIn{COutPoint(tx.GetHash(), static_cast<uint32_t>(j)), tx.vout[j].nValue, kernel_id});
            }
        }
    }
    return pegins;
}

// An input that restates another commitment or key than the coin it spends
// has. The block's hash does not cover the inputs' fields, so the block as
// received is refused as mutated: the same hash may still come with the
// body its header commits to.
bool InputMismatch(BlockValidationState& state)
{
    return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "mweb-input-mismatch",
                             "MWEB input doesn't match the output it spends");
}

} // namespace

// Compares inputs with the outputs they spend, as far as those outputs can be found. An output
// that is neither in the block nor in the view is not refused here, and a null view limits the
// check to outputs of the block itself.
bool Node::CheckBlockInputs(const CBlock& block, const mw::ICoinsView* mweb_view, BlockValidationState& state)
{
    if (!block.mweb_extension) return true;
    // The map points into the extension block's own outputs, which stay in place for the whole
    // call.
    std::map<mw::Hash, const Output*> block_outputs;
    for (const Output& output : block.mweb_extension->GetOutputs()) block_outputs.emplace(output.GetOutputID(), &output);
    for (const Input& input : block.mweb_extension->GetInputs()) {
        // An output id is the hash of the output, so wherever the output is
        // found, it is the one the input must restate.
        const auto in_block = block_outputs.find(input.GetOutputID());
        // The block's own outputs are looked up first, so an output created and spent in the same
        // block needs no entry in the view.
        if (in_block != block_outputs.end()) {
            if (!InputMatchesOutput(input, *in_block->second)) return InputMismatch(state);
            continue;
        }
        const UTXO::CPtr utxo = mweb_view != nullptr ? mweb_view->GetUTXO(input.GetOutputID()) : nullptr;
        if (utxo != nullptr && !InputMatchesOutput(input, utxo->GetOutput())) return InputMismatch(state);
    }
    return true;
}

// Refuses a block in which a transaction still has its own MWEB data attached; in a block that
// data belongs in the extension block.
bool Node::CheckBlockTxs(const CBlock& block, BlockValidationState& state)
{
    for (const CTransactionRef& tx : block.vtx) {
        if (tx->HasMWEBTransaction()) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "unexpected-mweb-data",
                                     "Block contains transactions with MWEB data attached");
        }
    }
    return true;
}

// Ties the extension block to the block carrying it. Before activation no trace of MWEB may
// appear; afterwards the extension, the HogEx marker and the matching hash are required. The order
// matters for the result: the marker is settled before the HogEx's form is judged, and the hash is
// compared before the body is checked against the header.
bool Node::CheckBlockCommitments(const CBlock& block, const Consensus::Params& consensus_params, const CBlockIndex* pindexPrev,
                                 const mw::ICoinsView* mweb_view, BlockValidationState& state)
{
    AssertLockHeld(g_chain_mutex);
    if (!IsMwebActiveAfter(pindexPrev, consensus_params)) {
        if (block.mweb_extension) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "unexpected-mweb-data",
                                     "MWEB not activated, but extension block found");
        }
        // An absent extension block is not enough: a HogEx marker or attached MWEB data on a
        // transaction is refused too.
        for (const CTransactionRef& tx : block.vtx) {
            if (tx->IsHogExTransaction() || tx->HasMWEBTransaction()) {
                return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "unexpected-mweb-data",
                                         "MWEB not activated, but transaction with MWEB data found");
            }
        }
        return true;
    }
    if (!block.mweb_extension) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "mweb-missing", "MWEB activated but extension block not found");
    }

    // The marker: exactly the last transaction carries it.
    if (block.vtx.empty() || !block.vtx.back()->IsHogExTransaction()) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "hogex-missing", "hogex missing");
    }
    // Stops before the last transaction, whose marker was checked above.
    for (size_t i = 0; i + 1 < block.vtx.size(); i++) {
        if (block.vtx[i]->IsHogExTransaction()) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "bad-hogex-position", "hogex in wrong position");
        }
    }

    // The HogEx's first output holds the MWEB header hash. Its script is
    // covered by the merkle root and the marker was proven just above, so a
    // HogEx of another form is a rule broken, not a mutation.
    const CTransaction& hogex = *block.vtx.back();
    mw::Hash mweb_hash;
    // The emptiness test comes first, so output 0 is read only when it exists. ConnectBlock later
    // depends on this output being there.
    if (hogex.vout.empty() || !ScriptIsHogAddress(hogex.vout[0].scriptPubKey, &mweb_hash)) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-hogex", "HogEx missing or invalid");
    }
    if (mweb_hash != block.mweb_extension->GetHash()) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "mweb-hash-mismatch", "MWEB header hash doesn't match hogex hash");
    }

    // The body against the header: kernel count and root, the body's own
    // proofs and the stealth sums. The inputs have no root of their own:
    // their signatures are checked here, and an input whose output is known
    // must restate it.
    try {
        // Failure is reported by exception, so reaching the return below means the check passed.
        CheckBlockKernelMmr(*block.mweb_extension);
    } catch (const std::exception&) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "bad-blk-mweb", "BlockValidator::ValidateBlock failed");
    }
    return CheckBlockInputs(block, mweb_view, state);
}

// Checks that need the block's position in the chain, and the HogEx's inputs against the block's
// peg-ins. A block without an extension passes at once, so whether one is required must be decided
// by CheckBlockCommitments.
bool Node::ContextualCheckBlock(const CBlock& block, const Consensus::Params& consensus_params, const CBlockIndex* pindexPrev,
                                BlockValidationState& state)
{
    AssertLockHeld(g_chain_mutex);
    if (!block.mweb_extension) return true;

    for (const CTransactionRef& tx : block.vtx) {
        // MiddlePegIns skips the first and last transactions, so a peg-in output in the coinbase
        // or the HogEx would otherwise go uncounted.
        if (!tx->IsCoinBase() && !tx->IsHogExTransaction()) continue;
        for (const CTxOut& out : tx->vout) {
            if (ScriptIsPegIn(out.scriptPubKey)) {
                return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-tx-unexpected-pegin", "Pegin found in coinbase or HogEx");
            }
        }
    }

    const CTransaction& hogex = *block.vtx.back();
    // The height of the block being checked: 0 without a predecessor, 101 on top of height 100.
    const int nHeight = pindexPrev == nullptr ? 0 : pindexPrev->nHeight + 1;
    if (block.mweb_extension->GetHeader()->GetHeight() != nHeight) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "mweb-height-mismatch", "Invalid MWEB block height");
    }
    // The kernels' lock heights, as the transactions' lock times are checked.
    if (MaxKernelLockHeight(block.mweb_extension->GetKernels()) > nHeight) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-txns-nonfinal", "MWEB kernel lock height not reached");
    }
    // One peg-in output per kernel: the peg check counts a kernel id once.
    std::set<mw::Hash> pegin_kernels;
    for (const BlockPegIn& pegin : MiddlePegIns(block)) {
        if (!pegin_kernels.insert(pegin.kernel_id).second) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "duplicate-pegins", "Two peg-in outputs for one kernel");
        }
    }

    // If MWEB was already active for the previous block, input 0 is reserved for spending that
    // block's HogEx and the peg-ins start at index 1. In the first MWEB block they start at 0.
    // What input 0 really spends is checked in ConnectBlock.
    size_t next_input = pindexPrev != nullptr && IsMwebActiveAfter(pindexPrev->pprev, consensus_params) ? 1 : 0;
    // The inputs must follow the order of the peg-in outputs in the block, so the same outpoints
    // in another order are refused.
    for (const BlockPegIn& pegin : MiddlePegIns(block)) {
        if (next_input >= hogex.vin.size()) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "pegins-missing", "Pegins missing from HogEx");
        }
        if (hogex.vin[next_input].prevout != pegin.outpoint) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "pegin-mismatch", "HogEx pegins do not match block's pegins");
        }
        next_input++;
    }
    // With input 0 reserved and two peg-ins, exactly three inputs are allowed. This also refuses a
    // HogEx without inputs when the reserved one is due and there are no peg-ins.
    if (hogex.vin.size() != next_input) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "extra-hogex-input", "HogEx contains unexpected input(s)");
    }

    if (!CheckHogExPegs(block)) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "bad-blk-mweb", "BlockValidator::ValidateBlock failed");
    }
    return true;
}

// Compares the pegs seen in the block's transactions with those in the extension block. Peg-ins
// come from the middle transactions, peg-outs from the HogEx's outputs. The extension and a last
// transaction must exist.
bool Node::CheckHogExPegs(const CBlock& block)
{
    std::vector<PegInCoin> pegins;
    for (const BlockPegIn& pegin : MiddlePegIns(block)) pegins.emplace_back(pegin.amount, pegin.kernel_id);

    std::vector<PegOutCoin> pegouts;
    const CTransaction& hogex = *block.vtx.back();
    // Starts at 1 because output 0 is the hog address holding the MWEB amount, not a peg-out.
    for (size_t i = 1; i < hogex.vout.size(); i++) pegouts.emplace_back(hogex.vout[i].nValue, hogex.vout[i].scriptPubKey);

    try {
        BlockValidator::ValidatePegInCoins(block.mweb_extension, pegins);
        BlockValidator::ValidatePegOutCoins(block.mweb_extension, pegouts);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Checks the amounts against the previous block's index entry, then applies the extension block.
// The view is touched only in the last step, so a refusal by one of the amount checks leaves both
// it and the undo data unchanged.
bool Node::ConnectBlock(const CBlock& block, const Consensus::Params& consensus_params, const CBlockIndex* pindexPrev,
                        BlockUndoData& blockundo, mw::CoinsViewCache& mweb_view, BlockValidationState& state)
{
    AssertLockHeld(g_chain_mutex);
    if (!block.mweb_extension) return true;

    const CTransaction& hogex = *block.vtx.back();
    const uint256 prev_hogex_hash = pindexPrev != nullptr ? pindexPrev->hogex_hash : uint256();
    const CAmount prev_mweb_amount = pindexPrev != nullptr ? pindexPrev->mweb_amount : 0;

    // The same activation test as for the reserved input in ContextualCheckBlock. The first MWEB
    // block has no previous HogEx to spend and skips it.
    if (pindexPrev != nullptr && IsMwebActiveAfter(pindexPrev->pprev, consensus_params)) {
        if (hogex.vin.empty() || hogex.vin[0].prevout.n != 0 || hogex.vin[0].prevout.hash != prev_hogex_hash) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "invalid-hogex-input",
                                     "First input of HogEx does not point to previous HogEx");
        }
    }

    // What the HogEx has to spend: the previous MWEB amount plus the block's peg-ins. The range is
    // tested after each addition, so the sum is refused at the first output that takes it out of
    // range.
    CAmount total = prev_mweb_amount;
    for (const BlockPegIn& pegin : MiddlePegIns(block)) {
        total += pegin.amount;
        if (!MoneyRange(total)) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "accumulated-pegin-outofrange",
                                     "Accumulated pegin amount for the block is out of range");
        }
    }

    const std::vector<Kernel>& kernels = block.mweb_extension->GetKernels();
    CAmount hogex_out = 0;
    try {
        // GetValueOut throws when the outputs leave the money range, hence the handler.
        hogex_out = hogex.GetValueOut();
    } catch (const std::exception&) {
        // An output sum out of range cannot match any fee.
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "bad-txns-mweb-fee-mismatch", "HogEx fee does not match MWEB fee.");
    }
    // With a previous amount of 500, peg-ins of 100 and outputs of 568 and 30, the fee is 600 -
    // 598 = 2, and the kernels' fees must add up to 2 as well.
    const CAmount fee = total - hogex_out;
    if (fee < 0 || fee != SumKernelFees(kernels)) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "bad-txns-mweb-fee-mismatch", "HogEx fee does not match MWEB fee.");
    }

    // The balance carried to the next block. In the same example the kernels change the supply by
    // 68, so output 0 must hold 568. The fee check alone would not notice value shifted between
    // output 0 and the peg-outs.
    const CAmount expected_mweb_amount = prev_mweb_amount + KernelSupplyChange(kernels);
    if (hogex.vout[0].nValue != expected_mweb_amount) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "mweb-amount-mismatch",
                                 "HogEx amount does not match expected MWEB amount");
    }

    try {
        blockundo.mweb_undo = mweb_view.ApplyBlock(block.mweb_extension);
    } catch (const ValidationException& e) {
        // Gets the same result as the mismatch found by CheckBlockInputs, which lets an input pass
        // when its output is not found.
        if (e.GetError() == ConsensusErrorType::UTXO_MISMATCH) return InputMismatch(state);
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "mweb-connect-failed",
                                 strprintf("MWEB::Node::ConnectBlock(): Failed to connect MWEB block: %s", e.what()));
    } catch (const std::exception& e) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "mweb-connect-failed",
                                 strprintf("MWEB::Node::ConnectBlock(): Failed to connect MWEB block: %s", e.what()));
    }
    return true;
}

// Matches the transaction's peg-in outputs with the peg-ins of its kernels, then checks the MWEB
// part itself. A transaction with neither peg-in outputs nor MWEB data passes.
bool Node::CheckMempoolTx(const CTransaction& tx, TxValidationState& state)
{
    std::map<mw::Hash, CAmount> pegin_amounts;
    for (const CTxOut& out : tx.vout) {
        mw::Hash kernel_id;
        if (!ScriptIsPegIn(out.scriptPubKey, &kernel_id)) continue;
        // Two outputs for one kernel id are refused even if their amounts are equal. This depends
        // on the outputs alone, so it is tested before asking whether MWEB data is attached.
        if (!pegin_amounts.emplace(kernel_id, out.nValue).second) {
            return state.MarkInvalid(TxValidationResult::TX_CONSENSUS_NO_PENALTY, "duplicate-tx-pegins");
        }
    }

    if (!tx.HasMWEBTransaction()) {
        if (!pegin_amounts.empty()) return state.MarkInvalid(TxValidationResult::TX_WITNESS_MISMATCH, "pegin-count-mismatch");
        return true;
    }

    const std::vector<PegInCoin> pegins = CollectKernelPegIns(tx.mweb_transaction->GetKernels());
    // With the counts equal and the kernel ids distinct, looking up each kernel's peg-in is enough
    // to pair both sides completely.
    if (pegins.size() != pegin_amounts.size()) {
        return state.MarkInvalid(TxValidationResult::TX_WITNESS_MISMATCH, "pegin-count-mismatch");
    }
    for (const PegInCoin& pegin : pegins) {
        const auto it = pegin_amounts.find(pegin.GetKernelID());
        if (it == pegin_amounts.end() || it->second != pegin.GetAmount()) {
            return state.MarkInvalid(TxValidationResult::TX_WITNESS_MISMATCH, "pegin-mismatch");
        }
    }

    try {
        CheckMwebTransaction(*tx.mweb_transaction);
    } catch (const std::exception&) {
        return state.MarkInvalid(TxValidationResult::TX_WITNESS_MISMATCH, "bad-mweb-txn");
    }
    return true;
}

namespace {

/**
 * The body less the inputs, outputs and kernels of each known transaction
 * lying wholly in it, as one transaction whose offsets are the given ones
 * less the known transactions'. Null when no kernel is left or the offsets do
 * not combine.
 */
mw::Transaction::CPtr BodyLess(const TxBody& body, const BlindingFactor& kernel_offset, const BlindingFactor& stealth_offset,
                               std::vector<BlindingFactor> less_kernel_offsets, const std::vector<mw::Transaction::CPtr>& known,
                               std::vector<bool>& accounted)
{
    // Inputs by their own hash: two spends of one output are different inputs.
    std::map<mw::Hash, const Input*> inputs;
    std::map<mw::Hash, const Output*> outputs;
    std::map<mw::Hash, const Kernel*> kernels;
    // The maps hold pointers into body, so it must stay unchanged until the rest has been copied
    // out below.
    for (const Input& input : body.GetInputs()) inputs.emplace(input.GetHash(), &input);
    for (const Output& output : body.GetOutputs()) outputs.emplace(output.GetOutputID(), &output);
    for (const Kernel& kernel : body.GetKernels()) kernels.emplace(kernel.GetKernelID(), &kernel);

    std::vector<BlindingFactor> less_stealth_offsets;
    accounted.assign(known.size(), false);
    for (size_t i = 0; i < known.size(); ++i) {
        const mw::Transaction& tx = *known[i];
        // Membership is tested against what earlier known transactions have left, so their order
        // counts. With kernels K1, K2 and K3 in the body, a known transaction holding K1 is taken
        // out first; a second one holding K1 and K2 is then no longer wholly inside and stays
        // unaccounted, leaving K2 and K3.
        const bool inside =
            std::all_of(tx.GetInputs().begin(), tx.GetInputs().end(), [&](const Input& in) { return inputs.count(in.GetHash()) > 0; }) &&
            std::all_of(tx.GetOutputs().begin(), tx.GetOutputs().end(), [&](const Output& out) { return outputs.count(out.GetOutputID()) > 0; }) &&
            std::all_of(tx.GetKernels().begin(), tx.GetKernels().end(), [&](const Kernel& k) { return kernels.count(k.GetKernelID()) > 0; });
        // A partial match removes nothing. The kernel test also keeps an empty transaction, which
        // would pass the three tests trivially, from being marked as accounted.
        if (!inside || tx.GetKernels().empty()) continue;
        for (const Input& in : tx.GetInputs()) inputs.erase(in.GetHash());
        for (const Output& out : tx.GetOutputs()) outputs.erase(out.GetOutputID());
        for (const Kernel& k : tx.GetKernels()) kernels.erase(k.GetKernelID());
        // Parts and offsets must be taken out together, or the remaining offsets would not belong
        // to the remaining parts.
        less_kernel_offsets.push_back(tx.GetKernelOffset());
        less_stealth_offsets.push_back(tx.GetStealthOffset());
        accounted[i] = true;
    }
    // The accounted flags are already filled in at this point, so they are usable even when the
    // result is null.
    if (kernels.empty()) return nullptr;

    std::vector<Input> rest_inputs;
    std::vector<Output> rest_outputs;
    std::vector<Kernel> rest_kernels;
    for (const auto& [hash, input] : inputs) rest_inputs.push_back(*input);
    for (const auto& [id, output] : outputs) rest_outputs.push_back(*output);
    for (const auto& [id, kernel] : kernels) rest_kernels.push_back(*kernel);
    try {
        // The first list is added and the second subtracted: in plain numbers, a total of 10 less
        // known offsets of 4 and 1 leaves 5.
        BlindingFactor rest_kernel_offset = PedersenOps::SumBlindingFactors({kernel_offset}, less_kernel_offsets);
        BlindingFactor rest_stealth_offset = PedersenOps::SumBlindingFactors({stealth_offset}, less_stealth_offsets);
        return MakeSortedTransaction(std::move(rest_kernel_offset), std::move(rest_stealth_offset), std::move(rest_inputs),
                                     std::move(rest_outputs), std::move(rest_kernels));
    } catch (const CryptoException&) {
        return nullptr;
    }
}

} // namespace

// The previous block's kernel offset is subtracted along with the known transactions', as the
// block's kernel offset is treated as a running total. The stealth offset is used as it stands,
// with nothing from the previous block taken off.
mw::Transaction::CPtr Node::UnaccountedPart(const mw::Block& block, const BlindingFactor& prev_kernel_offset,
                                            const std::vector<mw::Transaction::CPtr>& known, std::vector<bool>& accounted)
{
    return BodyLess(block.GetTxBody(), block.GetKernelOffset(), block.GetStealthOffset(), {prev_kernel_offset}, known, accounted);
}

// Treats part, which must not be null, as the only known transaction.
mw::Transaction::CPtr Node::RestWithout(const mw::Transaction& whole, const mw::Transaction::CPtr& part)
{
    std::vector<bool> accounted;
    mw::Transaction::CPtr rest = BodyLess(whole.GetBody(), whole.GetKernelOffset(), whole.GetStealthOffset(), {}, {part}, accounted);
    // If part is not wholly inside, BodyLess takes nothing out and may return the whole again, so
    // the flag decides. Null can also mean that no kernel was left or that the offsets did not
    // combine.
    return accounted[0] ? rest : nullptr;
}

} // namespace MWEB
