/*
 * Computes which state a deployment is in for a given block, from the versions of earlier blocks
 * and a schedule. A state holds for a whole period, so it is computed once per period boundary and
 * cached under the last block before that period. The abstract checker runs the state machine over
 * virtual hooks, a concrete checker answers the hooks from the chain parameters, and the cache
 * class keeps one map per deployment and builds a checker for each call.
 */
#include <versionbits.h>

#include <util/check.h>

#include <vector>

namespace {
bool IsHeightBased(int64_t begin_time, int64_t end_time) { return begin_time == 0 && end_time == 0; }

/** Last block of the period before the one pindexPrev's child is in. */
const CBlockIndex* PeriodStart(const CBlockIndex* pindexPrev, int nPeriod)
{
    // A null parent is that of genesis. With a period of 2016 and pindexPrev at height 4100, 4101
    // % 2016 = 69, so the result is height 4031; at height 4031 the remainder is 0 and the block
    // itself is returned.
    if (pindexPrev == nullptr) return nullptr;
    return pindexPrev->GetAncestor(pindexPrev->nHeight - ((pindexPrev->nHeight + 1) % nPeriod));
}
} // namespace

ThresholdState AbstractThresholdConditionChecker::GetStateFor(const CBlockIndex* pindexPrev, const Consensus::Params& params, ThresholdConditionCache& cache) const
{
    const int nPeriod = Period(params);
    const int nThreshold = Threshold(params);
    const int64_t nTimeStart = BeginTime(params);
    const int64_t nTimeTimeout = EndTime(params);
    const int64_t nHeightStart = BeginHeight(params);
    const int64_t nHeightTimeout = EndHeight(params);
    const bool height_based = IsHeightBased(nTimeStart, nTimeTimeout);

    if (nTimeStart == Consensus::VersionBitsDeployment::START_ALWAYS) return ThresholdState::ACTIVE;
    if (nTimeStart == Consensus::VersionBitsDeployment::START_NEVER) return ThresholdState::FAILED;

    pindexPrev = PeriodStart(pindexPrev, nPeriod);

    // Walk back to a period whose state is known.
    std::vector<const CBlockIndex*> vToCompute;
    while (cache.count(pindexPrev) == 0) {
        if (pindexPrev == nullptr) {
            cache[pindexPrev] = ThresholdState::DEFINED;
            break;
        }
        if (height_based) {
            if (pindexPrev->nHeight + 1 < nHeightStart) {
                cache[pindexPrev] = ThresholdState::DEFINED;
                break;
            }
        } else if (pindexPrev->GetMedianTimePast() < nTimeStart) {
            // Median time does not go back along a chain, so no earlier period can have started
            // either and the walk stops here.
            cache[pindexPrev] = ThresholdState::DEFINED;
            break;
        }
        vToCompute.push_back(pindexPrev);
        pindexPrev = pindexPrev->GetAncestor(pindexPrev->nHeight - nPeriod);
    }

    Assert(cache.count(pindexPrev));
    ThresholdState state = cache[pindexPrev];

    // Walk forward, computing each period's state from the previous one.
    while (!vToCompute.empty()) {
        ThresholdState stateNext = state;
        pindexPrev = vToCompute.back();
        vToCompute.pop_back();

        switch (state) {
        case ThresholdState::DEFINED:
            // Only the start is tested here: a deployment whose timeout has passed as well still
            // gets one STARTED period in which it can reach the threshold.
            if (height_based) {
                if (pindexPrev->nHeight + 1 >= nHeightStart) stateNext = ThresholdState::STARTED;
            } else if (pindexPrev->GetMedianTimePast() >= nTimeStart) {
                stateNext = ThresholdState::STARTED;
            }
            break;
        case ThresholdState::STARTED: {
            const CBlockIndex* pindexCount = pindexPrev;
            int count = 0;
            // Counts the nPeriod blocks ending at pindexPrev, the period just finished. A boundary
            // block is at height nPeriod - 1 or more, so the walk does not run past genesis.
            for (int i = 0; i < nPeriod; i++) {
                if (Condition(pindexCount, params)) count++;
                pindexCount = pindexCount->pprev;
            }
            // The threshold is tested before the timeout, so a period that reaches both locks in.
            // Below the threshold, a height schedule locks in at its timeout height, while a time
            // schedule fails.
            if (count >= nThreshold) {
                stateNext = ThresholdState::LOCKED_IN;
            } else if (height_based) {
                if (pindexPrev->nHeight + 1 >= nHeightTimeout) stateNext = ThresholdState::LOCKED_IN;
            } else if (pindexPrev->GetMedianTimePast() >= nTimeTimeout) {
                stateNext = ThresholdState::FAILED;
            }
            break;
        }
        case ThresholdState::LOCKED_IN:
            stateNext = ThresholdState::ACTIVE;
            break;
        case ThresholdState::FAILED:
        case ThresholdState::ACTIVE:
            break;
        }
        cache[pindexPrev] = state = stateNext;
    }
    return state;
}

