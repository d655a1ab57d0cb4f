/*
 * Estimates the fee rate needed to confirm within a number of blocks, from how long earlier
 * mempool transactions took. Transactions enter through processTransaction, are counted as waiting
 * in three horizons, and leave through processConnectedBlock as confirmations or through forgetTx,
 * possibly as failures. A new block first fades the old counts and then adds its own, so recent
 * blocks weigh more. The estimate methods look for the cheapest fee range with a high enough
 * success share and combine the horizons' answers. The statistics can be saved and loaded, without
 * the waiting transactions; a separate class rounds fee filters to coarse steps.
 */
#include <policy/fees.h>

#include <clientversion.h>
#include <logging.h>
#include <serialize.h>
#include <span.h>
#include <streams.h>
#include <tinyformat.h>
#include <txmempool_entry.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/time.h>

#include <algorithm>
#include <cmath>
#include <ios>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

CBlockPolicyEstimator g_fee_estimator;

namespace {

// The horizons: periods tracked, blocks per period, decay per block.
constexpr unsigned int SHORT_BLOCK_PERIODS = 12;
// A horizon reaches periods * scale blocks: 12 for short, 24 * 2 = 48 for medium and 42 * 24 =
// 1008 for long. A larger scale answers in coarser steps, since targets are rounded up to whole
// periods.
constexpr unsigned int SHORT_SCALE = 1;
// Applied once per counted block, this decay halves a count after about 18 blocks; the medium one
// needs about 144 blocks and the long one about 1004.
constexpr double SHORT_DECAY = .962;
constexpr unsigned int MED_BLOCK_PERIODS = 24;
constexpr unsigned int MED_SCALE = 2;
constexpr double MED_DECAY = .9952;
constexpr unsigned int LONG_BLOCK_PERIODS = 42;
constexpr unsigned int LONG_SCALE = 24;
constexpr double LONG_DECAY = .99931;

// Success thresholds of the half-, full- and double-target estimates.
constexpr double HALF_SUCCESS_PCT = .6;
// For a target of 6 the three questions are 60% within 3 blocks, 85% within 6 and 95% within 12;
// estimateSmartFeeRate takes the highest fee rate among the answers.
constexpr double SUCCESS_PCT = .85;
constexpr double DOUBLE_SUCCESS_PCT = .95;

// Decayed transactions per block a bucket range needs: medium and long, short.
constexpr double SUFFICIENT_FEETXS = 0.1;
// With the decays above, a range needs a decayed total of 0.5 / 0.038, about 13.2 transactions, in
// the short horizon, 0.1 / 0.0048, about 20.8, in the medium and 0.1 / 0.00069, about 145, in the
// long one.
constexpr double SUFFICIENT_TXS_SHORT = 0.5;

// Loaded history further than this below the best seen height counts for nothing.
constexpr unsigned int OLDEST_ESTIMATE_HISTORY = 6 * 1008;

// Bucket boundaries: from the lowest, ×FEE_SPACING while not above the highest, then INF_FEERATE.
constexpr double MIN_BUCKET_FEERATE = 1000;
constexpr double MAX_BUCKET_FEERATE = 1e7;
constexpr double FEE_SPACING = 1.05;
// Catch-all boundary for rates above the last finite one. BucketOf relies on a boundary this high,
// and Read demands one from a file.
constexpr double INF_FEERATE = 1e99;

// Fee-filter boundaries: ×FEE_FILTER_SPACING up to MAX_FILTER_FEERATE.
constexpr double MAX_FILTER_FEERATE = 1e7;
constexpr double FEE_FILTER_SPACING = 1.1;

// The file's versions: the lowest reader that may read it, and the writer.
constexpr int32_t FILE_VERSION_REQUIRED = 149900;
constexpr int32_t FILE_VERSION_WRITER = STORED_FORMAT_VERSION;

constexpr unsigned int MAX_FILE_BUCKETS = 1000;
// Equal to the reach of the long horizon, 42 * 24. Enlarging that horizon without raising this
// limit would make ReadHorizon reject the files that WriteTo produces.
constexpr uint64_t MAX_FILE_CONFIRMS = 1008;

/** The rate of an entry: its own fee (no prioritisation), less the MWEB charge, per 1000 virtual bytes. */
double EntryFeeRate(const CTxMemPoolEntry& entry)
{
    // GetFee(1000) gives back the rate per 1000 bytes itself. An entry that does not cover its
    // MWEB charge has rate 0 and so falls into the lowest bucket.
    return double(CFeeRate(entry.GetFee(), entry.GetTxSize(), entry.GetMWEBWeight()).GetFee(1000));
}

/**
 * A list of doubles as stored: CompactSize count, then each value's 64-bit
 * pattern little-endian. On little-endian hosts the values are copied in
 * bulk; reading grows the list in chunks, so a count the file cannot back
 * allocates no more than one chunk beyond its data.
 */
struct DoubleListFormatter {
    // The stored bytes are the in-memory pattern, so another layout of double would change the
    // file format.
    static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8, "doubles must be IEEE 754 binary64");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static constexpr bool BULK = true;
#else
    static constexpr bool BULK = false;
#endif

    template <typename Stream>
    void Ser(Stream& s, const std::vector<double>& v)
    {
        WriteCompactSize(s, v.size());
        if constexpr (BULK) {
            if (!v.empty()) s.write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
        } else {
            for (const double d : v) s << d;
        }
    }

    template <typename Stream>
    void Unser(Stream& s, std::vector<double>& v)
    {
        v.clear();
        const uint64_t count = ReadCompactSize(s);
        constexpr size_t CHUNK = MAX_VECTOR_CHUNK / sizeof(double);
        while (v.size() < count) {
            const size_t start = v.size();
            const size_t take = size_t(std::min<uint64_t>(count - start, CHUNK));
            // Resized before reading, because both branches below write into existing elements.
            v.resize(start + take);
            if constexpr (BULK) {
                s.read(reinterpret_cast<char*>(v.data() + start), take * sizeof(double));
            } else {
                for (size_t i = start; i < start + take; ++i) s >> v[i];
            }
        }
    }
};

using DoubleTableFormatter = VectorFormatter<DoubleListFormatter>;

/** A serialization stream handing its bytes to a file sink in pieces of up to 64 KiB. */
class SinkStream
{
public:
    // Keeps a reference, so the sink must outlive the stream. Destruction flushes nothing: the
    // writer has to call Flush at the end, as WriteTo does, or the last partial piece is lost.
    explicit SinkStream(const FileByteSink& sink) : m_sink(sink) { m_buf.reserve(PIECE); }

