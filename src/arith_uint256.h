#ifndef VORN_ARITH_UINT256_H
#define VORN_ARITH_UINT256_H

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

class uint256;

/** Raised by arith_uint256 division by zero. */
class uint_error : public std::runtime_error
{
public:
    explicit uint_error(const std::string& str) : std::runtime_error(str) {}
};

/**
 * 256-bit unsigned integer: eight 32-bit words, word 0 least significant.
 * All arithmetic is modulo 2^256. Used for targets, chain work and the
 * compact "bits" form of block headers.
 */
class arith_uint256
{
protected:
    static constexpr int WIDTH = 8;
    uint32_t pn[WIDTH];

public:
    arith_uint256()
    {
        for (int i = 0; i < WIDTH; i++) pn[i] = 0;
    }

    arith_uint256(uint64_t b)
    {
        pn[0] = uint32_t(b);
        pn[1] = uint32_t(b >> 32);
        for (int i = 2; i < WIDTH; i++) pn[i] = 0;
    }

    const arith_uint256 operator~() const
    {
        arith_uint256 ret;
        for (int i = 0; i < WIDTH; i++) ret.pn[i] = ~pn[i];
        return ret;
    }

    const arith_uint256 operator-() const
    {
        arith_uint256 ret = ~*this;
        ++ret;
        return ret;
    }

    arith_uint256& operator^=(const arith_uint256& b)
    {
        for (int i = 0; i < WIDTH; i++) pn[i] ^= b.pn[i];
        return *this;
    }
    arith_uint256& operator&=(const arith_uint256& b)
    {
        for (int i = 0; i < WIDTH; i++) pn[i] &= b.pn[i];
        return *this;
    }
    arith_uint256& operator|=(const arith_uint256& b)
    {
        for (int i = 0; i < WIDTH; i++) pn[i] |= b.pn[i];
        return *this;
    }

    /** Shifts; bits moved beyond either end are lost, 256 or more gives zero. */
    arith_uint256& ShiftLeft(unsigned int shift);
    arith_uint256& ShiftRight(unsigned int shift);
    arith_uint256& operator<<=(unsigned int shift) { return ShiftLeft(shift); }
    arith_uint256& operator>>=(unsigned int shift) { return ShiftRight(shift); }

    arith_uint256& operator+=(const arith_uint256& b)
    {
        uint64_t carry = 0;
        for (int i = 0; i < WIDTH; i++) {
            const uint64_t n = carry + pn[i] + b.pn[i];
            pn[i] = uint32_t(n);
            carry = n >> 32;
        }
        return *this;
    }
    arith_uint256& operator-=(const arith_uint256& b)
    {
        *this += -b;
        return *this;
    }
    arith_uint256& operator+=(uint64_t b64) { return *this += arith_uint256(b64); }
    arith_uint256& operator-=(uint64_t b64) { return *this -= arith_uint256(b64); }

    /** Multiply by a 32-bit word; the final carry is dropped. */
    arith_uint256& MultiplyByWord(uint32_t b32);
    /** Product modulo 2^256. */
    arith_uint256& MultiplyBy(const arith_uint256& b);
    /** Long division; throws uint_error "Division by zero". */
    arith_uint256& DivideBy(const arith_uint256& b);
    arith_uint256& operator*=(uint32_t b32) { return MultiplyByWord(b32); }
    arith_uint256& operator*=(const arith_uint256& b) { return MultiplyBy(b); }
    arith_uint256& operator/=(const arith_uint256& b) { return DivideBy(b); }

    arith_uint256& operator++()
    {
        int i = 0;
        while (i < WIDTH && ++pn[i] == 0) i++;
        return *this;
    }
    const arith_uint256 operator++(int)
    {
        const arith_uint256 ret = *this;
        ++(*this);
        return ret;
    }
    arith_uint256& operator--()
    {
        int i = 0;
        while (i < WIDTH && --pn[i] == std::numeric_limits<uint32_t>::max()) i++;
        return *this;
    }
    const arith_uint256 operator--(int)
    {
        const arith_uint256 ret = *this;
        --(*this);
        return ret;
    }

