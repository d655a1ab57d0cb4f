#include <node/coin.h>

#include <node/context.h>
#include <txmempool.h>
#include <util/check.h>

void FindCoins(const NodeContext& node, CCoinsViewCache& coins_tip, std::map<COutPoint, Coin>& coins)
{
    Assert(node.mempool);
    LOCK(node.mempool->m_pool_mutex);
    const CCoinsViewMemPool view(&coins_tip, *node.mempool);
    for (auto& [outpoint, coin] : coins) {
        if (!view.ReadCoin(outpoint, coin)) coin.Clear();
    }
}
