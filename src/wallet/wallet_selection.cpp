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
#include <wallet/coinselection.h>
#include <wallet/mweb_wallet.h>
#include <wallet/outputcoin.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/selection_params.h>
#include <wallet/transaction.h>
#include <wallet/wallet_create.h>

#include <algorithm>
#include <limits>
#include <map>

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

CWallet::GroupedCoin StampOf(const COutputCoin& coin)
{
    CWallet::GroupedCoin stamp;
    stamp.wallet_tx = coin.GetWalletTx();
    stamp.index = coin.GetIndex();
    stamp.depth = coin.GetDepth();
    if (coin.IsMWEB()) {
        stamp.input_bytes = 0;
        stamp.spendable = true;
        stamp.amount = coin.GetMWEBOutput().coin.amount;
    } else {
        const COutput& out = coin.GetOutput();
        stamp.input_bytes = out.input_bytes;
        stamp.spendable = out.spendable;
    }
    return stamp;
}

} // namespace

bool CWallet::GroupedCoin::operator==(const GroupedCoin& other) const
{
    return wallet_tx == other.wallet_tx && depth == other.depth && input_bytes == other.input_bytes &&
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
    bool same = cache.valid && cache.key == key && cache.coins.size() == coins.size();
    for (size_t i = 0; same && i < coins.size(); ++i) same = cache.coins[i] == StampOf(coins[i]);
    if (same) {
        for (const auto& [position, wtx] : cache.unconfirmed) {
            size_t ancestors = 0;
            size_t descendants = 0;
            chain().mempoolAncestry(wtx->GetHash(), ancestors, descendants);
            for (std::vector<OutputGroup>* groups : {&cache.groups, &cache.priced}) {
                if (position >= groups->size()) continue;
                (*groups)[position].ancestor_count = ancestors;
                (*groups)[position].descendant_count = descendants;
            }
        }
        return cache.groups;
    }

    cache.valid = false;
    cache.groups = GroupSpendableOutputs(coins, true, ancestor_limit);
    cache.coins.clear();
    cache.coins.reserve(coins.size());
    cache.unconfirmed.clear();
    size_t position = 0;
    for (const COutputCoin& coin : coins) {
        cache.coins.push_back(StampOf(coin));
        // The coins GroupSpendableOutputs leaves out have no group.
        if (!coin.IsMWEB() && !coin.GetOutput().spendable) continue;
        if (coin.GetDepth() == 0) cache.unconfirmed.emplace_back(position, coin.GetWalletTx());
        ++position;
    }
    cache.priced_rates.reset();
    cache.priced.clear();
    cache.key = std::move(key);
    cache.valid = true;
    return cache.groups;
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
    if (coin_control.HasSelected()) {
        std::vector<COutputCoin>& coins = working();
        coins.erase(std::remove_if(coins.begin(), coins.end(),
                                   [&](const COutputCoin& coin) { return fixed.count(coin.GetInputCoin()) > 0; }),
                    coins.end());
    }

    unsigned int ancestor_limit = 0;
    unsigned int descendant_limit = 0;
    chain().packageLimitsFromArgs(ancestor_limit, descendant_limit);
    const uint64_t max_ancestors = std::max<uint64_t>(1, ancestor_limit);
    const uint64_t max_descendants = std::max<uint64_t>(1, descendant_limit);
    const bool reject_long_chains = m_options.reject_long_chains;
    const bool avoid_partial_spends = coin_control.avoid_partial_spends.value_or(m_options.avoid_partial_spends);

    if (avoid_partial_spends && coins_in->size() > OUTPUT_GROUP_MAX_ENTRIES) {
        std::vector<COutputCoin>& coins = working();
        FastRandomContext rng;
        ShuffleRange(coins.begin(), coins.end(), rng);
    }
    std::vector<OutputGroup> own_groups;
    const std::vector<OutputGroup>& groups = SharedGrouping(*coins_in, !avoid_partial_spends, max_ancestors, own_groups);
    std::vector<OutputGroup> own_priced;
    const std::vector<OutputGroup>* priced = &own_priced;
    if (params.try_bnb) {
        const CFeeRate effective_rate = params.fee_from_outputs ? CFeeRate(0) : params.fee_rate;
        const auto rates = std::make_pair(effective_rate, params.long_term_fee_rate);
        if (&groups == &m_grouping_cache.groups) {
            if (m_grouping_cache.priced_rates != rates) {
                PriceGroups(groups, rates.first, rates.second, m_grouping_cache.priced);
                m_grouping_cache.priced_rates = rates;
            }
            priced = &m_grouping_cache.priced;
        } else {
            PriceGroups(groups, rates.first, rates.second, own_priced);
        }
    }

    bool result = to_select <= 0;
    if (!result) {
        std::vector<EligibilityFilter> rounds{{1, 6, 0, 0}, {1, 1, 0, 0}};
        if (m_spend_unconfirmed_change) {
            rounds.push_back({0, 1, 2, 2});
            rounds.push_back({0, 1, std::min<uint64_t>(4, max_ancestors / 3), std::min<uint64_t>(4, max_descendants / 3)});
            rounds.push_back({0, 1, max_ancestors / 2, max_descendants / 2});
            rounds.push_back({0, 1, max_ancestors - 1, max_descendants - 1});
            if (!reject_long_chains) {
                rounds.push_back({0, 1, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()});
            }
        }
        for (const EligibilityFilter& filter : rounds) {
            if (SelectCoinsAtDepth(to_select, filter, groups, *priced, chosen, chosen_value, params, bnb_used)) {
                result = true;
                break;
            }
        }
    }

    chosen.insert(fixed.begin(), fixed.end());
    chosen_value += fixed_value;
    return result;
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
        const bool from_me = wtx.CachedDebit(OWN_ALL) > 0;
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
                                 const SelectionParams& params, bool& bnb_used) const
{
    chosen.clear();
    chosen_value = 0;
    const EligibilityRule rule{filter.min_depth_from_me, filter.min_depth_from_others, filter.max_ancestors, filter.max_descendants};
    const CoinKindFilter kind = KindFilter(params.input_kind);

    // The round's groups are shared: the solvers order pointers to them.
    std::vector<const OutputGroup*> kept;
    kept.reserve(groups.size());
    if (params.try_bnb) {
        const CAmount cost_of_change = params.discard_fee_rate.GetFee(params.change_input_bytes) +
                                       params.fee_rate.GetCombinedFee(params.change_output_bytes, params.change_output_mweb_weight);
        for (size_t i = 0; i < groups.size(); ++i) {
            if (!groups[i].IsEligible(rule, kind)) continue;
            if (priced[i].effective_value > 0) kept.push_back(&priced[i]);
        }
        const CAmount not_input_fees = params.fee_rate.GetCombinedFee(params.base_bytes, params.base_mweb_weight);
        bnb_used = true;
        return SelectCoinsBnB(kept, value, cost_of_change, chosen, chosen_value, not_input_fees);
    }
    for (const OutputGroup& group : groups) {
        if (group.IsEligible(rule, kind)) kept.push_back(&group);
    }
    bnb_used = false;
    return SelectCoinsKnapsack(value, kept, chosen, chosen_value);
}

} // namespace wallet
