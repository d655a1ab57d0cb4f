// Constant-time AES: every block and round key is kept in bitsliced form, the
// S-box is computed as a Boolean circuit (GF(2^8) inversion by a fixed chain
// of multiplications, then the affine map), and nothing indexes memory or
// branches on key or data.

#include <crypto/aes.h>

#include <support/cleanse.h>

#include <cstring>

namespace {

constexpr uint16_t Rot16(uint16_t x, int n) { return uint16_t((x >> n) | (x << (16 - n))); }

void LoadBytes(AesState& s, const unsigned char* in)
{
    std::memset(s.slice, 0, sizeof(s.slice));
    for (int i = 0; i < 16; ++i) {
        const int pos = 4 * (i % 4) + i / 4;
        for (int b = 0; b < 8; ++b) s.slice[b] |= uint16_t(((in[i] >> b) & 1) << pos);
    }
}

void SaveBytes(unsigned char* out, const AesState& s)
{
    for (int i = 0; i < 16; ++i) {
        const int pos = 4 * (i % 4) + i / 4;
        unsigned char v = 0;
        for (int b = 0; b < 8; ++b) v |= (unsigned char)(((s.slice[b] >> pos) & 1) << b);
        out[i] = v;
    }
}

/** Product in GF(2^8) mod x^8+x^4+x^3+x+1 of 16 byte pairs at once. */
void GfMul(uint16_t* r, const uint16_t* a, const uint16_t* b)
{
    uint16_t t[15] = {0};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) t[i + j] ^= uint16_t(a[i] & b[j]);
    }
    // x^8 = x^4 + x^3 + x + 1
    for (int k = 14; k >= 8; --k) {
        t[k - 8] ^= t[k];
        t[k - 7] ^= t[k];
        t[k - 5] ^= t[k];
        t[k - 4] ^= t[k];
    }
    for (int i = 0; i < 8; ++i) r[i] = t[i];
}

/** x^254 (the inverse, with 0 mapped to 0) of every byte. */
void GfInvert(uint16_t* s)
{
    uint16_t x2[8], x3[8], x12[8], x15[8], t[8];
    GfMul(x2, s, s);
    GfMul(x3, x2, s);
    GfMul(t, x3, x3);   // x^6
    GfMul(x12, t, t);   // x^12
    GfMul(x15, x12, x3);
    GfMul(t, x15, x15); // x^30
    GfMul(t, t, t);     // x^60
    GfMul(t, t, t);     // x^120
    GfMul(t, t, t);     // x^240
    GfMul(t, t, x12);   // x^252
    GfMul(s, t, x2);    // x^254
}

/** The S-box (or with inverse set, its inverse) on all 16 bytes. */
void SubBytes(AesState& st, bool inverse)
{
    uint16_t* s = st.slice;
    if (!inverse) {
        GfInvert(s);
        uint16_t r[8];
        for (int i = 0; i < 8; ++i) {
            r[i] = uint16_t(s[i] ^ s[(i + 4) & 7] ^ s[(i + 5) & 7] ^ s[(i + 6) & 7] ^ s[(i + 7) & 7]);
        }
        // + 0x63
        r[0] = uint16_t(~r[0]);
        r[1] = uint16_t(~r[1]);
        r[5] = uint16_t(~r[5]);
        r[6] = uint16_t(~r[6]);
        std::memcpy(s, r, sizeof(r));
    } else {
        uint16_t r[8];
        for (int i = 0; i < 8; ++i) r[i] = uint16_t(s[(i + 2) & 7] ^ s[(i + 5) & 7] ^ s[(i + 7) & 7]);
        // + 0x05
        r[0] = uint16_t(~r[0]);
        r[2] = uint16_t(~r[2]);
        std::memcpy(s, r, sizeof(r));
        GfInvert(s);
    }
}

/** Row r (bits 4r..4r+3) rotates by r columns: left for ShiftRows, right for the inverse. */
void ShiftRows(AesState& s, bool inverse)
{
    for (uint16_t& v : s.slice) {
        uint16_t out = uint16_t(v & 0x000F);
        for (int r = 1; r < 4; ++r) {
            const unsigned n = (v >> (4 * r)) & 0xF;
            const int k = inverse ? 4 - r : r;
            const unsigned rot = ((n >> k) | (n << (4 - k))) & 0xF;
            out = uint16_t(out | (rot << (4 * r)));
        }
        v = out;
    }
}

/** Multiplies every byte by x (renaming slices, feeding slice 7 back per 0x11b). */
void XTime(uint16_t* t)
{
    const uint16_t top = t[7];
    for (int b = 7; b > 0; --b) t[b] = t[b - 1];
    t[0] = top;
    t[1] ^= top;
    t[3] ^= top;
    t[4] ^= top;
}

