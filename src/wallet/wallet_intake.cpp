// Intake of transactions into the wallet's records: inserting or merging a
// record, the relevance gate for transactions from the node, and the
// -walletnotify command.
#include <wallet/wallet.h>

#include <interfaces/chain.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <util/system.h>
#include <wallet/mweb_wallet.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace wallet {

namespace {

void ReplaceEvery(std::string& text, const std::string& placeholder, const std::string& value)
{
    size_t pos = 0;
    while ((pos = text.find(placeholder, pos)) != std::string::npos) {
        text.replace(pos, placeholder.size(), value);
        pos += value.size();
    }
}

bool HasTransparentParts(const CTransaction& tx) { return !tx.vin.empty() || !tx.vout.empty(); }

//! A record made from a block alone: an empty transaction with a received coin or the id of a spent own coin.
bool IsStandIn(const CWalletTx& wtx)
{
    return wtx.tx && !HasTransparentParts(*wtx.tx) && !wtx.tx->HasMWEBTransaction() && wtx.m_mweb_info &&
           wtx.m_mweb_info->is_initialized();
}

uint256 CoinStandInKey(const mw::Hash& output_id)
{
    mw::Coin coin;
    coin.output_id = output_id;
    return MWEB::WalletTxInfo(std::move(coin)).record_hash;
}

} // namespace

// One MWEB output id belongs to one record. A stand-in exists only while the
// wallet holds no transaction with that output (or that spend); whichever
// order the block, its disconnection and the pool's copy of the transaction
// arrive in, the wallet ends with the transaction's record alone, as a load of
// its file and a rescan do.
bool CWallet::AbsorbStandIns(CWalletTx& wtx, WalletBatch& batch)
{
    AssertLockHeld(m_wallet_mutex);
    if (!wtx.tx || !wtx.tx->HasMWEBTransaction()) return false;
    const uint256 key = wtx.GetHash();
    const mw::Transaction& mweb_tx = *wtx.tx->mweb_transaction;

    // (stand-in key, whether it stands for a spend)
    std::vector<std::pair<uint256, bool>> candidates;
    for (const Output& output : mweb_tx.GetOutputs()) candidates.emplace_back(CoinStandInKey(output.GetOutputID()), false);
    for (const Input& input : mweb_tx.GetInputs()) candidates.emplace_back(MWEB::WalletTxInfo(input.GetOutputID()).record_hash, true);

    bool changed = false;
    bool dropped = false;
    std::vector<mw::Hash> moved;
    for (const auto& [standin_key, is_spend] : candidates) {
        if (standin_key == key) continue;
        const auto it = mapWallet.find(standin_key);
        if (it == mapWallet.end() || !IsStandIn(it->second)) continue;
        const CWalletTx& standin = it->second;
        if (is_spend) {
            if (!standin.m_mweb_info->spent_id) continue;
            // A spend confirmed in another block than this transaction's is not this transaction.
            if (standin.isConfirmed() && !(wtx.isConfirmed() && wtx.m_confirm.hashBlock == standin.m_confirm.hashBlock)) continue;
        } else {
            if (!standin.m_mweb_info->coin) continue;
            moved.push_back(standin.m_mweb_info->coin->output_id);
        }
        if (standin.isConfirmed() && !wtx.isConfirmed()) {
            wtx.m_confirm = standin.m_confirm;
            changed = true;
        }
        WalletLogPrintf("%s stands in for %s no longer\n", standin_key.ToHexText(), key.ToHexText());
        if (!batch.EraseTx(standin_key)) WalletLogPrintf("AbsorbStandIns: erasing %s failed\n", standin_key.ToHexText());
        DropRecord(standin_key);
        dropped = true;
        RecordStateChanged(standin_key);
        NotifyTransactionChanged(this, standin_key, CT_DELETED);
    }
    for (const mw::Hash& output_id : moved) {
        m_mweb_output_txs.emplace(output_id, key);
        OutputStateChanged(OutputIndex{output_id});
    }
    if (dropped) RecordStateChanged(key);
    return changed;
}

bool CWallet::IsPoolAggregate(const CTransaction& tx)
{
    return tx.IsPureMWEB() && tx.mweb_transaction->GetKernels().size() > 1;
}

std::set<uint256> CWallet::RecordsAggregatedIn(const CTransaction& tx) const
{
    AssertLockHeld(m_wallet_mutex);
    std::set<uint256> parts;
    if (!tx.IsPureMWEB()) return parts;
    std::set<mw::Hash> kernels;
    for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) kernels.insert(kernel.GetKernelID());
    for (const mw::Hash& kernel_id : kernels) {
        const CWalletTx* holder = FindTxByMWEBKernel(kernel_id);
        if (!holder || !holder->tx->HasMWEBTransaction()) continue;
        const std::vector<Kernel>& held = holder->tx->mweb_transaction->GetKernels();
        // The holder's kernels are a strict part of tx's: tx aggregates it with others.
        if (held.size() >= kernels.size()) continue;
        if (std::all_of(held.begin(), held.end(), [&](const Kernel& k) { return kernels.count(k.GetKernelID()) > 0; })) {
            parts.insert(holder->GetHash());
        }
    }
    return parts;
}

void CWallet::RunWalletNotify(const uint256& key) const
{
    std::string command = m_options.notify_command;
    if (command.empty()) return;
    ReplaceEvery(command, "%s", key.ToHexText());
    ReplaceEvery(command, "%w", QuoteForShell(m_wallet_name));
    std::thread(runCommand, command).detach();
}

