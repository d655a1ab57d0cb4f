#ifndef VORN_CRYPTO_SHA256_CONSTANTS_H
#define VORN_CRYPTO_SHA256_CONSTANTS_H

// Constants shared by the SHA-256 routines (internal to src/crypto).

#include <cstdint>

// Internal linkage: this header is included by units built for different
// instruction sets, so nothing here may become a shared inline symbol.
namespace {
namespace sha256_constants {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t IV[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr uint32_t sigma0(uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
constexpr uint32_t sigma1(uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

/** A 64-word schedule; a plain array so no member functions get emitted. */
struct Schedule {
    uint32_t w[64];
};

/** Message schedule of the padding block that follows a 64-byte message, with
 *  the round constants added. */
constexpr Schedule Pad64ScheduleWithK()
{
    Schedule s{};
    s.w[0] = 0x80000000;
    s.w[15] = 512;
    for (int i = 16; i < 64; ++i) s.w[i] = sigma1(s.w[i - 2]) + s.w[i - 7] + sigma0(s.w[i - 15]) + s.w[i - 16];
    for (int i = 0; i < 64; ++i) s.w[i] += K[i];
    return s;
}

constexpr Schedule PAD64_KW_TABLE = Pad64ScheduleWithK();
constexpr const uint32_t* PAD64_KW = PAD64_KW_TABLE.w;

} // namespace sha256_constants
} // namespace

#endif // VORN_CRYPTO_SHA256_CONSTANTS_H
