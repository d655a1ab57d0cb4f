/*
 * Looks up a batch of outpoints in a temporary view of the mempool over the active coins tip,
 * holding both locks throughout so the answers agree.
 */
#include <node/coin.h>

#include <node/blockmanager.h>
#include <node/context.h>
#include <txmempool.h>
#include <util/check.h>
#include <validation.h>

void FindCoins(const NodeContext& node, std::map<COutPoint, Coin>& coins)
{
    Assert(node.mempool);
    Assert(node.chainman);
    LOCK2(g_chain_mutex, node.mempool->m_pool_mutex);
    const CCoinsViewMemPool view(&node.chainman->ActiveChainstate().CoinsTip(), *node.mempool);
    for (auto& [outpoint, coin] : coins) {
        if (!view.ReadCoin(outpoint, coin)) coin.Clear();
    }
}
