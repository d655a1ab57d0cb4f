// The fee arguments of the paying commands: how an explicit tov/vB rate becomes
// the control's per-kvB rate, what it implies for BIP125 and the override flag,
// and the estimate mode and confirmation target checks against the chain's estimator.
#include <wallet/test/wallet_chain_fixture.h>

#include <key_io.h>
#include <policy/feerate.h>
#include <rpc/server.h>
#include <test/util/rpc_error.h>
#include <test/util/rpc_table.h>
#include <wallet/loadedwallets.h>
#include <wallet/coincontrol.h>
#include <wallet/rpc_send.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace wallet;
using wallet_test::WalletChainFixture;

namespace {

// Fee arguments are written as JSON text, parsed by Json and passed to ApplyFeeEstimateArguments,
// whose outcome the tests read from a CoinSelectionControl. The second fixture runs whole send
// commands through an RPC table instead, then looks up the committed record by the returned txid.
// There Serve has to come before Send, because the commands find their wallet among the loaded
// ones.
class WalletRpcSendFeeArgs : public WalletChainFixture
{
protected:
    UniValue Json(const std::string& text)
    {
        UniValue v;
        // The brackets let a bare value such as 1 or null be parsed as the single element of an
        // array. A parse failure marks the test as failed but does not stop it.
        if (!v.read("[" + text + "]")) ADD_FAILURE() << text;
        return v[0];
    }
    std::pair<int, std::string> Fails(CoinSelectionControl& cc, const UniValue& target, const UniValue& mode, const UniValue& rate)
    {
        // The last argument is the override flag, off for all refusals.
        return RpcErrorOf([&] { ApplyFeeEstimateArguments(W(), cc, target, mode, rate, false); });
    }
};

// Digits below one tovrani per 1000 vB are cut off, not rounded: 1.0009 times 1000 is 1000.9 and
// gives 1000, and 1.2345 gives 1234.
TEST_F(WalletRpcSendFeeArgs, ExplicitRateIsKeptPerKvbAsWholeTovranis)
{
    // fee_rate (tov/vB, as JSON) -> tovranis per 1000 vB.
    const std::pair<std::string, CAmount> cases[] = {
        {"1", 1000},
        {"1.0009", 1000},
        {"\"1.2345\"", 1234},
        {"0.0001", 0},
        {"0.001", 1},
        {"0", 0},
        // Rates whose value times 1000 leaves 64 bits are still exact.
        {"92233721", 92233721000},
        {"120000000", 120000000000},
    };
    for (const auto& [text, per_kvb] : cases) {
        CoinSelectionControl cc;
        ApplyFeeEstimateArguments(W(), cc, NullUniValue, NullUniValue, Json(text), false);
        // A rate of zero still counts as given: for "0" and "0.0001" the optional is set and holds
        // 0. The assertion also guards the dereference that follows.
        ASSERT_TRUE(cc.fee_rate) << text;
        EXPECT_EQ(cc.fee_rate->GetFeePerK(), per_kvb) << text;
        EXPECT_FALSE(cc.override_fee_rate) << text;
        // The control came in without a BIP125 choice, and an explicit rate fills that gap with
        // true.
        EXPECT_EQ(cc.signal_rbf, std::optional<bool>{true}) << text;
    }
}

TEST_F(WalletRpcSendFeeArgs, ExplicitRateKeepsAGivenSignalAndMayOverrideTheMinimum)
{
    CoinSelectionControl cc;
    cc.signal_rbf = false;
    // Lower-case "unset" may accompany a rate and counts as no mode, while "UNSET" beside a rate
    // is refused in the next test.
    ApplyFeeEstimateArguments(W(), cc, NullUniValue, Json("\"unset\""), Json("2"), true);
    EXPECT_EQ(cc.signal_rbf, std::optional<bool>{false});
    EXPECT_TRUE(cc.override_fee_rate);
    EXPECT_EQ(cc.fee_rate->GetFeePerK(), 2000);
}

TEST_F(WalletRpcSendFeeArgs, RefusalsLeaveTheControlUnset)
{
    // The upper limit is asked of the chain, so the row one above it and the expected message
    // follow the estimator's own range.
    const unsigned int max_target = W().chain().feeEstimateMaxTarget();
    const std::string range = "Invalid conf_target, must be between 1 and " + std::to_string(max_target);
    struct Case {
        std::string target, mode, rate;
        int code;
        std::string message;
    };
    // The first three columns are JSON texts, where null stands for an argument not given. The
    // rate limit is inclusive: 120000000 is accepted in the first test, and 120000001 is refused
    // here.
    const Case cases[] = {
        {"2", "null", "1", -8, "Cannot specify both conf_target and fee_rate. Please provide either a confirmation target in blocks for automatic fee estimation, or an explicit fee rate."},
        {"null", "\"UNSET\"", "1", -8, "Cannot specify both estimate_mode and fee_rate"},
        {"null", "\"economical\"", "1", -8, "Cannot specify both estimate_mode and fee_rate"},
        {"null", "\"fast\"", "null", -8, "Invalid estimate_mode parameter, must be one of: \"unset\", \"economical\", \"conservative\""},
        {"0", "null", "null", -8, range},
        {"-1", "null", "null", -8, range},
        {std::to_string(max_target + 1), "null", "null", -8, range},
        {"null", "null", "-1", -3, "Amount out of range"},
        {"null", "null", "120000001", -3, "Amount out of range"},
        {"null", "null", "\"x\"", -3, "Invalid amount"},
    };
    for (const Case& c : cases) {
        CoinSelectionControl cc;
        EXPECT_EQ(Fails(cc, Json(c.target), Json(c.mode), Json(c.rate)), std::make_pair(c.code, c.message)) << c.message;
        EXPECT_FALSE(cc.fee_rate);
        EXPECT_FALSE(cc.confirm_target);
        // This tests whether the optional is empty; one holding false would fail here too.
        EXPECT_FALSE(cc.signal_rbf);
    }
}

TEST_F(WalletRpcSendFeeArgs, ModesAreCaseInsensitiveWithoutARate)
{
    const unsigned int max_target = W().chain().feeEstimateMaxTarget();
    const std::pair<std::string, int32_t> cases[] = {{"\"UNSET\"", 0}, {"\"ECONOMICAL\"", 1}, {"\"Conservative\"", 2}};
    for (const auto& [mode, value] : cases) {
        CoinSelectionControl cc;
        // The largest target is itself valid; only max_target + 1 is out of range.
        ApplyFeeEstimateArguments(W(), cc, Json(std::to_string(max_target)), Json(mode), NullUniValue, false);
        EXPECT_EQ(cc.estimate_mode, value) << mode;
        EXPECT_EQ(cc.confirm_target, std::optional<unsigned int>{max_target});
        EXPECT_FALSE(cc.fee_rate);
        // Without an explicit rate the BIP125 choice stays open, unlike in the first test.
        EXPECT_FALSE(cc.signal_rbf);
    }
}

// The comment texts travel with the committed record; empty ones store nothing.
class WalletRpcSendComments : public WalletChainFixture
{
protected:
    void TearDown() override
    {
        // The list of loaded wallets outlives the test, so the wallet has to leave it before the
        // fixture destroys the object. The pointer is null if Serve never ran.
        if (m_served) RemoveWallet(m_served, std::nullopt);
    }
    void Serve()
    {
        // The deleter does nothing because the fixture owns the wallet; the default one would
        // destroy it a second time.
        m_served = std::shared_ptr<CWallet>(&W(), [](CWallet*) {});
        ASSERT_TRUE(AddWallet(m_served));
    }
    std::string Send(const std::string& method, const std::string& params)
    {
        try {
            return m_rpc.Call(method, params, false).get_str();
        } catch (const UniValue& error) {
            ADD_FAILURE() << method << " " << params << ": " << error.write();
            return {};
        }
    }
    // Returns a copy, so the caller can use and change the values after the lock is released.
    mapValue_t ValuesOf(const std::string& txid)
    {
        LOCK(W().m_wallet_mutex);
        const auto it = W().mapWallet.find(uint256S(txid));
        if (it == W().mapWallet.end()) {
            ADD_FAILURE() << "no record " << txid;
            return {};
        }
        return it->second.mapValue;
    }

