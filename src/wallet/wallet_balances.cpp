// Trust of wallet transactions, the "used" test of an output's address, and
// the wallet-wide read-outs built on the per-transaction amounts: balance
// totals, balances per address and address groupings.
#include <wallet/wallet.h>

#include <script/standard.h>
#include <util/check.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace wallet {

bool CWallet::IsTrustedTx(const CWalletTx& wtx, std::set<uint256>& trusted_parents) const
{
    if (!wtx.IsFinal()) return false;
    const int depth = wtx.GetDepthInMainChain();
    if (depth >= 1) return true;
    if (depth < 0) return false;
    if (wtx.tx->IsHogExTransaction()) return false;
    if (!m_spend_unconfirmed_change) return false;
    if (wtx.CachedDebit(OWN_ALL) <= 0) return false;
    if (!wtx.InMempool()) return false;
    for (const CTxInput& input : wtx.tx->GetAllInputs()) {
        const CWalletTx* parent = FundingWalletTx(input);
        if (!parent) return false;
        const OutputIndex index = input.GetIndex();
        if (const COutPoint* outpoint = std::get_if<COutPoint>(&index); outpoint && outpoint->n >= parent->tx->vout.size()) {
            return false;
        }
        if (OwnershipOfOutput(parent->tx->GetOutput(index)) != OWN_SPENDABLE) return false;
        if (trusted_parents.count(parent->GetHash())) continue;
        if (!IsTrustedTx(*parent, trusted_parents)) return false;
        trusted_parents.insert(parent->GetHash());
    }
    return true;
}

bool CWalletTx::IsTrustedTx() const
{
    Assert(pwallet);
    LOCK(pwallet->m_wallet_mutex);
    std::set<uint256> trusted_parents;
    return pwallet->IsTrustedTx(*this, trusted_parents);
}

bool CWallet::IsSpentKey(const CTxOutput& output) const
{
    CTxDestination dest;
    if (!DestinationOfOutput(output, dest)) return false;
    if (FindDestData(dest, "used")) return true;
    DestinationAddr address;
    if (!AddressOfOutput(output, address) || !HasLegacyKeyManager()) return false;
    // A legacy key is spendable through each of its forms: any one of them marked counts.
    const LegacyScriptPubKeyMan* spk_man = FindLegacyScriptPubKeyMan();
    Assert(spk_man != nullptr);
    for (const CKeyID& id : KeyIdsOfAddress(address, *spk_man)) {
        const WitnessV0KeyHash wpkh(id);
        if (FindDestData(wpkh, "used")) return true;
        if (FindDestData(ScriptHashOf(ScriptForDestination(wpkh)), "used")) return true;
        if (FindDestData(PKHash(id), "used")) return true;
    }
    return false;
}

bool CWallet::BalanceCacheKey::operator==(const BalanceCacheKey& other) const
{
    return epoch == other.epoch && tip == other.tip && tip_height == other.tip_height && flags == other.flags &&
           spend_unconfirmed_change == other.spend_unconfirmed_change && records == other.records &&
           spends == other.spends && managers == other.managers;
}

CWallet::BalanceCacheKey CWallet::CurrentBalanceKey() const
{
    AssertLockHeld(m_wallet_mutex);
    BalanceCacheKey key;
    key.epoch = m_balance_epoch.load(std::memory_order_relaxed);
    key.tip = m_last_block_processed_hash;
    key.tip_height = m_last_block_processed_height;
    key.flags = m_flags;
    key.spend_unconfirmed_change = m_spend_unconfirmed_change;
    key.records = mapWallet.size();
    key.spends = m_spends.size();
    key.managers.reserve(m_key_managers.size() + 1);
    key.managers.emplace_back(nullptr, m_replaced_managers);
    for (const auto& [id, manager] : m_key_managers) key.managers.emplace_back(manager.get(), manager->RemovalCount());
    return key;
}

