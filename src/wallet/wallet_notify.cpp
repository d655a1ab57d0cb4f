// Following the node: transactions entering and leaving the mempool, blocks
// connected and disconnected with their extension blocks, and the peg-out map
// of the HogEx records.
#include <wallet/wallet.h>

#include <mw/models/block/Block.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>
#include <primitives/block.h>
#include <util/check.h>
#include <wallet/mweb_wallet.h>
#include <wallet/walletdb.h>

#include <map>
#include <set>
#include <string>
#include <utility>

namespace wallet {

namespace {

using ConfirmState = CWalletTx::ConfirmState;
using TxStatus = CWalletTx::TxStatus;

ConfirmState Confirmed(int height, const uint256& block_hash, int index)
{
    ConfirmState confirm;
    confirm.status = TxStatus::Confirmed;
    confirm.block_height = height;
    confirm.hashBlock = block_hash;
    confirm.block_index = index;
    return confirm;
}

CTransactionRef EmptyTx() { return MakeTransactionRef(CMutableTransaction()); }

/** Notes whether the pool let the record go for good, writing the record when that changed. */
void NotePoolExit(CWallet& wallet, CWalletTx& wtx, bool let_go) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    if (wtx.m_pool_let_go == let_go) return;
    wtx.m_pool_let_go = let_go;
    WalletBatch batch(wallet.WalletDatabaseRef());
    if (!wallet.m_mweb_wallet->StoreTxRecord(batch, wtx)) {
        wallet.WalletLogPrintf("%s: writing %s failed\n", "NotePoolExit", wtx.GetHash().ToHexText());
    }
}

/**
 * Rebuilds the peg-out map of a HogEx record: output 0 is the HogEx's own
 * MWEB output, every further output is paired with the kernel peg-out of the
 * same amount and script, equal peg-outs in block order. Written without a
 * change signal.
 */
void MapHogExPegouts(CWallet& wallet, CWalletTx& hogex, const mw::Block& mweb_block) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // Equal keys keep their insertion order, so lower_bound finds the earliest.
    std::multimap<PegOutCoin, PegoutIndex> pegouts;
    for (const Kernel& kernel : mweb_block.GetKernels()) {
        const std::vector<PegOutCoin>& coins = kernel.GetPegOuts();
        for (size_t i = 0; i < coins.size(); ++i) pegouts.emplace(coins[i], PegoutIndex{kernel.GetKernelID(), i});
    }

    hogex.pegout_indices.clear();
    hogex.pegout_indices.push_back(PegoutIndex{});
    const std::vector<CTxOut>& outputs = hogex.tx->vout;
    // Block validation pairs every HogEx output after the first with exactly one peg-out.
    Assert(outputs.size() == pegouts.size() + 1);
    for (size_t i = 1; i < outputs.size(); ++i) {
        auto it = pegouts.lower_bound(PegOutCoin(outputs[i].nValue, outputs[i].scriptPubKey));
        Assert(it != pegouts.end() && it->first == PegOutCoin(outputs[i].nValue, outputs[i].scriptPubKey));
        hogex.pegout_indices.push_back(it->second);
        pegouts.erase(it);
    }
    WalletBatch batch(wallet.WalletDatabaseRef(), /*flush_on_close=*/true);
    // Nobody waits on the notification: a failed write latches the wallet's write failure.
    util::IgnoreResult(wallet.m_mweb_wallet->StoreTxRecord(batch, hogex));
}

} // namespace

