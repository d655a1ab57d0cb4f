#ifndef VORN_TEST_UTIL_MW_ERRORS_H
#define VORN_TEST_UTIL_MW_ERRORS_H

// The text of a thrown MWEB exception, and the check for a consensus error.

#include <mw/exceptions/DVLException.h>
#include <mw/exceptions/ValidationException.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

/** Runs fn and returns the text of the DVLException it throws ("" if none). */
inline std::string ErrorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const DVLException& e) {
        return e.what();
    }
    return "";
}

/** Expects fn to throw the consensus error of the given type, raised at where. */
inline void ExpectConsensusError(ConsensusErrorType type, const std::string& where, const std::function<void()>& fn)
{
    EXPECT_EQ(ErrorOf(fn), where + ": Consensus Error: " + ConsensusErrorName(type));
}

#endif // VORN_TEST_UTIL_MW_ERRORS_H