namespace {

//! Adds (sign 1) or takes away (sign -1) one record's part.
void AddPart(CWallet::BalanceTotals& totals, const CWallet::BalanceTotals& part, CAmount sign)
{
    totals.trusted += sign * part.trusted;
    totals.pending += sign * part.pending;
    totals.immature += sign * part.immature;
    totals.watch_trusted += sign * part.watch_trusted;
    totals.watch_pending += sign * part.watch_pending;
    totals.watch_immature += sign * part.watch_immature;
}

//! The key fields the ledgers depend on as a whole; the tip may move on.
bool SameLedgerBase(const CWallet::BalanceCacheKey& a, const CWallet::BalanceCacheKey& b)
{
    return a.flags == b.flags && a.spend_unconfirmed_change == b.spend_unconfirmed_change && a.managers == b.managers;
}

} // namespace

CWallet::BalanceTotals CWallet::RecordBalance(const CWalletTx& wtx, int min_depth, bool avoid_reuse, bool use_cache,
                                              std::set<uint256>& trusted_parents, bool& live, bool& non_final) const
{
    AssertLockHeld(m_wallet_mutex);
    const unsigned int reuse_bit = avoid_reuse ? 0u : static_cast<unsigned int>(OWN_USED);
    const isminetype mine_filter = isminetype(OWN_SPENDABLE | reuse_bit);
    const isminetype watch_filter = isminetype(OWN_WATCH_ONLY | reuse_bit);
    BalanceTotals part;
    // Finality can change with the clock alone, which no notification reports.
    non_final = !wtx.IsFinal();
    const bool trusted = IsTrustedTx(wtx, trusted_parents);
    const int depth = wtx.GetDepthInMainChain();
    const CAmount mine = wtx.GetAvailableCredit(use_cache, mine_filter);
    const CAmount watch = wtx.GetAvailableCredit(use_cache, watch_filter);
    if (trusted && depth >= min_depth) {
        part.trusted = mine;
        part.watch_trusted = watch;
    } else if (!trusted && depth == 0 && wtx.InMempool()) {
        part.pending = mine;
        part.watch_pending = watch;
    }
    part.immature = wtx.ImmatureCredit(use_cache);
    part.watch_immature = wtx.ImmatureWatchOnlyCredit(use_cache);
    // A final record deeper than both one and min_depth and mature keeps its part while the chain grows.
    live = non_final || depth < 1 || depth < min_depth || wtx.IsImmature();
    return part;
}

CWallet::BalanceTotals CWallet::SumBalances(int min_depth, bool avoid_reuse, bool use_cache, bool& non_final) const
{
    AssertLockHeld(m_wallet_mutex);
    BalanceTotals totals;
    non_final = false;
    std::set<uint256> trusted_parents;
    for (const auto& [id, wtx] : mapWallet) {
        bool live = false;
        bool record_non_final = false;
        AddPart(totals, RecordBalance(wtx, min_depth, avoid_reuse, use_cache, trusted_parents, live, record_non_final), 1);
        non_final |= record_non_final;
    }
    return totals;
}

void CWallet::TipStateChanged() const
{
    LOCK(m_listing_changes_mutex);
    ++m_tip_changes;
    BalanceStateChanged();
}

bool CWallet::UpdateBalanceLedgers(const ListingChanges& changes) const
{
    AssertLockHeld(m_wallet_mutex);
    // A changed record, the records whose outputs it spends (their spent state follows its own) and the records
    // holding the changed outputs. Descendants need no look: an unconfirmed or conflicted one is live, and a
    // confirmed one's part does not depend on its parents.
    std::set<uint256> touched(changes.records.begin(), changes.records.end());
    for (const uint256& id : changes.records) {
        const auto it = mapWallet.find(id);
        if (it == mapWallet.end()) continue;
        for (const CTxInput& input : it->second.AllInputs()) {
            if (const CWalletTx* parent = FundingWalletTx(input)) touched.insert(parent->GetHash());
        }
    }
    for (const OutputIndex& index : changes.outputs) {
        if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) {
            touched.insert(outpoint->hash);
        } else {
            const auto origin = m_mweb_output_txs.find(std::get<mw::Hash>(index));
            if (origin != m_mweb_output_txs.end()) touched.insert(origin->second);
        }
    }
    for (BalanceLedger& ledger : m_balance_ledgers.ledgers) {
        std::vector<uint256> ids(touched.begin(), touched.end());
        for (const uint256& id : ledger.live) {
            if (!touched.count(id)) ids.push_back(id);
        }
        ledger.non_final = false;
        std::set<uint256> trusted_parents;
        for (const uint256& id : ids) {
            const auto part = ledger.parts.find(id);
            if (part != ledger.parts.end()) {
                AddPart(ledger.totals, part->second, -1);
                ledger.parts.erase(part);
            }
            ledger.live.erase(id);
            const auto it = mapWallet.find(id);
            if (it == mapWallet.end()) continue;
            bool live = false;
            bool non_final = false;
            const BalanceTotals fresh = RecordBalance(it->second, ledger.min_depth, ledger.avoid_reuse, /*use_cache=*/true,
                                                      trusted_parents, live, non_final);
            AddPart(ledger.totals, fresh, 1);
            ledger.parts.emplace(id, fresh);
            if (live) ledger.live.insert(id);
            ledger.non_final |= non_final;
        }
        // A record that came or went untold.
        if (ledger.parts.size() != mapWallet.size()) return false;
    }
    return true;
}

