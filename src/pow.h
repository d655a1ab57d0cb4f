// Proof-of-work targets, retargeting and block work.
#ifndef VORN_POW_H
#define VORN_POW_H

#include <arith_uint256.h>
#include <consensus/params.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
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

/**
 * Whether each header's scrypt hash meets its own target, hashed by threads of
 * its own from construction on, at most `window` headers beyond the highest
 * one asked for, so that a run stopped early (a header found invalid) has
 * hashed that many in vain at most. The owner asks with Met, in any order;
 * while the answer is pending it hashes the next header itself. Destroyed,
 * the threads stop after their current header. The headers must outlive the
 * object.
 */
class PowCheckAhead
{
public:
    PowCheckAhead(std::vector<const CBlockHeader*> headers, int helpers, size_t window, const Consensus::Params& consensus);
    ~PowCheckAhead();
    PowCheckAhead(const PowCheckAhead&) = delete;
    PowCheckAhead& operator=(const PowCheckAhead&) = delete;

    bool Met(size_t i);

private:
    void Helper();
    bool Check(size_t i) const;
    /** Takes the next header nobody hashes yet, hashes it with the lock released and records the answer. */
    void HashNext(std::unique_lock<std::mutex>& lock);

    enum : char { PENDING = 0, MET = 1, SHORT = 2 };
    const std::vector<const CBlockHeader*> m_headers;
    const size_t m_window;
    const Consensus::Params& m_consensus;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<char> m_state; // under m_mutex
    size_t m_next{0};          // under m_mutex: the next header nobody hashes yet
    size_t m_limit;            // under m_mutex: helpers take headers below it
    bool m_stop{false};        // under m_mutex
    std::vector<std::thread> m_helpers;
};

/** Work a block with the entry's bits represents (2^256 / (target + 1)). */
arith_uint256 ComputeBlockWork(const CBlockIndex& block);

/** Seconds of block production at the tip's difficulty the work difference stands for. */
int64_t WorkToEquivalentTime(const CBlockIndex& to, const CBlockIndex& from, const CBlockIndex& tip, const Consensus::Params& params);

#endif // VORN_POW_H
