// A transaction in the pool with its running totals over in-pool ancestors and
// descendants, and the fee and size arithmetic those totals use.
#ifndef VORN_TXMEMPOOL_ENTRY_H
#define VORN_TXMEMPOOL_ENTRY_H

#include <amount.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <validation_inputs.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>

/** Heap bytes of a transaction as held by a shared reference: the object and
 *  its ownership block, the input and output arrays, scripts kept outside
 *  their inline buffer and the witness stacks. The MWEB part is not counted. */
size_t TxMemoryUsage(const CTransaction& tx);

/** MWEB weight of a transaction; 0 without an MWEB part. */
uint64_t TxMWEBWeight(const CTransaction& tx);

/**
 * A sum of modified fees over a package. Exact in 128 bits: entries join and
 * leave packages in any order, and however large a package grows (limits can be
 * raised, a reorganisation brings back whole packages) a total never overflows.
 */
using FeeSum = __int128;

/** The sum clamped to the range of CAmount. */
inline CAmount SaturatedAmount(FeeSum v)
{
    if (v > std::numeric_limits<CAmount>::max()) return std::numeric_limits<CAmount>::max();
    if (v < std::numeric_limits<CAmount>::min()) return std::numeric_limits<CAmount>::min();
    return static_cast<CAmount>(v);
}

/**
 * a + b clamped to [-MAX_MONEY, MAX_MONEY]: the range of prioritisation deltas
 * and modified fees, whatever deltas were asked for.
 */
inline CAmount AddInMoneyRange(CAmount a, CAmount b)
{
    const FeeSum sum = FeeSum{a} + b;
    if (sum > MAX_MONEY) return MAX_MONEY;
    if (sum < -MAX_MONEY) return -MAX_MONEY;
    return static_cast<CAmount>(sum);
}

/** A transaction in the pool with the numbers it is sorted, limited and mined by. */
class CTxMemPoolEntry
{
public:
    /** Orders entry references by txid, byte-wise from the first stored byte. */
    struct CompareByTxid {
        bool operator()(const std::reference_wrapper<const CTxMemPoolEntry>& a,
                        const std::reference_wrapper<const CTxMemPoolEntry>& b) const
        {
            return a.get().GetTx().GetHash() < b.get().GetTx().GetHash();
        }
    };
    using CTxMemPoolEntryRef = std::reference_wrapper<const CTxMemPoolEntry>;
    using Parents = std::set<CTxMemPoolEntryRef, CompareByTxid>;
    using Children = std::set<CTxMemPoolEntryRef, CompareByTxid>;

private:
    const CTransactionRef tx;
    //! In-pool entries whose outputs this transaction spends, and those spending its outputs.
    mutable Parents memPoolParents;
    mutable Children memPoolChildren;
    const CAmount nFee;
    const uint64_t nTxWeight;
    const uint64_t nMWEBWeight;
    const uint64_t nUsageSize;
    const int64_t nTime;
    const unsigned int entryHeight;
    const bool spendsCoinbase;
    const int64_t sigOpCost;
    //! The mempool's "-bytespersigop" when the entry was made.
    const unsigned int m_bytes_per_sigop;
    CAmount feeDelta{0};
    LockPoints lockPoints;

    uint64_t nCountWithDescendants{1};
    uint64_t nSizeWithDescendants;
    FeeSum nModFeesWithDescendants;
    uint64_t nMWEBWeightWithDescendants;

    uint64_t nCountWithAncestors{1};
    uint64_t nSizeWithAncestors;
    FeeSum nModFeesWithAncestors;
    int64_t nSigOpCostWithAncestors;
    uint64_t nMWEBWeightWithAncestors;

public:
    //! Position of this entry's pair in the pool's txHashes.
    mutable size_t txHashesIdx{0};
    //! Last traversal epoch that visited this entry.
    mutable uint64_t m_epoch{0};

    CTxMemPoolEntry(const CTransactionRef& tx, CAmount fee, int64_t time, unsigned int entry_height,
                    bool spends_coinbase, int64_t sigop_cost, LockPoints lp,
                    unsigned int bytes_per_sigop = DEFAULT_BYTES_PER_SIGOP);

    const CTransaction& GetTx() const { return *tx; }
    CTransactionRef GetSharedTx() const { return tx; }
    const CAmount& GetFee() const { return nFee; }
    /** Virtual size from the weight, the sigop cost and the bytes per sigop the entry was made with. */
    size_t GetTxSize() const;
    uint64_t GetTxWeight() const { return nTxWeight; }
    uint64_t GetMWEBWeight() const { return nMWEBWeight; }
    int64_t GetTime() const { return nTime; }
    unsigned int GetHeight() const { return entryHeight; }
    int64_t GetSigOpCost() const { return sigOpCost; }
    /** The fee plus the prioritisation delta, within [-MAX_MONEY, MAX_MONEY]. */
    CAmount GetModifiedFee() const { return AddInMoneyRange(nFee, feeDelta); }
    CAmount GetFeeDelta() const { return feeDelta; }
    size_t DynamicMemoryUsage() const { return nUsageSize; }
    const LockPoints& GetLockPoints() const { return lockPoints; }
    bool GetSpendsCoinbase() const { return spendsCoinbase; }

    uint64_t GetCountWithDescendants() const { return nCountWithDescendants; }
    uint64_t GetSizeWithDescendants() const { return nSizeWithDescendants; }
    CAmount GetModFeesWithDescendants() const { return SaturatedAmount(nModFeesWithDescendants); }
    uint64_t GetMWEBWeightWithDescendants() const { return nMWEBWeightWithDescendants; }

    uint64_t GetCountWithAncestors() const { return nCountWithAncestors; }
    uint64_t GetSizeWithAncestors() const { return nSizeWithAncestors; }
    CAmount GetModFeesWithAncestors() const { return SaturatedAmount(nModFeesWithAncestors); }
    int64_t GetSigOpCostWithAncestors() const { return nSigOpCostWithAncestors; }
    uint64_t GetMWEBWeightWithAncestors() const { return nMWEBWeightWithAncestors; }

    const Parents& GetMemPoolParentsConst() const { return memPoolParents; }
    const Children& GetMemPoolChildrenConst() const { return memPoolChildren; }
    Parents& GetMemPoolParents() const { return memPoolParents; }
    Children& GetMemPoolChildren() const { return memPoolChildren; }

    // The updates below run only through the pool's modify, so that the
    // ordered views follow. A total that leaves its range stops the process.
    void UpdateDescendantState(int64_t size_delta, FeeSum fee_delta, int64_t count_delta, int64_t mweb_weight_delta);
    void UpdateAncestorState(int64_t size_delta, FeeSum fee_delta, int64_t count_delta, int64_t sigops_delta,
                             int64_t mweb_weight_delta);
    /**
     * Keeps the new delta and moves both modified-fee totals by the change of
     * the modified fee; returns that change.
     */
    CAmount UpdateFeeDelta(CAmount new_delta);
    void UpdateLockPoints(const LockPoints& lp) { lockPoints = lp; }
};

#endif // VORN_TXMEMPOOL_ENTRY_H
