// Coin selection rounds: the coins fixed by the coin control first, then the
// remaining coins grouped and offered in rounds of ever looser eligibility
// until one of the solvers covers the amount.
#include <wallet/wallet.h>

#include <interfaces/chain.h>
#include <mw/models/wallet/Coin.h>
#include <random.h>
#include <script/standard.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/fees.h>
#include <wallet/list_edits.h>
#include <wallet/coinselection.h>
#include <wallet/fresh_random.h>
#include <wallet/mweb_wallet.h>
#include <wallet/outputcoin.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/selection_params.h>
#include <wallet/transaction.h>
#include <wallet/wallet_create.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <string_view>
#include <unordered_map>

namespace wallet {

namespace {

CoinKindFilter KindFilter(InputKind kind)
{
    switch (kind) {
    case InputKind::MWEB_ONLY: return MWEB_ONLY;
    case InputKind::CANONICAL_ONLY: return TRANSPARENT_ONLY;
    case InputKind::ANY: break;
    }
    return ANY_KIND;
}

/** Each group at the two rates, without its coins of no positive effective value. */
void PriceGroups(const std::vector<OutputGroup>& groups, CFeeRate effective_rate, CFeeRate long_term_rate,
                 std::vector<OutputGroup>& priced)
{
    priced.clear();
    priced.reserve(groups.size());
    for (const OutputGroup& group : groups) {
        OutputGroup& copy = priced.emplace_back(group);
        copy.ApplyFeeRates(effective_rate, long_term_rate);
        const bool all_positive = std::all_of(copy.coins.begin(), copy.coins.end(),
                                              [](const CInputCoin& coin) { return coin.effective_value > 0; });
        if (!all_positive) copy = copy.PositiveCoinsOnly();
    }
}

/** The destination a coin's group is keyed by when grouping by destination; CNoDestination when it has none. */
CTxDestination GroupingDestination(const COutputCoin& coin, const CInputCoin& input_coin)
{
    CTxDestination dest;
    if (coin.IsMWEB()) {
        dest = coin.GetMWEBOutput().address;
    } else if (!DestinationFromScript(std::get<CTxOut>(input_coin.output).scriptPubKey, dest)) {
        dest = CNoDestination();
    }
    return dest;
}

/**
 * The groups GroupSpendableOutputs(coins, false, ancestor_limit) makes of the
 * coins taken in order (positions in coins), from their one-coin groups and
 * their destinations (numbers, -1 for none, destination_order holding every
 * number in the order of the destinations), without copying a coin:
 * each group holds no coins, only what its coins add up to (value, fees,
 * depth, origin and chain counts, as AddTotalsOf sums them), and group_of tells
 * the group of each one-coin group.
 */
struct GroupTotals {
    std::vector<OutputGroup> groups;
    //! Whether each group's coins are MWEB coins (a group's coins share their destination, so their kind).
    std::vector<char> mweb;
    //! The position in groups of each one-coin group's coin; -1 for none.
    std::vector<int> group_of;
};

/**
 * order_matters is set when the order placed coins in other groups or the groups otherwise. every_coin_grouped: coin i
 * has the one-coin group i and none is an MWEB coin (the coins are not read then).
 */
GroupTotals GroupTotalsByDestination(const std::vector<COutputCoin>& coins, const std::vector<size_t>& order,
                                     const std::vector<OutputGroup>& singles, const std::vector<int>& destination_of,
                                     const std::vector<int>& destination_order, uint64_t ancestor_limit, bool every_coin_grouped,
                                     bool& order_matters)
{
    order_matters = false;
    // The one-coin group of each coin, unless every coin's is its own position.
    std::vector<int> single_of(every_coin_grouped ? 0 : coins.size(), -1);
    //! Whether each one-coin group's coin is an MWEB coin, read in listing order.
    std::vector<char> single_mweb(singles.size(), 0);
    for (size_t i = 0, group = 0; !every_coin_grouped && i < coins.size(); ++i) {
        const bool mweb = coins[i].IsMWEB();
        if (!mweb && !coins[i].GetOutput().spendable) continue;
        if (group < single_mweb.size()) single_mweb[group] = mweb;
        single_of[i] = int(group++);
    }
    GroupTotals out;
    // A group gets its position when it is closed; until then its coins carry the number it was opened with.
    std::vector<int> position_of_opened;
    std::vector<int> opened_of(singles.size(), -1);
    // The walk in the given order only places the coins in groups and the groups in order; the totals are summed
    // afterwards in listing order (every total is a sum, a minimum, a maximum or a conjunction: the order of the
    // coins within a group does not change it).
    // The groups are made once all are closed, at their count.
    const auto close = [&](bool mweb, int opened) {
        position_of_opened[size_t(opened)] = int(out.mweb.size());
        out.mweb.push_back(mweb);
    };
    const auto open = [&]() {
        position_of_opened.push_back(-1);
        return int(position_of_opened.size() - 1);
    };
    // Indexed by destination number: the open group's coin count and number, whether a coin was met, whether a group was filled.
    const size_t destinations = destination_order.size();
    std::vector<size_t> open_size(destinations, 0);
    std::vector<int> open_number(destinations, -1);
    std::vector<char> open_mweb(destinations, 0);
    std::vector<char> met(destinations, 0);
    std::vector<char> filled(destinations, 0);
    bool any_filled = false;
    for (size_t step = 0; step < order.size(); ++step) {
        const size_t position = order[step];
        if (!every_coin_grouped && single_of[position] < 0) continue;
        const size_t number = every_coin_grouped ? position : size_t(single_of[position]);
        const int dest = destination_of.at(number);
        if (dest < 0) {
            const int opened = open();
            opened_of[number] = opened;
            close(single_mweb[number], opened);
            order_matters = true;
            continue;
        }
        const size_t d = size_t(dest);
        met[d] = 1;
        if (open_size[d] >= OUTPUT_GROUP_MAX_ENTRIES) {
            close(open_mweb[d], open_number[d]);
            open_size[d] = 0;
            filled[d] = 1;
            any_filled = true;
        }
        if (open_size[d] == 0) {
            open_number[d] = open();
            open_mweb[d] = single_mweb[number];
        }
        ++open_size[d];
        opened_of[number] = open_number[d];
    }
    // The last group of a destination that filled one takes the chain count of a long chain.
    std::vector<size_t> long_chains;
    for (const int number : destination_order) {
        const size_t d = size_t(number);
        if (!met[d]) continue;
        if (filled[d]) long_chains.push_back(out.mweb.size());
        close(open_mweb[d], open_number[d]);
    }
    if (any_filled) order_matters = true;
    out.groups.resize(out.mweb.size());
    out.group_of.assign(singles.size(), -1);
    for (size_t i = 0; i < singles.size(); ++i) {
        if (opened_of[i] < 0) continue;
        const int group = position_of_opened[size_t(opened_of[i])];
        out.group_of[i] = group;
        out.groups[size_t(group)].AddTotalsOf(singles[i]);
    }
    for (const size_t group : long_chains) out.groups[group].ancestor_count = ancestor_limit - 1;
    return out;
}

/** The groups of totals with their coins copied from singles, in the order of singles within each group. */
std::vector<OutputGroup> GroupsWithCoins(const GroupTotals& totals, const std::vector<OutputGroup>& singles)
{
    std::vector<OutputGroup> groups = totals.groups;
    std::vector<size_t> sizes(groups.size(), 0);
    for (const int group : totals.group_of) {
        if (group >= 0) ++sizes[size_t(group)];
    }
    for (size_t g = 0; g < groups.size(); ++g) groups[g].coins.reserve(sizes[g]);
    for (size_t i = 0; i < singles.size(); ++i) {
        if (totals.group_of[i] >= 0) groups[size_t(totals.group_of[i])].coins.push_back(singles[i].coins.front());
    }
    return groups;
}

/**
 * The totals of the groups priced as ApplyFeeRates then PositiveCoinsOnly
 * would leave them, from the one-coin groups priced alike (parallel to
 * group_of): a group's value and fees are its coins' of positive effective value.
 */
std::vector<OutputGroup> PricedTotals(const GroupTotals& totals, const std::vector<OutputGroup>& priced_singles)
{
    std::vector<OutputGroup> priced = totals.groups;
    for (OutputGroup& group : priced) {
        group.value = 0;
        group.effective_value = 0;
        group.input_fees = 0;
        group.long_term_input_fees = 0;
    }
    for (size_t i = 0; i < priced_singles.size(); ++i) {
        if (totals.group_of[i] < 0) continue;
        const OutputGroup& single = priced_singles[i];
        OutputGroup& group = priced[size_t(totals.group_of[i])];
        group.value += single.value;
        group.effective_value += single.effective_value;
        group.input_fees += single.input_fees;
        group.long_term_input_fees += single.long_term_input_fees;
    }
    return priced;
}

bool KindMatches(CoinKindFilter filter, bool mweb)
{
    if (filter == MWEB_ONLY) return mweb;
    if (filter == TRANSPARENT_ONLY) return !mweb;
    return true;
}

using ValueOrder = std::vector<std::pair<CAmount, uint32_t>>;
//! The unconfirmed groups' positions, each with the record its coin is in.
using UnconfirmedGroups = std::vector<std::pair<size_t, const CWalletTx*>>;

bool HigherValue(const std::pair<CAmount, uint32_t>& a, const std::pair<CAmount, uint32_t>& b) { return a.first > b.first; }

void SetValueOrder(CWallet::GroupingCache& cache, ValueOrder&& order)
{
    cache.value_order = std::move(order);
    cache.value_order_valid = true;
    cache.value_order_unique = std::adjacent_find(cache.value_order.begin(), cache.value_order.end(), [](const auto& a, const auto& b) {
                                   return a.first == b.first;
                               }) == cache.value_order.end();
}

/**
 * The value order once the priced groups are made again: its groups still there at their new positions (new_of_old,
 * -1 for none), and the new groups' entries merged in after any kept one of equal value, in one pass; dropped unless
 * follow.
 */
void FollowValueOrder(CWallet::GroupingCache& cache, bool follow, const std::vector<int>& new_of_old, ValueOrder&& new_values)
{
    if (!follow) {
        cache.value_order.clear();
        cache.value_order_valid = false;
        return;
    }
    std::sort(new_values.begin(), new_values.end(), HigherValue);
    ValueOrder order;
    order.reserve(cache.value_order.size() + new_values.size());
    bool unique = true;
    const auto append = [&](const std::pair<CAmount, uint32_t>& entry) {
        if (!order.empty() && order.back().first == entry.first) unique = false;
        order.push_back(entry);
    };
    auto added = new_values.cbegin();
    for (const auto& [group_value, old] : cache.value_order) {
        if (old >= new_of_old.size() || new_of_old[old] < 0) continue;
        const std::pair<CAmount, uint32_t> kept{group_value, uint32_t(new_of_old[old])};
        for (; added != new_values.cend() && HigherValue(*added, kept); ++added) append(*added);
        append(kept);
    }
    for (; added != new_values.cend(); ++added) append(*added);
    cache.value_order = std::move(order);
    cache.value_order_valid = true;
    cache.value_order_unique = unique;
}

/** The kept one-coin groups priced at rates, priced again when they were priced at others. */
const std::vector<OutputGroup>& KeptPricedSingles(CWallet::GroupingCache& cache, const std::pair<CFeeRate, CFeeRate>& rates)
{
    if (cache.priced_rates != rates) {
        PriceGroups(cache.groups, rates.first, rates.second, cache.priced);
        cache.priced_rates = rates;
        cache.value_order_valid = false;
    }
    return cache.priced;
}

/** The kept priced groups' value order, sorted afresh when it does not follow them; null when two values are equal. */
const ValueOrder* KeptValueOrder(CWallet::GroupingCache& cache)
{
    if (!cache.value_order_valid) {
        ValueOrder order;
        order.reserve(cache.priced.size());
        for (size_t i = 0; i < cache.priced.size(); ++i) {
            if (cache.priced[i].effective_value > 0) order.emplace_back(cache.priced[i].effective_value, uint32_t(i));
        }
        std::sort(order.begin(), order.end(), HigherValue);
        SetValueOrder(cache, std::move(order));
    }
    return cache.value_order_unique ? &cache.value_order : nullptr;
}

/** What adding change costs: spending it later at the discard rate and its output now. */
CAmount CostOfChange(const SelectionParams& params)
{
    return params.discard_fee_rate.GetFee(params.change_input_bytes) +
           params.fee_rate.GetCombinedFee(params.change_output_bytes, params.change_output_mweb_weight);
}

/** The fee of the transaction's parts other than its inputs. */
CAmount NotInputFees(const SelectionParams& params) { return params.fee_rate.GetCombinedFee(params.base_bytes, params.base_mweb_weight); }

/**
 * What every group of one destination holds, in whatever order its coins are grouped; a coin of no destination is a
 * destination of its own.
 */
struct DestinationFloor {
    uint64_t coins{0};
    //! The least effective value of its coins.
    CAmount least{MAX_MONEY};
    //! Its coins of no positive effective value, which a round may leave out of their group.
    uint64_t not_positive{0};

