// Committing a transaction the wallet created: its record with the caller's
// comments, the change signals of the records it spends from, and its
// submission to the node.
#include <wallet/wallet.h>

#include <interfaces/chain.h>
#include <util/check.h>
#include <wallet/mweb_wallet.h>

#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

void CWallet::DropRecord(const uint256& key)
{
    AssertLockHeld(m_wallet_mutex);
    const auto it = mapWallet.find(key);
    if (it == mapWallet.end()) return;
    for (auto s = m_spends.begin(); s != m_spends.end();) {
        s = s->second == key ? m_spends.erase(s) : std::next(s);
    }
    for (auto* origins : {&m_mweb_output_txs, &m_mweb_kernel_txs}) {
        for (auto o = origins->begin(); o != origins->end();) {
            o = o->second == key ? origins->erase(o) : std::next(o);
        }
    }
    if (it->second.m_ordered_entry) m_ordered_txs.erase(*it->second.m_ordered_entry);
    mapWallet.erase(it);
    BalanceStateChanged();
}

void CWallet::CommitTransaction(CTransactionRef tx, mapValue_t map_value,
                                std::vector<std::pair<std::string, std::string>> order_form, DurableRun* run)
{
    LOCK(m_wallet_mutex);
    // The record's writes and the caller's before them become durable with one sync of the log.
    std::optional<DurableRun> own_run;
    if (!run) run = &own_run.emplace(*m_database);
    WalletLogPrintf("CommitTransaction:\n%s", tx->ToDebugString());

    // The wallet's own MWEB coins (change, payments to itself) are known before the record is written.
    m_mweb_wallet->RecoverCoinsOfTx(*tx);

    const bool known_before = mapWallet.count(tx->GetHash()) > 0;
    const CWalletTx* stored = AddToWallet(
        tx, std::nullopt, CWalletTx::ConfirmState{},
        [&](CWalletTx& wtx, bool /*new_tx*/) {
            CHECK_NONFATAL(wtx.mapValue.empty());
            CHECK_NONFATAL(wtx.vOrderForm.empty());
            wtx.mapValue = std::move(map_value);
            wtx.vOrderForm = std::move(order_form);
            wtx.m_time_received_is_tx_time = 1;
            wtx.m_from_me = true;
            return true;
        },
        true);
    // Nothing that is not durable may reach the node: the wallet would hold a spend it cannot restore.
    const bool durable = run->End();
    if (!stored || !durable) {
        if (!known_before) DropRecord(tx->GetHash());
        throw WalletWriteError("CommitTransaction: the transaction could not be written to the wallet database");
    }

    for (const CTxInput& input : tx->GetAllInputs()) {
        CWalletTx* funding = FundingWalletTx(input);
        if (!funding) continue;
        funding->MarkSpendDirty(input.GetIndex());
        NotifyTransactionChanged(this, funding->GetHash(), CT_UPDATED);
    }

    CWalletTx& wtx = mapWallet.at(tx->GetHash());
    if (!m_broadcast_transactions) return;

    std::string error;
    if (!wtx.SubmitToMempoolAndRelay(error, true)) {
        WalletLogPrintf("CommitTransaction(): Transaction cannot be broadcast immediately, %s\n", error);
        // Its inputs may be in a block a reorganisation just took out: it goes again once they are back.
        m_outside_pool.insert(wtx.GetHash());
    }
}

} // namespace wallet
