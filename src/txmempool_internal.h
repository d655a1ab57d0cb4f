// Helpers shared by the transaction pool's source files.
#ifndef VORN_TXMEMPOOL_INTERNAL_H
#define VORN_TXMEMPOOL_INTERNAL_H

#include <memusage.h>
#include <mw/models/tx/TransactionChecks.h>
#include <primitives/transaction.h>
#include <txmempool.h>

#include <set>

namespace txmempool_detail {

/** Calls f with the key of every output tx spends: transparent inputs, then the distinct MWEB inputs in id order.
 *  f may require the pool lock: the callers hold it. */
template <typename F>
void ForEachSpentOutput(const CTransaction& tx, F&& f) NO_THREAD_SAFETY_ANALYSIS
{
    for (const CTxIn& txin : tx.vin) f(OutputIndex{txin.prevout});
    if (!tx.mweb_transaction) return;
    std::set<mw::Hash> ids;
    for (const Input& input : tx.mweb_transaction->GetInputs()) ids.insert(input.GetOutputID());
    for (const mw::Hash& id : ids) f(OutputIndex{id});
}

/** Calls f with the key of every output tx creates: its outpoints, then the distinct MWEB output ids in order. */
template <typename F>
void ForEachCreatedOutput(const CTransaction& tx, F&& f) NO_THREAD_SAFETY_ANALYSIS
{
    for (uint32_t i = 0; i < tx.vout.size(); ++i) f(OutputIndex{COutPoint(tx.GetHash(), i)});
    if (!tx.mweb_transaction) return;
    std::set<mw::Hash> ids;
    for (const Output& output : tx.mweb_transaction->GetOutputs()) ids.insert(output.GetOutputID());
    for (const mw::Hash& id : ids) f(OutputIndex{id});
}

/** The distinct kernel ids of tx's MWEB part, in ascending byte order. */
inline std::set<mw::Hash> KernelIdsOf(const CTransaction& tx)
{
    std::set<mw::Hash> ids;
    if (tx.mweb_transaction) {
        for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) ids.insert(kernel.GetKernelID());
    }
    return ids;
}

/** Some kernel of tx's MWEB part carries a peg-out. */
inline bool HasPegOut(const CTransaction& tx)
{
    if (!tx.mweb_transaction) return false;
    for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) {
        if (!kernel.GetPegOuts().empty()) return true;
    }
    return false;
}

//! Heap estimate of one link of a parent or child set.
inline const size_t LINK_USAGE = memusage::TreeNodeUsage<CTxMemPoolEntry::CTxMemPoolEntryRef>();

} // namespace txmempool_detail

#endif // VORN_TXMEMPOOL_INTERNAL_H
