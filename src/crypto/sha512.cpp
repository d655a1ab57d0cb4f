/*
 * Computes SHA-512 by running 128-byte blocks through Compress, which folds each one into the
 * eight-word state s. Write passes input to the md_buffer helper along with a callback that
 * compresses whole blocks, while `bytes` serves as the running length. Finish has the same helper
 * apply the padding and then writes s out big-endian. Finish works on the live state, so Reset
 * must restore the initial values before the object hashes another message.
 */
#include <crypto/sha512.h>

#include <crypto/common.h>
#include <crypto/md_buffer.h>

#include <cstring>

namespace {

constexpr uint64_t K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

constexpr uint64_t IV[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                            0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                            0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// n must be 1 to 63, since 0 would shift by 64, which is undefined. The counts used below run from
// 1 to 61.
constexpr uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
// Takes y where x has a 1 bit and z where it has a 0, with no NOT needed.
constexpr uint64_t Ch(uint64_t x, uint64_t y, uint64_t z) { return z ^ (x & (y ^ z)); }
// Each result bit is the majority of three: for 1, 0, 1 it is 0 | (1 & 1) = 1.
constexpr uint64_t Maj(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (z & (x | y)); }
constexpr uint64_t Sigma0(uint64_t x) { return Rotr(x, 28) ^ Rotr(x, 34) ^ Rotr(x, 39); }
constexpr uint64_t Sigma1(uint64_t x) { return Rotr(x, 14) ^ Rotr(x, 18) ^ Rotr(x, 41); }
constexpr uint64_t sigma0(uint64_t x) { return Rotr(x, 1) ^ Rotr(x, 8) ^ (x >> 7); }
constexpr uint64_t sigma1(uint64_t x) { return Rotr(x, 19) ^ Rotr(x, 61) ^ (x >> 6); }

// Writes just d and h. Compress renames the arguments from call to call instead of moving eight
// values.
inline void Round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f, uint64_t g,
                  uint64_t& h, uint64_t kw)
{
    const uint64_t t1 = h + Sigma1(e) + Ch(e, f, g) + kw;
    const uint64_t t2 = Sigma0(a) + Maj(a, b, c);
    d += t1;
    h = t1 + t2;
}

void Compress(uint64_t* s, const unsigned char* chunk)
{
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = ReadBE64(chunk + 8 * i);
    uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    for (int i = 0; i < 80; i += 16) {
        if (i > 0) {
            for (int j = 0; j < 16; ++j) {
                // Extends the schedule in place: w[j] still holds the word from 16 steps back, and
                // the other slots are those 2, 7 and 15 steps back. For j = 0 these are 14, 9 and
                // 1. At j = 2 the first of them is slot 0, already renewed in this pass, which is
                // the word wanted, so j must run upwards.
                w[j] += sigma1(w[(j + 14) & 15]) + w[(j + 9) & 15] + sigma0(w[(j + 1) & 15]);
            }
        }
        // Eight rounds return the variables to their starting roles, so two passes use up the
        // sixteen words.
        for (int j = 0; j < 16; j += 8) {
            Round(a, b, c, d, e, f, g, h, K[i + j + 0] + w[j + 0]);
            Round(h, a, b, c, d, e, f, g, K[i + j + 1] + w[j + 1]);
            Round(g, h, a, b, c, d, e, f, K[i + j + 2] + w[j + 2]);
            Round(f, g, h, a, b, c, d, e, K[i + j + 3] + w[j + 3]);
            Round(e, f, g, h, a, b, c, d, K[i + j + 4] + w[j + 4]);
            Round(d, e, f, g, h, a, b, c, K[i + j + 5] + w[j + 5]);
            Round(c, d, e, f, g, h, a, b, K[i + j + 6] + w[j + 6]);
            Round(b, c, d, e, f, g, h, a, K[i + j + 7] + w[j + 7]);
        }
    }
    // Adding the input state back makes s the chaining value for the next block.
    s[0] += a; s[1] += b; s[2] += c; s[3] += d;
    s[4] += e; s[5] += f; s[6] += g; s[7] += h;
}

} // namespace

CSHA512::CSHA512()
{
    std::memcpy(s, IV, sizeof(s));
}

CSHA512& CSHA512::Write(const unsigned char* data, size_t len)
{
    // The callback must take its blocks in address order, because each Compress starts from the s
    // left by the one before.
    md_buffer::Write<128>(buf, bytes, data, len, [this](const unsigned char* p, size_t blocks) {
        for (; blocks > 0; --blocks, p += 128) Compress(s, p);
    });
    return *this;
}

void CSHA512::Finish(unsigned char hash[OUTPUT_SIZE])
{
    // The padding must be compressed before s is read. SHA-512 pads with 0x80, zeros and a 16-byte
    // big-endian bit count up to a multiple of 128: a 3-byte message gets 1 + 108 + 16 bytes.
    md_buffer::Pad<128, 16, md_buffer::LengthOrder::BIG>(*this, bytes);
    for (int i = 0; i < 8; ++i) WriteBE64(hash + 8 * i, s[i]);
}

CSHA512& CSHA512::Reset()
{
    // The count goes back to zero together with s, as the padding depends on it.
    bytes = 0;
    std::memcpy(s, IV, sizeof(s));
    return *this;
}
