#ifndef VORN_MW_CRYPTO_PROOFDATA_H
#define VORN_MW_CRYPTO_PROOFDATA_H

#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/RangeProof.h>
#include <util/check.h>

#include <cstdint>
#include <vector>

// One range proof with the commitment and the extra data it proves.
struct ProofData {
    Commitment commitment;
    RangeProof::CPtr pRangeProof;
    std::vector<uint8_t> extraData;

    // Two missing proofs compare equal; a missing one never equals a present one.
    bool operator==(const ProofData& rhs) const
    {
        const bool same_proof = pRangeProof && rhs.pRangeProof ? *pRangeProof == *rhs.pRangeProof
                                                                : pRangeProof == rhs.pRangeProof;
        return commitment == rhs.commitment && same_proof && extraData == rhs.extraData;
    }
    bool operator!=(const ProofData& rhs) const { return !(*this == rhs); }
};

#endif // VORN_MW_CRYPTO_PROOFDATA_H
