// Fee estimation: how long transactions of each fee rate take to confirm,
// learned from the node's own mempool and kept in fee_estimates.dat across
// restarts; and the rounding of the fee-filter values sent to peers.
//
// Lock order: the estimator's lock is taken inside the mempool lock (and the
// main chain lock); the estimator never calls back into the pool or the chain.
#ifndef VORN_POLICY_FEES_H
#define VORN_POLICY_FEES_H

#include <amount.h>
#include <fs.h>
#include <policy/feerate.h>
#include <random.h>
#include <sync.h>
#include <uint256.h>
#include <util/fees.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CAutoFile;
class CDataStream;
class CTxMemPoolEntry;

/** The estimation horizons. */
enum class FeeEstimateHorizon {
    SHORT_HALFLIFE = 0,
    MED_HALFLIFE = 1,
    LONG_HALFLIFE = 2,
};

/** "short", "medium", "long"; "unknown" for any other value. */
std::string FeeHorizonName(FeeEstimateHorizon horizon);

/**
 * The confirmation history of one horizon: per fee-rate bucket, decayed
 * counts of transactions confirmed within each number of periods, of
 * failures (left the pool unconfirmed after waiting), of all confirmations
 * and the sum of their rates, plus exact counts of the tracked transactions
 * still unconfirmed by entry height. The bucket list and map belong to the
 * estimator. No lock of its own: the estimator's lock guards every call.
 */
class TxConfirmStats
{
public:
    /** Zero tables of periods rows over the buckets; scale must not be 0. */
    TxConfirmStats(const std::vector<double>& buckets, const std::map<double, unsigned int>& bucketMap,
                   unsigned int periods, double decay, unsigned int scale);

    /** Ring of MaxConfirmTarget rows of n counts and n old counts; existing values stay, new ones are 0. */
    void ResizeUnconfirmed(size_t n);
    /** Counts a newly tracked transaction that entered at height; its bucket index. */
    unsigned int AddUnconfirmed(unsigned int height, double fee_rate);
    /** Records a transaction confirmed after blocks_to_confirm blocks (nothing below 1). */
    void RecordConfirmation(int blocks_to_confirm, double fee_rate);
    /** Forgets a tracked unconfirmed transaction; one that left unconfirmed after a period counts as failed. */
    void removeTx(unsigned int entry_height, unsigned int best_seen_height, unsigned int bucket_index, bool in_block);
    /** Moves the ring row that height reuses into the old counts. */
    void ResetBlockRow(unsigned int height);
    /** Decays every decayed value once. */
    void UpdateMovingAverages();
    /**
     * The average rate of the median bucket of the cheapest bucket range that
     * has at least sufficient_tx_val / (1 - decay) confirmations and confirmed
     * within target with at least success_threshold; -1 when none passes, or
     * when target is not in 1..MaxConfirmTarget.
     */
    double EstimateForTarget(int target, double sufficient_tx_val, double success_threshold, unsigned int block_height,
                             FeeEstimateDetail* detail) const;
    /** scale × periods. */
    unsigned int MaxConfirmTarget() const;

    /** The stored horizon block. Throws std::ios_base::failure on a stream error. */
    template <typename Stream>
    void WriteHorizon(Stream& s) const;
    /** Reads a horizon block over num_buckets buckets; throws on a stream error or corrupt data. */
    template <typename Stream>
    void ReadHorizon(Stream& s, size_t num_buckets);

private:
    const std::vector<double>& buckets;
    const std::map<double, unsigned int>& bucketMap;

    std::vector<double> txCountAvg;
    std::vector<std::vector<double>> confAvg;
    std::vector<std::vector<double>> failAvg;
    std::vector<double> feeRateSumAvg;
    double decay;
    unsigned int scale;
    //! Row (h mod MaxConfirmTarget) counts per bucket the tracked unconfirmed transactions that entered at h.
    std::vector<std::vector<int>> unconfirmedByBlock;
    std::vector<int> unconfirmedOld;

    unsigned int BucketOf(double fee_rate) const;
};

/**
 * Learns from the mempool how long each fee rate takes to confirm and answers
 * estimates for confirmation targets. One per process (g_fee_estimator); the
 * mempool calls it on every addition, removal and connected block.
 */
class CBlockPolicyEstimator
{
public:
    CBlockPolicyEstimator();
    ~CBlockPolicyEstimator();
    CBlockPolicyEstimator(const CBlockPolicyEstimator&) = delete;
    CBlockPolicyEstimator& operator=(const CBlockPolicyEstimator&) = delete;

    /** Starts tracking an entry that entered at the best seen height; untracked when it is no valid sample. */
    void processTransaction(const CTxMemPoolEntry& entry, bool validFeeEstimate);
    /** Stops tracking txid; false when it was not tracked. */
    bool forgetTx(const uint256& txid, bool inBlock);
    /**
     * A block above the best seen height: decays the horizons and records the
     * confirmations of the tracked entries listed (an entry may be listed
     * twice; the second listing finds it forgotten). Lower blocks are ignored.
     */
    void processConnectedBlock(unsigned int height, const std::vector<const CTxMemPoolEntry*>& entries);

