// The coin groups the wallet shares between selection attempts against groups
// built afresh from the same coins, after a seeded random sequence of
// receipts, payments, confirmations, block rollbacks, abandons, coin locks and
// label changes on a regtest chain with a mempool.
#include <chain.h>
#include <random.h>
#include <test/util/chain_events.h>
#include <validation.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/outputcoin.h>
#include <wallet/selection_params.h>
#include <wallet/test/wallet_send_fixture.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace wallet;
using namespace wallet_test;
using GroupingCache = CWallet::GroupingCache;

namespace {

constexpr uint64_t ANCESTOR_LIMIT = 25;

std::string Describe(const OutputGroup& g)
{
    std::string text = "{value " + std::to_string(g.value) + ", effective " + std::to_string(g.effective_value) + ", fees " +
                       std::to_string(g.input_fees) + "/" + std::to_string(g.long_term_input_fees) + ", depth " +
                       std::to_string(g.min_depth) + ", from me " + std::to_string(g.all_from_me) + ", chain " +
                       std::to_string(g.ancestor_count) + "/" + std::to_string(g.descendant_count) + ", coins";
    for (const CInputCoin& c : g.coins) {
        text += " [" + std::to_string(c.GetCoinValue()) + " " + std::to_string(c.effective_value) + " " +
                std::to_string(c.input_fee) + " " + std::to_string(c.long_term_input_fee) + " " + std::to_string(c.input_bytes) + "]";
    }
    return text + "}";
}

bool SameGroup(const OutputGroup& a, const OutputGroup& b)
{
    if (a.coins.size() != b.coins.size()) return false;
    for (size_t i = 0; i < a.coins.size(); ++i) {
        const CInputCoin& x = a.coins[i];
        const CInputCoin& y = b.coins[i];
        if (x.index != y.index || x.effective_value != y.effective_value || x.input_fee != y.input_fee ||
            x.long_term_input_fee != y.long_term_input_fee || x.input_bytes != y.input_bytes || x.IsMWEB() != y.IsMWEB() ||
            (!x.IsMWEB() && std::get<CTxOut>(x.output) != std::get<CTxOut>(y.output))) {
            return false;
        }
    }
    return a.all_from_me == b.all_from_me && a.value == b.value && a.min_depth == b.min_depth &&
           a.ancestor_count == b.ancestor_count && a.descendant_count == b.descendant_count &&
           a.effective_value == b.effective_value && a.input_fees == b.input_fees && a.long_term_input_fees == b.long_term_input_fees;
}

void ExpectSameGroups(const std::vector<OutputGroup>& shared, const std::vector<OutputGroup>& fresh, const std::string& what)
{
    ASSERT_EQ(shared.size(), fresh.size()) << what;
    for (size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_TRUE(SameGroup(shared[i], fresh[i])) << what << ", group " << i << ": shared " << Describe(shared[i])
                                                    << ", fresh " << Describe(fresh[i]);
    }
}

SelectionParams BnbParams()
{
    SelectionParams params;
    params.fee_rate = CFeeRate(10000);
    params.long_term_fee_rate = CFeeRate(5000);
    params.discard_fee_rate = CFeeRate(3000);
    params.change_input_bytes = 68;
    params.change_output_bytes = 31;
    params.base_bytes = 11 + 31;
    return params;
}

class WalletGroupingCache : public TxAssemblerChain
{
protected:
    WalletGroupingCache() : w(NewWallet()) {}

