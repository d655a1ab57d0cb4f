// Proof-of-work targets, retargeting and block work.
#ifndef VORN_POW_H
#define VORN_POW_H

#include <arith_uint256.h>
#include <consensus/params.h>

#include <cstdint>
#include <vector>

class CBlockHeader;
class CBlockIndex;
class uint256;

/** Compact bits the block after pindexLast must carry. */
// REQUIRES: pindexLast is not null.
unsigned int GetNextWorkRequired(const CBlockIndex* pindexLast, const CBlockHeader* pblock, const Consensus::Params& params);

/** Retargets from pindexLast's bits over the span starting at nFirstBlockTime. */
unsigned int RetargetCompactBits(const CBlockIndex* pindexLast, int64_t nFirstBlockTime, const Consensus::Params& params);

/** RetargetCompactBits, or pindexLast's bits on networks that never retarget. */
unsigned int RetargetOrKeepBits(const CBlockIndex* pindexLast, int64_t nFirstBlockTime, const Consensus::Params& params);

/** True when the proof-of-work hash meets the target the bits encode. */
[[nodiscard]] bool CheckProofOfWorkBits(const uint256& hash, unsigned int nBits, const Consensus::Params& params);

/** Whether each header's scrypt hash meets its own target, computed over `threads` threads (the calling one among them). */
std::vector<char> PowMetSideBySide(const std::vector<const CBlockHeader*>& headers, int threads, const Consensus::Params& consensus);

/** Work a block with the entry's bits represents (2^256 / (target + 1)). */
arith_uint256 ComputeBlockWork(const CBlockIndex& block);

/** Seconds of block production at the tip's difficulty the work difference stands for. */
int64_t WorkToEquivalentTime(const CBlockIndex& to, const CBlockIndex& from, const CBlockIndex& tip, const Consensus::Params& params);

#endif // VORN_POW_H
