// Fee estimation commands over the node's fee estimator.
#ifndef VORN_RPC_FEES_H
#define VORN_RPC_FEES_H

#include <univalue.h>

class CBlockPolicyEstimator;
class RPCHelpMan;

/** "estimatesmartfee" (category "util" of the mining table) over g_fee_estimator. */
RPCHelpMan estimatesmartfee();
/** "estimaterawfee" (category "hidden" of the mining table) over g_fee_estimator. */
RPCHelpMan estimaterawfee();

/** The result of estimatesmartfee for the positional parameters, over the given estimator. */
UniValue EstimateSmartFeeJson(const CBlockPolicyEstimator& estimator, const UniValue& params);
/** The result of estimaterawfee for the positional parameters, over the given estimator. */
UniValue EstimateRawFeeJson(const CBlockPolicyEstimator& estimator, const UniValue& params);

#endif // VORN_RPC_FEES_H
