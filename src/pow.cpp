/*
 * Derives the bits a new block must carry, checks hashes against such bits and turns them into
 * chain work. GetNextWorkRequired finds the two ends of the measured span and hands them to
 * RetargetOrKeepBits. CheckProofOfWorkBits is the common test behind both batch checkers.
 * PowCheckAhead shares its counters and answers between its helper threads and the asking thread
 * under one mutex, with one condition variable announcing each change.
 */
#include <pow.h>

#include <chain.h>
#include <primitives/block.h>
#include <uint256.h>
#include <util/check.h>
#include <util/sidebyside.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

// The pblock argument is read only between retargets on networks that allow minimum difficulty; on
// other paths it is ignored.
unsigned int GetNextWorkRequired(const CBlockIndex* pindexLast, const CBlockHeader* pblock, const Consensus::Params& params)
{
    Assert(pindexLast != nullptr);
    const unsigned int nProofOfWorkLimit = BlobToArith(params.hashPowLimit).GetCompact();
    const int64_t interval = params.DifficultyAdjustmentInterval();

    if ((pindexLast->nHeight + 1) % interval != 0) {
        if (!params.fAllowMinDifficulty) return pindexLast->nBits;
        // Test networks: a block more than twice the spacing after its parent
        // may be mined at minimum difficulty.
        if (pblock->GetBlockTime() > pindexLast->GetBlockTime() + params.nTargetSpacing * 2) {
            return nProofOfWorkLimit;
        }
        // Otherwise take the bits of the last block mined at real difficulty.
        const CBlockIndex* pindex = pindexLast;
        // Skips back over minimum-difficulty blocks, but no further than a block at a retarget
        // height or genesis, whose bits are taken as they are.
        while (pindex->pprev && pindex->nHeight % interval != 0 && pindex->nBits == nProofOfWorkLimit) {
            pindex = pindex->pprev;
        }
        return pindex->nBits;
    }

    // The first retarget has no block before genesis to measure from.
    int64_t blockstogoback = interval - 1;
    // With an interval of 2016, the first retarget has its tip at height 2015 and goes back 2015
    // blocks to height 0. The next has its tip at 4031 and goes back 2016 blocks to height 2015,
    // so it measures 2016 gaps.
    if ((pindexLast->nHeight + 1) != interval) blockstogoback = interval;

    const CBlockIndex* pindexFirst = pindexLast;
    for (int64_t i = 0; pindexFirst && i < blockstogoback; i++) {
        pindexFirst = pindexFirst->pprev;
    }
    Assert(pindexFirst);

    return RetargetOrKeepBits(pindexLast, pindexFirst->GetBlockTime(), params);
}

unsigned int RetargetOrKeepBits(const CBlockIndex* pindexLast, int64_t nFirstBlockTime, const Consensus::Params& params)
{
    if (params.fNoRetarget) return pindexLast->nBits;
    return RetargetCompactBits(pindexLast, nFirstBlockTime, params);
}

unsigned int RetargetCompactBits(const CBlockIndex* pindexLast, int64_t nFirstBlockTime, const Consensus::Params& params)
{
    int64_t nActualTimespan = pindexLast->GetBlockTime() - nFirstBlockTime;
    // Bounds one adjustment to a factor of four either way. A negative span, possible because
    // block times need not increase, also ends at the lower bound, which keeps the cast to
    // uint32_t below meaningful.
    if (nActualTimespan < params.nTargetTimespan / 4) nActualTimespan = params.nTargetTimespan / 4;
    if (nActualTimespan > params.nTargetTimespan * 4) nActualTimespan = params.nTargetTimespan * 4;

    const arith_uint256 bnPowLimit = BlobToArith(params.hashPowLimit);
    arith_uint256 bnNew;
    bnNew.SetCompactBits(pindexLast->nBits);
    // A target as long as the limit could overflow in the multiplication.
    const bool fShift = bnNew.BitLength() > bnPowLimit.BitLength() - 1;
    if (fShift) bnNew >>= 1;
    // Multiplying before dividing keeps the precision: a span half as long as intended halves the
    // target and so doubles the difficulty.
    bnNew *= static_cast<uint32_t>(nActualTimespan);
    bnNew /= arith_uint256(static_cast<uint64_t>(params.nTargetTimespan));
    if (fShift) bnNew <<= 1;

    if (bnNew > bnPowLimit) bnNew = bnPowLimit;
    return bnNew.GetCompact();
}

bool CheckProofOfWorkBits(const uint256& hash, unsigned int nBits, const Consensus::Params& params)
{
    bool fNegative;
    bool fOverflow;
    arith_uint256 bnTarget;
    bnTarget.SetCompactBits(nBits, &fNegative, &fOverflow);
    if (fNegative || bnTarget == 0 || fOverflow || bnTarget > BlobToArith(params.hashPowLimit)) return false;
    return BlobToArith(hash) <= bnTarget;
}

