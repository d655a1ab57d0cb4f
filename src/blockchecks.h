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
namespace mw {
class ICoinsView;
} // namespace mw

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
/**
 * The boundary between the two stages of a block's checks.
 *
 * A block's hash commits to its header; the header's merkle root to the
 * transactions without their witnesses and MWEB data; the coinbase's witness
 * commitment to the witnesses; the HogEx's first output to the MWEB header;
 * that header to the kernels (kernel root and count) and, through the output
 * MMR, to the outputs. Everything else the serialization carries (the HogEx
 * marker, the inputs, and any of the above not yet checked against its
 * commitment) can be rewritten by whoever relays the block without changing
 * its hash. A rule that read such bytes before they are proven would fail the
 * hash itself, and the honest block with that hash could never be taken.
 *
 * So, stage one: CheckBlock's merkle check, then this function, prove the
 * bytes against what the hash covers; each failure is a mutation
 * (BLOCK_CONTENT_MISMATCH): the block as received is refused and its sender
 * punished, nothing is stored and the hash is not remembered as invalid.
 * Stage two: only the rules after it (the rest of ContextualCheckBlock,
 * MWEB::Node::ContextualCheckBlock, ConnectBlock) may read those bytes and
 * fail the block as invalid. The outputs are proven against the output root
 * only when MWEB::Node::ConnectBlock applies the block to the chain's MMRs;
 * nothing before reads them but to refuse the block as mutated.
 *
 * mweb_view: the MWEB coins an input of the block must restate when it
 * spends one of them (CheckBlockInputs), or null.
 */
// REQUIRES: CheckBlock passed.
[[nodiscard]] bool CheckBlockCommitments(const CBlock& block, BlockValidationState& state, const Consensus::Params& consensusParams,
                                         const CBlockIndex* pindexPrev, const mw::ICoinsView* mweb_view)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
/** CheckBlockCommitments, then finality, coinbase height, weight and the MWEB block rules. */
// REQUIRES: CheckBlock passed; pindexPrev set when the CSV rules apply at the block's height.
[[nodiscard]] bool ContextualCheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& consensusParams,
                                        const CBlockIndex* pindexPrev, const mw::ICoinsView* mweb_view = nullptr)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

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
