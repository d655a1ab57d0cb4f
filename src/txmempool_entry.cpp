/*
 * Measures a transaction when its pool entry is made and then keeps running totals for it and its
 * in-pool relatives. The totals start with the entry alone and move by signed deltas as relatives
 * join, leave or change fee. Fee totals are wide sums, while a single modified fee is clamped to
 * the money range.
 */
#include <txmempool_entry.h>

#include <consensus/consensus.h>
#include <memusage.h>
#include <mw/models/tx/TransactionChecks.h>
#include <policy/policy.h>
#include <util/check.h>

namespace {
//! The ownership block of a shared object: its type word and two counters.
struct SharedOwnershipBlock {
    void* type;
    size_t uses;
    size_t weak_uses;
};
} // namespace

size_t TxMemoryUsage(const CTransaction& tx)
{
    size_t usage = memusage::MallocUsage(sizeof(CTransaction)) + memusage::MallocUsage(sizeof(SharedOwnershipBlock));
    usage += memusage::DynamicUsage(tx.vin) + memusage::DynamicUsage(tx.vout);
    for (const CTxIn& txin : tx.vin) {
        usage += memusage::DynamicUsage(txin.scriptSig);
        usage += memusage::DynamicUsage(txin.scriptWitness.stack);
        for (const std::vector<unsigned char>& item : txin.scriptWitness.stack) usage += memusage::DynamicUsage(item);
    }
    for (const CTxOut& txout : tx.vout) usage += memusage::DynamicUsage(txout.scriptPubKey);
    return usage;
}

uint64_t TxMWEBWeight(const CTransaction& tx)
{
    return tx.mweb_transaction ? MwebWeight(tx.mweb_transaction->GetBody()) : 0;
}

// --- Entries -----------------------------------------------------------------

CTxMemPoolEntry::CTxMemPoolEntry(const CTransactionRef& tx_in, CAmount fee, int64_t time, unsigned int entry_height,
                                 bool spends_coinbase, int64_t sigop_cost, LockPoints lp, unsigned int bytes_per_sigop)
    : tx(tx_in),
      nFee(fee),
      nTxWeight(TransactionWeight(*tx_in)),
      nMWEBWeight(TxMWEBWeight(*tx_in)),
      nUsageSize(TxMemoryUsage(*tx_in)),
      nTime(time),
      entryHeight(entry_height),
      spendsCoinbase(spends_coinbase),
      sigOpCost(sigop_cost),
      m_bytes_per_sigop(bytes_per_sigop),
      lockPoints(lp),
      nSizeWithDescendants(GetTxSize()),
      nModFeesWithDescendants(AddInMoneyRange(nFee, 0)),
      nMWEBWeightWithDescendants(nMWEBWeight),
      nSizeWithAncestors(GetTxSize()),
      nModFeesWithAncestors(AddInMoneyRange(nFee, 0)),
      nSigOpCostWithAncestors(sigOpCost),
      nMWEBWeightWithAncestors(nMWEBWeight)
{
}

size_t CTxMemPoolEntry::GetTxSize() const
{
    // Also called while the constructor fills in the totals, so nTxWeight, sigOpCost and
    // m_bytes_per_sigop must stay declared ahead of them in the class.
    return VirtualSizeFromWeight(nTxWeight, sigOpCost, m_bytes_per_sigop);
}

void CTxMemPoolEntry::UpdateDescendantState(int64_t size_delta, FeeSum fee_delta, int64_t count_delta, int64_t mweb_weight_delta)
{
    // A negative delta wraps in the unsigned total and still gives the right result: 500 plus -200
    // is 300. With -600 the total wraps to a huge value, which the cast below shows as -100 and
    // the Assert stops.
    nSizeWithDescendants += size_delta;
    Assert(int64_t(nSizeWithDescendants) >= 0);
    nModFeesWithDescendants += fee_delta;
    nCountWithDescendants += count_delta;
    // The entry counts itself, so 1 is the lowest valid count.
    Assert(int64_t(nCountWithDescendants) > 0);
    nMWEBWeightWithDescendants += mweb_weight_delta;
    Assert(int64_t(nMWEBWeightWithDescendants) >= 0);
}

void CTxMemPoolEntry::UpdateAncestorState(int64_t size_delta, FeeSum fee_delta, int64_t count_delta, int64_t sigops_delta,
                                          int64_t mweb_weight_delta)
{
    nSizeWithAncestors += size_delta;
    Assert(int64_t(nSizeWithAncestors) >= 0);
    nModFeesWithAncestors += fee_delta;
    nCountWithAncestors += count_delta;
    Assert(int64_t(nCountWithAncestors) > 0);
    nSigOpCostWithAncestors += sigops_delta;
    Assert(int(nSigOpCostWithAncestors) >= 0);
    nMWEBWeightWithAncestors += mweb_weight_delta;
    Assert(int64_t(nMWEBWeightWithAncestors) >= 0);
}

CAmount CTxMemPoolEntry::UpdateFeeDelta(CAmount new_delta)
{
    // The totals move by the change in the clamped fee, not in the delta. With a fee of 1000,
    // going from delta 500 to 200 moves them by -300; with the modified fee already clamped at
    // MAX_MONEY, a higher delta moves them by 0.
    const CAmount old_fee = GetModifiedFee();
    feeDelta = new_delta;
    // Both modified fees lie in the money range: the change fits.
    const CAmount change = GetModifiedFee() - old_fee;
    nModFeesWithDescendants += change;
    nModFeesWithAncestors += change;
    return change;
}
