// Coin selection rounds: fixed coins, grouping by destination, the rounds'
// eligibility filters for the node's package limits, input kinds and the
// fees written into the coins of a branch-and-bound round.
#include <key.h>
#include <mw/models/wallet/Coin.h>
#include <random.h>
#include <script/standard.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/outputcoin.h>
#include <wallet/selection_params.h>
#include <wallet/test/stub_chain.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/wallet_create.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace wallet;

namespace {

class SelectionRoundsTest : public wallet_test::WalletDbFixture
{
protected:
    SelectionRoundsTest()
    {
        m_wallet = std::make_unique<CWallet>(&m_stub, "sel", wallet_test::CreateDatabase(DatabaseKind::SQLite, Dir() / "sel"));
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->CreateLegacyScriptPubKeyMan();
        m_own = OwnScript();
        // One confirmed output per later from-me transaction, funded by somebody else.
        std::vector<CTxOut> outs(40, CTxOut(50 * COIN, m_own));
        m_funding = &AddTx({ForeignOutpoint()}, outs);
    }
    ~SelectionRoundsTest() override
    {
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    CScript OwnScript()
    {
        CKey key;
        key.GenerateFresh(true);
        const CPubKey pub = key.GetPubKey();
        LOCK(m_wallet->m_wallet_mutex);
        LegacyScriptPubKeyMan& keys = *Assert(m_wallet->FindLegacyScriptPubKeyMan());
        EXPECT_TRUE(keys.AddKeyPubKey(key, pub));
        return ScriptForDestination(WitnessV0KeyHash(pub));
    }

    static COutPoint ForeignOutpoint() { return COutPoint(RandomHash256(), 0); }

    const CWalletTx& AddTx(const std::vector<COutPoint>& ins, const std::vector<CTxOut>& outs)
    {
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        for (const COutPoint& in : ins) mtx.vin.emplace_back(in);
        mtx.vout = outs;
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        LOCK(m_wallet->m_wallet_mutex);
        uint256 id;
        EXPECT_TRUE(m_wallet->LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            wtx.m_order_pos = m_next_pos++;
            id = wtx.GetHash();
            return true;
        }));
        return m_wallet->mapWallet.at(id);
    }

    /** A transaction paying the outputs: from the wallet (spending a funding output) or from others. */
    const CWalletTx& Pay(const std::vector<CTxOut>& outs, bool from_me, size_t ancestors = 0, size_t descendants = 0)
    {
        const COutPoint in = from_me ? COutPoint(m_funding->GetHash(), m_next_funding++) : ForeignOutpoint();
        const CWalletTx& wtx = AddTx({in}, outs);
        if (ancestors || descendants) m_stub.ancestry[wtx.GetHash()] = {ancestors, descendants};
        return wtx;
    }

    COutputCoin Output(const CWalletTx& wtx, int i, int depth, bool spendable = true)
    {
        LOCK(m_wallet->m_wallet_mutex);
        const int bytes = CalculateMaximumSignedInputSize(wtx.tx->vout[size_t(i)], *m_wallet, false);
        return COutputCoin(COutput{&wtx, i, depth, bytes, spendable, true, false, true, wtx.GetHash(), wtx.CachedDebit(OWN_ALL) > 0});
    }

    /** An MWEB coin of the wallet, received in a transaction from others. */
    COutputCoin MwebOutput(uint8_t id, CAmount amount, int depth, uint32_t address_index = 2)
    {
        mw::Coin coin;
        coin.address_index = address_index;
        coin.amount = amount;
        coin.output_id = mw::Hash(std::vector<uint8_t>(32, id));
        {
            LOCK(m_wallet->m_wallet_mutex);
            m_wallet->LoadMWEBCoin(coin);
        }
        const StealthAddress address(PublicKey(std::array<uint8_t, 33>{2, id}), PublicKey(std::array<uint8_t, 33>{3, id}));
        return COutputCoin(MWOutput{coin, depth, address, &Pay({CTxOut(1, m_own)}, false)});
    }

