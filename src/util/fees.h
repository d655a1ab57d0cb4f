// Names of the fee-estimate modes and texts of the fee-calculation reasons.
#ifndef VORN_UTIL_FEES_H
#define VORN_UTIL_FEES_H

#include <string>

/** How conservative a fee estimate should be. */
enum class FeeEstimateMode {
    UNSET,
    ECONOMICAL,
    CONSERVATIVE,
    COIN_KVB, //!< display in coins per kvB
    TOV_VB,  //!< display in tovranis per vB
};

/** Why a fee rate was chosen. */
enum class FeeReason {
    NONE,
    HALF_ESTIMATE,
    FULL_ESTIMATE,
    DOUBLE_ESTIMATE,
    CONSERVATIVE,
    MEMPOOL_MIN,
    PAYTXFEE,
    FALLBACK,
    REQUIRED,
};

[[nodiscard]] bool ParseFeeEstimateMode(const std::string& mode_string, FeeEstimateMode& fee_estimate_mode);
std::string FeeReasonText(FeeReason reason);
/** The mode names in order, joined by delimiter. */
std::string ListFeeEstimateModes(const std::string& delimiter);
std::string FeeModeChoicesMessage();

#endif // VORN_UTIL_FEES_H