    //! The coins of its last group: every group of it holds at least as many.
    uint64_t LastGroup() const
    {
        return coins == 0 ? 0 : coins - OUTPUT_GROUP_MAX_ENTRIES * ((coins - 1) / OUTPUT_GROUP_MAX_ENTRIES);
    }
};

/**
 * The floor of each destination of the one-coin groups (priced_singles: priced, parallel to cache.groups); none when
 * they are not the cache's. A destination without coins has a floor of no coins.
 */
std::optional<std::vector<DestinationFloor>> DestinationFloors(const CWallet::GroupingCache& cache,
                                                               const std::vector<OutputGroup>& priced_singles)
{
    if (priced_singles.size() != cache.destination_of.size()) return std::nullopt;
    std::vector<DestinationFloor> floors(cache.destination_ids.size());
    for (size_t i = 0; i < priced_singles.size(); ++i) {
        const CAmount value = priced_singles[i].effective_value;
        const int dest = cache.destination_of[i];
        DestinationFloor& floor = dest < 0 ? floors.emplace_back() : floors[size_t(dest)];
        ++floor.coins;
        floor.least = std::min(floor.least, value);
        if (value <= 0) ++floor.not_positive;
    }
    return floors;
}

/**
 * Whether no group of the one-coin groups grouped by destination (priced_singles: priced, parallel to cache.groups),
 * in whatever order their coins are taken, is worth at most upper: a destination's last group's coins, each worth at
 * least its least, are worth more. Branch-and-bound over such groups cannot land at or below upper.
 */
bool EveryDestinationGroupAbove(const CWallet::GroupingCache& cache, const std::vector<OutputGroup>& priced_singles, CAmount upper)
{
    const auto floors = DestinationFloors(cache, priced_singles);
    if (!floors) return false;
    for (const DestinationFloor& floor : *floors) {
        const uint64_t last_group = floor.LastGroup();
        if (last_group != 0 && floor.least <= upper / CAmount(last_group)) return false;
    }
    return true;
}

/**
 * The fewest coins a group of the destinations can spend, in whatever order their coins are taken and whichever
 * coins of no positive value a round leaves out; none without coins.
 */
std::optional<uint64_t> FewestCoinsOfAGroup(const std::vector<DestinationFloor>& floors)
{
    std::optional<uint64_t> fewest;
    for (const DestinationFloor& floor : floors) {
        if (floor.coins == 0) continue;
        const uint64_t last_group = floor.LastGroup();
        const uint64_t coins = last_group > floor.not_positive ? last_group - floor.not_positive : 1;
        fewest = std::min(fewest.value_or(coins), coins);
    }
    return fewest;
}

/**
 * The groups one round of SelectCoinsAtDepth chooses, by their positions in
 * groups (and priced); mweb, when given, holds the kind of each group (groups
 * without coins need it); value_order, when given, the priced groups of positive value by
 * value, none equal. chosen_value as the solvers set it.
 */
bool ChooseGroupsAtDepth(const CAmount& value, const EligibilityRule& rule, CoinKindFilter kind, const std::vector<OutputGroup>& groups,
                         const std::vector<OutputGroup>& priced, const std::vector<char>* mweb, const SelectionParams& params,
                         std::vector<size_t>& chosen, CAmount& chosen_value, bool& bnb_used, const ValueOrder* value_order = nullptr)
{
    chosen.clear();
    chosen_value = 0;
    const auto eligible = [&](size_t i) {
        return mweb ? groups[i].IsEligible(rule, ANY_KIND) && KindMatches(kind, (*mweb)[i]) : groups[i].IsEligible(rule, kind);
    };
    if (params.try_bnb && value_order) {
        // Taken in value order: the pool a sort by value would give, the values being distinct. The groups are
        // tested in their own order, which reads them in turn; the search reads the values from the order, and
        // the fees of the few groups it includes.
        std::vector<char> passes(groups.size());
        for (size_t i = 0; i < groups.size(); ++i) passes[i] = eligible(i);
        std::vector<CAmount> values;
        std::vector<uint32_t> positions;
        values.reserve(value_order->size());
        positions.reserve(value_order->size());
        for (const auto& [group_value, i] : *value_order) {
            if (!passes[i]) continue;
            values.push_back(group_value);
            positions.push_back(i);
        }
        const auto fees_of = [&](size_t i) { return BnBFees::Of(priced[positions[i]]); };
        bnb_used = true;
        std::vector<uint32_t> picked;
        if (!SelectValuesBnB(values, fees_of, value + NotInputFees(params), CostOfChange(params), picked)) return false;
        for (const uint32_t i : picked) {
            chosen.push_back(positions[i]);
            chosen_value += priced[positions[i]].value;
        }
        return true;
    }
    // The round's groups are shared: the solvers order pointers to them.
    std::vector<const OutputGroup*> kept;
    kept.reserve(groups.size());
    std::vector<const OutputGroup*> picked;
    bool found;
    const OutputGroup* base;
    if (params.try_bnb) {
        for (size_t i = 0; i < groups.size(); ++i) {
            if (!eligible(i)) continue;
            if (priced[i].effective_value > 0) kept.push_back(&priced[i]);
        }
        bnb_used = true;
        found = SelectGroupsBnB(kept, value, CostOfChange(params), picked, chosen_value, NotInputFees(params));
        base = priced.data();
    } else {
        for (size_t i = 0; i < groups.size(); ++i) {
            if (eligible(i)) kept.push_back(&groups[i]);
        }
        bnb_used = false;
        found = SelectGroupsKnapsack(value, kept, picked, chosen_value);
        base = groups.data();
    }
    for (const OutputGroup* group : picked) chosen.push_back(size_t(group - base));
    return found;
}

CWallet::GroupedCoin StampOf(const COutputCoin& coin)
{
    CWallet::GroupedCoin stamp;
    stamp.wallet_tx = coin.GetWalletTx();
    stamp.index = coin.GetIndex();
    stamp.depth = coin.GetDepth();
    if (coin.IsMWEB()) {
        stamp.record = stamp.wallet_tx->GetHash();
        stamp.input_bytes = 0;
        stamp.spendable = true;
        stamp.amount = coin.GetMWEBOutput().coin.amount;
    } else {
        // The outpoint names the record: its transaction is not read a second time.
        stamp.record = std::get<COutPoint>(stamp.index).hash;
        const COutput& out = coin.GetOutput();
        stamp.input_bytes = out.input_bytes;
        stamp.spendable = out.spendable;
    }
    return stamp;
}

/**
 * The old coin coins[old_pos..end) holds for stamp's coin with the same stamp, or -1; old_pos moves past the old
 * coins before it. The listing keeps the records' order and a record's transparent outputs come first, by number,
 * so a walk over the new coins in order walks the old ones once.
 */
int ListedAgain(const std::vector<CWallet::GroupedCoin>& coins, size_t& old_pos, size_t end, const CWallet::GroupedCoin& stamp)
{
    const uint32_t n = std::get<COutPoint>(stamp.index).n;
    while (old_pos < end) {
        const CWallet::GroupedCoin& old = coins[old_pos];
        if (old.record < stamp.record) {
            ++old_pos;
            continue;
        }
        const COutPoint* old_outpoint = std::get_if<COutPoint>(&old.index);
        if (!(old.record == stamp.record) || !old_outpoint || old_outpoint->n > n) break;
        ++old_pos;
        if (old_outpoint->n == n) return old == stamp ? int(old_pos - 1) : -1;
    }
    return -1;
}

/**
 * Asks the memory for what the first grouping of coins[i] reads, in three
 * steps over the coins ahead (each step reads what the one before brought in):
 * the record, its transaction, then the output and the transaction id. A pass
 * over records scattered in memory then waits on few of them.
 */
void PrefetchForGrouping(const std::vector<COutputCoin>& coins, size_t i)
{
    constexpr size_t STEP = 8;
    const auto transparent = [&](size_t at) -> const COutput* {
        if (at >= coins.size() || coins[at].IsMWEB()) return nullptr;
        const COutput& out = coins[at].GetOutput();
        return out.spendable && out.wallet_tx ? &out : nullptr;
    };
    if (const COutput* out = transparent(i + 3 * STEP)) __builtin_prefetch(&out->wallet_tx->tx);
    if (const COutput* out = transparent(i + 2 * STEP)) {
        if (const CTransaction* tx = out->wallet_tx->tx.get()) {
            __builtin_prefetch(&tx->vout);
            __builtin_prefetch(&tx->GetHash());
        }
    }
    if (const COutput* out = transparent(i + STEP)) {
        const CTransaction* tx = out->wallet_tx->tx.get();
        if (tx && size_t(out->i) < tx->vout.size()) __builtin_prefetch(&tx->vout[size_t(out->i)]);
    }
}

/** The one-coin group of a coin, for its first grouping. */
OutputGroup NewSingleGroup(interfaces::Chain& chain, const COutputCoin& coin, const CWallet::GroupedCoin& stamp, bool from_me)
{
    size_t ancestors = 0;
    size_t descendants = 0;
    chain.mempoolAncestry(stamp.record, ancestors, descendants);
    return OutputGroup(coin.GetInputCoin(), coin.GetDepth(), from_me, ancestors, descendants);
}

/**
 * Takes the old group reuse (and its priced copy, when priced is given) over
 * for a coin listed again alike, placed at position: all_from_me is set anew
 * and the ancestry read again while the coin is unconfirmed.
 */
void TakeListedAgain(interfaces::Chain& chain, CWallet::GroupingCache& cache, size_t reuse, const CWallet::GroupedCoin& stamp,
                     bool from_me, size_t position, std::vector<OutputGroup>& groups, std::vector<OutputGroup>* priced,
                     std::vector<int>& destination_of, std::vector<int>& new_of_old)
{
    size_t ancestors = 0;
    size_t descendants = 0;
    OutputGroup& group = groups.emplace_back(std::move(cache.groups[reuse]));
    if (stamp.depth == 0) {
        chain.mempoolAncestry(stamp.record, ancestors, descendants);
    } else {
        ancestors = group.ancestor_count;
        descendants = group.descendant_count;
    }
    for (OutputGroup* g : {&group, priced ? &priced->emplace_back(std::move(cache.priced[reuse])) : nullptr}) {
        if (!g) continue;
        g->all_from_me = from_me;
        g->ancestor_count = ancestors;
        g->descendant_count = descendants;
    }
    destination_of.push_back(cache.destination_of[reuse]);
    if (reuse < new_of_old.size()) new_of_old[reuse] = int(position);
}

/** Script bytes hashed for the destination numbers of one grouping pass. */
struct ScriptBytesHash {
    size_t operator()(const CScript& script) const
    {
        return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(script.data()), script.size()));
    }
};
//! The destination number of each transparent script met in one grouping pass: a script's destination is its own.
using DestinationNumbers = std::unordered_map<CScript, int, ScriptBytesHash>;

