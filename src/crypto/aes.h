#ifndef VORN_CRYPTO_AES_H
#define VORN_CRYPTO_AES_H

#include <cstddef>
#include <cstdint>

static constexpr int AES_BLOCKSIZE = 16;
static constexpr int AES128_KEYSIZE = 16;
static constexpr int AES192_KEYSIZE = 24;
static constexpr int AES256_KEYSIZE = 32;

/** One block or round key in bitsliced form: slice b holds bit b of every
 *  byte; byte i (row i % 4, column i / 4) sits at bit 4 * row + column. */
struct AesState {
    uint16_t slice[8];
};

/** AES key schedule (round keys in bitsliced form), wiped on destruction. */
template <int KEY_WORDS, int ROUNDS>
struct AesContext {
    static constexpr int KEY_SIZE = 4 * KEY_WORDS;
    AesState rk[ROUNDS + 1];

    AesContext() = default;
    AesContext(const AesContext&) = default;
    AesContext& operator=(const AesContext&) = default;
    ~AesContext();

    /** Expands a KEY_SIZE-byte key. */
    void Init(const unsigned char* key);
    /** Encrypts `blocks` independent 16-byte blocks (no chaining). */
    void Encrypt(unsigned char* out, const unsigned char* in, size_t blocks) const;
    /** Decrypts `blocks` independent 16-byte blocks (no chaining). */
    void Decrypt(unsigned char* out, const unsigned char* in, size_t blocks) const;
};

using Aes128Context = AesContext<4, 10>;
using Aes192Context = AesContext<6, 12>;
using Aes256Context = AesContext<8, 14>;

/** AES-256 single-block cipher. */
class CBlockAES256
{
private:
    Aes256Context ctx;

public:
    explicit CBlockAES256(const unsigned char key[AES256_KEYSIZE]);
    ~CBlockAES256();
    void Encrypt(unsigned char ciphertext[AES_BLOCKSIZE], const unsigned char plaintext[AES_BLOCKSIZE]) const;
    void Decrypt(unsigned char plaintext[AES_BLOCKSIZE], const unsigned char ciphertext[AES_BLOCKSIZE]) const;
};

/** AES-256-CBC encryption with optional PKCS#7 padding. Every call starts from the IV. */
class CCbcEncryptAES256
{
private:
    const CBlockAES256 enc;
    const bool pad;
    unsigned char iv[AES_BLOCKSIZE];

public:
    CCbcEncryptAES256(const unsigned char key[AES256_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn);
    ~CCbcEncryptAES256();
    /** Returns the bytes written to out (size + 16 room needed with padding), 0 on failure. */
    int Encrypt(const unsigned char* data, int size, unsigned char* out) const;
};

/** AES-256-CBC decryption with optional PKCS#7 padding check. Every call starts from the IV. */
class CCbcDecryptAES256
{
private:
    const CBlockAES256 dec;
    const bool pad;
    unsigned char iv[AES_BLOCKSIZE];

public:
    CCbcDecryptAES256(const unsigned char key[AES256_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn);
    ~CCbcDecryptAES256();
    /** Writes size bytes to out; returns the length without padding, 0 on failure. */
    int Decrypt(const unsigned char* data, int size, unsigned char* out) const;
};

#endif // VORN_CRYPTO_AES_H
