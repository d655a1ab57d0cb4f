// The two coin-selection solvers on 10,000 groups, each against its Raw twin:
// the same search written as a bare loop over plain amounts, doing the same
// adds and compares in the same order with the same number of random draws.
// Compare CoinSelectionBnB with CoinSelectionBnBRaw and CoinSelectionKnapsack
// with CoinSelectionKnapsackRaw of the same run.
//
// BnB: even effective values and an odd target with no change window, so no
// selection ever fits and the search runs its full 100,000 steps. Each
// iteration sorts a fresh copy of the shuffled pool (copying is not timed).
// Knapsack: every group is below the target plus the minimum change and the
// target is odd among even values, so both subset searches run all 1000
// trials.
#include <amount.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <random.h>
#include <wallet/coinselection.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

using namespace wallet;

namespace {

// Builds two fixed pools of single-coin groups and times a wallet solver and a bare loop on each.
// BnBPool and KnapsackGroups create their pool on the first call and hand out const references, so
// the benchmarks work on copies and both members of a pair see the same amounts and target. The
// branch-and-bound pair runs through TimeEach, which reports just the search, and afterwards
// checks that the search ended without a selection. The knapsack pair uses the library's own
// timing for the whole loop body.
constexpr size_t GROUPS = 10000;
constexpr int32_t INPUT_BYTES = 148;
// Fee rates are per 1000 bytes, so a 148-byte input costs 296 here and 148 at the long-term rate,
// which leaves each priced group a positive waste of 148.
const CFeeRate EFFECTIVE_RATE(2000);
const CFeeRate LONG_TERM_RATE(1000);

/** One single-coin group per value, in the order given. */
std::vector<OutputGroup> MakeGroups(const std::vector<CAmount>& values, bool priced)
{
    CMutableTransaction mtx;
    // One transaction carries all the amounts, and coin i below spends output i, so the coins have
    // distinct outpoints even where two amounts are equal.
    for (CAmount v : values) mtx.vout.emplace_back(v, CScript() << OP_TRUE);
    const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
    std::vector<OutputGroup> groups;
    groups.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        CInputCoin coin(tx, uint32_t(i));
        coin.input_bytes = INPUT_BYTES;
        groups.emplace_back(coin, 6, true, 0, 0);
        // Unpriced groups skip the fee step; the knapsack pair compares plain amounts.
        if (priced) groups.back().ApplyFeeRates(EFFECTIVE_RATE, LONG_TERM_RATE);
    }
    return groups;
}

/** GROUPS distinct-looking even amounts in random order (fixed seed). */
std::vector<CAmount> EvenValues(CAmount offset)
{
    // The seed is the same on each call, so two calls with different offsets return the same
    // amounts shifted by the difference.
    FastRandomContext rng(uint256::ONE);
    std::vector<CAmount> values(GROUPS);
    // Draws run from 0 to 4,999,999, giving even numbers from 2 to 10,000,000 before the offset.
    // The result is even only if the offset is. Repeated amounts are possible, as nothing removes
    // them.
    for (CAmount& v : values) v = offset + 2 * CAmount(1 + rng.randrange(5000000));
    return values;
}

