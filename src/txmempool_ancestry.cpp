/*
 * Maintains the graph of unconfirmed transactions and the totals that entries cache about their
 * relatives. CollectAncestors and CollectDescendants walk the parent and child links held in the
 * entries, while UpdateParent and UpdateChild each edit one direction of a link and charge it to
 * cachedInnerUsage. A new transaction goes from AddEntryWithAncestors through CollectAncestors to
 * AddEntry, which inserts it, links it to its parents and only then moves the totals on both
 * sides. PrioritiseTransaction reuses the two walks to carry a fee change to relatives that are
 * already linked.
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

// --- Ancestors and descendants -----------------------------------------------

bool CTxMemPool::CollectAncestors(const CTxMemPoolEntry& entry, setEntries& ancestors, uint64_t limit_ancestor_count,
                                  uint64_t limit_ancestor_size, uint64_t limit_descendant_count,
                                  uint64_t limit_descendant_size, std::string& err_string, bool search_for_parents) const
{
    // Entries found but not yet visited. Each one moves from here to ancestors exactly once, so
    // the two sets stay disjoint.
    setEntries staged;
    // Searching by input works for an entry that is not in mapTx yet and so has no links. The
    // other branch relies on parent links that are already filled in.
    if (search_for_parents) {
        for (const CTxInput& input : entry.GetTx().GetAllInputs()) {
            const std::optional<txiter> parent = FindParentOf(input);
            if (!parent) continue;
            staged.insert(*parent);
            // The extra 1 is the entry itself: with a limit of 25, 24 distinct parents pass and
            // the 25th fails. Several inputs from one parent count once, because staged is a set.
            if (staged.size() + 1 > limit_ancestor_count) {
                err_string = strprintf("too many unconfirmed parents [limit: %u]", limit_ancestor_count);
                return false;
            }
        }
    } else {
        for (const CTxMemPoolEntry& parent : entry.GetMemPoolParentsConst()) staged.insert(mapTx.iterator_to(parent));
    }

    uint64_t total_size_with_ancestors = entry.GetTxSize();
    while (!staged.empty()) {
        const txiter stage_it = *staged.begin();
        ancestors.insert(stage_it);
        staged.erase(staged.begin());
        total_size_with_ancestors += stage_it->GetTxSize();

        // The descendant limits are tested on every ancestor, as if the entry had already joined
        // it. With a count limit of 25, an ancestor whose count is 24 accepts the entry and one at
        // 25 refuses it. On failure, ancestors keeps what was visited so far, so its content is
        // not a full result.
        if (stage_it->GetSizeWithDescendants() + entry.GetTxSize() > limit_descendant_size) {
            err_string = strprintf("exceeds descendant size limit for tx %s [limit: %u]", stage_it->GetTx().GetHash().ToText(),
                                   limit_descendant_size);
            return false;
        } else if (stage_it->GetCountWithDescendants() + 1 > limit_descendant_count) {
            err_string = strprintf("too many descendants for tx %s [limit: %u]", stage_it->GetTx().GetHash().ToText(),
                                   limit_descendant_count);
            return false;
        } else if (total_size_with_ancestors > limit_ancestor_size) {
            err_string = strprintf("exceeds ancestor size limit [limit: %u]", limit_ancestor_size);
            return false;
        }

        for (const CTxMemPoolEntry& parent : stage_it->GetMemPoolParentsConst()) {
            const txiter parent_it = mapTx.iterator_to(parent);
            if (ancestors.count(parent_it) == 0) staged.insert(parent_it);
            // Unvisited plus visited plus the entry itself. This stops the walk as soon as the
            // known relatives exceed the limit, before they are all visited.
            if (staged.size() + ancestors.size() + 1 > limit_ancestor_count) {
                err_string = strprintf("too many unconfirmed ancestors [limit: %u]", limit_ancestor_count);
                return false;
            }
        }
    }
    return true;
}

// The result includes the start entry. A set may be passed in again for further start entries, as
// removeForReorg does; the early return then assumes that an entry already present came with its
// own descendants.
void CTxMemPool::CollectDescendants(txiter entry, setEntries& descendants) const
{
    if (descendants.count(entry)) return;
    setEntries stage{entry};
    while (!stage.empty()) {
        const txiter it = *stage.begin();
        descendants.insert(it);
        stage.erase(stage.begin());
        for (const CTxMemPoolEntry& child : it->GetMemPoolChildrenConst()) {
            const txiter child_it = mapTx.iterator_to(child);
            if (descendants.count(child_it) == 0) stage.insert(child_it);
        }
    }
}

// Climbs to the ancestors that have no parents and takes the largest of their counts. Looking at
// these alone is enough, since whatever descends from an entry also descends from its ancestors.
// If A has children B and D, and B has child C, then asking for C reaches A and gives 4.
uint64_t CTxMemPool::LargestDescendantCount(txiter entry) const
{
    std::vector<txiter> candidates{entry};
    setEntries seen;
    uint64_t largest = 0;
    while (!candidates.empty()) {
        const txiter candidate = candidates.back();
        candidates.pop_back();
        // An ancestor reachable by several paths is expanded only once.
        if (!seen.insert(candidate).second) continue;
        const CTxMemPoolEntry::Parents& parents = candidate->GetMemPoolParentsConst();
        if (parents.empty()) {
            largest = std::max(largest, candidate->GetCountWithDescendants());
        } else {
            for (const CTxMemPoolEntry& parent : parents) candidates.push_back(mapTx.iterator_to(parent));
        }
    }
    return largest;
}

// Usage moves only when the set really changes, so repeating a call does not skew it. The opposite
// direction needs its own UpdateParent call.
void CTxMemPool::UpdateChild(txiter entry, txiter child, bool add)
{
    if (add) {
        if (entry->GetMemPoolChildren().insert(*child).second) cachedInnerUsage += LINK_USAGE;
    } else if (entry->GetMemPoolChildren().erase(*child)) {
        cachedInnerUsage -= LINK_USAGE;
    }
}

void CTxMemPool::UpdateParent(txiter entry, txiter parent, bool add)
{
    if (add) {
        if (entry->GetMemPoolParents().insert(*parent).second) cachedInnerUsage += LINK_USAGE;
    } else if (entry->GetMemPoolParents().erase(*parent)) {
        cachedInnerUsage -= LINK_USAGE;
    }
}

// Cuts only the children's links back to the entry. The entry's own child set is left as it is,
// which also keeps this loop's iterators valid.
void CTxMemPool::UpdateChildrenForRemoval(txiter entry)
{
    for (const CTxMemPoolEntry& child : entry->GetMemPoolChildrenConst()) UpdateParent(mapTx.iterator_to(child), entry, false);
}

// --- Adding ------------------------------------------------------------------

void CTxMemPool::PropagateToAncestors(bool add, txiter entry, setEntries& ancestors)
{
    // Child links change on direct parents only, while the totals below go to the whole ancestor
    // set. The parents are read from the entry's own links, so these must be in place before the
    // call.
    for (const CTxMemPoolEntry& parent : entry->GetMemPoolParentsConst()) UpdateChild(mapTx.iterator_to(parent), entry, add);
    const int64_t d = add ? 1 : -1;
    const int64_t size = d * int64_t(entry->GetTxSize());
    const FeeSum fee = d * FeeSum{entry->GetModifiedFee()};
    const int64_t mweb_weight = d * int64_t(entry->GetMWEBWeight());
    for (const txiter& ancestor : ancestors) {
        // Going through modify lets mapTx reposition the entry in any index ordered by these
        // totals.
        mapTx.modify(ancestor, [=](CTxMemPoolEntry& e) { e.UpdateDescendantState(size, fee, d, mweb_weight); });
    }
}

// The sums are applied as deltas on top of the entry's own figures. A second call for the same
// entry would count its ancestors twice, and the set must not contain the entry itself.
void CTxMemPool::AccumulateAncestorTotals(txiter entry, setEntries& ancestors)
{
    int64_t size = 0;
    FeeSum fee = 0;
    int64_t sigops = 0;
    int64_t mweb_weight = 0;
    for (const txiter& ancestor : ancestors) {
        size += ancestor->GetTxSize();
        fee += ancestor->GetModifiedFee();
        sigops += ancestor->GetSigOpCost();
        mweb_weight += ancestor->GetMWEBWeight();
    }
    const int64_t count = ancestors.size();
    mapTx.modify(entry, [=](CTxMemPoolEntry& e) { e.UpdateAncestorState(size, fee, count, sigops, mweb_weight); });
}

void CTxMemPool::AddEntry(const CTxMemPoolEntry& entry, setEntries& ancestors, bool valid_fee_estimate)
{
    const auto [new_it, inserted] = mapTx.insert(entry);
    Assert(inserted);

    // A delta may have been stored before the transaction arrived. It has to be applied before the
    // totals are moved below, because these read the modified fee.
    CAmount delta{0};
    AddFeeDelta(entry.GetTx().GetHash(), delta);
    if (delta != 0) mapTx.modify(new_it, [delta](CTxMemPoolEntry& e) { e.UpdateFeeDelta(delta); });

    cachedInnerUsage += entry.DynamicMemoryUsage();

    // Taken from the stored entry, not the argument: the maps below keep this address, and check()
    // asserts that it matches the one the pool entry returns.
    const CTransaction& tx = new_it->GetTx();
    std::set<uint256> parent_txids;
    for (const CTxIn& txin : tx.vin) {
        mapNextTx.emplace(OutputIndex{txin.prevout}, &tx);
        parent_txids.insert(txin.prevout.hash);
    }
    if (tx.mweb_transaction) {
        std::set<mw::Hash> spent;
        for (const Input& input : tx.mweb_transaction->GetInputs()) spent.insert(input.GetOutputID());
        for (const mw::Hash& id : spent) {
            mapNextTx.emplace(OutputIndex{id}, &tx);
            // An MWEB input names an output, not a transaction, so the parent is found through the
            // map of created outputs. The transaction's own outputs are registered after this
            // lookup.
            auto creator = mapMWEBOutputs.find(id);
            if (creator != mapMWEBOutputs.end()) parent_txids.insert(creator->second->GetHash());
        }
        for (const Output& output : tx.mweb_transaction->GetOutputs()) mapMWEBOutputs.emplace(output.GetOutputID(), &tx);
    }

    // Parent links come first, because PropagateToAncestors follows them to add the matching child
    // links.
    for (const txiter& parent : EntriesForTxids(parent_txids)) UpdateParent(new_it, parent, true);
    PropagateToAncestors(true, new_it, ancestors);
    AccumulateAncestorTotals(new_it, ancestors);

    ++transactionsUpdated;
    totalTxSize += entry.GetTxSize();
    if (feeEstimator) feeEstimator->processTransaction(entry, valid_fee_estimate);

    txHashes.emplace_back(tx.GetWitnessTxid(), new_it);
    // The entry remembers its position in txHashes, 2 for the third element, so moving an element
    // means updating this index.
    new_it->txHashesIdx = txHashes.size() - 1;
}

void CTxMemPool::AddEntryWithAncestors(const CTxMemPoolEntry& entry, bool valid_fee_estimate)
{
    setEntries ancestors;
    std::string dummy;
    // Runs before the insertion, since AddEntry takes the ancestor set as given. The limits are
    // lifted, so the result and error text are not used.
    CollectAncestors(entry, ancestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy);
    AddEntry(entry, ancestors, valid_fee_estimate);
}

// --- Prioritisation ----------------------------------------------------------

void CTxMemPool::PrioritiseTransaction(const uint256& txid, const CAmount& delta)
{
    {
        // The lock covers the map and pool changes but is released before the log line.
        LOCK(m_pool_mutex);
        // Deltas add up saturating at the money range, so any 64-bit delta is taken.
        CAmount& total = mapFeeDeltas[txid];
        // The total is kept even when the transaction is not in the pool, where AddEntry can pick
        // it up later.
        total = AddInMoneyRange(total, delta);
        auto it = mapTx.find(txid);
        if (it != mapTx.end()) {
            const CAmount new_delta = total;
            CAmount change = 0;
            // UpdateFeeDelta takes the new total, not the increment: after 100, a further 50
            // passes 150 and, without saturation, yields a change of 50.
            mapTx.modify(it, [new_delta, &change](CTxMemPoolEntry& e) { change = e.UpdateFeeDelta(new_delta); });
            // The relatives move by what the modified fee moved, which saturation can make less than the delta.
            setEntries ancestors;
            std::string dummy;
            CollectAncestors(*it, ancestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy, false);
            for (const txiter& ancestor : ancestors) {
                mapTx.modify(ancestor, [change](CTxMemPoolEntry& e) { e.UpdateDescendantState(0, change, 0, 0); });
            }
            setEntries descendants;
            CollectDescendants(it, descendants);
            // CollectDescendants returned the entry too; left in, it would receive the change as
            // if it were its own ancestor.
            descendants.erase(it);
            for (const txiter& descendant : descendants) {
                mapTx.modify(descendant, [change](CTxMemPoolEntry& e) { e.UpdateAncestorState(0, change, 0, 0, 0); });
            }
            ++transactionsUpdated;
        }
    }
    LogFormatted("PrioritiseTransaction: %s feerate += %s\n", txid.ToText(), FormatCoinAmount(delta));
}
