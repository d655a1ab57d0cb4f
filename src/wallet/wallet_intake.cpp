// Intake of transactions into the wallet's records: inserting or merging a
// record, the relevance gate for transactions from the node, and the
// -walletnotify command.
#include <wallet/wallet.h>

#include <interfaces/chain.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <util/system.h>
#include <wallet/mweb_wallet.h>
#include <wallet/walletdb.h>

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

bool SameConfirmation(const CWalletTx::ConfirmState& a, const CWalletTx::ConfirmState& b)
{
    return a.status == b.status && a.block_height == b.block_height && a.hashBlock == b.hashBlock &&
           a.block_index == b.block_index;
}

bool HasTransparentParts(const CTransaction& tx) { return !tx.vin.empty() || !tx.vout.empty(); }

} // namespace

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
        if (!SameConfirmation(wtx.m_confirm, confirm)) {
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