CWalletTx* CWallet::AddToWallet(CTransactionRef tx, const std::optional<MWEB::WalletTxInfo>& mweb_info,
                                const CWalletTx::ConfirmState& confirm, const UpdateWalletTxFn& update,
                                bool flush_on_close)
{
    LOCK(m_wallet_mutex);
    WalletBatch batch(*m_database, flush_on_close);
    const uint256 key = CWalletTx(this, tx, mweb_info).GetHash();

    if (IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)) {
        std::set<CTxDestination> used;
        for (const CTxIn& txin : tx->vin) {
            SetAddressUsedState(batch, txin.prevout.hash, txin.prevout.n, true, used);
        }
        DirtyTxsPayingTo(used);
        // Outputs of any record may pay to an address now used.
        if (!used.empty()) BalanceStateChanged();
    }

    auto [it, inserted_new] = mapWallet.try_emplace(key, this, tx, mweb_info);
    CWalletTx& wtx = it->second;
    bool updated = update ? update(wtx, inserted_new) : false;

    if (inserted_new) {
        wtx.m_confirm = confirm;
        wtx.m_time_received = static_cast<uint32_t>(chain().networkTime());
        wtx.m_order_pos = m_next_order_pos++;
        if (!batch.StoreOrderPosNext(m_next_order_pos)) WalletLogPrintf("AddToWallet: writing orderposnext failed\n");
        wtx.m_ordered_entry = m_ordered_txs.emplace(wtx.m_order_pos, &wtx);
        wtx.m_time_smart = ComputeTimeSmart(wtx);
        AddToSpends(key);
        RecordMWEBOrigins(wtx);
    } else {
        if (wtx.m_confirm != confirm) {
            wtx.m_confirm = confirm;
            updated = true;
        }
        if (tx->HasWitnessData() && !wtx.tx->HasWitnessData()) {
            wtx.tx = tx;
            updated = true;
        } else if (!HasTransparentParts(*wtx.tx) && HasTransparentParts(*tx)) {
            // A placeholder known only by its MWEB information becomes the full record.
            wtx.tx = tx;
            wtx.m_mweb_info = mweb_info;
            updated = true;
        }
    }

    // The transaction takes over the coins and spends of records that stood in for it.
    if (AbsorbStandIns(wtx, batch)) {
        if (inserted_new) wtx.m_time_smart = ComputeTimeSmart(wtx);
        updated = true;
    }

    WalletLogPrintf("AddToWallet %s  %s%s\n", key.ToHexText(), inserted_new ? "new" : "", updated ? "update" : "");

    if ((inserted_new || updated) && !m_mweb_wallet->StoreTxRecord(batch, wtx)) return nullptr;

    wtx.MarkDirty();
    NotifyTransactionChanged(this, key, inserted_new ? CT_NEW : CT_UPDATED);
    RunWalletNotify(key);
    return &wtx;
}

bool CWallet::AddToWalletIfRelevant(const CTransactionRef& tx, const std::optional<MWEB::WalletTxInfo>& mweb_info,
                                    const CWalletTx::ConfirmState& confirm, bool update_existing)
{
    AssertLockHeld(m_wallet_mutex);
    const CWalletTx incoming(this, tx, mweb_info);
    const uint256 key = incoming.GetHash();

    if (!confirm.hashBlock.IsNull()) {
        for (const CTxInput& input : incoming.AllInputs()) {
            // Marking may not add spends, but copy the spenders first all the same.
            std::vector<uint256> spenders;
            auto range = m_spends.equal_range(input.GetIndex());
            for (auto s = range.first; s != range.second; ++s) {
                if (s->second != key) spenders.push_back(s->second);
            }
            for (const uint256& other : spenders) {
                WalletLogPrintf("Transaction %s (in block %s) conflicts with wallet transaction %s\n", key.ToHexText(),
                                confirm.hashBlock.ToHexText(), other.ToHexText());
                MarkConflicted(confirm.hashBlock, confirm.block_height, other);
            }
        }
    }

    m_mweb_wallet->RecoverCoinsOfTx(*tx);

    // An aggregate (what the pool takes back from a disconnected extension block, several transactions under
    // the first kernel's id) is no record of its own: the records of its parts, or those the block left for its
    // coins and spends, stand for it until the parts come apart or a block confirms them, as in a load of the file.
    if (confirm.hashBlock.IsNull() && IsPoolAggregate(*tx)) return false;

    if (mapWallet.count(key)) {
        if (!update_existing) return false;
    } else if (!IsRelevantTransaction(*tx, mweb_info) && GetDebit(*tx, mweb_info, OWN_ALL) <= 0) {
        return false;
    }

    for (const CTxOutput& output : incoming.AllOutputs()) {
        DestinationAddr address;
        if (!AddressOfOutput(output, address)) continue;
        for (const auto& [id, manager] : m_key_managers) manager->MarkUnusedAddresses(address);
    }
    if (tx->HasMWEBTransaction()) {
        for (const Kernel& kernel : tx->mweb_transaction->GetKernels()) {
            for (const PegOutCoin& pegout : kernel.GetPegOuts()) {
                const DestinationAddr address(pegout.GetScriptPubKey());
                for (const auto& [id, manager] : m_key_managers) manager->MarkUnusedAddresses(address);
            }
        }
    }

    return AddToWallet(MakeTransactionRef(*tx), mweb_info, confirm, nullptr, false) != nullptr;
}

void CWallet::IngestTransaction(const CTransactionRef& tx, const std::optional<MWEB::WalletTxInfo>& mweb_info,
                                bool update_existing, const CWalletTx::ConfirmState& confirm)
{
    AssertLockHeld(m_wallet_mutex);
    if (!AddToWalletIfRelevant(tx, mweb_info, confirm, update_existing)) return;
    DirtyFundingTxs(CWalletTx(this, tx, mweb_info));
}

} // namespace wallet