void CWallet::mempoolTransactionAccepted(const CTransactionRef& tx, uint64_t /*mempool_sequence*/)
{
    std::set<uint256> spenders;
    {
        LOCK(m_wallet_mutex);
        IngestTransaction(tx, std::nullopt, /*update_existing=*/true, ConfirmState{});
        std::set<uint256> held = RecordsAggregatedIn(*tx);
        held.insert(tx->GetHash());
        for (const uint256& id : held) {
            auto it = mapWallet.find(id);
            if (it == mapWallet.end()) continue;
            it->second.SetInMempool(true);
            NotePoolExit(*this, it->second, false);
            // Back in the pool: whatever takes it out again decides whether it is offered again.
            m_outside_pool.erase(id);
            // A record the pool holds only inside an aggregate is offered on its own, once per aggregate, as a
            // load of the file offers it: the pool then holds it under its own id.
            if (id != tx->GetHash() && m_split_offered.emplace(tx->GetHash(), id).second) {
                std::string unused_error;
                it->second.SubmitToMempoolAndRelay(unused_error, true);
            }
        }
        spenders = OutsidePoolSpendersOf(*tx);
    }
    // What the node refused for want of these outputs may go in now; their own spenders follow when they do.
    if (!spenders.empty()) ResubmitOutsidePool(&spenders);
}

void CWallet::mempoolTransactionDropped(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t /*mempool_sequence*/)
{
    LOCK(m_wallet_mutex);
    auto it = mapWallet.find(tx->GetHash());
    if (it != mapWallet.end()) {
        it->second.SetInMempool(false);
        // What a reorganisation took out may be valid again on a later tip; an expired,
        // evicted or replaced transaction is not offered again, after a reload neither.
        if (reason == MemPoolRemovalReason::Reorg || reason == MemPoolRemovalReason::Conflict) m_outside_pool.insert(it->first);
        NotePoolExit(*this, it->second, reason == MemPoolRemovalReason::Expiry || reason == MemPoolRemovalReason::SizeLimit ||
                                             reason == MemPoolRemovalReason::Replaced);
    }

    if (tx->HasMWEBTransaction()) {
        std::set<mw::Hash> output_ids;
        for (const Output& output : tx->mweb_transaction->GetOutputs()) output_ids.insert(output.GetOutputID());
        for (const mw::Hash& output_id : output_ids) {
            auto origin = m_mweb_output_txs.find(output_id);
            if (origin == m_mweb_output_txs.end()) continue;
            auto holder = mapWallet.find(origin->second);
            if (holder != mapWallet.end()) holder->second.SetInMempool(false);
        }
    }

    // A conflict with a block: rewrite the record (and run -walletnotify); it
    // stays unconfirmed, not conflicted.
    if (reason == MemPoolRemovalReason::Conflict) {
        IngestTransaction(tx, std::nullopt, /*update_existing=*/true, ConfirmState{});
    }
}

