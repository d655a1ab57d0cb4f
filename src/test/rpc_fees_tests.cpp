// The fee estimation commands over an estimator fed with synthetic blocks.
#include <rpc/fees.h>

#include <policy/fees.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <test/util/fee_estimator.h>
#include <test/util/rpc_error.h>
#include <test/util/rpc_table.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using Keys = std::vector<std::string>;

/** Four transactions at 20,000 per kB confirm after 1 block and four at 2,000 after 10, in every block. */
class RpcMiningFees : public ::testing::Test
{
protected:
    void Run(int blocks)
    {
        for (int i = 0; i < blocks; ++i) {
            for (int j = 0; j < 4; ++j) {
                sim.Enter(20000, 1);
                sim.Enter(2000, 10);
            }
            sim.Mine();
        }
    }
    UniValue Smart(const std::string& params) { return EstimateSmartFeeJson(sim.estimator, ParseTestJson(params)); }
    UniValue Raw(const std::string& params) { return EstimateRawFeeJson(sim.estimator, ParseTestJson(params)); }

    fee_test::FeeBlockSimulation sim;
};

TEST_F(RpcMiningFees, TargetBoundsAndHorizonsReported)
{
    Run(100);
    const std::pair<int, std::string> out_of_range{RPC_INVALID_PARAMETER, "Invalid conf_target, must be between 1 and 1008"};
    const struct {
        int target;
        Keys horizons; // empty: refused
    } cases[] = {
        {0, {}},
        {1, {"short", "medium", "long"}},
        {12, {"short", "medium", "long"}},
        {13, {"medium", "long"}},
        {48, {"medium", "long"}},
        {49, {"long"}},
        {1008, {"long"}},
        {1009, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string params = "[" + std::to_string(c.target) + "]";
        if (c.horizons.empty()) {
            EXPECT_EQ(RpcErrorOf([&] { Smart(params); }), out_of_range);
            EXPECT_EQ(RpcErrorOf([&] { Raw(params); }), out_of_range);
            continue;
        }
        EXPECT_EQ(Raw(params).getKeys(), c.horizons);
        EXPECT_NO_THROW(Smart(params));
    }

    // Target 1 is answered for target 2; the rate is the fast one, in coins per 1000 bytes.
    const UniValue one = Smart("[1]");
    EXPECT_EQ(one.getKeys(), (Keys{"feerate", "blocks"}));
    EXPECT_EQ(one["feerate"].getValStr(), "0.00020000");
    EXPECT_EQ(one["blocks"].get_int(), 2);
    // A target the history cannot reach yet is lowered to what it can (half the 99 blocks since the first).
    EXPECT_EQ(Smart("[1008]")["blocks"].get_int(), 49);

    // A non-integer target and wrong types.
    EXPECT_EQ(RpcErrorOf([&] { Smart("[\"6\"]"); }), std::make_pair(int(RPC_TYPE_ERROR), std::string("Expected type number, got string")));
    EXPECT_THROW(Smart("[2.5]"), std::runtime_error);
}

TEST_F(RpcMiningFees, WithoutDataSmartFeeReportsTheErrorAndTheUsableTarget)
{
    const UniValue answer = Smart("[6]");
    EXPECT_EQ(answer.getKeys(), (Keys{"errors", "blocks"}));
    EXPECT_EQ(answer["errors"].write(), "[\"Insufficient data or no feerate found\"]");
    EXPECT_LT(answer["blocks"].get_int(), 2);

    const UniValue raw = Raw("[2]");
    for (const std::string& horizon : Keys{"short", "medium", "long"}) {
        SCOPED_TRACE(horizon);
        EXPECT_EQ(raw[horizon].getKeys(), (Keys{"decay", "scale", "fail", "errors"}));
        EXPECT_EQ(raw[horizon]["fail"].getKeys(),
                  (Keys{"startrange", "endrange", "withintarget", "totalconfirmed", "inmempool", "leftmempool"}));
        EXPECT_EQ(raw[horizon]["fail"]["totalconfirmed"].get_real(), 0);
        EXPECT_EQ(raw[horizon]["errors"].write(), "[\"Insufficient data or no feerate found which meets threshold\"]");
    }
}

TEST_F(RpcMiningFees, EstimateModesMatchWithoutRegardToCase)
{
    Run(100);
    const std::string economical = Smart("[20, \"economical\"]").write();
    for (const char* mode : {"Economical", "ECONOMICAL"}) {
        EXPECT_EQ(Smart(std::string("[20, \"") + mode + "\"]").write(), economical) << mode;
    }
    const std::string conservative = Smart("[20]").write();
    EXPECT_EQ(Smart("[20, \"unset\"]").write(), conservative);
    EXPECT_EQ(Smart("[20, \"CONSERVATIVE\"]").write(), conservative);

    EXPECT_EQ(RpcErrorOf([&] { Smart("[20, \"fast\"]"); }),
              std::make_pair(int(RPC_INVALID_PARAMETER),
                             std::string("Invalid estimate_mode parameter, must be one of: \"unset\", \"economical\", \"conservative\"")));
    EXPECT_EQ(RpcErrorOf([&] { Smart("[20, null]"); }),
              std::make_pair(int(RPC_TYPE_ERROR), std::string("Expected type string, got null")));
}

TEST_F(RpcMiningFees, RawFeeThresholdAndRanges)
{
    Run(100);
    // An explicit null threshold is the default 0.95.
    EXPECT_EQ(Raw("[6, null]").write(), Raw("[6]").write());
    EXPECT_EQ(Raw("[6, 0.95]").write(), Raw("[6]").write());
    for (const char* threshold : {"1.5", "-0.1"}) {
        EXPECT_EQ(RpcErrorOf([&] { Raw(std::string("[6, ") + threshold + "]"); }),
                  std::make_pair(int(RPC_INVALID_PARAMETER), std::string("Invalid threshold")));
    }
    EXPECT_NO_THROW(Raw("[6, 0]"));
    EXPECT_NO_THROW(Raw("[6, 1]"));

    // Each horizon reports the estimator's own figures, bounds rounded to whole numbers and counts to hundredths.
    const UniValue raw = Raw("[6]");
    for (const FeeEstimateHorizon horizon :
         {FeeEstimateHorizon::SHORT_HALFLIFE, FeeEstimateHorizon::MED_HALFLIFE, FeeEstimateHorizon::LONG_HALFLIFE}) {
        const std::string name = FeeHorizonName(horizon);
        SCOPED_TRACE(name);
        FeeEstimateDetail detail;
        const CFeeRate rate = sim.estimator.estimateRawFee(6, 0.95, horizon, &detail);
        ASSERT_NE(rate, CFeeRate(0));
        const UniValue& h = raw[name];
        Keys keys{"feerate", "decay", "scale", "pass"};
        if (detail.fail.startRange != -1) keys.push_back("fail");
        EXPECT_EQ(h.getKeys(), keys);
        EXPECT_EQ(h["decay"].get_real(), detail.decay);
        EXPECT_EQ(h["scale"].get_int(), int(detail.scale));
        const UniValue& pass = h["pass"];
        EXPECT_EQ(pass.getKeys(), (Keys{"startrange", "endrange", "withintarget", "totalconfirmed", "inmempool", "leftmempool"}));
        EXPECT_EQ(pass["startrange"].get_real(), std::round(detail.pass.startRange));
        EXPECT_EQ(pass["endrange"].get_real(), std::round(detail.pass.endRange));
        EXPECT_EQ(pass["withintarget"].get_real(), std::round(detail.pass.withinTarget * 100) / 100);
        EXPECT_EQ(pass["totalconfirmed"].get_real(), std::round(detail.pass.totalConfirmed * 100) / 100);
        EXPECT_DOUBLE_EQ(pass["withintarget"].get_real() * 100, std::round(pass["withintarget"].get_real() * 100));
    }
}

TEST_F(RpcMiningFees, CommandsJoinATableUnderTheirCategories)
{
    TestRpcTable rpc(RegisterMiningCommands);
    // Named arguments reach the handler; the process estimator has no data in a test.
    const UniValue answer = rpc.Call("estimatesmartfee", "{\"conf_target\": 3, \"estimate_mode\": \"economical\"}");
    EXPECT_TRUE(answer.exists("errors"));
    EXPECT_EQ(rpc.Call("estimaterawfee", "{\"conf_target\": 13}").getKeys(), (Keys{"medium", "long"}));
    const std::string listing = rpc.table.helpText("", JSONRPCRequest(util::Ref{}));
    EXPECT_NE(listing.find("estimatesmartfee"), std::string::npos);
    EXPECT_EQ(listing.find("estimaterawfee"), std::string::npos);
}

} // namespace
