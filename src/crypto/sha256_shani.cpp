// SHA-256 on the x86 SHA extensions. Built with -msha -msse4.1 -mssse3; only
// called when the processor reports the SHA extensions and SSE4.1.
//
// The three SHA instructions are reached through SHA_RNDS2/SHA_MSG1/SHA_MSG2
// so that a unit may substitute software models of them (see the tests).

#include <crypto/sha256.h>
#include <crypto/sha256_constants.h>

#include <cstdint>
#include <immintrin.h>

#ifndef SHA_RNDS2
#define SHA_RNDS2(cdgh, abef, wk) _mm_sha256rnds2_epu32(cdgh, abef, wk)
#define SHA_MSG1(a, b) _mm_sha256msg1_epu32(a, b)
#define SHA_MSG2(a, b) _mm_sha256msg2_epu32(a, b)
#endif

namespace {

using sha256_constants::K;

inline __m128i LoadK(int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 4 * i)); }

inline __m128i ByteSwapMask() { return _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL); }

/** Eight state words (a..h) into the ABEF/CDGH register pair. */
inline void ToAbefCdgh(__m128i abcd, __m128i efgh, __m128i& abef, __m128i& cdgh)
{
    const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
    abef = _mm_alignr_epi8(badc, hgfe, 8);
    cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);
}

/** Back from ABEF/CDGH to a..d and e..h in lane order. */
inline void FromAbefCdgh(__m128i abef, __m128i cdgh, __m128i& abcd, __m128i& efgh)
{
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    abcd = _mm_blend_epi16(feba, dchg, 0xF0);
    efgh = _mm_alignr_epi8(dchg, feba, 8);
}

/** Four rounds (two rnds2 steps) with message words + constants in wk. */
inline void QuadRound(__m128i& abef, __m128i& cdgh, __m128i wk)
{
    cdgh = SHA_RNDS2(cdgh, abef, wk);
    abef = SHA_RNDS2(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

/** 64 rounds over message words m[0..3] (host order), expanding the schedule. */
__attribute__((always_inline)) inline void Rounds(__m128i& abef, __m128i& cdgh, __m128i m0, __m128i m1, __m128i m2, __m128i m3)
{
    __m128i m[4] = {m0, m1, m2, m3};
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const __m128i cur = m[i & 3];
        const __m128i wk = _mm_add_epi32(cur, LoadK(i));
        cdgh = SHA_RNDS2(cdgh, abef, wk);
        if (i >= 3 && i <= 14) {
            __m128i& next = m[(i + 1) & 3];
            next = _mm_add_epi32(next, _mm_alignr_epi8(cur, m[(i + 3) & 3], 4));
            next = SHA_MSG2(next, cur);
        }
        abef = SHA_RNDS2(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
        if (i >= 1 && i <= 12) {
            m[(i + 3) & 3] = SHA_MSG1(m[(i + 3) & 3], cur);
        }
    }
}

/** 64 rounds over a constant schedule whose round constants are already added. */
__attribute__((always_inline)) inline void RoundsConst(__m128i& abef, __m128i& cdgh, const uint32_t* kw)
{
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        QuadRound(abef, cdgh, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kw + 4 * i)));
    }
}

inline __m128i LoadMsg(const unsigned char* p)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ByteSwapMask());
}

inline void InitialAbefCdgh(__m128i& abef, __m128i& cdgh)
{
    using sha256_constants::IV;
    ToAbefCdgh(_mm_loadu_si128(reinterpret_cast<const __m128i*>(IV)),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(IV + 4)), abef, cdgh);
}

/** The three compressions of a double hash of one 64-byte input, for two inputs. */
template <int N>
__attribute__((always_inline)) inline void DoubleHash64(unsigned char* out, const unsigned char* in)
{
    __m128i abef[N], cdgh[N], abef0[N], cdgh0[N];
    __m128i msg[N][4];
    for (int k = 0; k < N; ++k) {
        for (int j = 0; j < 4; ++j) msg[k][j] = LoadMsg(in + 64 * k + 16 * j);
        InitialAbefCdgh(abef[k], cdgh[k]);
        abef0[k] = abef[k];
        cdgh0[k] = cdgh[k];
    }
    // First block: the input.
    for (int k = 0; k < N; ++k) {
        Rounds(abef[k], cdgh[k], msg[k][0], msg[k][1], msg[k][2], msg[k][3]);
        abef[k] = _mm_add_epi32(abef[k], abef0[k]);
        cdgh[k] = _mm_add_epi32(cdgh[k], cdgh0[k]);
    }
    // Second block: the constant padding of a 64-byte message.
    for (int k = 0; k < N; ++k) {
        const __m128i sa = abef[k], sc = cdgh[k];
        RoundsConst(abef[k], cdgh[k], sha256_constants::PAD64_KW);
        abef[k] = _mm_add_epi32(abef[k], sa);
        cdgh[k] = _mm_add_epi32(cdgh[k], sc);
    }
    // Third block: the 32-byte digest, padded, from the initial state.
    for (int k = 0; k < N; ++k) {
        __m128i abcd, efgh;
        FromAbefCdgh(abef[k], cdgh[k], abcd, efgh);
        abef[k] = abef0[k];
        cdgh[k] = cdgh0[k];
        Rounds(abef[k], cdgh[k], abcd, efgh, _mm_set_epi32(0, 0, 0, int(0x80000000u)), _mm_set_epi32(256, 0, 0, 0));
        abef[k] = _mm_add_epi32(abef[k], abef0[k]);
        cdgh[k] = _mm_add_epi32(cdgh[k], cdgh0[k]);
    }
    for (int k = 0; k < N; ++k) {
        __m128i abcd, efgh;
        FromAbefCdgh(abef[k], cdgh[k], abcd, efgh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * k), _mm_shuffle_epi8(abcd, ByteSwapMask()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * k + 16), _mm_shuffle_epi8(efgh, ByteSwapMask()));
    }
}

} // namespace

void Sha256TransformShaNi(uint32_t* s, const unsigned char* data, size_t blocks)
{
    if (blocks == 0) return;
    __m128i abef, cdgh;
    ToAbefCdgh(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4)), abef, cdgh);
    while (blocks--) {
        const __m128i abef0 = abef, cdgh0 = cdgh;
        Rounds(abef, cdgh, LoadMsg(data), LoadMsg(data + 16), LoadMsg(data + 32), LoadMsg(data + 48));
        abef = _mm_add_epi32(abef, abef0);
        cdgh = _mm_add_epi32(cdgh, cdgh0);
        data += 64;
    }
    __m128i abcd, efgh;
    FromAbefCdgh(abef, cdgh, abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 4), efgh);
}

void Sha256d64TwoWayShaNi(unsigned char* out, const unsigned char* in)
{
    DoubleHash64<2>(out, in);
}