    struct Result {
        bool ok;
        std::set<CInputCoin> coins;
        CAmount value{0};
        bool bnb{false};
    };
    Result Select(const std::vector<COutputCoin>& coins, CAmount target, const CoinSelectionControl& cc = {},
                  SelectionParams params = Knapsack())
    {
        Result r;
        LOCK(m_wallet->m_wallet_mutex);
        r.ok = m_wallet->SelectInputCoins(coins, target, r.coins, r.value, cc, params, r.bnb);
        return r;
    }
    static SelectionParams Knapsack()
    {
        SelectionParams p;
        p.try_bnb = false;
        return p;
    }
    /** Branch-and-bound at the rates given, with a change output of 31 bytes spent later by an input of 68. */
    static SelectionParams BranchAndBound(CFeeRate fee_rate, CFeeRate discard_rate, CFeeRate long_term_rate)
    {
        SelectionParams p;
        p.fee_rate = fee_rate;
        p.discard_fee_rate = discard_rate;
        p.long_term_fee_rate = long_term_rate;
        p.change_input_bytes = 68;
        p.change_output_bytes = 31;
        return p;
    }
    static bool Has(const Result& r, const COutputCoin& coin) { return r.coins.count(coin.GetInputCoin()) > 0; }

    wallet_test::StubChain m_stub;
    std::unique_ptr<CWallet> m_wallet;
    CScript m_own;
    const CWalletTx* m_funding{nullptr};
    uint32_t m_next_funding{0};
    int64_t m_next_pos{0};
};

// Each round admits a coin at its bound and refuses one just above it: the
// coin above pays the target exactly, so the knapsack would take it if it
// were eligible in the same round.
TEST_F(SelectionRoundsTest, RoundBoundsFollowThePackageLimits)
{
    struct Row {
        unsigned int limit;
        bool reject_long_chains;
        size_t at_bound;
        size_t above; //!< 0: no such coin
        bool chosen;
    };
    const Row rows[] = {
        {25, false, 2, 3, true},    // round 3: (0, 1, 2, 2)
        {25, false, 4, 5, true},    // round 4: (0, 1, min(4, 8), ...)
        {25, false, 12, 13, true},  // round 5: A / 2
        {25, false, 24, 25, true},  // round 6: A - 1
        {25, false, 1000, 0, true}, // round 7: no limit
        {25, true, 24, 0, true},
        {25, true, 25, 0, false},   // without round 7
        {0, false, 2, 3, true},     // limits 0 count as 1: rounds 4 to 6 admit nothing round 3 does not
        {0, true, 2, 0, true},
        {0, true, 3, 0, false},
        {0, false, 3, 0, true},
    };
    for (const Row& row : rows) {
        for (const bool by_descendants : {false, true}) {
            SCOPED_TRACE(testing::Message() << "limit " << row.limit << " reject " << row.reject_long_chains << " bound "
                                            << row.at_bound << " descendants " << by_descendants);
            m_stub.ancestor_limit = m_stub.descendant_limit = row.limit;
            m_wallet->m_options.reject_long_chains = row.reject_long_chains;
            auto counts = [&](size_t n) { return by_descendants ? std::make_pair(size_t{0}, n) : std::make_pair(n, size_t{0}); };
            std::vector<COutputCoin> coins;
            const auto [a, d] = counts(row.at_bound);
            coins.push_back(Output(Pay({CTxOut(2 * COIN, m_own)}, true, a, d), 0, 0));
            if (row.above) {
                const auto [a2, d2] = counts(row.above);
                coins.push_back(Output(Pay({CTxOut(COIN, m_own)}, true, a2, d2), 0, 0));
            }
            const Result r = Select(coins, COIN);
            EXPECT_EQ(r.ok, row.chosen);
            if (row.chosen) {
                EXPECT_EQ(r.coins.size(), 1u);
                EXPECT_TRUE(Has(r, coins[0]));
            }
        }
    }
}

TEST_F(SelectionRoundsTest, DepthFiltersOfTheFirstRounds)
{
    struct Row {
        std::string name;
        bool preferred_from_me;
        int preferred_depth;
        bool other_from_me;
        int other_depth;
    };
    // The preferred coin (2 coins) is eligible a round before the other (paying the target exactly).
    const Row rows[] = {
        {"round 1: own coins at depth 1", true, 1, false, 5},
        {"round 1: others' coins at depth 6", false, 6, false, 5},
        {"round 2 before the unconfirmed rounds", false, 1, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<COutputCoin> coins{Output(Pay({CTxOut(2 * COIN, m_own)}, row.preferred_from_me), 0, row.preferred_depth),
                                             Output(Pay({CTxOut(COIN, m_own)}, row.other_from_me), 0, row.other_depth)};
        const Result r = Select(coins, COIN);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.coins.size(), 1u);
        EXPECT_TRUE(Has(r, coins[0]));
    }
}

