#ifndef VORN_CRYPTO_RIPEMD160_H
#define VORN_CRYPTO_RIPEMD160_H

#include <cstddef>
#include <cstdint>

/** Streaming RIPEMD-160. */
class CDigestRIPEMD160
{
private:
    uint32_t s[5];
    unsigned char buf[64];
    uint64_t bytes{0};

public:
    static constexpr size_t OUTPUT_SIZE = 20;

    CDigestRIPEMD160();
    CDigestRIPEMD160& Write(const unsigned char* data, size_t len);
    /** Writes the digest; the hasher is spent until Reset(). */
    void Finish(unsigned char hash[OUTPUT_SIZE]);
    CDigestRIPEMD160& Reset();
};

#endif // VORN_CRYPTO_RIPEMD160_H
