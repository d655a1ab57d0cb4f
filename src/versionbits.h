// Version-bits deployment states (BIP9, extended with height-based schedules).
#ifndef VORN_VERSIONBITS_H
#define VORN_VERSIONBITS_H

#include <chain.h>
#include <consensus/params.h>

#include <map>

/** Top bits every signalling block version carries. */
static constexpr int32_t VERSIONBITS_TOP_BITS = 0x20000000UL;
static constexpr int32_t VERSIONBITS_TOP_MASK = 0xE0000000UL;
static constexpr int32_t VERSIONBITS_LAST_OLD_BLOCK_VERSION = 4;
static constexpr int VERSIONBITS_NUM_BITS = 29;

enum class ThresholdState {
    DEFINED = 0,
    STARTED = 1,
    LOCKED_IN = 2,
    ACTIVE = 3,
    FAILED = 4,
};

/** State per last block of a period (null stands for genesis's parent). */
typedef std::map<const CBlockIndex*, ThresholdState> ThresholdConditionCache;

/** Signalling statistics of the current period. */
struct DeploymentSignalStats {
    int period{0};
    int threshold{0};
    int elapsed{0};
    int count{0};
    bool possible{false};
};

/** The deployment state machine over an abstract signalling condition. */
class AbstractThresholdConditionChecker
{
protected:
    virtual bool Condition(const CBlockIndex* pindex, const Consensus::Params& params) const = 0;
    virtual int64_t BeginTime(const Consensus::Params& params) const = 0;
    virtual int64_t EndTime(const Consensus::Params& params) const = 0;
    virtual int64_t BeginHeight(const Consensus::Params& params) const = 0;
    virtual int64_t EndHeight(const Consensus::Params& params) const = 0;
    virtual int Period(const Consensus::Params& params) const = 0;
    virtual int Threshold(const Consensus::Params& params) const = 0;

public:
    DeploymentSignalStats StatisticsFor(const CBlockIndex* pindex, const Consensus::Params& params) const;
    /** State of the block whose parent is pindexPrev. */
    ThresholdState GetStateFor(const CBlockIndex* pindexPrev, const Consensus::Params& params, ThresholdConditionCache& cache) const;
    /** First height of the period in which the current state began. */
    int StateSinceHeightFor(const CBlockIndex* pindexPrev, const Consensus::Params& params, ThresholdConditionCache& cache) const;
};

/** One state cache per deployment; owned by chain validation, guarded by the main lock. */
class DeploymentStateCache
{
private:
    ThresholdConditionCache m_caches[Consensus::MAX_VERSION_BITS_DEPLOYMENTS];

public:
    ThresholdState State(const CBlockIndex* pindexPrev, const Consensus::Params& params, Consensus::DeploymentPos pos);
    int StateSinceHeight(const CBlockIndex* pindexPrev, const Consensus::Params& params, Consensus::DeploymentPos pos);
    static DeploymentSignalStats Statistics(const CBlockIndex* pindex, const Consensus::Params& params, Consensus::DeploymentPos pos);
    void Clear();
};

/** The version bit a deployment signals with. */
uint32_t DeploymentVersionMask(const Consensus::Params& params, Consensus::DeploymentPos pos);

#endif // VORN_VERSIONBITS_H