CWallet::BalanceTotals CWallet::LedgerBalances(int min_depth, bool avoid_reuse, const BalanceCacheKey& key, bool& non_final) const
{
    AssertLockHeld(m_wallet_mutex);
    BalanceLedgers& kept = m_balance_ledgers;
    ListingChanges changes;
    uint64_t epoch;
    uint64_t record_changes;
    uint64_t tip_changes;
    {
        LOCK(m_listing_changes_mutex);
        epoch = m_balance_epoch.load(std::memory_order_relaxed);
        record_changes = m_record_changes;
        tip_changes = m_tip_changes;
        changes = std::move(m_balance_changes);
        m_balance_changes = ListingChanges{};
    }
    // Depths only grow while the chain does: a settled record stays settled. A chain that went down since, or a
    // change the hooks do not tell record by record, sums every record again.
    bool updated = kept.valid && !changes.overflow && key.tip_height >= 0 && key.tip_height >= kept.key.tip_height &&
                   SameLedgerBase(kept.key, key) &&
                   epoch - kept.key.epoch == (record_changes - kept.record_changes) + (tip_changes - kept.tip_changes);
    if (updated) updated = UpdateBalanceLedgers(changes);
    if (!updated) kept.ledgers.clear();
    kept.valid = true;
    kept.key = key;
    kept.key.epoch = epoch;
    kept.record_changes = record_changes;
    kept.tip_changes = tip_changes;

    for (const BalanceLedger& ledger : kept.ledgers) {
        if (ledger.min_depth == min_depth && ledger.avoid_reuse == avoid_reuse) {
            non_final = ledger.non_final;
            return ledger.totals;
        }
    }
    ++kept.full_sums;
    BalanceLedger ledger;
    ledger.min_depth = min_depth;
    ledger.avoid_reuse = avoid_reuse;
    std::set<uint256> trusted_parents;
    for (const auto& [id, wtx] : mapWallet) {
        bool live = false;
        bool record_non_final = false;
        const BalanceTotals part = RecordBalance(wtx, min_depth, avoid_reuse, /*use_cache=*/true, trusted_parents, live, record_non_final);
        AddPart(ledger.totals, part, 1);
        // In the records' order: each goes in at the end.
        ledger.parts.emplace_hint(ledger.parts.end(), id, part);
        if (live) ledger.live.insert(ledger.live.end(), id);
        ledger.non_final |= record_non_final;
    }
    non_final = ledger.non_final;
    const BalanceTotals totals = ledger.totals;
    // Few variants are asked for (the RPCs and the GUI); an unusual depth does not evict them. Kept without a copy
    // of its parts, one for each record.
    if (kept.ledgers.size() < 8) kept.ledgers.push_back(std::move(ledger));
    return totals;
}

CWallet::BalanceTotals CWallet::ComputeBalances(int min_depth, bool avoid_reuse) const
{
    LOCK(m_wallet_mutex);
    BalanceCacheKey key = CurrentBalanceKey();
    if (key == m_balance_cache_key) {
        for (const CachedBalance& cached : m_cached_balances) {
            if (cached.min_depth == min_depth && cached.avoid_reuse == avoid_reuse) return cached.totals;
        }
    } else {
        m_cached_balances.clear();
        m_balance_cache_key = key;
    }
    bool non_final = false;
    const BalanceTotals totals = LedgerBalances(min_depth, avoid_reuse, key, non_final);
    if (!non_final && m_cached_balances.size() < 8) m_cached_balances.push_back({min_depth, avoid_reuse, totals});
    return totals;
}

