/*
 * Submits a transaction to the mempool and looks transactions up by txid. Submission does the
 * chain check and the acceptance under one hold of g_chain_mutex, then releases it before waiting
 * for the validation queue, and takes it again to relay. Lookup holds the same mutex throughout
 * and tries its sources in a fixed order.
 */
#include <node/transaction.h>

#include <chain.h>
#include <consensus/validation.h>
#include <index/txindex.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <protocol.h>
#include <sync.h>
#include <txmempool.h>
#include <validation.h>
#include <validation_mempool.h>
#include <validationinterface.h>

#include <future>
#include <stdexcept>

// The text is written whatever the state. A state that is not marked invalid means the transaction
// itself was not judged bad, hence MEMPOOL_ERROR rather than a rejection.
TransactionError TransactionErrorFromState(const TxValidationState& state, std::string& err_string)
{
    err_string = state.ToString();
    if (state.IsInvalid()) {
        if (state.GetResult() == TxValidationResult::TX_INPUTS_MISSING) return TransactionError::MISSING_INPUTS;
        return TransactionError::MEMPOOL_REJECTED;
    }
    return TransactionError::MEMPOOL_ERROR;
}

TransactionError BroadcastTransaction(NodeContext& node, const CTransactionRef& tx, std::string& err_string,
                                      const CAmount& max_tx_fee, bool relay, bool wait_callback)
{
    if (!node.mempool) throw std::logic_error("BroadcastTransaction: node.mempool");
    if (!node.chainman) throw std::logic_error("BroadcastTransaction: node.chainman");
    CTxMemPool& mempool = *node.mempool;

    // The queued callback refers to this local promise, so once it is queued the function must not
    // return before the wait below has finished.
    std::promise<void> promise;
    std::future<void> done = promise.get_future();
    const uint256 txid = tx->GetHash();
    // Stays false when the mempool already holds the transaction: no callback is queued then, and
    // waiting on the future would never end.
    bool wait = false;

    {
        LOCK(g_chain_mutex);
        CChainState& active = node.chainman->ActiveChainstate();
        const CCoinsViewCache& tip = active.CoinsTip();
        // Sees unspent outputs only; a confirmed transaction whose outputs are all spent passes
        // this loop and is left to acceptance.
        for (const CTxOutput& output : tx->GetAllOutputs()) {
            if (tip.HaveCoin(output.GetIndex())) return TransactionError::ALREADY_IN_CHAIN;
        }

        // A transaction already in the pool skips the fee ceiling and the wait but is still
        // relayed below, so submitting it again announces it again.
        if (!mempool.ContainsTx(GenTxid(false, txid))) {
            TxValidationState state;
            // Zero or a negative value means no ceiling.
            if (max_tx_fee > 0) {
                // One run: the fee limit applies once every other check passed, nothing is inserted above it.
                bool fee_exceeded = false;
                if (!AcceptToMemoryPoolWithFeeLimit(active, mempool, state, tx, max_tx_fee, fee_exceeded)) {
                    // The fee case is told apart by its flag and leaves err_string untouched.
                    if (fee_exceeded) return TransactionError::MAX_FEE_EXCEEDED;
                    return TransactionErrorFromState(state, err_string);
                }
            } else if (!AcceptToMemoryPool(active, mempool, state, tx, nullptr, false)) {
                return TransactionErrorFromState(state, err_string);
            }

            if (wait_callback) {
                // Queued after the acceptance, so it runs behind the events that acceptance put in
                // the queue.
                RunInValidationQueue([&promise] { promise.set_value(); });
                wait = true;
            }
        }
    }

    // The listeners see the transaction before the caller hears of it.
    if (wait) ServeValidationQueueUntil(done);

    if (relay) {
        // Marked before the relay hook runs, so the hook already finds it in the unbroadcast set.
        mempool.AddUnbroadcastTx(txid);
        LOCK(g_chain_mutex);
        node.relay_transaction(txid, tx->GetWitnessTxid());
    }
    return TransactionError::OK;
}

CTransactionRef LookupTransaction(const CBlockIndex* const block_index, const CTxMemPool* const mempool, const TxIndex* const txindex,
                                  const uint256& hash, const Consensus::Params& consensusParams, uint256& hashBlock)
{
    LOCK(g_chain_mutex);
    if (block_index != nullptr) {
        CBlock block;
        // An unreadable block and a block without the txid both give null; the mempool and the
        // index are not consulted as a fallback.
        if (ReadBlockFromDisk(block, block_index, consensusParams)) {
            for (const CTransactionRef& tx : block.vtx) {
                if (tx->GetHash() == hash) {
                    hashBlock = block_index->GetBlockHash();
                    return tx;
                }
            }
        }
        return nullptr;
    }
    // A mempool hit leaves hashBlock as the caller passed it.
    if (mempool != nullptr) {
        if (CTransactionRef ptx = mempool->FindTx(hash)) return ptx;
    }
    if (txindex) {
        CTransactionRef tx;
        // A local hash keeps hashBlock unchanged when the index lookup fails.
        uint256 block_hash;
        if (txindex->FindTx(hash, block_hash, tx)) {
            hashBlock = block_hash;
            return tx;
        }
    }
    return nullptr;
}
