#ifndef VORN_MW_CRYPTO_BULLETPROOFS_H
#define VORN_MW_CRYPTO_BULLETPROOFS_H

#include <mw/crypto/ProofData.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/RangeProof.h>
#include <mw/models/crypto/SecretKey.h>

#include <cstdint>
#include <vector>

// Bulletproof range proofs of one 64-bit value. Verified proofs are kept
// in RANGE_PROOF_CACHE, keyed by commitment.
class Bulletproofs
{
public:
    static RangeProof::CPtr Generate(uint64_t amount,
                                     const SecretKey& blind,
                                     const SecretKey& privateNonce,
                                     const SecretKey& rewindNonce,
                                     const BigInt<20>& proofMessage,
                                     const std::vector<uint8_t>& extraData);

    // True when every proof verifies for its commitment and extra data.
    [[nodiscard]] static bool VerifyBatch(const std::vector<ProofData>& rangeProofs);
};

inline RangeProof::CPtr GenerateRangeProof(uint64_t amount,
                                           const SecretKey& blind,
                                           const SecretKey& privateNonce,
                                           const SecretKey& rewindNonce,
                                           const BigInt<20>& proofMessage,
                                           const std::vector<uint8_t>& extraData)
{
    return Bulletproofs::Generate(amount, blind, privateNonce, rewindNonce, proofMessage, extraData);
}

#endif // VORN_MW_CRYPTO_BULLETPROOFS_H