    void CatchUp() { TxAssemblerChain::CatchUp(w); }
    void AcceptAndTell(const CTransactionRef& tx) { TxAssemblerChain::AcceptAndTell(w, tx); }
    std::vector<COutputCoin> Coins() EXCLUSIVE_LOCKS_REQUIRED(w.m_wallet_mutex)
    {
        std::vector<COutputCoin> coins;
        const CoinSelectionControl cc;
        // Unsafe coins too: unconfirmed receipts whose mempool chains others extend.
        w.CollectSpendableCoins(coins, /*only_safe=*/false, &cc);
        return coins;
    }
    /**
     * A selection over the wallet's kept listing of the coins Coins() lists, as a payment makes: it fills the shared
     * grouping and its prices, brought up to date with the listing's edits when it can be.
     */
    std::set<CInputCoin> Select(CAmount target, bool avoid_partial_spends = false)
    {
        LOCK(w.m_wallet_mutex);
        std::set<CInputCoin> chosen;
        CAmount value = 0;
        bool bnb_used = false;
        CoinSelectionControl cc;
        cc.avoid_partial_spends = avoid_partial_spends;
        const std::shared_ptr<const std::vector<COutputCoin>> listed = w.SpendableCoins(/*only_safe=*/false, &cc, 1, MAX_MONEY);
        w.SelectInputCoins(*listed, target, chosen, value, cc, BnbParams(), bnb_used);
        return chosen;
    }
    uint64_t Edited() { return WITH_LOCK(w.m_wallet_mutex, return w.m_grouping_cache.edited); }

    /** The kept listing, the shared groups and their prices against ones made afresh from the same wallet. */
    void ExpectFresh(const std::string& step)
    {
        // The shared groups follow the kept listing's edits since the last step first, when it was edited in place;
        // they are checked below against fresh ones (the checks' own listings leave them as they are).
        Select(COIN / 2);
        {
            // The listing kept since the last step equals one made afresh.
            LOCK(w.m_wallet_mutex);
            const std::vector<COutputCoin> coins = Coins();
            w.m_coin_listing_cache.valid = false;
            const std::vector<COutputCoin> afresh = Coins();
            ASSERT_EQ(coins.size(), afresh.size()) << step;
            for (size_t i = 0; i < coins.size(); ++i) {
                const COutputCoin& a = coins[i];
                const COutputCoin& b = afresh[i];
                EXPECT_TRUE(a.GetIndex() == b.GetIndex() && a.GetDepth() == b.GetDepth() && a.GetWalletTx() == b.GetWalletTx() &&
                            (a.IsMWEB() || (a.GetOutput().spendable == b.GetOutput().spendable &&
                                            a.GetOutput().safe == b.GetOutput().safe &&
                                            a.GetOutput().input_bytes == b.GetOutput().input_bytes)))
                    << step << ": listed coin " << i;
            }
        }
        // A target some subset is likely to meet closely enough for branch-and-bound to find.
        const CAmount target = COIN / 2;
        // Groups by destination, kept when the coins' order cannot change them, equal fresh ones but for their coins' order.
        // (A step that leaves the coins alone reuses the ones the last check left.)
        Select(target, /*avoid_partial_spends=*/true);
        {
            LOCK(w.m_wallet_mutex);
            if (w.m_grouping_cache.destination_generation == w.m_grouping_cache.generation) {
                ++destination_checks;
                std::vector<OutputGroup> fresh = w.GroupSpendableOutputs(Coins(), false, ANCESTOR_LIMIT);
                std::vector<OutputGroup> kept = w.m_grouping_cache.by_destination;
                for (std::vector<OutputGroup>* groups : {&fresh, &kept}) {
                    for (OutputGroup& group : *groups) {
                        std::sort(group.coins.begin(), group.coins.end(),
                                  [](const CInputCoin& a, const CInputCoin& b) { return a.index < b.index; });
                    }
                }
                ExpectSameGroups(kept, fresh, step + ": groups by destination");
            }
        }
        const std::set<CInputCoin> warm_choice = Select(target);
        {
            LOCK(w.m_wallet_mutex);
            const std::vector<COutputCoin> coins = Coins();
            std::vector<OutputGroup> own;
            const std::vector<OutputGroup>& shared = w.SharedGrouping(coins, true, ANCESTOR_LIMIT, own);
            ASSERT_EQ(&shared, &w.m_grouping_cache.groups) << step;
            const std::vector<OutputGroup> fresh = w.GroupSpendableOutputs(coins, true, ANCESTOR_LIMIT);
            ExpectSameGroups(shared, fresh, step + ": groups");
            ASSERT_EQ(w.m_grouping_cache.group_mweb.size(), shared.size()) << step;
            for (size_t i = 0; i < shared.size(); ++i) {
                EXPECT_EQ(bool(w.m_grouping_cache.group_mweb[i]), shared[i].coins.front().IsMWEB()) << step << ", group " << i;
            }

            ExpectPricedAsFresh(fresh, step);
            w.m_grouping_cache.valid = false;
        }
        // Branch-and-bound chooses alike from the carried-over groups and from groups built anew.
        const std::set<CInputCoin> cold_choice = Select(target);
        EXPECT_TRUE(warm_choice.size() == cold_choice.size() &&
                    std::equal(warm_choice.begin(), warm_choice.end(), cold_choice.begin(),
                               [](const CInputCoin& a, const CInputCoin& b) { return a.index == b.index; }))
            << step << ": " << warm_choice.size() << " coins chosen from the carried-over groups, " << cold_choice.size()
            << " from fresh ones";
        // Groups by destination for the next step to reuse.
        Select(target, /*avoid_partial_spends=*/true);
    }