    TestRpcTable m_rpc{[](CRPCCommandTable& table) {
        // The table is given the address of each row, so the rows have to live as long as m_rpc.
        for (const CRPCCommand& row : SendRPCCommands()) table.appendCommand(row.name, &row);
    }};
    std::shared_ptr<CWallet> m_served;
};

TEST_F(WalletRpcSendComments, StoredOnlyWhenNotEmpty)
{
    // One confirmed coin per send: each send's change stays unconfirmed.
    std::vector<CTxOut> coins;
    // The five coins match the five cases below; a further case needs a further coin.
    for (int i = 0; i < 5; ++i) coins.emplace_back(10 * COIN, OwnScript());
    const CTransactionRef funding = Fund(coins);
    Load(funding, Mine({funding}));
    Serve();
    const std::string to = DestinationToString(Dest(ForeignScript()));

    struct Case {
        std::string method, params;
        mapValue_t values;
    };
    const Case cases[] = {
        {"sendtoaddress", "[\"" + to + "\", 1, \"\", \"bob\"]", {{"to", "bob"}}},
        {"sendtoaddress", "[\"" + to + "\", 1, \"rent\", \"\"]", {{"comment", "rent"}}},
        {"sendtoaddress", "[\"" + to + "\", 1, null, null]", {}},
        {"sendmany", "[\"\", {\"" + to + "\": 1}, 6, \"rent\"]", {{"comment", "rent"}}},
        {"sendmany", "[null, {\"" + to + "\": 1}, 6, \"\"]", {}},
    };
    for (const Case& c : cases) {
        const std::string txid = Send(c.method, c.params);
        mapValue_t values = ValuesOf(txid); // only the comment texts are the commands' own
        for (auto it = values.begin(); it != values.end();) {
            // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
            // steps forward itself only for a key it keeps.
            it = (it->first == "comment" || it->first == "to") ? std::next(it) : values.erase(it);
        }
        EXPECT_EQ(values, c.values) << c.params;
    }
}

} // namespace
