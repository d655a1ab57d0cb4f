/*
 * Produces the ChaCha20 keystream, raw or xored onto data, from a 16-word state: constants in
 * words 0-3, key in 4-11, block counter in 12-13, nonce in 14-15. LoadKey rewrites the whole
 * state, so SetNonce and Seek have to come after it. The block functions advance the counter
 * inside that state, which is how successive output calls continue the same stream.
 */
#include <crypto/chacha20.h>

#include <crypto/common.h>

#include <cstring>

namespace {

//! Four 32-bit words side by side: word i of four blocks.
typedef uint32_t Lanes __attribute__((vector_size(16)));

// Works on one word or on four lanes alike; c must stay within 1 to 31, since a shift by 32 is
// undefined.
template <typename T>
inline T Rotl(T v, int c) { return (v << c) | (v >> (32 - c)); }

template <typename T>
inline void QuarterRound(T& a, T& b, T& c, T& d)
{
    a += b; d = Rotl(d ^ a, 16);
    c += d; b = Rotl(b ^ c, 12);
    a += b; d = Rotl(d ^ a, 8);
    c += d; b = Rotl(b ^ c, 7);
}

template <typename T>
void TwentyRounds(T (&x)[16])
{
    for (int i = 0; i < 10; ++i) {
        QuarterRound(x[0], x[4], x[8], x[12]);
        QuarterRound(x[1], x[5], x[9], x[13]);
        QuarterRound(x[2], x[6], x[10], x[14]);
        QuarterRound(x[3], x[7], x[11], x[15]);
        // The first four calls mix the columns of the 4x4 state and these four its diagonals, so
        // one pass is two rounds.
        QuarterRound(x[0], x[5], x[10], x[15]);
        QuarterRound(x[1], x[6], x[11], x[12]);
        QuarterRound(x[2], x[7], x[8], x[13]);
        QuarterRound(x[3], x[4], x[9], x[14]);
    }
}

/** One 64-byte keystream block of `in`, then advances the 64-bit counter. */
void Block(uint32_t* in, unsigned char* out)
{
    uint32_t x[16];
    std::memcpy(x, in, sizeof(x));
    TwentyRounds(x);
    // The starting words are added back in, so the counter may only advance after this loop.
    for (int i = 0; i < 16; ++i) WriteLE32(out + 4 * i, x[i] + in[i]);
    if (++in[12] == 0) ++in[13];
}

/** Four consecutive 64-byte blocks of `in` side by side (lane k: counter + k), then advances the counter by four. */
void FourBlocks(uint32_t* in, unsigned char* out)
{
    Lanes start[16];
    for (int i = 0; i < 16; ++i) start[i] = Lanes{in[i], in[i], in[i], in[i]};
    const Lanes low = start[12] + Lanes{0, 1, 2, 3};
    // A wrapped lane compares as all ones, and & 1 turns that into a carry: from 0xffffffff the
    // lanes are ffffffff, 0, 1, 2, and lanes 1 to 3 carry.
    start[13] += (low < start[12]) & 1;
    start[12] = low;
    Lanes x[16];
    for (int i = 0; i < 16; ++i) x[i] = start[i];
    TwentyRounds(x);
    for (int lane = 0; lane < 4; ++lane) {
        for (int i = 0; i < 16; ++i) WriteLE32(out + 64 * lane + 4 * i, x[i][lane] + start[i][lane]);
    }
    const uint32_t before = in[12];
    in[12] += 4;
    if (in[12] < before) ++in[13];
}

const unsigned char SIGMA[] = "expand 32-byte k";
const unsigned char TAU[] = "expand 16-byte k";

} // namespace

CChaCha20Cipher::CChaCha20Cipher()
{
    std::memset(input, 0, sizeof(input));
}

CChaCha20Cipher::CChaCha20Cipher(const unsigned char* key, size_t keylen) : CChaCha20Cipher()
{
    LoadKey(key, keylen);
}

void CChaCha20Cipher::LoadKey(const unsigned char* k, size_t keylen)
{
    const unsigned char* constants = keylen == 32 ? SIGMA : TAU;
    for (int i = 0; i < 4; ++i) input[i] = ReadLE32(constants + 4 * i);
    for (int i = 0; i < 4; ++i) input[4 + i] = ReadLE32(k + 4 * i);
    // A 16-byte key is used twice, filling words 4-7 and 8-11 alike.
    const unsigned char* second = keylen == 32 ? k + 16 : k;
    for (int i = 0; i < 4; ++i) input[8 + i] = ReadLE32(second + 4 * i);
    input[12] = input[13] = input[14] = input[15] = 0;
}

void CChaCha20Cipher::SetNonce(uint64_t nonce)
{
    input[14] = uint32_t(nonce);
    input[15] = uint32_t(nonce >> 32);
}

void CChaCha20Cipher::Seek(uint64_t block)
{
    input[12] = uint32_t(block);
    input[13] = uint32_t(block >> 32);
}

void CChaCha20Cipher::OutputKeystream(unsigned char* out, size_t bytes)
{
    while (bytes >= 256) {
        FourBlocks(input, out);
        out += 256;
        bytes -= 256;
    }
    while (bytes >= 64) {
        Block(input, out);
        out += 64;
        bytes -= 64;
    }
    if (bytes > 0) {
        // The unused tail is dropped though the counter moves a full block: 100 bytes consume two
        // blocks.
        unsigned char tmp[64];
        Block(input, tmp);
        std::memcpy(out, tmp, bytes);
    }
}

void CChaCha20Cipher::XorStream(const unsigned char* in, unsigned char* out, size_t bytes)
{
    unsigned char ks[64];
    while (bytes >= 64) {
        Block(input, ks);
        for (int i = 0; i < 64; ++i) out[i] = in[i] ^ ks[i];
        in += 64;
        out += 64;
        bytes -= 64;
    }
    if (bytes > 0) {
        // The zero fill gives the full 64-byte xor below defined bytes to read past the input's
        // end.
        unsigned char tmp[64] = {0};
        std::memcpy(tmp, in, bytes);
        Block(input, ks);
        for (int i = 0; i < 64; ++i) tmp[i] ^= ks[i];
        std::memcpy(out, tmp, bytes);
    }
}
