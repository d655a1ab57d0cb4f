/*
 * Converts fee-estimate modes and fee reasons to and from text. One ordered table of mode names
 * serves parsing, listing and the error message, so the accepted names and the advertised ones
 * stay the same.
 */
#include <util/fees.h>

#include <util/string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

static const std::vector<std::pair<std::string, FeeEstimateMode>>& FeeModeMap()
{
    // A vector keeps this order for the listing. COIN_KVB and TOV_VB have no entry, so they can't
    // be parsed by name.
    static const std::vector<std::pair<std::string, FeeEstimateMode>> FEE_MODES = {
        {"unset", FeeEstimateMode::UNSET},
        {"economical", FeeEstimateMode::ECONOMICAL},
        {"conservative", FeeEstimateMode::CONSERVATIVE},
    };
    return FEE_MODES;
}

std::string FeeReasonText(FeeReason reason)
{
    static const std::map<FeeReason, std::string> fee_reason_strings = {
        {FeeReason::NONE, "None"},
        {FeeReason::HALF_ESTIMATE, "Half Target 60% Threshold"},
        {FeeReason::FULL_ESTIMATE, "Target 85% Threshold"},
        {FeeReason::DOUBLE_ESTIMATE, "Double Target 95% Threshold"},
        {FeeReason::CONSERVATIVE, "Conservative Double Target longer horizon"},
        {FeeReason::MEMPOOL_MIN, "Mempool Min Fee"},
        {FeeReason::PAYTXFEE, "PayTxFee set"},
        {FeeReason::FALLBACK, "Fallback fee"},
        {FeeReason::REQUIRED, "Minimum Required Fee"},
    };
    auto reason_string = fee_reason_strings.find(reason);
    // A reason without a table entry gives "Unknown" instead of failing.
    if (reason_string == fee_reason_strings.end()) return "Unknown";
    return reason_string->second;
}

std::string ListFeeEstimateModes(const std::string& delimiter)
{
    std::string result;
    for (const auto& i : FeeModeMap()) {
        if (!result.empty()) result += delimiter;
        result += i.first;
    }
    return result;
}

std::string FeeModeChoicesMessage()
{
    // The delimiter closes one quote and opens the next, giving "unset", "economical",
    // "conservative".
    return "Invalid estimate_mode parameter, must be one of: \"" + ListFeeEstimateModes("\", \"") + "\"";
}

bool ParseFeeEstimateMode(const std::string& mode_string, FeeEstimateMode& fee_estimate_mode)
{
    // Both sides are uppercased, so "Economical" matches "economical". With no match,
    // fee_estimate_mode keeps its old value.
    const std::string wanted = AsciiUppercase(mode_string);
    for (const auto& pair : FeeModeMap()) {
        if (AsciiUppercase(pair.first) == wanted) {
            fee_estimate_mode = pair.second;
            return true;
        }
    }
    return false;
}
