// Mempool acceptance as best-chain activation uses it.
#ifndef VORN_VALIDATION_MEMPOOL_H
#define VORN_VALIDATION_MEMPOOL_H

class CTxMemPool;
class DisconnectedBlockTransactions;

/**
 * Returns the transactions of disconnected blocks to the pool where they are
 * still valid (add), or removes them with their in-pool descendants (not
 * add); then re-links, drops what is no longer final or mature, and enforces
 * the pool limits. Leaves disconnectpool empty.
 */
// REQUIRES: g_chain_mutex and pool.m_pool_mutex held.
void ResyncMempoolAfterReorg(CTxMemPool& pool, DisconnectedBlockTransactions& disconnectpool, bool add);

#endif // VORN_VALIDATION_MEMPOOL_H