    /** The shared priced groups against the fresh one-coin groups priced alike, and their value order. */
    void ExpectPricedAsFresh(const std::vector<OutputGroup>& fresh, const std::string& step) EXCLUSIVE_LOCKS_REQUIRED(w.m_wallet_mutex)
    {
        ASSERT_TRUE(w.m_grouping_cache.priced_rates) << step;
        const auto [effective_rate, long_term_rate] = *w.m_grouping_cache.priced_rates;
        std::vector<OutputGroup> priced;
        for (OutputGroup group : fresh) {
            group.ApplyFeeRates(effective_rate, long_term_rate);
            priced.push_back(group.PositiveCoinsOnly());
        }
        ExpectSameGroups(w.m_grouping_cache.priced, priced, step + ": priced groups");
        ExpectValueOrderFollows(step);
    }

    /**
     * The value order kept beside the priced groups holds every priced group of positive value, from the highest, and
     * tells whether two values are equal; each round of branch-and-bound chooses alike with it and without.
     */
    void ExpectValueOrderFollows(const std::string& step) EXCLUSIVE_LOCKS_REQUIRED(w.m_wallet_mutex)
    {
        // Through a pointer: clang's analysis loses the wallet of a reference to its guarded member.
        const GroupingCache* const cache_of_w = &w.m_grouping_cache;
        const GroupingCache& cache = *cache_of_w;
        ASSERT_TRUE(cache.value_order_valid) << step;
        ++value_order_checks;
        std::vector<std::pair<CAmount, uint32_t>> expected;
        for (size_t i = 0; i < cache.priced.size(); ++i) {
            if (cache.priced[i].effective_value > 0) expected.emplace_back(cache.priced[i].effective_value, uint32_t(i));
        }
        const auto by_value = [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); };
        std::sort(expected.begin(), expected.end(), by_value);
        const bool unique = std::adjacent_find(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
                                return a.first == b.first;
                            }) == expected.end();
        EXPECT_EQ(cache.value_order_unique, unique) << step;
        std::vector<std::pair<CAmount, uint32_t>> kept = cache.value_order;
        // Equal values may stand in either order.
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; })) << step;
        std::sort(kept.begin(), kept.end(), by_value);
        EXPECT_EQ(kept, expected) << step << ": the kept value order";
        if (!cache.value_order_unique || kept != expected) return;
        const SelectionParams params = BnbParams();
        const std::vector<EligibilityFilter> rounds{{1, 6, 0, 0}, {1, 1, 0, 0}, {0, 1, 2, 2}, {0, 1, 24, 24}};
        CAmount total = 0;
        for (const auto& [value, position] : expected) total += value;
        for (const CAmount target : {COIN / 2, total / 3, total - 1}) {
            for (const EligibilityFilter& filter : rounds) {
                std::set<CInputCoin> sorting, ordered;
                CAmount sorting_value = -1, ordered_value = -1;
                bool bnb_used = false;
                const bool found_sorting = w.SelectCoinsAtDepth(target, filter, cache.groups, cache.priced, sorting, sorting_value, params, bnb_used);
                const bool found_ordered = w.SelectCoinsAtDepth(target, filter, cache.groups, cache.priced, ordered, ordered_value, params,
                                                                bnb_used, &cache.value_order);
                EXPECT_EQ(found_sorting, found_ordered) << step << ", target " << target << ", depth " << filter.min_depth_from_others;
                EXPECT_TRUE(sorting.size() == ordered.size() &&
                            std::equal(sorting.begin(), sorting.end(), ordered.begin(),
                                       [](const CInputCoin& a, const CInputCoin& b) { return a.index == b.index; }))
                    << step << ", target " << target << ", depth " << filter.min_depth_from_others;
                if (found_sorting) {
                    EXPECT_EQ(sorting_value, ordered_value) << step;
                }
            }
        }
    }

    CWallet& w;
    int destination_checks{0};
    int value_order_checks{0};
};

