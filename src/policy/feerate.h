// Fee per size, with the MWEB part charged by weight first.
#ifndef VORN_POLICY_FEERATE_H
#define VORN_POLICY_FEERATE_H

#include <amount.h>
#include <serialize.h>
#include <util/fees.h>

#include <cstdint>
#include <string>


/** Price of one MWEB weight unit, in tovranis. */
static constexpr CAmount MWEB_FEE_PER_WEIGHT_UNIT = 100;

/** Tovranis per 1000 bytes. Built from a transaction, it remembers the fee,
 *  size and MWEB weight it came from. */
class CFeeRate
{
private:
    CAmount nTovranisPerK{0};
    CAmount m_nFeePaid{0};
    uint64_t m_nBytes{0};
    uint64_t m_mweb_weight{0};

public:
    CFeeRate() = default;
    template <typename I>
    explicit CFeeRate(const I _nTovranisPerK) : nTovranisPerK(_nTovranisPerK)
    {
        static_assert(std::is_integral<I>::value, "CFeeRate should be used without floats");
    }
    // REQUIRES: nBytes and mweb_weight fit in int64_t.
    CFeeRate(const CAmount& nFeePaid, uint64_t nBytes, uint64_t mweb_weight = 0);

    /** Fee for nBytes at this rate; a non-zero rate never gives a zero fee. */
    // REQUIRES: nBytes <= MAX_SIZE.
    CAmount GetFee(uint64_t nBytes) const;
    /** MWEB charge for the given weight (independent of the rate). */
    // REQUIRES: mweb_weight <= MAX_SIZE.
    CAmount GetMWEBFee(uint64_t mweb_weight) const;
    CAmount GetCombinedFee(uint64_t nBytes, uint64_t mweb_weight) const;
    CAmount GetFeePerK() const { return nTovranisPerK; }

    /** Covers the MWEB charge first, then compares the per-kvB rate. */
    bool MeetsRateOf(CAmount rate) const;
    bool MeetsRateOf(const CFeeRate& other) const { return MeetsRateOf(other.GetFeePerK()); }

    friend bool operator<(const CFeeRate& a, const CFeeRate& b) { return a.nTovranisPerK < b.nTovranisPerK; }
    friend bool operator>(const CFeeRate& a, const CFeeRate& b) { return a.nTovranisPerK > b.nTovranisPerK; }
    friend bool operator==(const CFeeRate& a, const CFeeRate& b) { return a.nTovranisPerK == b.nTovranisPerK; }
    friend bool operator<=(const CFeeRate& a, const CFeeRate& b) { return a.nTovranisPerK <= b.nTovranisPerK; }
    friend bool operator>=(const CFeeRate& a, const CFeeRate& b) { return a.nTovranisPerK >= b.nTovranisPerK; }
    friend bool operator!=(const CFeeRate& a, const CFeeRate& b) { return a.nTovranisPerK != b.nTovranisPerK; }
    CFeeRate& operator+=(const CFeeRate& a)
    {
        nTovranisPerK += a.nTovranisPerK;
        return *this;
    }

    std::string ToFeeString(const FeeEstimateMode& fee_estimate_mode = FeeEstimateMode::COIN_KVB) const;

    SERIALIZE_METHODS(CFeeRate, obj) { READWRITE(obj.nTovranisPerK); }
};

/** Default ceiling on the fee rate of submitted or tested raw transactions (0.1 coin per 1000 bytes). */
extern const CFeeRate RAW_TX_MAX_FEE_RATE;

#endif // VORN_POLICY_FEERATE_H
