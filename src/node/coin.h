// Coin lookup for the node's clients: unspent outputs of the chain tip with
// the pool's unconfirmed outputs laid over them.
#ifndef VORN_NODE_COIN_H
#define VORN_NODE_COIN_H

#include <coins.h>
#include <primitives/transaction.h>

#include <map>

struct NodeContext;

/**
 * Fills every coin of the map from the pool and the chain tip's coins cache
 * (pool outputs at MEMPOOL_HEIGHT); a coin that neither has is cleared. The
 * caller holds the main chain lock, so that coins_tip stays put; the pool
 * lock is taken here, after it.
 */
// REQUIRES: node.mempool is set.
void FindCoins(const NodeContext& node, CCoinsViewCache& coins_tip, std::map<COutPoint, Coin>& coins);

#endif // VORN_NODE_COIN_H