TEST_F(WalletGroupingCache, FollowsARandomSequenceOfChanges)
{
    FastRandomContext rng(uint256S("4e2f1a0c9b8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f"));
    std::vector<CTransactionRef> pending;
    //! Unconfirmed receipts whose last output (the payer's change) nobody spent yet.
    std::vector<CTransactionRef> open_receipts;
    CAmount pending_fees = 0;
    int steps_with_coins = 0;

    const auto amount = [&] { return CAmount(10000000 + rng.randrange(90000000)); };
    constexpr CAmount REPEATED_AMOUNT = 20000000;
    const auto pay = [&](bool broadcast) -> CTransactionRef {
        w.m_broadcast_transactions = broadcast;
        bilingual_str error;
        const std::optional<AssembledTx> sent =
            TxAssembler(w).TryAssemble({To(DestinationAddr(ForeignScript()), amount() / 4)}, {}, -1, true, error);
        if (!sent) {
            w.m_broadcast_transactions = true;
            return nullptr;
        }
        w.CommitTransaction(sent->tx, {}, {});
        w.m_broadcast_transactions = true;
        if (broadcast) {
            pending.push_back(sent->tx);
            pending_fees += sent->fee;
        }
        return sent->tx;
    };
    const auto random_coin = [&](bool locked) -> std::optional<OutputIndex> {
        LOCK(w.m_wallet_mutex);
        std::vector<OutputIndex> candidates;
        if (locked) {
            w.LockedCoinList(candidates);
        } else {
            for (const COutputCoin& coin : Coins()) candidates.push_back(coin.GetIndex());
        }
        if (candidates.empty()) return std::nullopt;
        return candidates[rng.randrange(candidates.size())];
    };

    CatchUp();
    // A start with coins confirmed and deep enough for every round.
    const CTransactionRef first = PayTo(w, {amount(), amount(), amount(), amount()});
    AcceptAndTell(first);
    MineQuietly({first}, FUND_FEE);
    for (int i = 0; i < 6; ++i) MineQuietly({});
    CatchUp();
    ExpectFresh("start");

    for (int step = 0; step < 50; ++step) {
        const uint64_t action = rng.randrange(11);
        std::string name = "step " + std::to_string(step) + ": ";
        switch (action) {
        case 0: {
            name += "receive into the mempool";
            std::vector<CAmount> amounts(1 + rng.randrange(3));
            // Half of them of one value: groups of equal value, which the value order must tell.
            for (CAmount& a : amounts) a = rng.randbit() ? REPEATED_AMOUNT : amount();
            const CTransactionRef tx = PayTo(w, amounts);
            AcceptAndTell(tx);
            pending.push_back(tx);
            open_receipts.push_back(tx);
            pending_fees += FUND_FEE;
            break;
        }
        case 9: {
            name += "the payer spends its change of a pending receipt";
            if (open_receipts.empty()) break;
            const size_t pick = rng.randrange(open_receipts.size());
            const CTransactionRef receipt = open_receipts[pick];
            open_receipts.erase(open_receipts.begin() + long(pick));
            const uint32_t n = uint32_t(receipt->vout.size() - 1);
            const regtest::SpendableOutput change{COutPoint(receipt->GetHash(), n), receipt->vout[n].nValue, 0};
            const CTransactionRef child = MakeTransactionRef(
                m_node.h.Spend(change, {CTxOut(change.amount - FUND_FEE, m_node.h.KeyScript())}));
            AcceptAndTell(child);
            pending.push_back(child);
            pending_fees += FUND_FEE;
            break;
        }
        case 1:
            name += "mine what is pending";
            MineQuietly(pending, pending_fees);
            pending.clear();
            open_receipts.clear();
            pending_fees = 0;
            CatchUp();
            break;
        case 2:
        case 3:
            name += "pay, broadcast";
            pay(true);
            break;
        case 4: {
            name += "pay without broadcasting, then abandon";
            const CTransactionRef held = pay(false);
            if (held) {
                ExpectFresh(name + " (held)");
                ASSERT_TRUE(w.AbandonTransaction(held->GetHash()));
            }
            break;
        }
        case 5: {
            name += "roll the tip block back, then connect it again";
            const CBlockIndex* tip = m_node.h.Tip();
            w.blockRolledBack(chain_events::StoredBlock(tip), tip->nHeight);
            ExpectFresh(name + " (rolled back)");
            w.blockConnected(chain_events::StoredBlock(tip), tip->nHeight);
            break;
        }
        case 6: {
            name += "lock a coin";
            const std::optional<OutputIndex> coin = random_coin(false);
            if (coin) WITH_LOCK(w.m_wallet_mutex, w.AddCoinLock(*coin));
            break;
        }
        case 7: {
            name += "unlock a coin";
            const std::optional<OutputIndex> coin = random_coin(true);
            if (coin) WITH_LOCK(w.m_wallet_mutex, w.ReleaseCoinLock(*coin));
            break;
        }
        case 8:
            name += "an empty block";
            MineQuietly({});
            CatchUp();
            break;
        case 10: {
            name += "label a coin's address";
            const std::optional<OutputIndex> coin = random_coin(false);
            if (!coin || !std::holds_alternative<COutPoint>(*coin)) break;
            const COutPoint& outpoint = std::get<COutPoint>(*coin);
            CTxDestination dest;
            const CScript script = WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.at(outpoint.hash).tx->vout.at(outpoint.n).scriptPubKey);
            if (!DestinationFromScript(script, dest)) break;
            ASSERT_TRUE(bool(w.SetAddressBookEntry(dest, "label " + std::to_string(step), "receive")));
            break;
        }
        }
        ExpectFresh(name);
        if (HasFatalFailure()) return;
        if (!WITH_LOCK(w.m_wallet_mutex, return Coins().empty())) ++steps_with_coins;
    }
    // The sequence must have had coins to group most of the time, some regrouped from the listing's edits alone.
    EXPECT_GT(steps_with_coins, 40);
    EXPECT_GT(Edited(), 0u);
    EXPECT_GT(destination_checks, 0);
    EXPECT_GT(value_order_checks, 40);
}


