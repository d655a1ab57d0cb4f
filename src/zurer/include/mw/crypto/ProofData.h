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

    bool operator==(const ProofData& rhs) const
    {
        Assert(rhs.pRangeProof != nullptr);
        return commitment == rhs.commitment && pRangeProof && *pRangeProof == *rhs.pRangeProof &&
               extraData == rhs.extraData;
    }
    bool operator!=(const ProofData& rhs) const { return !(*this == rhs); }
};

#endif // VORN_MW_CRYPTO_PROOFDATA_H
