// The scrypt proof-of-work hash (N = 1024, r = 1, p = 1). The HMAC inside
// PBKDF2 runs on OpenSSL's SHA-256; the ROMix keeps its working block in
// SSE2 registers on x86-64 (part of the base instruction set, so there is
// no run-time choice) and in plain words elsewhere, with identical results.

#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <crypto/scrypt.h>

#include <crypto/common.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void ScryptHmacSha256Init(ScryptHmacSha256Ctx* ctx, const unsigned char* key, size_t keylen)
{
    // Declared outside the branch because key may point to it until the second pad is built.
    unsigned char khash[32];
    if (keylen > 64) {
        SHA256_CTX t;
        SHA256_Init(&t);
        SHA256_Update(&t, key, keylen);
        SHA256_Final(khash, &t);
        key = khash;
        keylen = 32;
    }
    unsigned char pad[64];
    // Bytes past keylen keep the plain 0x36, which equals padding the key with zeros to 64 bytes.
    std::memset(pad, 0x36, sizeof(pad));
    for (size_t i = 0; i < keylen; ++i) pad[i] ^= key[i];
    SHA256_Init(&ctx->ictx);
    SHA256_Update(&ctx->ictx, pad, sizeof(pad));

    // The first pass left key bits in pad, so it is refilled before the outer key block is formed.
    std::memset(pad, 0x5c, sizeof(pad));
    for (size_t i = 0; i < keylen; ++i) pad[i] ^= key[i];
    SHA256_Init(&ctx->octx);
    SHA256_Update(&ctx->octx, pad, sizeof(pad));
}

namespace {

// Finishes both contexts, so ctx must be initialised again before another message. The inner
// digest has to be complete before the outer hash can take it.
void HmacFinal(ScryptHmacSha256Ctx* ctx, unsigned char out[32])
{
    unsigned char ihash[32];
    SHA256_Final(ihash, &ctx->ictx);
    SHA256_Update(&ctx->octx, ihash, sizeof(ihash));
    SHA256_Final(out, &ctx->octx);
}

} // namespace

void ScryptPbkdf2(const unsigned char* passwd, size_t passwdlen, const unsigned char* salt, size_t saltlen,
                  uint64_t c, unsigned char* buf, size_t dkLen)
{
    ScryptHmacSha256Ctx pstate;
    ScryptHmacSha256Init(&pstate, passwd, passwdlen);
    // Password and salt are absorbed once; each output block below continues from a copy of this
    // state.
    SHA256_Update(&pstate.ictx, salt, saltlen);

    for (size_t i = 0; i * 32 < dkLen; ++i) {
        unsigned char ivec[4];
        // Block numbers start at 1 and are hashed big-endian: 128 output bytes use 1 to 4.
        WriteBE32(ivec, uint32_t(i + 1));
        ScryptHmacSha256Ctx hctx = pstate;
        SHA256_Update(&hctx.ictx, ivec, 4);
        unsigned char U[32], T[32];
        HmacFinal(&hctx, U);
        std::memcpy(T, U, 32);
        // The first iteration is already in T, so c = 1 skips this loop. Later rounds are keyed
        // afresh because HmacFinal used up hctx.
        for (uint64_t j = 2; j <= c; ++j) {
            ScryptHmacSha256Init(&hctx, passwd, passwdlen);
            SHA256_Update(&hctx.ictx, U, 32);
            HmacFinal(&hctx, U);
            for (int k = 0; k < 32; ++k) T[k] ^= U[k];
        }
        // The last block may be cut: dkLen 80 copies 32, 32 and 16 bytes.
        const size_t clen = dkLen - i * 32 < 32 ? dkLen - i * 32 : 32;
        std::memcpy(buf + i * 32, T, clen);
    }
}

namespace {

inline uint32_t Rotl(uint32_t a, int b) { return (a << b) | (a >> (32 - b)); }

} // namespace

