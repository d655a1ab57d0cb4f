// Ownership of addresses, outputs and inputs; what a transaction moves into,
// out of and back to the wallet; and the amount caches of wallet transactions.
#include <wallet/wallet.h>

#include <amount.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <script/script.h>
#include <script/standard.h>
#include <util/check.h>
#include <wallet/mweb_wallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace wallet {

namespace {

//! Adds add to total when the sum stays in the money range; false, total unchanged, when it does not.
bool AddInRange(CAmount& total, CAmount add)
{
    // The overflow test must come before MoneyRange, since signed overflow is undefined in C++ and
    // a wrapped sum could land back inside the range. Working in a local sum keeps total intact on
    // failure.
    CAmount sum;
    if (__builtin_add_overflow(total, add, &sum) || !MoneyRange(sum)) return false;
    total = sum;
    return true;
}

//! total + add, refusing a result outside the money range with "<operation><suffix>".
CAmount AddChecked(CAmount total, CAmount add, const char* operation, const char* suffix = ": value out of range")
{
    // The parameter total is a copy, so when this throws the caller's running sum still holds its
    // last good value.
    if (!AddInRange(total, add)) throw std::runtime_error(std::string(operation) + suffix);
    return total;
}

//! The peg-outs of every kernel of the transaction's MWEB part, in kernel order.
std::vector<PegOutCoin> PegOutsOf(const CTransaction& tx)
{
    std::vector<PegOutCoin> pegouts;
    if (!tx.mweb_transaction) return pegouts;
    for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) {
        // A peg-out pays a transparent script from a kernel and is not among the transaction's
        // outputs, which is why the callers below walk this list as well as the outputs.
        pegouts.insert(pegouts.end(), kernel.GetPegOuts().begin(), kernel.GetPegOuts().end());
    }
    return pegouts;
}

//! The transaction's outputs (transparent, then MWEB), then the received coin of the info.
std::vector<CTxOutput> OutputsWithReceived(const CTransaction& tx, const std::optional<MWEB::WalletTxInfo>& info)
{
    std::vector<CTxOutput> outputs = tx.GetAllOutputs();
    // Only the id is appended, so later steps treat it like any other MWEB output and look up its
    // amount and ownership through FindMWEBCoin rather than reading them from info->coin.
    if (info && info->coin) outputs.emplace_back(info->coin->output_id);
    return outputs;
}

// One shared bit is enough: a watch-only result passes OWN_ALL but not OWN_SPENDABLE.
bool Passes(isminetype mine, isminetype filter) { return (mine & filter) != 0; }

} // namespace

// Ownership.

isminetype CWallet::OwnershipOfAddress(const DestinationAddr& address) const
{
    // When several managers know the address, the numerically largest answer wins; the answers are
    // not OR-ed together. With no managers the result stays OWN_NONE.
    isminetype result = OWN_NONE;
    for (const auto& [id, manager] : m_key_managers) {
        const isminetype mine = manager->IsMine(address);
        if (mine > result) result = mine;
    }
    return result;
}

isminetype CWallet::OwnershipOfDestination(const CTxDestination& dest) const
{
    return OwnershipOfAddress(DestinationAddr(dest));
}

bool CWallet::FindMWEBCoin(const mw::Hash& output_id, mw::Coin& coin) const
{
    return m_mweb_wallet->FindCoin(output_id, coin);
}

isminetype CWallet::OwnershipOfOutput(const CTxOutput& output) const
{
    if (output.IsMWEB()) {
        mw::Coin coin;
        // Finding the coin is not enough, it must also be marked as the wallet's own. MWEB
        // ownership is spendable or nothing here, never watch-only.
        return FindMWEBCoin(output.ToMWEB(), coin) && coin.IsMine() ? OWN_SPENDABLE : OWN_NONE;
    }
    return OwnershipOfAddress(DestinationAddr(output.GetScriptPubKey()));
}

isminetype CWallet::OwnershipOfInput(const CTxInput& input) const
{
    if (input.IsMWEB()) {
        mw::Coin coin;
        // An MWEB input is named by the id of the output it spends, so the same coin lookup
        // answers for both sides.
        return FindMWEBCoin(input.ToMWEB(), coin) && coin.IsMine() ? OWN_SPENDABLE : OWN_NONE;
    }
    return OwnershipOfPrevout(input.GetTxIn().prevout);
}

