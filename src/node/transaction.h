// Submission of locally made transactions: the chain check, the fee ceiling,
// mempool acceptance, the optional wait for the validation events and relay;
// finding a transaction by txid in a block, the mempool or the transaction index.
#ifndef VORN_NODE_TRANSACTION_H
#define VORN_NODE_TRANSACTION_H

#include <amount.h>
#include <node/chain_lock.h>
#include <primitives/transaction.h>
#include <sync.h>
#include <util/error.h>

#include <string>

class CBlockIndex;
class CTxMemPool;
class TxIndex;
class TxValidationState;
class uint256;
struct NodeContext;
namespace Consensus {
struct Params;
} // namespace Consensus

/**
 * Refuses a transaction with an output that is already an unspent coin of
 * the chain tip, then (unless the mempool holds it already) applies the fee
 * ceiling (max_tx_fee > 0) with a test acceptance and submits it. With wait
 * it returns once the validation events queued so far were delivered; with
 * relay it is marked not yet announced and announced through the node's
 * relay hook. err_string is set only for acceptance failures.
 */
// REQUIRES: node.mempool and node.chainman set.
TransactionError BroadcastTransaction(NodeContext& node, const CTransactionRef& tx, std::string& err_string,
                                      const CAmount& max_tx_fee, bool relay, bool wait_callback) LOCKS_EXCLUDED(g_chain_mutex);

/** Maps a failed acceptance to a result: missing inputs, another refusal, or an error; err_string gets the state's text. */
TransactionError TransactionErrorFromState(const TxValidationState& state, std::string& err_string);

/**
 * A transaction by txid: with a block entry only from that block; otherwise
 * from the mempool (when given), then the transaction index (when given).
 * hashBlock is set when it was found in a block.
 */
CTransactionRef LookupTransaction(const CBlockIndex* block_index, const CTxMemPool* mempool, const TxIndex* txindex,
                                  const uint256& hash, const Consensus::Params& consensusParams, uint256& hashBlock);

#endif // VORN_NODE_TRANSACTION_H