    /** -1, 0 or 1, comparing from the most significant word down. */
    int ThreeWayCompare(const arith_uint256& b) const;
    /** Equal to a 64-bit value. */
    bool EqualsWord(uint64_t b) const;

    friend inline const arith_uint256 operator+(const arith_uint256& a, const arith_uint256& b) { return arith_uint256(a) += b; }
    friend inline const arith_uint256 operator-(const arith_uint256& a, const arith_uint256& b) { return arith_uint256(a) -= b; }
    friend inline const arith_uint256 operator*(const arith_uint256& a, const arith_uint256& b) { return arith_uint256(a) *= b; }
    friend inline const arith_uint256 operator/(const arith_uint256& a, const arith_uint256& b) { return arith_uint256(a) /= b; }
    friend inline const arith_uint256 operator|(const arith_uint256& a, const arith_uint256& b) { return arith_uint256(a) |= b; }
    friend inline const arith_uint256 operator&(const arith_uint256& a, const arith_uint256& b) { return arith_uint256(a) &= b; }
    friend inline const arith_uint256 operator^(const arith_uint256& a, const arith_uint256& b) { return arith_uint256(a) ^= b; }
    friend inline const arith_uint256 operator>>(const arith_uint256& a, int shift) { return arith_uint256(a) >>= shift; }
    friend inline const arith_uint256 operator<<(const arith_uint256& a, int shift) { return arith_uint256(a) <<= shift; }
    friend inline const arith_uint256 operator*(const arith_uint256& a, uint32_t b) { return arith_uint256(a) *= b; }
    friend inline bool operator==(const arith_uint256& a, const arith_uint256& b) { return a.ThreeWayCompare(b) == 0; }
    friend inline bool operator!=(const arith_uint256& a, const arith_uint256& b) { return a.ThreeWayCompare(b) != 0; }
    friend inline bool operator>(const arith_uint256& a, const arith_uint256& b) { return a.ThreeWayCompare(b) > 0; }
    friend inline bool operator<(const arith_uint256& a, const arith_uint256& b) { return a.ThreeWayCompare(b) < 0; }
    friend inline bool operator>=(const arith_uint256& a, const arith_uint256& b) { return a.ThreeWayCompare(b) >= 0; }
    friend inline bool operator<=(const arith_uint256& a, const arith_uint256& b) { return a.ThreeWayCompare(b) <= 0; }
    friend inline bool operator==(const arith_uint256& a, uint64_t b) { return a.EqualsWord(b); }
    friend inline bool operator!=(const arith_uint256& a, uint64_t b) { return !a.EqualsWord(b); }

    /** Approximate value as a double, summed from the least significant word up. */
    double ApproximateDouble() const;

    /** Position of the highest set bit plus one; 0 for zero. */
    unsigned int BitLength() const;

    /** Words 0 and 1. */
    uint64_t GetLow64() const { return pn[0] | uint64_t(pn[1]) << 32; }

    /** 64 lower-case hex digits, most significant first. */
    std::string ToHexText() const;
    void FromHexText(const char* psz);
    void FromHexText(const std::string& str);

    /**
     * Set from the compact form: the top byte is a size in bytes, the low 23
     * bits the mantissa, bit 0x00800000 a sign.
     */
    arith_uint256& SetCompactBits(uint32_t nCompact, bool* pfNegative = nullptr, bool* pfOverflow = nullptr);
    /** The compact form of the value. */
    uint32_t GetCompact(bool fNegative = false) const;

    friend uint256 ArithToUint256(const arith_uint256&);
    friend arith_uint256 BlobToArith(const uint256&);
};

/** Byte 0 of the blob is the least significant byte of the number; exact inverses. */
uint256 ArithToUint256(const arith_uint256&);
arith_uint256 BlobToArith(const uint256&);

#endif // VORN_ARITH_UINT256_H