isminetype CWallet::OwnershipOfPrevout(const COutPoint& prevout) const
{
    const auto parent = mapWallet.find(prevout.hash);
    // An input carries no script of its own, so ownership can be told only through a parent held
    // in mapWallet; with an unknown parent the input counts as not owned. The index comes from the
    // spending transaction and must be checked before vout is read.
    if (parent == mapWallet.end() || prevout.n >= parent->second.tx->vout.size()) return OWN_NONE;
    return OwnershipOfAddress(DestinationAddr(parent->second.tx->vout[prevout.n].scriptPubKey));
}

bool CWallet::AllInputsOwned(const CTransaction& tx, isminetype filter) const
{
    // The lock spans the whole loop so that every input is judged against the same wallet state. A
    // transaction without inputs yields true.
    LOCK(m_wallet_mutex);
    for (const CTxInput& input : tx.GetAllInputs()) {
        if (!Passes(OwnershipOfInput(input), filter)) return false;
    }
    return true;
}

bool CWallet::IsRelevantTransaction(const CTransaction& tx, const std::optional<MWEB::WalletTxInfo>& info) const
{
    for (const CTxOutput& output : tx.GetAllOutputs()) {
        // Any kind of ownership counts here, watch-only included.
        if (OwnershipOfOutput(output) != OWN_NONE) return true;
    }
    for (const PegOutCoin& pegout : PegOutsOf(tx)) {
        if (OwnershipOfAddress(DestinationAddr(pegout.GetScriptPubKey())) != OWN_NONE) return true;
    }
    return info && info->coin && info->coin->IsMine();
}

bool CWallet::HasSpendingWalletTx(const uint256& txid) const
{
    // Keys sort by hash and then by index, so (txid, 0) is the lowest possible key for this
    // transaction. If only output 3 is recorded as spent, the search lands on (txid, 3) and the
    // hash matches; if none is, it lands on a later key or the end.
    auto it = m_spends.lower_bound(OutputIndex{COutPoint(txid, 0)});
    if (it == m_spends.end()) return false;
    // The map also holds MWEB keys, for which get_if gives null and the answer is false.
    const COutPoint* outpoint = std::get_if<COutPoint>(&it->first);
    return outpoint && outpoint->hash == txid;
}

// Destinations and change.

bool CWallet::DestinationOfOutput(const CTxOutput& output, CTxDestination& dest) const
{
    // An MWEB output shows no address by itself; it is recovered from the stored coin, and dest is
    // left untouched when the coin or its address is not found.
    if (output.IsMWEB()) {
        mw::Coin coin;
        if (!FindMWEBCoin(output.ToMWEB(), coin)) return false;
        StealthAddress address;
        if (!m_mweb_wallet->AddressOfCoin(coin, address)) return false;
        dest = address;
        return true;
    }
    return DestinationFromScript(output.GetScriptPubKey(), dest);
}

bool CWallet::AddressOfOutput(const CTxOutput& output, DestinationAddr& address) const
{
    if (output.IsMWEB()) {
        mw::Coin coin;
        if (!FindMWEBCoin(output.ToMWEB(), coin)) return false;
        StealthAddress stealth;
        if (!m_mweb_wallet->AddressOfCoin(coin, stealth)) return false;
        address = DestinationAddr(stealth);
        return true;
    }
    // Unlike DestinationOfOutput, this keeps the raw script, so a transparent output succeeds even
    // when its script has no standard destination.
    address = DestinationAddr(output.GetScriptPubKey());
    return true;
}

bool CWallet::IsOwnChangeAddress(const DestinationAddr& address) const
{
    if (address.IsMWEB()) return m_mweb_wallet->IsChangeAddress(address.GetMWEBAddress());
    // Ownership must be settled first: a stranger's address is normally missing from the address
    // book too and would otherwise pass as change below.
    if (OwnershipOfAddress(address) == OWN_NONE) return false;
    CTxDestination dest;
    // An owned script that maps to no destination cannot have an address book entry, so it counts
    // as change.
    if (!DestinationFromScript(address.GetScript(), dest)) return true;
    auto entry = m_address_book.find(dest);
    // An owned address is change unless the book holds an entry for it that is not flagged as
    // change.
    return entry == m_address_book.end() || entry->second.is_change;
}

