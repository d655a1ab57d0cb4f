// SHA-256 compression with an SSE message schedule: four blocks' schedules
// at once (one block per lane) while at least four remain, then block by
// block. The rounds are scalar. Built with -msse4.1; only called when the
// processor reports SSE4.1.

#include <crypto/sha256.h>
#include <crypto/sha256_constants.h>

#include <cstring>
#include <immintrin.h>

namespace {

using sha256_constants::K;

// The counts used here are 2 to 25, so neither shift reaches 32, which would be undefined for a
// 32-bit value.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

/** One round. `bc` carries b ^ c from the previous round (its a ^ b), so
 *  Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)) costs three operations. */
inline void Round(uint32_t a, uint32_t b, uint32_t, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                  uint32_t& h, uint32_t& bc, uint32_t kw)
{
    // The last term is the SHA-256 choose function without a NOT. Where a bit of e is 1 it gives g
    // ^ (f ^ g) = f, and where it is 0 it gives g.
    const uint32_t t1 = h + kw + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g)));
    const uint32_t ab = a ^ b;
    // Where a and b agree, ab is 0 and the result is b. Where they differ, c decides: b ^ (b ^ c)
    // = c.
    const uint32_t maj = b ^ (ab & bc);
    bc = ab;
    // Just d and h change. The textbook shift of all eight variables is left to the callers, which
    // rename the arguments from one round to the next.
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
    // x2 and x3 hold w[t-8..t-1], so dropping the lowest word of the pair leaves w[t-7..t-4] in
    // lanes 0 to 3.
    t = _mm_add_epi32(t, _mm_alignr_epi8(x3, x2, 4));
    // sigma1(w[t-2]), sigma1(w[t-1]) complete the first two words ...
    const __m128i hi = _mm_shuffle_epi32(x3, 0xEE); // w[t-2], w[t-1] in lanes 0,1
    // The shuffle left copies of the same two words in lanes 2 and 3. Zeroing the upper half keeps
    // their sigma1 out of the last two sums, which need other words.
    t = _mm_add_epi32(t, _mm_move_epi64(Sigma1v(hi)));
    // ... which feed the last two.
    const __m128i lo = _mm_slli_si128(Sigma1v(t), 8);
    // Lanes 0 and 1 of t are final by now, and the shifted vector is zero there. Lanes 2 and 3
    // receive sigma1 of them: for t = 16, w[18] takes sigma1(w[16]) and w[19] takes sigma1(w[17]).
    return _mm_add_epi32(t, lo);
}

} // namespace

namespace {

// Same result as Sigma0v with fewer shifts of the original. Shifting x >> 7 by 11 more gives x >>
// 18, and x << 14 by 11 more gives x << 25. The four pieces are the halves of both rotations (7
// with 25, 18 with 14), and since XOR ignores order they need not be paired up first.
inline __m128i Sig0v(__m128i x)
{
    // rotr7 ^ rotr18 ^ shr3, sharing the shifted copies.
    __m128i r = _mm_srli_epi32(x, 3);
    __m128i a = _mm_srli_epi32(x, 7);
    __m128i b = _mm_slli_epi32(x, 14);
    r = _mm_xor_si128(r, a);
    r = _mm_xor_si128(r, b);
    a = _mm_srli_epi32(a, 11);
    b = _mm_slli_epi32(b, 11);
    r = _mm_xor_si128(r, a);
    return _mm_xor_si128(r, b);
}

// Built like Sig0v: right shifts by 17 and then 2 more give 19, left shifts by 13 and then 2 more
// give 15. The rotations are 17 with 15 and 19 with 13.
inline __m128i Sig1v(__m128i x)
{
    // rotr17 ^ rotr19 ^ shr10
    __m128i r = _mm_srli_epi32(x, 10);
    __m128i a = _mm_srli_epi32(x, 17);
    __m128i b = _mm_slli_epi32(x, 13);
    r = _mm_xor_si128(r, a);
    r = _mm_xor_si128(r, b);
    a = _mm_srli_epi32(a, 2);
    b = _mm_slli_epi32(b, 2);
    r = _mm_xor_si128(r, a);
    return _mm_xor_si128(r, b);
}

/** Message schedules (plus constants) of four consecutive blocks, word t of block i at kw[t][i]. */
inline void Schedule4(uint32_t (*kw)[4], const unsigned char* data)
{
    // Reverses the bytes inside each 32-bit lane, because SHA-256 reads its message words
    // big-endian.
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i w[16];
    for (int q = 0; q < 4; ++q) {
        // Words 4q..4q+3 of the four blocks, transposed into one vector per word.
        __m128i r0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 0 + 16 * q)), bswap);
        // Block i starts at data + 64 * i, so r0 to r3 are the same 16-byte row of blocks 0 to 3.
        // The loads are unaligned, so data may have any alignment, but 256 bytes must be readable.
        __m128i r1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 64 + 16 * q)), bswap);
        __m128i r2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 128 + 16 * q)), bswap);
        __m128i r3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 192 + 16 * q)), bswap);
        // A 4x4 transpose. t0 is r0[0], r1[0], r0[1], r1[1] and t2 is the same for r2 and r3, so
        // joining their low halves gives word 4q of blocks 0, 1, 2, 3 in lane order.
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
        const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
        w[4 * q + 0] = _mm_unpacklo_epi64(t0, t2);
        w[4 * q + 1] = _mm_unpackhi_epi64(t0, t2);
        w[4 * q + 2] = _mm_unpacklo_epi64(t1, t3);
        w[4 * q + 3] = _mm_unpackhi_epi64(t1, t3);
    }
    for (int t = 0; t < 16; ++t) {
        // The aligned store requires kw to be 16-byte aligned, which the caller ensures with
        // alignas.
        _mm_store_si128(reinterpret_cast<__m128i*>(kw[t]), _mm_add_epi32(w[t], _mm_set1_epi32(int(K[t]))));
    }
    for (int t = 16; t < 64; ++t) {
        // w is a ring of the last sixteen words, so w[t & 15] still holds w[t-16] until it is
        // overwritten below. For t = 16 the slots read are 0, 1, 9 and 14. The lanes belong to
        // different blocks, so the sigma1 term needs no two-step handling as in NextWords.
        const __m128i x = _mm_add_epi32(_mm_add_epi32(w[t & 15], Sig0v(w[(t - 15) & 15])),
                                        _mm_add_epi32(w[(t - 7) & 15], Sig1v(w[(t - 2) & 15])));
        w[t & 15] = x;
        _mm_store_si128(reinterpret_cast<__m128i*>(kw[t]), _mm_add_epi32(x, _mm_set1_epi32(int(K[t]))));
    }
}

