/*
 * Binds the shared HMAC steps to SHA-256, whose input block is 64 bytes.
 */
#include <crypto/hmac_sha256.h>

#include <crypto/hmac_common.h>

CMacSHA256::CMacSHA256(const unsigned char* key, size_t keylen)
{
    hmac_common::Init<CDigestSHA256, 64>(outer, inner, key, keylen);
}

void CMacSHA256::Finish(unsigned char hash[OUTPUT_SIZE])
{
    hmac_common::Finish(outer, inner, hash);
}
