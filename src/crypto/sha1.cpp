/*
 * Computes SHA-1 over input that arrives in pieces, folding each 64-byte chunk into five 32-bit
 * words. Write lets md_buffer collect partial chunks and call back with whole ones; Finish pads
 * through the same object and then emits the state, so Reset must come before a new message.
 */
#include <crypto/sha1.h>

#include <crypto/common.h>
#include <crypto/md_buffer.h>

#include <cstring>

namespace {

constexpr uint32_t IV[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Compress(uint32_t* s, const unsigned char* chunk)
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = ReadBE32(chunk + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            // Takes the bit of c where b is 1 and of d where b is 0.
            f = d ^ (b & (c ^ d));
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (d & (b | c));
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e;
}

} // namespace

CDigestSHA1::CDigestSHA1()
{
    std::memcpy(s, IV, sizeof(s));
}

CDigestSHA1& CDigestSHA1::Write(const unsigned char* data, size_t len)
{
    md_buffer::Write<64>(buf, bytes, data, len, [this](const unsigned char* p, size_t blocks) {
        for (; blocks > 0; --blocks, p += 64) Compress(s, p);
    });
    return *this;
}

void CDigestSHA1::Finish(unsigned char hash[OUTPUT_SIZE])
{
    // Padding must run before the loop, because it still changes s.
    md_buffer::Pad<64, 8, md_buffer::LengthOrder::BIG>(*this, bytes);
    for (int i = 0; i < 5; ++i) WriteBE32(hash + 4 * i, s[i]);
}

CDigestSHA1& CDigestSHA1::Reset()
{
    // buf keeps its old content; the zero count marks it as empty.
    bytes = 0;
    std::memcpy(s, IV, sizeof(s));
    return *this;
}
