/*
 * Takes transactions out of the pool and maintains the fee floor that evictions leave behind.
 * Callers gather a stage of entries, and RemoveSet first corrects the totals and links of
 * relatives, then erases the entries one at a time. Conflicts, expiry and the size limit all end
 * there. Trimming raises rollingMinFeeRate, and RollingMinFee lets it decay with time once
 * blockSinceRollingFeeBump is set.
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

// --- Removing ----------------------------------------------------------------

void CTxMemPool::RemoveEntry(txiter it, MemPoolRemovalReason reason)
{
    // Consumed for block removals too, although those send no signal here, so the numbers seen in
    // removal signals can have gaps.
    const uint64_t sequence = sequenceNumber++;
    // This reference keeps tx alive past mapTx.erase below, where its hash is still needed.
    const CTransactionRef ptx = it->GetSharedTx();
    const CTransaction& tx = *ptx;
    if (reason != MemPoolRemovalReason::Block) {
        GetValidationSignals().TransactionRemovedFromMempool(ptx, reason, sequence);
    }

    // A key recorded for another transaction (which a consistent pool never
    // has) stays with its owner.
    ForEachSpentOutput(tx, [&](const OutputIndex& index) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) {
        auto next = mapNextTx.find(index);
        if (next != mapNextTx.end() && next->second == &tx) mapNextTx.erase(next);
    });
    if (tx.mweb_transaction) {
        for (const Output& output : tx.mweb_transaction->GetOutputs()) {
            auto created = mapMWEBOutputs.find(output.GetOutputID());
            if (created != mapMWEBOutputs.end() && created->second == &tx) mapMWEBOutputs.erase(created);
        }
        if (reason == MemPoolRemovalReason::Reorg || reason == MemPoolRemovalReason::Block) {
            for (const mw::Hash& kernel_id : KernelIdsOf(tx)) mwebKernelTxCache.Put(kernel_id, ptx);
        }
    }

    if (unbroadcastTxids.count(tx.GetHash())) {
        // No peer has it, perhaps not even the block: if a reorganisation returns it, it waits for its broadcast again.
        if (reason == MemPoolRemovalReason::Block) m_mined_unbroadcast.Insert(tx.GetHash());
    } else if (reason == MemPoolRemovalReason::Reorg) {
        // Broadcast already: coming back (a wallet submits it again) does not make it wait for a broadcast.
        // (One a block took comes back through the reorganisation that disconnects the block, unmarked.)
        m_left_broadcast.Insert(tx.GetHash());
    }
    DropUnbroadcastTx(tx.GetHash(), true);

    // The last pair moves into the freed slot and its entry learns the new index, so nothing else
    // shifts: removing slot 1 of 4 moves slot 3 to 1. The vector gives memory back when under half
    // full, as with 3 pairs in a capacity of 8.
    if (txHashes.size() > 1) {
        txHashes[it->txHashesIdx] = std::move(txHashes.back());
        txHashes[it->txHashesIdx].second->txHashesIdx = it->txHashesIdx;
        txHashes.pop_back();
        if (txHashes.size() * 2 < txHashes.capacity()) txHashes.shrink_to_fit();
    } else {
        txHashes.clear();
    }

    totalTxSize -= it->GetTxSize();
    cachedInnerUsage -= it->DynamicMemoryUsage();
    cachedInnerUsage -= LINK_USAGE * (it->GetMemPoolParentsConst().size() + it->GetMemPoolChildrenConst().size());
    mapTx.erase(it);
    ++transactionsUpdated;
    // Also for a block removal: the block's tracked entries were already forgotten.
    if (feeEstimator) feeEstimator->forgetTx(tx.GetHash(), false);
}

void CTxMemPool::DetachForRemoval(setEntries& stage, bool update_descendants)
{
    // Needed when descendants stay in the pool. Removing a parent of size 200 with a modified fee
    // of 1000 changes the ancestor totals of each descendant by -200, -1000 and a count of -1. A
    // stage that already holds its descendants can skip this, since those totals vanish with their
    // entries.
    if (update_descendants) {
        for (const txiter& removed : stage) {
            setEntries descendants;
            CollectDescendants(removed, descendants);
            descendants.erase(removed);
            const int64_t size = -int64_t(removed->GetTxSize());
            const CAmount fee = -removed->GetModifiedFee();
            const int64_t sigops = -removed->GetSigOpCost();
            const int64_t mweb_weight = -int64_t(removed->GetMWEBWeight());
            for (const txiter& descendant : descendants) {
                mapTx.modify(descendant, [=](CTxMemPoolEntry& e) { e.UpdateAncestorState(size, fee, -1, sigops, mweb_weight); });
            }
        }
    }
    for (const txiter& removed : stage) {
        setEntries ancestors;
        std::string dummy;
        // No limits apply, because stopping early would leave some ancestors with totals that
        // still count the removed entry.
        CollectAncestors(*removed, ancestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy, false);
        PropagateToAncestors(false, removed, ancestors);
    }
    // A loop of its own, so that the ancestor walks above run on uncut links. For a chain A, B, C
    // with B and C staged, C still reaches A through B.
    for (const txiter& removed : stage) UpdateChildrenForRemoval(removed);
}

void CTxMemPool::RemoveSet(setEntries& stage, bool update_descendants, MemPoolRemovalReason reason)
{
    DetachForRemoval(stage, update_descendants);
    for (const txiter& it : stage) RemoveEntry(it, reason);
}

void CTxMemPool::removeRecursive(const CTransaction& orig_tx, MemPoolRemovalReason reason)
{
    // A set, so a transaction that spends several outputs of orig_tx is started from once.
    setEntries start;
    auto orig_it = mapTx.find(orig_tx.GetHash());
    if (orig_it != mapTx.end()) {
        start.insert(orig_it);
    } else {
        // Not in the pool (a transaction of a disconnected block that did not
        // come back): its spenders go.
        ForEachCreatedOutput(orig_tx, [&](const OutputIndex& index) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) {
            auto it = mapNextTx.find(index);
            if (it == mapNextTx.end()) return;
            const txiter nextit = mapTx.find(it->second->GetHash());
            Assert(nextit != mapTx.end());
            start.insert(nextit);
        });
    }
    setEntries stage;
    for (const txiter& it : start) CollectDescendants(it, stage);
    RemoveSet(stage, false, reason);
}

void CTxMemPool::RemoveSpenderOf(const OutputIndex& index, const uint256& except)
{
    auto it = mapNextTx.find(index);
    if (it == mapNextTx.end()) return;
    const uint256 conflict_txid = it->second->GetHash();
    // A transaction is not in conflict with itself when its own spend is the one recorded.
    if (conflict_txid == except) return;
    // Hold the spender: its entry is freed by the removal.
    const CTransactionRef conflict = FindTx(conflict_txid);
    DropFeeDelta(conflict_txid);
    removeRecursive(*Assert(conflict), MemPoolRemovalReason::Conflict);
}

void CTxMemPool::RemoveConflictsOf(const CTransaction& tx)
{
    ForEachSpentOutput(tx, [&](const OutputIndex& index) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) { RemoveSpenderOf(index, tx.GetHash()); });
}

// --- Size limit, expiry and the rolling minimum fee --------------------------

void CTxMemPool::TrackPackageRemoved(const CFeeRate& rate)
{
    // The floor can only rise here. Clearing the flag holds it undecayed until the flag is set
    // again.
    if (double(rate.GetFee(1000)) > rollingMinFeeRate) {
        rollingMinFeeRate = rate.GetFee(1000);
        blockSinceRollingFeeBump = false;
    }
}

void CTxMemPool::TrimToLimit(size_t size_limit, std::vector<COutPoint>* no_spends_remaining)
{
    unsigned int removed_count = 0;
    CFeeRate max_removed(0);
    while (!mapTx.empty() && MemoryUsage() > size_limit) {
        const auto it = mapTx.get<descendant_score>().begin();
        CFeeRate removed(it->GetModFeesWithDescendants(), it->GetSizeWithDescendants(), it->GetMWEBWeightWithDescendants());
        // The floor lands one incremental step above what was evicted, so a package at the same
        // rate does not meet it: 2000 evicted with an increment of 1000 gives 3000.
        removed += m_policy.incremental_relay_fee;
        TrackPackageRemoved(removed);
        max_removed = std::max(max_removed, removed);

        setEntries stage;
        CollectDescendants(mapTx.project<0>(it), stage);
        removed_count += stage.size();

        std::vector<CTransactionRef> txn;
        if (no_spends_remaining) {
            txn.reserve(stage.size());
            for (const txiter& entry : stage) txn.push_back(entry->GetSharedTx());
        }
        RemoveSet(stage, false, MemPoolRemovalReason::SizeLimit);
        if (no_spends_remaining) {
            for (const CTransactionRef& tx : txn) {
                for (const CTxIn& txin : tx->vin) {
                    // Tested after the removal, so outpoints of parents evicted in the same round
                    // are reported as well.
                    if (!ContainsTx(txin.prevout.hash)) no_spends_remaining->push_back(txin.prevout);
                }
            }
        }
    }
    if (max_removed.GetFeePerK() > 0) {
        LogCategoryFormatted(RADuz::MEMPOOL, "Removed %u txn, rolling minimum fee bumped to %s\n", removed_count,
                             max_removed.ToFeeString());
    }
}

int CTxMemPool::ExpireOlderThan(int64_t cutoff)
{
    setEntries old;
    // Entries are just collected here, as erasing would invalidate the walk. The test is strict:
    // with a cutoff of 100, time 99 expires and 100 stays. The descendants added below go whatever
    // their own age.
    for (auto it = mapTx.get<entry_time>().begin(); it != mapTx.get<entry_time>().end() && it->GetTime() < cutoff; ++it) {
        old.insert(mapTx.project<0>(it));
    }
    setEntries stage;
    for (const txiter& it : old) CollectDescendants(it, stage);
    RemoveSet(stage, false, MemPoolRemovalReason::Expiry);
    return stage.size();
}

CFeeRate CTxMemPool::RollingMinFee(size_t size_limit) const
{
    LOCK(m_pool_mutex);
    if (!blockSinceRollingFeeBump || rollingMinFeeRate == 0) return CFeeRate(llround(rollingMinFeeRate));

    const int64_t now = GetTime();
    if (now > rollingFeeUpdateTime + 10) {
        double half_life = 43200;
        // The emptier the pool, the faster the floor falls: the half-life is 12 hours, 6 below
        // half the limit and 3 below a quarter. At a half-life of 6 hours, 4000 becomes 2000 after
        // 6 hours.
        if (MemoryUsage() < size_limit / 4) {
            half_life = 10800;
        } else if (MemoryUsage() < size_limit / 2) {
            half_life = 21600;
        }
        rollingMinFeeRate = rollingMinFeeRate / std::pow(2.0, double(now - rollingFeeUpdateTime) / half_life);
        rollingFeeUpdateTime = now;
        // With an increment of 1000, a decayed 499 drops to 0 and ends the floor, while 600 stays
        // stored but is returned as 1000.
        if (rollingMinFeeRate < double(m_policy.incremental_relay_fee.GetFee(1000)) / 2) {
            rollingMinFeeRate = 0;
            return CFeeRate(0);
        }
    }
    return std::max(CFeeRate(llround(rollingMinFeeRate)), m_policy.incremental_relay_fee);
}
