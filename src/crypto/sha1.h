#ifndef VORN_CRYPTO_SHA1_H
#define VORN_CRYPTO_SHA1_H

#include <cstddef>
#include <cstdint>

/** Streaming SHA-1 (FIPS 180-4); only for the script opcode, not for security. */
class CDigestSHA1
{
private:
    uint32_t s[5];
    unsigned char buf[64];
    uint64_t bytes{0};

public:
    static constexpr size_t OUTPUT_SIZE = 20;

    CDigestSHA1();
    CDigestSHA1& Write(const unsigned char* data, size_t len);
    /** Writes the digest; the hasher is spent until Reset(). */
    void Finish(unsigned char hash[OUTPUT_SIZE]);
    CDigestSHA1& Reset();
};

#endif // VORN_CRYPTO_SHA1_H
