// Counts the verification calls that reach the curve library.
//
// A test binary that includes zkp_call_counter.cpp links with
// VORN_ZKP_CALL_COUNTER_LINK_OPTIONS (cmake/VornTest.cmake; the linker's --wrap): every call of a counted
// function from another object file goes through a wrapper here that counts
// it and forwards to the real function. Production code carries no counter.
#ifndef VORN_TEST_UTIL_ZKP_CALL_COUNTER_H
#define VORN_TEST_UTIL_ZKP_CALL_COUNTER_H

#include <cstdint>

namespace zkp_calls {

/** Schnorr verifications (batch and single) made so far. */
uint64_t SchnorrVerifications();
/** Bulletproof batch verifications made so far. */
uint64_t RangeProofVerifications();
/** Multiplications of a public key by a scalar (the curve library's tweak_mul) made so far. */
uint64_t KeyMultiplications();
/** Commitments parsed (decompressed) so far. */
uint64_t CommitmentParses();
/** Sums of commitments made so far. */
uint64_t CommitmentSums();

} // namespace zkp_calls

#endif // VORN_TEST_UTIL_ZKP_CALL_COUNTER_H
