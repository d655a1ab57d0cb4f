// Access to the node's components from an RPC or REST request: every handler
// reaches the node through the request's NodeContext, with one guard per
// component that names what is missing.
#ifndef VORN_RPC_CONTEXT_H
#define VORN_RPC_CONTEXT_H

#include <cstdint>

class BanMan;
class BlockFilterIndex;
class CConnman;
class CTxMemPool;
class ChainstateManager;
struct NodeContext;
enum class BlockFilterType : uint8_t;
namespace util {
class Ref;
} // namespace util

/** The node context the request's context refers to; -32603 "Node context not found" otherwise. */
NodeContext& RequireNodeContext(const util::Ref& context);

/** The node's chainstate manager; -32603 "Node chainman not found" when the node has none. */
ChainstateManager& RequireChainman(NodeContext& node);
ChainstateManager& RequireChainman(const util::Ref& context);

/** The node's mempool; -33 "Mempool disabled or instance not found" when the node has none. */
CTxMemPool& RequireMempool(NodeContext& node);
CTxMemPool& RequireMempool(const util::Ref& context);

/** The node's connection manager; -31 "Error: Peer-to-peer functionality missing or disabled" when there is none. */
CConnman& RequireConnman(NodeContext& node);
CConnman& RequireConnman(const util::Ref& context);

/** The node's ban list; -20 "Error: Ban database not loaded" when there is none. */
BanMan& RequireBanman(NodeContext& node);

/** The node's running block filter index of the type, or null. */
BlockFilterIndex* FilterIndexOf(const NodeContext& node, BlockFilterType type);

#endif // VORN_RPC_CONTEXT_H