/** The number of a group's destination in ids (numbered as met), or -1 for none; a script met before is not read again. */
int DestinationNumber(const COutputCoin& coin, const OutputGroup& group, std::map<CTxDestination, int>& ids, DestinationNumbers& met)
{
    const CScript* script = coin.IsMWEB() ? nullptr : &std::get<CTxOut>(group.coins.front().output).scriptPubKey;
    if (script) {
        const auto known = met.find(*script);
        if (known != met.end()) return known->second;
    }
    const CTxDestination dest = GroupingDestination(coin, group.coins.front());
    int number = -1;
    if (IsValidDestination(dest)) {
        // A destination already numbered makes no new map entry.
        const int next = int(ids.size());
        number = ids.try_emplace(dest, next).first->second;
    }
    if (script) met.emplace(*script, number);
    return number;
}

/** The group priced at the rates, as PriceGroups prices it. */
OutputGroup PricedGroup(const OutputGroup& group, const std::pair<CFeeRate, CFeeRate>& rates)
{
    std::vector<OutputGroup> one;
    PriceGroups({group}, rates.first, rates.second, one);
    return std::move(one.front());
}

/**
 * Reads the mempool ancestry of the unconfirmed groups in [first, last) again,
 * into the kept groups and their priced copies.
 */
void RefreshAncestry(interfaces::Chain& chain, CWallet::GroupingCache& cache, UnconfirmedGroups::const_iterator first,
                     UnconfirmedGroups::const_iterator last)
{
    for (; first != last; ++first) {
        const auto& [position, wtx] = *first;
        size_t ancestors = 0;
        size_t descendants = 0;
        chain.mempoolAncestry(wtx->GetHash(), ancestors, descendants);
        for (std::vector<OutputGroup>* groups : {&cache.groups, &cache.priced}) {
            if (position >= groups->size()) continue;
            (*groups)[position].ancestor_count = ancestors;
            (*groups)[position].descendant_count = descendants;
        }
    }
}