    /** One horizon's estimate at a success threshold; rate 0 without one. Throws std::out_of_range for an unknown horizon. */
    CFeeRate estimateRawFee(int target, double successThreshold, FeeEstimateHorizon horizon,
                            FeeEstimateDetail* detail = nullptr) const;
    /** The highest of the half-, full- and double-target estimates (and the conservative one); rate 0 without one. */
    CFeeRate estimateSmartFeeRate(int target, FeeEstimateCalc* calc, bool conservative) const;
    /** The horizon's highest target. Throws std::out_of_range for an unknown horizon. */
    unsigned int HighestTargetTracked(FeeEstimateHorizon horizon) const;

    /** Stops tracking everything, recording failures; called at shutdown before the file is written. */
    void DropUnconfirmed();

    /** The fee_estimates.dat content; false after a stream error. */
    bool Write(CAutoFile& fileout) const;
    bool Write(CDataStream& stream) const;
    /**
     * Loads fee_estimates.dat content; true also for a file of the old kind,
     * which is skipped. A refused or unreadable file leaves the estimator as
     * it was. Meant for start-up, before anything is tracked.
     */
    bool Read(CAutoFile& filein);

private:
    mutable RecursiveMutex m_estimator_mutex;
    unsigned int nBestSeenHeight GUARDED_BY(m_estimator_mutex){0};
    unsigned int firstRecordedHeight GUARDED_BY(m_estimator_mutex){0};
    unsigned int historicalFirst GUARDED_BY(m_estimator_mutex){0};
    unsigned int historicalBest GUARDED_BY(m_estimator_mutex){0};

    struct TrackedTxInfo {
        unsigned int entryHeight;
        unsigned int bucketIndex;
    };
    std::map<uint256, TrackedTxInfo> mempoolTxStats GUARDED_BY(m_estimator_mutex);

    std::unique_ptr<TxConfirmStats> statsMedium GUARDED_BY(m_estimator_mutex);
    std::unique_ptr<TxConfirmStats> statsShort GUARDED_BY(m_estimator_mutex);
    std::unique_ptr<TxConfirmStats> statsLong GUARDED_BY(m_estimator_mutex);

    unsigned int blockTrackedCount GUARDED_BY(m_estimator_mutex){0};
    unsigned int blockUntrackedCount GUARDED_BY(m_estimator_mutex){0};

    std::vector<double> buckets GUARDED_BY(m_estimator_mutex);
    std::map<double, unsigned int> bucketMap GUARDED_BY(m_estimator_mutex);

    bool recordBlockTx(unsigned int height, const CTxMemPoolEntry& entry) EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);
    double estimateAcrossHorizons(unsigned int target, double successThreshold, bool checkShorter,
                                  FeeEstimateDetail* detail) const EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);
    double estimateConservative(unsigned int doubleTarget, FeeEstimateDetail* detail) const
        EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);
    unsigned int MaxUsableTarget() const EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);
    unsigned int BlockSpan() const EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);
    unsigned int HistoricalBlockSpan() const EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);

    template <typename Stream>
    bool WriteTo(Stream& s) const;

    friend bool WriteFeeEstimates(const CBlockPolicyEstimator& estimator, const fs::path& path);
};

/** The process-wide estimator, created before start-up and destroyed at exit. */
extern CBlockPolicyEstimator g_fee_estimator;

/** File name of the stored estimates in the network's data directory. */
static constexpr const char* FEE_ESTIMATES_FILENAME = "fee_estimates.dat";

/**
 * Replaces the estimates file at path crash-safely (a synced temporary file
 * "<path>.new" renamed over it): a failure leaves the old file, is logged and
 * gives false. Shutdown calls DropUnconfirmed first.
 */
bool WriteFeeEstimates(const CBlockPolicyEstimator& estimator, const fs::path& path);
/** Loads the estimates file at path when it exists; false when missing, refused or unreadable. */
bool ReadFeeEstimates(CBlockPolicyEstimator& estimator, const fs::path& path);

/**
 * Rounds fee-filter values to a coarse set of boundaries (×1.1 apart, from
 * half the given rate) with some randomness, so that a peer cannot tell a
 * node by its exact minimum fee. Not thread-safe.
 */
class FeeFilterQuantizer
{
public:
    explicit FeeFilterQuantizer(const CFeeRate& minIncrementalFee);
    /** The boundary at or above amount one time in three, else the one below; 0 for amounts ≤ 0. */
    CAmount Round(CAmount currentMinFee);

private:
    std::set<double> boundaries;
    FastRandomContext randomSource;
};

#endif // VORN_POLICY_FEES_H
