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

// --- Blocks and reorganisations ----------------------------------------------

void CTxMemPool::RemoveConfirmed(const CBlock& block, unsigned int block_height, DisconnectedBlockTransactions* disconnectpool)
{
    std::vector<CTransactionRef> txs = block.vtx;
    std::set<mw::Hash> block_kernels;
    // MWEB outputs of entries the block holds only in part (an aggregate that a
    // disconnected block returned, of which another block took some members),
    // which the block does not create.
    std::vector<mw::Hash> outputs_left_out;
    if (block.mweb_extension) {
        // The block carries the MWEB parts merged: pool transactions are
        // recognised by any one of their kernels.
        for (const Kernel& kernel : block.mweb_extension->GetKernels()) block_kernels.insert(kernel.GetKernelID());
        std::set<mw::Hash> block_outputs;
        for (const Output& output : block.mweb_extension->GetOutputs()) block_outputs.insert(output.GetOutputID());
        for (const CTxMemPoolEntry& entry : mapTx) {
            if (!entry.GetTx().mweb_transaction) continue;
            const std::vector<Kernel>& kernels = entry.GetTx().mweb_transaction->GetKernels();
            const auto held = std::count_if(kernels.begin(), kernels.end(),
                                            [&](const Kernel& kernel) { return block_kernels.count(kernel.GetKernelID()) > 0; });
            if (held == 0) continue;
            txs.push_back(entry.GetSharedTx());
            if (static_cast<size_t>(held) == kernels.size()) continue;
            for (const Output& output : entry.GetTx().mweb_transaction->GetOutputs()) {
                if (!block_outputs.count(output.GetOutputID())) outputs_left_out.push_back(output.GetOutputID());
            }
        }
    }
    if (feeEstimator) {
        // Before the removals, so that these find the confirmed entries no longer tracked.
        std::vector<const CTxMemPoolEntry*> entries;
        for (const CTransactionRef& tx : txs) {
            auto it = mapTx.find(tx->GetHash());
            if (it != mapTx.end()) entries.push_back(&*it);
        }
        feeEstimator->processConnectedBlock(block_height, entries);
    }

    if (mapTx.empty()) {
        // An empty pool (as through the initial sync): nothing to remove and
        // nothing in conflict, only the fee deltas of the block's transactions end.
        if (!mapFeeDeltas.empty()) {
            for (const CTransactionRef& tx : txs) DropFeeDelta(tx->GetHash());
        }
    } else {
        // Each transaction leaves in block order (those found by kernel after
        // them), one at a time with its descendants kept, and then its
        // conflicts. A confirmed in-pool parent leaves before its child, pulled
        // forward when it comes later in the list: a child removed first would
        // cut the link through which the parent's removal reaches the
        // grandchildren's totals.
        std::map<uint256, CTransactionRef> by_txid;
        for (const CTransactionRef& tx : txs) by_txid.emplace(tx->GetHash(), tx);
        // First the spenders of what such an entry creates beyond the block:
        // once the entry leaves as confirmed, their inputs would be neither in
        // the pool nor on the chain.
        std::set<uint256> confirmed_txids;
        for (const CTransactionRef& tx : txs) confirmed_txids.insert(tx->GetHash());
        for (const mw::Hash& output_id : outputs_left_out) {
            const auto next = mapNextTx.find(OutputIndex{output_id});
            if (next != mapNextTx.end() && !confirmed_txids.count(next->second->GetHash())) RemoveSpenderOf(OutputIndex{output_id}, uint256());
        }
        std::set<uint256> done;
        std::function<void(const CTransactionRef&)> remove_one = [&](const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) {
            if (!done.insert(tx->GetHash()).second) return;
            auto it = mapTx.find(tx->GetHash());
            if (it != mapTx.end()) {
                std::vector<CTransactionRef> parents;
                for (const CTxMemPoolEntry& parent : it->GetMemPoolParentsConst()) {
                    if (confirmed_txids.count(parent.GetTx().GetHash())) parents.push_back(by_txid.at(parent.GetTx().GetHash()));
                }
                for (const CTransactionRef& parent : parents) remove_one(parent);
                it = mapTx.find(tx->GetHash());
                if (it != mapTx.end()) {
                    setEntries stage{it};
                    RemoveSet(stage, true, MemPoolRemovalReason::Block);
                }
            }
            RemoveConflictsOf(*tx);
            DropFeeDelta(tx->GetHash());
        };
        for (const CTransactionRef& tx : txs) remove_one(tx);
        if (block.mweb_extension) {
            // The block's MWEB inputs also belong to transactions the pool never
            // held: whatever still spends one of those outputs conflicts with it.
            for (const Input& input : block.mweb_extension->GetInputs()) RemoveSpenderOf(OutputIndex{input.GetOutputID()}, uint256());
        }
    }
    rollingFeeUpdateTime = GetTime();
    blockSinceRollingFeeBump = true;

    if (disconnectpool && !disconnectpool->Empty()) {
        for (const CTransactionRef& tx : txs) disconnectpool->Drop(tx->GetHash());
        // A disconnected MWEB transaction that this block confirms too (by any
        // of its kernels) is not to come back.
        if (!block_kernels.empty()) {
            std::vector<uint256> confirmed;
            for (const auto& queued : disconnectpool->Transactions()) {
                if (!queued.tx->mweb_transaction) continue;
                for (const Kernel& kernel : queued.tx->mweb_transaction->GetKernels()) {
                    if (block_kernels.count(kernel.GetKernelID())) {
                        confirmed.push_back(queued.tx->GetHash());
                        break;
                    }
                }
            }
            for (const uint256& txid : confirmed) disconnectpool->Drop(txid);
        }
    }
}