/**
 * Brings the cache up to date with coins, the kept listing after its last
 * edits, when the cache holds the listing as it was before them: only the
 * coins of the edited stretches are grouped again, as a full pass groups
 * them (a coin listed again alike keeps its group); the others keep their
 * groups, which move with them. Only while every coin has a group, none is
 * an MWEB coin and the groups are priced; false (nothing changed) otherwise.
 */
bool FollowListingEdits(interfaces::Chain& chain, CWallet::GroupingCache& cache, const std::vector<COutputCoin>& coins,
                        const std::vector<ListEdit>& edits)
{
    const size_t old_size = cache.coins.size();
    if (!cache.priced_rates || cache.ungrouped != 0 || cache.mweb_coins != 0 || cache.groups.size() != old_size ||
        cache.priced.size() != old_size || cache.group_mweb.size() != old_size || cache.destination_of.size() != old_size) {
        return false;
    }
    std::ptrdiff_t shift = 0;
    size_t last_end = 0;
    for (const ListEdit& edit : edits) {
        if (edit.begin < last_end || edit.end < edit.begin || edit.end > old_size) return false;
        last_end = edit.end;
        const size_t first = size_t(std::ptrdiff_t(edit.begin) + shift);
        if (first + edit.count > coins.size()) return false;
        for (size_t i = first; i < first + edit.count; ++i) {
            if (coins[i].IsMWEB()) return false;
        }
        shift += std::ptrdiff_t(edit.count) - std::ptrdiff_t(edit.end - edit.begin);
    }
    if (std::ptrdiff_t(old_size) + shift != std::ptrdiff_t(coins.size())) return false;

    const std::pair<CFeeRate, CFeeRate> rates = *cache.priced_rates;
    const bool follow_order = cache.value_order_valid;
    // Where each old group goes: those outside the edits move by the edits before them, those listed again alike
    // are placed below; -1 for the others.
    std::vector<int> new_of_old(old_size, -1);
    {
        size_t position = 0;
        std::ptrdiff_t moved = 0;
        for (const ListEdit& edit : edits) {
            for (; position < edit.begin; ++position) new_of_old[position] = int(std::ptrdiff_t(position) + moved);
            position = edit.end;
            moved += std::ptrdiff_t(edit.count) - std::ptrdiff_t(edit.end - edit.begin);
        }
        for (; position < old_size; ++position) new_of_old[position] = int(std::ptrdiff_t(position) + moved);
    }
    // The unconfirmed groups outside the edits stay unconfirmed; their ancestry is read again below.
    UnconfirmedGroups unconfirmed;
    for (const auto& [position, wtx] : cache.unconfirmed) {
        if (position < old_size && new_of_old[position] >= 0) unconfirmed.emplace_back(size_t(new_of_old[position]), wtx);
    }
    const size_t kept_unconfirmed = unconfirmed.size();

    std::vector<CWallet::GroupedCoin> stamps;
    std::vector<OutputGroup> groups;
    std::vector<OutputGroup> priced;
    std::vector<char> group_mweb;
    std::vector<int> destination_of;
    std::vector<ListEdit> group_edits;
    ValueOrder new_values;
    DestinationNumbers numbers;
    size_t ungrouped = 0;
    shift = 0;
    std::ptrdiff_t group_shift = 0;
    for (const ListEdit& edit : edits) {
        const size_t first = size_t(std::ptrdiff_t(edit.begin) + shift);
        size_t old_pos = edit.begin;
        size_t grouped = 0;
        for (size_t i = first; i < first + edit.count; ++i) {
            const COutputCoin& coin = coins[i];
            const CWallet::GroupedCoin& stamp = stamps.emplace_back(StampOf(coin));
            if (!coin.GetOutput().spendable) {
                ++ungrouped;
                continue;
            }
            // The old coins of the stretch are walked once.
            const int reuse = ListedAgain(cache.coins, old_pos, edit.end, stamp);
            const size_t position = size_t(std::ptrdiff_t(edit.begin) + group_shift) + grouped;
            const bool from_me = coin.FromMe();
            if (reuse >= 0) {
                TakeListedAgain(chain, cache, size_t(reuse), stamp, from_me, position, groups, &priced, destination_of, new_of_old);
            } else {
                const OutputGroup& group = groups.emplace_back(NewSingleGroup(chain, coin, stamp, from_me));
                destination_of.push_back(DestinationNumber(coin, group, cache.destination_ids, numbers));
                const OutputGroup& priced_group = priced.emplace_back(PricedGroup(group, rates));
                if (follow_order && priced_group.effective_value > 0) new_values.emplace_back(priced_group.effective_value, uint32_t(position));
            }
            group_mweb.push_back(0);
            if (stamp.depth == 0) unconfirmed.emplace_back(position, stamp.wallet_tx);
            ++grouped;
        }
        group_edits.push_back({edit.begin, edit.end, grouped});
        shift += std::ptrdiff_t(edit.count) - std::ptrdiff_t(edit.end - edit.begin);
        group_shift += std::ptrdiff_t(grouped) - std::ptrdiff_t(edit.end - edit.begin);
    }

    FollowValueOrder(cache, follow_order, new_of_old, std::move(new_values));
    ApplyListEdits(cache.coins, edits, stamps);
    ApplyListEdits(cache.groups, group_edits, groups);
    ApplyListEdits(cache.priced, group_edits, priced);
    ApplyListEdits(cache.group_mweb, group_edits, group_mweb);
    ApplyListEdits(cache.destination_of, group_edits, destination_of);
    RefreshAncestry(chain, cache, unconfirmed.cbegin(), unconfirmed.cbegin() + std::ptrdiff_t(kept_unconfirmed));
    std::sort(unconfirmed.begin(), unconfirmed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    cache.unconfirmed = std::move(unconfirmed);
    cache.ungrouped = ungrouped;
    ++cache.generation;
    ++cache.edited;
    return true;
}

} // namespace

