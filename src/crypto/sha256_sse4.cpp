// SHA-256 compression with an SSE message schedule. Built with -msse4.1;
// only called when the processor reports SSE4.1.

#include <crypto/sha256.h>
#include <crypto/sha256_constants.h>

#include <cstring>
#include <immintrin.h>

namespace {

using sha256_constants::K;

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

/** One round. `bc` carries b ^ c from the previous round (its a ^ b), so
 *  Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)) costs three operations. */
inline void Round(uint32_t a, uint32_t b, uint32_t, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                  uint32_t& h, uint32_t& bc, uint32_t kw)
{
    const uint32_t t1 = h + kw + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g)));
    const uint32_t ab = a ^ b;
    const uint32_t maj = b ^ (ab & bc);
    bc = ab;
    d += t1;
    h = t1 + (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + maj;
}

inline __m128i Ror(__m128i x, int n) { return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n)); }

inline __m128i Sigma0v(__m128i x) { return _mm_xor_si128(_mm_xor_si128(Ror(x, 7), Ror(x, 18)), _mm_srli_epi32(x, 3)); }
inline __m128i Sigma1v(__m128i x) { return _mm_xor_si128(_mm_xor_si128(Ror(x, 17), Ror(x, 19)), _mm_srli_epi32(x, 10)); }

/** Next four schedule words from the previous sixteen (x0 oldest). */
inline __m128i NextWords(__m128i x0, __m128i x1, __m128i x2, __m128i x3)
{
    // w[t-16] + sigma0(w[t-15]) + w[t-7], for t..t+3
    __m128i t = _mm_add_epi32(x0, Sigma0v(_mm_alignr_epi8(x1, x0, 4)));
    t = _mm_add_epi32(t, _mm_alignr_epi8(x3, x2, 4));
    // sigma1(w[t-2]), sigma1(w[t-1]) complete the first two words ...
    const __m128i hi = _mm_shuffle_epi32(x3, 0xEE); // w[t-2], w[t-1] in lanes 0,1
    t = _mm_add_epi32(t, _mm_move_epi64(Sigma1v(hi)));
    // ... which feed the last two.
    const __m128i lo = _mm_slli_si128(Sigma1v(t), 8);
    return _mm_add_epi32(t, lo);
}

} // namespace

void Sha256CompressSse4(uint32_t* s, const unsigned char* data, size_t blocks)
{
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    while (blocks--) {
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), bswap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), bswap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), bswap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), bswap);
        uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
        uint32_t bc = b ^ c;
        alignas(16) uint32_t kw[16];
        for (int i = 0; i < 64; i += 16) {
            if (i > 0) {
                w0 = NextWords(w0, w1, w2, w3);
                w1 = NextWords(w1, w2, w3, w0);
                w2 = NextWords(w2, w3, w0, w1);
                w3 = NextWords(w3, w0, w1, w2);
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(kw + 0), _mm_add_epi32(w0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + i + 0))));
            _mm_store_si128(reinterpret_cast<__m128i*>(kw + 4), _mm_add_epi32(w1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + i + 4))));
            _mm_store_si128(reinterpret_cast<__m128i*>(kw + 8), _mm_add_epi32(w2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + i + 8))));
            _mm_store_si128(reinterpret_cast<__m128i*>(kw + 12), _mm_add_epi32(w3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + i + 12))));
            // Read the sums back from memory: cheaper than extracting vector lanes.
            __asm__ volatile("" : : "r"(kw) : "memory");
            Round(a, b, c, d, e, f, g, h, bc, kw[0]);
            Round(h, a, b, c, d, e, f, g, bc, kw[1]);
            Round(g, h, a, b, c, d, e, f, bc, kw[2]);
            Round(f, g, h, a, b, c, d, e, bc, kw[3]);
            Round(e, f, g, h, a, b, c, d, bc, kw[4]);
            Round(d, e, f, g, h, a, b, c, bc, kw[5]);
            Round(c, d, e, f, g, h, a, b, bc, kw[6]);
            Round(b, c, d, e, f, g, h, a, bc, kw[7]);
            Round(a, b, c, d, e, f, g, h, bc, kw[8]);
            Round(h, a, b, c, d, e, f, g, bc, kw[9]);
            Round(g, h, a, b, c, d, e, f, bc, kw[10]);
            Round(f, g, h, a, b, c, d, e, bc, kw[11]);
            Round(e, f, g, h, a, b, c, d, bc, kw[12]);
            Round(d, e, f, g, h, a, b, c, bc, kw[13]);
            Round(c, d, e, f, g, h, a, b, bc, kw[14]);
            Round(b, c, d, e, f, g, h, a, bc, kw[15]);
        }
        s[0] += a; s[1] += b; s[2] += c; s[3] += d;
        s[4] += e; s[5] += f; s[6] += g; s[7] += h;
        data += 64;
    }
}
