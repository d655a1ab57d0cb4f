/*
 * Computes RIPEMD-160 over a message fed in pieces. Write passes whole 64-byte blocks to Compress,
 * which folds each into the five-word state through two parallel lines of 80 steps, and keeps the
 * remainder in buf. Finish pads by calling Write again, so it alters the state before emitting it
 * in little-endian order; Reset restores the starting state.
 */
#include <crypto/ripemd160.h>

#include <crypto/common.h>
#include <crypto/md_buffer.h>

#include <cstring>

namespace {

constexpr uint32_t IV[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// Message word order and rotation amounts of the left and right lines.
constexpr uint8_t RL[80] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13};
constexpr uint8_t RR[80] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11};
constexpr uint8_t SL[80] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6};
constexpr uint8_t SR[80] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11};
constexpr uint32_t KL[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t KR[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The round function for group j of 16 steps; the left line takes j upwards from 0 to 4, the right
// line downwards.
inline uint32_t F(int j, uint32_t x, uint32_t y, uint32_t z)
{
    switch (j) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
    }
}

void Compress(uint32_t* s, const unsigned char* chunk)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadLE32(chunk + 4 * i);
    uint32_t al = s[0], bl = s[1], cl = s[2], dl = s[3], el = s[4];
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int g = 0; g < 5; ++g) {
        for (int i = 16 * g; i < 16 * g + 16; ++i) {
            // t is built from the old al to el, so it must be computed before the registers shift
            // along.
            uint32_t t = Rotl(al + F(g, bl, cl, dl) + x[RL[i]] + KL[g], SL[i]) + el;
            al = el; el = dl; dl = Rotl(cl, 10); cl = bl; bl = t;
            t = Rotl(ar + F(4 - g, br, cr, dr) + x[RR[i]] + KR[g], SR[i]) + er;
            ar = er; er = dr; dr = Rotl(cr, 10); cr = br; br = t;
        }
    }
    // Each new word sums an old state word and one register from each line, shifted by one place.
    // The old s[0] is still needed for s[4], so its replacement waits in t.
    const uint32_t t = s[1] + cl + dr;
    s[1] = s[2] + dl + er;
    s[2] = s[3] + el + ar;
    s[3] = s[4] + al + br;
    s[4] = s[0] + bl + cr;
    s[0] = t;
}

} // namespace

CDigestRIPEMD160::CDigestRIPEMD160()
{
    std::memcpy(s, IV, sizeof(s));
}

CDigestRIPEMD160& CDigestRIPEMD160::Write(const unsigned char* data, size_t len)
{
    md_buffer::Write<64>(buf, bytes, data, len, [this](const unsigned char* p, size_t blocks) {
        for (; blocks > 0; --blocks, p += 64) Compress(s, p);
    });
    return *this;
}

void CDigestRIPEMD160::Finish(unsigned char hash[OUTPUT_SIZE])
{
    // The pad ends 8 bytes short of a block: after 3 bytes it is 53 long (3 + 53 + 8 = 64), after
    // 56 bytes it is 64 long and a second block follows. bytes is passed by value, so the length
    // stays that of the message while Write counts on.
    md_buffer::Pad<64, 8, md_buffer::LengthOrder::LITTLE>(*this, bytes);
    for (int i = 0; i < 5; ++i) WriteLE32(hash + 4 * i, s[i]);
}

CDigestRIPEMD160& CDigestRIPEMD160::Reset()
{
    // With bytes at 0 nothing in buf counts as filled, so buf needs no clearing.
    bytes = 0;
    std::memcpy(s, IV, sizeof(s));
    return *this;
}