bool CWallet::GroupedCoin::operator==(const GroupedCoin& other) const
{
    return record == other.record && wallet_tx == other.wallet_tx && depth == other.depth && input_bytes == other.input_bytes &&
           spendable == other.spendable && amount == other.amount && index == other.index;
}

const std::vector<OutputGroup>& CWallet::SharedGrouping(const std::vector<COutputCoin>& coins, bool single_coin,
                                                        uint64_t ancestor_limit, std::vector<OutputGroup>& own) const
{
    AssertLockHeld(m_wallet_mutex);
    if (!single_coin) {
        own = GroupSpendableOutputs(coins, false, ancestor_limit);
        return own;
    }
    GroupingCache& cache = m_grouping_cache;
    BalanceCacheKey key = CurrentBalanceKey();
    // The kept listing, unchanged since the groups were taken from it, needs no check coin by coin.
    const CoinListingCache& listing = m_coin_listing_cache;
    const bool from_listing = &coins == listing.coins.get();
    bool same = cache.valid && cache.key == key && cache.coins.size() == coins.size();
    if (same && !(from_listing && cache.listing == &coins && cache.listing_version == listing.version)) {
        for (size_t i = 0; same && i < coins.size(); ++i) same = cache.coins[i] == StampOf(coins[i]);
    }
    if (same) {
        cache.listing = from_listing ? &coins : nullptr;
        cache.listing_version = listing.version;
        RefreshAncestry(chain(), cache, cache.unconfirmed.cbegin(), cache.unconfirmed.cend());
        return cache.groups;
    }
    // The kept listing edited in place since: only its edited stretches are grouped again.
    if (cache.valid && from_listing && cache.listing == &coins && listing.edits_version == listing.version &&
        cache.listing_version + 1 == listing.version && cache.key.SameBase(key) &&
        cache.destination_ids.size() <= 2 * coins.size() + 64 && FollowListingEdits(chain(), cache, coins, listing.edits)) {
        cache.key = std::move(key);
        cache.listing_version = listing.version;
        return cache.groups;
    }

    // The listing keeps the records' order and each record's output order, so
    // one pass over the old and the new coins finds the coins listed again.
    std::vector<int> old_group_of(cache.coins.size(), -1);
    for (size_t i = 0, group = 0; cache.valid && i < cache.coins.size(); ++i) {
        if (cache.coins[i].spendable) old_group_of[i] = int(group++);
    }
    const std::optional<std::pair<CFeeRate, CFeeRate>> rates = cache.valid ? cache.priced_rates : std::nullopt;
    std::vector<GroupedCoin> stamps;
    std::vector<OutputGroup> groups;
    std::vector<char> group_mweb;
    std::vector<int> destination_of;
    std::vector<OutputGroup> priced;
    std::vector<std::pair<size_t, const CWalletTx*>> unconfirmed;
    stamps.reserve(coins.size());
    groups.reserve(coins.size());
    group_mweb.reserve(coins.size());
    destination_of.reserve(coins.size());
    // Destinations no longer met are forgotten once they are most of those numbered.
    if (cache.destination_ids.size() > 2 * coins.size() + 64) {
        cache.destination_ids.clear();
        cache.numbers_in_destination_order.clear();
        cache.valid = false;
    }
    if (rates) priced.reserve(coins.size());
    // The value order follows the priced groups: the reused ones keep their values, the new ones are merged in.
    const bool follow_order = rates && cache.value_order_valid;
    std::vector<int> new_of_old(follow_order ? cache.groups.size() : 0, -1);
    ValueOrder new_values;
    DestinationNumbers numbers;
    size_t old_pos = 0;
    const CWalletTx* debit_tx = nullptr;
    bool from_me = false;
    size_t ungrouped = 0;
    size_t mweb_coins = 0;
    for (size_t coin_pos = 0; coin_pos < coins.size(); ++coin_pos) {
        const COutputCoin& coin = coins[coin_pos];
        PrefetchForGrouping(coins, coin_pos);
        GroupedCoin& stamp = stamps.emplace_back(StampOf(coin));
        mweb_coins += coin.IsMWEB();
        // The coins GroupSpendableOutputs leaves out have no group.
        if (!coin.IsMWEB() && !coin.GetOutput().spendable) {
            ++ungrouped;
            continue;
        }
        int reuse = -1;
        // MWEB coins carry what the MWEB wallet knows of them: always taken afresh.
        if (cache.valid && !coin.IsMWEB()) {
            const int old = ListedAgain(cache.coins, old_pos, cache.coins.size(), stamp);
            if (old >= 0) reuse = old_group_of[size_t(old)];
        }
        const CWalletTx& wtx = *stamp.wallet_tx;
        if (&wtx != debit_tx) {
            debit_tx = &wtx;
            from_me = coin.FromMe();
        }
        if (reuse >= 0) {
            TakeListedAgain(chain(), cache, size_t(reuse), stamp, from_me, groups.size(), groups, rates ? &priced : nullptr,
                            destination_of, new_of_old);
        } else {
            groups.push_back(NewSingleGroup(chain(), coin, stamp, from_me));
            destination_of.push_back(DestinationNumber(coin, groups.back(), cache.destination_ids, numbers));
            if (rates) {
                priced.push_back(PricedGroup(groups.back(), *rates));
                if (follow_order && priced.back().effective_value > 0) {
                    new_values.emplace_back(priced.back().effective_value, uint32_t(priced.size() - 1));
                }
            }
        }
        group_mweb.push_back(coin.IsMWEB());
        if (stamp.depth == 0) unconfirmed.emplace_back(groups.size() - 1, &wtx);
    }
    FollowValueOrder(cache, follow_order, new_of_old, std::move(new_values));
    cache.coins = std::move(stamps);
    cache.groups = std::move(groups);
    cache.group_mweb = std::move(group_mweb);
    cache.destination_of = std::move(destination_of);
    cache.priced = std::move(priced);
    cache.priced_rates = rates;
    cache.unconfirmed = std::move(unconfirmed);
    cache.ungrouped = ungrouped;
    cache.mweb_coins = mweb_coins;
    cache.key = std::move(key);
    cache.listing = from_listing ? &coins : nullptr;
    cache.listing_version = listing.version;
    cache.valid = true;
    ++cache.generation;
    return cache.groups;
}

