#include <wallet/coinselection.h>

#include <logging.h>
#include <random.h>
#include <util/check.h>
#include <util/moneystr.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace wallet {

namespace {

const CTxOut& CheckedOutput(const CTransactionRef& tx, unsigned int i)
{
    if (!tx) throw std::invalid_argument("tx should not be null");
    if (i >= tx->vout.size()) throw std::out_of_range("The output index is out of range");
    return tx->vout[i];
}

void InsertCoins(const OutputGroup& group, std::set<CInputCoin>& out_set)
{
    out_set.insert(group.coins.begin(), group.coins.end());
}

} // namespace

CInputCoin::CInputCoin(const CTransactionRef& tx, unsigned int i)
    : effective_value{CheckedOutput(tx, i).nValue}, output{tx->vout[i]}, index{COutPoint(tx->GetHash(), i)}
{
}

CInputCoin::CInputCoin(const mw::Coin& coin)
    : effective_value{coin.amount}, input_bytes{0}, output{coin}, index{coin.output_id}
{
}

CAmount CInputCoin::GetCoinValue() const noexcept
{
    if (const CTxOut* txout = std::get_if<CTxOut>(&output)) return txout->nValue;
    return std::get<mw::Coin>(output).amount;
}

void OutputGroup::AddCoin(const CInputCoin& coin, int32_t depth, bool from_me, uint64_t ancestors, uint64_t descendants)
{
    coins.push_back(coin);
    all_from_me &= from_me;
    value += coin.GetCoinValue();
    min_depth = std::min(min_depth, depth);
    ancestor_count += ancestors;
    descendant_count = std::max(descendant_count, descendants);
    effective_value += coin.effective_value;
    input_fees += coin.input_fee;
    long_term_input_fees += coin.long_term_input_fee;
}

std::vector<CInputCoin>::iterator OutputGroup::RemoveCoin(const CInputCoin& coin)
{
    auto it = std::find_if(coins.begin(), coins.end(), [&](const CInputCoin& c) { return c.index == coin.index; });
    if (it == coins.end()) return it;
    value -= coin.GetCoinValue();
    effective_value -= coin.effective_value;
    input_fees -= coin.input_fee;
    long_term_input_fees -= coin.long_term_input_fee;
    return coins.erase(it);
}

void OutputGroup::ApplyFeeRates(CFeeRate effective_feerate, CFeeRate long_term_feerate)
{
    effective_value = 0;
    input_fees = 0;
    long_term_input_fees = 0;
    for (CInputCoin& coin : coins) {
        const bool free = coin.IsMWEB() || coin.input_bytes < 0;
        const uint64_t bytes = free ? 0 : uint64_t(coin.input_bytes);
        coin.input_fee = free ? 0 : effective_feerate.GetFee(bytes);
        coin.long_term_input_fee = free ? 0 : long_term_feerate.GetFee(bytes);
        coin.effective_value = coin.GetCoinValue() - coin.input_fee;
        input_fees += coin.input_fee;
        long_term_input_fees += coin.long_term_input_fee;
        effective_value += coin.effective_value;
    }
}

bool OutputGroup::IsEligible(const EligibilityRule& rule, CoinKindFilter filter) const
{
    if (filter == MWEB_ONLY && (coins.empty() || !coins.front().IsMWEB())) return false;
    if (filter == TRANSPARENT_ONLY && !coins.empty() && coins.front().IsMWEB()) return false;
    if (min_depth < (all_from_me ? rule.min_depth_from_me : rule.min_depth_foreign)) return false;
    if (ancestor_count > rule.ancestor_limit) return false;
    return descendant_count <= rule.descendant_limit;
}

OutputGroup OutputGroup::PositiveCoinsOnly() const
{
    OutputGroup group(*this);
    for (auto it = group.coins.begin(); it != group.coins.end();) {
        if (it->effective_value > 0) {
            ++it;
        } else {
            // A copy: RemoveCoin erases the element it would otherwise read from.
            const CInputCoin coin = *it;
            it = group.RemoveCoin(coin);
        }
    }
    return group;
}

// Branch-and-bound: at most this many forward or backward steps.
static constexpr size_t BNB_TOTAL_TRIES = 100000;