    int GetType() const { return STREAM_TYPE_DISK; }
    int GetVersion() const { return CLIENT_VERSION; }

    void write(const char* data, size_t size)
    {
        while (size > 0) {
            // The buffer has room on each pass, since a full one is flushed at once below, so take
            // is above zero and the loop ends. Starting empty, a write of 100 KiB sends one piece
            // of 64 KiB and leaves 36 KiB buffered.
            const size_t take = std::min(size, PIECE - m_buf.size());
            m_buf.insert(m_buf.end(), data, data + take);
            data += take;
            size -= take;
            if (m_buf.size() == PIECE) Flush();
        }
    }

    template <typename T>
    SinkStream& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }

    /** Hands over what is buffered; throws as a failed file write. */
    void Flush()
    {
        // An exception carries the failure out through the nested serialization calls; WriteTo
        // catches it and returns false.
        if (!m_buf.empty() && !m_sink(MakeUCharSpan(m_buf))) throw std::ios_base::failure("CAutoFile::write: write failed");
        m_buf.clear();
    }

private:
    static constexpr size_t PIECE = 64 * 1024;
    const FileByteSink& m_sink;
    std::vector<char> m_buf;
};

CFeeRate RateOf(double median)
{
    // EstimateForTarget answers -1 when it has too little data or no passing range; callers of the
    // public methods see that as a zero rate.
    if (median < 0) return CFeeRate(0);
    return CFeeRate(std::llround(median));
}

} // namespace

std::string FeeHorizonName(FeeEstimateHorizon horizon)
{
    static const std::map<FeeEstimateHorizon, std::string> names = {
        {FeeEstimateHorizon::SHORT_HALFLIFE, "short"},
        {FeeEstimateHorizon::MED_HALFLIFE, "medium"},
        {FeeEstimateHorizon::LONG_HALFLIFE, "long"},
    };
    const auto it = names.find(horizon);
    return it == names.end() ? "unknown" : it->second;
}

// --- One horizon ---------------------------------------------------------------

TxConfirmStats::TxConfirmStats(const std::vector<double>& buckets_in, const std::map<double, unsigned int>& bucket_map,
                               unsigned int periods, double decay_in, unsigned int scale_in)
    : buckets(buckets_in), bucketMap(bucket_map), decay(decay_in), scale(scale_in)
{
    Assert(scale != 0);
    const size_t n = buckets.size();
    // confAvg[p][b] counts transactions of bucket b confirmed within (p + 1) * scale blocks,
    // failAvg[p][b] those that left unconfirmed after waiting at least that long. Both are
    // cumulative over p, so a single row answers a target.
    confAvg.assign(periods, std::vector<double>(n, 0.0));
    failAvg.assign(periods, std::vector<double>(n, 0.0));
    txCountAvg.assign(n, 0.0);
    feeRateSumAvg.assign(n, 0.0);
    ResizeUnconfirmed(n);
}

unsigned int TxConfirmStats::MaxConfirmTarget() const { return scale * confAvg.size(); }

void TxConfirmStats::ResizeUnconfirmed(size_t n)
{
    // One row per block of the horizon's reach, used as a ring indexed by height modulo its size;
    // the medium horizon has 48 rows. The size depends on scale and confAvg, so both must be set
    // before this call.
    unconfirmedByBlock.resize(MaxConfirmTarget());
    for (std::vector<int>& row : unconfirmedByBlock) row.resize(n);
    unconfirmedOld.resize(n);
}

// Finds the first boundary not below the rate, so a bucket covers rates above the previous
// boundary up to and including its own. With boundaries 1000 and 1050, a rate of 1020 goes to the
// bucket of 1050, and 1000 itself to the bucket of 1000.
unsigned int TxConfirmStats::BucketOf(double fee_rate) const
{
    // The last boundary is at least 1e99 (built in, or checked when read).
    const auto it = bucketMap.lower_bound(fee_rate);
    Assert(it != bucketMap.end());
    return it->second;
}

// The returned index has to be kept and handed back to removeTx, which must lower the same counter
// that was raised here.
unsigned int TxConfirmStats::AddUnconfirmed(unsigned int height, double fee_rate)
{
    const unsigned int bucket = BucketOf(fee_rate);
    unconfirmedByBlock[height % unconfirmedByBlock.size()][bucket]++;
    return bucket;
}

// Counts a success for the period reached and the longer ones. With scale 2, 5 blocks round up to
// period 3, so the rows from index 2 onwards gain one. A transaction slower than the whole horizon
// raises no row but still enters txCountAvg, which lowers the success share.
void TxConfirmStats::RecordConfirmation(int blocks_to_confirm, double fee_rate)
{
    if (blocks_to_confirm < 1) return;
    const unsigned int periods = (unsigned(blocks_to_confirm) + scale - 1) / scale;
    const unsigned int bucket = BucketOf(fee_rate);
    for (size_t i = periods; i <= confAvg.size(); ++i) confAvg[i - 1][bucket]++;
    txCountAvg[bucket]++;
    feeRateSumAvg[bucket] += fee_rate;
}

// Frees the ring row for a new height. It still holds transactions that entered one full ring
// earlier, which move to unconfirmedOld instead of mixing with new ones. With 48 rows, block 148
// reuses the row of block 100.
void TxConfirmStats::ResetBlockRow(unsigned int height)
{
    std::vector<int>& row = unconfirmedByBlock[height % unconfirmedByBlock.size()];
    for (size_t j = 0; j < row.size(); ++j) {
        unconfirmedOld[j] += row[j];
        row[j] = 0;
    }
}

// Fades the history by one block. The unconfirmed counters are left out: they are whole numbers of
// transactions still tracked, and removeTx takes them down one at a time.
void TxConfirmStats::UpdateMovingAverages()
{
    Assert(confAvg.size() == failAvg.size());
    // Row by row: every value is multiplied once, so the order is free.
    for (size_t i = 0; i < confAvg.size(); ++i) {
        for (double& v : confAvg[i]) v *= decay;
        for (double& v : failAvg[i]) v *= decay;
    }
    for (double& v : feeRateSumAvg) v *= decay;
    for (double& v : txCountAvg) v *= decay;
}