namespace {

/** The numbers of the kept destinations in destination order, walked afresh when destinations were numbered since. */
const std::vector<int>& NumbersInDestinationOrder(CWallet::GroupingCache& cache)
{
    if (cache.numbers_in_destination_order.size() != cache.destination_ids.size()) {
        cache.numbers_in_destination_order.clear();
        cache.numbers_in_destination_order.reserve(cache.destination_ids.size());
        for (const auto& [dest, number] : cache.destination_ids) cache.numbers_in_destination_order.push_back(number);
    }
    return cache.numbers_in_destination_order;
}

/** The mempool ancestry of the kept groups by destination that hold unconfirmed coins, read afresh. */
void RefreshDestinationAncestry(interfaces::Chain& chain, CWallet::GroupingCache& cache)
{
    // The groups with unconfirmed coins take their coins' mempool ancestry afresh.
    for (const size_t position : cache.destination_unconfirmed) {
        uint64_t ancestor_sum = 0;
        uint64_t descendant_max = 0;
        for (const CInputCoin& coin : cache.by_destination[position].coins) {
            size_t ancestors = 0;
            size_t descendants = 0;
            chain.mempoolAncestry(std::get<COutPoint>(coin.index).hash, ancestors, descendants);
            ancestor_sum += ancestors;
            descendant_max = std::max<uint64_t>(descendant_max, descendants);
        }
        for (std::vector<OutputGroup>* kept : {&cache.by_destination, &cache.destination_priced}) {
            if (position >= kept->size()) continue;
            (*kept)[position].ancestor_count = ancestor_sum;
            (*kept)[position].descendant_count = descendant_max;
        }
    }
}

/**
 * The coins grouped by destination: kept in the cache when no order of the coins changes the groups, otherwise
 * groups of this attempt only (by_totals, with totals holding them).
 */
const std::vector<OutputGroup>* GroupByDestination(const std::vector<COutputCoin>& coins, const std::vector<OutputGroup>& singles,
                                                   bool shared_singles, uint64_t max_ancestors, CWallet::GroupingCache& cache,
                                                   GroupTotals& totals, bool& by_totals)
{
    // Grouped by destination from their shared one-coin groups; taken in random order only when the
    // order can change the groups: a destination with more coins than a group holds, or coins of no
    // destination (grouped alone in that order). Otherwise the order only moves coins within their group.
    // The wallet's last grouping tells which is likely.
    std::vector<size_t> order(coins.size());
    std::iota(order.begin(), order.end(), size_t{0});
    const bool shuffle = order.size() > OUTPUT_GROUP_MAX_ENTRIES;
    bool shuffled = false;
    if (shuffle && cache.destination_order_mattered) {
        FreshRandomStream draws;
        ShuffleRange(order.begin(), order.end(), draws);
        shuffled = true;
    }
    bool order_matters = false;
    const std::vector<int>& destination_order = NumbersInDestinationOrder(cache);
    const bool every_coin_grouped = shared_singles && cache.ungrouped == 0 && cache.mweb_coins == 0 && singles.size() == coins.size();
    totals = GroupTotalsByDestination(coins, order, singles, cache.destination_of, destination_order, max_ancestors,
                                      every_coin_grouped, order_matters);
    if (order_matters && shuffle && !shuffled) {
        FreshRandomStream draws;
        ShuffleRange(order.begin(), order.end(), draws);
        totals = GroupTotalsByDestination(coins, order, singles, cache.destination_of, destination_order, max_ancestors,
                                          every_coin_grouped, order_matters);
    }
    if (shared_singles) cache.destination_order_mattered = order_matters;
    std::vector<size_t> unconfirmed;
    bool unconfirmed_mweb = false;
    for (size_t i = 0; i < totals.groups.size(); ++i) {
        if (totals.groups[i].min_depth != 0) continue;
        unconfirmed.push_back(i);
        unconfirmed_mweb |= bool(totals.mweb[i]);
    }
    if (shared_singles && !order_matters && !unconfirmed_mweb) {
        cache.by_destination = GroupsWithCoins(totals, singles);
        cache.destination_unconfirmed = std::move(unconfirmed);
        cache.destination_generation = cache.generation;
        cache.destination_priced_rates.reset();
        return &cache.by_destination;
    }
    // Groups of this attempt only: chosen by their totals, their coins taken from the one-coin groups.
    by_totals = true;
    return &totals.groups;
}

/** The eligibility rounds, strictest first: confirmed coins, then (when allowed) unconfirmed change in ever longer chains. */
std::vector<EligibilityFilter> SelectionRounds(bool spend_unconfirmed_change, bool reject_long_chains, uint64_t max_ancestors,
                                               uint64_t max_descendants)
{
    std::vector<EligibilityFilter> rounds{{1, 6, 0, 0}, {1, 1, 0, 0}};
    if (spend_unconfirmed_change) {
        rounds.push_back({0, 1, 2, 2});
        rounds.push_back({0, 1, std::min<uint64_t>(4, max_ancestors / 3), std::min<uint64_t>(4, max_descendants / 3)});
        rounds.push_back({0, 1, max_ancestors / 2, max_descendants / 2});
        rounds.push_back({0, 1, max_ancestors - 1, max_descendants - 1});
        if (!reject_long_chains) {
            rounds.push_back({0, 1, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()});
        }
    }
    return rounds;
}

/** The rates the coins are priced at: their effective value is net of nothing when the outputs pay the fee. */
std::pair<CFeeRate, CFeeRate> PricingRates(const SelectionParams& params)
{
    return {params.fee_from_outputs ? CFeeRate(0) : params.fee_rate, params.long_term_fee_rate};
}

/** The pool's ancestor and descendant package limits, at least 1 each. */
std::pair<uint64_t, uint64_t> PackageLimits(interfaces::Chain& chain)
{
    unsigned int ancestor_limit = 0;
    unsigned int descendant_limit = 0;
    chain.packageLimitsFromArgs(ancestor_limit, descendant_limit);
    return {std::max<uint64_t>(1, ancestor_limit), std::max<uint64_t>(1, descendant_limit)};
}

} // namespace

