#ifndef VORN_MW_CRYPTO_PEDERSEN_H
#define VORN_MW_CRYPTO_PEDERSEN_H

#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>

#include <cstdint>
#include <vector>

// Pedersen commitments r*G + v*H and sums of commitments and blinding factors.
namespace PedersenOps {

// Fails for r >= n and for the point at infinity (r = 0, v = 0).
Commitment Commit(uint64_t value, const BlindingFactor& blind);
Commitment Commit(uint64_t value);
// r + Hs(commit(r, v) || r*J) mod n.
BlindingFactor BlindSwitch(const BlindingFactor& blind, uint64_t value);

// Sum of the positives minus the negatives. All-zero entries are dropped;
// when nothing is left the result is all zero and no library call is made.
Commitment SumCommitments(const std::vector<Commitment>& positive, const std::vector<Commitment>& negative);
BlindingFactor SumBlindingFactors(const std::vector<BlindingFactor>& positive, const std::vector<BlindingFactor>& negative);

Commitment PedersenCommitSum(const std::vector<Commitment>& positive, const std::vector<Commitment>& negative);
BlindingFactor PedersenBlindSum(const std::vector<BlindingFactor>& positive, const std::vector<BlindingFactor>& negative);

} // namespace PedersenOps

inline Commitment AddCommitments(const std::vector<Commitment>& positive, const std::vector<Commitment>& negative = {})
{
    return PedersenOps::SumCommitments(positive, negative);
}

// Commitment of amount under the given blinding factor.
Commitment CommitPlain(const BlindingFactor& blind, uint64_t amount);
// Commitment of an output from its raw (unswitched) blinding factor.
Commitment CommitSwitched(const BlindingFactor& blind, uint64_t amount);
// amount*H: the commitment to a public amount.
Commitment CommitTransparent(uint64_t amount);

#endif // VORN_MW_CRYPTO_PEDERSEN_H