// Runs the 64 rounds of one block on s, taking its words from column `lane` of the table made by
// Schedule4.
inline void Rounds64(uint32_t* s, uint32_t (*kw)[4], int lane)
{
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    // Round expects the previous round's a ^ b, and before the first round that role is played by
    // b ^ c.
    uint32_t bc = b ^ c;
    for (int i = 0; i < 64; i += 8) {
        // After a round the new a sits in the variable h and the new e in d, so the next call
        // passes the names moved on by one place. Eight calls bring them back to their starting
        // roles, which lets the loop repeat unchanged.
        Round(a, b, c, d, e, f, g, h, bc, kw[i + 0][lane]);
        Round(h, a, b, c, d, e, f, g, bc, kw[i + 1][lane]);
        Round(g, h, a, b, c, d, e, f, bc, kw[i + 2][lane]);
        Round(f, g, h, a, b, c, d, e, bc, kw[i + 3][lane]);
        Round(e, f, g, h, a, b, c, d, bc, kw[i + 4][lane]);
        Round(d, e, f, g, h, a, b, c, bc, kw[i + 5][lane]);
        Round(c, d, e, f, g, h, a, b, bc, kw[i + 6][lane]);
        Round(b, c, d, e, f, g, h, a, bc, kw[i + 7][lane]);
    }
    // The block's input state is added to its result, as SHA-256 requires, and s becomes the input
    // of the next block.
    s[0] += a; s[1] += b; s[2] += c; s[3] += d;
    s[4] += e; s[5] += f; s[6] += g; s[7] += h;
}

} // namespace

// Updates the eight state words in place from blocks * 64 bytes. Six blocks take one pass of the
// first loop and two of the second; zero blocks leave s untouched.
void Sha256CompressSse4(uint32_t* s, const unsigned char* data, size_t blocks)
{
    while (blocks >= 4) {
        alignas(16) uint32_t kw[64][4];
        Schedule4(kw, data);
        // Emits no instruction, but makes the compiler finish the vector stores to kw and reload
        // the words from memory in Rounds64.
        __asm__ volatile("" : : "r"(kw) : "memory");
        // The schedules are independent but the states are chained: lane 1 must start from the s
        // that lane 0 left, so the order is fixed.
        for (int lane = 0; lane < 4; ++lane) Rounds64(s, kw, lane);
        data += 256;
        blocks -= 4;
    }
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
                // The order matters, since each call uses the vectors renewed before it. At i =
                // 16, w0 becomes words 16..19, and w1 then needs those as its newest input to give
                // words 20..23. The first pass skips this because the message itself supplies
                // words 0..15.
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
