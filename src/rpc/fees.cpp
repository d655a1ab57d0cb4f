#include <rpc/fees.h>

#include <core_io.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <util/fees.h>

#include <cmath>
#include <string>

namespace {

const char* const NO_SMART_ESTIMATE = "Insufficient data or no feerate found";
const char* const NO_RAW_ESTIMATE = "Insufficient data or no feerate found which meets threshold";

UniValue FeeRateJson(const CFeeRate& rate) { return AmountToUniValue(rate.GetFee(1000)); }

/** Nearest multiple of 0.01, halves away from zero. */
double RoundToHundredths(double value) { return std::round(value * 100.0) / 100.0; }

UniValue FeeRangeJson(const FeeRangeStats& range)
{
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("startrange", std::round(range.startRange));
    obj.pushKV("endrange", std::round(range.endRange));
    obj.pushKV("withintarget", RoundToHundredths(range.withinTarget));
    obj.pushKV("totalconfirmed", RoundToHundredths(range.totalConfirmed));
    obj.pushKV("inmempool", RoundToHundredths(range.inMempool));
    obj.pushKV("leftmempool", RoundToHundredths(range.leftMempool));
    return obj;
}

unsigned int HighestTarget(const CBlockPolicyEstimator& estimator)
{
    return estimator.HighestTargetTracked(FeeEstimateHorizon::LONG_HALFLIFE);
}

} // namespace

UniValue EstimateSmartFeeJson(const CBlockPolicyEstimator& estimator, const UniValue& params)
{
    CheckParamTypes(params, {UniValue::VNUM, UniValue::VSTR});
    CheckArgType(params[0], UniValue::VNUM);
    const unsigned int target = ConfTargetFromValue(params[0], HighestTarget(estimator));
    bool conservative = true;
    if (!params[1].isNull()) {
        FeeEstimateMode mode;
        if (!ParseFeeEstimateMode(params[1].get_str(), mode)) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, FeeModeChoicesMessage());
        }
        if (mode == FeeEstimateMode::ECONOMICAL) conservative = false;
    }

    FeeEstimateCalc calc;
    const CFeeRate rate = estimator.estimateSmartFeeRate(static_cast<int>(target), &calc, conservative);
    UniValue result(UniValue::VOBJ);
    if (rate != CFeeRate(0)) {
        result.pushKV("feerate", FeeRateJson(rate));
    } else {
        UniValue errors(UniValue::VARR);
        errors.push_back(NO_SMART_ESTIMATE);
        result.pushKV("errors", errors);
    }
    result.pushKV("blocks", calc.returnedTarget);
    return result;
}

UniValue EstimateRawFeeJson(const CBlockPolicyEstimator& estimator, const UniValue& params)
{
    CheckParamTypes(params, {UniValue::VNUM, UniValue::VNUM}, true);
    CheckArgType(params[0], UniValue::VNUM);
    const unsigned int target = ConfTargetFromValue(params[0], HighestTarget(estimator));
    double threshold = 0.95;
    if (!params[1].isNull()) {
        threshold = params[1].get_real();
        if (threshold < 0 || threshold > 1) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid threshold");
    }

    UniValue result(UniValue::VOBJ);
    for (const FeeEstimateHorizon horizon :
         {FeeEstimateHorizon::SHORT_HALFLIFE, FeeEstimateHorizon::MED_HALFLIFE, FeeEstimateHorizon::LONG_HALFLIFE}) {
        FeeEstimateDetail detail;
        if (estimator.HighestTargetTracked(horizon) < target) continue;
        const CFeeRate rate = estimator.estimateRawFee(static_cast<int>(target), threshold, horizon, &detail);
        UniValue horizon_result(UniValue::VOBJ);
        if (rate != CFeeRate(0)) {
            horizon_result.pushKV("feerate", FeeRateJson(rate));
            horizon_result.pushKV("decay", detail.decay);
            horizon_result.pushKV("scale", static_cast<int>(detail.scale));
            horizon_result.pushKV("pass", FeeRangeJson(detail.pass));
            if (detail.fail.startRange != -1) horizon_result.pushKV("fail", FeeRangeJson(detail.fail));
        } else {
            horizon_result.pushKV("decay", detail.decay);
            horizon_result.pushKV("scale", static_cast<int>(detail.scale));
            horizon_result.pushKV("fail", FeeRangeJson(detail.fail));
            UniValue errors(UniValue::VARR);
            errors.push_back(NO_RAW_ESTIMATE);
            horizon_result.pushKV("errors", errors);
        }
        result.pushKV(FeeHorizonName(horizon), horizon_result);
    }
    return result;
}

