// Whether a transaction can be replaced under the opt-in replace-by-fee rule:
// it, or an unconfirmed ancestor of it, signals in an input's sequence number.
#ifndef VORN_POLICY_RBF_H
#define VORN_POLICY_RBF_H

#include <interfaces/chain.h>
#include <txmempool.h>

class CTransaction;

RbfState GetRbfState(const CTransaction& tx, const CTxMemPool& pool) EXCLUSIVE_LOCKS_REQUIRED(pool.m_pool_mutex);
/** For a node without a mempool: REPLACEABLE when tx signals, else UNKNOWN. */
RbfState GetRbfStateNoMempool(const CTransaction& tx);

#endif // VORN_POLICY_RBF_H