void CTxMemPool::removeForReorg(const CIndexChain& active_chain, CCoinsViewCache& coins_tip, unsigned int mempool_height, int flags)
{
    setEntries marked;
    const CCoinsViewMemPool view_mempool(&coins_tip, *this);
    for (txiter it = mapTx.begin(); it != mapTx.end(); ++it) {
        const CTransaction& tx = it->GetTx();
        LockPoints lp = it->GetLockPoints();
        const bool valid_lp = TestLockPointValidity(active_chain, lp);
        // Every input, transparent or MWEB, must still exist: created by a pool
        // entry or unspent on the new chain. A disconnected block's transaction
        // that did not come back leaves its spenders without one.
        const std::vector<CTxInput> inputs = tx.GetAllInputs();
        bool remove = std::any_of(inputs.begin(), inputs.end(), [&](const CTxInput& input) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) {
            return !FindParentOf(input) && !coins_tip.HaveCoin(input.GetIndex());
        });
        if (!remove) {
            remove = !CheckTxFinalAtTip(active_chain, tx, flags) ||
                     !CheckSequenceLocks(active_chain.Tip(), view_mempool, tx, flags, &lp, valid_lp);
        }
        if (!remove && it->GetSpendsCoinbase()) {
            for (const CTxIn& txin : tx.vin) {
                if (mapTx.count(txin.prevout.hash)) continue;
                const Coin& coin = coins_tip.CoinAt(txin.prevout);
                const int64_t depth = int64_t(mempool_height) - int64_t(coin.nHeight);
                if ((coin.IsCoinBase() && depth < COINBASE_MATURITY) ||
                    (!coin.IsCoinBase() && coin.IsPegOut() && depth < PEGOUT_MATURITY)) {
                    remove = true;
                    break;
                }
            }
        }
        if (!valid_lp) mapTx.modify(it, [&lp](CTxMemPoolEntry& e) { e.UpdateLockPoints(lp); });
        if (remove) marked.insert(it);
    }
    setEntries stage;
    for (const txiter& it : marked) CollectDescendants(it, stage);
    RemoveSet(stage, false, MemPoolRemovalReason::Reorg);
}

void CTxMemPool::UpdateTransactionsFromBlock(const std::vector<uint256>& txids)
{
    cacheMap descendant_cache;
    const std::set<uint256> exclude(txids.begin(), txids.end());
    for (auto hash_it = txids.rbegin(); hash_it != txids.rend(); ++hash_it) {
        auto it = mapTx.find(*hash_it);
        if (it == mapTx.end()) continue;
        {
            const auto epoch = GetFreshEpoch();
            ForEachCreatedOutput(it->GetTx(), [&](const OutputIndex& index) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) {
                auto next = mapNextTx.find(index);
                if (next == mapNextTx.end()) return;
                const txiter childIter = mapTx.find(next->second->GetHash());
                Assert(childIter != mapTx.end());
                // A child that is itself returned was linked and counted when it was added.
                if (!visited(childIter) && !exclude.count(childIter->GetTx().GetHash())) {
                    UpdateChild(it, childIter, true);
                    UpdateParent(childIter, it, true);
                }
            });
        }
        AccountReaddedDescendants(it, descendant_cache, exclude);
    }
}

void CTxMemPool::AccountReaddedDescendants(txiter update_it, cacheMap& cache, const std::set<uint256>& exclude)
{
    setEntries stage;
    for (const CTxMemPoolEntry& child : update_it->GetMemPoolChildrenConst()) stage.insert(mapTx.iterator_to(child));
    setEntries descendants;
    while (!stage.empty()) {
        const txiter descendant = *stage.begin();
        descendants.insert(descendant);
        stage.erase(stage.begin());
        for (const CTxMemPoolEntry& child : descendant->GetMemPoolChildrenConst()) {
            const txiter child_it = mapTx.iterator_to(child);
            auto cached = cache.find(child_it);
            if (cached != cache.end()) {
                descendants.insert(cached->second.begin(), cached->second.end());
            } else if (!descendants.count(child_it)) {
                stage.insert(child_it);
            }
        }
    }

    int64_t size = 0;
    FeeSum fee = 0;
    int64_t count = 0;
    int64_t mweb_weight = 0;
    const int64_t own_size = update_it->GetTxSize();
    const CAmount own_fee = update_it->GetModifiedFee();
    const int64_t own_sigops = update_it->GetSigOpCost();
    const int64_t own_mweb_weight = update_it->GetMWEBWeight();
    for (const txiter& descendant : descendants) {
        if (exclude.count(descendant->GetTx().GetHash())) continue;
        size += descendant->GetTxSize();
        fee += descendant->GetModifiedFee();
        mweb_weight += descendant->GetMWEBWeight();
        ++count;
        cache[update_it].insert(descendant);
        mapTx.modify(descendant, [=](CTxMemPoolEntry& e) {
            e.UpdateAncestorState(own_size, own_fee, 1, own_sigops, own_mweb_weight);
        });
    }
    mapTx.modify(update_it, [=](CTxMemPoolEntry& e) { e.UpdateDescendantState(size, fee, count, mweb_weight); });
}
