// Consensus checks of headers and blocks, the script flags and version of a
// block, and the coinbase's witness commitment.
#ifndef VORN_BLOCKCHECKS_H
#define VORN_BLOCKCHECKS_H

#include <consensus/consensus.h>
#include <consensus/rules.h>
#include <consensus/validation.h>
#include <node/chain_lock.h>
#include <sync.h>

#include <cstdint>
#include <vector>

class CBlock;
class CBlockHeader;
class CBlockIndex;
class CChainParams;
namespace Consensus {
struct Params;
} // namespace Consensus

//! A header may be at most this many seconds ahead of the adjusted time.
static constexpr int64_t MAX_FUTURE_BLOCK_TIME = 2 * 60 * 60;

/**
 * Proof of work of the header, when asked for. indexed: an index entry that
 * may hold this header; when its header of the same hash passed the check,
 * the hash is not computed again.
 */
// REQUIRES: g_chain_mutex held when indexed is set.
[[nodiscard]] bool CheckBlockHeader(const CBlockHeader& block, BlockValidationState& state, const Consensus::Params& consensusParams,
                                    bool fCheckPOW = true, const CBlockIndex* indexed = nullptr);
/**
 * Difficulty, checkpoints, timestamps and version against the parent.
 * last_checkpoint is the checkpoint the header may not fork below
 * (BlockManager::EnforcedCheckpoint), or null.
 */
// REQUIRES: pindexPrev is not null.
[[nodiscard]] bool ContextualCheckBlockHeader(const CBlockHeader& block, BlockValidationState& state, const CChainParams& params,
                                              const CBlockIndex* pindexPrev, int64_t nAdjustedTime,
                                              const CBlockIndex* last_checkpoint)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
/** Context-free block checks; sets block.fChecked after a full pass. indexed: as for CheckBlockHeader. */
// REQUIRES: g_chain_mutex held when indexed is set.
[[nodiscard]] bool CheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& consensusParams,
                              bool fCheckPOW = true, bool fCheckMerkleRoot = true, const CBlockIndex* indexed = nullptr);
/** Finality, coinbase height, witness commitment, weight and the MWEB block rules. */
// REQUIRES: pindexPrev set when the CSV rules apply at the block's height.
[[nodiscard]] bool ContextualCheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& consensusParams,
                                        const CBlockIndex* pindexPrev) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/** Script verification flags for the block of the entry. */
unsigned int ScriptVerifyFlagsForBlock(const CBlockIndex* pindex, const Consensus::Params& consensusparams)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
/** Version of a new block after the entry: top bits plus the deployments started or locked in. */
int32_t BlockVersionFor(const CBlockIndex* pindexPrev, const Consensus::Params& params);

/** Adds the commitment output when missing (returning its script), then fills the reserved value. */
std::vector<unsigned char> MakeCoinbaseWitnessCommitment(CBlock& block, const CBlockIndex* pindexPrev, const Consensus::Params& consensusParams);
/** Gives the coinbase its 32-byte zero reserved value where the block needs one. */
void FillCoinbaseWitnessNonce(CBlock& block, const CBlockIndex* pindexPrev, const Consensus::Params& consensusParams);

#endif // VORN_BLOCKCHECKS_H
