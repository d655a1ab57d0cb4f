/*
 * Recomputes what the pool caches about its entries and asserts that both agree. check() walks
 * mapTx once to compare links, ancestor totals and spend records, and replays the transactions
 * into a scratch coins view through CheckInputsAndUpdateCoins. Entries with parents in the pool
 * wait in a list until their inputs appear in that view. The spend records are then checked in the
 * other direction, and the pool-wide sums last.
 */
#include <txmempool.h>
#include <txmempool_internal.h>

#include <chain.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <hash.h>
#include <logging.h>
#include <memusage.h>
#include <mw/models/tx/TransactionChecks.h>
#include <mw/node/CoinsView.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <primitives/block.h>
#include <protocol.h>
#include <random.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <util/time.h>
#include <validationinterface.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <list>

using namespace txmempool_detail;

// --- Consistency check -------------------------------------------------------

void CTxMemPool::CheckInputsAndUpdateCoins(const CTransaction& tx, CCoinsViewCache& coins, int spend_height) const
{
    if (!tx.IsCoinBase()) {
        TxValidationState dummy_state;
        CAmount txfee = 0;
        const bool fCheckResult = Consensus::CheckTxInputs(tx, dummy_state, coins, spend_height, txfee);
        Assert(fCheckResult);
    }
    // Spending the inputs and adding the outputs lets a later entry find its parent's coins in
    // this view, and makes a second spend of the same coin fail.
    UpdateCoins(tx, coins, MEMPOOL_HEIGHT);
}

void CTxMemPool::check(const CCoinsViewCache& coins, int spend_height) const
{
    LOCK(m_pool_mutex);
    if (checkRatio == 0) return;
    // The ratio is a share of the 32-bit range: 42949673 runs the check on about one call in 100.
    if (RandomBelow(4294967295) >= checkRatio) return;

    LogCategoryFormatted(RADuz::MEMPOOL, "Checking mempool with %u transactions and %u inputs\n", (unsigned int)mapTx.size(),
                         (unsigned int)mapNextTx.size());

    const CCoinsViewCache* const pcoins = &coins;
    // A layer over the given coins: the replay writes here, so the caller's view does not receive
    // the pool's spends.
    CCoinsViewCache mempoolDuplicate(const_cast<CCoinsViewCache*>(pcoins));
    uint64_t checkTotal = 0;
    uint64_t innerUsage = 0;
    std::list<const CTxMemPoolEntry*> waitingOnDependants;
    const auto comp = [](const txiter& a, const CTxMemPoolEntry& b) { return a->GetTx().GetHash() == b.GetTx().GetHash(); };

    for (txiter it = mapTx.begin(); it != mapTx.end(); ++it) {
        const CTransaction& tx = it->GetTx();
        checkTotal += it->GetTxSize();
        // A parent and child pair is charged twice, once in each entry, as UpdateParent and
        // UpdateChild do.
        innerUsage += it->DynamicMemoryUsage() +
                      LINK_USAGE * (it->GetMemPoolParentsConst().size() + it->GetMemPoolChildrenConst().size());

        bool fDependsWait = false;
        setEntries setParentCheck;
        for (const CTxInput& input : tx.GetAllInputs()) {
            if (const std::optional<txiter> parent = FindParentOf(input)) {
                setParentCheck.insert(*parent);
                fDependsWait = true;
            } else {
                Assert(pcoins->HaveCoin(input.GetIndex()));
            }
            auto it3 = mapNextTx.find(input.GetIndex());
            Assert(it3 != mapNextTx.end());
            Assert(it3->first == input.GetIndex());
            // The comparison is by address: the record must point to this entry's own transaction
            // object, not to an equal copy.
            Assert(it3->second == &tx);
        }
        // Sizes are compared first, because std::equal with a single second iterator would read
        // past the end of a shorter set.
        Assert(setParentCheck.size() == it->GetMemPoolParentsConst().size());
        Assert(std::equal(setParentCheck.begin(), setParentCheck.end(), it->GetMemPoolParentsConst().begin(), comp));

        setEntries setAncestors;
        std::string dummy;
        CollectAncestors(*it, setAncestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy);
        const uint64_t nCountCheck = setAncestors.size() + 1;
        uint64_t nSizeCheck = it->GetTxSize();
        int64_t nSigOpCheck = it->GetSigOpCost();
        FeeSum nFeesCheck = it->GetModifiedFee();
        for (const txiter& ancestor : setAncestors) {
            nSizeCheck += ancestor->GetTxSize();
            nSigOpCheck += ancestor->GetSigOpCost();
            nFeesCheck += ancestor->GetModifiedFee();
        }
        Assert(it->GetCountWithAncestors() == nCountCheck);
        Assert(it->GetSizeWithAncestors() == nSizeCheck);
        Assert(it->GetSigOpCostWithAncestors() == nSigOpCheck);
        // The recomputed sum is clamped before comparing, as the cached amount is held in
        // saturated form.
        Assert(it->GetModFeesWithAncestors() == SaturatedAmount(nFeesCheck));

        setEntries setChildrenCheck;
        uint64_t child_sizes = 0;
        ForEachCreatedOutput(tx, [&](const OutputIndex& index) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) {
            auto next = mapNextTx.find(index);
            if (next == mapNextTx.end()) return;
            const txiter childit = mapTx.find(next->second->GetHash());
            Assert(childit != mapTx.end());
            if (setChildrenCheck.insert(childit).second) child_sizes += childit->GetTxSize();
        });
        Assert(setChildrenCheck.size() == it->GetMemPoolChildrenConst().size());
        Assert(std::equal(setChildrenCheck.begin(), setChildrenCheck.end(), it->GetMemPoolChildrenConst().begin(), comp));
        // Only a lower bound, since child_sizes covers direct children. With sizes 200, child 150
        // and grandchild 100, the cached 450 is compared with 350.
        Assert(it->GetSizeWithDescendants() >= child_sizes + it->GetTxSize());

        // Iteration does not promise parents before children, so an entry with a pool parent is
        // replayed later.
        if (fDependsWait) {
            waitingOnDependants.push_back(&*it);
        } else {
            CheckInputsAndUpdateCoins(tx, mempoolDuplicate, spend_height);
        }
    }

    unsigned int stepsSinceLastRemove = 0;
    while (!waitingOnDependants.empty()) {
        const CTxMemPoolEntry* entry = waitingOnDependants.front();
        waitingOnDependants.pop_front();
        if (!mempoolDuplicate.AllInputsAvailable(entry->GetTx())) {
            waitingOnDependants.push_back(entry);
            stepsSinceLastRemove++;
            // A full round without progress means that some input can never appear. With three
            // entries waiting, the third failure in a row gives 3 < 3 and the assertion fails.
            Assert(stepsSinceLastRemove < waitingOnDependants.size());
        } else {
            CheckInputsAndUpdateCoins(entry->GetTx(), mempoolDuplicate, spend_height);
            stepsSinceLastRemove = 0;
        }
    }

    // The first loop showed that every input has a record; this one shows that every record's
    // spender is still in the pool, which catches records left behind by a removal.
    for (auto it = mapNextTx.cbegin(); it != mapNextTx.cend(); ++it) {
        const auto it2 = mapTx.find(it->second->GetHash());
        Assert(it2 != mapTx.end());
        const CTransaction& tx = it2->GetTx();
        Assert(&tx == it->second);
    }

    Assert(totalTxSize == checkTotal);
    Assert(innerUsage == cachedInnerUsage);
}
