// Stand-in for mempool acceptance's post-reorganisation resync until full
// acceptance exists: a transaction comes back when it is transparent, not yet
// in the pool, conflicts with nothing in it and its inputs are available and
// cover its outputs; the other steps are the real ones.
#include <validation_mempool.h>

#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <mempool_removal_reason.h>
#include <txmempool.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>

#include <vector>

namespace {

// Every refusal comes before the one call that changes the pool, so a false return leaves the pool
// as it was.
bool AcceptBack(CTxMemPool& pool, const CTransactionRef& ptx)
{
    const CTransaction& tx = *ptx;
    if (tx.HasMWEBTransaction() || pool.ContainsTx(tx.GetHash())) return false;
    for (const CTxIn& in : tx.vin) {
        if (pool.SpenderOf(in.prevout) != nullptr) return false;
    }
    CChainState& chainstate = ChainstateActive();
    // The cache on top is thrown away when the call ends. The view below it adds the pool's
    // outputs to those of the coins tip, so an input may spend a transaction returned a moment
    // earlier.
    CCoinsViewMemPool pool_view(&chainstate.CoinsTip(), pool);
    CCoinsViewCache view(&pool_view);
    // With the tip at height 100 the inputs are checked for a spend in block 101, while the pool
    // entry records 100.
    const int spend_height = chainstate.m_chain.Height() + 1;
    TxValidationState state;
    CAmount fee = 0;
    if (!Consensus::CheckTxInputs(tx, state, view, spend_height, fee)) return false;
    bool spends_coinbase = false;
    for (const CTxIn& in : tx.vin) spends_coinbase |= view.CoinAt(in.prevout).IsCoinBase();
    pool.AddEntryWithAncestors(CTxMemPoolEntry(ptx, fee, GetTime(), spend_height - 1, spends_coinbase, 0, LockPoints{}), false);
    return true;
}

} // namespace

void ResyncMempoolAfterReorg(CTxMemPool& pool, DisconnectedBlockTransactions& disconnectpool, bool add)
{
    AssertLockHeld(g_chain_mutex);
    AssertLockHeld(pool.m_pool_mutex);
    std::vector<uint256> readded;
    const auto& queued = disconnectpool.Transactions().get<DisconnectedBlockTransactions::insertion_order>();
    // Read backwards, the queue gives the oldest block first, so a parent is back in the pool
    // before a child that spends it is tried.
    for (auto it = queued.rbegin(); it != queued.rend(); ++it) {
        const CTransactionRef& tx = it->tx;
        if (add && !tx->IsCoinBase() && !tx->IsHogExTransaction() && AcceptBack(pool, tx)) {
            readded.push_back(tx->GetHash());
        } else {
            pool.removeRecursive(*tx, MemPoolRemovalReason::Reorg);
        }
    }
    disconnectpool.Clear();
    pool.UpdateTransactionsFromBlock(readded);
    CChainState& chainstate = ChainstateActive();
    pool.removeForReorg(chainstate.m_chain, chainstate.CoinsTip(), chainstate.m_chain.Height() + 1,
                        LOCKTIME_VERIFY_SEQUENCE | LOCKTIME_MEDIAN_TIME_PAST);
    // The default of 336 hours gives 336 * 60 * 60 = 1209600 seconds, so entries older than 14
    // days go.
    pool.ExpireOlderThan(GetTime() - g_option_manager.ReadIntOption("-mempoolexpiry", 336) * 60 * 60);
    pool.TrimToLimit(g_option_manager.ReadIntOption("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000);
}