void CWallet::blockConnected(const CBlock& block, int height)
{
    LOCK(m_wallet_mutex);
    const uint256 block_hash = block.GetHash();
    m_last_block_processed_hash = block_hash;
    m_last_block_processed_height = height;
    TipStateChanged();
    m_split_offered.clear();

    for (size_t i = 0; i < block.vtx.size(); ++i) {
        IngestTransaction(block.vtx[i], std::nullopt, /*update_existing=*/true, Confirmed(height, block_hash, static_cast<int>(i)));
        mempoolTransactionDropped(block.vtx[i], MemPoolRemovalReason::Block, 0);
    }
    if (!block.mweb_extension) return;
    const mw::Block& mweb_block = *block.mweb_extension;

    // Own coins spent by the extension block that no wallet transaction spends yet.
    for (const Input& input : mweb_block.GetInputs()) {
        const mw::Hash& spent_id = input.GetOutputID();
        mw::Coin coin;
        if (!m_mweb_wallet->FindCoin(spent_id, coin) || !coin.IsMine()) continue;
        if (IsOutputSpent(OutputIndex{spent_id})) continue;
        AddToWallet(EmptyTx(), MWEB::WalletTxInfo(spent_id), Confirmed(height, block_hash, 0), nullptr, /*flush_on_close=*/true);
        // The record holding the coin computes its amounts again, now without the coin.
        if (CWalletTx* funding = FundingWalletTx(CTxInput{spent_id})) funding->MarkDirty();
    }

    if (!block.vtx.empty()) {
        auto hogex = mapWallet.find(block.vtx.back()->GetHash());
        if (hogex != mapWallet.end()) MapHogExPegouts(*this, hogex->second, mweb_block);
    }

    for (const Kernel& kernel : mweb_block.GetKernels()) {
        const CWalletTx* wtx = FindTxByMWEBKernel(kernel.GetKernelID());
        if (!wtx) continue;
        const CTransactionRef tx = wtx->tx;
        const std::optional<MWEB::WalletTxInfo> info = wtx->m_mweb_info;
        IngestTransaction(tx, info, /*update_existing=*/true, Confirmed(height, block_hash, wtx->m_confirm.block_index));
        mempoolTransactionDropped(tx, MemPoolRemovalReason::Block, 0);
    }

    for (const Output& output : mweb_block.GetOutputs()) {
        mw::Coin coin;
        if (!m_mweb_wallet->RecoverCoin(output, coin)) continue;
        if (const CWalletTx* wtx = FindTxByOutput(OutputIndex{coin.output_id})) {
            const CTransactionRef tx = wtx->tx;
            const std::optional<MWEB::WalletTxInfo> info = wtx->m_mweb_info;
            IngestTransaction(tx, info, /*update_existing=*/true, Confirmed(height, block_hash, wtx->m_confirm.block_index));
            mempoolTransactionDropped(tx, MemPoolRemovalReason::Block, 0);
        } else {
            AddToWallet(EmptyTx(), MWEB::WalletTxInfo(coin), Confirmed(height, block_hash, 0), nullptr, /*flush_on_close=*/true);
        }
    }
}

void CWallet::blockRolledBack(const CBlock& block, int height)
{
    LOCK(m_wallet_mutex);
    m_last_block_processed_height = height - 1;
    m_last_block_processed_hash = block.hashPrevBlock;
    TipStateChanged();
    UndoConflictsOfBlock(block.GetHash());

    for (const CTransactionRef& tx : block.vtx) {
        IngestTransaction(tx, std::nullopt, /*update_existing=*/true, ConfirmState{});
        if (mapWallet.count(tx->GetHash())) m_outside_pool.insert(tx->GetHash());
    }
    if (!block.mweb_extension) return;
    const mw::Block& mweb_block = *block.mweb_extension;

    const auto ingest_unconfirmed = [&](const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) {
        const CTransactionRef tx = wtx.tx;
        const std::optional<MWEB::WalletTxInfo> info = wtx.m_mweb_info;
        const uint256 id = wtx.GetHash();
        IngestTransaction(tx, info, /*update_existing=*/true, ConfirmState{});
        m_outside_pool.insert(id);
    };

    for (const Input& input : mweb_block.GetInputs()) {
        const mw::Hash& spent_id = input.GetOutputID();
        mw::Coin coin;
        if (!m_mweb_wallet->FindCoin(spent_id, coin) || !coin.IsMine()) continue;
        const OutputIndex index{spent_id};
        auto spender = m_spends.lower_bound(index);
        if (spender == m_spends.end() || !(spender->first == index)) continue;
        auto it = mapWallet.find(spender->second);
        if (it != mapWallet.end()) ingest_unconfirmed(it->second);
    }

    for (const Kernel& kernel : mweb_block.GetKernels()) {
        if (const CWalletTx* wtx = FindTxByMWEBKernel(kernel.GetKernelID())) ingest_unconfirmed(*wtx);
    }

    for (const Output& output : mweb_block.GetOutputs()) {
        mw::Coin coin;
        if (!m_mweb_wallet->RecoverCoin(output, coin)) continue;
        if (const CWalletTx* wtx = FindTxByOutput(OutputIndex{coin.output_id})) ingest_unconfirmed(*wtx);
    }
}

} // namespace wallet