// Coins of an address beyond what one group holds make the order of the coins matter: each grouped attempt groups
// them afresh in a random order, from the shared one-coin groups. Between payments coins are locked, received and
// spent; the chosen coins are always whole groups of the coins listed now, with the value they add up to.
TEST_F(WalletGroupingCache, GroupedSelectionFollowsTheCoinsBetweenPayments)
{
    CatchUp();
    const CScript crowded = NewScript(w);
    const CScript few = NewScript(w);
    std::vector<CTxOut> outputs;
    for (int i = 0; i < 12; ++i) outputs.emplace_back(1000000 + 1000 * i, crowded);
    for (int i = 0; i < 3; ++i) outputs.emplace_back(8000000, few);
    FundOutputs(w, outputs);
    CatchUp();

    SelectionParams knapsack = BnbParams();
    knapsack.try_bnb = false;
    const auto select = [&](CAmount target, const SelectionParams& params, CAmount& value) EXCLUSIVE_LOCKS_REQUIRED(w.m_wallet_mutex) {
        std::set<CInputCoin> chosen;
        value = 0;
        bool bnb_used = false;
        CoinSelectionControl cc;
        cc.avoid_partial_spends = true;
        EXPECT_TRUE(w.SelectInputCoins(Coins(), target, chosen, value, cc, params, bnb_used));
        EXPECT_TRUE(w.m_grouping_cache.destination_order_mattered);
        return chosen;
    };
    const auto check = [&](const std::string& step, size_t crowded_count, size_t few_count) {
        SCOPED_TRACE(step);
        LOCK(w.m_wallet_mutex);
        const std::vector<COutputCoin> coins = Coins();
        std::map<OutputIndex, CScript> listed;
        for (const COutputCoin& coin : coins) listed[coin.GetIndex()] = coin.GetOutput().wallet_tx->tx->vout[size_t(coin.GetOutput().i)].scriptPubKey;
        const auto count_of = [&](const CScript& script) {
            return size_t(std::count_if(listed.begin(), listed.end(), [&](const auto& entry) { return entry.second == script; }));
        };
        ASSERT_EQ(count_of(crowded), crowded_count);
        ASSERT_EQ(count_of(few), few_count);
        const auto expect_listed_from = [&](const std::set<CInputCoin>& chosen, const CScript& script, CAmount value) {
            CAmount sum = 0;
            for (const CInputCoin& coin : chosen) {
                const auto it = listed.find(coin.index);
                ASSERT_NE(it, listed.end()) << "a coin not listed now was chosen";
                EXPECT_EQ(it->second, script);
                EXPECT_EQ(std::get<CTxOut>(coin.output).scriptPubKey, script);
                sum += coin.GetCoinValue();
            }
            EXPECT_EQ(sum, value);
        };

        // A target below any full group of the crowded address: the knapsack takes the smallest group that covers it,
        // a full one (the rest of the address waits as a long chain would).
        CAmount value = 0;
        const std::set<CInputCoin> full = select(9000000, knapsack, value);
        EXPECT_EQ(full.size(), OUTPUT_GROUP_MAX_ENTRIES);
        expect_listed_from(full, crowded, value);

        // Branch-and-bound meets the few coins' priced total exactly, as a fresh grouping prices them.
        std::vector<OutputGroup> fresh = w.GroupSpendableOutputs(coins, false, ANCESTOR_LIMIT);
        const auto few_group = std::find_if(fresh.begin(), fresh.end(), [&](const OutputGroup& g) {
            return std::get<CTxOut>(g.coins.front().output).scriptPubKey == few;
        });
        ASSERT_NE(few_group, fresh.end());
        const SelectionParams bnb = BnbParams();
        few_group->ApplyFeeRates(bnb.fee_rate, bnb.long_term_fee_rate);
        const CAmount not_input_fees = bnb.fee_rate.GetCombinedFee(bnb.base_bytes, bnb.base_mweb_weight);
        const std::set<CInputCoin> exact = select(few_group->effective_value - not_input_fees, bnb, value);
        EXPECT_EQ(exact.size(), few_count);
        expect_listed_from(exact, few, value);
        EXPECT_EQ(value, few_group->value);
        for (const CInputCoin& coin : exact) EXPECT_EQ(coin.effective_value, coin.GetCoinValue() - bnb.fee_rate.GetFee(uint64_t(coin.input_bytes)));
    };
    const auto coin_of = [&](const CScript& script) EXCLUSIVE_LOCKS_REQUIRED(w.m_wallet_mutex) {
        for (const COutputCoin& coin : Coins()) {
            if (coin.GetOutput().wallet_tx->tx->vout[size_t(coin.GetOutput().i)].scriptPubKey == script) return coin.GetIndex();
        }
        ADD_FAILURE() << "no coin";
        return OutputIndex{};
    };

    check("start", 12, 3);
    WITH_LOCK(w.m_wallet_mutex, w.AddCoinLock(coin_of(crowded)));
    WITH_LOCK(w.m_wallet_mutex, w.AddCoinLock(coin_of(few)));
    check("a coin of each address locked", 11, 2);
    FundOutputs(w, {CTxOut(1000500, crowded), CTxOut(8000000, few)});
    CatchUp();
    check("a coin received on each address", 12, 3);

    // A payment spends a full group of the crowded address, then the rest is chosen from what is left.
    CoinSelectionControl cc;
    cc.avoid_partial_spends = true;
    bilingual_str error;
    const std::optional<AssembledTx> sent = TxAssembler(w).TryAssemble({To(DestinationAddr(ForeignScript()), 8000000)}, cc, -1, true, error);
    ASSERT_TRUE(sent) << error.original;
    w.CommitTransaction(sent->tx, {}, {});
    size_t spent_crowded = 0;
    size_t spent_few = 0;
    {
        LOCK(w.m_wallet_mutex);
        for (const CTxIn& in : sent->tx->vin) {
            const CScript& script = w.mapWallet.at(in.prevout.hash).tx->vout[in.prevout.n].scriptPubKey;
            spent_crowded += script == crowded;
            spent_few += script == few;
        }
    }
    // The smallest group that covers the payment: a full one of the crowded address.
    EXPECT_EQ(spent_crowded, OUTPUT_GROUP_MAX_ENTRIES);
    EXPECT_EQ(spent_few, 0u);
    std::vector<CTxOut> more;
    for (int i = 0; i < 10; ++i) more.emplace_back(1002000 + 1000 * i, crowded);
    FundOutputs(w, more);
    CatchUp();
    check("after a payment and a receipt", 12, 3);
    {
        LOCK(w.m_wallet_mutex);
        CAmount value = 0;
        for (const CInputCoin& coin : select(9000000, knapsack, value)) {
            for (const CTxIn& in : sent->tx->vin) EXPECT_FALSE(std::get<COutPoint>(coin.index) == in.prevout) << "a spent coin was chosen";
        }
    }
}


