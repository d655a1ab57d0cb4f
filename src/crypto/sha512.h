#ifndef VORN_CRYPTO_SHA512_H
#define VORN_CRYPTO_SHA512_H

#include <cstddef>
#include <cstdint>

/** Streaming SHA-512 (FIPS 180-4). */
class CSHA512
{
private:
    uint64_t s[8];
    unsigned char buf[128];
    uint64_t bytes{0};

public:
    static constexpr size_t OUTPUT_SIZE = 64;

    CSHA512();
    CSHA512& Write(const unsigned char* data, size_t len);
    /** Writes the digest; the hasher is spent until Reset(). */
    void Finish(unsigned char hash[OUTPUT_SIZE]);
    CSHA512& Reset();
    /** Bytes written so far. */
    uint64_t Size() const { return bytes; }
};

#endif // VORN_CRYPTO_SHA512_H