bool CWallet::IsChangeOutput(const CTxOutput& output) const
{
    if (output.IsMWEB()) {
        mw::Coin coin;
        return FindMWEBCoin(output.ToMWEB(), coin) && coin.IsChange();
    }
    return IsOwnChangeAddress(DestinationAddr(output.GetScriptPubKey()));
}

// Amounts of single outputs and inputs.

CAmount CWallet::OutputAmount(const CTxOutput& output) const
{
    if (!output.IsMWEB()) return output.GetTxOut().nValue;
    mw::Coin coin;
    // An MWEB coin the wallet does not know counts as 0 rather than as an error, so sums simply
    // pass over it.
    return FindMWEBCoin(output.ToMWEB(), coin) ? coin.amount : 0;
}

CAmount CWallet::OwnedAmount(const CTxOutput& output, isminetype& mine) const
{
    // GetAvailableCredit already holds this mutex when it calls here, so the mutex has to be
    // recursive.
    LOCK(m_wallet_mutex);
    const CAmount amount = OutputAmount(output);
    if (!MoneyRange(amount)) throw std::runtime_error("GetCredit: value out of range");
    // The amount is returned even for an output that is not owned; callers must test mine before
    // adding it. The range check runs first, so a bad value throws whoever owns the output.
    mine = OwnershipOfOutput(output);
    return amount;
}

CAmount CWallet::GetCredit(const CTxOutput& output, isminetype filter) const
{
    isminetype mine = OWN_NONE;
    const CAmount amount = OwnedAmount(output, mine);
    return Passes(mine, filter) ? amount : 0;
}

CAmount CWallet::GetChange(const CTxOutput& output) const
{
    const CAmount amount = OutputAmount(output);
    if (!MoneyRange(amount)) throw std::runtime_error("GetChange: value out of range");
    return IsChangeOutput(output) ? amount : 0;
}

CAmount CWallet::InputDebit(const CTxInput& input, isminetype filter) const
{
    LOCK(m_wallet_mutex);
    if (input.IsMWEB()) {
        // MWEB coins are either spendable or not owned, so a filter without that bit can skip the
        // lookup.
        if (!(filter & OWN_SPENDABLE)) return 0;
        mw::Coin coin;
        return FindMWEBCoin(input.ToMWEB(), coin) && coin.IsMine() ? coin.amount : 0;
    }
    return OutPointDebit(input.GetTxIn().prevout, filter);
}

CAmount CWallet::OutPointDebit(const COutPoint& prevout, isminetype filter) const
{
    AssertLockHeld(m_wallet_mutex);
    const auto parent = mapWallet.find(prevout.hash);
    // The amount of an input is known only from the parent's output. A missing parent or an index
    // past its end contributes nothing. Staying below vout.size() also keeps the output
    // transparent, as GetTxOut needs.
    if (parent == mapWallet.end() || prevout.n >= parent->second.tx->vout.size()) return 0;
    const CTxOutput spent = parent->second.tx->GetOutput(size_t{prevout.n});
    return Passes(OwnershipOfOutput(spent), filter) ? spent.GetTxOut().nValue : 0;
}

// Transaction totals.

CAmount CWallet::GetDebit(const CTransaction& tx, const std::optional<MWEB::WalletTxInfo>& info, isminetype filter) const
{
    CAmount debit = 0;
    for (const CTxInput& input : tx.GetAllInputs()) debit = AddChecked(debit, InputDebit(input, filter), "GetDebit");
    // The info can name a spent MWEB coin separately from the transaction's inputs; wrapping its
    // id as an input sends it through the same ownership and filter rules.
    if (info && info->spent_id) debit = AddChecked(debit, InputDebit(CTxInput(*info->spent_id), filter), "GetDebit");
    return debit;
}

CAmount CWallet::GetCredit(const CTransaction& tx, const std::optional<MWEB::WalletTxInfo>& info, isminetype filter) const
{
    CAmount credit = 0;
    for (const CTxOutput& output : OutputsWithReceived(tx, info)) {
        credit = AddChecked(credit, GetCredit(output, filter), "GetCredit");
    }
    LOCK(m_wallet_mutex);
    for (const CTxInput& input : tx.GetAllInputs()) {
        // The test is for any ownership, not for the filter: one watch-only input keeps peg-outs
        // out of the credit even when only spendable amounts were asked for.
        if (OwnershipOfInput(input) != OWN_NONE) return credit;
    }
    // A peg-out of a transaction the wallet did not fund pays the wallet from outside.
    for (const PegOutCoin& pegout : PegOutsOf(tx)) {
        if (Passes(OwnershipOfAddress(DestinationAddr(pegout.GetScriptPubKey())), filter)) {
            credit = AddChecked(credit, pegout.GetAmount(), "GetCredit");
        }
    }
    return credit;
}

