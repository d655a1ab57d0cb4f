/*
 * Turns a small integer into a secret key or blinding factor, so tests can write scalars as plain
 * numbers, such as Scalar(5).
 */
#ifndef VORN_TEST_UTIL_MW_VALUES_H
#define VORN_TEST_UTIL_MW_VALUES_H

// Small MWEB scalars from one integer.

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>
#include <test/util/mw_errors.h>

#include <cstdint>

inline SecretKey Scalar(uint8_t value) { return SecretKey(BigInt<32>::ValueOf(value)); }
inline BlindingFactor Blind(uint8_t value) { return BlindingFactor(BigInt<32>::ValueOf(value)); }

#endif // VORN_TEST_UTIL_MW_VALUES_H
