/*
 * Binds the shared HMAC steps to SHA-512, whose input block is 128 bytes.
 */
#include <crypto/hmac_sha512.h>

#include <crypto/hmac_common.h>

CMacSHA512::CMacSHA512(const unsigned char* key, size_t keylen)
{
    hmac_common::Init<CSHA512, 128>(outer, inner, key, keylen);
}

void CMacSHA512::Finish(unsigned char hash[OUTPUT_SIZE])
{
    hmac_common::Finish(outer, inner, hash);
}
