#ifndef VORN_CRYPTO_SIPHASH_H
#define VORN_CRYPTO_SIPHASH_H

#include <cstddef>
#include <cstdint>

/** SipHash-2-4 with a 128-bit key given as two 64-bit words (k0 first). */
class CSipHasher
{
private:
    uint64_t v[4];
    uint64_t tmp{0};
    uint8_t count{0}; // bytes written, modulo 256

public:
    CSipHasher(uint64_t k0, uint64_t k1);
    /** Absorbs a whole 64-bit word (its 8 bytes little-endian); only at an 8-byte boundary. */
    // REQUIRES: every earlier write ended at an 8-byte boundary (checked in every build).
    CSipHasher& Write(uint64_t data);
    CSipHasher& Write(const unsigned char* data, size_t size);
    /** The SipHash of everything written so far; the hasher may continue afterwards. */
    uint64_t Finish() const;
};

/** SipHash-2-4 of exactly 32 bytes, unrolled, without a hasher object. */
uint64_t SipHash32Bytes(uint64_t k0, uint64_t k1, const unsigned char* data);
/** SipHash-2-4 of 32 bytes followed by extra (4 bytes little-endian). */
uint64_t SipHash32BytesWithExtra(uint64_t k0, uint64_t k1, const unsigned char* data, uint32_t extra);

#endif // VORN_CRYPTO_SIPHASH_H
