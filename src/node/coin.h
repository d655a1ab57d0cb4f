// Coin lookup for the node's clients: unspent outputs of the chain tip with
// the pool's unconfirmed outputs laid over them.
#ifndef VORN_NODE_COIN_H
#define VORN_NODE_COIN_H

#include <coins.h>
#include <primitives/transaction.h>

#include <map>

struct NodeContext;

/**
 * Fills every coin of the map from the pool and the active chainstate's
 * coins tip (pool outputs at MEMPOOL_HEIGHT); a coin that neither has is
 * cleared. Takes the main chain lock, then the pool lock.
 */
// REQUIRES: node.mempool is set; there is an active chainstate.
void FindCoins(const NodeContext& node, std::map<COutPoint, Coin>& coins);

#endif // VORN_NODE_COIN_H
