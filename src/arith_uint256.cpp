#include <arith_uint256.h>

#include <uint256.h>
#include <util/check.h>

arith_uint256& arith_uint256::ShiftLeft(unsigned int shift)
{
    const arith_uint256 a(*this);
    for (int i = 0; i < WIDTH; i++) pn[i] = 0;
    const int k = shift / 32;
    shift = shift % 32;
    for (int i = 0; i < WIDTH; i++) {
        if (i + k + 1 < WIDTH && shift != 0) pn[i + k + 1] |= (a.pn[i] >> (32 - shift));
        if (i + k < WIDTH) pn[i + k] |= (a.pn[i] << shift);
    }
    return *this;
}

arith_uint256& arith_uint256::ShiftRight(unsigned int shift)
{
    const arith_uint256 a(*this);
    for (int i = 0; i < WIDTH; i++) pn[i] = 0;
    const int k = shift / 32;
    shift = shift % 32;
    for (int i = 0; i < WIDTH; i++) {
        if (i - k - 1 >= 0 && shift != 0) pn[i - k - 1] |= (a.pn[i] << (32 - shift));
        if (i - k >= 0) pn[i - k] |= (a.pn[i] >> shift);
    }
    return *this;
}

arith_uint256& arith_uint256::MultiplyByWord(uint32_t b32)
{
    uint64_t carry = 0;
    for (int i = 0; i < WIDTH; i++) {
        const uint64_t n = carry + uint64_t(b32) * pn[i];
        pn[i] = uint32_t(n);
        carry = n >> 32;
    }
    return *this;
}

arith_uint256& arith_uint256::MultiplyBy(const arith_uint256& b)
{
    arith_uint256 a;
    for (int j = 0; j < WIDTH; j++) {
        uint64_t carry = 0;
        for (int i = 0; i + j < WIDTH; i++) {
            const uint64_t n = carry + a.pn[i + j] + uint64_t(pn[j]) * b.pn[i];
            a.pn[i + j] = uint32_t(n);
            carry = n >> 32;
        }
    }
    *this = a;
    return *this;
}

arith_uint256& arith_uint256::DivideBy(const arith_uint256& b)
{
    arith_uint256 div = b;     // make a copy, so we can shift
    arith_uint256 num = *this; // make a copy, so we can subtract
    *this = 0;                 // the quotient
    const int num_bits = num.BitLength();
    const int div_bits = div.BitLength();
    if (div_bits == 0) throw uint_error("Division by zero");
    if (div_bits > num_bits) return *this; // the result is certainly 0
    int shift = num_bits - div_bits;
    div <<= shift; // shift so that div and num align
    while (shift >= 0) {
        if (num >= div) {
            num -= div;
            pn[shift / 32] |= (1u << (shift & 31)); // set a bit of the result
        }
        div >>= 1;
        shift--;
    }
    return *this;
}

int arith_uint256::ThreeWayCompare(const arith_uint256& b) const
{
    for (int i = WIDTH - 1; i >= 0; i--) {
        if (pn[i] < b.pn[i]) return -1;
        if (pn[i] > b.pn[i]) return 1;
    }
    return 0;
}

bool arith_uint256::EqualsWord(uint64_t b) const
{
    for (int i = WIDTH - 1; i >= 2; i--) {
        if (pn[i]) return false;
    }
    if (pn[1] != (b >> 32)) return false;
    if (pn[0] != (b & 0xfffffffful)) return false;
    return true;
}

double arith_uint256::ApproximateDouble() const
{
    double ret = 0.0;
    double fact = 1.0;
    for (int i = 0; i < WIDTH; i++) {
        ret += fact * pn[i];
        fact *= 4294967296.0;
    }
    return ret;
}

unsigned int arith_uint256::BitLength() const
{
    for (int pos = WIDTH - 1; pos >= 0; pos--) {
        if (pn[pos]) {
            for (int nbits = 31; nbits > 0; nbits--) {
                if (pn[pos] & 1U << nbits) return 32 * pos + nbits + 1;
            }
            return 32 * pos + 1;
        }
    }
    return 0;
}

std::string arith_uint256::ToHexText() const
{
    return ArithToUint256(*this).ToHexText();
}

void arith_uint256::FromHexText(const char* psz)
{
    *this = BlobToArith(uint256S(psz));
}

void arith_uint256::FromHexText(const std::string& str)
{
    FromHexText(str.c_str());
}

arith_uint256& arith_uint256::SetCompactBits(uint32_t nCompact, bool* pfNegative, bool* pfOverflow)
{
    const int nSize = nCompact >> 24;
    uint32_t nWord = nCompact & 0x007fffff;
    if (nSize <= 3) {
        nWord >>= 8 * (3 - nSize);
        *this = nWord;
    } else {
        *this = nWord;
        *this <<= 8 * (nSize - 3);
    }
    if (pfNegative) *pfNegative = nWord != 0 && (nCompact & 0x00800000) != 0;
    if (pfOverflow) {
        *pfOverflow = nWord != 0 && ((nSize > 34) || (nWord > 0xff && nSize > 33) || (nWord > 0xffff && nSize > 32));
    }
    return *this;
}

uint32_t arith_uint256::GetCompact(bool fNegative) const
{
    int nSize = (BitLength() + 7) / 8;
    uint32_t nCompact = 0;
    if (nSize <= 3) {
        nCompact = uint32_t(GetLow64() << 8 * (3 - nSize));
    } else {
        const arith_uint256 bn = *this >> 8 * (nSize - 3);
        nCompact = uint32_t(bn.GetLow64());
    }
    // The 0x00800000 bit is the sign: if it is set, divide the mantissa by
    // 256 and grow the size instead.
    if (nCompact & 0x00800000) {
        nCompact >>= 8;
        nSize++;
    }
    Assert((nCompact & ~0x007fffff) == 0);
    Assert(nSize < 256);
    nCompact |= uint32_t(nSize) << 24;
    nCompact |= (fNegative && (nCompact & 0x007fffff) ? 0x00800000 : 0);
    return nCompact;
}

uint256 ArithToUint256(const arith_uint256& a)
{
    uint256 b;
    for (int x = 0; x < a.WIDTH; ++x) {
        for (int y = 0; y < 4; ++y) b.begin()[4 * x + y] = uint8_t(a.pn[x] >> (8 * y));
    }
    return b;
}

arith_uint256 BlobToArith(const uint256& a)
{
    arith_uint256 b;
    for (int x = 0; x < b.WIDTH; ++x) {
        uint32_t w = 0;
        for (int y = 3; y >= 0; --y) w = (w << 8) | a.begin()[4 * x + y];
        b.pn[x] = w;
    }
    return b;
}