bool CWallet::CollectFixedCoins(const CoinSelectionControl& coin_control, const SelectionParams& params, std::set<CInputCoin>& fixed,
                                CAmount& fixed_value, CAmount& to_select) const
{
    AssertLockHeld(m_wallet_mutex);
    for (const OutputIndex& index : coin_control.selected) {
        std::optional<CInputCoin> coin;
        if (const mw::Hash* output_id = std::get_if<mw::Hash>(&index)) {
            mw::Coin mweb_coin;
            if (!m_mweb_wallet->FindCoin(*output_id, mweb_coin) || mweb_coin.address_index == mw::INDEX_UNKNOWN) return false;
            coin.emplace(mweb_coin);
        } else {
            const COutPoint& outpoint = std::get<COutPoint>(index);
            const auto it = mapWallet.find(outpoint.hash);
            if (it == mapWallet.end() || outpoint.n >= it->second.tx->vout.size()) return false;
            const int input_bytes = CalculateMaximumSignedInputSize(it->second.tx->vout[outpoint.n], *this, false);
            if (input_bytes <= 0) return false;
            coin.emplace(it->second.tx, outpoint.n);
            coin->input_bytes = input_bytes;
            coin->input_fee = params.fee_rate.GetFee(static_cast<uint64_t>(input_bytes));
            coin->effective_value = coin->GetCoinValue() - coin->input_fee;
        }
        to_select -= params.try_bnb ? coin->effective_value : coin->GetCoinValue();
        fixed_value += coin->GetCoinValue();
        fixed.insert(*coin);
    }
    return true;
}

void CWallet::PrepareCoinSelection() const
{
    AssertLockHeld(m_wallet_mutex);
    // Without a tip (a reindex has just begun) there is nothing to list yet.
    if (!chain().tipHeight()) return;
    CoinSelectionControl plain;
    plain.avoid_reuse = IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE);
    const std::shared_ptr<const std::vector<COutputCoin>> coins = SpendableCoins(true, &plain);
    std::vector<OutputGroup> own;
    const std::vector<OutputGroup>& singles = SharedGrouping(*coins, true, PackageLimits(chain()).first, own);
    if (&singles != &m_grouping_cache.groups) return;
    // Priced at the rates of such a payment now, and ordered by value, for its branch-and-bound.
    KeptPricedSingles(m_grouping_cache, {WalletMinimumFeeRate(*this, plain, nullptr), WalletLongTermFeeRate(*this)});
    KeptValueOrder(m_grouping_cache);
}

bool CWallet::SelectInputCoins(const std::vector<COutputCoin>& available, const CAmount& target, std::set<CInputCoin>& chosen,
                               CAmount& chosen_value, const CoinSelectionControl& coin_control, const SelectionParams& params,
                               bool& bnb_used) const
{
    AssertLockHeld(m_wallet_mutex);
    // The working list: the caller's until it has to change.
    std::vector<COutputCoin> own_copy;
    const std::vector<COutputCoin>* coins_in = &available;
    auto working = [&]() -> std::vector<COutputCoin>& {
        if (coins_in != &own_copy) {
            own_copy = available;
            coins_in = &own_copy;
        }
        return own_copy;
    };
    bnb_used = false;
    CAmount to_select = target;

    // Only the coins the user fixed.
    if (coin_control.HasSelected() && !coin_control.allow_other_inputs) {
        for (const COutputCoin& coin : available) {
            if (!coin.IsMWEB() && !coin.GetOutput().spendable) continue;
            chosen_value += coin.GetAmount();
            chosen.insert(coin.GetInputCoin());
        }
        return chosen_value >= target;
    }

    // The fixed coins first, then the others fill the rest.
    std::set<CInputCoin> fixed;
    CAmount fixed_value = 0;
    if (!CollectFixedCoins(coin_control, params, fixed, fixed_value, to_select)) return false;
    if (coin_control.HasSelected()) {
        std::vector<COutputCoin>& coins = working();
        coins.erase(std::remove_if(coins.begin(), coins.end(),
                                   [&](const COutputCoin& coin) { return fixed.count(coin.GetInputCoin()) > 0; }),
                    coins.end());
    }

    const auto [max_ancestors, max_descendants] = PackageLimits(chain());
    const bool reject_long_chains = m_options.reject_long_chains;
    const bool avoid_partial_spends = coin_control.avoid_partial_spends.value_or(m_options.avoid_partial_spends);

    std::vector<OutputGroup> own_groups;
    const std::vector<OutputGroup>& singles = SharedGrouping(*coins_in, true, max_ancestors, own_groups);
    GroupTotals totals;
    bool by_totals = false;
    GroupingCache& cache = m_grouping_cache;
    const bool shared_singles = &singles == &cache.groups;
    const std::vector<OutputGroup>* groups_in = &singles;
    const auto rates = PricingRates(params);
    if (avoid_partial_spends) {
        if (shared_singles && cache.destination_generation == cache.generation) {
            RefreshDestinationAncestry(chain(), cache);
            groups_in = &cache.by_destination;
        } else if (params.try_bnb && to_select > 0 && shared_singles &&
                   EveryDestinationGroupAbove(cache, KeptPricedSingles(cache, rates), to_select + NotInputFees(params) + CostOfChange(params))) {
            // Branch-and-bound would run and fail in every round, whatever order grouped the coins.
            bnb_used = true;
            chosen.clear();
            chosen_value = fixed_value;
            chosen.insert(fixed.begin(), fixed.end());
            return false;
        } else {
            groups_in = GroupByDestination(*coins_in, singles, shared_singles, max_ancestors, cache, totals, by_totals);
        }
    }
    const std::vector<OutputGroup>& groups = *groups_in;
    std::vector<OutputGroup> own_priced;
    const std::vector<OutputGroup>* priced = &own_priced;
    std::vector<OutputGroup> own_priced_singles;
    const std::vector<OutputGroup>* priced_singles = nullptr;
    if (params.try_bnb) {
        const bool cached_singles = &groups == &cache.groups;
        if (cached_singles) {
            priced = &KeptPricedSingles(cache, rates);
        } else if (&groups == &cache.by_destination) {
            if (cache.destination_priced_rates != rates) {
                PriceGroups(groups, rates.first, rates.second, cache.destination_priced);
                cache.destination_priced_rates = rates;
            }
            priced = &cache.destination_priced;
        } else if (by_totals) {
            // The one-coin groups priced alike give the groups' priced totals and the coins a chosen group spends.
            if (shared_singles) {
                priced_singles = &KeptPricedSingles(cache, rates);
            } else {
                PriceGroups(singles, rates.first, rates.second, own_priced_singles);
                priced_singles = &own_priced_singles;
            }
            own_priced = PricedTotals(totals, *priced_singles);
        } else {
            PriceGroups(groups, rates.first, rates.second, own_priced);
        }
    }

    bool result = to_select <= 0;
    if (!result) {
        const std::vector<EligibilityFilter> rounds =
            SelectionRounds(m_spend_unconfirmed_change, reject_long_chains, max_ancestors, max_descendants);
        // The kept one-coin groups are offered to branch-and-bound in their kept value order.
        const ValueOrder* value_order = params.try_bnb && !by_totals && priced == &cache.priced ? KeptValueOrder(cache) : nullptr;
        const std::vector<char>* group_mweb = &groups == &cache.groups ? &cache.group_mweb : nullptr;
        for (const EligibilityFilter& filter : rounds) {
            if (!by_totals) {
                if (SelectCoinsAtDepth(to_select, filter, groups, *priced, chosen, chosen_value, params, bnb_used, value_order, group_mweb)) {
                    result = true;
                    break;
                }
                continue;
            }
            const EligibilityRule rule{filter.min_depth_from_me, filter.min_depth_from_others, filter.max_ancestors, filter.max_descendants};
            std::vector<size_t> positions;
            chosen.clear();
            if (ChooseGroupsAtDepth(to_select, rule, KindFilter(params.input_kind), groups, *priced, &totals.mweb, params, positions,
                                    chosen_value, bnb_used)) {
                std::vector<char> taken(groups.size(), 0);
                for (const size_t position : positions) taken[position] = 1;
                const std::vector<OutputGroup>& source = params.try_bnb ? *priced_singles : singles;
                for (size_t i = 0; i < source.size(); ++i) {
                    const int group = totals.group_of[i];
                    if (group >= 0 && taken[size_t(group)]) chosen.insert(source[i].coins.begin(), source[i].coins.end());
                }
                result = true;
                break;
            }
        }
    }

    chosen.insert(fixed.begin(), fixed.end());
    chosen_value += fixed_value;
    return result;
}