CWallet::BalanceTotals CWallet::ComputeBalancesUncached(int min_depth, bool avoid_reuse) const
{
    LOCK(m_wallet_mutex);
    bool non_final = false;
    return SumBalances(min_depth, avoid_reuse, /*use_cache=*/false, non_final);
}

std::map<CTxDestination, CAmount> CWallet::AddressBalances() const
{
    std::map<CTxDestination, CAmount> balances;
    LOCK(m_wallet_mutex);
    std::set<uint256> trusted_parents;
    for (const auto& [id, wtx] : mapWallet) {
        if (!IsTrustedTx(wtx, trusted_parents) || wtx.IsImmature()) continue;
        const int required_depth = wtx.CachedDebit(OWN_ALL) > 0 ? 0 : 1;
        if (wtx.GetDepthInMainChain() < required_depth) continue;
        for (const CTxOutput& output : wtx.AllOutputs()) {
            if (OwnershipOfOutput(output) == OWN_NONE) continue;
            CTxDestination dest;
            if (!DestinationOfOutput(output, dest)) continue;
            const CAmount amount = IsOutputSpent(output.GetIndex()) ? 0 : OutputAmount(output);
            balances[dest] += amount;
        }
    }
    return balances;
}

std::set<std::set<CTxDestination>> CWallet::AddressGroupings() const
{
    std::set<std::set<CTxDestination>> groups;
    std::set<CTxDestination> grouping;
    for (const auto& [id, wtx] : mapWallet) {
        const std::vector<CTxInput> inputs = wtx.tx->GetAllInputs();
        if (!inputs.empty()) {
            bool any_own_input = false;
            for (const CTxInput& input : inputs) {
                if (OwnershipOfInput(input) == OWN_NONE) continue;
                const CWalletTx* parent = FundingWalletTx(input);
                if (!parent) continue;
                const OutputIndex index = input.GetIndex();
                if (const COutPoint* outpoint = std::get_if<COutPoint>(&index); outpoint && outpoint->n >= parent->tx->vout.size()) {
                    continue;
                }
                CTxDestination dest;
                if (!DestinationOfOutput(parent->tx->GetOutput(index), dest)) continue;
                grouping.insert(dest);
                any_own_input = true;
            }
            if (any_own_input) {
                for (const CTxOutput& output : wtx.AllOutputs()) {
                    CTxDestination dest;
                    if (IsChangeOutput(output) && DestinationOfOutput(output, dest)) grouping.insert(dest);
                }
            }
            if (!grouping.empty()) {
                groups.insert(grouping);
                grouping.clear();
            }
        }
        for (const CTxOutput& output : wtx.AllOutputs()) {
            CTxDestination dest;
            if (OwnershipOfOutput(output) != OWN_NONE && DestinationOfOutput(output, dest)) groups.insert({dest});
        }
    }

    // Merge groups that share a destination, transitively.
    std::set<std::shared_ptr<std::set<CTxDestination>>> merged_groups;
    std::map<CTxDestination, std::shared_ptr<std::set<CTxDestination>>> group_of;
    for (const std::set<CTxDestination>& group : groups) {
        std::set<std::shared_ptr<std::set<CTxDestination>>> hits;
        for (const CTxDestination& dest : group) {
            auto it = group_of.find(dest);
            if (it != group_of.end()) hits.insert(it->second);
        }
        auto merged = std::make_shared<std::set<CTxDestination>>(group);
        for (const auto& hit : hits) {
            merged->insert(hit->begin(), hit->end());
            merged_groups.erase(hit);
        }
        merged_groups.insert(merged);
        for (const CTxDestination& dest : *merged) group_of[dest] = merged;
    }

    std::set<std::set<CTxDestination>> result;
    for (const auto& group : merged_groups) result.insert(*group);
    return result;
}

bool CWallet::AllActiveManagersHD() const
{
    for (const ScriptPubKeyMan* manager : ActiveScriptPubKeyMans()) {
        if (!manager->HasHDSeed()) return false;
    }
    return true;
}

} // namespace wallet
