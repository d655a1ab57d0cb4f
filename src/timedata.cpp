/*
 * Turns the clock offsets reported by peers into one correction for the local clock. Each new
 * peer's offset enters a median filter, and at certain counts the median replaces the correction,
 * or 0 does if the median is beyond the limit. One mutex guards the samples, the correction, the
 * limit and the warning flag.
 */
#include <timedata.h>

#include <logging.h>
#include <netaddress.h>
#include <node/ui_interface.h>
#include <sync.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <warnings.h>

#include <cstdlib>
#include <set>

namespace {

constexpr size_t MAX_TIME_SAMPLES = 200;
/** A peer this close to our clock (but not exactly on it) vouches for it. */
constexpr int64_t CLOCK_AGREEMENT_SECONDS = 5 * 60;

Mutex g_time_offset_mutex;
int64_t nTimeOffset GUARDED_BY(g_time_offset_mutex) = 0;
std::set<CNetAddr> g_sampled_peers GUARDED_BY(g_time_offset_mutex);
// Begins with a single 0, our own clock's vote, so a count of 5 means four peers.
CMedianFilter<int64_t> g_peer_offsets GUARDED_BY(g_time_offset_mutex){MAX_TIME_SAMPLES, 0};
bool g_clock_warning_given GUARDED_BY(g_time_offset_mutex) = false;
int64_t g_max_time_adjustment GUARDED_BY(g_time_offset_mutex) = DEFAULT_MAX_TIME_ADJUSTMENT;

} // namespace

int64_t TimeOffsetSeconds()
{
    LOCK(g_time_offset_mutex);
    return nTimeOffset;
}

int64_t NetworkAdjustedTime() { return GetTime() + TimeOffsetSeconds(); }

void AddTimeSample(const CNetAddr& peer, int64_t offset)
{
    bool warn = false;
    {
        LOCK(g_time_offset_mutex);
        if (g_sampled_peers.size() == MAX_TIME_SAMPLES) return;
        // insert reports false for an address already seen, so a peer that reconnects gains no
        // extra weight.
        if (!g_sampled_peers.insert(peer).second) return;

        g_peer_offsets.push(offset);
        LogCategoryFormatted(RADuz::NET, "added time data, samples %d, offset %+d (%+d minutes)\n", g_peer_offsets.count(),
                 offset, offset / 60);

        // Updates come at 5, 7, 9 and so on, where the median is a real middle sample: 0, 10, 20,
        // 30, 40 gives 20.
        if (g_peer_offsets.count() < 5 || (g_peer_offsets.count() & 1) == 0) return;

        const int64_t median = g_peer_offsets.median();
        const std::vector<int64_t> sorted = g_peer_offsets.sorted();
        const int64_t max_adjustment = g_max_time_adjustment;
        // Both ends are included: with a limit of 2100, a median of 2100 is used and 2101 resets
        // the correction to 0.
        if (median >= -max_adjustment && median <= max_adjustment) {
            nTimeOffset = median;
        } else {
            nTimeOffset = 0;
            if (!g_clock_warning_given) {
                bool peer_agrees = false;
                for (const int64_t v : sorted) {
                    // Skipping 0 keeps the filter's initial value from counting as a peer that
                    // agrees. An offset of 299 agrees, 300 does not.
                    if (v != 0 && std::llabs(v) < CLOCK_AGREEMENT_SECONDS) peer_agrees = true;
                }
                if (!peer_agrees) {
                    g_clock_warning_given = true;
                    warn = true;
                }
            }
        }

        if (IsLogCategoryOn(RADuz::NET)) {
            for (const int64_t n : sorted) LogCategoryFormatted(RADuz::NET, "%+d  ", n);
            LogCategoryFormatted(RADuz::NET, "|  ");
            LogCategoryFormatted(RADuz::NET, "nTimeOffset = %+d  (%+d minutes)\n", nTimeOffset, nTimeOffset / 60);
        }
    }
    // The warning is raised outside the lock: a message-box handler (or a
    // thread it waits for) may read the adjusted time.
    if (warn) {
        const bilingual_str fmt = TranslateText("Please check that your computer's date and time are correct! If your clock is wrong, %s will not work properly.");
        const bilingual_str message = tfm::format(fmt, "Vorn Core");
        SetGeneralWarning(message);
        EmitMessageBox(message, "", CNodeUISignals::MSG_WARNING);
    }
}

void SetMaxTimeAdjustment(int64_t seconds)
{
    LOCK(g_time_offset_mutex);
    // A limit of 0 accepts only a median of 0.
    g_max_time_adjustment = std::max<int64_t>(0, seconds);
}

void ResetTimeOffsetForTest()
{
    LOCK(g_time_offset_mutex);
    g_max_time_adjustment = DEFAULT_MAX_TIME_ADJUSTMENT;
    nTimeOffset = 0;
    g_sampled_peers.clear();
    // A fresh filter holds the initial 0 again, which the count and the median rely on.
    g_peer_offsets = CMedianFilter<int64_t>(MAX_TIME_SAMPLES, 0);
    g_clock_warning_given = false;
}
