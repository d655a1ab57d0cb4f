#ifndef VORN_CRYPTO_SCRYPT_H
#define VORN_CRYPTO_SCRYPT_H

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>

/** Scratchpad size of ScryptCore: the 128 KiB table plus room to align it to 64 bytes. */
static constexpr size_t SCRYPT_SCRATCHPAD_SIZE = 131072 + 63;

/** HMAC-SHA256 state over OpenSSL's SHA-256: inner context, then outer context. */
struct ScryptHmacSha256Ctx {
    SHA256_CTX ictx;
    SHA256_CTX octx;
};

/** Starts an HMAC-SHA256 computation keyed with key (hashed first when longer than 64 bytes). */
void ScryptHmacSha256Init(ScryptHmacSha256Ctx* ctx, const unsigned char* key, size_t keylen);

/** PBKDF2 (RFC 8018) with HMAC-SHA256: c iterations, dkLen output bytes into buf. */
void ScryptPbkdf2(const unsigned char* passwd, size_t passwdlen, const unsigned char* salt, size_t saltlen,
                  uint64_t c, unsigned char* buf, size_t dkLen);

/** B ^= Bx, then B += Salsa20/8(B); both are 16 words. */
void Salsa20_8Mix(uint32_t B[16], const uint32_t Bx[16]);

/** scrypt(P = S = the 80 input bytes, N = 1024, r = 1, p = 1, dkLen = 32) with a
 *  caller-supplied scratchpad of at least SCRYPT_SCRATCHPAD_SIZE bytes. */
void ScryptCore(const unsigned char* input, unsigned char* output, unsigned char* scratchpad);

/** The proof-of-work hash of an 80-byte block header into 32 bytes (scratchpad on the stack). */
void ScryptHeaderHash(const unsigned char* input, unsigned char* output);

#endif // VORN_CRYPTO_SCRYPT_H
