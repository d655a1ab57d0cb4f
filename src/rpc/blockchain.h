// Blockchain RPC: access to the node's objects from a request, difficulty,
// the JSON of headers, blocks and the mempool, and the chain report.
#ifndef VORN_RPC_BLOCKCHAIN_H
#define VORN_RPC_BLOCKCHAIN_H

#include <univalue.h>

class CBlock;
class CBlockIndex;
class CTxMemPool;
class CTxMemPoolEntry;
class ChainstateManager;
class RPCHelpMan;
struct NodeContext;
namespace util {
class Ref;
} // namespace util

/** The node context the request's context refers to; -32603 "Node context not found" otherwise. */
NodeContext& RequireNodeContext(const util::Ref& context);
/** The node's chainstate manager; -32603 "Node chainman not found" when the node has none. */
ChainstateManager& RequireChainman(const util::Ref& context);
/** The node's mempool; -33 "Mempool disabled or instance not found" when the node has none. */
CTxMemPool& RequireMempool(const util::Ref& context);

/** Difficulty of the entry's compact target, as a multiple of the minimum difficulty (0x1d00ffff). */
double GetDifficulty(const CBlockIndex* blockindex);

/**
 * The header object of an entry. Confirmations and the successor are counted
 * against the given tip, which the caller captured under g_chain_mutex; no
 * lock is taken.
 */
UniValue BuildHeaderJson(const CBlockIndex* tip, const CBlockIndex* blockindex);
/** The block object of the entry's block; with tx_details every transaction is decoded. No lock is taken. */
UniValue BuildBlockJson(const CBlock& block, const CBlockIndex* tip, const CBlockIndex* blockindex, bool tx_details);

/** The "getblockchaininfo" command. */
RPCHelpMan getblockchaininfo();

/** Fills info with the description of one pool entry; the caller holds the pool lock. */
void MempoolEntryJson(const CTxMemPool& pool, UniValue& info, const CTxMemPoolEntry& e);
/** The txids of the pool (with the sequence number when asked), or every entry by txid when verbose. */
UniValue MempoolContentsJson(const CTxMemPool& pool, bool verbose, bool include_mempool_sequence);
/** Loaded flag, size, bytes, memory use and limit, fee floors and the unbroadcast count of the pool. */
UniValue MempoolSummaryJson(const CTxMemPool& pool);

#endif // VORN_RPC_BLOCKCHAIN_H