// Takes a transaction out of the waiting counters and, if it left without confirming, may record a
// failure. best_seen_height must already include the block being processed, because the age
// derived from it decides whether the ring or unconfirmedOld holds the count.
void TxConfirmStats::removeTx(unsigned int entry_height, unsigned int best_seen_height, unsigned int bucket_index,
                              bool in_block)
{
    int blocks_ago = int(best_seen_height - entry_height);
    if (best_seen_height == 0) blocks_ago = 0; // nothing seen yet
    if (blocks_ago < 0) {
        LogCategoryFormatted(RADuz::ESTIMATEFEE, "Blockpolicy error, blocks ago is negative for mempool tx\n");
        return;
    }

    // An age equal to the ring size already counts as old, since ResetBlockRow emptied that row
    // when the current height took it over.
    if (size_t(blocks_ago) >= unconfirmedByBlock.size()) {
        if (unconfirmedOld[bucket_index] > 0) {
            unconfirmedOld[bucket_index]--;
        } else {
            LogCategoryFormatted(RADuz::ESTIMATEFEE,
                                 "Blockpolicy error, mempool tx removed from >25 blocks,bucketIndex=%u already\n",
                                 bucket_index);
        }
    } else {
        const unsigned int row = entry_height % unconfirmedByBlock.size();
        if (unconfirmedByBlock[row][bucket_index] > 0) {
            unconfirmedByBlock[row][bucket_index]--;
        } else {
            LogCategoryFormatted(RADuz::ESTIMATEFEE,
                                 "Blockpolicy error, mempool tx removed from blockIndex=%u,bucketIndex=%u already\n", row,
                                 bucket_index);
        }
    }

    // Rounded down, so only periods that have fully passed count as failed: with scale 2, leaving
    // after 5 blocks gives 5 / 2 = 2 and fails the targets up to 4 blocks. A wait shorter than one
    // period is not recorded.
    if (!in_block && unsigned(blocks_ago) >= scale) {
        Assert(scale != 0);
        const unsigned int periods_ago = unsigned(blocks_ago) / scale;
        for (size_t i = 0; i < periods_ago && i < failAvg.size(); ++i) failAvg[i][bucket_index]++;
    }
}

// Walks the buckets from the dearest to the cheapest, merging neighbours until a range holds
// enough data, and remembers the last range whose success share reaches the threshold. The result
// is the average rate of the bucket that holds the range's median transaction, or -1 without an
// answer. detail may be null; an out-of-range target leaves it untouched.
double TxConfirmStats::EstimateForTarget(int target, double sufficient_tx_val, double success_threshold,
                                         unsigned int block_height, FeeEstimateDetail* detail) const
{
    // Horizons read from a file may be shorter than the ones asking callers expect.
    if (target < 1 || unsigned(target) > MaxConfirmTarget()) return -1;

    double n_conf = 0;
    double total_num = 0;
    double fail_num = 0;
    int extra_num = 0;
    // Rounded up, unlike the failures in removeTx: with scale 24 a target of 30 becomes period 2
    // and is judged by what confirmed within 48 blocks.
    const unsigned int period_target = (unsigned(target) + scale - 1) / scale;
    const std::vector<double>& conf_row = confAvg[period_target - 1];
    const std::vector<double>& fail_row = failAvg[period_target - 1];
    // Per bucket, the tracked unconfirmed transactions that entered target or
    // more blocks before block_height, summed row by row; the walk stops at
    // height 0 so that no row of the ring is counted twice.
    const unsigned int ring = unconfirmedByBlock.size();
    std::vector<int> waiting(unconfirmedOld.size(), 0);
    // Only transactions that have already waited target blocks count against a range; younger ones
    // may still make it. Comparing with block_height also keeps the unsigned subtraction below
    // from wrapping.
    for (unsigned int c = target; c < ring && c <= block_height; ++c) {
        const std::vector<int>& row = unconfirmedByBlock[(block_height - c) % ring];
        for (size_t j = 0; j < row.size(); ++j) waiting[j] += row[j];
    }

    const unsigned int top = buckets.size() - 1;
    unsigned int cur_near = top, cur_far = top, best_near = top, best_far = top;
    bool found_answer = false;
    bool new_range = true;
    bool passing = true;
    FeeRangeStats pass;
    FeeRangeStats fail;

    const auto fill_fail = [&] {
        const unsigned int lo = std::min(cur_near, cur_far);
        const unsigned int hi = std::max(cur_near, cur_far);
        fail.startRange = lo > 0 ? buckets[lo - 1] : 0;
        fail.endRange = buckets[hi];
        fail.withinTarget = n_conf;
        fail.totalConfirmed = total_num;
        fail.inMempool = extra_num;
        fail.leftMempool = fail_num;
    };

    // A steady flow of x transactions per block, faded at each block, adds up to x / (1 - decay),
    // so the per-block requirement is converted to that sum. Being positive, it also keeps the
    // divisor of pct above zero.
    const double min_total = sufficient_tx_val / (1 - decay);

    for (int bucket = int(top); bucket >= 0; --bucket) {
        if (new_range) {
            cur_near = bucket;
            new_range = false;
        }
        cur_far = bucket;
        // These sums restart only after a passing range. After a failing one they carry on, so
        // cheaper buckets must outweigh the failures gathered above them before the walk can pass
        // again.
        n_conf += conf_row[bucket];
        total_num += txCountAvg[bucket];
        fail_num += fail_row[bucket];
        extra_num += waiting[bucket] + unconfirmedOld[bucket];

        if (total_num >= min_total) {
            // With 18 confirmed, 17 of them in time, 1 that left and 1 still waiting, the share is
            // 17 / (18 + 1 + 1) = 0.85. The test below is strict, so exactly 0.85 passes a
            // threshold of .85.
            const double pct = n_conf / (total_num + fail_num + extra_num);
            if (pct < success_threshold) {
                // The failing range goes on growing towards cheaper buckets.
                if (passing) {
                    fill_fail();
                    passing = false;
                }
                continue;
            }
            // An earlier failure has been absorbed into this passing range, so it is dropped; what
            // remains at the end describes the failure below the cheapest pass.
            fail = FeeRangeStats{};
            found_answer = true;
            passing = true;
            pass.withinTarget = n_conf;
            pass.totalConfirmed = total_num;
            pass.inMempool = extra_num;
            pass.leftMempool = fail_num;
            // Cleared so that the next cheaper range is judged on its own data and cannot borrow
            // the good results of dearer buckets.
            n_conf = 0;
            total_num = 0;
            fail_num = 0;
            extra_num = 0;
            best_near = cur_near;
            best_far = cur_far;
            new_range = true;
        }
    }

    double median = -1;
    const unsigned int min_bucket = std::min(best_near, best_far);
    const unsigned int max_bucket = std::max(best_near, best_far);
    double tx_sum = 0;
    for (unsigned int j = min_bucket; j <= max_bucket; ++j) tx_sum += txCountAvg[j];
    if (found_answer && tx_sum != 0) {
        // Finds the bucket where half the transactions are reached. Counts of 4, 10 and 6 give
        // half = 10; the first bucket leaves 6, and the second holds at least 6, so its average
        // rate is the result.
        double half = tx_sum / 2;
        for (unsigned int j = min_bucket; j <= max_bucket; ++j) {
            if (txCountAvg[j] < half) {
                half -= txCountAvg[j];
            } else {
                median = feeRateSumAvg[j] / txCountAvg[j];
                break;
            }
        }
        // A bucket stores only its upper boundary, so the range starts at the boundary of the
        // bucket below, or at 0 for the lowest.
        pass.startRange = min_bucket > 0 ? buckets[min_bucket - 1] : 0;
        pass.endRange = buckets[max_bucket];
    }

    // A last range that never gathered enough data is reported as failing.
    if (passing && !new_range) fill_fail();

    if (IsLogCategoryOn(RADuz::ESTIMATEFEE)) {
        const auto percent = [](const FeeRangeStats& r) -> float {
            const double denominator = r.totalConfirmed + r.inMempool + r.leftMempool;
            return denominator == 0 ? 0.0f : float(100 * r.withinTarget / denominator);
        };
        LogFormatted("FeeEst: %d > %.0f%% decay %.5f: feerate: %g from (%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out) "
                     "Fail: (%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out)\n",
                     target, 100.0 * success_threshold, decay, median, pass.startRange, pass.endRange, percent(pass),
                     pass.withinTarget, pass.totalConfirmed, int(pass.inMempool), pass.leftMempool, fail.startRange,
                     fail.endRange, percent(fail), fail.withinTarget, fail.totalConfirmed, int(fail.inMempool),
                     fail.leftMempool);
    }

    if (detail) {
        detail->pass = pass;
        detail->fail = fail;
        detail->decay = decay;
        detail->scale = scale;
    }
    return median;
}

