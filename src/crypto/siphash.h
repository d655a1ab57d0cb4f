#ifndef VORN_CRYPTO_SIPHASH_H
#define VORN_CRYPTO_SIPHASH_H

#include <cstddef>
#include <cstdint>

class uint256;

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

/** SipHash-2-4 of the 32 bytes of val. */
uint64_t SipHash256(uint64_t k0, uint64_t k1, const uint256& val);
/** SipHash-2-4 of the 32 bytes of val followed by extra (4 bytes little-endian). */
uint64_t SipHash256WithExtra(uint64_t k0, uint64_t k1, const uint256& val, uint32_t extra);

#endif // VORN_CRYPTO_SIPHASH_H
