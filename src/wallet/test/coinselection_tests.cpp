// Coins and output groups, and the branch-and-bound and knapsack solvers.
#include <wallet/coinselection.h>

#include <amount.h>
#include <logging.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <random.h>
#include <test/util/state_guards.h>
#include <uint256.h>
#include <wallet/fresh_random.h>
#include <wallet/outputcoin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

/** Transactions with distinct ids: each gets its own lock time. */
CTransactionRef MakeTx(const std::vector<CAmount>& values)
{
    // The counter lives as long as the program, so two coins of equal value still get different
    // transaction ids. Without it TransparentCoin(1000) called twice would give one outpoint, and
    // a std::set of coins would hold just one of them.
    static uint32_t lock_time = 0;
    CMutableTransaction mtx;
    mtx.nLockTime = ++lock_time;
    for (CAmount v : values) mtx.vout.emplace_back(v, CScript() << OP_TRUE);
    return MakeTransactionRef(std::move(mtx));
}

// The coin is output 0 of a transaction of its own. With input_bytes left at -1 no size is known,
// and ApplyFeeRates charges such a coin nothing, as the fee-rate test below checks.
CInputCoin TransparentCoin(CAmount value, int32_t input_bytes = -1)
{
    CInputCoin coin(MakeTx({value}), 0);
    coin.input_bytes = input_bytes;
    return coin;
}

mw::Hash OutputId(uint32_t n)
{
    mw::Hash id;
    // The number goes in with its highest byte first, so ids that compare byte by byte from the
    // front sort as their numbers do: 99 gives 00 00 00 63, and 0x00ffffff comes before
    // 0x01000000.
    for (int i = 0; i < 4; ++i) id.data()[i] = uint8_t(n >> (24 - 8 * i));
    // Keeps the id different from one of all zero bytes even for n = 0.
    id.data()[31] = 0x5a;
    return id;
}

// Ids count up from 1 across all the tests of a run. Tests that pass fixed numbers to OutputId
// draw on the same number space, so a set should not mix coins from here with coins given such ids
// by hand.
CInputCoin MwebCoin(CAmount amount)
{
    static uint32_t next_id = 0;
    mw::Coin coin;
    coin.address_index = 7;
    coin.amount = amount;
    coin.output_id = OutputId(++next_id);
    return CInputCoin(coin);
}

/** A one-coin group with the given fees already charged. */
OutputGroup PricedGroup(CAmount value, CAmount input_fee = 0, CAmount long_term_fee = 0)
{
    CInputCoin coin = TransparentCoin(value);
    coin.input_fee = input_fee;
    coin.long_term_input_fee = long_term_fee;
    // A group adds up the fee fields a coin has when it is added, so all three must be set before
    // the group is built. PricedGroup(12, 2, 1) gives an effective value of 10 and, as fee above
    // the long-term fee, a waste of 1.
    coin.effective_value = value - input_fee;
    return OutputGroup(coin, 6, false, 0, 0);
}