// The field order is part of the file format and must match ReadHorizon. The waiting counters are
// left out because they belong to transactions tracked in the current run.
template <typename Stream>
void TxConfirmStats::WriteHorizon(Stream& s) const
{
    s << decay << scale << Using<DoubleListFormatter>(feeRateSumAvg) << Using<DoubleListFormatter>(txCountAvg)
      << Using<DoubleTableFormatter>(confAvg) << Using<DoubleTableFormatter>(failAvg);
}

// Parses into locals and checks them, and assigns the members only after the last check, so an
// exception leaves the object as it was. num_buckets is the length of the boundary list read
// earlier from the same file.
template <typename Stream>
void TxConfirmStats::ReadHorizon(Stream& s, size_t num_buckets)
{
    double file_decay;
    s >> file_decay;
    // Written as a negation so that NaN is rejected too. A decay of 1 would make EstimateForTarget
    // divide by 1 - decay = 0.
    if (!(file_decay > 0 && file_decay < 1)) {
        throw std::runtime_error("Corrupt estimates file. Decay must be between 0 and 1 (non-inclusive)");
    }
    unsigned int file_scale;
    s >> file_scale;
    if (file_scale == 0) throw std::runtime_error("Corrupt estimates file. Scale must be non-zero");

    std::vector<double> file_fee_sums;
    s >> Using<DoubleListFormatter>(file_fee_sums);
    // Bucket indices are later used on these lists without a bounds check, so the lengths must
    // match the boundaries exactly.
    if (file_fee_sums.size() != num_buckets) {
        throw std::runtime_error("Corrupt estimates file. Mismatch in feerate average bucket count");
    }
    std::vector<double> file_tx_counts;
    s >> Using<DoubleListFormatter>(file_tx_counts);
    if (file_tx_counts.size() != num_buckets) {
        throw std::runtime_error("Corrupt estimates file. Mismatch in tx count bucket count");
    }

    std::vector<std::vector<double>> file_conf;
    s >> Using<DoubleTableFormatter>(file_conf);
    const size_t periods = file_conf.size();
    // Widened before multiplying, so that a large scale does not wrap in 32 bits. Zero means an
    // empty table, which would leave a ring without rows and a modulo by zero in AddUnconfirmed.
    const uint64_t max_confirms = uint64_t(file_scale) * periods;
    if (max_confirms == 0 || max_confirms > MAX_FILE_CONFIRMS) {
        throw std::runtime_error("Corrupt estimates file.  Must maintain estimates for between 1 and 1008 (one week) confirms");
    }
    for (const std::vector<double>& row : file_conf) {
        if (row.size() != num_buckets) {
            throw std::runtime_error("Corrupt estimates file. Mismatch in feerate conf average bucket count");
        }
    }

    std::vector<std::vector<double>> file_fail;
    s >> Using<DoubleTableFormatter>(file_fail);
    if (file_fail.size() != periods) {
        throw std::runtime_error("Corrupt estimates file. Mismatch in confirms tracked for failures");
    }
    for (const std::vector<double>& row : file_fail) {
        if (row.size() != num_buckets) {
            throw std::runtime_error("Corrupt estimates file. Mismatch in one of failure average bucket counts");
        }
    }

    decay = file_decay;
    scale = file_scale;
    feeRateSumAvg = std::move(file_fee_sums);
    txCountAvg = std::move(file_tx_counts);
    confAvg = std::move(file_conf);
    failAvg = std::move(file_fail);
    // Must follow the assignments of scale and confAvg, from which the ring size is computed.
    ResizeUnconfirmed(num_buckets);

    LogCategoryFormatted(RADuz::ESTIMATEFEE, "Reading estimates: %u buckets counting confirms up to %u blocks\n",
                         num_buckets, max_confirms);
}

// --- The estimator ---------------------------------------------------------------

