// Handing the wallet's unconfirmed transactions to the node: at commit, at
// start (reaccept, not relayed), those outside the pool after each tip change
// and when the pool takes a transaction creating what they spend (relayed), periodically (resend, relayed) and on the user's request; and
// the wait for the wallet to catch up with the node.
#include <wallet/wallet.h>

#include <random.h>
#include <util/check.h>
#include <util/time.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace wallet {

namespace {

//! The next resend pass comes this many seconds after the current one, plus a random part below RESEND_SPREAD.
constexpr int64_t RESEND_INTERVAL = 12 * 60 * 60;
constexpr int64_t RESEND_SPREAD = 24 * 60 * 60;
//! Only transactions received at least this long before the last tip change are resent.
constexpr int64_t RESEND_MIN_AGE = 5 * 60;

} // namespace

bool CWalletTx::LetGo() const
{
    return m_pool_let_go || mapValue.count("replaced_by_txid") > 0;
}

bool CWalletTx::SubmitToMempoolAndRelay(std::string& err_string, bool relay)
{
    const CWallet& wallet = *Assert(pwallet);
    AssertLockHeld(wallet.m_wallet_mutex);
    if (!wallet.m_broadcast_transactions) return false;
    if (isAbandoned()) return false;
    if (IsCoinbaseTx(*tx)) return false;
    if (GetDepthInMainChain() != 0) return false;

    wallet.WalletLogPrintf("Submitting wtx %s to mempool for relay\n", GetHash().ToHexText());
    const bool accepted = wallet.chain().relayTransaction(tx, wallet.m_max_tx_fee, relay, err_string);
    if (accepted) SetInMempool(true);
    return accepted;
}

void CWallet::ReacceptWalletTransactions()
{
    AssertLockHeld(m_wallet_mutex);
    if (!m_broadcast_transactions) return;

    std::map<int64_t, CWalletTx*> pending;
    for (auto& [wtxid, wtx] : mapWallet) {
        Assert(wtx.GetHash() == wtxid);
        if (IsCoinbaseTx(*wtx.tx) || wtx.tx->IsHogExTransaction() || wtx.LetGo()) continue;
        if (wtx.GetDepthInMainChain() == 0 && !wtx.isAbandoned()) pending.emplace(wtx.m_order_pos, &wtx);
    }
    for (auto& [pos, wtx] : pending) {
        std::string unused_error;
        // Refused, for instance while the chain is still catching up with what it spends: it goes again with
        // relay at a later tip.
        if (!wtx->SubmitToMempoolAndRelay(unused_error, false)) m_outside_pool.insert(wtx->GetHash());
    }
    if (!m_outside_pool.empty() && chain().inInitialSync()) m_resubmit_after_sync = true;
}

void CWallet::ResubmitOutsidePool(const std::set<uint256>* only)
{
    LOCK(m_wallet_mutex);
    if (!m_broadcast_transactions || m_outside_pool.empty()) return;
    std::map<int64_t, CWalletTx*> pending;
    for (auto it = m_outside_pool.begin(); it != m_outside_pool.end();) {
        auto found = mapWallet.find(*it);
        if (found == mapWallet.end()) {
            it = m_outside_pool.erase(it);
            continue;
        }
        CWalletTx& wtx = found->second;
        // One the pool holds already, its notification still queued, was broadcast: submitting it again would
        // mark it unbroadcast.
        if (wtx.tx->IsNull() || IsCoinbaseTx(*wtx.tx) || wtx.tx->IsHogExTransaction() || wtx.InMempool() || wtx.LetGo() ||
            wtx.isAbandoned() || wtx.GetDepthInMainChain() != 0 || chain().isInMempool(*it)) {
            it = m_outside_pool.erase(it);
            continue;
        }
        if (!only || only->count(*it)) pending.emplace(wtx.m_order_pos, &wtx);
        ++it;
    }
    for (auto& [pos, wtx] : pending) {
        std::string unused_error;
        if (wtx->SubmitToMempoolAndRelay(unused_error, true)) m_outside_pool.erase(wtx->GetHash());
    }
}

std::set<uint256> CWallet::OutsidePoolSpendersOf(const CTransaction& tx) const
{
    AssertLockHeld(m_wallet_mutex);
    std::set<uint256> spenders;
    if (m_outside_pool.empty()) return spenders;
    std::set<OutputIndex> created;
    for (const CTxOutput& output : tx.GetAllOutputs()) created.insert(output.GetIndex());
    for (const uint256& id : m_outside_pool) {
        const auto it = mapWallet.find(id);
        if (it == mapWallet.end()) continue;
        const std::vector<CTxInput> inputs = it->second.tx->GetAllInputs();
        if (std::any_of(inputs.begin(), inputs.end(), [&](const CTxInput& input) { return created.count(input.GetIndex()) > 0; })) {
            spenders.insert(id);
        }
    }
    return spenders;
}

void CWallet::ResendWalletTransactions()
{
    if (!chain().canBroadcast()) return;
    if (m_resubmit_after_sync.exchange(false)) ResubmitOutsidePool();
    const int64_t now = GetTime();
    if (now < m_next_resend_time || !m_broadcast_transactions) return;
    const bool first = m_next_resend_time == 0;
    m_next_resend_time = now + RESEND_INTERVAL + static_cast<int64_t>(RandomBelow(RESEND_SPREAD));
    if (first) return;

    unsigned int submitted = 0;
    {
        LOCK(m_wallet_mutex);
        const int64_t cutoff = m_last_tip_time - RESEND_MIN_AGE;
        for (auto& [wtxid, wtx] : mapWallet) {
            if (wtx.m_time_received > cutoff || wtx.LetGo()) continue;
            std::string unused_error;
            if (wtx.SubmitToMempoolAndRelay(unused_error, true)) ++submitted;
        }
    }
    if (submitted > 0) WalletLogPrintf("%s: resubmit %u unconfirmed transactions\n", "ResendWalletTransactions", submitted);
}

bool CWallet::RebroadcastTransaction(const uint256& txid)
{
    LOCK(m_wallet_mutex);
    if (!m_broadcast_transactions) return false;
    const auto it = mapWallet.find(txid);
    Assert(it != mapWallet.end());
    const CWalletTx& wtx = it->second;
    if (wtx.isAbandoned() || IsCoinbaseTx(*wtx.tx) || wtx.tx->IsHogExTransaction() || wtx.GetDepthInMainChain() != 0) {
        return false;
    }
    WalletLogPrintf("Submitting wtx %s to mempool for relay\n", txid.ToHexText());
    std::string error;
    const bool accepted = chain().relayTransaction(wtx.tx, m_max_tx_fee, true, error);
    if (!accepted) WalletLogPrintf("RebroadcastTransaction(): Transaction cannot be broadcast immediately, %s\n", error);
    return accepted;
}

bool CWallet::CanRebroadcastTransaction(const uint256& txid) const
{
    LOCK(m_wallet_mutex);
    if (!m_broadcast_transactions) return false;
    const auto it = mapWallet.find(txid);
    if (it == mapWallet.end()) return false;
    return !it->second.isAbandoned() && it->second.GetDepthInMainChain() == 0;
}

void CWallet::WaitForChainSync()
{
    const uint256 last_block = WITH_LOCK(m_wallet_mutex, return m_last_block_processed_hash);
    chain().awaitNotificationsIfTipMoved(last_block);
}

} // namespace wallet
