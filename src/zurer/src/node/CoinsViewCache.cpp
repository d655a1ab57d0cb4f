/*
 * Layers uncommitted changes over another coins view, and applies, builds and undoes blocks on
 * that layer. A change touches up to three structures that must stay in step: the pending coin
 * actions, the leaf set of unspent leaves and the output MMR. AddUTXO and SpendUTXO keep them
 * together, and the block methods compare the resulting roots with the header. FlushToBase hands
 * everything to the base, which may be another cache or the database.
 */
#include <mw/node/CoinsView.h>

#include <mw/common/Logger.h>
#include <mw/crypto/Pedersen.h>
#include <mw/db/MmrInfoTable.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/tx/KernelList.h>
#include <mw/models/tx/TransactionChecks.h>
#include <util/check.h>

namespace mw {

// Returns a copy of the coin's actions, oldest first, or an empty list for an id without any. An
// action with a null pUTXO is a spend.
std::vector<CoinAction> CoinsViewUpdates::GetActions(const mw::Hash& output_id) const
{
    auto iter = m_actions.find(output_id);
    if (iter == m_actions.end()) return {};
    return iter->second;
}

// Wraps the base's leaf set and MMR in caches of their own and starts with no pending actions. The
// base can itself be a cache, so layers can be stacked.
CoinsViewCache::CoinsViewCache(const ICoinsView::Ptr& pBase)
    : ICoinsView(pBase->GetBestHeader(), pBase->GetDatabase()),
      m_pBase(pBase),
      m_pLeafSet(std::make_shared<LeafSetCache>(pBase->GetLeafSet())),
      m_pOutputPMMR(std::make_shared<mmr::PMMRCache>(pBase->GetOutputPMMR())),
      m_pUpdates(std::make_shared<CoinsViewUpdates>())
{
}

// Starts from the base's answer and replays this layer's actions over it, so the last action
// decides.
UTXO::CPtr CoinsViewCache::GetUTXO(const mw::Hash& output_id) const
{
    UTXO::CPtr pUTXO = m_pBase->GetUTXO(output_id);
    for (const CoinAction& action : m_pUpdates->GetActions(output_id)) {
        if (action.pUTXO != nullptr) {
            // Adds and spends of one coin must alternate. A second add in a row, or a spend of an
            // absent coin, means the layers contradict each other and trips the assertion.
            Assert(pUTXO == nullptr);
            pUTXO = action.pUTXO;
        } else {
            Assert(pUTXO != nullptr);
            pUTXO = nullptr;
        }
    }
    return pUTXO;
}

// Looks at this layer's actions alone: a coin that is only in the base gives false here, while
// GetUTXO finds it.
bool CoinsViewCache::HasUTXO(const mw::Hash& output_id) const
{
    auto actions = m_pUpdates->GetActions(output_id);
    return !actions.empty() && actions.back().pUTXO != nullptr;
}

// Only the latest action counts: add then spend gives true, spend then add gives false.
bool CoinsViewCache::HasSpendInCache(const mw::Hash& output_id) const
{
    auto actions = m_pUpdates->GetActions(output_id);
    return !actions.empty() && actions.back().pUTXO == nullptr;
}

// Receives the actions of a cache stacked on this one and appends them after its own, which keeps
// the replay order. The leaf set and MMR are not handled here; the upper cache's FlushToBase
// flushes those itself. The batch goes unused because nothing is written to the database at this
// level.
void CoinsViewCache::WriteBatch(const std::unique_ptr<mw::DBBatch>&, const CoinsViewUpdates& updates, const mw::Header::CPtr& pHeader)
{
    SetBestHeader(pHeader);
    for (const auto& entry : updates.GetActionsMap()) {
        for (const CoinAction& action : entry.second) {
            if (action.pUTXO != nullptr) {
                m_pUpdates->AddUTXO(action.pUTXO);
            } else {
                m_pUpdates->SpendUTXO(entry.first);
            }
        }
    }
    // Set even when there were no actions, so that a changed header, including a null one, still
    // moves down on the next flush.
    m_pending = true;
}

void CoinsViewCache::AddUTXO(uint64_t header_height, const Output& output)
{
    // Checked before anything is appended, so a duplicate leaves the MMR and leaf set untouched.
    if (GetUTXO(output.GetOutputID()) != nullptr) {
        throw ValidationException(ConsensusErrorType::DUPLICATES, "AddUTXO");
    }
    // The index the MMR hands out also goes into the leaf set and the coin record; SpendUTXO later
    // uses the record's index to clear the right leaf.
    const mmr::LeafIndex leaf_idx = m_pOutputPMMR->Add(output.GetOutputID().vec());
    m_pLeafSet->Add(leaf_idx);
    auto pUTXO = std::make_shared<const UTXO>(static_cast<int32_t>(header_height), leaf_idx, output);
    m_pUpdates->AddUTXO(pUTXO);
    m_pending = true;
}

UTXO CoinsViewCache::SpendUTXO(const mw::Hash& output_id)
{
    UTXO::CPtr pUTXO = GetUTXO(output_id);
    // The coin must be known and its leaf still marked unspent. The null test has to come first,
    // as the second test reads the coin.
    if (pUTXO == nullptr || !m_pLeafSet->Contains(pUTXO->GetLeafIndex())) {
        throw ValidationException(ConsensusErrorType::UTXO_MISSING, "SpendUTXO");
    }
    m_pLeafSet->Remove(pUTXO->GetLeafIndex());
    m_pUpdates->SpendUTXO(output_id);
    m_pending = true;
    return *pUTXO;
}

void CoinsViewCache::ApplyUnconfirmedTx(const mw::Transaction::CPtr& pTx)
{
    // Outputs go first so that the transaction may spend its own. 0x7FFFFFFF is the largest
    // int32_t, so the height survives the narrowing in AddUTXO.
    for (const Output& output : pTx->GetOutputs()) AddUTXO(0x7FFFFFFF, output);
    for (const Input& input : pTx->GetInputs()) SpendUTXO(input.GetOutputID());
}

// Applies a block on top of the current best header and returns what UndoBlock needs to reverse
// it: the previous header, the spent coins and the added ids. Failures are thrown, and the header
// and coin changes made up to then stay in this cache.
mw::BlockUndo::CPtr CoinsViewCache::ApplyBlock(const mw::Block::CPtr& pBlock)
{
    Assert(pBlock != nullptr);

    // Held by value, because SetBestHeader replaces the current header two lines below and the old
    // one is still needed for the offset and the undo record.
    const mw::Header::CPtr pPrevHeader = GetBestHeader();
    const mw::Header::CPtr& pHeader = pBlock->GetHeader();
    SetBestHeader(pHeader);

    const BlindingFactor prev_offset = pPrevHeader != nullptr ? pPrevHeader->GetKernelOffset() : BlindingFactor();
    CheckBlockSums(pBlock->GetTxBody(), pHeader->GetKernelOffset(), prev_offset);

    std::vector<mw::Hash> coins_added;
    coins_added.reserve(pBlock->GetOutputs().size());
    // All outputs are added before any input is spent, so a block may spend a coin it creates.
    for (const Output& output : pBlock->GetOutputs()) {
        AddUTXO(static_cast<uint64_t>(static_cast<int64_t>(pHeader->GetHeight())), output);
        coins_added.push_back(output.GetOutputID());
    }

    std::vector<UTXO> coins_spent;
    coins_spent.reserve(pBlock->GetInputs().size());
    for (const Input& input : pBlock->GetInputs()) {
        // The block states each spent coin's commitment and key again; they
        // enter the sums above, so they must be the coin's own.
        const UTXO::CPtr pUTXO = GetUTXO(input.GetOutputID());
        if (pUTXO != nullptr && !InputMatchesOutput(input, pUTXO->GetOutput())) {
            throw ValidationException(ConsensusErrorType::UTXO_MISMATCH, "ApplyBlock");
        }
        coins_spent.push_back(SpendUTXO(input.GetOutputID()));
    }

    // The header describes the state after the block, so this comes last. Spending clears a leaf
    // in the leaf set but does not shrink the MMR: from 10 leaves, a block with 3 outputs and 2
    // inputs must state 13.
    if (mmr::MmrRoot(*m_pOutputPMMR) != pHeader->GetOutputRoot() ||
        m_pOutputPMMR->LeafCount() != pHeader->GetNumTXOs() ||
        m_pLeafSet->LeafSetRoot() != pHeader->GetLeafsetRoot()) {
        throw ValidationException(ConsensusErrorType::MMR_MISMATCH, "ApplyBlock");
    }

    return std::make_shared<const mw::BlockUndo>(pPrevHeader, std::move(coins_spent), std::move(coins_added));
}

// Stages the transactions' coins in this cache and builds a header from the resulting roots. The
// best header is left unchanged, so the block is not applied in the sense of ApplyBlock.
std::shared_ptr<mw::Block> CoinsViewCache::BuildNextBlock(uint64_t height, const std::vector<mw::Transaction::CPtr>& transactions)
{
    LOG_DEBUG_F("Building block with {} transactions", transactions.size());

    const mw::Transaction::CPtr pTx = AggregateTransactions(transactions);

    // A fresh MMR for each block, so the kernel root and count cover this block's kernels only,
    // unlike the output MMR, which continues from the base.
    mmr::MemMMR kernel_mmr;
    for (const Kernel& kernel : pTx->GetKernels()) kernel_mmr.Add(kernel);

    for (const Output& output : pTx->GetOutputs()) AddUTXO(height, output);
    for (const Input& input : pTx->GetInputs()) SpendUTXO(input.GetOutputID());

    const uint64_t num_txos = m_pOutputPMMR->LeafCount();
    const uint64_t num_kernels = kernel_mmr.LeafCount();
    const mw::Hash output_root = mmr::MmrRoot(*m_pOutputPMMR);
    const mw::Hash kernel_root = mmr::MmrRoot(kernel_mmr);
    const mw::Hash leaf_root = m_pLeafSet->LeafSetRoot();

    BlindingFactor kernel_offset = pTx->GetKernelOffset();
    if (const mw::Header::CPtr pBest = GetBestHeader(); pBest != nullptr) {
        // Header offsets accumulate: a previous offset of 5 and a transaction offset of 7 give 12,
        // from which CheckBlockSums gets 7 back. The stealth offset is not accumulated.
        kernel_offset = PedersenOps::SumBlindingFactors({pBest->GetKernelOffset(), pTx->GetKernelOffset()}, {});
    }

    auto pHeader = std::make_shared<const mw::Header>(static_cast<int32_t>(height), output_root, kernel_root, leaf_root,
                                                      kernel_offset, pTx->GetStealthOffset(), num_txos, num_kernels);
    return std::make_shared<mw::Block>(pHeader, pTx->GetBody());
}

// Merges transactions into one by joining their parts and summing both offsets. An empty list
// gives an empty transaction with zero offsets, which still makes a valid argument for
// BuildNextBlock.
mw::Transaction::CPtr AggregateTransactions(const std::vector<mw::Transaction::CPtr>& transactions)
{
    if (transactions.empty()) {
        return std::make_shared<const mw::Transaction>(BlindingFactor(), BlindingFactor(), TxBody());
    }
    if (transactions.size() == 1) {
        // A single transaction is returned as the same shared object, without being sorted again.
        return transactions.front();
    }

    std::vector<Input> inputs;
    std::vector<Output> outputs;
    std::vector<Kernel> kernels;
    std::vector<BlindingFactor> kernel_offsets;
    std::vector<BlindingFactor> stealth_offsets;
    for (const mw::Transaction::CPtr& pTx : transactions) {
        inputs.insert(inputs.end(), pTx->GetInputs().begin(), pTx->GetInputs().end());
        outputs.insert(outputs.end(), pTx->GetOutputs().begin(), pTx->GetOutputs().end());
        kernels.insert(kernels.end(), pTx->GetKernels().begin(), pTx->GetKernels().end());
        kernel_offsets.push_back(pTx->GetKernelOffset());
        stealth_offsets.push_back(pTx->GetStealthOffset());
    }

    return MakeSortedTransaction(PedersenOps::SumBlindingFactors(kernel_offsets, {}), PedersenOps::SumBlindingFactors(stealth_offsets, {}),
                                 inputs, outputs, kernels);
}

void CheckBlockSums(const TxBody& body, const BlindingFactor& header_offset, const BlindingFactor& prev_offset)
{
    // The header carries the running total; the block's own offset is the difference.
    BlindingFactor offset = header_offset;
    // With a zero previous offset there is nothing to subtract, and the header's offset is already
    // the block's own.
    if (!prev_offset.IsZero()) {
        offset = PedersenOps::SumBlindingFactors({header_offset}, {prev_offset});
    }

    std::vector<Commitment> input_commits;
    for (const Input& input : body.GetInputs()) input_commits.push_back(input.GetCommitment());
    std::vector<Commitment> output_commits;
    for (const Output& output : body.GetOutputs()) output_commits.push_back(output.GetCommitment());
    std::vector<Commitment> kernel_commits;
    for (const Kernel& kernel : body.GetKernels()) kernel_commits.push_back(kernel.GetCommitment());

    ValidateSums(input_commits, output_commits, kernel_commits, offset, KernelSupplyChange(body.GetKernels()));
}

// Reverses ApplyBlock using its undo record, then checks the result against the previous header.
void CoinsViewCache::UndoBlock(const mw::BlockUndo::CPtr& pUndo)
{
    Assert(pUndo != nullptr);

    std::vector<mmr::LeafIndex> leaves_to_restore;
    leaves_to_restore.reserve(pUndo->GetSpentUTXOs().size());
    // The undo record comes from disk: check each step as AddUTXO and
    // SpendUTXO do, so a damaged record is a validation failure and never
    // leaves the pending actions contradicting the base.
    for (const UTXO& spent : pUndo->GetSpentUTXOs()) {
        if (GetUTXO(spent.GetOutputID()) != nullptr) {
            throw ValidationException(ConsensusErrorType::DUPLICATES, "UndoBlock");
        }
        // Only collected here; the leaf set takes all restored leaves in one call when it is
        // rewound.
        leaves_to_restore.push_back(spent.GetLeafIndex());
        m_pUpdates->AddUTXO(std::make_shared<const UTXO>(spent));
    }
    for (const mw::Hash& added : pUndo->GetAddedUTXOs()) {
        if (GetUTXO(added) == nullptr) {
            throw ValidationException(ConsensusErrorType::UTXO_MISSING, "UndoBlock");
        }
        m_pUpdates->SpendUTXO(added);
    }
    // Undoing the first MWEB block leaves the header null; the rewind must
    // still reach the base on the next flush.
    MarkPending();

    const mw::Header::CPtr& pPrevHeader = pUndo->GetPreviousHeader();
    // Without a previous header the state goes back to zero leaves, and there are no roots to
    // compare.
    if (pPrevHeader == nullptr) {
        m_pLeafSet->RewindTo(0, {});
        m_pOutputPMMR->Rewind(0);
        SetBestHeader(nullptr);
        return;
    }

    // Dropping the block's leaves and marking its spent ones again must happen together: in the
    // example of 13 leaves, the size returns to 10 and the 2 spent leaves are restored.
    m_pLeafSet->RewindTo(pPrevHeader->GetNumTXOs(), leaves_to_restore);
    m_pOutputPMMR->Rewind(pPrevHeader->GetNumTXOs());
    SetBestHeader(pPrevHeader);

    if (mmr::MmrRoot(*m_pOutputPMMR) != pPrevHeader->GetOutputRoot() ||
        m_pOutputPMMR->LeafCount() != pPrevHeader->GetNumTXOs() ||
        m_pLeafSet->LeafSetRoot() != pPrevHeader->GetLeafsetRoot()) {
        throw ValidationException(ConsensusErrorType::MMR_MISMATCH, "UndoBlock");
    }
}

void CoinsViewCache::FlushToBase(const std::unique_ptr<mw::DBBatch>& batch)
{
    // Before activation nothing is written. A cache whose first MWEB block
    // was undone has a null header again but still holds the undo: flush it.
    if (GetBestHeader() == nullptr && !m_pending) return;

    m_pBase->WriteBatch(batch, *m_pUpdates, GetBestHeader());

    MMRInfo mmr_info;
    // Only a flush into the database takes a new file index. With a saved index of 7, the files
    // are written under 8 and 8 is saved for the next Load. Copying the whole record carries
    // compact_index over.
    if (!m_pBase->IsCache()) {
        auto pInfoTable = OpenMmrInfoTable(GetDatabase().get(), batch.get());
        std::unique_ptr<MMRInfo> pLatest = pInfoTable->LatestMmrInfo();
        if (pLatest) mmr_info = *pLatest;
        ++mmr_info.file_index;
    }

    m_pLeafSet->FlushToBase(mmr_info.file_index);
    m_pOutputPMMR->Flush(mmr_info.file_index, batch.get());

    if (!m_pBase->IsCache()) {
        OpenMmrInfoTable(GetDatabase().get(), batch.get())->SaveMmrInfo(mmr_info);
    }

    // The base now holds these changes. Replaying an add over it again would find the coin already
    // present and trip the assertion in GetUTXO.
    m_pUpdates->Clear();
    m_pending = false;
}

} // namespace mw