CBlockPolicyEstimator::CBlockPolicyEstimator()
{
    LOCK(m_estimator_mutex);
    unsigned int index = 0;
    // Steps of 5% from 1000 give 189 finite boundaries, the last near 9.63 million, and
    // INF_FEERATE gets index 189. The resulting 190 buckets stay within MAX_FILE_BUCKETS, which
    // Read enforces.
    for (double rate = MIN_BUCKET_FEERATE; rate <= MAX_BUCKET_FEERATE; rate *= FEE_SPACING, ++index) {
        buckets.push_back(rate);
        bucketMap.emplace(rate, index);
    }
    buckets.push_back(INF_FEERATE);
    bucketMap.emplace(INF_FEERATE, index);
    // Equal boundaries would collapse into one map entry and leave a bucket that no rate can
    // reach.
    Assert(bucketMap.size() == buckets.size());

    statsMedium = std::make_unique<TxConfirmStats>(buckets, bucketMap, MED_BLOCK_PERIODS, MED_DECAY, MED_SCALE);
    statsShort = std::make_unique<TxConfirmStats>(buckets, bucketMap, SHORT_BLOCK_PERIODS, SHORT_DECAY, SHORT_SCALE);
    statsLong = std::make_unique<TxConfirmStats>(buckets, bucketMap, LONG_BLOCK_PERIODS, LONG_DECAY, LONG_SCALE);
}

CBlockPolicyEstimator::~CBlockPolicyEstimator() = default;

void CBlockPolicyEstimator::processTransaction(const CTxMemPoolEntry& entry, bool validFeeEstimate)
{
    LOCK(m_estimator_mutex);
    const unsigned int tx_height = entry.GetHeight();
    const uint256& txid = entry.GetTx().GetHash();
    // A second count for the same txid could not be undone, since the map keeps one record per
    // txid and forgetTx lowers the counters once.
    if (mempoolTxStats.count(txid)) {
        LogCategoryFormatted(RADuz::ESTIMATEFEE, "Blockpolicy error mempool tx %s already being tracked\n", txid.ToText());
        return;
    }

    // Only entries of the height the estimator has reached: anything else
    // (before the first block of this run) would be counted at a wrong age.
    if (tx_height != nBestSeenHeight) return;

    // Such a transaction is only counted for the next block's log line. forgetTx later finds no
    // record of it, so it has no effect on the estimates.
    if (!validFeeEstimate) {
        blockUntrackedCount++;
        return;
    }
    blockTrackedCount++;

    const double fee_rate = EntryFeeRate(entry);
    TrackedTxInfo& info = mempoolTxStats[txid];
    info.entryHeight = tx_height;
    info.bucketIndex = statsMedium->AddUnconfirmed(tx_height, fee_rate);
    const unsigned int short_bucket = statsShort->AddUnconfirmed(tx_height, fee_rate);
    // One index is stored for the three horizons and forgetTx passes it to each of them, so they
    // must agree on the bucket.
    Assert(short_bucket == info.bucketIndex);
    const unsigned int long_bucket = statsLong->AddUnconfirmed(tx_height, fee_rate);
    Assert(long_bucket == info.bucketIndex);
}

// Takes a transaction out of the three horizons and the map; false means it was not tracked.
// processConnectedBlock and DropUnconfirmed reach this with m_estimator_mutex already held, so the
// mutex must stay one that the same thread can lock again.
bool CBlockPolicyEstimator::forgetTx(const uint256& txid, bool inBlock)
{
    LOCK(m_estimator_mutex);
    const auto it = mempoolTxStats.find(txid);
    if (it == mempoolTxStats.end()) return false;
    const TrackedTxInfo info = it->second;
    statsMedium->removeTx(info.entryHeight, nBestSeenHeight, info.bucketIndex, inBlock);
    statsShort->removeTx(info.entryHeight, nBestSeenHeight, info.bucketIndex, inBlock);
    statsLong->removeTx(info.entryHeight, nBestSeenHeight, info.bucketIndex, inBlock);
    mempoolTxStats.erase(it);
    return true;
}

// Moves one transaction of a block from waiting to confirmed. An untracked one returns false and
// changes no statistics, so the caller's count covers usable data only.
bool CBlockPolicyEstimator::recordBlockTx(unsigned int height, const CTxMemPoolEntry& entry)
{
    if (!forgetTx(entry.GetTx().GetHash(), true)) return false;

    // Entered at height 100 and confirmed in block 103 means 3 blocks. The transaction is already
    // forgotten at this point, so a zero or negative result drops it without recording a success.
    const int blocks_to_confirm = int(height - entry.GetHeight());
    if (blocks_to_confirm <= 0) {
        LogCategoryFormatted(RADuz::ESTIMATEFEE, "Blockpolicy error Transaction had negative blocksToConfirm\n");
        return false;
    }
    const double fee_rate = EntryFeeRate(entry);
    statsMedium->RecordConfirmation(blocks_to_confirm, fee_rate);
    statsShort->RecordConfirmation(blocks_to_confirm, fee_rate);
    statsLong->RecordConfirmation(blocks_to_confirm, fee_rate);
    return true;
}

// The order matters: the best height moves first because removeTx measures ages from it, then the
// ring rows are recycled and the old averages faded, and only then do this block's confirmations
// come in at full weight. Adding them earlier would fade them at once.
void CBlockPolicyEstimator::processConnectedBlock(unsigned int height, const std::vector<const CTxMemPoolEntry*>& entries)
{
    LOCK(m_estimator_mutex);
    // A block at or below the best seen one (after a reorganisation) was counted already.
    if (height <= nBestSeenHeight) return;
    nBestSeenHeight = height;

    for (TxConfirmStats* stats : {statsMedium.get(), statsShort.get(), statsLong.get()}) stats->ResetBlockRow(height);
    for (TxConfirmStats* stats : {statsMedium.get(), statsShort.get(), statsLong.get()}) stats->UpdateMovingAverages();

    unsigned int counted = 0;
    for (const CTxMemPoolEntry* entry : entries) {
        if (recordBlockTx(height, *entry)) counted++;
    }

    // The span of this run starts with the first block that brought usable data. Counting the
    // empty blocks before it would let MaxUsableTarget allow longer targets than the data support.
    if (firstRecordedHeight == 0 && counted > 0) {
        firstRecordedHeight = nBestSeenHeight;
        LogCategoryFormatted(RADuz::ESTIMATEFEE, "Blockpolicy first recorded height %u\n", firstRecordedHeight);
    }

    LogCategoryFormatted(RADuz::ESTIMATEFEE,
                         "Blockpolicy estimates updated by %u of %u block txs, since last block %u of %u tracked, "
                         "mempool map size %u, max target %u from %s\n",
                         counted, entries.size(), blockTrackedCount, blockTrackedCount + blockUntrackedCount,
                         mempoolTxStats.size(), MaxUsableTarget(),
                         HistoricalBlockSpan() > BlockSpan() ? "historical" : "current");

    blockTrackedCount = 0;
    blockUntrackedCount = 0;
}

