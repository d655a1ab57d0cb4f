// Whether a transaction can be replaced under the opt-in replace-by-fee rule:
// it, or an unconfirmed ancestor of it, signals in an input's sequence number.
#ifndef VORN_POLICY_RBF_H
#define VORN_POLICY_RBF_H

#include <txmempool.h>

class CTransaction;

enum class RbfState {
    UNKNOWN = 0,     //!< does not signal and is not in the pool, so its ancestors are unknown
    REPLACEABLE = 1, //!< it or an in-pool ancestor signals
    FINAL = 2,       //!< in the pool, and neither it nor an in-pool ancestor signals
};

RbfState GetRbfState(const CTransaction& tx, const CTxMemPool& pool) EXCLUSIVE_LOCKS_REQUIRED(pool.m_pool_mutex);
/** For a node without a mempool: REPLACEABLE when tx signals, else UNKNOWN. */
RbfState GetRbfStateNoMempool(const CTransaction& tx);

#endif // VORN_POLICY_RBF_H
