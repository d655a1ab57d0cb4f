/*
 * Turns transaction error codes and rejected option values into messages for the user. Code-based
 * texts come from a fixed switch, while option messages fill a translated template with the
 * caller's strings.
 */
#include <util/error.h>

#include <tinyformat.h>
#include <util/check.h>

bilingual_str TransactionErrorString(const TransactionError err)
{
    // With no default label, compilers can warn when a new enumerator has no case here.
    switch (err) {
    case TransactionError::OK:
        return PlainBilingual("No error");
    case TransactionError::MISSING_INPUTS:
        return PlainBilingual("Inputs missing or spent");
    case TransactionError::ALREADY_IN_CHAIN:
        return PlainBilingual("Transaction already in block chain");
    case TransactionError::P2P_DISABLED:
        return PlainBilingual("Peer-to-peer functionality missing or disabled");
    case TransactionError::MEMPOOL_REJECTED:
        return PlainBilingual("Transaction rejected by AcceptToMemoryPool");
    case TransactionError::MEMPOOL_ERROR:
        return PlainBilingual("AcceptToMemoryPool failed");
    case TransactionError::INVALID_PSBT:
        return PlainBilingual("PSBT is not well-formed");
    case TransactionError::PSBT_MISMATCH:
        return PlainBilingual("PSBTs not compatible (different transactions)");
    case TransactionError::SIGHASH_MISMATCH:
        return PlainBilingual("Specified sighash value does not match value stored in PSBT");
    case TransactionError::MAX_FEE_EXCEEDED:
        return PlainBilingual("Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    }
    // Reached only by a value that matches no case; there is no return value after it, so control
    // must not come back.
    AssertionFail(__FILE__, __LINE__, __func__, "false");
}

bilingual_str ResolveFailureMessage(const std::string& optname, const std::string& strBind)
{
    // TranslateText gets the fixed template, before the arguments go in, so its input doesn't vary
    // with the option or address.
    return strprintf(TranslateText("Cannot resolve -%s address: '%s'"), optname, strBind);
}

bilingual_str InvalidAmountMessage(const std::string& optname, const std::string& strValue)
{
    return strprintf(TranslateText("Invalid amount for -%s=<amount>: '%s'"), optname, strValue);
}

bilingual_str OptionTooHighWarning(const std::string& optname)
{
    // Unlike the two messages above, this adds no dash before the name.
    return strprintf(TranslateText("%s is set very high!"), optname);
}
