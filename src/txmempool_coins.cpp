/*
 * Answers coin lookups from the chain state with the mempool laid over it. Transparent outputs are
 * looked up among pool transactions and then in the base view, while MWEB outputs go through the
 * pool's spent and created maps before the base's MWEB view. An MWEB output that a pool
 * transaction spends counts as gone, but ReadCoin still returns a spent transparent one, so a
 * caller has to look for its spender separately.
 */
#include <txmempool.h>
#include <txmempool_internal.h>

#include <chain.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <hash.h>
#include <logging.h>
#include <memusage.h>
#include <mw/models/tx/TransactionChecks.h>
#include <mw/node/CoinsView.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <primitives/block.h>
#include <protocol.h>
#include <random.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <util/time.h>
#include <validationinterface.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <list>

using namespace txmempool_detail;

// --- The mempool coins view --------------------------------------------------

CCoinsViewMemPool::CCoinsViewMemPool(CCoinsView* base, const CTxMemPool& mempool_in)
    : CCoinsViewBacked(base), mempool(mempool_in)
{
}

bool CCoinsViewMemPool::ReadCoin(const COutPoint& outpoint, Coin& coin) const
{
    const CTransactionRef ptx = mempool.FindTx(outpoint.hash);
    if (ptx) {
        // An index past the end fails here without asking the base: with 2 outputs, n = 2 is
        // refused.
        if (outpoint.n >= ptx->vout.size()) return false;
        coin = Coin(ptx->vout[outpoint.n], MEMPOOL_HEIGHT, false, HasPegOut(*ptx));
        return true;
    }
    return baseView->ReadCoin(outpoint, coin);
}

bool CCoinsViewMemPool::HaveCoin(const OutputIndex& index) const
{
    // Unconfirmed transparent outputs show through ReadCoin of a cache above.
    if (std::holds_alternative<COutPoint>(index)) return baseView->HaveCoin(index);
    const mw::Hash& id = std::get<mw::Hash>(index);
    LOCK(mempool.m_pool_mutex);
    // The spent check comes first, because an output both created and spent in the pool is still
    // in mapMWEBOutputs.
    if (mempool.mapNextTx.count(index)) return false;
    auto iter = mempool.mapMWEBOutputs.find(id);
    if (iter != mempool.mapMWEBOutputs.end()) {
        Assert(mempool.mapTx.count(iter->second->GetHash()) > 0);
        return true;
    }
    const std::shared_ptr<mw::ICoinsView> mweb_view = baseView->MWEBView();
    return mweb_view != nullptr && mweb_view->GetUTXO(id) != nullptr;
}

bool CCoinsViewMemPool::GetMWEBCoin(const mw::Hash& output_id, Output& output) const
{
    // Held across both lookups and the copy, so the creating transaction that the map points to
    // cannot be removed meanwhile.
    LOCK(mempool.m_pool_mutex);
    if (mempool.mapNextTx.count(OutputIndex{output_id})) return false;
    auto iter = mempool.mapMWEBOutputs.find(output_id);
    if (iter != mempool.mapMWEBOutputs.end()) {
        for (const Output& created : iter->second->mweb_transaction->GetOutputs()) {
            if (created.GetOutputID() == output_id) {
                output = created;
                return true;
            }
        }
        return false;
    }
    const std::shared_ptr<mw::ICoinsView> mweb_view = baseView->MWEBView();
    const UTXO::CPtr utxo = mweb_view ? mweb_view->GetUTXO(output_id) : nullptr;
    if (!utxo) return false;
    output = utxo->GetOutput();
    return true;
}