void MixColumns(AesState& st, bool inverse)
{
    uint16_t* s = st.slice;
    if (inverse) {
        // InvMixColumns = MixColumns after adding x^2 * (a[r] + a[r+2]) to each byte.
        uint16_t w[8];
        for (int b = 0; b < 8; ++b) w[b] = uint16_t(s[b] ^ Rot16(s[b], 8));
        XTime(w);
        XTime(w);
        for (int b = 0; b < 8; ++b) s[b] ^= w[b];
    }
    // out[r] = x * (a[r] + a[r+1]) + a[r+1] + a[r+2] + a[r+3]; a row step is 4 bit positions.
    uint16_t t[8];
    for (int b = 0; b < 8; ++b) t[b] = uint16_t(s[b] ^ Rot16(s[b], 4));
    XTime(t);
    for (int b = 0; b < 8; ++b) s[b] = uint16_t(t[b] ^ Rot16(s[b], 4) ^ Rot16(s[b], 8) ^ Rot16(s[b], 12));
}

void AddRoundKey(AesState& s, const AesState& k)
{
    for (int b = 0; b < 8; ++b) s.slice[b] ^= k.slice[b];
}

/** S-box of the four bytes of a word, through the same circuit. */
uint32_t SubWord(uint32_t w)
{
    unsigned char bytes[16] = {0};
    for (int i = 0; i < 4; ++i) bytes[i] = (unsigned char)(w >> (8 * i));
    AesState s;
    LoadBytes(s, bytes);
    SubBytes(s, false);
    SaveBytes(bytes, s);
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) r |= uint32_t(bytes[i]) << (8 * i);
    memory_cleanse(bytes, sizeof(bytes));
    memory_cleanse(&s, sizeof(s));
    return r;
}

} // namespace

template <int KEY_WORDS, int ROUNDS>
AesContext<KEY_WORDS, ROUNDS>::~AesContext()
{
    memory_cleanse(rk, sizeof(rk));
}

template <int KEY_WORDS, int ROUNDS>
void AesContext<KEY_WORDS, ROUNDS>::Init(const unsigned char* key)
{
    // Words hold bytes little-endian: byte r of a word is row r of its column.
    constexpr int TOTAL = 4 * (ROUNDS + 1);
    uint32_t w[TOTAL];
    for (int i = 0; i < KEY_WORDS; ++i) {
        w[i] = uint32_t(key[4 * i]) | uint32_t(key[4 * i + 1]) << 8 | uint32_t(key[4 * i + 2]) << 16 |
               uint32_t(key[4 * i + 3]) << 24;
    }
    unsigned rcon = 1;
    for (int i = KEY_WORDS; i < TOTAL; ++i) {
        uint32_t t = w[i - 1];
        if (i % KEY_WORDS == 0) {
            t = SubWord((t >> 8) | (t << 24)) ^ rcon;
            rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11b);
        } else if (KEY_WORDS > 6 && i % KEY_WORDS == 4) {
            t = SubWord(t);
        }
        w[i] = w[i - KEY_WORDS] ^ t;
    }
    std::memset(rk, 0, sizeof(rk));
    for (int r = 0; r <= ROUNDS; ++r) {
        unsigned char block[16];
        for (int c = 0; c < 4; ++c) {
            for (int row = 0; row < 4; ++row) block[4 * c + row] = (unsigned char)(w[4 * r + c] >> (8 * row));
        }
        LoadBytes(rk[r], block);
        memory_cleanse(block, sizeof(block));
    }
    memory_cleanse(w, sizeof(w));
}

template <int KEY_WORDS, int ROUNDS>
void AesContext<KEY_WORDS, ROUNDS>::Encrypt(unsigned char* out, const unsigned char* in, size_t blocks) const
{
    while (blocks--) {
        AesState s;
        LoadBytes(s, in);
        AddRoundKey(s, rk[0]);
        for (int r = 1; r < ROUNDS; ++r) {
            SubBytes(s, false);
            ShiftRows(s, false);
            MixColumns(s, false);
            AddRoundKey(s, rk[r]);
        }
        SubBytes(s, false);
        ShiftRows(s, false);
        AddRoundKey(s, rk[ROUNDS]);
        SaveBytes(out, s);
        memory_cleanse(&s, sizeof(s));
        in += 16;
        out += 16;
    }
}