DeploymentSignalStats AbstractThresholdConditionChecker::StatisticsFor(const CBlockIndex* pindex, const Consensus::Params& params) const
{
    DeploymentSignalStats stats;
    stats.period = Period(params);
    stats.threshold = Threshold(params);
    if (pindex == nullptr) return stats;

    // In the first period the previous period ends at genesis's parent (height -1).
    const CBlockIndex* pindexEndOfPrevPeriod = PeriodStart(pindex, stats.period);
    const int end_height = pindexEndOfPrevPeriod ? pindexEndOfPrevPeriod->nHeight : -1;
    // With a period of 2016 and pindex at 4100, elapsed is 4100 - 4031 = 69. On the last block of
    // a period it is 0: the figures then belong to the next block's period.
    stats.elapsed = pindex->nHeight - end_height;

    int count = 0;
    for (const CBlockIndex* currentIndex = pindex; currentIndex && currentIndex->nHeight != end_height; currentIndex = currentIndex->pprev) {
        if (Condition(currentIndex, params)) count++;
    }
    stats.count = count;
    // The blocks that have not signalled must fit in what the threshold leaves over. With 2016 and
    // 1815 that is 201: after 300 blocks, 99 signals are still enough (201 misses) and 98 are not.
    stats.possible = (stats.period - stats.threshold) >= (stats.elapsed - count);
    return stats;
}

int AbstractThresholdConditionChecker::StateSinceHeightFor(const CBlockIndex* pindexPrev, const Consensus::Params& params, ThresholdConditionCache& cache) const
{
    const int64_t start_time = BeginTime(params);
    if (start_time == Consensus::VersionBitsDeployment::START_ALWAYS || start_time == Consensus::VersionBitsDeployment::START_NEVER) {
        return 0;
    }

    const ThresholdState initialState = GetStateFor(pindexPrev, params, cache);
    if (initialState == ThresholdState::DEFINED) return 0;

    const int nPeriod = Period(params);
    // Not null from here on: the null boundary is DEFINED, and that state returned above.
    pindexPrev = PeriodStart(pindexPrev, nPeriod);

    const CBlockIndex* previousPeriodParent = pindexPrev->GetAncestor(pindexPrev->nHeight - nPeriod);
    while (previousPeriodParent != nullptr && GetStateFor(previousPeriodParent, params, cache) == initialState) {
        pindexPrev = previousPeriodParent;
        previousPeriodParent = pindexPrev->GetAncestor(pindexPrev->nHeight - nPeriod);
    }
    // pindexPrev is the last block before the period in which the state began, so that period
    // starts one higher: 4031 gives 4032.
    return pindexPrev->nHeight + 1;
}

namespace {
class VersionBitsConditionChecker : public AbstractThresholdConditionChecker
{
private:
    const Consensus::DeploymentPos id;

protected:
    int64_t BeginTime(const Consensus::Params& params) const override { return params.deployments[id].nStartTime; }
    int64_t EndTime(const Consensus::Params& params) const override { return params.deployments[id].nTimeout; }
    int64_t BeginHeight(const Consensus::Params& params) const override { return params.deployments[id].nStartHeight; }
    int64_t EndHeight(const Consensus::Params& params) const override { return params.deployments[id].nTimeoutHeight; }
    int Period(const Consensus::Params& params) const override { return params.nSignalWindow; }
    int Threshold(const Consensus::Params& params) const override { return params.nActivationThreshold; }

    bool Condition(const CBlockIndex* pindex, const Consensus::Params& params) const override
    {
        // The three top bits must be 001 and the deployment's own bit must be set. With nBit 2,
        // version 0x20000004 signals; 0x20000000 lacks the bit, and 4 lacks the top bits.
        return ((uint32_t(pindex->nVersion) & uint32_t(VERSIONBITS_TOP_MASK)) == uint32_t(VERSIONBITS_TOP_BITS)) &&
               (uint32_t(pindex->nVersion) & Mask(params)) != 0;
    }

public:
    explicit VersionBitsConditionChecker(Consensus::DeploymentPos id_) : id(id_) {}
    uint32_t Mask(const Consensus::Params& params) const { return uint32_t{1} << params.deployments[id].nBit; }
};
} // namespace

ThresholdState DeploymentStateCache::State(const CBlockIndex* pindexPrev, const Consensus::Params& params, Consensus::DeploymentPos pos)
{
    // The cache key is only a block, so each deployment needs its own map, and the entries hold
    // only for the params they were computed with.
    return VersionBitsConditionChecker(pos).GetStateFor(pindexPrev, params, m_caches[pos]);
}

int DeploymentStateCache::StateSinceHeight(const CBlockIndex* pindexPrev, const Consensus::Params& params, Consensus::DeploymentPos pos)
{
    return VersionBitsConditionChecker(pos).StateSinceHeightFor(pindexPrev, params, m_caches[pos]);
}

DeploymentSignalStats DeploymentStateCache::Statistics(const CBlockIndex* pindex, const Consensus::Params& params, Consensus::DeploymentPos pos)
{
    return VersionBitsConditionChecker(pos).StatisticsFor(pindex, params);
}

void DeploymentStateCache::Clear()
{
    // The keys are raw block index pointers, so entries must go before the blocks they point to
    // are freed.
    for (auto& cache : m_caches) cache.clear();
}

uint32_t DeploymentVersionMask(const Consensus::Params& params, Consensus::DeploymentPos pos)
{
    return VersionBitsConditionChecker(pos).Mask(params);
}