void Salsa20_8Mix(uint32_t B[16], const uint32_t Bx[16])
{
    uint32_t x[16];
    // The xor is stored in B as well as x, because the final addition needs the xored input and
    // not the original B.
    for (int i = 0; i < 16; ++i) x[i] = (B[i] ^= Bx[i]);
    // Each pass does a column and a row round, so four passes make the eight rounds.
    for (int i = 0; i < 8; i += 2) {
        // Columns.
        x[4] ^= Rotl(x[0] + x[12], 7);  x[8] ^= Rotl(x[4] + x[0], 9);
        x[12] ^= Rotl(x[8] + x[4], 13); x[0] ^= Rotl(x[12] + x[8], 18);
        x[9] ^= Rotl(x[5] + x[1], 7);   x[13] ^= Rotl(x[9] + x[5], 9);
        x[1] ^= Rotl(x[13] + x[9], 13); x[5] ^= Rotl(x[1] + x[13], 18);
        x[14] ^= Rotl(x[10] + x[6], 7); x[2] ^= Rotl(x[14] + x[10], 9);
        x[6] ^= Rotl(x[2] + x[14], 13); x[10] ^= Rotl(x[6] + x[2], 18);
        x[3] ^= Rotl(x[15] + x[11], 7); x[7] ^= Rotl(x[3] + x[15], 9);
        x[11] ^= Rotl(x[7] + x[3], 13); x[15] ^= Rotl(x[11] + x[7], 18);
        // Rows.
        x[1] ^= Rotl(x[0] + x[3], 7);   x[2] ^= Rotl(x[1] + x[0], 9);
        x[3] ^= Rotl(x[2] + x[1], 13);  x[0] ^= Rotl(x[3] + x[2], 18);
        x[6] ^= Rotl(x[5] + x[4], 7);   x[7] ^= Rotl(x[6] + x[5], 9);
        x[4] ^= Rotl(x[7] + x[6], 13);  x[5] ^= Rotl(x[4] + x[7], 18);
        x[11] ^= Rotl(x[10] + x[9], 7); x[8] ^= Rotl(x[11] + x[10], 9);
        x[9] ^= Rotl(x[8] + x[11], 13); x[10] ^= Rotl(x[9] + x[8], 18);
        x[12] ^= Rotl(x[15] + x[14], 7); x[13] ^= Rotl(x[12] + x[15], 9);
        x[14] ^= Rotl(x[13] + x[12], 13); x[15] ^= Rotl(x[14] + x[13], 18);
    }
    for (int i = 0; i < 16; ++i) B[i] += x[i];
}

namespace {

#if defined(__SSE2__)

// A 16-word Salsa20 block held as four vectors along its diagonals:
//   d0 = (x0, x5, x10, x15), d1 = (x4, x9, x14, x3),
//   d2 = (x8, x13, x2, x7),  d3 = (x12, x1, x6, x11).
// Column quarter-rounds then work lane-wise; row rounds need lane rotations.
struct Block {
    __m128i d[4];
};

// Entry 4 * k + lane names the word held in that lane of d[k]: DIAG[7] = 3, so lane 3 of d1 is x3.
constexpr int DIAG[16] = {0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11};

inline __m128i RotlV(__m128i x, int n) { return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n)); }

inline Block ToBlock(const uint32_t* w)
{
    Block b;
    for (int k = 0; k < 4; ++k) {
        // _mm_set_epi32 takes the highest lane first, so the indices run downwards to put DIAG[4 *
        // k] in lane 0.
        b.d[k] = _mm_set_epi32(int(w[DIAG[4 * k + 3]]), int(w[DIAG[4 * k + 2]]), int(w[DIAG[4 * k + 1]]), int(w[DIAG[4 * k]]));
    }
    return b;
}

inline void FromBlock(const Block& b, uint32_t* w)
{
    alignas(16) uint32_t t[16];
    for (int k = 0; k < 4; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(t + 4 * k), b.d[k]);
    // Undoes ToBlock by using the same table on the destination side.
    for (int i = 0; i < 16; ++i) w[DIAG[i]] = t[i];
}

/** B ^= Bx; B += Salsa20/8(B), in diagonal form. */
inline void Mix(Block& B, const Block& Bx)
{
    // B.d keeps the xored input for the closing addition while x0 to x3 are worked on.
    __m128i x0 = B.d[0] = _mm_xor_si128(B.d[0], Bx.d[0]);
    __m128i x1 = B.d[1] = _mm_xor_si128(B.d[1], Bx.d[1]);
    __m128i x2 = B.d[2] = _mm_xor_si128(B.d[2], Bx.d[2]);
    __m128i x3 = B.d[3] = _mm_xor_si128(B.d[3], Bx.d[3]);
    for (int i = 0; i < 8; i += 2) {
        // One line does the same step of four columns: lane 0 is x4 ^= Rotl(x0 + x12, 7), lane 1
        // is x9 ^= Rotl(x5 + x1, 7).
        x1 = _mm_xor_si128(x1, RotlV(_mm_add_epi32(x0, x3), 7));
        x2 = _mm_xor_si128(x2, RotlV(_mm_add_epi32(x1, x0), 9));
        x3 = _mm_xor_si128(x3, RotlV(_mm_add_epi32(x2, x1), 13));
        x0 = _mm_xor_si128(x0, RotlV(_mm_add_epi32(x3, x2), 18));
        // Rotates the lanes so that each lane holds one row: x1 goes from (x4, x9, x14, x3) to
        // (x3, x4, x9, x14), in line with x0, x5, x10 and x15.
        x1 = _mm_shuffle_epi32(x1, 0x93);
        x2 = _mm_shuffle_epi32(x2, 0x4E);
        x3 = _mm_shuffle_epi32(x3, 0x39);
        // For the rows x3 and x1 swap roles, since x3 now holds the words that follow the
        // diagonal: lane 0 is x1 ^= Rotl(x0 + x3, 7) in word terms.
        x3 = _mm_xor_si128(x3, RotlV(_mm_add_epi32(x0, x1), 7));
        x2 = _mm_xor_si128(x2, RotlV(_mm_add_epi32(x3, x0), 9));
        x1 = _mm_xor_si128(x1, RotlV(_mm_add_epi32(x2, x3), 13));
        x0 = _mm_xor_si128(x0, RotlV(_mm_add_epi32(x1, x2), 18));
        // The inverse rotations restore the diagonal order that the next pass and the final
        // addition rely on.
        x1 = _mm_shuffle_epi32(x1, 0x39);
        x2 = _mm_shuffle_epi32(x2, 0x4E);
        x3 = _mm_shuffle_epi32(x3, 0x93);
    }
    B.d[0] = _mm_add_epi32(B.d[0], x0);
    B.d[1] = _mm_add_epi32(B.d[1], x1);
    B.d[2] = _mm_add_epi32(B.d[2], x2);
    B.d[3] = _mm_add_epi32(B.d[3], x3);
}