CAmount CWallet::GetChange(const CTransaction& tx, const std::optional<MWEB::WalletTxInfo>& info) const
{
    LOCK(m_wallet_mutex);
    CAmount change = 0;
    for (const CTxOutput& output : OutputsWithReceived(tx, info)) {
        change = AddChecked(change, GetChange(output), "GetChange");
    }
    for (const PegOutCoin& pegout : PegOutsOf(tx)) {
        // Peg-outs are judged here by address alone, without the look at the inputs that GetCredit
        // makes.
        if (IsOwnChangeAddress(DestinationAddr(pegout.GetScriptPubKey()))) {
            change = AddChecked(change, pegout.GetAmount(), "GetChange");
        }
    }
    return change;
}

bool CWallet::IsFundedByWallet(const CTransaction& tx, const std::optional<MWEB::WalletTxInfo>& info) const
{
    // Watch-only inputs count as funding too, while owned inputs that add up to zero do not.
    return GetDebit(tx, info, OWN_ALL) > 0;
}

void CWallet::ClearTxAmountCaches()
{
    LOCK(m_wallet_mutex);
    // Cached amounts rest on ownership and known coins, so a change in either can make those of
    // any transaction stale.
    for (auto& [id, wtx] : mapWallet) wtx.MarkDirty();
    BalanceStateChanged();
}

// Cached amounts of a wallet transaction.

CAmount CWalletTx::GetCachedAmount(AmountKind kind, isminetype filter, bool recalculate) const
{
    // A cached amount is read without building the computation.
    const CachedAmount& slot = m_amount_cache.at(size_t(kind));
    // A filled slot is answered before pwallet is needed, so the assertion below matters only for
    // a fresh computation.
    if (!recalculate && slot.IsFilled(filter)) return slot.Get(filter);
    const CWallet& wallet = *Assert(pwallet);
    return GetCachedAmount(kind, filter, recalculate, [&](isminetype f) {
        // Every kind other than Debit is computed as plain credit. ImmatureCredit can share it
        // because its callers check maturity first; AvailableCredit is filled by
        // GetAvailableCredit itself.
        return kind == AmountKind::Debit ? wallet.GetDebit(*tx, m_mweb_info, f) : wallet.GetCredit(*tx, m_mweb_info, f);
    });
}

CAmount CWalletTx::CachedDebit(isminetype filter) const
{
    if (!HasInputs()) return 0;
    Assert(pwallet);
    LOCK(pwallet->m_wallet_mutex);
    CAmount debit = 0;
    // Each ownership bit is fetched and cached on its own, then added. With 3 spendable and 2
    // watch-only, OWN_ALL gives 5, and a later call for OWN_SPENDABLE alone reuses the 3. Other
    // filter bits have no effect.
    if (filter & OWN_SPENDABLE) debit += GetCachedAmount(AmountKind::Debit, OWN_SPENDABLE, false);
    if (filter & OWN_WATCH_ONLY) debit += GetCachedAmount(AmountKind::Debit, OWN_WATCH_ONLY, false);
    return debit;
}

CAmount CWalletTx::CreditAmount(isminetype filter) const
{
    // Immature amounts are reported by ImmatureCredit and ImmatureWatchOnlyCredit instead, so the
    // two sums do not overlap.
    if (IsImmature()) return 0;
    Assert(pwallet);
    LOCK(pwallet->m_wallet_mutex);
    CAmount credit = 0;
    if (filter & OWN_SPENDABLE) credit += GetCachedAmount(AmountKind::Credit, OWN_SPENDABLE, false);
    if (filter & OWN_WATCH_ONLY) credit += GetCachedAmount(AmountKind::Credit, OWN_WATCH_ONLY, false);
    return credit;
}