unsigned int CBlockPolicyEstimator::BlockSpan() const
{
    if (firstRecordedHeight == 0) return 0;
    Assert(nBestSeenHeight >= firstRecordedHeight);
    return nBestSeenHeight - firstRecordedHeight;
}

// Gives the blocks covered by loaded statistics, or 0 once they end more than 6 * 1008 = 6048
// blocks below the best height. The subtraction does not wrap: Read requires historicalBest to be
// no higher than the stored best height, and later blocks only raise that.
unsigned int CBlockPolicyEstimator::HistoricalBlockSpan() const
{
    if (historicalFirst == 0) return 0;
    Assert(historicalBest >= historicalFirst);
    if (nBestSeenHeight - historicalBest > OLDEST_ESTIMATE_HISTORY) return 0;
    return historicalBest - historicalFirst;
}

// Half of the longer span, so that the double-target question also stays within observed blocks:
// 100 blocks of data allow targets up to 50.
unsigned int CBlockPolicyEstimator::MaxUsableTarget() const
{
    return std::min(statsLong->MaxConfirmTarget(), std::max(BlockSpan(), HistoricalBlockSpan()) / 2);
}

// Lets the shortest horizon that reaches the target answer, which favours recent data. With the
// built-in sizes, targets up to 12 use short, up to 48 medium and up to 1008 long. The result is
// -1 without an answer, which is also what a doubled target beyond the long horizon gets.
double CBlockPolicyEstimator::estimateAcrossHorizons(unsigned int target, double successThreshold, bool checkShorter,
                                                     FeeEstimateDetail* detail) const
{
    if (target == 0 || target > statsLong->MaxConfirmTarget()) return -1;

    double estimate;
    if (target <= statsShort->MaxConfirmTarget()) {
        estimate = statsShort->EstimateForTarget(target, SUFFICIENT_TXS_SHORT, successThreshold, nBestSeenHeight, detail);
    } else if (target <= statsMedium->MaxConfirmTarget()) {
        estimate = statsMedium->EstimateForTarget(target, SUFFICIENT_FEETXS, successThreshold, nBestSeenHeight, detail);
    } else {
        estimate = statsLong->EstimateForTarget(target, SUFFICIENT_FEETXS, successThreshold, nBestSeenHeight, detail);
    }

    if (checkShorter) {
        FeeEstimateDetail scratch;
        if (target > statsMedium->MaxConfirmTarget()) {
            const double medium = statsMedium->EstimateForTarget(statsMedium->MaxConfirmTarget(), SUFFICIENT_FEETXS,
                                                                 successThreshold, nBestSeenHeight, &scratch);
            // A rate that is enough for a nearer target is enough for this one, so a lower
            // positive answer replaces the estimate. For target 100, medium is asked about 48
            // blocks and short about 12. The detail is copied along, to keep describing the number
            // returned.
            if (medium > 0 && (estimate == -1 || medium < estimate)) {
                estimate = medium;
                if (detail) *detail = scratch;
            }
        }
        if (target > statsShort->MaxConfirmTarget()) {
            const double shorter = statsShort->EstimateForTarget(statsShort->MaxConfirmTarget(), SUFFICIENT_TXS_SHORT,
                                                                 successThreshold, nBestSeenHeight, &scratch);
            if (shorter > 0 && (estimate == -1 || shorter < estimate)) {
                estimate = shorter;
                if (detail) *detail = scratch;
            }
        }
    }
    return estimate;
}

// Asks longer horizons than the target needs and keeps the higher answer, so that a brief fall in
// fees lowers the result less quickly. With the built-in sizes a doubled target up to 12 uses
// medium and long, 13 to 48 only long, and a larger one gives -1.
double CBlockPolicyEstimator::estimateConservative(unsigned int doubleTarget, FeeEstimateDetail* detail) const
{
    double estimate = -1;
    FeeEstimateDetail scratch;
    // The short horizon's limit chooses the medium horizon's estimate.
    if (doubleTarget <= statsShort->MaxConfirmTarget()) {
        estimate = statsMedium->EstimateForTarget(doubleTarget, SUFFICIENT_FEETXS, DOUBLE_SUCCESS_PCT, nBestSeenHeight, detail);
    }
    if (doubleTarget <= statsMedium->MaxConfirmTarget()) {
        const double longer = statsLong->EstimateForTarget(doubleTarget, SUFFICIENT_FEETXS, DOUBLE_SUCCESS_PCT,
                                                           nBestSeenHeight, &scratch);
        if (longer > estimate) {
            estimate = longer;
            if (detail) *detail = scratch;
        }
    }
    return estimate;
}

// Returns the highest of several estimates, or a zero rate when there is no answer. calc may be
// null; otherwise it receives the target really used and the estimate that won. If the questions
// were asked and none had an answer, its reason stays HALF_ESTIMATE, so callers must check the
// rate itself.
CFeeRate CBlockPolicyEstimator::estimateSmartFeeRate(int target, FeeEstimateCalc* calc, bool conservative) const
{
    LOCK(m_estimator_mutex);
    if (calc) {
        calc->desiredTarget = target;
        calc->returnedTarget = target;
    }

    double median = -1;
    FeeEstimateDetail scratch;

    if (target <= 0 || unsigned(target) > statsLong->MaxConfirmTarget()) return CFeeRate(0);
    // A block's worth is all a target of 1 could mean: answered as 2.
    if (target == 1) target = 2;

    // With 20 blocks of data a target of 100 is lowered to 10, and calc reports 10. Without data
    // the limit is 0, and the check below ends in a zero rate.
    const unsigned int max_usable = MaxUsableTarget();
    if (unsigned(target) > max_usable) target = int(max_usable);
    if (calc) calc->returnedTarget = target;
    if (target <= 1) return CFeeRate(0);

    const unsigned int t = unsigned(target);
    const double half_est = estimateAcrossHorizons(t / 2, HALF_SUCCESS_PCT, true, &scratch);
    if (calc) {
        calc->detail = scratch;
        calc->reason = FeeReason::HALF_ESTIMATE;
    }
    median = half_est;

    // scratch is filled while the estimate argument is computed, before this body runs, so the
    // detail copied belongs to the estimate being compared. On a tie the earlier reason stays.
    const auto consider = [&](double estimate, FeeReason reason) {
        if (estimate > median) {
            median = estimate;
            if (calc) {
                calc->detail = scratch;
                calc->reason = reason;
            }
        }
    };
    consider(estimateAcrossHorizons(t, SUCCESS_PCT, true, &scratch), FeeReason::FULL_ESTIMATE);
    // Conservative mode leaves out the shorter horizons here, because they could pull this
    // estimate down.
    consider(estimateAcrossHorizons(2 * t, DOUBLE_SUCCESS_PCT, !conservative, &scratch), FeeReason::DOUBLE_ESTIMATE);
    // Outside conservative mode this is the last resort, used when none of the three questions had
    // an answer.
    if (conservative || median == -1) consider(estimateConservative(2 * t, &scratch), FeeReason::CONSERVATIVE);

    return RateOf(median);
}