TEST_F(SelectionRoundsTest, UnconfirmedCoinsNeedSpendingOfUnconfirmedChange)
{
    const std::vector<COutputCoin> coins{Output(Pay({CTxOut(2 * COIN, m_own)}, true), 0, 0),
                                         Output(Pay({CTxOut(2 * COIN, m_own)}, false), 0, 0)};
    EXPECT_TRUE(Select(coins, COIN).ok);
    m_wallet->m_spend_unconfirmed_change = false;
    EXPECT_FALSE(Select(coins, COIN).ok);
    // Foreign unconfirmed coins never qualify.
    m_wallet->m_spend_unconfirmed_change = true;
    EXPECT_FALSE(Select({coins[1]}, COIN).ok);
}

TEST_F(SelectionRoundsTest, InputKindRestrictsEveryRound)
{
    const COutputCoin canonical = Output(Pay({CTxOut(10 * COIN, m_own)}, false), 0, 10);
    const COutputCoin mweb = MwebOutput(1, COIN, 10);
    for (const bool bnb : {false, true}) {
        SCOPED_TRACE(bnb ? "branch-and-bound" : "knapsack");
        SelectionParams params = Knapsack();
        params.try_bnb = bnb;
        params.input_kind = InputKind::MWEB_ONLY;
        Result r = Select({canonical, mweb}, 5 * COIN, {}, params);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(Has(r, canonical));
        r = Select({canonical, mweb}, bnb ? COIN : COIN / 2, {}, params);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.coins.size(), 1u);
        EXPECT_TRUE(Has(r, mweb));

        params.input_kind = InputKind::CANONICAL_ONLY;
        r = Select({canonical, mweb}, bnb ? COIN : COIN / 2, {}, params);
        EXPECT_EQ(r.ok, !bnb); // branch-and-bound cannot match 1 coin with the 10-coin output alone
        EXPECT_FALSE(Has(r, mweb));

        params.input_kind = InputKind::ANY;
        r = Select({canonical, mweb}, 11 * COIN, {}, params);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.coins.size(), 2u);
    }
}

TEST_F(SelectionRoundsTest, ElevenCoinsToOneAddressFormTwoGroups)
{
    const CScript other = OwnScript();
    std::vector<CTxOut> outs(11, CTxOut(COIN, m_own));
    outs.emplace_back(3 * COIN, other);
    const CWalletTx& wtx = Pay(outs, false, 2, 1);
    std::vector<COutputCoin> coins;
    for (int i = 0; i < 12; ++i) coins.push_back(Output(wtx, i, 10));

    LOCK(m_wallet->m_wallet_mutex);
    const std::vector<OutputGroup> single = m_wallet->GroupSpendableOutputs(coins, true, 25);
    EXPECT_EQ(single.size(), 12u);

    const std::vector<OutputGroup> groups = m_wallet->GroupSpendableOutputs(coins, false, 25);
    ASSERT_EQ(groups.size(), 3u);
    // The full group first, then the open groups in destination order.
    EXPECT_EQ(groups[0].coins.size(), OUTPUT_GROUP_MAX_ENTRIES);
    EXPECT_EQ(groups[0].value, 10 * COIN);
    EXPECT_EQ(groups[0].ancestor_count, 20u);
    EXPECT_EQ(groups[0].descendant_count, 1u);
    size_t eleventh = 0;
    for (size_t i = 1; i < 3; ++i) {
        if (groups[i].value == COIN) {
            eleventh = i;
        } else {
            EXPECT_EQ(groups[i].value, 3 * COIN);
            EXPECT_EQ(groups[i].ancestor_count, 2u); // not full: its own count
        }
    }
    ASSERT_NE(eleventh, 0u);
    EXPECT_EQ(groups[eleventh].coins.size(), 1u);
    EXPECT_EQ(groups[eleventh].ancestor_count, 24u); // the destination was full: the limit minus 1
}

