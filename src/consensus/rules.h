// Consensus predicates of the chain: the subsidy schedule, when the witness
// and MWEB rules apply, the process-wide deployment state cache, and where a
// block's witness commitment sits.
#ifndef VORN_CONSENSUS_RULES_H
#define VORN_CONSENSUS_RULES_H

#include <amount.h>
#include <node/chain_lock.h>
#include <versionbits.h>

#include <cstddef>
#include <cstdint>

class CBlock;
class CBlockIndex;
namespace Consensus {
struct Params;
} // namespace Consensus

//! Commitment header (6 bytes) plus the 32-byte commitment.
static constexpr size_t MINIMUM_WITNESS_COMMITMENT = 38;
static constexpr int NO_WITNESS_COMMITMENT = -1;
//! Opening bytes of the commitment output: OP_RETURN, push 36, the commitment tag.
inline constexpr uint8_t WITNESS_COMMITMENT_HEADER[6] = {0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};

//! The process-wide deployment state cache.
extern DeploymentStateCache g_deployment_cache GUARDED_BY(g_chain_mutex);

/** The coinbase subsidy at a height. */
CAmount BlockSubsidyAt(int nHeight, const Consensus::Params& consensus);

/** The segwit rules apply to the block after the entry. */
bool IsWitnessActiveAfter(const CBlockIndex* pindexPrev, const Consensus::Params& consensus);
/** The MWEB deployment is active for the block after the entry. */
bool IsMwebActiveAfter(const CBlockIndex* pindexPrev, const Consensus::Params& consensus);

/** Index of the coinbase output holding the witness commitment (the last one), or NO_WITNESS_COMMITMENT. */
int WitnessCommitmentIndex(const CBlock& block);

#endif // VORN_CONSENSUS_RULES_H
