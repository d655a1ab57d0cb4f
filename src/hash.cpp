/*
 * Computes a seeded 32-bit MurmurHash3, the BIP32 HMAC step and two SHA-256 helpers. The functions
 * share no state and never call one another. Results come back by value, except the 64-byte HMAC,
 * which fills the caller's buffer.
 */
#include <hash.h>

#include <crypto/common.h>
#include <crypto/hmac_sha512.h>

namespace {

// r must stay within 1 to 31, since 0 would shift right by 32, which is undefined.
inline uint32_t Rotl32(uint32_t x, int8_t r) { return (x << r) | (x >> (32 - r)); }

} // namespace

uint32_t Murmur3Hash32(uint32_t nHashSeed, Span<const unsigned char> vDataToHash)
{
    uint32_t h1 = nHashSeed;
    const uint32_t c1 = 0xcc9e2d51;
    const uint32_t c2 = 0x1b873593;

    const size_t nblocks = vDataToHash.size() / 4;
    for (size_t i = 0; i < nblocks; ++i) {
        uint32_t k1 = ReadLE32(vDataToHash.data() + 4 * i);
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64;
    }

    const unsigned char* tail = vDataToHash.data() + nblocks * 4;
    uint32_t k1 = 0;
    // Mixes in the 1 to 3 bytes after the last whole block: 7 bytes give one block, then enter at
    // case 3 with tail at offset 4.
    switch (vDataToHash.size() & 3) {
    case 3:
        k1 ^= uint32_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= uint32_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    h1 ^= uint32_t(vDataToHash.size());
    h1 ^= h1 >> 16;
    h1 *= 0x85ebca6b;
    h1 ^= h1 >> 13;
    h1 *= 0xc2b2ae35;
    h1 ^= h1 >> 16;
    return h1;
}

void Bip32ChildHash(const uint256& chainCode, uint32_t nChild, unsigned char header, const unsigned char data[32],
                    unsigned char output[64])
{
    unsigned char num[4];
    WriteBE32(num, nChild);
    CMacSHA512(chainCode.begin(), chainCode.size()).Write(&header, 1).Write(data, 32).Write(num, 4).Finish(output);
}

uint256 Sha256OfHash(const uint256& input)
{
    uint256 result;
    CDigestSHA256().Write(input.begin(), 32).Finish(result.begin());
    return result;
}

CHashWriter MakeTaggedHashWriter(const std::string& tag)
{
    CHashWriter writer(STREAM_TYPE_HASH, 0);
    uint256 taghash;
    CDigestSHA256().Write(reinterpret_cast<const unsigned char*>(tag.data()), tag.size()).Finish(taghash.begin());
    // Two 32-byte digests fill exactly one 64-byte SHA-256 block, so a copied writer starts with
    // the tag already compressed.
    writer << taghash << taghash;
    return writer;
}
