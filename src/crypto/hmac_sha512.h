/*
 * Computes a keyed SHA-512 tag over a streamed message with two running hashes.
 */
#ifndef VORN_CRYPTO_HMAC_SHA512_H
#define VORN_CRYPTO_HMAC_SHA512_H

#include <crypto/sha512.h>

#include <cstddef>
#include <cstdint>

/** HMAC-SHA512 (RFC 2104). Built with its key, fed, finished once. */
class CMacSHA512
{
private:
    // Holds only the keyed 0x5c block until Finish adds the inner digest.
    CSHA512 outer;
    CSHA512 inner;

public:
    static constexpr size_t OUTPUT_SIZE = 64;

    CMacSHA512(const unsigned char* key, size_t keylen);
    CMacSHA512& Write(const unsigned char* data, size_t len)
    {
        inner.Write(data, len);
        return *this;
    }
    void Finish(unsigned char hash[OUTPUT_SIZE]);
};

#endif // VORN_CRYPTO_HMAC_SHA512_H
