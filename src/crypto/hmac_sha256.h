/*
 * Computes a keyed SHA-256 tag over a streamed message with two running hashes.
 */
#ifndef VORN_CRYPTO_HMAC_SHA256_H
#define VORN_CRYPTO_HMAC_SHA256_H

#include <crypto/sha256.h>

#include <cstddef>
#include <cstdint>

/** HMAC-SHA256 (RFC 2104). Built with its key, fed, finished once. */
class CMacSHA256
{
private:
    // Holds only the keyed 0x5c block until Finish adds the inner digest.
    CDigestSHA256 outer;
    CDigestSHA256 inner;

public:
    static constexpr size_t OUTPUT_SIZE = 32;

    CMacSHA256(const unsigned char* key, size_t keylen);
    CMacSHA256& Write(const unsigned char* data, size_t len)
    {
        inner.Write(data, len);
        return *this;
    }
    void Finish(unsigned char hash[OUTPUT_SIZE]);
};

#endif // VORN_CRYPTO_HMAC_SHA256_H
