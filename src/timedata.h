// The clock correction taken from peers' clocks, and the network-adjusted time.
#ifndef VORN_TIMEDATA_H
#define VORN_TIMEDATA_H

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

class CNetAddr;

static const int64_t DEFAULT_MAX_TIME_ADJUSTMENT = 2100;

/** Median of the last `capacity` values pushed. */
template <typename T>
class CMedianFilter
{
private:
    std::vector<T> vValues;
    std::vector<T> vSorted;
    unsigned int nSize;

public:
    CMedianFilter(unsigned int size, T initial_value) : nSize(size)
    {
        vValues.reserve(size);
        vValues.push_back(initial_value);
        vSorted = vValues;
    }

    void push(T value)
    {
        if (vValues.size() == nSize) vValues.erase(vValues.begin());
        vValues.push_back(value);
        vSorted = vValues;
        std::sort(vSorted.begin(), vSorted.end());
    }

    T median() const
    {
        const size_t vSortedSize = vSorted.size();
        assert(vSortedSize > 0);
        if (vSortedSize & 1) return vSorted[vSortedSize / 2];
        return (vSorted[vSortedSize / 2 - 1] + vSorted[vSortedSize / 2]) / 2;
    }

    int count() const { return int(vValues.size()); }

    std::vector<T> sorted() const { return vSorted; }
};

/** Records one peer's clock offset in seconds; each peer address counts once. */
void AddTimeSample(const CNetAddr& peer, int64_t offset);
/** The current correction in seconds. */
int64_t TimeOffsetSeconds();
/** GetTime() (mockable) plus the correction. */
int64_t NetworkAdjustedTime();

/** The largest correction the samples may set (-maxtimeadjustment, read at start-up); negative reads as 0. */
void SetMaxTimeAdjustment(int64_t seconds);

/** Forgets every sample, the correction and the warning flag, and puts the default limit back (tests only). */
void ResetTimeOffsetForTest();

#endif // VORN_TIMEDATA_H