TEST_F(SelectionRoundsTest, AvoidingPartialSpendsSelectsWholeDestinations)
{
    std::vector<CTxOut> outs(11, CTxOut(COIN, m_own));
    const CWalletTx& wtx = Pay(outs, false);
    std::vector<COutputCoin> coins;
    for (int i = 0; i < 11; ++i) coins.push_back(Output(wtx, i, 10));
    CoinSelectionControl cc;
    cc.avoid_partial_spends = true;

    // One coin would do, but the group of ten comes whole.
    Result r = Select(coins, COIN / 2, cc);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.coins.size(), 10u);
    // The group of the eleventh coin carries the ancestor limit minus 1, so it
    // joins only in round 6.
    r = Select(coins, 10 * COIN + COIN / 2, cc);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.coins.size(), 11u);
    m_wallet->m_spend_unconfirmed_change = false;
    EXPECT_FALSE(Select(coins, 10 * COIN + COIN / 2, cc).ok);
    cc.avoid_partial_spends = false;
    EXPECT_TRUE(Select(coins, 10 * COIN + COIN / 2, cc).ok);
}

// Two wallets of one process made with different options, none of them taken
// from the option manager: each fills its key pools to its own size and
// applies its own partial-spend choice where a selection leaves it open.
TEST_F(SelectionRoundsTest, EachWalletRunsWithItsOwnOptions)
{
    WalletOptions grouping;
    grouping.keypool_size = 2;
    grouping.avoid_partial_spends = true;
    WalletOptions plain;
    plain.keypool_size = 5;
    auto make = [&](const std::string& name, const WalletOptions& options) {
        auto w = std::make_unique<CWallet>(&m_stub, name, wallet_test::CreateDatabase(DatabaseKind::SQLite, Dir() / name), options);
        LOCK(w->m_wallet_mutex);
        w->RaiseMinVersion(FEATURE_LEVEL_LATEST);
        EXPECT_TRUE(w->MakeLegacyScriptPubKeyMan()->SetupKeyGeneration());
        return w;
    };
    const std::unique_ptr<CWallet> a = make("a", grouping);
    const std::unique_ptr<CWallet> b = make("b", plain);
    // The external and the change pool.
    EXPECT_EQ(WITH_LOCK(a->m_wallet_mutex, return a->KeyPoolSizeTotal()), 2u * 2);
    EXPECT_EQ(WITH_LOCK(b->m_wallet_mutex, return b->KeyPoolSizeTotal()), 2u * 5);

    // Eleven coins to one destination, half a coin wanted, partial spends left open.
    const CWalletTx& wtx = Pay(std::vector<CTxOut>(11, CTxOut(COIN, m_own)), false);
    std::vector<COutputCoin> coins;
    for (int i = 0; i < 11; ++i) coins.push_back(Output(wtx, i, 10));
    auto chosen_count = [&](CWallet& w, const CoinSelectionControl& cc) {
        std::set<CInputCoin> chosen;
        CAmount value = 0;
        bool bnb = false;
        LOCK(w.m_wallet_mutex);
        EXPECT_TRUE(w.SelectInputCoins(coins, COIN / 2, chosen, value, cc, Knapsack(), bnb));
        return chosen.size();
    };
    EXPECT_EQ(chosen_count(*a, {}), 10u); // the whole group of ten
    EXPECT_EQ(chosen_count(*b, {}), 1u);
    // A choice made in the coin control wins over the wallet's.
    CoinSelectionControl split;
    split.avoid_partial_spends = false;
    EXPECT_EQ(chosen_count(*a, split), 1u);
    a->WalletDatabaseRef().CloseStore();
    b->WalletDatabaseRef().CloseStore();
}

TEST_F(SelectionRoundsTest, OnlyTheFixedCoins)
{
    const CWalletTx& wtx = Pay({CTxOut(COIN, m_own), CTxOut(2 * COIN, m_own)}, false);
    const COutputCoin a = Output(wtx, 0, 10);
    const COutputCoin b_unspendable = Output(wtx, 1, 10, false);
    const COutputCoin mweb = MwebOutput(7, 3 * COIN, 10);
    CoinSelectionControl cc;
    cc.Select(a.GetIndex());
    cc.Select(b_unspendable.GetIndex());
    cc.Select(mweb.GetIndex());

    Result r = Select({a, b_unspendable, mweb}, 4 * COIN, cc);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, 4 * COIN);
    EXPECT_EQ(r.coins.size(), 2u);
    EXPECT_FALSE(Has(r, b_unspendable));
    EXPECT_FALSE(r.bnb);

    r = Select({a, b_unspendable, mweb}, 4 * COIN + 1, cc);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, 4 * COIN);
}