// Answers from a single horizon, without the fallbacks and combinations of estimateSmartFeeRate.
// An unknown horizon throws before the mutex is taken. A target outside the horizon's reach or a
// threshold above 1 gives a zero rate and leaves detail untouched.
CFeeRate CBlockPolicyEstimator::estimateRawFee(int target, double successThreshold, FeeEstimateHorizon horizon,
                                               FeeEstimateDetail* detail) const
{
    double sufficient;
    switch (horizon) {
    case FeeEstimateHorizon::SHORT_HALFLIFE:
        sufficient = SUFFICIENT_TXS_SHORT;
        break;
    case FeeEstimateHorizon::MED_HALFLIFE:
    case FeeEstimateHorizon::LONG_HALFLIFE:
        sufficient = SUFFICIENT_FEETXS;
        break;
    default:
        throw std::out_of_range("CBlockPolicyEstimator::estimateRawFee unknown FeeEstimateHorizon");
    }

    LOCK(m_estimator_mutex);
    const TxConfirmStats& stats = horizon == FeeEstimateHorizon::SHORT_HALFLIFE ? *statsShort
                                  : horizon == FeeEstimateHorizon::MED_HALFLIFE  ? *statsMedium
                                                                                 : *statsLong;
    if (target <= 0 || unsigned(target) > stats.MaxConfirmTarget() || successThreshold > 1) return CFeeRate(0);
    return RateOf(stats.EstimateForTarget(target, sufficient, successThreshold, nBestSeenHeight, detail));
}

// Reads the limit from the horizon object and not from the constants, because a loaded file may
// bring other periods and scales.
unsigned int CBlockPolicyEstimator::HighestTargetTracked(FeeEstimateHorizon horizon) const
{
    LOCK(m_estimator_mutex);
    switch (horizon) {
    case FeeEstimateHorizon::SHORT_HALFLIFE:
        return statsShort->MaxConfirmTarget();
    case FeeEstimateHorizon::MED_HALFLIFE:
        return statsMedium->MaxConfirmTarget();
    case FeeEstimateHorizon::LONG_HALFLIFE:
        return statsLong->MaxConfirmTarget();
    }
    throw std::out_of_range("CBlockPolicyEstimator::HighestTargetTracked unknown FeeEstimateHorizon");
}

// Forgets the tracked transactions as unconfirmed, so that waits of at least one full period
// become failures. To have them in the saved statistics, call this before writing, since the
// waiting counters are not stored.
void CBlockPolicyEstimator::DropUnconfirmed()
{
    const int64_t start = GetTimeMicros();
    size_t count;
    {
        LOCK(m_estimator_mutex);
        count = mempoolTxStats.size();
        while (!mempoolTxStats.empty()) {
            // Copied, because forgetTx takes a reference and erases the map node that owns the
            // key.
            const uint256 txid = mempoolTxStats.begin()->first;
            forgetTx(txid, false);
        }
    }
    const int64_t end = GetTimeMicros();
    LogCategoryFormatted(RADuz::ESTIMATEFEE, "Recorded %u unconfirmed txs from mempool in %gs\n", count,
                         (end - start) * 0.000001);
}

// --- fee_estimates.dat ----------------------------------------------------------

template <typename Stream>
bool CBlockPolicyEstimator::WriteTo(Stream& s) const
{
    try {
        LOCK(m_estimator_mutex);
        // Read expects exactly this order. The versions come first so that a reader can turn away
        // a file before it interprets the rest.
        s << FILE_VERSION_REQUIRED << FILE_VERSION_WRITER << nBestSeenHeight;
        // The range the data cover: this run's when it is the longer one.
        if (BlockSpan() > HistoricalBlockSpan() / 2) {
            // Chosen as soon as this run's span exceeds half the historical one: against 400
            // historical blocks, from 201 blocks on. A loaded history that has become too old
            // counts as 0 here, so it gives way to a run of one block.
            s << firstRecordedHeight << nBestSeenHeight;
        } else {
            s << historicalFirst << historicalBest;
        }
        s << Using<DoubleListFormatter>(buckets);
        statsMedium->WriteHorizon(s);
        statsShort->WriteHorizon(s);
        statsLong->WriteHorizon(s);
        // SinkStream may still hold a partial piece. Flushing inside the try block turns a failed
        // last write into a false result like the others.
        if constexpr (std::is_same_v<Stream, SinkStream>) s.Flush();
    } catch (const std::exception&) {
        LogFormatted("CBlockPolicyEstimator::Write(): unable to write policy estimator data (non-fatal)\n");
        return false;
    }
    return true;
}

bool CBlockPolicyEstimator::Write(CAutoFile& fileout) const { return WriteTo(fileout); }
bool CBlockPolicyEstimator::Write(CDataStream& stream) const { return WriteTo(stream); }

