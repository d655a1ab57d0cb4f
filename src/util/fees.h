// Names of the fee-estimate modes, texts of the fee-calculation reasons and
// the record of how a smart estimate was reached.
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

/** Decayed counts over a range of fee-rate buckets. */
struct FeeRangeStats {
    double startRange{-1}; //!< boundary of the bucket just below the range; 0 from bucket 0
    double endRange{-1};   //!< boundary of the range's highest bucket
    double withinTarget{0};
    double totalConfirmed{0};
    double inMempool{0};   //!< tracked and unconfirmed, having waited at least the target
    double leftMempool{0}; //!< left the pool unconfirmed after the target
};

/** The passing and failing ranges behind an estimate, and the horizon that answered. */
struct FeeEstimateDetail {
    FeeRangeStats pass;
    FeeRangeStats fail;
    double decay{0};
    unsigned int scale{0};
};

/** How a smart estimate was reached. */
struct FeeEstimateCalc {
    FeeEstimateDetail detail;
    FeeReason reason{FeeReason::NONE};
    int desiredTarget{0};
    int returnedTarget{0};
};

[[nodiscard]] bool ParseFeeEstimateMode(const std::string& mode_string, FeeEstimateMode& fee_estimate_mode);
std::string FeeReasonText(FeeReason reason);
/** The mode names in order, joined by delimiter. */
std::string ListFeeEstimateModes(const std::string& delimiter);
std::string FeeModeChoicesMessage();

#endif // VORN_UTIL_FEES_H
