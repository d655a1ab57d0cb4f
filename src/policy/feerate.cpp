/*
 * Turns a fee, a size and an MWEB weight into a rate per 1000 bytes, and a rate back into a fee.
 * The fixed MWEB charge comes off the fee first and only the rest is spread over the bytes;
 * GetCombinedFee adds the two parts up again. Products are formed in 128 bits and clamped to the
 * amount range.
 */
#include <policy/feerate.h>

#include <tinyformat.h>
#include <util/check.h>
#include <util/constants.h>

#include <limits>

const CFeeRate RAW_TX_MAX_FEE_RATE{COIN / 10};

namespace {
constexpr uint64_t MAX_SIZE = uint64_t(std::numeric_limits<int64_t>::max());

// Products of amounts and sizes can exceed 64 bits; compute them wide and
// clamp the result into the amount type.
CAmount Saturate(__int128 v)
{
    if (v > std::numeric_limits<CAmount>::max()) return std::numeric_limits<CAmount>::max();
    if (v < std::numeric_limits<CAmount>::min()) return std::numeric_limits<CAmount>::min();
    return static_cast<CAmount>(v);
}
} // namespace

CFeeRate::CFeeRate(const CAmount& nFeePaid, uint64_t nBytes_, uint64_t mweb_weight)
    : m_nFeePaid(nFeePaid), m_nBytes(nBytes_), m_mweb_weight(mweb_weight)
{
    Assert(nBytes_ <= uint64_t(std::numeric_limits<int64_t>::max()));
    Assert(mweb_weight <= uint64_t(std::numeric_limits<int64_t>::max()));

    const __int128 mweb_fee = __int128(mweb_weight) * MWEB_FEE_PER_WEIGHT_UNIT;
    // A fee of 1000 for 250 bytes and weight 2 leaves 1000 - 200 = 800, so the rate is 800 * 1000
    // / 250 = 3200. A fee below the MWEB charge gives rate 0, not a negative one.
    if (mweb_weight != 0 && __int128(nFeePaid) < mweb_fee) {
        nTovranisPerK = 0;
    } else if (nBytes_ != 0) {
        nTovranisPerK = Saturate((__int128(nFeePaid) - mweb_fee) * 1000 / __int128(nBytes_));
    } else {
        nTovranisPerK = 0;
    }
}

CAmount CFeeRate::GetFee(uint64_t nBytes_) const
{
    Assert(nBytes_ <= MAX_SIZE);
    CAmount nFee = Saturate(__int128(nTovranisPerK) * __int128(nBytes_) / 1000);
    // The division truncates towards zero: rate 100 for 5 bytes gives 500 / 1000 = 0, raised here
    // to 1.
    if (nFee == 0 && nBytes_ != 0) {
        if (nTovranisPerK > 0) nFee = CAmount(1);
        if (nTovranisPerK < 0) nFee = CAmount(-1);
    }
    return nFee;
}

CAmount CFeeRate::GetMWEBFee(uint64_t mweb_weight) const
{
    Assert(mweb_weight <= MAX_SIZE);
    return Saturate(__int128(mweb_weight) * MWEB_FEE_PER_WEIGHT_UNIT);
}

CAmount CFeeRate::GetCombinedFee(uint64_t nBytes_, uint64_t mweb_weight) const
{
    return Saturate(__int128(GetFee(nBytes_)) + GetMWEBFee(mweb_weight));
}

bool CFeeRate::MeetsRateOf(CAmount rate) const
{
    if (m_mweb_weight != 0) {
        // An uncovered MWEB charge is stored as rate 0, which would pass a required rate of 0, so
        // it is tested separately.
        if (__int128(m_nFeePaid) < __int128(m_mweb_weight) * MWEB_FEE_PER_WEIGHT_UNIT) return false;
        // An MWEB-only transaction pays only its MWEB charge.
        if (m_nBytes == 0) return true;
    }
    return nTovranisPerK >= rate;
}

std::string CFeeRate::ToFeeString(const FeeEstimateMode& fee_estimate_mode) const
{
    // The sign goes in front; whole and fractional parts are printed from
    // the magnitude (a negative remainder would print as ".-12").
    const char* sign = nTovranisPerK < 0 ? "-" : "";
    // Negating after the cast is defined even for the smallest amount, whose magnitude does not
    // fit the signed type.
    const uint64_t magnitude = nTovranisPerK < 0 ? -static_cast<uint64_t>(nTovranisPerK) : static_cast<uint64_t>(nTovranisPerK);
    switch (fee_estimate_mode) {
    case FeeEstimateMode::TOV_VB:
        return strprintf("%s%d.%03d %s/vB", sign, magnitude / 1000, magnitude % 1000, CURRENCY_SMALLEST_UNIT);
    default:
        return strprintf("%s%d.%08d %s/kvB", sign, magnitude / COIN, magnitude % COIN, CURRENCY_TICKER);
    }
}
