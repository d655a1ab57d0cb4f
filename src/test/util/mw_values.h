#ifndef VORN_TEST_UTIL_MW_VALUES_H
#define VORN_TEST_UTIL_MW_VALUES_H

// Small MWEB scalars from one integer, and the text of a thrown DVLException.

#include <mw/exceptions/DVLException.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>

#include <cstdint>
#include <functional>
#include <string>

inline SecretKey Scalar(uint8_t value) { return SecretKey(BigInt<32>::ValueOf(value)); }
inline BlindingFactor Blind(uint8_t value) { return BlindingFactor(BigInt<32>::ValueOf(value)); }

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

#endif // VORN_TEST_UTIL_MW_VALUES_H
