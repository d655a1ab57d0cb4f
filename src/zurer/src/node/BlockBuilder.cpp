/*
 * Collects transactions for one block and then assembles it. AddTransaction holds each candidate
 * against the coins view and against what earlier calls staged, so that conflicts surface there
 * and not as an exception while BuildBlock runs. The staged list, total weight, created output ids
 * and spent ids are shared state that grows together, and only once every check has passed. Order
 * matters to callers: a transaction that spends another staged one's output has to be added after
 * it.
 */
#include <mw/node/BlockBuilder.h>

#include <mw/common/Logger.h>
#include <mw/models/tx/KernelList.h>
#include <mw/models/tx/TransactionChecks.h>

#include <exception>
#include <unordered_set>

namespace mw {

bool BlockBuilder::AddTransaction(const mw::Transaction::CPtr& pTransaction, const std::vector<PegInCoin>& pegins)
{
    if (pTransaction == nullptr) {
        MWEB_LOG_F(mw::log::LEVEL_VERBOSE, "Failed to add transaction {}. Error: {}", "NULL", "no transaction");
        return false;
    }

    const uint64_t weight = MwebWeight(pTransaction->GetBody());
    // A total equal to MAX_BLOCK_WEIGHT still fits; only going above it is refused.
    if (m_weight + weight > MAX_BLOCK_WEIGHT) {
        LOG_ERROR("Exceeds max block weight");
        return false;
    }

    // Wrapping sum, as the kernels' total is formed.
    uint64_t given_total = 0;
    for (const PegInCoin& pegin : pegins) given_total += static_cast<uint64_t>(pegin.GetAmount());
    if (static_cast<uint64_t>(SumKernelPegIns(pTransaction->GetKernels())) != given_total) {
        LOG_ERROR("Mismatched pegin amount");
        return false;
    }

    // With pegins A:3 and B:5, the kernels must total 8, number two, and carry ids found among A
    // and B.
    std::unordered_set<mw::Hash> pegin_kernels;
    for (const PegInCoin& pegin : pegins) {
        if (!pegin_kernels.insert(pegin.GetKernelID()).second) {
            LOG_ERROR("Duplicate pegin kernels");
            return false;
        }
    }

    const std::vector<PegInCoin> kernel_pegins = CollectKernelPegIns(pTransaction->GetKernels());
    if (kernel_pegins.size() != pegins.size()) {
        LOG_ERROR("Mismatched pegin count");
        return false;
    }
    for (const PegInCoin& pegin : kernel_pegins) {
        if (pegin_kernels.count(pegin.GetKernelID()) == 0) {
            LOG_ERROR_F("Pegin kernel {} not found", pegin.GetKernelID().ToHex());
            return false;
        }
    }

    try {
        // This check reports failure by throwing, which is turned into the same false result as
        // the other refusals.
        CheckMwebTransaction(*pTransaction);
    } catch (const std::exception& e) {
        MWEB_LOG_F(mw::log::LEVEL_VERBOSE, "Failed to add transaction {}. Error: {}", pTransaction->Format(), e.what());
        return false;
    }

    for (const Input& input : pTransaction->GetInputs()) {
        const mw::Hash& output_id = input.GetOutputID();
        // An input may spend a coin of the view or one created by an earlier staged transaction.
        // This transaction's own outputs are not in m_output_ids yet, so they do not count.
        if (m_pCoinsView->GetUTXO(output_id) == nullptr && m_output_ids.count(output_id) == 0) {
            LOG_ERROR_F("Input {} not found on chain", output_id.ToHex());
            return false;
        }
    }

    for (const Output& output : pTransaction->GetOutputs()) {
        const mw::Hash& output_id = output.GetOutputID();
        // BuildNextBlock adds all outputs before it spends any input, so an id already on chain
        // would clash in AddUTXO even if a staged input spends that coin. For the same reason a
        // staged id stays taken after it is spent.
        if (m_pCoinsView->GetUTXO(output_id) != nullptr) {
            LOG_ERROR_F("Output {} already on chain", output_id.ToHex());
            return false;
        }
        if (m_output_ids.count(output_id) != 0) {
            LOG_ERROR_F("Output {} already staged", output_id.ToHex());
            return false;
        }
    }

    // A second spend of the same output would only fail once the block is
    // assembled, taking every other staged transaction down with it.
    for (const Input& input : pTransaction->GetInputs()) {
        if (m_spent_ids.count(input.GetOutputID()) != 0) {
            LOG_ERROR_F("Input {} already spent by a staged transaction", input.GetOutputID().ToHex());
            return false;
        }
    }

    // Nothing is recorded before this point, so every return of false leaves the builder as it
    // was.
    m_transactions.push_back(pTransaction);
    m_weight += weight;
    for (const Output& output : pTransaction->GetOutputs()) m_output_ids.insert(output.GetOutputID());
    for (const Input& input : pTransaction->GetInputs()) m_spent_ids.insert(input.GetOutputID());
    return true;
}

std::shared_ptr<mw::Block> BlockBuilder::BuildBlock() const
{
    // The cache is made anew for each call and dropped without a flush, so the staged coins do not
    // reach m_pCoinsView and the block can be built again after more transactions are added.
    CoinsViewCache cache(m_pCoinsView);
    return cache.BuildNextBlock(m_height, m_transactions);
}

} // namespace mw
