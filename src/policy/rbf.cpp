/*
 * Answers from the transaction itself first and walks its mempool ancestors only if it does not
 * signal.
 */
#include <policy/rbf.h>

#include <util/rbf.h>

#include <string>

RbfState GetRbfState(const CTransaction& tx, const CTxMemPool& pool)
{
    if (TxSignalsReplaceability(tx)) return RbfState::REPLACEABLE;
    const std::optional<CTxMemPool::txiter> entry = pool.FindIter(tx.GetHash());
    // Without a pool entry there is no ancestor set to inspect, so the answer is UNKNOWN, not
    // FINAL.
    if (!entry) return RbfState::UNKNOWN;

    CTxMemPool::setEntries ancestors;
    std::string dummy;
    pool.CollectAncestors(**entry, ancestors, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT,
                          CTxMemPool::NO_LIMIT, dummy, false);
    // One signalling ancestor is enough.
    for (const CTxMemPool::txiter& ancestor : ancestors) {
        if (TxSignalsReplaceability(ancestor->GetTx())) return RbfState::REPLACEABLE;
    }
    return RbfState::FINAL;
}

RbfState GetRbfStateNoMempool(const CTransaction& tx)
{
    return TxSignalsReplaceability(tx) ? RbfState::REPLACEABLE : RbfState::UNKNOWN;
}