bool SelectCoinsBnB(std::vector<OutputGroup>& utxo_pool, const CAmount& target_value, const CAmount& cost_of_change,
                    std::set<CInputCoin>& out_set, CAmount& value_ret, CAmount not_input_fees)
{
    out_set.clear();
    const CAmount actual_target = not_input_fees + target_value;

    CAmount curr_available_value = 0;
    for (const OutputGroup& group : utxo_pool) {
        Assert(group.effective_value > 0);
        curr_available_value += group.effective_value;
    }
    if (curr_available_value < actual_target) return false;

    std::sort(utxo_pool.begin(), utxo_pool.end(), DescendingByEffectiveValue());

    CAmount curr_value = 0;
    CAmount curr_waste = 0;
    CAmount best_waste = MAX_MONEY;
    std::vector<bool> curr_selection;
    std::vector<bool> best_selection;
    curr_selection.reserve(utxo_pool.size());
    // Waste pruning is sound only while adding a group cannot lower the waste.
    const bool fees_above_long_term =
        !utxo_pool.empty() && utxo_pool.front().input_fees > utxo_pool.front().long_term_input_fees;

    for (size_t step = 0; step < BNB_TOTAL_TRIES; ++step) {
        bool backtrack = false;
        if (curr_value + curr_available_value < actual_target || curr_value > actual_target + cost_of_change ||
            (curr_waste > best_waste && fees_above_long_term)) {
            backtrack = true;
        } else if (curr_value >= actual_target) {
            const CAmount waste = curr_waste + (curr_value - actual_target);
            if (waste <= best_waste) {
                best_selection = curr_selection;
                best_selection.resize(utxo_pool.size());
                best_waste = waste;
                if (best_waste == 0) break;
            }
            backtrack = true;
        }

        if (backtrack) {
            while (!curr_selection.empty() && !curr_selection.back()) {
                curr_selection.pop_back();
                curr_available_value += utxo_pool[curr_selection.size()].effective_value;
            }
            if (curr_selection.empty()) break;
            curr_selection.back() = false;
            const OutputGroup& group = utxo_pool[curr_selection.size() - 1];
            curr_value -= group.effective_value;
            curr_waste -= group.input_fees - group.long_term_input_fees;
        } else {
            const size_t pos = curr_selection.size();
            const OutputGroup& group = utxo_pool[pos];
            curr_available_value -= group.effective_value;
            if (!curr_selection.empty() && !curr_selection.back() &&
                group.effective_value == utxo_pool[pos - 1].effective_value &&
                group.input_fees == utxo_pool[pos - 1].input_fees) {
                // Including it would repeat the branch that included its equal predecessor.
                curr_selection.push_back(false);
            } else {
                curr_selection.push_back(true);
                curr_value += group.effective_value;
                curr_waste += group.input_fees - group.long_term_input_fees;
            }
        }
    }

    if (best_selection.empty()) return false;

    value_ret = 0;
    for (size_t i = 0; i < best_selection.size(); ++i) {
        if (!best_selection[i]) continue;
        InsertCoins(utxo_pool[i], out_set);
        value_ret += utxo_pool[i].value;
    }
    return true;
}

// Knapsack: random trials per subset search.
static constexpr int KNAPSACK_TRIALS = 1000;

void StochasticSubsetSearch(const std::vector<OutputGroup>& groups, const CAmount& total_lower,
                            const CAmount& target, std::vector<char>& best_flags, CAmount& best_total)
{
    best_flags.assign(groups.size(), true);
    best_total = total_lower;
    std::vector<char> included(groups.size());
    // The trials walk the values many times over: keep them side by side.
    std::vector<CAmount> values(groups.size());
    for (size_t i = 0; i < groups.size(); ++i) values[i] = groups[i].value;
    FastRandomContext rng;

    for (int trial = 0; trial < KNAPSACK_TRIALS && best_total != target; ++trial) {
        std::fill(included.begin(), included.end(), false);
        CAmount total = 0;
        bool reached_target = false;
        for (int pass = 0; pass < 2 && !reached_target; ++pass) {
            for (size_t i = 0; i < values.size(); ++i) {
                // First pass: a random half; second pass: everything the first left out.
                if (pass == 0 ? !rng.randbit() : included[i]) continue;
                total += values[i];
                included[i] = true;
                if (total >= target) {
                    reached_target = true;
                    if (total < best_total) {
                        best_total = total;
                        best_flags = included;
                    }
                    total -= values[i];
                    included[i] = false;
                }
            }
        }
    }
}

bool SelectCoinsKnapsack(const CAmount& target_value, std::vector<OutputGroup>& groups,
                         std::set<CInputCoin>& out_set, CAmount& value_ret)
{
    out_set.clear();
    value_ret = 0;

    {
        FastRandomContext rng;
        ShuffleRange(groups.begin(), groups.end(), rng);
    }

    std::vector<OutputGroup> applicable;
    CAmount total_lower = 0;
    std::optional<OutputGroup> lowest_larger;
    for (const OutputGroup& group : groups) {
        if (group.value == target_value) {
            InsertCoins(group, out_set);
            value_ret += group.value;
            return true;
        } else if (group.value < target_value + MINIMUM_CHANGE) {
            applicable.push_back(group);
            total_lower += group.value;
        } else if (!lowest_larger || group.value < lowest_larger->value) {
            lowest_larger = group;
        }
    }

    if (total_lower == target_value) {
        for (const OutputGroup& group : applicable) {
            InsertCoins(group, out_set);
            value_ret += group.value;
        }
        return true;
    }

    if (total_lower < target_value) {
        if (!lowest_larger) return false;
        InsertCoins(*lowest_larger, out_set);
        value_ret += lowest_larger->value;
        return true;
    }

    std::sort(applicable.begin(), applicable.end(), DescendingByEffectiveValue());
    std::vector<char> best_flags;
    CAmount best_total{0};
    StochasticSubsetSearch(applicable, total_lower, target_value, best_flags, best_total);
    if (best_total != target_value && total_lower >= target_value + MINIMUM_CHANGE) {
        StochasticSubsetSearch(applicable, total_lower, target_value + MINIMUM_CHANGE, best_flags, best_total);
    }

    if (lowest_larger && ((best_total != target_value && best_total < target_value + MINIMUM_CHANGE) ||
                          lowest_larger->value <= best_total)) {
        InsertCoins(*lowest_larger, out_set);
        value_ret += lowest_larger->value;
        return true;
    }

    const bool log = IsLogCategoryOn(RADuz::SELECTCOINS);
    if (log) LogCategoryFormatted(RADuz::SELECTCOINS, "SelectCoins() best subset: ");
    for (size_t i = 0; i < applicable.size(); ++i) {
        if (!best_flags[i]) continue;
        InsertCoins(applicable[i], out_set);
        value_ret += applicable[i].value;
        if (log) LogCategoryFormatted(RADuz::SELECTCOINS, "%s ", FormatCoinAmount(applicable[i].value));
    }
    if (log) LogCategoryFormatted(RADuz::SELECTCOINS, "total %s\n", FormatCoinAmount(best_total));
    return true;
}

} // namespace wallet
