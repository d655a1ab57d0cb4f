#ifndef VORN_CRYPTO_BLAKE3_HASHER_H
#define VORN_CRYPTO_BLAKE3_HASHER_H

#include <blake3.h>

#include <cstddef>
#include <cstdint>

/** BLAKE3 in plain hashing mode (no key, no key derivation), 32-byte output. */
class CBlake3Hasher
{
private:
    blake3_hasher m_hasher;

public:
    static constexpr size_t OUTPUT_SIZE = 32;

    CBlake3Hasher();
    CBlake3Hasher& Write(const unsigned char* data, size_t len);
    /** Writes the 32-byte digest; the hasher may keep absorbing afterwards. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]) const;
    CBlake3Hasher& Reset();
};

/** One-call BLAKE3 of len bytes (len may be 0) into 32 bytes. */
void Blake3Digest32(const unsigned char* data, size_t len, unsigned char hash[CBlake3Hasher::OUTPUT_SIZE]);

#endif // VORN_CRYPTO_BLAKE3_HASHER_H
