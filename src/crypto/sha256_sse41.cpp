// Four-lane double SHA-256 of 64-byte inputs. Built with -msse4.1; only
// called when the processor reports SSE4.1.

#include <crypto/sha256.h>

#include <crypto/sha256_lanes.h>

#include <cstring>
#include <immintrin.h>

namespace {

// Local on purpose: shared inline helpers must not be compiled for this unit's
// instruction set.
inline uint32_t ReadBE32(const unsigned char* p)
{
    // memcpy permits an unaligned p, and the swap turns the little-endian load of x86 into the
    // big-endian value.
    uint32_t x;
    std::memcpy(&x, p, 4);
    return __builtin_bswap32(x);
}

// The vector operations that Lanes is instantiated with. A V holds one 32-bit word from each of
// four independent messages, so nothing here mixes lanes.
struct Sse41Ops {
    using V = __m128i;
    static inline V Add(V a, V b) { return _mm_add_epi32(a, b); }
    static inline V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    static inline V And(V a, V b) { return _mm_and_si128(a, b); }
    static inline V Or(V a, V b) { return _mm_or_si128(a, b); }
    template <int N> static inline V Shr(V x) { return _mm_srli_epi32(x, N); }
    template <int N> static inline V Shl(V x) { return _mm_slli_epi32(x, N); }
    static inline V Set1(uint32_t x) { return _mm_set1_epi32(int(x)); }
    static inline V Gather(const unsigned char* in, int j)
    {
        // _mm_set_epi32 takes the highest lane first, so the input at in + 0 lands in lane 0 and
        // the one at in + 192 in lane 3.
        return _mm_set_epi32(int(ReadBE32(in + 192 + 4 * j)), int(ReadBE32(in + 128 + 4 * j)),
                             int(ReadBE32(in + 64 + 4 * j)), int(ReadBE32(in + 4 * j)));
    }
    static inline void Scatter(unsigned char* out, int j, V x)
    {
        // Swaps all four words to big-endian at once, before they are split. Digests lie 32 bytes
        // apart: for j = 1, lane 2 is written at out + 68.
        const V bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
        x = _mm_shuffle_epi8(x, bswap);
        const uint32_t l0 = uint32_t(_mm_extract_epi32(x, 0));
        const uint32_t l1 = uint32_t(_mm_extract_epi32(x, 1));
        const uint32_t l2 = uint32_t(_mm_extract_epi32(x, 2));
        const uint32_t l3 = uint32_t(_mm_extract_epi32(x, 3));
        std::memcpy(out + 4 * j, &l0, 4);
        std::memcpy(out + 32 + 4 * j, &l1, 4);
        std::memcpy(out + 64 + 4 * j, &l2, 4);
        std::memcpy(out + 96 + 4 * j, &l3, 4);
    }
};

} // namespace

void Sha256d64x4Sse41(unsigned char* out, const unsigned char* in)
{
    sha256_lanes::Lanes<Sse41Ops>::DoubleHash64(out, in);
}