// Since ~t equals 2^256 - 1 - t, dividing it by t + 1 gives one less than the wanted quotient. For
// t = 2^224 - 1 the division yields 2^32 - 1, and adding one gives 2^32. Bits that encode no valid
// target count as zero work.
arith_uint256 ComputeBlockWork(const CBlockIndex& block)
{
    arith_uint256 bnTarget;
    bool fNegative;
    bool fOverflow;
    bnTarget.SetCompactBits(block.nBits, &fNegative, &fOverflow);
    if (fNegative || fOverflow || bnTarget == 0) return 0;
    // 2^256 / (target + 1) without a 257-bit number.
    return (~bnTarget / (bnTarget + 1)) + 1;
}

// The tip must have valid bits, because its work is the divisor. If `to` is ahead by three tip
// blocks' work and the spacing is 600, the result is 1800; if it is behind, -1800.
int64_t WorkToEquivalentTime(const CBlockIndex& to, const CBlockIndex& from, const CBlockIndex& tip, const Consensus::Params& params)
{
    arith_uint256 r;
    int sign = 1;
    if (to.nChainWork > from.nChainWork) {
        r = to.nChainWork - from.nChainWork;
    } else {
        r = from.nChainWork - to.nChainWork;
        sign = -1;
    }
    r = r * arith_uint256(static_cast<uint64_t>(params.nTargetSpacing)) / ComputeBlockWork(tip);
    // Saturates instead of letting the narrowing cast drop high bits.
    if (r.BitLength() > 63) return sign * std::numeric_limits<int64_t>::max();
    return sign * static_cast<int64_t>(r.GetLow64());
}

std::vector<char> PowMetSideBySide(const std::vector<const CBlockHeader*>& headers, int threads, const Consensus::Params& consensus)
{
    // One char per header lets threads write neighbouring results without a data race, which the
    // packed bits of vector<bool> would not allow.
    std::vector<char> met(headers.size(), 0);
    SideBySide(headers.size(), threads, [&](size_t i) {
        met[i] = CheckProofOfWorkBits(headers[i]->ComputeScryptHash(), headers[i]->nBits, consensus);
    });
    return met;
}

// A window of at least one is needed so that Met(i) can lift the limit above i; otherwise it could
// wait forever. Threads start in the body, once the members they use are initialised. With no
// helpers, Met does all the hashing.
PowCheckAhead::PowCheckAhead(std::vector<const CBlockHeader*> headers, int helpers, size_t window, const Consensus::Params& consensus)
    : m_headers(std::move(headers)), m_window(std::max<size_t>(window, 1)), m_consensus(consensus),
      m_state(m_headers.size(), PENDING), m_limit(std::min(m_headers.size(), m_window))
{
    const size_t count = std::min<size_t>(static_cast<size_t>(std::max(helpers, 0)), m_headers.size());
    for (size_t k = 0; k < count; ++k) m_helpers.emplace_back([this] { Helper(); });
}

PowCheckAhead::~PowCheckAhead()
{
    {
        // Setting the flag under the mutex means a helper cannot test it, miss the notification
        // and then sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    for (std::thread& t : m_helpers) t.join();
}

bool PowCheckAhead::Check(size_t i) const
{
    return CheckProofOfWorkBits(m_headers[i]->ComputeScryptHash(), m_headers[i]->nBits, m_consensus);
}

void PowCheckAhead::Helper()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_cv.wait(lock, [&] { return m_stop || m_next >= m_headers.size() || m_next < m_limit; });
        if (m_stop || m_next >= m_headers.size()) return;
        HashNext(lock);
    }
}

// Called with the lock held and m_next below m_limit. The index is claimed before unlocking, so no
// two threads hash the same header, and the lock is held again on return.
void PowCheckAhead::HashNext(std::unique_lock<std::mutex>& lock)
{
    const size_t i = m_next++;
    lock.unlock();
    const bool met = Check(i);
    lock.lock();
    m_state[i] = met ? MET : SHORT;
    m_cv.notify_all();
}

bool PowCheckAhead::Met(size_t i)
{
    Assert(i < m_headers.size());
    std::unique_lock<std::mutex> lock(m_mutex);
    // The limit only rises. With 10 headers and a window of 4 it starts at 4; Met(2) lifts it to 6
    // and Met(8) to 10.
    if (i + m_window > m_limit) {
        m_limit = std::min(m_headers.size(), i + m_window);
        m_cv.notify_all();
    }
    // A wake-up may concern another header, so the state is tested again each time. Header i lies
    // below the limit, so while pending it is either still to be claimed or being hashed by a
    // helper, whose notification ends the wait.
    while (m_state[i] == PENDING) {
        if (m_next < m_limit) {
            // The next header nobody hashes yet: header i itself, or one after it that a helper would take.
            HashNext(lock);
        } else {
            m_cv.wait(lock);
        }
    }
    return m_state[i] == MET;
}
