/*
 * Checks a block against the peg-in and peg-out coins that the caller expects it to carry.
 * ValidateBlock runs the kernel MMR check and the two peg checks in turn; each reports failure by
 * throwing, and ValidateBlock turns that into a logged false. No coins view is consulted, so
 * whether the inputs exist is not decided here.
 */
#include <mw/node/BlockValidator.h>

#include <mw/common/Logger.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/block/BlockChecks.h>
#include <mw/models/tx/KernelList.h>
#include <util/check.h>

#include <exception>
#include <set>
#include <unordered_map>

bool BlockValidator::ValidateBlock(const mw::Block::CPtr& pBlock,
                                   const std::vector<PegInCoin>& pegInCoins,
                                   const std::vector<PegOutCoin>& pegOutCoins) noexcept
{
    if (pBlock == nullptr) return false;
    try {
        CheckBlockKernelMmr(*pBlock);
        ValidatePegInCoins(pBlock, pegInCoins);
        ValidatePegOutCoins(pBlock, pegOutCoins);
    } catch (const std::exception& e) {
        // Formatting or logging can throw too, and an exception leaving a noexcept function ends
        // the program, so it is swallowed here and the block is still reported as invalid.
        try {
            LOG_ERROR_F("Failed to validate {}. Error: {}", pBlock->Format(), e.what());
        } catch (...) {
        }
        return false;
    }
    return true;
}

void BlockValidator::ValidatePegInCoins(const mw::Block::CPtr& pBlock, const std::vector<PegInCoin>& pegInCoins)
{
    // A kernel id given twice keeps its first amount and counts once.
    std::unordered_map<mw::Hash, CAmount> amounts;
    for (const PegInCoin& pegin : pegInCoins) {
        amounts.insert({pegin.GetKernelID(), pegin.GetAmount()});
    }

    const std::vector<PegInCoin> kernel_pegins = CollectKernelPegIns(pBlock->GetKernels());
    // The sizes compare distinct given ids with kernel peg-ins. Given A:3 and A:9, the map holds
    // just A:3, so a single kernel A with amount 3 matches and one with amount 9 does not.
    if (amounts.size() != kernel_pegins.size()) {
        throw ValidationException(ConsensusErrorType::PEGIN_MISMATCH, "ValidatePegInCoins");
    }
    for (const PegInCoin& pegin : kernel_pegins) {
        auto iter = amounts.find(pegin.GetKernelID());
        if (iter == amounts.end() || iter->second != pegin.GetAmount()) {
            throw ValidationException(ConsensusErrorType::PEGIN_MISMATCH, "ValidatePegInCoins");
        }
    }
}

void BlockValidator::ValidatePegOutCoins(const mw::Block::CPtr& pBlock, const std::vector<PegOutCoin>& pegOutCoins)
{
    const std::vector<PegOutCoin> kernel_pegouts = CollectKernelPegOuts(pBlock->GetKernels());
    if (kernel_pegouts.size() != pegOutCoins.size()) {
        throw ValidationException(ConsensusErrorType::PEGOUT_MISMATCH, "ValidatePegOutCoins");
    }

    // A multiset, because two peg-outs may be equal and each must be matched separately. Order
    // does not matter.
    std::multiset<PegOutCoin> remaining(pegOutCoins.begin(), pegOutCoins.end());
    for (const PegOutCoin& pegout : kernel_pegouts) {
        auto iter = remaining.find(pegout);
        if (iter == remaining.end()) {
            throw ValidationException(ConsensusErrorType::PEGOUT_MISMATCH, "ValidatePegOutCoins");
        }
        // Erasing by iterator removes one entry; erasing by value would remove all equal ones, and
        // a block with X twice would fail on the second X. As the sizes were equal, nothing is
        // left over at the end.
        remaining.erase(iter);
    }
}
