#include <wallet/coinselection.h>

#include <logging.h>
#include <random.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <wallet/fresh_random.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

namespace wallet {

namespace {

const CTxOut& CheckedOutput(const CTransactionRef& tx, unsigned int i)
{
    if (!tx) throw std::invalid_argument("tx should not be null");
    if (i >= tx->vout.size()) throw std::out_of_range("The output index is out of range");
    return tx->vout[i];
}

const mw::Coin& CheckedCoin(const std::shared_ptr<const mw::Coin>& coin)
{
    if (!coin) throw std::invalid_argument("coin should not be null");
    return *coin;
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

CInputCoin::CInputCoin(const mw::Coin& coin) : CInputCoin(std::make_shared<const mw::Coin>(coin)) {}

CInputCoin::CInputCoin(std::shared_ptr<const mw::Coin> coin)
    : effective_value{CheckedCoin(coin).amount}, input_bytes{0}, output{std::move(coin)},
      index{std::get<std::shared_ptr<const mw::Coin>>(output)->output_id}
{
}

CAmount CInputCoin::GetCoinValue() const noexcept
{
    if (const CTxOut* txout = std::get_if<CTxOut>(&output)) return txout->nValue;
    return GetMWEBCoin().amount;
}

void OutputGroup::AddCoin(const CInputCoin& coin, int32_t depth, bool from_me, uint64_t ancestors, uint64_t descendants)
{
    AddCoin(CInputCoin(coin), depth, from_me, ancestors, descendants);
}

void OutputGroup::AddCoin(CInputCoin&& coin, int32_t depth, bool from_me, uint64_t ancestors, uint64_t descendants)
{
    AddSums(from_me, coin.GetCoinValue(), depth, ancestors, descendants, coin.effective_value, coin.input_fee,
            coin.long_term_input_fee);
    coins.push_back(std::move(coin));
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

bool SelectGroupsBnB(std::vector<const OutputGroup*>& utxo_pool, const CAmount& target_value, const CAmount& cost_of_change,
                     std::vector<const OutputGroup*>& chosen, CAmount& value_ret, CAmount not_input_fees)
{
    chosen.clear();
    const CAmount actual_target = not_input_fees + target_value;
    // A pool that cannot reach the target is left in its order.
    CAmount available = 0;
    for (const OutputGroup* group : utxo_pool) {
        Assert(group->effective_value > 0);
        available += group->effective_value;
    }
    if (available < actual_target) return false;
    std::sort(utxo_pool.begin(), utxo_pool.end(), [](const OutputGroup* a, const OutputGroup* b) { return DescendingByEffectiveValue()(*a, *b); });
    std::vector<CAmount> values;
    values.reserve(utxo_pool.size());
    for (const OutputGroup* group : utxo_pool) values.push_back(group->effective_value);
    std::vector<uint32_t> positions;
    if (!SelectValuesBnB(values, [&](size_t i) { return BnBFees::Of(*utxo_pool[i]); }, actual_target, cost_of_change, positions)) return false;
    value_ret = 0;
    for (const uint32_t i : positions) {
        chosen.push_back(utxo_pool[i]);
        value_ret += utxo_pool[i]->value;
    }
    return true;
}

bool SelectValuesBnB(const std::vector<CAmount>& values, const std::function<BnBFees(size_t)>& fees_of, CAmount actual_target,
                     CAmount cost_of_change, std::vector<uint32_t>& chosen)
{
    chosen.clear();
    const size_t pool_size = values.size();
    // Group i repeats its predecessor when both have the same effective value and fees: the search does not
    // include it once it has left the predecessor out.
    const auto repeats_predecessor = [&](size_t i) {
        return i > 0 && values[i] == values[i - 1] && fees_of(i).input_fees == fees_of(i - 1).input_fees;
    };
    // For each position (and one past the last): the effective values of the groups before it, and how many of
    // those repeat their predecessor.
    std::vector<CAmount> value_before(pool_size + 1);
    std::vector<uint32_t> repeats_before(pool_size + 1);
    CAmount pool_value = 0;
    uint32_t repeats = 0;
    for (size_t i = 0; i < pool_size; ++i) {
        Assert(values[i] > 0);
        value_before[i] = pool_value;
        repeats_before[i] = repeats;
        pool_value += values[i];
        repeats += repeats_predecessor(i);
    }
    value_before[pool_size] = pool_value;
    repeats_before[pool_size] = repeats;
    if (pool_value < actual_target) return false;

    CAmount curr_value = 0;
    CAmount curr_waste = 0;
    CAmount best_waste = MAX_MONEY;
    // The groups decided so far, in pool order, as the positions included (a stack, each with the waste it added)
    // and their count: a group below depth and not in the stack is left out.
    std::vector<std::pair<uint32_t, CAmount>> included;
    size_t depth = 0;
    std::vector<std::pair<uint32_t, CAmount>> best_included;
    bool found = false;
    // Waste pruning is sound only while adding a group cannot lower the waste.
    const bool fees_above_long_term = pool_size > 0 && fees_of(0).waste > 0;

    for (size_t step = 0; step < BNB_TOTAL_TRIES; ++step) {
        // What the groups not yet decided could add.
        const CAmount curr_available_value = pool_value - value_before[depth];
        bool backtrack = false;
        if (curr_value + curr_available_value < actual_target || curr_value > actual_target + cost_of_change ||
            (curr_waste > best_waste && fees_above_long_term)) {
            backtrack = true;
        } else if (curr_value >= actual_target) {
            const CAmount waste = curr_waste + (curr_value - actual_target);
            if (waste <= best_waste) {
                best_included = included;
                found = true;
                best_waste = waste;
                if (best_waste == 0) break;
            }
            backtrack = true;
        }

        if (backtrack) {
            // Back to the last group included, giving back what the groups left out after it would have added.
            depth = included.empty() ? 0 : size_t(included.back().first) + 1;
            if (included.empty()) break;
            // It is left out now.
            curr_value -= values[included.back().first];
            curr_waste -= included.back().second;
            included.pop_back();
        } else {
            const size_t pos = depth;
            const bool previous_left_out = pos > 0 && (included.empty() || included.back().first != pos - 1);
            // Including it would repeat the branch that included its equal predecessor.
            const bool repeats_left_out = previous_left_out && repeats_predecessor(pos);
            if (curr_value + values[pos] > actual_target + cost_of_change) {
                // A run of groups each of which, included, would exceed the window: the search includes each and
                // leaves it out again (two steps), or skips one repeating its predecessor (one step), changing
                // nothing but the depth. A group of the run is worth more than the window's room, so the groups
                // from it on keep the target within reach: the run ends only before the first group that fits, or
                // at the pool's end, found by halving as the values descend.
                const CAmount fits = actual_target + cost_of_change - curr_value;
                const size_t end = size_t(
                    std::partition_point(values.begin() + pos, values.end(), [&](CAmount value) { return value > fits; }) - values.begin());
                const size_t steps = 2 * (end - pos) - (repeats_left_out ? 1 : 0) - (repeats_before[end] - repeats_before[pos + 1]);
                if (step + steps >= BNB_TOTAL_TRIES) break;
                step += steps - 1;
                depth = end;
                continue;
            }
            ++depth;
            if (!repeats_left_out) {
                const CAmount waste = fees_of(pos).waste;
                included.emplace_back(uint32_t(pos), waste);
                curr_value += values[pos];
                curr_waste += waste;
            }
        }
    }

    if (!found || pool_size == 0) return false;
    for (const auto& [position, waste] : best_included) chosen.push_back(position);
    return true;
}

bool SelectCoinsBnB(std::vector<const OutputGroup*>& utxo_pool, const CAmount& target_value, const CAmount& cost_of_change,
                    std::set<CInputCoin>& out_set, CAmount& value_ret, CAmount not_input_fees)
{
    out_set.clear();
    std::vector<const OutputGroup*> chosen;
    if (!SelectGroupsBnB(utxo_pool, target_value, cost_of_change, chosen, value_ret, not_input_fees)) return false;
    for (const OutputGroup* group : chosen) InsertCoins(*group, out_set);
    return true;
}

namespace {

std::vector<const OutputGroup*> PointersTo(const std::vector<OutputGroup>& groups)
{
    std::vector<const OutputGroup*> pointers;
    pointers.reserve(groups.size());
    for (const OutputGroup& group : groups) pointers.push_back(&group);
    return pointers;
}

/** Puts groups in the order the solver left the pointers to them in. */
void Reorder(std::vector<OutputGroup>& groups, const std::vector<const OutputGroup*>& order)
{
    std::vector<OutputGroup> reordered;
    reordered.reserve(groups.size());
    for (const OutputGroup* group : order) reordered.push_back(std::move(*const_cast<OutputGroup*>(group)));
    groups = std::move(reordered);
}

} // namespace

bool SelectCoinsBnB(std::vector<OutputGroup>& utxo_pool, const CAmount& target_value, const CAmount& cost_of_change,
                    std::set<CInputCoin>& out_set, CAmount& value_ret, CAmount not_input_fees)
{
    std::vector<const OutputGroup*> pool = PointersTo(utxo_pool);
    const bool found = SelectCoinsBnB(pool, target_value, cost_of_change, out_set, value_ret, not_input_fees);
    Reorder(utxo_pool, pool);
    return found;
}

// Knapsack: random trials per subset search.
static constexpr int KNAPSACK_TRIALS = 1000;

namespace {

/**
 * The bits FastRandomContext::randbit() would return one by one, taken many at a time (the first in the lowest bit),
 * from the words of a context or of a FreshRandomStream over one.
 */
template <typename Words>
class RandomBitStream
{
public:
    explicit RandomBitStream(Words& rng) : m_rng(rng) {}

    //! The next count (1 to 64) bits.
    uint64_t Take(int count)
    {
        uint64_t bits;
        if (m_left >= count) {
            bits = m_word;
            m_word = count == 64 ? 0 : m_word >> count;
            m_left -= count;
        } else {
            // randbit() draws a new word only once the last one is used up.
            const uint64_t next = m_rng.Draw64();
            const int from_next = count - m_left;
            bits = m_left == 0 ? next : m_word | (next << m_left);
            m_word = from_next == 64 ? 0 : next >> from_next;
            m_left = 64 - from_next;
        }
        return count == 64 ? bits : bits & ((uint64_t{1} << count) - 1);
    }

    static constexpr bool SEEKABLE = false;

private:
    Words& m_rng;
    uint64_t m_word{0};
    int m_left{0};
};

/** The same bits from a FreshRandomStream, which can also be read ahead of the next and passed over. */
template <>
class RandomBitStream<FreshRandomStream>
{
public:
    explicit RandomBitStream(FreshRandomStream& rng) : m_rng(rng), m_first_word(rng.NextWord()), m_pos(64 * m_first_word) {}
    //! The stream's words up to the last bit taken are used up, as taking them one by one uses them.
    ~RandomBitStream() { m_rng.SkipWords((m_pos + 63) / 64 - m_first_word); }
    RandomBitStream(const RandomBitStream&) = delete;
    RandomBitStream& operator=(const RandomBitStream&) = delete;

    //! The next count (1 to 64) bits.
    uint64_t Take(int count)
    {
        const uint64_t bits = Peek(0, count);
        m_pos += uint64_t(count);
        return bits;
    }
    //! The count (1 to 64) bits that follow the next ahead bits, leaving them to be taken.
    uint64_t Peek(uint64_t ahead, int count)
    {
        const uint64_t pos = m_pos + ahead;
        const int shift = int(pos % 64);
        uint64_t bits = m_rng.WordAt(pos / 64) >> shift;
        if (shift != 0 && shift + count > 64) bits |= m_rng.WordAt(pos / 64 + 1) << (64 - shift);
        return count == 64 ? bits : bits & ((uint64_t{1} << count) - 1);
    }
    //! Passes over the next count bits.
    void Skip(uint64_t count) { m_pos += count; }

    static constexpr bool SEEKABLE = true;

private:
    FreshRandomStream& m_rng;
    const uint64_t m_first_word;
    uint64_t m_pos;
};

int LowestBit(uint64_t word) { return __builtin_ctzll(word); }

/** The subset search over the groups' values, side by side: the trials walk them many times over. */
template <typename Words>
void SubsetSearchOverValues(const std::vector<CAmount>& values, const CAmount& total_lower, const CAmount& target,
                            std::vector<char>& best_flags, CAmount& best_total, Words& rng)
{
    const size_t count = values.size();
    const size_t words = (count + 63) / 64;
    const auto word_size = [&](size_t w) { return static_cast<int>(std::min<size_t>(64, count - 64 * w)); };
    const auto word_mask = [&](size_t w) { return word_size(w) == 64 ? ~uint64_t{0} : (uint64_t{1} << word_size(w)) - 1; };
    // Membership as bit sets, so that a trial visits only the groups it adds.
    std::vector<uint64_t> best(words);
    for (size_t w = 0; w < words; ++w) best[w] = word_mask(w);
    best_total = total_lower;
    std::vector<uint64_t> included(words);
    std::vector<uint64_t> rest(words);
    RandomBitStream<Words> random_bits(rng);
    // Over values from the highest, a group that reaches the target is followed by a run of groups that do too
    // (the total does not change while each is taken out again): the run is settled at once.
    const bool descending = std::is_sorted(values.begin(), values.end(), std::greater<CAmount>());
    const auto bits_from = [](int bit) { return bit >= 64 ? uint64_t{0} : ~uint64_t{0} << bit; };

    for (int trial = 0; trial < KNAPSACK_TRIALS && best_total != target; ++trial) {
        std::fill(included.begin(), included.end(), 0);
        CAmount total = 0;
        bool reached_target = false;
        for (int pass = 0; pass < 2 && !reached_target; ++pass) {
            for (size_t w = 0; w < words; ++w) {
                if (pass == 0 && descending && total + values.back() >= target) {
                    // Every group left reaches the target alone: the total no longer changes, and of the rest of
                    // the half the trial may only take its lowest value, at the first group of that value. A stream
                    // that reads ahead reads only the words that tell which group that is.
                    const auto rest_word = [&](size_t u) {
                        if constexpr (RandomBitStream<Words>::SEEKABLE) {
                            return random_bits.Peek(64 * (u - w), word_size(u));
                        } else {
                            return rest[u];
                        }
                    };
                    if constexpr (!RandomBitStream<Words>::SEEKABLE) {
                        for (size_t u = w; u < words; ++u) rest[u] = random_bits.Take(word_size(u));
                    }
                    size_t last_word = words;
                    uint64_t last_bits = 0;
                    for (size_t u = words; u-- > w;) {
                        last_bits = rest_word(u);
                        if (last_bits != 0) {
                            last_word = u;
                            break;
                        }
                    }
                    if (last_word != words) {
                        reached_target = true;
                        const size_t last = 64 * last_word + size_t(63 - __builtin_clzll(last_bits));
                        const CAmount lowest = values[last];
                        if (total + lowest < best_total) {
                            const size_t first_equal = size_t(std::partition_point(values.begin(), values.begin() + std::ptrdiff_t(last),
                                                                                   [lowest](CAmount v) { return v > lowest; }) -
                                                              values.begin());
                            size_t u = std::max(w, first_equal / 64);
                            uint64_t from = rest_word(u) & (u == first_equal / 64 ? bits_from(int(first_equal % 64)) : ~uint64_t{0});
                            while (from == 0) from = rest_word(++u);
                            best_total = total + lowest;
                            best = included;
                            best[u] |= uint64_t{1} << LowestBit(from);
                        }
                    }
                    if constexpr (RandomBitStream<Words>::SEEKABLE) random_bits.Skip(uint64_t(count) - 64 * w);
                    break;
                }
                // First pass: a random half; second pass: everything the first left out.
                uint64_t candidates = pass == 0 ? random_bits.Take(word_size(w)) : ~included[w] & word_mask(w);
                const CAmount* const word_values = values.data() + 64 * w;
                while (candidates != 0) {
                    const int bit = LowestBit(candidates);
                    const uint64_t flag = uint64_t{1} << bit;
                    const CAmount value = word_values[bit];
                    if (total + value < target) {
                        candidates &= candidates - 1;
                        total += value;
                        included[w] |= flag;
                        continue;
                    }
                    reached_target = true;
                    if (!descending) {
                        candidates &= candidates - 1;
                        if (total + value < best_total) {
                            best_total = total + value;
                            best = included;
                            best[w] |= flag;
                        }
                        continue;
                    }
                    // The run: the candidates up to the last group of the word at or above what the target lacks.
                    // Its lowest total comes from its last group, taken at the first group of that value.
                    const CAmount lacking = target - total;
                    const CAmount* const run_end = std::partition_point(word_values + bit, word_values + word_size(w),
                                                                        [lacking](CAmount v) { return v >= lacking; });
                    const uint64_t run = candidates & ~bits_from(int(run_end - word_values));
                    candidates &= ~run;
                    const int last = 63 - __builtin_clzll(run);
                    const CAmount lowest = word_values[last];
                    if (total + lowest < best_total) {
                        const CAmount* const first_equal = std::partition_point(word_values + bit, word_values + last,
                                                                                [lowest](CAmount v) { return v > lowest; });
                        best_total = total + lowest;
                        best = included;
                        best[w] |= uint64_t{1} << LowestBit(run & bits_from(int(first_equal - word_values)));
                    }
                }
            }
        }
    }

    best_flags.assign(count, false);
    for (size_t i = 0; i < count; ++i) best_flags[i] = (best[i / 64] >> (i % 64)) & 1;
}

std::vector<CAmount> ValuesOf(const std::vector<OutputGroup>& groups)
{
    std::vector<CAmount> values;
    values.reserve(groups.size());
    for (const OutputGroup& group : groups) values.push_back(group.value);
    return values;
}

} // namespace

void StochasticSubsetSearch(const std::vector<OutputGroup>& groups, const CAmount& total_lower,
                            const CAmount& target, std::vector<char>& best_flags, CAmount& best_total)
{
    FreshRandomStream words;
    SubsetSearchOverValues(ValuesOf(groups), total_lower, target, best_flags, best_total, words);
}

void StochasticSubsetSearch(const std::vector<OutputGroup>& groups, const CAmount& total_lower,
                            const CAmount& target, std::vector<char>& best_flags, CAmount& best_total,
                            FastRandomContext& rng)
{
    SubsetSearchOverValues(ValuesOf(groups), total_lower, target, best_flags, best_total, rng);
}

void StochasticSubsetSearch(const std::vector<OutputGroup>& groups, const CAmount& total_lower,
                            const CAmount& target, std::vector<char>& best_flags, CAmount& best_total,
                            const uint256& seed)
{
    FreshRandomStream words(seed);
    SubsetSearchOverValues(ValuesOf(groups), total_lower, target, best_flags, best_total, words);
}

bool SelectCoinsKnapsack(const CAmount& target_value, std::vector<OutputGroup>& groups,
                         std::set<CInputCoin>& out_set, CAmount& value_ret)
{
    std::vector<const OutputGroup*> pool = PointersTo(groups);
    const bool found = SelectCoinsKnapsack(target_value, pool, out_set, value_ret);
    Reorder(groups, pool);
    return found;
}

bool SelectCoinsKnapsack(const CAmount& target_value, std::vector<const OutputGroup*>& groups,
                         std::set<CInputCoin>& out_set, CAmount& value_ret)
{
    out_set.clear();
    std::vector<const OutputGroup*> chosen;
    const bool found = SelectGroupsKnapsack(target_value, groups, chosen, value_ret);
    for (const OutputGroup* group : chosen) InsertCoins(*group, out_set);
    return found;
}

bool SelectGroupsKnapsack(const CAmount& target_value, std::vector<const OutputGroup*>& groups,
                          std::vector<const OutputGroup*>& chosen, CAmount& value_ret)
{
    chosen.clear();
    value_ret = 0;

    {
        FreshRandomStream draws;
        ShuffleRange(groups.begin(), groups.end(), draws);
    }

    std::vector<const OutputGroup*> applicable;
    CAmount total_lower = 0;
    const OutputGroup* lowest_larger = nullptr;
    for (const OutputGroup* pointer : groups) {
        const OutputGroup& group = *pointer;
        if (group.value == target_value) {
            chosen.push_back(pointer);
            value_ret += group.value;
            return true;
        } else if (group.value < target_value + MINIMUM_CHANGE) {
            applicable.push_back(pointer);
            total_lower += group.value;
        } else if (!lowest_larger || group.value < lowest_larger->value) {
            lowest_larger = pointer;
        }
    }

    if (total_lower == target_value) {
        for (const OutputGroup* group : applicable) {
            chosen.push_back(group);
            value_ret += group->value;
        }
        return true;
    }

    if (total_lower < target_value) {
        if (!lowest_larger) return false;
        chosen.push_back(lowest_larger);
        value_ret += lowest_larger->value;
        return true;
    }

    std::sort(applicable.begin(), applicable.end(),
              [](const OutputGroup* a, const OutputGroup* b) { return DescendingByEffectiveValue()(*a, *b); });
    std::vector<CAmount> values;
    values.reserve(applicable.size());
    for (const OutputGroup* group : applicable) values.push_back(group->value);
    std::vector<char> best_flags;
    CAmount best_total{0};
    {
        FreshRandomStream words;
        SubsetSearchOverValues(values, total_lower, target_value, best_flags, best_total, words);
    }
    if (best_total != target_value && total_lower >= target_value + MINIMUM_CHANGE) {
        FreshRandomStream words;
        SubsetSearchOverValues(values, total_lower, target_value + MINIMUM_CHANGE, best_flags, best_total, words);
    }

    if (lowest_larger && ((best_total != target_value && best_total < target_value + MINIMUM_CHANGE) ||
                          lowest_larger->value <= best_total)) {
        chosen.push_back(lowest_larger);
        value_ret += lowest_larger->value;
        return true;
    }

    const bool log = IsLogCategoryOn(RADuz::SELECTCOINS);
    if (log) LogCategoryFormatted(RADuz::SELECTCOINS, "SelectCoins() best subset: ");
    for (size_t i = 0; i < applicable.size(); ++i) {
        if (!best_flags[i]) continue;
        chosen.push_back(applicable[i]);
        value_ret += applicable[i]->value;
        if (log) LogCategoryFormatted(RADuz::SELECTCOINS, "%s ", FormatCoinAmount(applicable[i]->value));
    }
    if (log) LogCategoryFormatted(RADuz::SELECTCOINS, "total %s\n", FormatCoinAmount(best_total));
    return true;
}

} // namespace wallet