// Reports the time of run alone through SetIterationTime, so a benchmark that uses this has to be
// registered with UseManualTime. As run is a template parameter, the timed call does not pass
// through std::function as prepare does.
template <typename F>
void TimeEach(benchmark::State& state, const std::function<void()>& prepare, F&& run)
{
    for (auto _ : state) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        run();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

// --- branch and bound ---------------------------------------------------------

struct BnBInput {
    std::vector<OutputGroup> pool;
    CAmount target;
};

const BnBInput& BnBPool()
{
    static const BnBInput input = [] {
        BnBInput in;
        // The input fee is even, so effective values stay even.
        const CAmount fee = EFFECTIVE_RATE.GetFee(INPUT_BYTES);
        if (fee % 2 != 0) throw std::logic_error("odd input fee");
        // The fee added to each amount comes off again in the effective value: a draw of 0 gives
        // an amount of 298 and an effective value of 2.
        in.pool = MakeGroups(EvenValues(fee), true);
        CAmount total = 0;
        for (const OutputGroup& g : in.pool) total += g.effective_value;
        // Setting the lowest bit makes the target odd: a total of 20 gives 10, then 11. No sum of
        // even values equals it, and with no change window nothing else would be accepted.
        in.target = (total / 2) | 1;
        return in;
    }();
    return input;
}

void CoinSelectionBnB(benchmark::State& state)
{
    const BnBInput& in = BnBPool();
    std::vector<OutputGroup> pool;
    std::set<CInputCoin> out;
    CAmount value_ret = 0;
    bool found = true;
    // The refill restores the unsorted order before each timed search.
    TimeEach(state, [&] { pool = in.pool; }, [&] { found = SelectCoinsBnB(pool, in.target, 0, out, value_ret, 0); });
    if (found) state.SkipWithError("a selection was found; the search did not run its full length");
}

/** The same walk over plain arrays: effective values, input fees and waste per group. */
size_t RawBnB(std::vector<CAmount>& eff, std::vector<CAmount>& fees, std::vector<CAmount>& waste_of, CAmount target,
              CAmount cost_of_change, std::vector<bool>& best_selection)
{
    // Sum of the groups not yet decided. Together with the chosen value it bounds what a branch
    // can still reach.
    CAmount available = 0;
    for (CAmount v : eff) available += v;
    // Returning 0 steps lets the caller tell this early exit from a full walk.
    if (available < target) return 0;
    // Sort the three columns together by effective value, descending.
    std::vector<uint32_t> order(eff.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting indices keeps a group's three numbers together: values 4, 10, 6 give the order 1, 2,
    // 0 and the column 10, 6, 4.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return eff[a] > eff[b]; });
    std::vector<CAmount> e(eff.size()), f(eff.size()), w(eff.size());
    for (size_t i = 0; i < order.size(); ++i) {
        e[i] = eff[order[i]];
        f[i] = fees[order[i]];
        w[i] = waste_of[order[i]];
    }

    CAmount value = 0, waste = 0, best_waste = MAX_MONEY;
    // Holds one decision per group from the front, true for included. Its size is the depth of the
    // walk and the index of the next group to decide.
    std::vector<bool> sel;
    sel.reserve(e.size());
    // Cutting a branch on waste is sound only while adding a group raises the waste. With negative
    // waste a deeper selection could still improve, so the cut is turned off. The empty test
    // protects w[0].
    const bool prune_waste = !e.empty() && w[0] > 0;
    size_t steps = 0;
    for (; steps < 100000; ++steps) {
        bool back = false;
        // A branch ends when the rest cannot reach the target, when it overshoots the window, or
        // when its waste is already worse. With 10, 6, 4 and target 11, taking 10 and 6 gives 16,
        // which overshoots, so 6 is dropped and 4 is tried.
        if (value + available < target || value > target + cost_of_change || (waste > best_waste && prune_waste)) {
            back = true;
        } else if (value >= target) {
            const CAmount total_waste = waste + (value - target);
            if (total_waste <= best_waste) {
                best_selection = sel;
                // Groups not reached by this branch are padded as left out.
                best_selection.resize(e.size());
                best_waste = total_waste;
                if (best_waste == 0) break;
            }
            back = true;
        }
        if (back) {
            // Drops trailing omitted groups and returns their values to the undecided sum. After
            // pop_back, sel.size() is the index of the group just removed.
            while (!sel.empty() && !sel.back()) {
                sel.pop_back();
                available += e[sel.size()];
            }
            // No included group is left to flip, so the whole tree has been walked.
            if (sel.empty()) break;
            // The last included group becomes omitted. It stays decided, so its value leaves the
            // selection but does not return to available.
            sel.back() = false;
            value -= e[sel.size() - 1];
            waste -= w[sel.size() - 1];
        } else {
            const size_t pos = sel.size();
            available -= e[pos];
            // If an equal group just before was omitted, including this one would repeat
            // combinations already tried. For two groups of 6, omitting the first means omitting
            // the second too.
            if (!sel.empty() && !sel.back() && e[pos] == e[pos - 1] && f[pos] == f[pos - 1]) {
                sel.push_back(false);
            } else {
                sel.push_back(true);
                value += e[pos];
                waste += w[pos];
            }
        }
    }
    return steps;
}

void CoinSelectionBnBRaw(benchmark::State& state)
{
    const BnBInput& in = BnBPool();
    std::vector<CAmount> eff0, fees0, waste0;
    for (const OutputGroup& g : in.pool) {
        eff0.push_back(g.effective_value);
        fees0.push_back(g.input_fees);
        waste0.push_back(g.input_fees - g.long_term_input_fees);
    }
    std::vector<CAmount> eff, fees, waste;
    std::vector<bool> best;
    size_t steps = 0;
    // best is cleared as well, so that the check after the loop sees the last search's result.
    TimeEach(
        state, [&] { eff = eff0, fees = fees0, waste = waste0, best.clear(); },
        [&] { steps = RawBnB(eff, fees, waste, in.target, 0, best); });
    if (steps != 100000 || !best.empty()) state.SkipWithError("the raw search did not run its full length");
}

// --- knapsack -------------------------------------------------------------------

struct KnapsackInput {
    std::vector<OutputGroup> groups;
    std::vector<CAmount> values;
    CAmount target;
};

const KnapsackInput& KnapsackGroups()
{
    static const KnapsackInput input = [] {
        KnapsackInput in;
        in.values = EvenValues(0);
        in.groups = MakeGroups(in.values, false);
        CAmount total = 0;
        for (CAmount v : in.values) total += v;
        // Large enough that every group is below target + MINIMUM_CHANGE.
        in.target = (total / 4) | 1;
        return in;
    }();
    return input;
}

void CoinSelectionKnapsack(benchmark::State& state)
{
    const KnapsackInput& in = KnapsackGroups();
    std::vector<OutputGroup> groups = in.groups;
    std::set<CInputCoin> out;
    CAmount value_ret = 0;
    for (auto _ : state) {
        if (!SelectCoinsKnapsack(in.target, groups, out, value_ret)) state.SkipWithError("no selection");
        benchmark::DoNotOptimize(value_ret);
    }
}

// Looks for the smallest subset sum that is not below target. It starts from taking everything, so
// total_lower must be the sum of values, and best holds one flag per value.
void RawSubsetSearch(const std::vector<CAmount>& values, CAmount total_lower, CAmount target, std::vector<char>& best,
                     CAmount& best_total)
{
    best.assign(values.size(), true);
    best_total = total_lower;
    std::vector<char> included(values.size());
    FastRandomContext rng;
    for (int trial = 0; trial < 1000 && best_total != target; ++trial) {
        std::fill(included.begin(), included.end(), false);
        CAmount total = 0;
        bool reached = false;
        // The first pass takes each value on a coin flip; the second, run only if the target was
        // not reached, adds those left out.
        for (int pass = 0; pass < 2 && !reached; ++pass) {
            for (size_t i = 0; i < values.size(); ++i) {
                if (pass == 0 ? !rng.randbit() : included[i]) continue;
                total += values[i];
                included[i] = true;
                // After a hit the value is taken out again so that a later, smaller one may land
                // closer. With 8, 6, 4 and target 9, picking 8 and 4 records 12 and goes on from
                // 8.
                if (total >= target) {
                    reached = true;
                    if (total < best_total) {
                        best_total = total;
                        // Copied before the flag is reset below, so the recorded subset includes
                        // the value that reached the target.
                        best = included;
                    }
                    total -= values[i];
                    included[i] = false;
                }
            }
        }
    }
}

void CoinSelectionKnapsackRaw(benchmark::State& state)
{
    const KnapsackInput& in = KnapsackGroups();
    std::vector<CAmount> values = in.values;
    std::vector<CAmount> applicable;
    std::vector<char> best;
    for (auto _ : state) {
        {
            FastRandomContext rng;
            ShuffleRange(values.begin(), values.end(), rng);
        }
        applicable.clear();
        CAmount total_lower = 0;
        for (CAmount v : values) {
            if (v < in.target + MINIMUM_CHANGE) {
                applicable.push_back(v);
                total_lower += v;
            }
        }
        // Descending order lets the small amounts come last and close the remaining gap.
        std::sort(applicable.begin(), applicable.end(), std::greater<CAmount>());
        CAmount best_total = 0;
        RawSubsetSearch(applicable, total_lower, in.target, best, best_total);
        // Without an exact match, a second search aims for a sum that leaves at least
        // MINIMUM_CHANGE over, provided the amounts can cover it. It replaces the first result.
        if (best_total != in.target && total_lower >= in.target + MINIMUM_CHANGE) {
            RawSubsetSearch(applicable, total_lower, in.target + MINIMUM_CHANGE, best, best_total);
        }
        CAmount value_ret = 0;
        for (size_t i = 0; i < applicable.size(); ++i) {
            if (best[i]) value_ret += applicable[i];
        }
        benchmark::DoNotOptimize(value_ret);
    }
}

} // namespace

BENCHMARK(CoinSelectionBnB)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(CoinSelectionBnBRaw)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(CoinSelectionKnapsack)->Unit(benchmark::kMillisecond);
BENCHMARK(CoinSelectionKnapsackRaw)->Unit(benchmark::kMillisecond);
