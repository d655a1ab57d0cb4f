// The wallet's fee rates against a chain interface whose estimates, mempool
// floor, relay floor and dust rate the test sets.
#include <policy/feerate.h>
#include <util/fees.h>
#include <wallet/coincontrol.h>
#include <wallet/fees.h>
#include <wallet/test/stub_chain.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace wallet;

namespace {

// Gives each test a new wallet on a dummy database whose chain is a stub, so the rates depend on
// the values a test writes into m_stub and into the wallet's fee members. The tests walk tables of
// rows over one wallet, so each row has to set again the inputs it depends on; a value left over
// from the row before would change the result.
class FeeRatesTest : public wallet_test::WalletDbFixture
{
protected:
    FeeRatesTest()
    {
        m_wallet = std::make_unique<CWallet>(&m_stub, "fees", MakeDummyWalletDatabase());
        // A known -mintxfee of 1000 per 1000 bytes for tests that do not set their own.
        m_wallet->m_min_fee_rate = CFeeRate(1000);
    }

    // Declared before the wallet, which is given its address: members are destroyed in reverse
    // order, so the stub outlives the wallet.
    wallet_test::StubChain m_stub;
    std::unique_ptr<CWallet> m_wallet;
};

TEST_F(FeeRatesTest, RequiredFeePricesBytesAndMwebWeight)
{
    // Bytes are priced at the higher of the two rates, weight at a flat 100 per unit. In the first
    // row 250 bytes at 1000 per 1000 bytes cost 250 and a weight of 21 costs 2100, together 2350.
    struct Row {
        CAmount min_fee;
        CAmount relay_floor;
        uint32_t bytes;
        uint64_t weight;
        CAmount fee;
    };
    // In the last row the wallet's 10000 beats the relay floor: 250 bytes cost 2500, while the 39
    // units of weight still cost 3900.
    const Row rows[] = {
        {1000, 1000, 250, 21, 2350},
        {1000, 1000, 250, 0, 250},
        {1000, 1000, 0, 18, 1800},  // MWEB-only: the weight alone, whatever the rate
        {5000, 0, 0, 18, 1800},
        {1000, 4000, 250, 21, 1000 + 2100}, // the relay floor above -mintxfee
        {10000, 1000, 250, 39, 2500 + 3900},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.min_fee << "/" << row.relay_floor << " " << row.bytes << "+" << row.weight);
        m_wallet->m_min_fee_rate = CFeeRate(row.min_fee);
        m_stub.relay_floor = CFeeRate(row.relay_floor);
        EXPECT_EQ(WalletRequiredFeeRate(*m_wallet).GetFeePerK(), std::max(row.min_fee, row.relay_floor));
        EXPECT_EQ(WalletRequiredFee(*m_wallet, row.bytes, row.weight), row.fee);
    }
}

