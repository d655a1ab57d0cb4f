// Coins and coin groups for selection, and the two solvers that choose the
// groups a payment spends: branch-and-bound (no change) and knapsack.
#ifndef VORN_WALLET_COINSELECTION_H
#define VORN_WALLET_COINSELECTION_H

#include <amount.h>
#include <mw/models/wallet/Coin.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <random.h>
#include <uint256.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace wallet {

/** Smallest change output the knapsack solver aims to leave (0.01 coin). */
static constexpr CAmount MINIMUM_CHANGE{1000000};

/** One spendable coin of the wallet, transparent or MWEB, with what spending it costs. */
class CInputCoin
{
public:
    /** Output i of tx. Throws std::invalid_argument for a null tx, std::out_of_range for i beyond its outputs. */
    CInputCoin(const CTransactionRef& tx, unsigned int i);
    /** An owned MWEB coin, copied once into a shared immutable object. */
    explicit CInputCoin(const mw::Coin& coin);
    /** An owned MWEB coin held by its listing; shared, not copied. Throws std::invalid_argument for null. */
    explicit CInputCoin(std::shared_ptr<const mw::Coin> coin);

    //! Value minus input_fee.
    CAmount effective_value;
    //! Fee for spending the coin at the selection's effective rate.
    CAmount input_fee{0};
    //! Fee for spending the coin at the long-term rate.
    CAmount long_term_input_fee{0};
    //! Estimated size of the spending input; -1 without an estimate, 0 for MWEB coins.
    int32_t input_bytes{-1};
    //! An MWEB coin is shared, never copied, so the selection's per-coin form stays small.
    std::variant<CTxOut, std::shared_ptr<const mw::Coin>> output;
    OutputIndex index;

    bool IsMWEB() const noexcept { return std::holds_alternative<std::shared_ptr<const mw::Coin>>(output); }
    // REQUIRES: IsMWEB().
    const mw::Coin& GetMWEBCoin() const { return *std::get<std::shared_ptr<const mw::Coin>>(output); }
    CAmount GetCoinValue() const noexcept;

    /** Sets of coins are keyed by index alone: outpoints (txid bytes, then number) before MWEB output ids. */
    friend bool operator<(const CInputCoin& a, const CInputCoin& b) { return a.index < b.index; }
};

/** Limits of confirmation depth and unconfirmed chain length a group must meet. */
struct EligibilityRule {
    int32_t min_depth_from_me;
    int32_t min_depth_foreign;
    uint64_t ancestor_limit;
    uint64_t descendant_limit;
};

/** Kind of coins a selection attempt admits, judged by a group's first coin. */
enum CoinKindFilter : uint32_t {
    ANY_KIND = 0,
    MWEB_ONLY = 1,
    TRANSPARENT_ONLY = 2,
};

/** Coins that are always spent together. */
struct OutputGroup {
    std::vector<CInputCoin> coins;
    bool all_from_me{true};
    //! Sum of the coins' values, never reduced by fees.
    CAmount value{0};
    int32_t min_depth{999};
    //! Sum of the coins' unconfirmed-ancestor counts.
    uint64_t ancestor_count{0};
    //! Largest descendant count among the coins.
    uint64_t descendant_count{0};
    CAmount effective_value{0};
    CAmount input_fees{0};
    CAmount long_term_input_fees{0};

    OutputGroup() = default;
    OutputGroup(const CInputCoin& coin, int32_t depth, bool from_me, uint64_t ancestors, uint64_t descendants)
    {
        AddCoin(coin, depth, from_me, ancestors, descendants);
    }
    OutputGroup(CInputCoin&& coin, int32_t depth, bool from_me, uint64_t ancestors, uint64_t descendants)
    {
        AddCoin(std::move(coin), depth, from_me, ancestors, descendants);
    }

    void AddCoin(const CInputCoin& coin, int32_t depth, bool from_me, uint64_t ancestors, uint64_t descendants);
    void AddCoin(CInputCoin&& coin, int32_t depth, bool from_me, uint64_t ancestors, uint64_t descendants);
    /** Gains other's sums, as if its coins were added, without taking the coins (inline: groupings sum many). */
    void AddTotalsOf(const OutputGroup& other)
    {
        AddSums(other.all_from_me, other.value, other.min_depth, other.ancestor_count, other.descendant_count,
                other.effective_value, other.input_fees, other.long_term_input_fees);
    }
    /** Removes the first coin with coin's index; returns the position after it, or end() when none matched.
     *  The depth, origin and counts are left as they were. */
    std::vector<CInputCoin>::iterator RemoveCoin(const CInputCoin& coin);
    /** Prices every coin at the two rates; MWEB coins and coins without a size estimate cost nothing. */
    void ApplyFeeRates(CFeeRate effective_feerate, CFeeRate long_term_feerate);
    bool IsEligible(const EligibilityRule& rule, CoinKindFilter filter) const;
    /** A copy without the coins whose effective value is not positive. */
    OutputGroup PositiveCoinsOnly() const;

private:
    void AddSums(bool from_me, CAmount coin_value, int32_t depth, uint64_t ancestors, uint64_t descendants,
                 CAmount coin_effective_value, CAmount coin_input_fees, CAmount coin_long_term_input_fees)
    {
        all_from_me &= from_me;
        value += coin_value;
        min_depth = std::min(min_depth, depth);
        ancestor_count += ancestors;
        descendant_count = std::max(descendant_count, descendants);
        effective_value += coin_effective_value;
        input_fees += coin_input_fees;
        long_term_input_fees += coin_long_term_input_fees;
    }
};

