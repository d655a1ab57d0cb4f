#ifndef VORN_CRYPTO_CHACHA20_H
#define VORN_CRYPTO_CHACHA20_H

#include <cstddef>
#include <cstdint>

/** ChaCha20 as first defined: 20 rounds, 64-bit nonce, 64-bit block counter.
 *  Every output call starts on a fresh 64-byte block. */
class CChaCha20Cipher
{
private:
    uint32_t input[16];

public:
    CChaCha20Cipher();
    CChaCha20Cipher(const unsigned char* key, size_t keylen);

    /** keylen 32 selects a 256-bit key; any other value reads a 16-byte key. Rewinds counter and nonce. */
    void LoadKey(const unsigned char* key, size_t keylen);
    void SetNonce(uint64_t nonce);
    void Seek(uint64_t block);
    void OutputKeystream(unsigned char* out, size_t bytes);
    void XorStream(const unsigned char* in, unsigned char* out, size_t bytes);
};

#endif // VORN_CRYPTO_CHACHA20_H