// The caller names E and the compiler deduces F. An exception of another type is not caught here
// and leaves through the calling test, while a call that throws nothing returns a text that no
// expected message equals, so both cases fail the comparison.
template <typename E, typename F>
std::string ThrownText(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

/** Positions in pool of the groups whose coins make up set; -1 when set is not a union of whole groups. */
std::vector<int> ChosenGroups(const std::vector<OutputGroup>& pool, const std::set<CInputCoin>& set)
{
    // Counts, group by group, how many of its coins are in the set, and adds up the coins matched.
    // An empty set gives an empty result. Positions refer to pool as it stands now, so after a
    // solver that sorts or shuffles they are positions in the new order. Pools whose groups share
    // a coin don't fit: the shared coin is counted once for each group, the sum exceeds the set's
    // size, and the answer is -1.
    std::vector<int> chosen;
    size_t coins = 0;
    for (size_t i = 0; i < pool.size(); ++i) {
        const size_t found = std::count_if(pool[i].coins.begin(), pool[i].coins.end(),
                                           [&](const CInputCoin& c) { return set.count(c) > 0; });
        if (found == 0) continue;
        // Solvers take or leave a group as a whole, so a group with some coins in the set and some
        // outside it means a wrong selection.
        if (found != pool[i].coins.size()) return {-1};
        chosen.push_back(int(i));
        coins += found;
    }
    // Catches coins in the set that belong to no group of the pool, such as a SentinelCoin that a
    // solver left in its output.
    if (coins != set.size()) return {-1};
    return chosen;
}

// Put into the output set before a solver runs, to show that the solver replaces what the set held
// instead of adding to it. The coin has a fresh id and belongs to no pool, so if it stays, a
// failed search does not leave the set empty and ChosenGroups answers -1 after a successful one.
CInputCoin SentinelCoin()
{
    return MwebCoin(1);
}

// ---------------------------------------------------------------------------
// Coins and groups

TEST(CoinSelectionCoins, BuiltFromATransactionOutput)
{
    const CTransactionRef tx = MakeTx({5000, 7000});
    const CInputCoin coin(tx, 1);
    EXPECT_FALSE(coin.IsMWEB());
    EXPECT_EQ(coin.index, OutputIndex(COutPoint(tx->GetHash(), 1)));
    EXPECT_EQ(std::get<CTxOut>(coin.output), tx->vout[1]);
    EXPECT_EQ(coin.GetCoinValue(), 7000);
    EXPECT_EQ(coin.effective_value, 7000);
    EXPECT_EQ(coin.input_fee, 0);
    EXPECT_EQ(coin.long_term_input_fee, 0);
    EXPECT_EQ(coin.input_bytes, -1);

    EXPECT_EQ(ThrownText<std::invalid_argument>([] { CInputCoin c(CTransactionRef(), 0); }), "tx should not be null");
    // The transaction has two outputs, so 2 is the first number past the end. The next line tries
    // the largest number, which read as a signed 32-bit value is -1 and would pass a signed
    // comparison with the size.
    EXPECT_EQ(ThrownText<std::out_of_range>([&] { CInputCoin c(tx, 2); }), "The output index is out of range");
    EXPECT_EQ(ThrownText<std::out_of_range>([&] { CInputCoin c(tx, 0xffffffff); }), "The output index is out of range");
}

TEST(CoinSelectionCoins, BuiltFromAnMwebCoin)
{
    mw::Coin mweb;
    mweb.amount = 123456;
    mweb.output_id = OutputId(99);
    const CInputCoin coin(mweb);
    EXPECT_TRUE(coin.IsMWEB());
    EXPECT_EQ(coin.index, OutputIndex(OutputId(99)));
    EXPECT_EQ(coin.GetMWEBCoin().output_id, OutputId(99));
    EXPECT_EQ(coin.GetCoinValue(), 123456);
    EXPECT_EQ(coin.effective_value, 123456);
    // MWEB coins start with size 0, transparent ones with -1 for a size not known.
    EXPECT_EQ(coin.input_bytes, 0);
    EXPECT_EQ(coin.input_fee, 0);
    EXPECT_EQ(coin.long_term_input_fee, 0);
}

TEST(CoinSelectionCoins, MwebCoinIsSharedNotCopied)
{
    mw::Coin mweb;
    mweb.amount = 777;
    mweb.output_id = OutputId(41);
    const COutputCoin listed(MWOutput{mweb, 3, StealthAddress(), nullptr});

    // The selection coin and its copies refer to the listed coin itself.
    const CInputCoin coin = listed.GetInputCoin();
    const CInputCoin copy = coin;
    // Compares addresses, not contents: a coin that had been copied would have equal fields and
    // still fail here.
    EXPECT_EQ(&coin.GetMWEBCoin(), &listed.GetMWEBOutput().coin);
    EXPECT_EQ(&copy.GetMWEBCoin(), &listed.GetMWEBOutput().coin);
    EXPECT_EQ(coin.index, OutputIndex(OutputId(41)));
    EXPECT_EQ(coin.effective_value, 777);
    EXPECT_EQ(coin.input_bytes, 0);

    // A group keeps the coin shared, and outlives the listing it came from.
    std::optional<OutputGroup> group;
    {
        // The listed coin is destroyed at the closing brace, while the group made from it is read
        // after that. The reads below are valid just because the group's coin holds a share of the
        // MWEB coin.
        const COutputCoin scoped(MWOutput{mweb, 1, StealthAddress(), nullptr});
        group.emplace(scoped.GetInputCoin(), 1, true, 0, 0);
    }
    EXPECT_EQ(group->coins.front().GetMWEBCoin().output_id, OutputId(41));
    EXPECT_EQ(group->coins.front().GetCoinValue(), 777);

    // The braces matter: with round brackets around the empty shared_ptr the line would declare a
    // function, construct nothing, and throw nothing.
    EXPECT_EQ(ThrownText<std::invalid_argument>([] { CInputCoin c{std::shared_ptr<const mw::Coin>()}; }),
              "coin should not be null");
}

TEST(CoinSelectionCoins, SetsOrderByIndexOutpointsFirst)
{
    // Sets a single byte at a chosen position of the stored 32 bytes, so that a case can tell
    // which end of the id is compared first.
    auto txid = [](size_t pos, uint8_t byte) {
        std::vector<unsigned char> bytes(32, 0);
        bytes[pos] = byte;
        return uint256(bytes);
    };
    // Replaces just the index, which may then be an outpoint although the coin itself is an MWEB
    // one. Ordering looks at the index alone, so the mismatch does no harm here.
    auto with_index = [](OutputIndex index) {
        CInputCoin coin = MwebCoin(1);
        coin.index = std::move(index);
        return coin;
    };
    mw::Hash zero_id;
    struct Case {
        const char* name;
        OutputIndex lower;
        OutputIndex higher;
    };
    // Each row differs in the one property its name gives. In the txid row the lower id has ff in
    // its last stored byte and the higher one has 01 in its first, so comparing from the last byte
    // would reverse them; the lower outpoint also has the larger output number, 9 against 0, which
    // shows that the txid is compared before the number.
    const Case cases[] = {
        {"same txid, number 4 before 5", COutPoint(txid(31, 1), 4), COutPoint(txid(31, 1), 5)},
        {"number compared unsigned", COutPoint(txid(31, 1), 5), COutPoint(txid(31, 1), 0x80000000)},
        {"txid by stored bytes from the first", COutPoint(txid(31, 0xff), 9), COutPoint(txid(0, 1), 0)},
        {"outpoint before the zero output id", COutPoint(txid(0, 0xff), 0xffffffff), zero_id},
        {"output ids by bytes from the first", OutputId(0x00ffffff), OutputId(0x01000000)},
    };
    for (const Case& c : cases) {
        const CInputCoin lower = with_index(c.lower);
        const CInputCoin higher = with_index(c.higher);
        EXPECT_TRUE(lower < higher) << c.name;
        EXPECT_FALSE(higher < lower) << c.name;
        // The higher coin is listed first, so finding the lower one at begin() shows the set's
        // ordering and not the order of insertion.
        const std::set<CInputCoin> set{higher, lower};
        EXPECT_EQ(set.begin()->index, c.lower) << c.name;
    }

    // Equal index, different coin: the set keeps the first one inserted.
    CInputCoin first = with_index(OutputId(5));
    CInputCoin second = first;
    // The two coins now differ in effective value but share an index, which is all that equality
    // in the set depends on. Selection code that changes a coin's fees must therefore do so before
    // inserting it.
    second.effective_value = 42;
    std::set<CInputCoin> set{first};
    EXPECT_FALSE(set.insert(second).second);
    EXPECT_EQ(set.begin()->effective_value, first.effective_value);
}

TEST(CoinSelectionGroups, AddCoinSumsAndBounds)
{
    OutputGroup group;
    EXPECT_TRUE(group.coins.empty());
    EXPECT_TRUE(group.all_from_me);
    // A new group starts at depth 999 and each added coin can just lower it. That start value acts
    // as a ceiling, seen below where a coin of depth 5000 leaves the group at 999.
    EXPECT_EQ(group.min_depth, 999);
    EXPECT_EQ(group.value, 0);
    EXPECT_EQ(group.ancestor_count, 0u);
    EXPECT_EQ(group.descendant_count, 0u);

    CInputCoin a = TransparentCoin(1000);
    a.input_fee = 10;
    a.long_term_input_fee = 4;
    a.effective_value = 990;
    const CInputCoin b = MwebCoin(500);
    group.AddCoin(a, 12, true, 3, 3);
    group.AddCoin(b, 5, false, 4, 4);
    EXPECT_EQ(group.coins.size(), 2u);
    EXPECT_EQ(group.coins[0].index, a.index);
    EXPECT_EQ(group.coins[1].index, b.index);
    EXPECT_FALSE(group.all_from_me);
    EXPECT_EQ(group.value, 1500);
    EXPECT_EQ(group.min_depth, 5);
    // Ancestors are summed over the coins, 3 + 4 = 7, while descendants take the largest count, so
    // 3 and 4 give 4 on the next line.
    EXPECT_EQ(group.ancestor_count, 7u);
    EXPECT_EQ(group.descendant_count, 4u);
    // The effective value sums what each coin already carries: 990 for the coin with a fee of 10
    // and 500 for the MWEB coin without one. The plain value above stays 1500.
    EXPECT_EQ(group.effective_value, 1490);
    EXPECT_EQ(group.input_fees, 10);
    EXPECT_EQ(group.long_term_input_fees, 4);

    // A group made from its first coin starts from the new group's state.
    const OutputGroup deep(a, 5000, true, 0, 9);
    EXPECT_EQ(deep.min_depth, 999);
    EXPECT_TRUE(deep.all_from_me);
    EXPECT_EQ(deep.descendant_count, 9u);
    EXPECT_EQ(deep.effective_value, 990);
    // A negative depth is not raised to zero. It is the lowest depth seen, and IsEligible turns
    // such a group away, as the eligibility table below shows.
    const OutputGroup negative_depth(a, -1, true, 0, 0);
    EXPECT_EQ(negative_depth.min_depth, -1);
}

TEST(CoinSelectionGroups, ApplyFeeRatesPricesTransparentCoinsWithASize)
{
    OutputGroup group;
    CInputCoin mweb = MwebCoin(5000);
    mweb.input_bytes = 500; // ignored: MWEB inputs are free here
    group.AddCoin(mweb, 1, true, 0, 0);
    group.AddCoin(TransparentCoin(7000, -1), 1, true, 0, 0);
    group.AddCoin(TransparentCoin(9000, 148), 1, true, 0, 0);
    group.AddCoin(TransparentCoin(100, 148), 1, true, 0, 0);

    // Rates are per 1000 bytes, so 148 bytes cost 148 * 10000 / 1000 = 1480 now and 148 * 3000 /
    // 1000 = 444 at the long-term rate. The MWEB coin and the coin of size -1 stay free.
    group.ApplyFeeRates(CFeeRate(10000), CFeeRate(3000));
    struct Expect {
        CAmount input_fee, long_term_fee, effective_value;
    };
    // The last coin is worth less than its own fee: 100 - 1480 = -1380. It stays in the group with
    // a negative effective value; dropping it is left to PositiveCoinsOnly.
    const Expect expect[] = {{0, 0, 5000}, {0, 0, 7000}, {1480, 444, 7520}, {1480, 444, -1380}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(group.coins[i].input_fee, expect[i].input_fee) << i;
        EXPECT_EQ(group.coins[i].long_term_input_fee, expect[i].long_term_fee) << i;
        EXPECT_EQ(group.coins[i].effective_value, expect[i].effective_value) << i;
    }
    EXPECT_EQ(group.value, 21100);
    EXPECT_EQ(group.input_fees, 2960);
    EXPECT_EQ(group.long_term_input_fees, 888);
    // The group's sum includes the coin that loses money, so its effective value is the plain
    // value less all fees, 18140, and not the sum over the worthwhile coins.
    EXPECT_EQ(group.effective_value, 21100 - 2960);

    // Pricing again replaces the sums rather than adding to them.
    group.ApplyFeeRates(CFeeRate(0), CFeeRate(0));
    EXPECT_EQ(group.input_fees, 0);
    EXPECT_EQ(group.long_term_input_fees, 0);
    EXPECT_EQ(group.effective_value, 21100);
    EXPECT_EQ(group.coins[3].effective_value, 100);
}

TEST(CoinSelectionGroups, PositiveCoinsOnlyDropsNonPositiveCoins)
{
    OutputGroup group;
    group.AddCoin(TransparentCoin(1000, 200), 3, true, 2, 1); // fee 2000: negative
    group.AddCoin(TransparentCoin(5000, 100), 8, true, 1, 5); // fee 1000: positive
    group.AddCoin(TransparentCoin(1000, 100), 9, true, 0, 0); // fee 1000: exactly 0
    group.AddCoin(MwebCoin(300), 9, true, 0, 0);
    // At 10 per byte the first coin is worth 1000 - 2000 = -1000, the second 5000 - 1000 = 4000,
    // the third exactly 0, and the MWEB coin its full 300.
    group.ApplyFeeRates(CFeeRate(10000), CFeeRate(1000));

    const OutputGroup positive = group.PositiveCoinsOnly();
    // The coin worth exactly 0 goes too: a coin must have an effective value above zero to stay.
    // The ones that remain keep their order.
    ASSERT_EQ(positive.coins.size(), 2u);
    EXPECT_EQ(positive.coins[0].index, group.coins[1].index);
    EXPECT_EQ(positive.coins[1].index, group.coins[3].index);
    // 5000 + 300 of plain value, and 4000 + 300 effective. The fees left are those of the 100-byte
    // coin, 1000 now and 100 long-term.
    EXPECT_EQ(positive.value, 5300);
    EXPECT_EQ(positive.effective_value, 4300);
    EXPECT_EQ(positive.input_fees, 1000);
    EXPECT_EQ(positive.long_term_input_fees, 100);
    EXPECT_EQ(group.coins.size(), 4u); // the original is untouched

    // Nothing positive: no coins, sums reduced, depth, origin and counts kept.
    OutputGroup losing;
    losing.AddCoin(TransparentCoin(1000, 200), 3, false, 2, 6);
    losing.AddCoin(TransparentCoin(1000, 100), 4, false, 5, 1);
    losing.ApplyFeeRates(CFeeRate(10000), CFeeRate(1000));
    const OutputGroup empty = losing.PositiveCoinsOnly();
    EXPECT_TRUE(empty.coins.empty());
    EXPECT_EQ(empty.value, 0);
    EXPECT_EQ(empty.effective_value, 0);
    EXPECT_EQ(empty.input_fees, 0);
    EXPECT_EQ(empty.long_term_input_fees, 0);
    // These four describe the full group and are not worked out again from the coins that remain:
    // depth is the smaller of 3 and 4, ancestors are 2 + 5, descendants the larger of 6 and 1. A
    // group without coins can thus still look eligible by depth and counts, so callers must check
    // that its effective value is above zero before they use it.
    EXPECT_FALSE(empty.all_from_me);
    EXPECT_EQ(empty.min_depth, 3);
    EXPECT_EQ(empty.ancestor_count, 7u);
    EXPECT_EQ(empty.descendant_count, 6u);
}

TEST(CoinSelectionGroups, RemoveCoinByIndex)
{
    OutputGroup group;
    const CInputCoin a = TransparentCoin(100);
    const CInputCoin b = MwebCoin(200);
    const CInputCoin c = TransparentCoin(300);
    for (const CInputCoin& coin : {a, b, c}) group.AddCoin(coin, 4, true, 1, 1);

    const OutputGroup before = group;
    // This coin has the same value as a but comes from another transaction. Coins are matched by
    // index, so nothing is removed, the sums stay, and the call returns end().
    auto next = group.RemoveCoin(TransparentCoin(100));
    EXPECT_EQ(next, group.coins.end());
    EXPECT_EQ(group.coins.size(), 3u);
    EXPECT_EQ(group.value, before.value);
    EXPECT_EQ(group.effective_value, before.effective_value);

    next = group.RemoveCoin(b);
    // The returned iterator points at the coin that followed the removed one, so a loop can go on
    // from it. Iterators from before a removal must not be reused, since erasing from the vector
    // invalidates them.
    ASSERT_NE(next, group.coins.end());
    EXPECT_EQ(next->index, c.index);
    ASSERT_EQ(group.coins.size(), 2u);
    EXPECT_EQ(group.coins[0].index, a.index);
    EXPECT_EQ(group.value, 400);
    EXPECT_EQ(group.effective_value, 400);
    next = group.RemoveCoin(c);
    EXPECT_EQ(next, group.coins.end());
    EXPECT_EQ(group.coins.size(), 1u);
    // Value and effective value fall with a removed coin, but ancestor count and depth do not: the
    // group still reports 3 ancestors with one coin left.
    EXPECT_EQ(group.ancestor_count, 3u);
    EXPECT_EQ(group.min_depth, 4);
}

TEST(CoinSelectionGroups, EligibilityTable)
{
    // Every coin gets the same depth and counts. Ancestors therefore multiply with the number of
    // coins, while descendants, of which the largest is kept, do not.
    auto group_of = [](std::vector<CInputCoin> coins, int32_t depth, bool from_me, uint64_t ancestors, uint64_t descendants) {
        OutputGroup g;
        for (const CInputCoin& c : coins) g.AddCoin(c, depth, from_me, ancestors, descendants);
        return g;
    };
    // As the rows below bear out: own coins need depth 1, foreign coins depth 6, and a group may
    // have at most 10 ancestors and 20 descendants, the limits themselves included.
    const EligibilityRule rule{1, 6, 10, 20};
    struct Case {
        const char* name;
        OutputGroup group;
        CoinKindFilter filter;
        bool eligible;
    };
    // The kind of a group is that of its first coin, so a mixed group passes or fails by order
    // alone. Two coins with 5 ancestors each reach the limit of 10 and pass; with 6 each the sum
    // is 12 and they fail. Two coins with 20 descendants each stay at 20 and pass.
    const Case cases[] = {
        {"empty group, MWEB only", OutputGroup(), MWEB_ONLY, false},
        {"empty group, transparent only: depth 999 and no counts", OutputGroup(), TRANSPARENT_ONLY, true},
        {"empty group, any kind", OutputGroup(), ANY_KIND, true},
        {"MWEB first, MWEB only", group_of({MwebCoin(1), TransparentCoin(1)}, 6, false, 0, 0), MWEB_ONLY, true},
        {"transparent first, MWEB only", group_of({TransparentCoin(1), MwebCoin(1)}, 6, false, 0, 0), MWEB_ONLY, false},
        {"transparent first, later MWEB, transparent only", group_of({TransparentCoin(1), MwebCoin(1)}, 6, false, 0, 0), TRANSPARENT_ONLY, true},
        {"MWEB first, transparent only", group_of({MwebCoin(1)}, 6, false, 0, 0), TRANSPARENT_ONLY, false},
        {"unknown filter value makes no kind test", group_of({MwebCoin(1)}, 6, false, 0, 0), CoinKindFilter(7), true},
        {"own coins at depth 1", group_of({TransparentCoin(1)}, 1, true, 0, 0), ANY_KIND, true},
        {"own coins at depth 0", group_of({TransparentCoin(1)}, 0, true, 0, 0), ANY_KIND, false},
        {"foreign coins at depth 5", group_of({TransparentCoin(1)}, 5, false, 0, 0), ANY_KIND, false},
        {"foreign coins at depth 6", group_of({TransparentCoin(1)}, 6, false, 0, 0), ANY_KIND, true},
        {"negative depth", group_of({TransparentCoin(1)}, -1, true, 0, 0), ANY_KIND, false},
        {"ancestors at the limit", group_of({TransparentCoin(1), TransparentCoin(1)}, 6, true, 5, 0), ANY_KIND, true},
        {"ancestors summed over the limit", group_of({TransparentCoin(1), TransparentCoin(1)}, 6, true, 6, 0), ANY_KIND, false},
        {"descendants at the limit", group_of({TransparentCoin(1), TransparentCoin(1)}, 6, true, 0, 20), ANY_KIND, true},
        {"descendants over the limit", group_of({TransparentCoin(1)}, 6, true, 0, 21), ANY_KIND, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.group.IsEligible(rule, c.filter), c.eligible) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Branch and bound

struct BnBCase {
    const char* name;
    // value, input fee, long-term fee of each group
    std::vector<std::array<CAmount, 3>> pool;
    CAmount target;
    // Width of the window above the target in which a solution may end: effective values from the
    // target up to target + cost_of_change are accepted, both ends included.
    CAmount cost_of_change;
    // Added to the target before the search, for fees that do not depend on the inputs. A target
    // of 8 with 2 here needs an effective value of 10.
    CAmount not_input_fees;
    bool found;
    std::vector<CAmount> chosen_values; // values of the chosen groups, largest effective value first
};

TEST(CoinSelectionBnB, EdgeTable)
{
    // The waste of a solution is the sum of input fee less long-term fee over its groups, plus the
    // excess over the target. In the pruned row the groups are worth 10, 6 and 4 with waste 1, 5
    // and -10. Taking 10 gives waste 1; the branch with 6 is at 5 already and is cut, although 6 +
    // 4 would end at -5. In the last row the first group's fee is below its long-term fee, nothing
    // is cut for waste, and 6 + 4 wins with -5 over -1.
    const BnBCase cases[] = {
        {"empty pool, zero target", {}, 0, 0, 0, false, {}},
        {"empty pool", {}, 5, 10, 0, false, {}},
        {"pool short of the target plus fixed fees", {{3, 0, 0}, {4, 0, 0}}, 5, 10, 3, false, {}},
        {"single exact group", {{10, 0, 0}}, 10, 0, 0, true, {10}},
        {"value includes the input fees", {{12, 2, 1}}, 8, 0, 2, true, {12}},
        {"zero waste stops the search", {{4, 0, 0}, {10, 0, 0}, {6, 0, 0}}, 10, 0, 0, true, {10}},
        {"equal waste: the later solution wins", {{12, 2, 0}, {7, 1, 0}, {5, 1, 0}}, 10, 0, 0, true, {7, 5}},
        {"over the change window alone", {{16, 0, 0}}, 10, 5, 0, false, {}},
        {"at the top of the change window", {{15, 0, 0}}, 10, 5, 0, true, {15}},
        {"least waste inside the window", {{14, 0, 0}, {11, 0, 0}, {3, 0, 0}}, 10, 5, 0, true, {11}},
        {"fees above long-term: wasteful branch pruned", {{11, 1, 0}, {11, 5, 0}, {4, 0, 10}}, 10, 0, 0, true, {11}},
        {"fees below long-term: wasteful branch explored", {{10, 0, 1}, {11, 5, 0}, {4, 0, 10}}, 10, 0, 0, true, {11, 4}},
    };
    for (const BnBCase& c : cases) {
        std::vector<OutputGroup> pool;
        for (const auto& g : c.pool) pool.push_back(PricedGroup(g[0], g[1], g[2]));
        const std::vector<OutputGroup> original = pool;
        std::set<CInputCoin> out{SentinelCoin()};
        // A value no solution could give. A failed search must empty the set but leave this amount
        // as it was.
        CAmount value_ret = -7;
        const bool found = SelectCoinsBnB(pool, c.target, c.cost_of_change, out, value_ret, c.not_input_fees);
        ASSERT_EQ(found, c.found) << c.name;
        if (!found) {
            EXPECT_TRUE(out.empty()) << c.name;
            EXPECT_EQ(value_ret, -7) << c.name;
            continue;
        }
        // The search sorts the caller's pool in place, so the positions from ChosenGroups run from
        // the largest effective value down, the order in which chosen_values is written.
        EXPECT_TRUE(std::is_sorted(pool.begin(), pool.end(), DescendingByEffectiveValue())) << c.name;
        std::vector<CAmount> chosen;
        CAmount sum = 0;
        for (int i : ChosenGroups(pool, out)) {
            // Stops before -1, the answer for a selection that is no union of groups, is used as
            // an index.
            ASSERT_GE(i, 0) << c.name;
            chosen.push_back(pool[i].value);
            sum += pool[i].value;
        }
        EXPECT_EQ(chosen, c.chosen_values) << c.name;
        // The amount returned is the sum of plain values, not effective ones: a group of 12 with a
        // fee of 2 meets a need of 10 and reports 12.
        EXPECT_EQ(value_ret, sum) << c.name;
    }
}

TEST(CoinSelectionBnB, GroupEqualToItsExcludedPredecessorIsSkipped)
{
    // Every pair has the same waste, so without the skip the last pair found would win.
    std::vector<OutputGroup> pool{PricedGroup(7, 1, 0), PricedGroup(7, 1, 0), PricedGroup(7, 1, 0)};
    std::set<CInputCoin> out;
    CAmount value_ret = 0;
    // Each group is worth 6 after its fee, so each pair hits 12 exactly with waste 2. On equal
    // waste the later solution replaces the earlier one, so trying the third group where the
    // second was just left out would end with another pair.
    ASSERT_TRUE(SelectCoinsBnB(pool, 12, 0, out, value_ret, 0));
    EXPECT_EQ(ChosenGroups(pool, out), (std::vector<int>{0, 1}));
    EXPECT_EQ(value_ret, 14);
}

TEST(CoinSelectionBnB, ShortPoolKeepsItsOrder)
{
    std::vector<OutputGroup> pool{PricedGroup(1), PricedGroup(3), PricedGroup(2)};
    std::set<CInputCoin> out;
    CAmount value_ret = 0;
    // All groups together make 6, short of 7, and the call returns before it sorts. Callers cannot
    // count on a sorted pool after a failure; the wide change window makes no difference to that.
    EXPECT_FALSE(SelectCoinsBnB(pool, 7, 100, out, value_ret, 0));
    EXPECT_EQ(pool[0].value, 1);
    EXPECT_EQ(pool[1].value, 3);
    EXPECT_EQ(pool[2].value, 2);
}

TEST(CoinSelectionBnB, RepeatedCoinsAreInsertedOnce)
{
    // Two groups sharing a coin: the set holds it once, both values count.
    const CInputCoin shared = TransparentCoin(5);
    std::vector<OutputGroup> pool{OutputGroup(shared, 1, true, 0, 0), OutputGroup(shared, 1, true, 0, 0)};
    std::set<CInputCoin> out;
    CAmount value_ret = 0;
    // Each group counts its coin's 5 towards the target, so the search sees an exact 10.
    ASSERT_TRUE(SelectCoinsBnB(pool, 10, 0, out, value_ret, 0));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(value_ret, 10);
}

/** Least waste over the non-empty subsets within the window, or none. */
struct Exhaustive {
    bool found{false};
    // Has a meaning just when found is set; the same holds for minimal_least_waste and
    // minimal_found.
    CAmount least_waste{0};
    //! Restricted to the subsets that reach the target only with their smallest group,
    //! the ones the search visits: it adds nothing to a branch that has reached the target.
    bool minimal_found{false};
    CAmount minimal_least_waste{0};
    bool minimal_zero_waste_exists{false};
};

// Tries each non-empty subset as a bit mask. The work doubles with each group and the mask has 32
// bits, so pools must stay small; the random test below uses at most 14 groups, or 16383 subsets.
Exhaustive SearchAll(const std::vector<OutputGroup>& pool, CAmount actual_target, CAmount cost_of_change)
{
    Exhaustive result;
    for (uint32_t mask = 1; mask < (1u << pool.size()); ++mask) {
        CAmount eff = 0, waste = 0, smallest = MAX_MONEY;
        for (size_t i = 0; i < pool.size(); ++i) {
            if (!(mask & (1u << i))) continue;
            eff += pool[i].effective_value;
            waste += pool[i].input_fees - pool[i].long_term_input_fees;
            smallest = std::min(smallest, pool[i].effective_value);
        }
        if (eff < actual_target || eff > actual_target + cost_of_change) continue;
        waste += eff - actual_target;
        if (!result.found || waste < result.least_waste) result.least_waste = waste;
        result.found = true;
        // A subset that still reaches the target without its smallest group is left out of the
        // minimal results. For a target of 10 and a window of 5, {11, 3} is within the window but
        // 11 alone is enough, and a search that adds groups from the largest down stops at 11.
        if (eff - smallest >= actual_target) continue;
        if (waste == 0) result.minimal_zero_waste_exists = true;
        if (!result.minimal_found || waste < result.minimal_least_waste) result.minimal_least_waste = waste;
        result.minimal_found = true;
    }
    return result;
}

TEST(CoinSelectionBnB, MatchesExhaustiveSearchOnRandomPools)
{
    // The fixed seed makes every run draw the same pools, so a round number in a failure message
    // can be reproduced.
    FastRandomContext rng(uint256::ONE);
    for (int round = 0; round < 2000; ++round) {
        // Rates in whole tovranis per byte keep fees proportional to size, so
        // equal fees at one rate mean equal fees at the other.
        const CFeeRate effective_rate(1000 * (1 + rng.randrange(20)));
        const CFeeRate long_term_rate(1000 * (1 + rng.randrange(20)));
        std::vector<OutputGroup> pool;
        const size_t groups = rng.randrange(15);
        for (size_t g = 0; g < groups; ++g) {
            OutputGroup group;
            const size_t coins = 1 + rng.randrange(3);
            for (size_t k = 0; k < coins; ++k) {
                // Few distinct values, so that equal groups and exact hits occur.
                const CAmount value = 1000 * (1 + rng.randrange(40));
                if (rng.randrange(5) == 0) {
                    group.AddCoin(MwebCoin(value), 6, true, 0, 0);
                } else {
                    const int32_t bytes = rng.randrange(8) == 0 ? -1 : int32_t(60 + 10 * rng.randrange(20));
                    group.AddCoin(TransparentCoin(value, bytes), 6, true, 0, 0);
                }
            }
            group.ApplyFeeRates(effective_rate, long_term_rate);
            // Leaves just coins worth more than their fee, and the next line drops groups with
            // nothing left. The search relies on this: it gives up a branch when the undecided
            // groups cannot fill the gap or the window is passed, which holds just as long as no
            // group lowers the sum.
            OutputGroup positive = group.PositiveCoinsOnly();
            if (positive.effective_value > 0) pool.push_back(std::move(positive));
        }
        CAmount total = 0;
        for (const OutputGroup& g : pool) total += g.effective_value;
        const CAmount not_input_fees = rng.randrange(3000);
        // Reaches up to 5000 beyond the pool, and the fixed fees come on top, so some rounds have
        // no solution and the failing path is compared as well.
        const CAmount target = 1 + rng.randrange(total + 5000);
        const CAmount cost_of_change = rng.randrange(4) == 0 ? 0 : rng.randrange(8000);
        const CAmount actual_target = target + not_input_fees;

        const Exhaustive expect = SearchAll(pool, actual_target, cost_of_change);
        std::set<CInputCoin> out{SentinelCoin()};
        CAmount value_ret = -1;
        const bool found = SelectCoinsBnB(pool, target, cost_of_change, out, value_ret, not_input_fees);
        ASSERT_EQ(found, expect.found) << "round " << round;
        if (!found) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        const std::vector<int> chosen = ChosenGroups(pool, out);
        ASSERT_FALSE(chosen.empty()) << "round " << round;
        ASSERT_GE(chosen[0], 0) << "round " << round;
        CAmount eff = 0, waste = 0, value = 0;
        for (int i : chosen) {
            eff += pool[i].effective_value;
            value += pool[i].value;
            waste += pool[i].input_fees - pool[i].long_term_input_fees;
        }
        waste += eff - actual_target;
        EXPECT_GE(eff, actual_target) << "round " << round;
        EXPECT_LE(eff, actual_target + cost_of_change) << "round " << round;
        EXPECT_EQ(value_ret, value) << "round " << round;
        // Follows from found: taking the smallest group away from a subset in the window, as long
        // as the rest still reaches the target, ends in a subset that needs its smallest group and
        // is still in the window.
        ASSERT_TRUE(expect.minimal_found);
        if (effective_rate >= long_term_rate) {
            // No group lowers the waste: the least of all subsets is found.
            EXPECT_EQ(waste, expect.least_waste) << "round " << round;
            // With no negative waste, dropping a group that is not needed lowers the excess and
            // cannot raise the fees part. Some subset that needs its smallest group is therefore
            // as good as the best of all.
            EXPECT_EQ(expect.minimal_least_waste, expect.least_waste) << "round " << round;
        } else {
            // Groups with negative waste: the search keeps to subsets that need their smallest
            // group, and a zero-waste solution found first ends it.
            EXPECT_TRUE(waste == expect.minimal_least_waste || (waste == 0 && expect.minimal_zero_waste_exists))
                << "round " << round << " waste " << waste << " least " << expect.minimal_least_waste;
        }
    }
}

// The search as written with one flag per decided group, over a pool already in value order; the solver must choose
// as it does, also when the search runs out of tries.
std::vector<size_t> ReferenceBnB(const std::vector<OutputGroup>& pool, CAmount actual_target, CAmount cost_of_change)
{
    // The effective value of the groups not yet decided. It falls when a group is decided either
    // way and rises again when backtracking makes the group undecided.
    CAmount available = 0;
    for (const OutputGroup& g : pool) available += g.effective_value;
    if (available < actual_target) return {};
    CAmount value = 0, waste = 0, best_waste = MAX_MONEY;
    // Element i of selection tells whether group i is taken, and its size is the position of the
    // next group to decide. A false at the back means that the branch with that group has been
    // searched already.
    std::vector<bool> selection, best;
    // Looks at the first group alone, which speaks for the pool when all groups are priced at the
    // same two rates and have a size: the sign of fee less long-term fee is then the same for
    // each.
    const bool fees_above_long_term = !pool.empty() && pool.front().input_fees - pool.front().long_term_input_fees > 0;
    // The number of steps is part of the result. When a large pool uses them all up, the best
    // solution so far is returned, so the solver must count its steps as this loop does to choose
    // the same groups.
    for (size_t step = 0; step < 100000; ++step) {
        bool backtrack = false;
        // A branch ends when the undecided groups can't fill the gap, when it has passed the
        // window, or when its waste is already above the best. The last holds just if further
        // groups add waste, hence the flag.
        if (value + available < actual_target || value > actual_target + cost_of_change || (waste > best_waste && fees_above_long_term)) {
            backtrack = true;
        } else if (value >= actual_target) {
            // Equality counts, so among solutions of equal waste the last one found is kept. With
            // groups worth 10, 6 and 4 and waste 2, 1 and 1, the pair 6 + 4 replaces the single
            // 10.
            if (waste + (value - actual_target) <= best_waste) {
                best = selection;
                // Groups the branch did not get to have no flag yet; they are filled in as not
                // taken.
                best.resize(pool.size());
                best_waste = waste + (value - actual_target);
                if (best_waste == 0) break;
            }
            backtrack = true;
        }
        if (backtrack) {
            // Removes the trailing groups left out, whose both branches are now done, and makes
            // their values available again. The last taken group is then switched to left out: its
            // value leaves the sum but does not return to available, because the group is still
            // decided. With flags true, false, false, two are removed and the first becomes false.
            while (!selection.empty() && !selection.back()) {
                selection.pop_back();
                available += pool[selection.size()].effective_value;
            }
            // No taken group is left to switch, so the whole tree has been searched.
            if (selection.empty()) break;
            selection.back() = false;
            value -= pool[selection.size() - 1].effective_value;
            waste -= pool[selection.size() - 1].input_fees - pool[selection.size() - 1].long_term_input_fees;
        } else {
            // Stays within the pool: once every group is decided, available is 0, so the value is
            // either short of the target or has reached it, and both cases backtrack above.
            const size_t pos = selection.size();
            available -= pool[pos].effective_value;
            // A group with the same effective value and fee as its left-out predecessor would
            // repeat that predecessor's branch, so it is left out at once. This saves steps and
            // also decides which of several equal groups is chosen.
            if (!selection.empty() && !selection.back() && pool[pos].effective_value == pool[pos - 1].effective_value &&
                pool[pos].input_fees == pool[pos - 1].input_fees) {
                selection.push_back(false);
            } else {
                selection.push_back(true);
                value += pool[pos].effective_value;
                waste += pool[pos].input_fees - pool[pos].long_term_input_fees;
            }
        }
    }
    std::vector<size_t> chosen;
    for (size_t i = 0; i < best.size(); ++i) {
        if (best[i]) chosen.push_back(i);
    }
    return chosen;
}

TEST(CoinSelectionBnB, ChoosesAsOneFlagPerGroupOverLargePools)
{
    // Pools of hundreds to thousands of groups, most running out of tries; values spread, with many equal ones, or
    // in a narrow band (as a wallet's received payments are) where every group with the largest ones overshoots the
    // window and the tries run out inside such a run; fees above and below the long-term ones; targets a few
    // groups, many groups, beyond the pool.
    FastRandomContext rng(uint256S("b1"));
    for (int round = 0; round < 90; ++round) {
        const size_t groups = 100 + rng.randrange(3000);
        const int shape = round % 3;
        const CAmount band_step = CAmount(rng.randrange(8));
        const CFeeRate effective_rate(1000 * (1 + rng.randrange(20)));
        const CFeeRate long_term_rate(1000 * (1 + rng.randrange(20)));
        std::vector<OutputGroup> pool;
        for (size_t g = 0; g < groups; ++g) {
            OutputGroup group;
            const CAmount value = shape == 0 ? 10000 * (1 + CAmount(rng.randrange(6)))
                                  : shape == 1 ? 5000 + CAmount(rng.randrange(1000000))
                                               : 100000 + band_step * CAmount(g / (1 + rng.randrange(3)));
            group.AddCoin(TransparentCoin(value, int32_t(60 + 10 * rng.randrange(shape == 2 ? 2 : 10))), 6, true, 0, 0);
            group.ApplyFeeRates(effective_rate, long_term_rate);
            // The lowest value drawn is 5000 and the highest fee 150 bytes * 20 = 3000, so the
            // groups stay positive here and pool.front() below exists.
            if (group.effective_value > 0) pool.push_back(std::move(group));
        }
        // The reference and SelectValuesBnB both take groups in descending order. Sorting once,
        // before either runs, also gives groups of equal value the same position in both.
        std::sort(pool.begin(), pool.end(), DescendingByEffectiveValue());
        CAmount total = 0;
        for (const OutputGroup& g : pool) total += g.effective_value;
        // The narrow band asks for one to almost five times the largest group. The others ask
        // either for an amount below about 3000000 or for anything up to 1000 beyond the whole
        // pool.
        const CAmount target = shape == 2 ? pool.front().effective_value + CAmount(rng.randrange(uint64_t(4 * pool.front().effective_value)))
                               : rng.randbit() ? 1 + CAmount(rng.randrange(3000000))
                                               : 1 + CAmount(rng.randrange(uint64_t(total) + 1000));
        const CAmount cost_of_change = CAmount(rng.randrange(5000));
        const CAmount not_input_fees = CAmount(rng.randrange(2000));
        const std::vector<size_t> expected = ReferenceBnB(pool, target + not_input_fees, cost_of_change);

        std::vector<CAmount> values;
        for (const OutputGroup& g : pool) values.push_back(g.effective_value);
        // Starts with a stray position, which must be gone afterwards even when nothing is found,
        // because the comparison below expects an empty list then.
        std::vector<uint32_t> chosen{7};
        // The search gets plain values plus a function that gives a group's fees by position, and
        // returns positions into that same order. The fixed fees are already in the target here;
        // this function has no argument for them.
        const bool found = SelectValuesBnB(values, [&](size_t i) { return BnBFees::Of(pool[i]); }, target + not_input_fees, cost_of_change, chosen);
        EXPECT_EQ(found, !expected.empty()) << "round " << round;
        EXPECT_EQ(std::vector<size_t>(chosen.begin(), chosen.end()), expected) << "round " << round << ", " << pool.size() << " groups";
    }
}

TEST(CoinSelectionBnB, PresortedPoolChoosesAsASortedOne)
{
    // The values of a pool already in value order (values distinct) are searched as the sort would have left the
    // pool: the same groups come back, in the same order, with the same value, from pools of every size up to
    // thousands.
    FastRandomContext rng(uint256S("7"));
    for (int round = 0; round < 300; ++round) {
        const size_t size = round < 200 ? rng.randrange(40) : 1000 + rng.randrange(3000);
        const CFeeRate effective_rate(1000 * (1 + rng.randrange(20)));
        const CFeeRate long_term_rate(1000 * (1 + rng.randrange(20)));
        std::vector<OutputGroup> groups;
        std::set<CAmount> values;
        CAmount total = 0;
        while (groups.size() < size) {
            OutputGroup group(TransparentCoin(1000 + CAmount(rng.randrange(100000000)), int32_t(60 + 10 * rng.randrange(20))), 6,
                              true, 0, 0);
            group.ApplyFeeRates(effective_rate, long_term_rate);
            // Values must be distinct. Two equal ones could be put in either order by the sort,
            // and the two searches could then pick different groups without either being wrong.
            // Refused groups do not count, so the loop draws on until the size is reached.
            if (group.effective_value <= 0 || !values.insert(group.effective_value).second) continue;
            total += group.effective_value;
            groups.push_back(std::move(group));
        }
        // The pointers are taken after groups is complete; a later push_back could move the
        // elements and leave them dangling.
        std::vector<const OutputGroup*> shuffled;
        for (const OutputGroup& g : groups) shuffled.push_back(&g);
        ShuffleRange(shuffled.begin(), shuffled.end(), rng);
        // A copy made before the solver runs, so the sorting done for this list does not depend on
        // what SelectGroupsBnB does with the other one.
        std::vector<const OutputGroup*> presorted = shuffled;
        std::sort(presorted.begin(), presorted.end(),
                  [](const OutputGroup* a, const OutputGroup* b) { return a->effective_value > b->effective_value; });
        // Targets from a single small group's reach to beyond the whole pool.
        const CAmount target = rng.randrange(4) == 0 ? total + 1 : 1 + CAmount(rng.randrange(uint64_t(std::max<CAmount>(total, 1))));
        const CAmount cost_of_change = rng.randrange(3) == 0 ? 0 : CAmount(rng.randrange(20000));
        const CAmount not_input_fees = CAmount(rng.randrange(3000));
        std::vector<const OutputGroup*> chosen_sorting{nullptr}, chosen_presorted;
        CAmount value_sorting = -1, value_presorted = 0;
        const bool found_sorting = SelectGroupsBnB(shuffled, target, cost_of_change, chosen_sorting, value_sorting, not_input_fees);
        std::vector<CAmount> presorted_values;
        for (const OutputGroup* g : presorted) presorted_values.push_back(g->effective_value);
        std::vector<uint32_t> positions;
        const bool found_presorted = SelectValuesBnB(presorted_values, [&](size_t i) { return BnBFees::Of(*presorted[i]); }, target + not_input_fees,
                                                     cost_of_change, positions);
        for (const uint32_t i : positions) {
            chosen_presorted.push_back(presorted[i]);
            value_presorted += presorted[i]->value;
        }
        ASSERT_EQ(found_sorting, found_presorted) << "round " << round;
        // Compares pointers in order, so the same groups must come back in the same sequence, not
        // just groups of equal value. After a failure both lists must be empty, which the null
        // pointer put in above makes a real check.
        EXPECT_EQ(chosen_sorting, chosen_presorted) << "round " << round;
        if (found_sorting) {
            EXPECT_EQ(value_sorting, value_presorted) << "round " << round;
        }
    }
}

// ---------------------------------------------------------------------------
// Knapsack

std::vector<OutputGroup> PlainGroups(const std::vector<CAmount>& values)
{
    // Sizes and fees are left unset, so effective value equals value, and a case can be read from
    // the plain amounts.
    std::vector<OutputGroup> groups;
    for (CAmount v : values) groups.emplace_back(TransparentCoin(v), 6, true, 0, 0);
    return groups;
}

/** Concatenated log text of a knapsack call with "selectcoins" on. */
struct KnapsackRun {
    bool found;
    std::vector<OutputGroup> groups; // as the call left them
    std::set<CInputCoin> out;
    CAmount value_ret;
    std::string log;
};

KnapsackRun RunKnapsack(CAmount target, std::vector<OutputGroup> groups)
{
    KnapsackRun run;
    // Must exist before the solver runs and stay until its lines are read. The log test below also
    // expects the category to be off again once this function has returned.
    LogCapture capture;
    GetProcessLogger().SetCategoryBits(RADuz::SELECTCOINS);
    run.out = {SentinelCoin()};
    run.value_ret = -1;
    // The solver reorders the groups it is given. They were taken by value, so the caller's list
    // stays as it was, and the reordered list is kept in the result because the checks need the
    // order after the shuffle.
    run.found = SelectCoinsKnapsack(target, groups, run.out, run.value_ret);
    run.groups = std::move(groups);
    for (const std::string& line : capture.Lines()) run.log += line;
    return run;
}

std::vector<CAmount> ChosenValues(const KnapsackRun& run)
{
    std::vector<CAmount> values;
    // A bad selection becomes a -1 in the list, which matches no expected values, instead of being
    // used as an index.
    for (int i : ChosenGroups(run.groups, run.out)) values.push_back(i < 0 ? -1 : run.groups[i].value);
    std::sort(values.begin(), values.end());
    return values;
}

// The stream keyed with a seed gives what a context keyed with it would, call for call, across its cipher blocks,
// and any of those words read out of turn; a shuffle drawn through it is the context's shuffle.
TEST(CoinSelectionFreshRandom, DrawsWhatTheContextDraws)
{
    // Each call: 0 Draw64, 1 DrawBits(argument), 2 randrange(argument).
    struct Call {
        int kind;
        uint64_t argument;
    };
    // Mixes widths on both sides of 32 bits, the width 0, and ranges from 1 to beyond 32 bits, so
    // that single bits, whole words and redrawn values follow each other in many alignments.
    const std::vector<Call> pattern{{1, 1}, {1, 7}, {2, 3}, {1, 32}, {1, 33}, {0, 0}, {2, 20000}, {1, 0}, {2, 1},
                                    {2, (uint64_t{1} << 40) + 5}, {1, 64}, {2, 1000}, {1, 31}, {2, 2}};
    for (const uint8_t seed_byte : {1, 2, 200}) {
        uint256 seed;
        *seed.begin() = seed_byte;
        // Two contexts with one seed: own is drawn from in step with the stream, while words is
        // used up beforehand to make the table that WordAt is compared with.
        FastRandomContext own(seed), words(seed);
        FreshRandomStream stream(seed);
        std::vector<uint64_t> expected_words(4096);
        for (uint64_t& word : expected_words) word = words.Draw64();
        // Read out of turn, back and forth over block bounds, while the draws go on where they were.
        for (int i = 0; i < 20000; ++i) {
            if (i % 7 == 0) {
                // The multiplication makes the index jump about the 4096 words instead of rising
                // with i. The product stays far below the limit of 64 bits.
                const uint64_t index = uint64_t(i) * 2654435761u % expected_words.size();
                ASSERT_EQ(stream.WordAt(index), expected_words[index]) << i;
            }
            const Call& call = pattern[size_t(i) % pattern.size()];
            switch (call.kind) {
            case 0: ASSERT_EQ(stream.Draw64(), own.Draw64()) << i; break;
            case 1: ASSERT_EQ(stream.DrawBits(int(call.argument)), own.DrawBits(int(call.argument))) << i; break;
            default: ASSERT_EQ(stream.randrange(call.argument), own.randrange(call.argument)) << i; break;
            }
        }
    }
    for (const size_t size : {size_t{1}, size_t{2}, size_t{11}, size_t{20000}}) {
        uint256 seed;
        *seed.begin() = uint8_t(size);
        std::vector<size_t> expected(size), drawn(size);
        for (size_t i = 0; i < size; ++i) expected[i] = drawn[i] = i;
        FastRandomContext own(seed);
        ShuffleRange(expected.begin(), expected.end(), own);
        FreshRandomStream stream(seed);
        ShuffleRange(drawn.begin(), drawn.end(), stream);
        EXPECT_EQ(drawn, expected) << size;
        // The draws after the shuffle go on as the context's do.
        for (const uint64_t range : {uint64_t{3}, uint64_t{1} << 40, uint64_t{1000}}) {
            // Equal order alone could hide a different number of words used. Drawing on shows that
            // both generators stand at the same place after the shuffle.
            ASSERT_EQ(stream.randrange(range), own.randrange(range)) << size;
            ASSERT_EQ(stream.DrawBits(5), own.DrawBits(5)) << size;
        }
    }
}

TEST(CoinSelectionKnapsack, EdgeTable)
{
    const CAmount T = COIN;
    struct Case {
        const char* name;
        CAmount target;
        std::vector<CAmount> values;
        bool found;
        std::vector<CAmount> chosen; // ascending
        // The "best subset" line appears just when the result of the subset search is used. It
        // tells apart ways to the same coins: four quarters that add up to the target are taken
        // without a search.
        bool subset_logged;
    };
    // Groups below target + MINIMUM_CHANGE are applicable and can be combined; from there up just
    // the lowest one matters. A subset leaving less change than MINIMUM_CHANGE gives way to the
    // lowest larger group if there is one: 0.5 + 0.505 loses to 5, but stands when nothing larger
    // exists. Otherwise the smaller total wins and a tie goes to the single group: 0.6 + 0.6 loses
    // to 1.2 and beats 1.2 plus one unit.
    const Case cases[] = {
        {"no groups, zero target", 0, {}, true, {}, false},
        {"no groups, positive target", T, {}, false, {}, false},
        {"values short of the target", T, {T / 2, T / 4}, false, {}, false},
        {"exact group wins over others", T, {T / 2, 3 * T, T, T / 2}, true, {T}, false},
        {"target + 999999 is applicable", T, {T + 999999}, true, {T + 999999}, true},
        {"target + 1000000 is only the lowest larger", T, {T + 1000000}, true, {T + 1000000}, false},
        {"applicable add up to the target", T, {T / 4, T / 4, T / 4, T / 4, 5 * T}, true, {T / 4, T / 4, T / 4, T / 4}, false},
        {"applicable short: lowest larger", T, {T / 4, T / 4, 3 * T, 2 * T}, true, {2 * T}, false},
        {"subset within MINIMUM_CHANGE: lowest larger", T, {T / 2, T / 2 + 500000, 5 * T}, true, {5 * T}, false},
        {"subset within MINIMUM_CHANGE, no lowest larger", T, {T / 2, T / 2 + 500000}, true, {T / 2, T / 2 + 500000}, true},
        {"lowest larger equal to the best subset", T, {T * 6 / 10, T * 6 / 10, T * 12 / 10}, true, {T * 12 / 10}, false},
        {"lowest larger above the best subset", T, {T * 6 / 10, T * 6 / 10, T * 12 / 10 + 1}, true, {T * 6 / 10, T * 6 / 10}, true},
    };
    for (const Case& c : cases) {
        const KnapsackRun run = RunKnapsack(c.target, PlainGroups(c.values));
        ASSERT_EQ(run.found, c.found) << c.name;
        // The call may reorder the groups but must not add or remove one, whether or not it
        // succeeds.
        EXPECT_EQ(run.groups.size(), c.values.size()) << c.name;
        EXPECT_EQ(run.log.find("best subset") != std::string::npos, c.subset_logged) << c.name << ": " << run.log;
        if (!c.found) continue;
        EXPECT_EQ(ChosenValues(run), c.chosen) << c.name;
        CAmount sum = 0;
        for (CAmount v : c.chosen) sum += v;
        EXPECT_EQ(run.value_ret, sum) << c.name;
    }
}

TEST(CoinSelectionKnapsack, FirstMatchAfterShufflingIsChosen)
{
    for (int round = 0; round < 20; ++round) {
        const KnapsackRun run = RunKnapsack(COIN, PlainGroups({COIN, 2 * COIN, COIN, COIN / 3, COIN, 3 * COIN, 4 * COIN}));
        // The search runs over the groups as the solver left them, so this is the first exact
        // match in shuffled order, and comparing indexes tells it from the other two groups of
        // equal value.
        const auto first_exact = std::find_if(run.groups.begin(), run.groups.end(),
                                              [](const OutputGroup& g) { return g.value == COIN; });
        ASSERT_EQ(run.out.size(), 1u);
        EXPECT_EQ(run.out.begin()->index, first_exact->coins[0].index);
    }
    // Among equal lowest larger groups the first after shuffling stays.
    for (int round = 0; round < 20; ++round) {
        // The one applicable group, a third of a coin, is short of the target, so the choice falls
        // to the lowest larger value, which three groups share.
        const KnapsackRun run = RunKnapsack(COIN, PlainGroups({2 * COIN, 3 * COIN, 2 * COIN, COIN / 3, 2 * COIN}));
        const auto first_lowest = std::find_if(run.groups.begin(), run.groups.end(),
                                               [](const OutputGroup& g) { return g.value == 2 * COIN; });
        ASSERT_EQ(run.out.size(), 1u);
        EXPECT_EQ(run.out.begin()->index, first_lowest->coins[0].index);
    }
}

TEST(CoinSelectionKnapsack, SubsetLogListsGroupsByEffectiveValue)
{
    // Sorted by effective value, the smaller group comes first.
    std::vector<OutputGroup> groups = PlainGroups({60000000, 70000000});
    // The effective values are set against the plain ones: the 0.60 group now ranks above the 0.70
    // group. The expected line lists 0.60 first, so the order comes from the effective value while
    // the printed amounts are plain values. Both are needed to reach 1 coin, which fixes the total
    // at 1.30.
    groups[0].effective_value = 69000000;
    groups[1].effective_value = 50000000;
    const KnapsackRun run = RunKnapsack(COIN, groups);
    ASSERT_TRUE(run.found);
    EXPECT_EQ(run.value_ret, 130000000);
    EXPECT_EQ(run.log, "SelectCoins() best subset: 0.60 0.70 total 1.30\n");

    // Without the category nothing is logged.
    LogCapture capture;
    std::set<CInputCoin> out;
    CAmount value_ret;
    ASSERT_TRUE(SelectCoinsKnapsack(COIN, groups, out, value_ret));
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(CoinSelectionKnapsack, GroupsComeBackShuffled)
{
    std::vector<CAmount> values;
    for (int i = 1; i <= 20; ++i) values.push_back(i * COIN);
    // An exact match ends the call, after the shuffle all the same.
    bool moved = false;
    // One changed order is enough. A shuffle leaves 20 groups as they were once in 20! times, so
    // ten unchanged rounds in a row mean in practice that no shuffle took place.
    for (int round = 0; round < 10 && !moved; ++round) {
        const KnapsackRun run = RunKnapsack(COIN, PlainGroups(values));
        std::vector<CAmount> order;
        for (const OutputGroup& g : run.groups) order.push_back(g.value);
        moved = order != values;
        // Sorted again, the values must be the original ones, which shows that no group was lost
        // or doubled.
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, values);
    }
    EXPECT_TRUE(moved);
}

TEST(CoinSelectionKnapsack, RandomPoolsKeepTheirPromises)
{
    FastRandomContext rng(uint256::ONE);
    for (int round = 0; round < 1000; ++round) {
        const CAmount target = 1 + rng.randrange(3 * COIN);
        // Offsets around the two limits that decide a group's class: equal to the target, and
        // MINIMUM_CHANGE above it. Purely random amounts would seldom land on them.
        const CAmount near[] = {-1, 0, 1, MINIMUM_CHANGE - 1, MINIMUM_CHANGE, MINIMUM_CHANGE + 1};
        std::vector<CAmount> values;
        const size_t count = rng.randrange(16);
        for (size_t i = 0; i < count; ++i) {
            switch (rng.randrange(4)) {
            case 0: values.push_back(target + near[rng.randrange(6)]); break;
            case 1: values.push_back(1 + rng.randrange(2 * COIN)); break;
            case 2: values.push_back(1 + rng.randrange(target)); break;
            default: values.push_back(1 + rng.randrange(MINIMUM_CHANGE)); break;
            }
        }
        CAmount sum = 0;
        bool has_exact = false;
        std::optional<CAmount> lowest_larger;
        for (CAmount v : values) {
            sum += v;
            has_exact |= v == target;
            // The limit itself belongs to the larger groups, so this comparison includes it, in
            // line with the two cases in the table above at 999999 and 1000000 over the target.
            if (v >= target + MINIMUM_CHANGE && (!lowest_larger || v < *lowest_larger)) lowest_larger = v;
        }

        const KnapsackRun run = RunKnapsack(target, PlainGroups(values));
        ASSERT_EQ(run.found, sum >= target) << "round " << round;
        if (!run.found) continue;
        const std::vector<int> chosen = ChosenGroups(run.groups, run.out);
        ASSERT_TRUE(chosen.empty() || chosen[0] >= 0) << "round " << round;
        CAmount chosen_sum = 0;
        for (int i : chosen) chosen_sum += run.groups[i].value;
        EXPECT_EQ(run.value_ret, chosen_sum) << "round " << round;
        EXPECT_GE(run.value_ret, target) << "round " << round;
        if (has_exact) {
            // An exact group is taken alone, even where several smaller groups would add up to the
            // target as well.
            ASSERT_EQ(chosen.size(), 1u) << "round " << round;
            EXPECT_EQ(run.value_ret, target) << "round " << round;
        }
        if (lowest_larger) {
            // With a larger group at hand the result costs no more than that group, and it either
            // meets the target exactly or leaves at least MINIMUM_CHANGE. Without one, a subset
            // with smaller change may be all there is, so neither check applies.
            EXPECT_LE(run.value_ret, *lowest_larger) << "round " << round;
            EXPECT_TRUE(run.value_ret == target || run.value_ret >= target + MINIMUM_CHANGE)
                << "round " << round << " chose " << run.value_ret;
        }
    }
}

TEST(CoinSelectionKnapsack, SubsetSearchFindsTheSmallestCoveringTotal)
{
    // 1000 trials over six groups find the best of 63 subsets.
    std::vector<OutputGroup> groups = PlainGroups({70, 50, 40, 30, 20, 11});
    std::vector<char> flags;
    CAmount best = 0;
    // 221 is the sum of the six values. A total of 100 can be met in more than one way, such as 70
    // + 30 or 50 + 30 + 20, so the test checks the sum of the flagged groups and not which ones
    // they are.
    StochasticSubsetSearch(groups, 221, 100, flags, best);
    EXPECT_EQ(best, 100);
    CAmount flagged = 0;
    for (size_t i = 0; i < groups.size(); ++i) flagged += flags[i] ? groups[i].value : 0;
    EXPECT_EQ(flagged, 100);

    // Nothing better than every group: the start stays.
    StochasticSubsetSearch(groups, 221, 221, flags, best);
    EXPECT_EQ(best, 221);
    EXPECT_EQ(flags, std::vector<char>(6, true));
}

// The search as written one group and one random bit at a time; the solver must choose as it does.
void ReferenceSubsetSearch(const std::vector<OutputGroup>& groups, CAmount total_lower, CAmount target,
                           std::vector<char>& best_flags, CAmount& best_total, FastRandomContext& rng)
{
    // Taking every group is the starting solution. It is valid as long as total_lower reaches the
    // target, and it stays if no trial finds a smaller total.
    best_flags.assign(groups.size(), true);
    best_total = total_lower;
    std::vector<char> included(groups.size());
    for (int trial = 0; trial < 1000 && best_total != target; ++trial) {
        std::fill(included.begin(), included.end(), false);
        CAmount total = 0;
        bool reached_target = false;
        // The first pass takes each group on a random bit, the second offers all groups left out.
        // The second runs just when the first did not reach the target.
        for (int pass = 0; pass < 2 && !reached_target; ++pass) {
            for (size_t i = 0; i < groups.size(); ++i) {
                // The first pass draws one bit for each group, including those after the target
                // was reached, and the second draws none. The solver must use up bits in the same
                // pattern, or its later trials would see different ones.
                if (pass == 0 ? !rng.randbit() : included[i]) continue;
                total += groups[i].value;
                included[i] = true;
                if (total >= target) {
                    reached_target = true;
                    // A strict comparison, so of equal totals the first one found stays.
                    if (total < best_total) {
                        best_total = total;
                        best_flags = included;
                    }
                    // The group that reached the target is taken out again so that a later,
                    // smaller one can come closer. With 70, 50 and 40 all drawn and a target of
                    // 100, 70 + 50 = 120 is recorded, 50 is removed, and 70 + 40 = 110 replaces
                    // it. The flags are copied before this, while the group is still marked.
                    total -= groups[i].value;
                    included[i] = false;
                }
            }
        }
    }
}

TEST(CoinSelectionKnapsack, SubsetSearchDrawsAndChoosesAsOneBitPerGroup)
{
    // Pool sizes around the 64-group words; targets met exactly, nearly, and out of reach; values in any order or from
    // the highest (as the knapsack orders them), spread wide or with many equal values, or a few large ones before
    // many small ones, or all within a span of less than (or of) the smallest value with the target a few groups'
    // worth (each group left reaches the target alone once a few are in).
    enum class Values { SPREAD, FEW_DISTINCT, LARGE_THEN_SMALL, NARROW, WIDE };
    struct Case {
        size_t groups;
        int target_percent;
        bool descending;
        Values kind;
    };
    const Case cases[] = {{1, 50, false, Values::SPREAD}, {5, 40, false, Values::SPREAD}, {63, 30, false, Values::SPREAD},
                          {64, 50, false, Values::SPREAD}, {65, 50, false, Values::SPREAD}, {100, 99, false, Values::SPREAD},
                          {130, 10, false, Values::SPREAD}, {500, 33, false, Values::SPREAD}, {777, 60, false, Values::SPREAD},
                          {1, 50, true, Values::SPREAD}, {63, 30, true, Values::SPREAD}, {65, 50, true, Values::SPREAD},
                          {130, 10, true, Values::SPREAD}, {500, 1, true, Values::SPREAD}, {777, 60, true, Values::SPREAD},
                          {3000, 5, true, Values::SPREAD}, {64, 50, true, Values::FEW_DISTINCT}, {200, 3, true, Values::FEW_DISTINCT},
                          {1000, 40, true, Values::FEW_DISTINCT}, {129, 20, true, Values::LARGE_THEN_SMALL},
                          {700, 2, true, Values::LARGE_THEN_SMALL}, {700, 2, false, Values::LARGE_THEN_SMALL},
                          {1, 50, true, Values::NARROW}, {65, 4, true, Values::NARROW}, {130, 2, true, Values::NARROW},
                          {300, 1, true, Values::NARROW}, {700, 1, true, Values::NARROW}, {3000, 1, true, Values::NARROW},
                          {300, 1, false, Values::NARROW}, {500, 1, true, Values::FEW_DISTINCT}, {66, 3, true, Values::WIDE},
                          {300, 1, true, Values::WIDE}, {1000, 1, true, Values::WIDE}};
    for (const Case& c : cases) {
        // The same seed for each case, so cases of one kind draw the same values from the start
        // and differ in count, order and target.
        FastRandomContext values_rng(uint256::ONE);
        std::vector<CAmount> values;
        CAmount total = 0;
        for (size_t i = 0; i < c.groups; ++i) {
            switch (c.kind) {
            case Values::SPREAD: values.push_back(1000 + CAmount(values_rng.randrange(100000))); break;
            case Values::FEW_DISTINCT: values.push_back(1000 * (1 + CAmount(values_rng.randrange(4)))); break;
            case Values::LARGE_THEN_SMALL: values.push_back(i % 10 == 0 ? 500000 + CAmount(values_rng.randrange(1000)) : 1 + CAmount(values_rng.randrange(50))); break;
            // Values run from 100000 to 134993, a span smaller than the smallest value; the next
            // kind runs from 1000000 to 1999999.
            case Values::NARROW: values.push_back(100000 + 7 * CAmount(values_rng.randrange(5000))); break;
            case Values::WIDE: values.push_back(1000000 + CAmount(values_rng.randrange(1000000))); break;
            }
            total += values.back();
        }
        if (c.descending) std::sort(values.begin(), values.end(), std::greater<CAmount>());
        const std::vector<OutputGroup> groups = PlainGroups(values);
        // The percentage sets how many groups a solution needs, and the 1 keeps the target above
        // zero. For a single group at 50 percent the group itself is the one solution.
        const CAmount target = total * c.target_percent / 100 + 1;
        for (uint8_t seed = 1; seed <= 3; ++seed) {
            uint256 key;
            *key.begin() = seed;
            // Two contexts with one key: the reference and the solver each use up their own, so
            // neither shifts the bits the other sees.
            FastRandomContext expected_rng(key);
            FastRandomContext rng(key);
            std::vector<char> expected_flags, flags;
            CAmount expected_best = 0, best = 0;
            ReferenceSubsetSearch(groups, total, target, expected_flags, expected_best, expected_rng);
            StochasticSubsetSearch(groups, total, target, flags, best, rng);
            const std::string what = std::to_string(c.groups) + " groups, " + (c.descending ? "from the highest" : "in any order") +
                                     ", kind " + std::to_string(int(c.kind)) + ", seed " + std::to_string(seed);
            EXPECT_EQ(best, expected_best) << what;
            EXPECT_EQ(flags, expected_flags) << what;
            // The wallet's own searches, which read ahead and pass over bits, choose alike.
            std::vector<char> seeded_flags;
            CAmount seeded_best = 0;
            // This call takes the key itself instead of a context. How many words it reads can't
            // be seen from here, so just its choice is compared, not the state of a generator.
            StochasticSubsetSearch(groups, total, target, seeded_flags, seeded_best, key);
            EXPECT_EQ(seeded_best, expected_best) << what;
            EXPECT_EQ(seeded_flags, expected_flags) << what;
            // Both used up the same random words.
            EXPECT_EQ(rng.Draw64(), expected_rng.Draw64()) << what;
        }
    }
}

} // namespace