TEST_F(FeeRatesTest, MinimumFeeRateChoosesTheFirstSourceThatApplies)
{
    struct Row {
        std::string name;
        // coin control
        std::optional<CAmount> explicit_rate;
        // When set, an explicit rate is not raised: 500 stays 500 under floors of 1000.
        bool override_rate;
        std::optional<unsigned int> target;
        std::optional<bool> signal_rbf;
        // 0 leaves the choice to the RBF signals, 1 asks for an economical estimate and 2 for a
        // conservative one, whatever the signals say.
        int32_t estimate_mode;
        // wallet and node
        CAmount pay_tx_fee;
        bool wallet_rbf;
        // Used when the node has no estimate. 0 disables it, and the rate is then 0 even with
        // floors of 1000 and 8000.
        CAmount fallback;
        CAmount min_fee;
        CAmount relay_floor;
        // Raises an estimate or the fallback rate, but neither an explicit rate nor
        // m_pay_fee_rate: 5000 and 4000 both stay under a floor of 8000.
        CAmount mempool_floor;
        // The pair is the target in blocks and whether the estimate is conservative.
        std::optional<std::pair<int, bool>> estimate_key; //!< the estimate the node has (and the query expected)
        CAmount estimate;
        // result
        CAmount rate;
        // Names what set the final rate, so a floor that raises the rate replaces the reason of
        // its source. An estimate gives CONSERVATIVE here even for an economical query; the
        // recorded key is what tells the two modes apart.
        FeeReason reason;
    };
    // The floors stack: an estimate of 3000 under a mempool floor of 5000 and a -mintxfee of 8000
    // ends at 8000, with REQUIRED as the reason.
    const Row rows[] = {
        {"explicit below -mintxfee is raised", 500, false, {}, {}, 0, 0, false, 20000, 1000, 1000, 0, {}, 0, 1000, FeeReason::REQUIRED},
        {"explicit with override keeps a rate below the relay floor", 500, true, {}, {}, 0, 0, false, 20000, 1000, 1000, 0, {}, 0, 500, FeeReason::PAYTXFEE},
        {"explicit below the mempool floor is kept", 5000, false, {}, {}, 0, 0, false, 20000, 1000, 1000, 8000, {}, 0, 5000, FeeReason::PAYTXFEE},
        {"paytxfee without a target", {}, false, {}, {}, 0, 4000, false, 20000, 1000, 1000, 8000, {}, 0, 4000, FeeReason::PAYTXFEE},
        {"paytxfee ignored with a target", {}, false, 3, {}, 0, 4000, false, 20000, 1000, 1000, 0, std::make_pair(3, true), 7000, 7000, FeeReason::CONSERVATIVE},
        {"rbf signalled, no mode: economical", {}, false, {}, true, 0, 0, false, 20000, 1000, 1000, 0, std::make_pair(6, false), 6000, 6000, FeeReason::CONSERVATIVE},
        {"conservative mode regardless of rbf", {}, false, {}, true, 2, 0, false, 20000, 1000, 1000, 0, std::make_pair(6, true), 6000, 6000, FeeReason::CONSERVATIVE},
        {"economical mode without rbf", {}, false, {}, false, 1, 0, false, 20000, 1000, 1000, 0, std::make_pair(6, false), 6000, 6000, FeeReason::CONSERVATIVE},
        {"no rbf, no mode: conservative", {}, false, {}, {}, 0, 0, false, 20000, 1000, 1000, 0, std::make_pair(6, true), 6000, 6000, FeeReason::CONSERVATIVE},
        {"wallet rbf default: economical", {}, false, {}, {}, 0, 0, true, 20000, 1000, 1000, 0, std::make_pair(6, false), 6000, 6000, FeeReason::CONSERVATIVE},
        {"no estimate, fallback disabled: 0, no floors", {}, false, {}, {}, 0, 0, false, 0, 1000, 1000, 8000, {}, 0, 0, FeeReason::FALLBACK},
        {"no estimate: fallback", {}, false, {}, {}, 0, 0, false, 20000, 1000, 1000, 0, {}, 0, 20000, FeeReason::FALLBACK},
        {"fallback below the mempool floor", {}, false, {}, {}, 0, 0, false, 2000, 1000, 1000, 5000, {}, 0, 5000, FeeReason::MEMPOOL_MIN},
        {"estimate below the mempool floor", {}, false, {}, {}, 0, 0, false, 20000, 1000, 1000, 5000, std::make_pair(6, true), 3000, 5000, FeeReason::MEMPOOL_MIN},
        {"mempool floor below -mintxfee", {}, false, {}, {}, 0, 0, false, 20000, 8000, 1000, 5000, std::make_pair(6, true), 3000, 8000, FeeReason::REQUIRED},
        {"relay floor above -mintxfee", {}, false, {}, {}, 0, 0, false, 20000, 1000, 4000, 0, std::make_pair(6, true), 3000, 4000, FeeReason::REQUIRED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CoinSelectionControl cc;
        if (row.explicit_rate) cc.fee_rate = CFeeRate(*row.explicit_rate);
        cc.override_fee_rate = row.override_rate;
        cc.confirm_target = row.target;
        cc.signal_rbf = row.signal_rbf;
        cc.estimate_mode = row.estimate_mode;
        m_wallet->m_pay_fee_rate = CFeeRate(row.pay_tx_fee);
        m_wallet->m_signal_replaceable = row.wallet_rbf;
        m_wallet->m_fallback_fee_rate = CFeeRate(row.fallback);
        m_wallet->m_min_fee_rate = CFeeRate(row.min_fee);
        // Used when coin control has no target, which is why rows without one expect a query for 6
        // blocks.
        m_wallet->m_target_blocks = 6;
        m_stub.relay_floor = CFeeRate(row.relay_floor);
        m_stub.mempool_floor = CFeeRate(row.mempool_floor);
        // The stub is shared by the rows: an old estimate would hide the fallback, and old calls
        // would break the count of one below.
        m_stub.estimates.clear();
        m_stub.estimate_calls.clear();
        if (row.estimate_key) m_stub.estimates[*row.estimate_key] = CFeeRate(row.estimate);

        FeeEstimateCalc calc;
        EXPECT_EQ(WalletMinimumFeeRate(*m_wallet, cc, &calc).GetFeePerK(), row.rate);
        EXPECT_EQ(calc.reason, row.reason);
        // Checked before the further calls below, which can add queries of their own. The ASSERT
        // on the count guards the index that follows it.
        if (row.estimate_key) {
            ASSERT_EQ(m_stub.estimate_calls.size(), 1u);
            EXPECT_EQ(m_stub.estimate_calls[0], *row.estimate_key);
        }
        // The same rate without a record, and priced with an MWEB weight.
        EXPECT_EQ(WalletMinimumFeeRate(*m_wallet, cc, nullptr).GetFeePerK(), row.rate);
        // The weight adds 21 * 100 whatever the rate. At 7000 the 250 bytes cost 1750, so 3850 in
        // all; at a rate of 0 the 2100 remains.
        EXPECT_EQ(WalletMinimumFee(*m_wallet, 250, 21, cc, nullptr), CFeeRate(row.rate).GetFee(250) + 2100);
    }
}

TEST_F(FeeRatesTest, ExplicitAndPayTxFeeRatesNeverAskTheEstimator)
{
    // What matters here is the stub's record of queries, so the returned rates are dropped. No
    // target is set, since with one the wallet would pass over m_pay_fee_rate and ask for an
    // estimate.
    CoinSelectionControl cc;
    cc.fee_rate = CFeeRate(3000);
    WalletMinimumFeeRate(*m_wallet, cc, nullptr);
    // Cleared so that the second call takes its rate from m_pay_fee_rate and not from the explicit
    // rate again.
    cc.fee_rate.reset();
    m_wallet->m_pay_fee_rate = CFeeRate(3000);
    WalletMinimumFeeRate(*m_wallet, cc, nullptr);
    EXPECT_TRUE(m_stub.estimate_calls.empty());
}

TEST_F(FeeRatesTest, DiscardRateUsesTheLongestTargetEconomically)
{
    struct Row {
        std::optional<CAmount> estimate;
        CAmount discard_fee;
        CAmount dust_rate;
        CAmount rate;
    };
    // The rate is the lower of the estimate and the discard fee, then raised to at least the dust
    // rate: 20000 against 10000 gives 10000, and 2000 is raised to 3000.
    const Row rows[] = {
        {{}, 10000, 3000, 10000},    // no estimate: -discardfee
        {{}, 1000, 3000, 3000},      // raised to the dust relay rate
        {20000, 10000, 3000, 10000}, // an estimate above -discardfee never raises it
        {5000, 10000, 3000, 5000},
        {2000, 10000, 3000, 3000},
        {10000, 10000, 3000, 10000},
    };
    // The estimates below are filed under this same number, so a query for another target would
    // find nothing.
    m_stub.max_target = 1008;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.discard_fee << " " << row.dust_rate);
        m_stub.estimates.clear();
        m_stub.estimate_calls.clear();
        if (row.estimate) m_stub.estimates[{1008, false}] = CFeeRate(*row.estimate);
        m_stub.dust_rate = CFeeRate(row.dust_rate);
        m_wallet->m_discard_fee_rate = CFeeRate(row.discard_fee);
        EXPECT_EQ(WalletDiscardRate(*m_wallet).GetFeePerK(), row.rate);
        // One query is made even when the node has no estimate to give.
        ASSERT_EQ(m_stub.estimate_calls.size(), 1u);
        EXPECT_EQ(m_stub.estimate_calls[0], std::make_pair(1008, false));
    }
}

} // namespace