TEST_F(SelectionRoundsTest, FixedCoinsFirst)
{
    const CWalletTx& wtx = Pay({CTxOut(COIN, m_own), CTxOut(5 * COIN, m_own)}, false);
    const COutputCoin fixed = Output(wtx, 0, 10);
    const COutputCoin other = Output(wtx, 1, 10);
    CoinSelectionControl cc;
    cc.allow_other_inputs = true;
    cc.Select(fixed.GetIndex());

    // Fixed coins that cover the target: no round, only the fixed coins.
    for (const CAmount target : {CAmount{0}, CAmount{-5}, COIN / 2, COIN}) {
        SCOPED_TRACE(target);
        const Result r = Select({fixed, other}, target, cc);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.coins.size(), 1u);
        EXPECT_TRUE(Has(r, fixed));
        EXPECT_EQ(r.value, COIN);
    }
    // Otherwise the rounds add the rest; the fixed coin is never offered twice.
    Result r = Select({fixed, other}, 3 * COIN, cc);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.coins.size(), 2u);
    EXPECT_EQ(r.value, 6 * COIN);
    // A failed round still reports the fixed coins.
    r = Select({fixed, other}, 7 * COIN, cc);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(Has(r, fixed));

    // With branch-and-bound the fixed coin counts with its effective value.
    SelectionParams params;
    params.fee_rate = CFeeRate(10000);
    r = Select({fixed, other}, COIN, cc, params);
    EXPECT_FALSE(r.ok); // COIN minus its input fee is short; the 5-coin output cannot close the gap without change
    ASSERT_TRUE(Has(r, fixed));
    const CInputCoin& coin = *r.coins.find(fixed.GetInputCoin());
    EXPECT_GT(coin.input_bytes, 0);
    EXPECT_EQ(coin.effective_value, COIN - CFeeRate(10000).GetFee(uint64_t(coin.input_bytes)));
}

TEST_F(SelectionRoundsTest, FixedCoinFailuresFailTheCall)
{
    const CWalletTx& wtx = Pay({CTxOut(COIN, m_own), CTxOut(COIN, CScript() << OP_TRUE)}, false);
    const COutputCoin plenty = Output(Pay({CTxOut(50 * COIN, m_own)}, false), 0, 10);
    MwebOutput(9, COIN, 10, mw::INDEX_UNKNOWN);
    struct Row {
        std::string name;
        OutputIndex index;
    };
    const Row rows[] = {
        {"MWEB coin not the wallet's", mw::Hash(std::vector<uint8_t>(32, 9))},
        {"MWEB coin not recorded", mw::Hash(std::vector<uint8_t>(32, 10))},
        {"transaction not in the wallet", COutPoint(RandomHash256(), 0)},
        {"output beyond the transaction", COutPoint(wtx.GetHash(), 2)},
        {"input size cannot be estimated", COutPoint(wtx.GetHash(), 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CoinSelectionControl cc;
        cc.allow_other_inputs = true;
        cc.Select(row.index);
        const Result r = Select({plenty}, COIN, cc);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.coins.empty());
        EXPECT_EQ(r.value, 0);
    }
}

TEST_F(SelectionRoundsTest, BranchAndBoundRoundPricesTheCoins)
{
    const CWalletTx& wtx = Pay({CTxOut(100000, m_own)}, false);
    COutputCoin canonical = Output(wtx, 0, 10);
    ASSERT_GT(canonical.GetOutput().input_bytes, 0);
    const int bytes = canonical.GetOutput().input_bytes;
    const COutputCoin mweb = MwebOutput(3, 100000, 10);

    SelectionParams params = BranchAndBound(CFeeRate(10000), CFeeRate(10000), CFeeRate(2000));

    // Effective value of an input of 68 bytes at 10000 per 1000 bytes.
    COutput fixed_size = canonical.GetOutput();
    fixed_size.input_bytes = 68;
    canonical = COutputCoin(fixed_size);
    params.input_kind = InputKind::CANONICAL_ONLY;
    // Cost of change 680 + 310 = 990: the coin's 99320 matches targets down to 98330.
    Result r = Select({canonical}, 98330, {}, params);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.bnb);
    const CInputCoin& priced = *r.coins.begin();
    EXPECT_EQ(priced.input_fee, 680);
    EXPECT_EQ(priced.effective_value, 99320);
    EXPECT_EQ(priced.long_term_input_fee, 136);
    EXPECT_EQ(r.value, 100000);
    EXPECT_FALSE(Select({canonical}, 98329, {}, params).ok);

    // MWEB change: 0 + 0 + 1800; the MWEB coin keeps its whole amount.
    params.input_kind = InputKind::MWEB_ONLY;
    params.change_input_bytes = 0;
    params.change_output_bytes = 0;
    params.change_output_mweb_weight = 18;
    r = Select({mweb}, 98200, {}, params);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.coins.begin()->effective_value, 100000);
    EXPECT_EQ(r.coins.begin()->input_fee, 0);
    EXPECT_FALSE(Select({mweb}, 98199, {}, params).ok);

    // Fees not caused by inputs raise the target: bytes and MWEB weight.
    params.base_bytes = 100;
    params.base_mweb_weight = 3;
    EXPECT_TRUE(Select({mweb}, 98200 - 1000 - 300, {}, params).ok);
    EXPECT_FALSE(Select({mweb}, 98199 - 1000 - 300, {}, params).ok);

    // Fee from the outputs: full amounts, long-term fees still charged.
    params = SelectionParams();
    params.fee_rate = CFeeRate(10000);
    params.long_term_fee_rate = CFeeRate(2000);
    params.fee_from_outputs = true;
    r = Select({canonical}, 100000, {}, params);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.coins.begin()->effective_value, 100000);
    EXPECT_EQ(r.coins.begin()->input_fee, 0);
    EXPECT_EQ(r.coins.begin()->long_term_input_fee, 136);

    // A coin without a size estimate carries no fee.
    fixed_size.input_bytes = -1;
    params.fee_from_outputs = false;
    r = Select({COutputCoin(fixed_size)}, 100000, {}, params);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.coins.begin()->effective_value, 100000);
    (void)bytes;
}