// Replaces buckets, horizons and heights with those of a file, or changes nothing if a check or a
// read fails. Transactions already tracked would keep bucket indices of the old layout, so load
// before the first one is tracked.
bool CBlockPolicyEstimator::Read(CAutoFile& filein)
{
    try {
        LOCK(m_estimator_mutex);
        int32_t version_required;
        int32_t version_that_wrote;
        filein >> version_required >> version_that_wrote;
        if (version_required > FILE_VERSION_WRITER) {
            return ReportError("CBlockPolicyEstimator::Read(): up-version (%d) fee estimate file", version_required);
        }

        unsigned int file_best_seen;
        filein >> file_best_seen;
        // An older format is skipped with the estimator unchanged, yet the result is true, so true
        // does not prove that data were loaded.
        if (version_required < FILE_VERSION_REQUIRED) {
            LogFormatted("%s: incompatible old fee estimation data (non-fatal). Version: %d\n", "Read", version_required);
            return true;
        }

        unsigned int file_first;
        unsigned int file_best;
        filein >> file_first >> file_best;
        // HistoricalBlockSpan subtracts these heights as unsigned numbers and relies on this
        // order.
        if (file_first > file_best || file_best > file_best_seen) {
            throw std::runtime_error("Corrupt estimates file. Historical block range for estimates is invalid");
        }

        std::vector<double> file_buckets;
        filein >> Using<DoubleListFormatter>(file_buckets);
        const size_t num_buckets = file_buckets.size();
        if (num_buckets <= 1 || num_buckets > MAX_FILE_BUCKETS) {
            throw std::runtime_error("Corrupt estimates file. Must have between 2 and 1000 feerate buckets");
        }
        // Every rate must find its bucket by lower bound: the boundaries rise
        // strictly up to one that no fee rate exceeds.
        for (size_t i = 1; i < num_buckets; ++i) {
            if (!(file_buckets[i - 1] < file_buckets[i])) {
                throw std::runtime_error("Corrupt estimates file. Feerate buckets must be strictly ascending");
            }
        }
        if (!(file_buckets.back() >= INF_FEERATE)) {
            throw std::runtime_error("Corrupt estimates file. Highest feerate bucket must be at least 1e99");
        }

        // Fresh objects take the file's data, so an exception in a later horizon leaves the
        // present ones in use. ReadHorizon overwrites the periods, decay and scale given here.
        auto file_medium = std::make_unique<TxConfirmStats>(buckets, bucketMap, MED_BLOCK_PERIODS, MED_DECAY, MED_SCALE);
        auto file_short = std::make_unique<TxConfirmStats>(buckets, bucketMap, SHORT_BLOCK_PERIODS, SHORT_DECAY, SHORT_SCALE);
        auto file_long = std::make_unique<TxConfirmStats>(buckets, bucketMap, LONG_BLOCK_PERIODS, LONG_DECAY, LONG_SCALE);
        file_medium->ReadHorizon(filein, num_buckets);
        file_short->ReadHorizon(filein, num_buckets);
        file_long->ReadHorizon(filein, num_buckets);

        // Everything was read: only now does the estimator change.
        buckets = std::move(file_buckets);
        bucketMap.clear();
        for (unsigned int i = 0; i < buckets.size(); ++i) bucketMap[buckets[i]] = i;
        statsMedium = std::move(file_medium);
        statsShort = std::move(file_short);
        statsLong = std::move(file_long);
        // firstRecordedHeight is not restored: the loaded blocks count as history, and BlockSpan
        // starts only when this run records a confirmation.
        nBestSeenHeight = file_best_seen;
        historicalFirst = file_first;
        historicalBest = file_best;
    } catch (const std::exception& e) {
        LogFormatted("CBlockPolicyEstimator::Read(): unable to read policy estimator data (non-fatal): %s\n", e.what());
        return false;
    }
    return true;
}

// Writes the estimates by way of a second path, the target's name with .new added, and returns
// true only if no step failed. The estimator's mutex is held while WriteTo produces the content,
// not during the later steps.
bool WriteFeeEstimates(const CBlockPolicyEstimator& estimator, const fs::path& path)
{
    fs::path temp = path;
    temp += ".new";
    bool reported = false; // a failed write of the content logs its own line
    const AtomicWriteResult result = WriteFileAtomically(
        path,
        [&](const FileByteSink& sink) {
            // Lives only inside the callback, like the sink it refers to. WriteTo flushes it
            // before returning true, so nothing is left behind when it goes out of scope.
            SinkStream stream(sink);
            reported = !estimator.WriteTo(stream);
            return !reported;
        },
        temp);
    switch (result.failed_step) {
    case AtomicWriteStep::NONE:
        return true;
    case AtomicWriteStep::WRITE:
        if (!reported) LogFormatted("CBlockPolicyEstimator::Write(): unable to write policy estimator data (non-fatal)\n");
        return false;
    // These steps share the general message below. Listing them without a default lets the
    // compiler warn when a new step is added to the enum.
    case AtomicWriteStep::CREATE:
    case AtomicWriteStep::SYNC:
    case AtomicWriteStep::RENAME:
    case AtomicWriteStep::SYNC_DIRECTORY:
        break;
    }
    LogFormatted("%s: Failed to write fee estimates to %s\n", "Shutdown", fs::PathToString(path));
    return false;
}

// A file that cannot be opened gives false without a log line here. Otherwise the result of Read
// is passed on, including true for a file skipped as too old.
bool ReadFeeEstimates(CBlockPolicyEstimator& estimator, const fs::path& path)
{
    CAutoFile file(fsbridge::OpenPathFile(path, "rb"), STREAM_TYPE_DISK, CLIENT_VERSION);
    if (file.IsNull()) return false; // the normal first start
    return estimator.Read(file);
}

// --- Fee-filter rounding -----------------------------------------------------------

FeeFilterQuantizer::FeeFilterQuantizer(const CFeeRate& minIncrementalFee)
{
    // At least 1, because a start of 0 would stay 0 under multiplication and the loop would not
    // end. An incremental fee of 1000 per 1000 bytes starts the steps at 500, followed by about
    // 550 and 605.
    const CAmount min_limit = std::max(CAmount(1), minIncrementalFee.GetFee(1000) / 2);
    boundaries.insert(0);
    for (double boundary = double(min_limit); boundary <= MAX_FILTER_FEERATE; boundary *= FEE_FILTER_SPACING) {
        boundaries.insert(boundary);
    }
}

// Rounds to a neighbouring boundary at random. With steps 500, 550 and 605, a fee of 560 finds 605
// and drops to 550 in two of three draws. A fee equal to a boundary can drop as well: 500 becomes
// 0 just as often. A fee of 0 stays 0, and one above the last boundary goes down to it whatever
// the draw. Fractions of a boundary are cut off.
CAmount FeeFilterQuantizer::Round(CAmount currentMinFee)
{
    auto it = boundaries.lower_bound(double(currentMinFee));
    if (it != boundaries.begin() && (randomSource.Draw32() % 3 != 0 || it == boundaries.end())) --it;
    return static_cast<CAmount>(*it);
}