/** Steps 3-6 of the core: the ROMix of B (128 bytes) through V (1024 x 128 bytes). */
void RoMix(unsigned char* B, unsigned char* V)
{
    uint32_t X[32];
    for (int k = 0; k < 32; ++k) X[k] = ReadLE32(B + 4 * k);
    Block x0 = ToBlock(X), x1 = ToBlock(X + 16);
    // Block is accessed with aligned SSE2 moves, so V must be 16-byte aligned; ScryptCore provides
    // 64. Two 64-byte Blocks make one table entry.
    Block* table = reinterpret_cast<Block*>(V);
    for (int i = 0; i < 1024; ++i) {
        // The state is saved before it is mixed, so entry 0 is the unmixed input.
        table[2 * i] = x0;
        table[2 * i + 1] = x1;
        Mix(x0, x1);
        // The second half is mixed with the new x0, so these two calls can't be swapped or run
        // side by side.
        Mix(x1, x0);
    }
    for (int i = 0; i < 1024; ++i) {
        // x1's first word (word 16 of X) is lane 0 of its first diagonal.
        const uint32_t j = uint32_t(_mm_cvtsi128_si32(x1.d[0])) & 1023;
        // j was read before this loop changes x1, and the mask keeps it within the 1024 entries;
        // both halves come from the same entry.
        for (int k = 0; k < 4; ++k) {
            x0.d[k] = _mm_xor_si128(x0.d[k], table[2 * j].d[k]);
            x1.d[k] = _mm_xor_si128(x1.d[k], table[2 * j + 1].d[k]);
        }
        Mix(x0, x1);
        Mix(x1, x0);
    }
    FromBlock(x0, X);
    FromBlock(x1, X + 16);
    for (int k = 0; k < 32; ++k) WriteLE32(B + 4 * k, X[k]);
}

#else

// The plain-word form keeps words in natural order in the table, unlike the diagonal order of the
// SSE2 form; the table is private to one call, so the results agree.
void RoMix(unsigned char* B, unsigned char* Vbytes)
{
    uint32_t X[32];
    uint32_t* V = reinterpret_cast<uint32_t*>(Vbytes);
    for (int k = 0; k < 32; ++k) X[k] = ReadLE32(B + 4 * k);
    for (int i = 0; i < 1024; ++i) {
        std::memcpy(&V[i * 32], X, 128);
        Salsa20_8Mix(&X[0], &X[16]);
        Salsa20_8Mix(&X[16], &X[0]);
    }
    for (int i = 0; i < 1024; ++i) {
        // Scaled to a word index: a masked value of 5 starts at V[160].
        const uint32_t j = 32 * (X[16] & 1023);
        for (int k = 0; k < 32; ++k) X[k] ^= V[j + k];
        Salsa20_8Mix(&X[0], &X[16]);
        Salsa20_8Mix(&X[16], &X[0]);
    }
    for (int k = 0; k < 32; ++k) WriteLE32(B + 4 * k, X[k]);
}

#endif

} // namespace

void ScryptCore(const unsigned char* input, unsigned char* output, unsigned char* scratchpad)
{
    // Rounds up to a multiple of 64: an address ending in 0x41 moves to 0x80, an aligned one
    // stays. The shift is at most 63 bytes, which the extra room in SCRYPT_SCRATCHPAD_SIZE covers.
    unsigned char* V = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(scratchpad) + 63) & ~uintptr_t{63});
    unsigned char B[128];
    ScryptPbkdf2(input, 80, input, 80, 1, B, 128);
    RoMix(B, V);
    // The input is the password again, with the mixed B as salt; output is written only here,
    // after the last read of input.
    ScryptPbkdf2(input, 80, B, 128, 1, output, 32);
}

void ScryptHeaderHash(const unsigned char* input, unsigned char* output)
{
    // Takes about 128 KiB of the calling thread's stack. It can start uninitialised because RoMix
    // fills the whole table before reading from it.
    unsigned char scratchpad[SCRYPT_SCRATCHPAD_SIZE];
    ScryptCore(input, output, scratchpad);
}
