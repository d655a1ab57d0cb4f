// User texts of transaction-submission and option errors.
#ifndef VORN_UTIL_ERROR_H
#define VORN_UTIL_ERROR_H

#include <util/translation.h>

#include <string>

/** Result of submitting a transaction or combining PSBTs. */
enum class TransactionError {
    OK,
    MISSING_INPUTS,
    ALREADY_IN_CHAIN,
    P2P_DISABLED,
    MEMPOOL_REJECTED,
    MEMPOOL_ERROR,
    INVALID_PSBT,
    PSBT_MISMATCH,
    SIGHASH_MISMATCH,
    MAX_FEE_EXCEEDED,
};

bilingual_str TransactionErrorString(const TransactionError error);

/** "Cannot resolve -<option> address: '<address>'". */
bilingual_str ResolveFailureMessage(const std::string& optname, const std::string& strBind);

/** "Invalid amount for -<option>=<amount>: '<value>'". */
bilingual_str InvalidAmountMessage(const std::string& optname, const std::string& strValue);

/** "<option> is set very high!". */
bilingual_str OptionTooHighWarning(const std::string& optname);

#endif // VORN_UTIL_ERROR_H