RPCHelpMan estimatesmartfee()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "estimatesmartfee",
        "\nEstimates the approximate fee per kilobyte needed for a transaction to begin\n"
        "confirmation within conf_target blocks if possible and return the number of blocks\n"
        "for which the estimate is valid.\n",
        {
            {"conf_target", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "Confirmation target in blocks (1 - 1008)"},
            {"estimate_mode", RPCArg::Type::TEXT, std::string{"CONSERVATIVE"},
             "The fee estimate mode.\n"
             "Whether to return a more conservative estimate which also satisfies\n"
             "a longer history. A conservative estimate potentially returns a\n"
             "higher feerate and is more likely to be sufficient for the desired\n"
             "target, but is not as responsive to short term drops in the\n"
             "prevailing fee market. Must be one of:\n"
             "       \"UNSET\"\n"
             "       \"ECONOMICAL\"\n"
             "       \"CONSERVATIVE\""},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::NUMBER, "feerate", /*optional=*/true, "estimate fee rate in VN/kB (only present if no errors were encountered)"},
            {Type::ARR, "errors", /*optional=*/true, "Errors encountered during processing (if there are any)", {
                {Type::TEXT, "", "error"},
            }},
            {Type::NUMBER, "blocks", "block number where estimate was found\n"
                                     "The request target will be clamped between 2 and the highest target\n"
                                     "fee estimation is able to return based on how long it has been running.\n"
                                     "An error is returned if not enough transactions and blocks\n"
                                     "have been observed to make an estimate for any number of blocks."},
        }},
        RPCExampleText{CliHelpExample("estimatesmartfee", "6")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            return EstimateSmartFeeJson(g_fee_estimator, request.m_params);
        },
    };
}

RPCHelpMan estimaterawfee()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "estimaterawfee",
        "\nWARNING: This interface is unstable and may disappear or change!\n"
        "\nWARNING: This is an advanced API call that is tightly coupled to the specific\n"
        "         implementation of fee estimation. The parameters it can be called with\n"
        "         and the results it returns will change if the internal implementation changes.\n"
        "\nEstimates the approximate fee per kilobyte needed for a transaction to begin\n"
        "confirmation within conf_target blocks if possible.\n",
        {
            {"conf_target", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "Confirmation target in blocks (1 - 1008)"},
            {"threshold", RPCArg::Type::NUMBER, std::string{"0.95"},
             "The proportion of transactions in a given feerate range that must have been\n"
             "confirmed within conf_target in order to consider those feerates as high enough and proceed to check\n"
             "lower buckets."},
        },
        RPCResult{Type::OBJ, "", "Results are returned for any horizon which tracks blocks up to the confirmation target", {
            {Type::OBJ, "short", /*optional=*/true, "estimate for short time horizon", {
                {Type::NUMBER, "feerate", /*optional=*/true, "estimate fee rate in VN/kB"},
                {Type::NUMBER, "decay", "exponential decay (per block) for historical moving average of confirmation data"},
                {Type::NUMBER, "scale", "The resolution of confirmation targets at this time horizon"},
                {Type::OBJ, "pass", /*optional=*/true, "information about the lowest range of feerates to succeed in meeting the threshold", {
                    {Type::NUMBER, "startrange", "start of feerate range"},
                    {Type::NUMBER, "endrange", "end of feerate range"},
                    {Type::NUMBER, "withintarget", "number of txs over history horizon in the feerate range that were confirmed within target"},
                    {Type::NUMBER, "totalconfirmed", "number of txs over history horizon in the feerate range that were confirmed at any point"},
                    {Type::NUMBER, "inmempool", "current number of txs in mempool in the feerate range unconfirmed for at least target blocks"},
                    {Type::NUMBER, "leftmempool", "number of txs over history horizon in the feerate range that left mempool unconfirmed after target"},
                }},
                {Type::OBJ, "fail", /*optional=*/true, "information about the highest range of feerates to fail to meet the threshold", {
                    {Type::ELIDED, "", ""},
                }},
                {Type::ARR, "errors", /*optional=*/true, "Errors encountered during processing (if there are any)", {
                    {Type::TEXT, "error", ""},
                }},
            }},
            {Type::OBJ, "medium", /*optional=*/true, "estimate for medium time horizon", {
                {Type::ELIDED, "", ""},
            }},
            {Type::OBJ, "long", /*optional=*/true, "estimate for long time horizon", {
                {Type::ELIDED, "", ""},
            }},
        }},
        RPCExampleText{CliHelpExample("estimaterawfee", "6 0.9")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            return EstimateRawFeeJson(g_fee_estimator, request.m_params);
        },
    };
}
