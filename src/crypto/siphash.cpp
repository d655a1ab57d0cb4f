/*
 * Computes SipHash-2-4, either incrementally through CSipHasher or in one call for 32 or 36 bytes.
 * Message words go through Compress, and Final mixes in the last word and folds the state to 64
 * bits. Between calls the hasher keeps the bytes of an unfinished word in tmp and the length
 * modulo 256 in count.
 */
#include <crypto/siphash.h>

#include <crypto/common.h>

#include <cstdio>
#include <cstdlib>

namespace {

inline uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
    v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
}

inline void Compress(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, uint64_t m)
{
    // The word enters v3 before the two rounds and v0 after them.
    v3 ^= m;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    v0 ^= m;
}

// The state is taken by value, so Finish can be const and the hasher can go on absorbing.
inline uint64_t Final(uint64_t v0, uint64_t v1, uint64_t v2, uint64_t v3, uint64_t last)
{
    Compress(v0, v1, v2, v3, last);
    v2 ^= 0xFF;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

constexpr uint64_t C0 = 0x736f6d6570736575ULL;
constexpr uint64_t C1 = 0x646f72616e646f6dULL;
constexpr uint64_t C2 = 0x6c7967656e657261ULL;
constexpr uint64_t C3 = 0x7465646279746573ULL;

} // namespace

CSipHasher::CSipHasher(uint64_t k0, uint64_t k1)
{
    v[0] = C0 ^ k0;
    v[1] = C1 ^ k1;
    v[2] = C2 ^ k0;
    v[3] = C3 ^ k1;
}

CSipHasher& CSipHasher::Write(uint64_t data)
{
    // At a boundary tmp is zero, so the word can be compressed directly without merging pending
    // bytes.
    if (count % 8 != 0) {
        std::fprintf(stderr, "%s:%d: %s: Assertion `count %% 8 == 0' failed.\n", __FILE__, __LINE__, __func__);
        std::abort();
    }
    Compress(v[0], v[1], v[2], v[3], data);
    count += 8;
    return *this;
}

CSipHasher& CSipHasher::Write(const unsigned char* data, size_t size)
{
    uint64_t v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
    uint64_t t = tmp;
    uint8_t c = count;
    // Bytes one at a time up to a word boundary, then whole words, then the rest.
    while (size > 0 && c % 8 != 0) {
        // Bytes fill the word from the low end: with c = 5 the next one is shifted by 40.
        t |= uint64_t(*data++) << (8 * (c % 8));
        ++c;
        --size;
        if (c % 8 == 0) {
            Compress(v0, v1, v2, v3, t);
            t = 0;
        }
    }
    // If 8 or more bytes remain, the loop above ended on a boundary, so t is 0 and no pending
    // bytes are skipped.
    while (size >= 8) {
        Compress(v0, v1, v2, v3, ReadLE64(data));
        data += 8;
        size -= 8;
        // The count may wrap at 256, which is a multiple of 8, so c % 8 stays right.
        c += 8;
    }
    while (size > 0) {
        t |= uint64_t(*data++) << (8 * (c % 8));
        ++c;
        --size;
    }
    v[0] = v0; v[1] = v1; v[2] = v2; v[3] = v3;
    tmp = t;
    count = c;
    return *this;
}

uint64_t CSipHasher::Finish() const
{
    // At most 7 pending bytes use the low 56 bits, leaving the top byte for the length. After 300
    // bytes it holds 44, with 4 bytes pending.
    return Final(v[0], v[1], v[2], v[3], tmp | (uint64_t(count) << 56));
}

namespace {

inline uint64_t Sip32(uint64_t k0, uint64_t k1, const unsigned char* p, uint64_t last)
{
    uint64_t v0 = C0 ^ k0, v1 = C1 ^ k1, v2 = C2 ^ k0, v3 = C3 ^ k1;
    Compress(v0, v1, v2, v3, ReadLE64(p));
    Compress(v0, v1, v2, v3, ReadLE64(p + 8));
    Compress(v0, v1, v2, v3, ReadLE64(p + 16));
    Compress(v0, v1, v2, v3, ReadLE64(p + 24));
    return Final(v0, v1, v2, v3, last);
}

} // namespace

uint64_t SipHash32Bytes(uint64_t k0, uint64_t k1, const unsigned char* data)
{
    // 32 bytes are four whole words, so the final word carries just the length.
    return Sip32(k0, k1, data, uint64_t{32} << 56);
}

uint64_t SipHash32BytesWithExtra(uint64_t k0, uint64_t k1, const unsigned char* data, uint32_t extra)
{
    // The length is 32 + 4, and extra fills the low four bytes as if written little-endian after
    // data.
    return Sip32(k0, k1, data, (uint64_t{36} << 56) | extra);
}