/** Larger effective value first; not a stable order for equal values. */
struct DescendingByEffectiveValue {
    bool operator()(const OutputGroup& a, const OutputGroup& b) const noexcept
    {
        return a.effective_value > b.effective_value;
    }
};

/**
 * Depth-first search for groups whose effective values reach target_value +
 * not_input_fees without exceeding it by more than cost_of_change, choosing
 * the least waste. Every group must have a positive effective value. Sorts
 * utxo_pool in place once the pool can reach the target. On success fills
 * out_set and sets value_ret to the chosen groups' value; on failure out_set
 * is empty and value_ret is untouched.
 */
bool SelectCoinsBnB(std::vector<OutputGroup>& utxo_pool, const CAmount& target_value, const CAmount& cost_of_change,
                    std::set<CInputCoin>& out_set, CAmount& value_ret, CAmount not_input_fees);

/** The same over groups held elsewhere: sorts the pointers, leaving the groups where they are. */
bool SelectCoinsBnB(std::vector<const OutputGroup*>& utxo_pool, const CAmount& target_value, const CAmount& cost_of_change,
                    std::set<CInputCoin>& out_set, CAmount& value_ret, CAmount not_input_fees);
/** The same, giving the chosen groups (in pool order) instead of their coins; chosen is empty on failure. */
bool SelectGroupsBnB(std::vector<const OutputGroup*>& utxo_pool, const CAmount& target_value, const CAmount& cost_of_change,
                     std::vector<const OutputGroup*>& chosen, CAmount& value_ret, CAmount not_input_fees);

/** What including a group adds to the fees, and to the waste (its input fees less their long-term ones). */
struct BnBFees {
    CAmount input_fees;
    CAmount waste;

    static BnBFees Of(const OutputGroup& group) { return {group.input_fees, group.input_fees - group.long_term_input_fees}; }
};

/**
 * The search of SelectGroupsBnB over the groups' effective values, in the
 * order a sort by DescendingByEffectiveValue leaves them, each positive;
 * fees_of(i) gives group i's fees, asked only of the first group, the groups
 * the search includes and those equal in value to their predecessor. Fills chosen with
 * the positions of the chosen groups, in pool order, for a total from
 * actual_target to actual_target + cost_of_change; false, with chosen empty,
 * when none is found.
 */
bool SelectValuesBnB(const std::vector<CAmount>& values, const std::function<BnBFees(size_t)>& fees_of, CAmount actual_target,
                     CAmount cost_of_change, std::vector<uint32_t>& chosen);

/**
 * Random subsets of groups (by plain value), leaving no change or at least
 * MINIMUM_CHANGE, else the smallest group that covers the target with such a
 * change. Shuffles groups in place. False only when the groups cannot cover
 * the target.
 */
bool SelectCoinsKnapsack(const CAmount& target_value, std::vector<OutputGroup>& groups,
                         std::set<CInputCoin>& out_set, CAmount& value_ret);
/** The same over groups held elsewhere: shuffles the pointers. */
bool SelectCoinsKnapsack(const CAmount& target_value, std::vector<const OutputGroup*>& groups,
                         std::set<CInputCoin>& out_set, CAmount& value_ret);
/** The same, giving the chosen groups instead of their coins. */
bool SelectGroupsKnapsack(const CAmount& target_value, std::vector<const OutputGroup*>& groups,
                          std::vector<const OutputGroup*>& chosen, CAmount& value_ret);

/**
 * 1000 random trials for the subset of groups whose total reaches target with
 * the least excess; best starts as every group with total_lower.
 */
void StochasticSubsetSearch(const std::vector<OutputGroup>& groups, const CAmount& total_lower,
                            const CAmount& target, std::vector<char>& best_flags, CAmount& best_total);
/** The same with the draws taken from rng (one bit per group in each trial's first pass). */
void StochasticSubsetSearch(const std::vector<OutputGroup>& groups, const CAmount& total_lower,
                            const CAmount& target, std::vector<char>& best_flags, CAmount& best_total,
                            FastRandomContext& rng);
/** The same with the draws a FastRandomContext keyed with seed would give, taken as the wallet's own searches take them. */
void StochasticSubsetSearch(const std::vector<OutputGroup>& groups, const CAmount& total_lower,
                            const CAmount& target, std::vector<char>& best_flags, CAmount& best_total,
                            const uint256& seed);

} // namespace wallet

#endif // VORN_WALLET_COINSELECTION_H
