// Eight-lane double SHA-256 of 64-byte inputs. Built with -mavx -mavx2; only
// called when the processor has AVX2 and the OS keeps the AVX state.

#include <crypto/sha256.h>

#include <crypto/sha256_lanes.h>

#include <cstring>
#include <immintrin.h>

namespace {

// Local on purpose: shared inline helpers must not be compiled for this unit's
// instruction set.
inline uint32_t ReadBE32(const unsigned char* p)
{
    uint32_t x;
    std::memcpy(&x, p, 4);
    return __builtin_bswap32(x);
}

struct Avx2Ops {
    using V = __m256i;
    static inline V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    static inline V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    static inline V And(V a, V b) { return _mm256_and_si256(a, b); }
    static inline V Or(V a, V b) { return _mm256_or_si256(a, b); }
    template <int N> static inline V Shr(V x) { return _mm256_srli_epi32(x, N); }
    template <int N> static inline V Shl(V x) { return _mm256_slli_epi32(x, N); }
    static inline V Set1(uint32_t x) { return _mm256_set1_epi32(int(x)); }
    static inline V Gather(const unsigned char* in, int j)
    {
        return _mm256_set_epi32(int(ReadBE32(in + 448 + 4 * j)), int(ReadBE32(in + 384 + 4 * j)),
                                int(ReadBE32(in + 320 + 4 * j)), int(ReadBE32(in + 256 + 4 * j)),
                                int(ReadBE32(in + 192 + 4 * j)), int(ReadBE32(in + 128 + 4 * j)),
                                int(ReadBE32(in + 64 + 4 * j)), int(ReadBE32(in + 4 * j)));
    }
    static inline void Scatter(unsigned char* out, int j, V x)
    {
        const V bswap = _mm256_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL,
                                          0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
        x = _mm256_shuffle_epi8(x, bswap);
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<V*>(lanes), x);
        for (int i = 0; i < 8; ++i) std::memcpy(out + 32 * i + 4 * j, &lanes[i], 4);
    }
};

} // namespace

void Sha256d64EightWayAvx2(unsigned char* out, const unsigned char* in)
{
    sha256_lanes::Lanes<Avx2Ops>::DoubleHash64(out, in);
    _mm256_zeroupper();
}