// Grouped by destination, branch-and-bound fails without a search when no group that any order of the coins makes
// can land in its window; a destination's last, partial group and a destination of one coin still can.
TEST_F(SelectionRoundsTest, GroupedBranchAndBoundFindsEveryGroupThatFits)
{
    const SelectionParams params = BranchAndBound(CFeeRate(1000), CFeeRate(1000), CFeeRate(1000));
    CoinSelectionControl cc;
    cc.avoid_partial_spends = true;
    struct Row {
        const char* what;
        int equal_coins;      // of COIN each, to one address
        CAmount lone_amount;  // one more coin to another address, when not 0
        bool found;
        size_t coins;  // chosen; the target is just below what that many coins (the lone one) are worth
    };
    const std::vector<Row> rows{
        {"every group of ten too large", 20, 0, false, 1},
        {"a destination of one coin fits", 20, 2 * COIN, true, 1},
        {"the last group of one coin fits", 21, 0, true, 1},
        {"the last group of two coins fits", 22, 0, true, 2},
    };
    for (const Row& row : rows) {
        std::vector<CTxOut> outs(size_t(row.equal_coins), CTxOut(COIN, m_own));
        if (row.lone_amount) outs.emplace_back(row.lone_amount, OwnScript());
        const CWalletTx& wtx = Pay(outs, false);
        std::vector<COutputCoin> coins;
        for (size_t i = 0; i < outs.size(); ++i) coins.push_back(Output(wtx, int(i), 10));
        const CAmount input_fee = params.fee_rate.GetFee(size_t(coins.front().GetOutput().input_bytes));
        const CAmount target = CAmount(row.coins) * ((row.lone_amount ? row.lone_amount : COIN) - input_fee) - 50;
        const Result r = Select(coins, target, cc, params);
        EXPECT_EQ(r.ok, row.found) << row.what;
        EXPECT_TRUE(r.bnb) << row.what;
        EXPECT_EQ(r.coins.size(), row.found ? row.coins : 0) << row.what;
        if (row.lone_amount) {
            EXPECT_TRUE(Has(r, coins.back())) << row.what;
        }
        if (!row.found) {
            // Without branch-and-bound a group of ten pays.
            EXPECT_EQ(Select(coins, target, cc).coins.size(), OUTPUT_GROUP_MAX_ENTRIES) << row.what;
        }
    }
}

TEST_F(SelectionRoundsTest, BranchAndBoundFailureLeavesTheFlagSet)
{
    const COutputCoin coin = Output(Pay({CTxOut(5 * COIN, m_own)}, false), 0, 10);
    SelectionParams params;
    params.fee_rate = CFeeRate(1000);
    Result r = Select({coin}, COIN, {}, params);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.bnb);
    params.try_bnb = false;
    r = Select({coin}, COIN, {}, params);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.bnb);
}

} // namespace