// Payments from a wallet of many coins regroup only what their listing edited (the spent coins, the change): after
// each payment the groups of the next listing, their prices and their value order equal ones made afresh.
TEST_F(WalletGroupingCache, PaymentsRegroupWhatTheirListingEdited)
{
    CatchUp();
    std::vector<CAmount> amounts;
    for (int i = 0; i < 40; ++i) amounts.push_back(2000000 + 1000 * i);
    const CTransactionRef funding = PayTo(w, amounts);
    AcceptAndTell(funding);
    MineQuietly({funding}, FUND_FEE);
    CatchUp();
    for (int payment = 0; payment < 6; ++payment) {
        const std::string step = "payment " + std::to_string(payment);
        bilingual_str error;
        const std::optional<AssembledTx> sent =
            TxAssembler(w).TryAssemble({To(DestinationAddr(ForeignScript()), 3000000 + 100000 * payment)}, {}, -1, true, error);
        ASSERT_TRUE(sent) << error.original;
        w.CommitTransaction(sent->tx, {}, {});

        LOCK(w.m_wallet_mutex);
        const CoinSelectionControl cc;
        const std::shared_ptr<const std::vector<COutputCoin>> listed = w.SpendableCoins(/*only_safe=*/true, &cc, 1, MAX_MONEY);
        // The payment's own listing and groups were the last ones: the groups follow the listing's edits since.
        const uint64_t before = w.m_grouping_cache.edited;
        std::vector<OutputGroup> own;
        const std::vector<OutputGroup>& shared = w.SharedGrouping(*listed, true, ANCESTOR_LIMIT, own);
        EXPECT_EQ(w.m_grouping_cache.edited, before + 1) << step << ": grouped from the listing's edits";
        ASSERT_EQ(&shared, &w.m_grouping_cache.groups) << step;
        const std::vector<OutputGroup> fresh = w.GroupSpendableOutputs(*listed, true, ANCESTOR_LIMIT);
        ExpectSameGroups(shared, fresh, step + ": groups");
        EXPECT_EQ(w.m_grouping_cache.group_mweb, std::vector<char>(fresh.size(), 0)) << step;
        ExpectPricedAsFresh(fresh, step);
        if (HasFatalFailure()) return;
    }
}

} // namespace