CAmount CWalletTx::ImmatureCredit(bool use_cache) const
{
    // A depth of zero or less means the transaction is not in a block of the main chain, so its
    // reward is not on its way to maturing.
    if (!IsImmature() || GetDepthInMainChain() <= 0) return 0;
    LOCK(pwallet->m_wallet_mutex);
    return GetCachedAmount(AmountKind::ImmatureCredit, OWN_SPENDABLE, !use_cache);
}

CAmount CWalletTx::ImmatureWatchOnlyCredit(bool use_cache) const
{
    if (!IsImmature() || GetDepthInMainChain() <= 0) return 0;
    LOCK(pwallet->m_wallet_mutex);
    return GetCachedAmount(AmountKind::ImmatureCredit, OWN_WATCH_ONLY, !use_cache);
}

CAmount CWalletTx::GetAvailableCredit(bool use_cache, isminetype filter) const
{
    if (!pwallet || IsImmature()) return 0;
    LOCK(pwallet->m_wallet_mutex);
    // Filters with both or neither ownership bit are cheap to combine and never cached.
    const unsigned int own_bits = filter & OWN_ALL;
    const bool allow_cache = own_bits == OWN_WATCH_ONLY || own_bits == OWN_SPENDABLE;
    CachedAmount& slot = m_amount_cache[size_t(AmountKind::AvailableCredit)];
    // This sum depends on which outputs are spent, so a cached value holds only until that
    // changes; pass use_cache as false to force a new count.
    if (use_cache && allow_cache && slot.IsFilled(filter)) return slot.Get(filter);

    const bool allow_used = (filter & OWN_USED) || !pwallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE);
    // The other ownership bit under the same reuse rule: one ownership look at each output serves both sums, as a
    // balance asks for both. The other sum is kept only when it stays in range; its own call reports the error.
    const isminetype other = isminetype((filter & ~OWN_ALL) | (own_bits ^ OWN_ALL));
    bool other_in_range = allow_cache;
    CAmount credit = 0;
    CAmount other_credit = 0;
    for (const CTxOutput& output : AllOutputs()) {
        if (pwallet->IsOutputSpent(output.GetIndex())) continue;
        // Under the avoid-reuse flag, outputs on already spent keys are left out unless the filter
        // carries OWN_USED.
        if (!allow_used && pwallet->IsSpentKey(output)) continue;
        isminetype mine = OWN_NONE;
        const CAmount amount = pwallet->OwnedAmount(output, mine);
        // A throw here leaves the function before either slot is set, so no partial sum is cached.
        if (Passes(mine, filter)) credit = AddChecked(credit, amount, "GetAvailableCredit", " : value out of range");
        if (other_in_range && Passes(mine, other)) {
            // Once the other sum leaves the range the flag stays false, which stops further adding
            // and keeps that sum out of the cache.
            other_in_range = AddInRange(other_credit, amount);
        }
    }
    if (allow_cache) {
        slot.Set(filter, credit);
        if (other_in_range) slot.Set(other, other_credit);
        m_cache_empty = false;
    }
    return credit;
}

CAmount CWalletTx::ChangeAmount() const
{
    if (m_change_cached) return m_change_amount;
    m_change_amount = Assert(pwallet)->GetChange(*tx, m_mweb_info);
    // The separate flag lets a change of 0 be cached like any other amount. It is set last, so a
    // throw in GetChange leaves nothing marked as cached.
    m_change_cached = true;
    return m_change_amount;
}

CAmount CWalletTx::FeePaid(isminetype filter) const
{
    const CAmount debit = CachedDebit(filter);
    // Passing this point means CachedDebit got beyond its assertion, so pwallet is not null below.
    if (debit <= 0) return 0;
    LOCK(pwallet->m_wallet_mutex);
    CAmount paid_out = 0;
    for (const CTxOutput& output : AllOutputs()) {
        // Pegged-in value shows up again in the MWEB outputs and would be counted twice. With a
        // debit of 100, a peg-in of 60, an MWEB output of 59 and change of 39, the outputs count
        // as 98 and the fee is 2.
        if (OutputIsPegIn(output)) continue;
        paid_out += pwallet->OutputAmount(output);
    }
    for (const PegOutCoin& pegout : PegOutsOf(*tx)) paid_out += pegout.GetAmount();
    // The difference is the fee only when the filter covers all inputs. If the wallet supplied 5
    // of 10 and the outputs total 9, the result is -4.
    return debit - paid_out;
}

} // namespace wallet