bool CWallet::GroupedInputsCostAbove(const std::vector<COutputCoin>& available, const CoinSelectionControl& coin_control,
                                     const SelectionParams& params, CAmount max_fee) const
{
    AssertLockHeld(m_wallet_mutex);
    if (coin_control.HasSelected() || !coin_control.avoid_partial_spends.value_or(m_options.avoid_partial_spends)) return false;
    std::vector<OutputGroup> own;
    const std::vector<OutputGroup>& singles = SharedGrouping(available, true, PackageLimits(chain()).first, own);
    GroupingCache& cache = m_grouping_cache;
    if (&singles != &cache.groups || cache.ungrouped != 0 || cache.mweb_coins != 0 || cache.coins.size() != singles.size()) {
        return false;
    }
    const auto floors = DestinationFloors(cache, KeptPricedSingles(cache, PricingRates(params)));
    const std::optional<uint64_t> fewest = floors ? FewestCoinsOfAGroup(*floors) : std::nullopt;
    if (!fewest) return false;
    int least_bytes = std::numeric_limits<int>::max();
    for (const GroupedCoin& coin : cache.coins) least_bytes = std::min(least_bytes, coin.input_bytes);
    // Each size is an input's weight rounded up to virtual bytes: the transaction's own rounding may gain back less
    // than a byte of each.
    if (least_bytes <= 1) return false;
    return params.fee_rate.GetFee(*fewest * uint64_t(least_bytes - 1)) > max_fee;
}

std::vector<OutputGroup> CWallet::GroupSpendableOutputs(const std::vector<COutputCoin>& coins, bool single_coin,
                                                        uint64_t ancestor_limit) const
{
    AssertLockHeld(m_wallet_mutex);
    std::vector<OutputGroup> groups;
    if (single_coin) groups.reserve(coins.size());
    std::map<CTxDestination, OutputGroup> open_groups;
    std::set<CTxDestination> full_groups;

    for (const COutputCoin& coin : coins) {
        if (!coin.IsMWEB() && !coin.GetOutput().spendable) continue;
        const CWalletTx& wtx = *Assert(coin.GetWalletTx());
        size_t ancestors = 0;
        size_t descendants = 0;
        chain().mempoolAncestry(wtx.GetHash(), ancestors, descendants);
        const bool from_me = coin.FromMe();
        CInputCoin input_coin = coin.GetInputCoin();

        CTxDestination dest;
        if (!single_coin) {
            if (coin.IsMWEB()) {
                dest = coin.GetMWEBOutput().address;
            } else if (!DestinationFromScript(wtx.tx->vout.at(size_t(coin.GetOutput().i)).scriptPubKey, dest)) {
                dest = CNoDestination();
            }
        }
        if (single_coin || !IsValidDestination(dest)) {
            groups.emplace_back(std::move(input_coin), coin.GetDepth(), from_me, ancestors, descendants);
            continue;
        }

        OutputGroup& group = open_groups[dest];
        if (group.coins.size() >= OUTPUT_GROUP_MAX_ENTRIES) {
            groups.push_back(group);
            group = OutputGroup();
            full_groups.insert(dest);
        }
        group.AddCoin(std::move(input_coin), coin.GetDepth(), from_me, ancestors, descendants);
    }

    if (!single_coin) {
        for (auto& [dest, group] : open_groups) {
            if (full_groups.count(dest)) group.ancestor_count = ancestor_limit - 1;
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

bool CWallet::SelectCoinsAtDepth(const CAmount& value, const EligibilityFilter& filter, const std::vector<OutputGroup>& groups,
                                 const std::vector<OutputGroup>& priced, std::set<CInputCoin>& chosen, CAmount& chosen_value,
                                 const SelectionParams& params, bool& bnb_used, const ValueOrder* value_order,
                                 const std::vector<char>* mweb) const
{
    chosen.clear();
    const EligibilityRule rule{filter.min_depth_from_me, filter.min_depth_from_others, filter.max_ancestors, filter.max_descendants};
    std::vector<size_t> positions;
    const bool found = ChooseGroupsAtDepth(value, rule, KindFilter(params.input_kind), groups, priced, mweb, params, positions,
                                           chosen_value, bnb_used, value_order);
    const std::vector<OutputGroup>& source = params.try_bnb ? priced : groups;
    for (const size_t position : positions) chosen.insert(source[position].coins.begin(), source[position].coins.end());
    return found;
}

} // namespace wallet