template <int KEY_WORDS, int ROUNDS>
void AesContext<KEY_WORDS, ROUNDS>::Decrypt(unsigned char* out, const unsigned char* in, size_t blocks) const
{
    while (blocks--) {
        AesState s;
        LoadBytes(s, in);
        AddRoundKey(s, rk[ROUNDS]);
        for (int r = ROUNDS - 1; r > 0; --r) {
            ShiftRows(s, true);
            SubBytes(s, true);
            AddRoundKey(s, rk[r]);
            MixColumns(s, true);
        }
        ShiftRows(s, true);
        SubBytes(s, true);
        AddRoundKey(s, rk[0]);
        SaveBytes(out, s);
        memory_cleanse(&s, sizeof(s));
        in += 16;
        out += 16;
    }
}

template struct AesContext<4, 10>;
template struct AesContext<6, 12>;
template struct AesContext<8, 14>;

CBlockAES256::CBlockAES256(const unsigned char key[AES256_KEYSIZE])
{
    ctx.Init(key);
}

CBlockAES256::~CBlockAES256() = default; // the context wipes its round keys

void CBlockAES256::Encrypt(unsigned char ciphertext[AES_BLOCKSIZE], const unsigned char plaintext[AES_BLOCKSIZE]) const
{
    ctx.Encrypt(ciphertext, plaintext, 1);
}

void CBlockAES256::Decrypt(unsigned char plaintext[AES_BLOCKSIZE], const unsigned char ciphertext[AES_BLOCKSIZE]) const
{
    ctx.Decrypt(plaintext, ciphertext, 1);
}

CCbcEncryptAES256::CCbcEncryptAES256(const unsigned char key[AES256_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn)
    : enc(key), pad(padIn)
{
    std::memcpy(iv, ivIn, AES_BLOCKSIZE);
}

CCbcEncryptAES256::~CCbcEncryptAES256()
{
    memory_cleanse(iv, sizeof(iv));
}

int CCbcEncryptAES256::Encrypt(const unsigned char* data, int size, unsigned char* out) const
{
    if (!data || !out || size <= 0) return 0;
    const int r = size % AES_BLOCKSIZE;
    if (!pad && r != 0) return 0;

    unsigned char mixed[AES_BLOCKSIZE];
    std::memcpy(mixed, iv, AES_BLOCKSIZE);
    int written = 0;
    while (written + AES_BLOCKSIZE <= size) {
        for (int i = 0; i < AES_BLOCKSIZE; ++i) mixed[i] ^= data[written + i];
        enc.Encrypt(out + written, mixed);
        std::memcpy(mixed, out + written, AES_BLOCKSIZE);
        written += AES_BLOCKSIZE;
    }
    if (pad) {
        for (int i = 0; i < r; ++i) mixed[i] ^= data[written + i];
        for (int i = r; i < AES_BLOCKSIZE; ++i) mixed[i] ^= (unsigned char)(AES_BLOCKSIZE - r);
        enc.Encrypt(out + written, mixed);
        written += AES_BLOCKSIZE;
    }
    memory_cleanse(mixed, sizeof(mixed));
    return written;
}

CCbcDecryptAES256::CCbcDecryptAES256(const unsigned char key[AES256_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn)
    : dec(key), pad(padIn)
{
    std::memcpy(iv, ivIn, AES_BLOCKSIZE);
}

CCbcDecryptAES256::~CCbcDecryptAES256()
{
    memory_cleanse(iv, sizeof(iv));
}

int CCbcDecryptAES256::Decrypt(const unsigned char* data, int size, unsigned char* out) const
{
    if (!data || !out || size <= 0 || size % AES_BLOCKSIZE != 0) return 0;

    const unsigned char* prev = iv;
    for (int written = 0; written < size; written += AES_BLOCKSIZE) {
        dec.Decrypt(out + written, data + written);
        for (int i = 0; i < AES_BLOCKSIZE; ++i) out[written + i] ^= prev[i];
        prev = data + written;
    }
    if (!pad) return size;

    // Padding check in constant time over the whole last block.
    const unsigned char* last = out + size - AES_BLOCKSIZE;
    unsigned p = last[AES_BLOCKSIZE - 1];
    unsigned fail = ((p - 1u) >> 31) | ((16u - p) >> 31); // p == 0 or p > 16
    p &= fail - 1u;                                      // counts as 0 on failure
    for (unsigned i = 1; i <= unsigned(AES_BLOCKSIZE); ++i) {
        const unsigned in_pad = ((16u - p) - i) >> 31;  // i > 16 - p
        const unsigned differs = ((last[i - 1] ^ p) + 0xFFu) >> 8 & 1u;
        fail |= in_pad & differs;
    }
    return int(size - int(p)) & -int(fail ^ 1u);
}
