#include <rpc/context.h>

#include <banman.h>
#include <index/blockfilterindex.h>
#include <net.h>
#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/util.h>
#include <txmempool.h>
#include <util/ref.h>
#include <validation.h>

NodeContext& RequireNodeContext(const util::Ref& context)
{
    if (!context.Has<NodeContext>()) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Node context not found");
    return context.Get<NodeContext>();
}

ChainstateManager& RequireChainman(NodeContext& node)
{
    if (!node.chainman) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Node chainman not found");
    return *node.chainman;
}

ChainstateManager& RequireChainman(const util::Ref& context) { return RequireChainman(RequireNodeContext(context)); }

CTxMemPool& RequireMempool(NodeContext& node)
{
    if (!node.mempool) throw RpcErrorObject(RPC_CLIENT_MEMPOOL_DISABLED, "Mempool disabled or instance not found");
    return *node.mempool;
}

CTxMemPool& RequireMempool(const util::Ref& context) { return RequireMempool(RequireNodeContext(context)); }

CConnman& RequireConnman(NodeContext& node)
{
    if (!node.connman) throw RpcErrorObject(RPC_CLIENT_P2P_DISABLED, "Error: Peer-to-peer functionality missing or disabled");
    return *node.connman;
}

CConnman& RequireConnman(const util::Ref& context) { return RequireConnman(RequireNodeContext(context)); }

BanMan& RequireBanman(NodeContext& node)
{
    if (!node.banman) throw RpcErrorObject(RPC_DATABASE_ERROR, "Error: Ban database not loaded");
    return *node.banman;
}

BlockFilterIndex* FilterIndexOf(const NodeContext& node, BlockFilterType type)
{
    for (BlockFilterIndex* index : node.filter_indexes) {
        if (index->GetFilterType() == type) return index;
    }
    return nullptr;
}
