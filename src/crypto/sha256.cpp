/*
 * Computes single and double SHA-256 behind five process-wide function pointers, so the same
 * callers can run on portable or processor-specific code. The streaming hasher sends whole blocks
 * through Sha256Compress, while Sha256dBlocks64 splits batches of 64-byte inputs among the d64
 * slots, widest first. At start-up SHA256AutoDetect reads the CPU features, picks routines,
 * installs them and then runs SelfTest on what the slots hold, aborting on a mismatch. The slots
 * are plain globals without locking, so they must be set before other threads hash.
 */
#include <crypto/sha256.h>

#include <crypto/common.h>
#include <crypto/md_buffer.h>
#include <crypto/sha256_constants.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__amd64__)
#include <cpuid.h>
// Gates both the CPUID reads and the routine choice. Without it the features stay zero and the
// base routines are kept.
#define VORN_SHA256_X86 1
#endif

namespace {

using sha256_constants::IV;
using sha256_constants::K;
using sha256_constants::PAD64_KW;
using sha256_constants::Rotr;
using sha256_constants::sigma0;
using sha256_constants::sigma1;

// Picks the bit of y where x is 1 and of z where x is 0, with no NOT: Ch(0xF0, 0xAA, 0x55) is 0x55
// ^ (0xF0 & 0xFF) = 0xA5.
constexpr uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Each result bit is the value that at least two of the three inputs share.
constexpr uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }
constexpr uint32_t Sigma0(uint32_t x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
constexpr uint32_t Sigma1(uint32_t x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
/** One round; kw is the round constant plus the message word. */
inline void Round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                  uint32_t& h, uint32_t kw)
{
    const uint32_t t1 = h + Sigma1(e) + Ch(e, f, g) + kw;
    const uint32_t t2 = Sigma0(a) + Maj(a, b, c);
    // Only d and h are written. Callers shift the argument order by one place per round instead of
    // moving eight variables along.
    d += t1;
    h = t1 + t2;
}

/** 64 rounds of `state` over the schedule+constants `kw` (already expanded). */
inline void CompressKW(uint32_t* s, const uint32_t* kw)
{
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    // After eight rounds the shifted argument order is back at its start, so the loop advances by
    // 8 and the names a to h fit again.
    for (int i = 0; i < 64; i += 8) {
        Round(a, b, c, d, e, f, g, h, kw[i + 0]);
        Round(h, a, b, c, d, e, f, g, kw[i + 1]);
        Round(g, h, a, b, c, d, e, f, kw[i + 2]);
        Round(f, g, h, a, b, c, d, e, kw[i + 3]);
        Round(e, f, g, h, a, b, c, d, kw[i + 4]);
        Round(d, e, f, g, h, a, b, c, kw[i + 5]);
        Round(c, d, e, f, g, h, a, b, kw[i + 6]);
        Round(b, c, d, e, f, g, h, a, kw[i + 7]);
    }
    s[0] += a; s[1] += b; s[2] += c; s[3] += d;
    s[4] += e; s[5] += f; s[6] += g; s[7] += h;
}

/** Compression of one block given as 16 host-order words. */
inline void CompressWords(uint32_t* s, const uint32_t* block)
{
    uint32_t w[16];
    // The schedule is expanded in place, so it works on a copy and leaves the caller's block
    // untouched.
    std::memcpy(w, block, sizeof(w));
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    for (int i = 0; i < 64; i += 16) {
        if (i > 0) {
            for (int j = 0; j < 16; ++j) {
                // Sixteen words serve as a ring for all 64. Before the update w[j] holds the word
                // 16 places back, and offsets 14, 9 and 1 reach those 2, 7 and 15 back. For i =
                // 16, j = 0 this gives W16 = sigma1(W14) + W9 + sigma0(W1) + W0. At j = 15 the
                // indexes wrap to 13, 8 and 0, which already hold W29, W24 and W16, so j must run
                // upwards.
                w[j] += sigma1(w[(j + 14) & 15]) + w[(j + 9) & 15] + sigma0(w[(j + 1) & 15]);
            }
        }
        Round(a, b, c, d, e, f, g, h, K[i + 0] + w[0]);
        Round(h, a, b, c, d, e, f, g, K[i + 1] + w[1]);
        Round(g, h, a, b, c, d, e, f, K[i + 2] + w[2]);
        Round(f, g, h, a, b, c, d, e, K[i + 3] + w[3]);
        Round(e, f, g, h, a, b, c, d, K[i + 4] + w[4]);
        Round(d, e, f, g, h, a, b, c, K[i + 5] + w[5]);
        Round(c, d, e, f, g, h, a, b, K[i + 6] + w[6]);
        Round(b, c, d, e, f, g, h, a, K[i + 7] + w[7]);
        Round(a, b, c, d, e, f, g, h, K[i + 8] + w[8]);
        Round(h, a, b, c, d, e, f, g, K[i + 9] + w[9]);
        Round(g, h, a, b, c, d, e, f, K[i + 10] + w[10]);
        Round(f, g, h, a, b, c, d, e, K[i + 11] + w[11]);
        Round(e, f, g, h, a, b, c, d, K[i + 12] + w[12]);
        Round(d, e, f, g, h, a, b, c, K[i + 13] + w[13]);
        Round(c, d, e, f, g, h, a, b, K[i + 14] + w[14]);
        Round(b, c, d, e, f, g, h, a, K[i + 15] + w[15]);
    }
    s[0] += a; s[1] += b; s[2] += c; s[3] += d;
    s[4] += e; s[5] += f; s[6] += g; s[7] += h;
}

} // namespace

void Sha256CompressPortable(uint32_t* state, const unsigned char* data, size_t blocks)
{
    // Zero blocks leave the state unchanged and data unread.
    while (blocks--) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = ReadBE32(data + 4 * i);
        CompressWords(state, w);
        data += 64;
    }
}

void Sha256d64Portable(unsigned char* out, const unsigned char* in)
{
    uint32_t s[8];
    std::memcpy(s, IV, sizeof(s));
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = ReadBE32(in + 4 * i);
    CompressWords(s, w);
    // A 64-byte message is always followed by the same padding block, so its expanded schedule,
    // constants included, comes from a table.
    CompressKW(s, PAD64_KW);
    // The second hash takes the first digest as its message. The words stay in host order, which
    // skips a round trip through bytes; 0x80000000 is the padding bit and 256 the digest's length
    // in bits.
    uint32_t t[16] = {s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7],
                      0x80000000, 0, 0, 0, 0, 0, 0, 256};
    std::memcpy(s, IV, sizeof(s));
    CompressWords(s, t);
    // Nothing is written until the input has been fully consumed, which is what lets out equal in.
    for (int i = 0; i < 8; ++i) WriteBE32(out + 4 * i, s[i]);
}

// These initial values are constants, so hashing already works before detection has run. A null
// multi-lane slot means that width is unavailable; the two filled slots are called without a null
// check.
Sha256CompressFn Sha256Compress = Sha256CompressPortable;
Sha256d64Fn Sha256d64x1 = Sha256d64Portable;
Sha256d64Fn Sha256d64x2 = nullptr;
Sha256d64Fn Sha256d64x4 = nullptr;
Sha256d64Fn Sha256d64x8 = nullptr;

CDigestSHA256::CDigestSHA256()
{
    std::memcpy(s, IV, sizeof(s));
}

CDigestSHA256& CDigestSHA256::Write(const unsigned char* data, size_t len)
{
    md_buffer::Write<64>(buf, bytes, data, len, [this](const unsigned char* p, size_t blocks) {
        // The slot is read on each callback, not stored in the hasher. Every routine must
        // therefore use the same layout for s, eight host-order words from a to h.
        Sha256Compress(s, p, blocks);
    });
    return *this;
}

void CDigestSHA256::Finish(unsigned char hash[OUTPUT_SIZE])
{
    md_buffer::Pad<64, 8, md_buffer::LengthOrder::BIG>(*this, bytes);
    for (int i = 0; i < 8; ++i) WriteBE32(hash + 4 * i, s[i]);
}

CDigestSHA256& CDigestSHA256::Reset()
{
    bytes = 0;
    std::memcpy(s, IV, sizeof(s));
    return *this;
}

Sha256CpuFeatures ReadSha256CpuFeatures()
{
    Sha256CpuFeatures f;
#ifdef VORN_SHA256_X86
    uint32_t eax, ebx, ecx, edx;
    // Without leaf 1 the result stays all zero, which makes the chooser keep the base routines.
    if (__get_cpuid_max(0, nullptr) < 1) return f;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    f.leaf1_ecx = ecx;
    const bool osxsave = (ecx >> 27) & 1;
    const bool avx = (ecx >> 28) & 1;
    // xgetbv raises an invalid-opcode fault unless the OS has enabled OSXSAVE, so this test has to
    // come first.
    if (osxsave && avx) {
        uint32_t lo, hi;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        f.xcr0 = (uint64_t{hi} << 32) | lo;
    }
    // Leaf 7 is read only if the processor reports that it exists. Lacking SSE4.1 it is skipped,
    // as the chooser returns before looking at it.
    if (((ecx >> 19) & 1) && __get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.leaf7_ebx = ebx;
    }
#endif
    return f;
}

Sha256Selection CurrentSha256Selection()
{
    Sha256Selection sel;
    sel.description = "standard";
    sel.compress = Sha256Compress;
    sel.d64x1 = Sha256d64x1;
    sel.d64x2 = Sha256d64x2;
    sel.d64x4 = Sha256d64x4;
    sel.d64x8 = Sha256d64x8;
    return sel;
}

Sha256Selection ChooseSha256Routines(const Sha256CpuFeatures& features, const Sha256Selection& base)
{
    // Slots that no branch below assigns keep their value from base; the SHA-NI branch, for
    // example, leaves the 4-way and 8-way slots alone.
    Sha256Selection sel = base;
    sel.description = "standard";
#ifdef VORN_SHA256_X86
    const bool sse41 = (features.leaf1_ecx >> 19) & 1;
    const bool osxsave = (features.leaf1_ecx >> 27) & 1;
    const bool avx = (features.leaf1_ecx >> 28) & 1;
    // An AVX2 bit alone is not enough: the OS must also preserve the registers. Mask 0x6 covers
    // the XCR0 bits for SSE and AVX state, and both must be set; an xcr0 of 0x3 gives 0x2 and
    // fails.
    const bool avx_enabled = osxsave && avx && (features.xcr0 & 0x6) == 0x6;
    // Each routine chosen below needs at least SSE4.1.
    if (!sse41) return sel;
    const bool shani = (features.leaf7_ebx >> 29) & 1;
    const bool avx2 = (features.leaf7_ebx >> 5) & 1;
    // SHA-NI takes precedence, so a processor that also has AVX2 does not get the 8-way routine
    // here.
    if (shani) {
        sel.compress = Sha256TransformShaNi;
        sel.d64x1 = Sha256d64FromCompress<Sha256TransformShaNi>;
        sel.d64x2 = Sha256d64TwoWayShaNi;
        sel.description = "shani(1way,2way)";
    } else {
        sel.compress = Sha256CompressSse4;
        sel.d64x1 = Sha256d64FromCompress<Sha256CompressSse4>;
        sel.description = "sse4(1way)";
        sel.d64x4 = Sha256d64x4Sse41;
        sel.description += ",sse41(4way)";
        if (avx_enabled && avx2) {
            sel.d64x8 = Sha256d64EightWayAvx2;
            sel.description += ",avx2(8way)";
        }
    }
#else
    (void)features;
#endif
    return sel;
}

void InstallSha256Routines(const Sha256Selection& selection)
{
    Sha256Compress = selection.compress;
    Sha256d64x1 = selection.d64x1;
    Sha256d64x2 = selection.d64x2;
    Sha256d64x4 = selection.d64x4;
    Sha256d64x8 = selection.d64x8;
}

std::string SHA256AutoDetect()
{
    const Sha256Selection sel = ChooseSha256Routines(ReadSha256CpuFeatures(), CurrentSha256Selection());
    // Installation has to precede the check, because SelfTest exercises the slots and not sel.
    InstallSha256Routines(sel);
    // Checked in every build type: a wrong transform must never go unnoticed.
    if (!SelfTest()) {
        std::fprintf(stderr, "%s:%d: %s: Assertion `SelfTest()' failed.\n", __FILE__, __LINE__, __func__);
        std::abort();
    }
    return sel.description;
}

namespace {

// 512 bytes of text behind one extra byte, so the routines see unaligned input.
const char SELF_TEST_DATA[1 + 512 + 1] =
    "-"
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
    "dolore magna aliqua. Et molestie ac feugiat sed lectus vestibulum mattis ullamcorper. Morbi blandit cursus "
    "risus at ultrices mi tempus imperdiet nulla. Nunc congue nisi vita suscipit tellus mauris. Imperdiet proin "
    "fermentum leo vel orci. Massa tempor nec feugiat nisl pretium fusce id velit. Telus in metus vulputate eu "
    "scelerisque felis. Mi tempus imperdiet nulla malesuada pellentesque. Tristique magna sit.";

// Row i is the state after compressing the first i blocks of the text from IV, without padding;
// row 0 is IV itself.
const uint32_t SELF_TEST_STATES[9][8] = {
    {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u},
    {0x91f8ec6bu, 0x4da10fe3u, 0x1c9c292cu, 0x45e18185u, 0x435cc111u, 0x3ca26f09u, 0xeb954caeu, 0x402a7069u},
    {0xcabea5acu, 0x374fb97cu, 0x182ad996u, 0x7bd69cbfu, 0x450ff900u, 0xc1d2be8au, 0x6a41d505u, 0xe6212dc3u},
    {0xbcff09d6u, 0x3e76f36eu, 0x3ecb2501u, 0x78866e97u, 0xe1c1e2fdu, 0x32f4eaffu, 0x8aa6c4e5u, 0xdfc024bcu},
    {0xa08c5d94u, 0x0a862f93u, 0x6b7f2f40u, 0x8f9fae76u, 0x6d40439fu, 0x79dcee0cu, 0x3e39ff3au, 0xdc3bdbb1u},
    {0x216a0895u, 0x9f1a3662u, 0xe99946f9u, 0x87ba4364u, 0x0fb5db2cu, 0x12bed3d3u, 0x6689c0c7u, 0x292f1b04u},
    {0xca3067f8u, 0xbc8c2656u, 0x37cb7e0du, 0x9b6b8b0fu, 0x46dc380bu, 0xf1287f57u, 0xc42e4b23u, 0x3fefe94du},
    {0x3e4c4039u, 0xbb6fca8cu, 0x6f27d2f7u, 0x301e44a4u, 0x8352ba14u, 0x5769ce37u, 0x48a1155fu, 0xc0e1c4c6u},
    {0xfe2fa9ddu, 0x69d0862bu, 0x1ae0db23u, 0x471f9244u, 0xf55c0145u, 0xc30f9c3bu, 0x40a84ea0u, 0x5b8a266cu},
};

// Row i is the double hash of the i-th 64-byte piece of the text, so a routine with k lanes must
// reproduce the first k rows.
const unsigned char SELF_TEST_DIGESTS[8][32] = {
    {0x09, 0x3a, 0xc4, 0xd0, 0x0f, 0xf7, 0x57, 0xe1, 0x72, 0x85, 0x79, 0x42, 0xfe, 0xe7, 0xe0, 0xa0,
     0xfc, 0x52, 0xd7, 0xdb, 0x07, 0x63, 0x45, 0xfb, 0x53, 0x14, 0x7d, 0x17, 0x22, 0x86, 0xf0, 0x52},
    {0x48, 0xb6, 0x11, 0x9e, 0x6e, 0x48, 0x81, 0x6d, 0xcc, 0x57, 0x1f, 0xb2, 0x97, 0xa8, 0xd5, 0x25,
     0x9b, 0x82, 0xaa, 0x89, 0xe2, 0xfd, 0x2d, 0x56, 0xe8, 0x28, 0x83, 0x0b, 0xe2, 0xfa, 0x53, 0xb7},
    {0xd6, 0x6b, 0x07, 0x85, 0x83, 0xb0, 0x10, 0xa2, 0xf5, 0x51, 0x3c, 0xf9, 0x60, 0x03, 0xab, 0x45,
     0x6c, 0x15, 0x6e, 0xef, 0xb5, 0xac, 0x3e, 0x6c, 0xdf, 0xb4, 0x92, 0x22, 0x2d, 0xce, 0xbf, 0x3e},
    {0xe9, 0xe5, 0xf6, 0x29, 0x0e, 0x01, 0x4f, 0xd2, 0xd4, 0x45, 0x65, 0xb3, 0xbb, 0xf2, 0x4c, 0x16,
     0x37, 0x50, 0x3c, 0x6e, 0x49, 0x8c, 0x5a, 0x89, 0x2b, 0x1b, 0xab, 0xc4, 0x37, 0xd1, 0x46, 0xe9},
    {0x3d, 0x0e, 0x85, 0xa2, 0x50, 0x73, 0xa1, 0x5e, 0x54, 0x37, 0xd7, 0x94, 0x17, 0x56, 0xc2, 0xd8,
     0xe5, 0x9f, 0xed, 0x4e, 0xae, 0x15, 0x42, 0x06, 0x0d, 0x74, 0x74, 0x5e, 0x24, 0x30, 0xce, 0xd1},
    {0x9e, 0x50, 0xa3, 0x9a, 0xb8, 0xf0, 0x4a, 0x57, 0x69, 0x78, 0x67, 0x12, 0x84, 0x58, 0xbe, 0xc7,
     0x36, 0xaa, 0xee, 0x7c, 0x64, 0xa3, 0x76, 0xec, 0xff, 0x55, 0x41, 0x00, 0x2a, 0x44, 0x68, 0x4d},
    {0xb6, 0x53, 0x9e, 0x1c, 0x95, 0xb7, 0xca, 0xdc, 0x7f, 0x7d, 0x74, 0x27, 0x5c, 0x8e, 0xa6, 0x84,
     0xb5, 0xac, 0x87, 0xa9, 0xf3, 0xff, 0x75, 0xf2, 0x34, 0xcd, 0x1a, 0x3b, 0x82, 0x2c, 0x2b, 0x4e},
    {0x6a, 0x46, 0x30, 0xa6, 0x89, 0x86, 0x23, 0xac, 0xf8, 0xa5, 0x15, 0xe9, 0x0a, 0xaa, 0x1e, 0x9a,
     0xd7, 0x93, 0x6b, 0x28, 0xe4, 0x3b, 0xfd, 0x59, 0xc6, 0xed, 0x7c, 0x5f, 0xa5, 0x41, 0xcb, 0x51},
};

[[nodiscard]] bool CheckDigests(Sha256d64Fn fn, size_t lanes)
{
    // Sized for the widest routine. Narrower ones fill only the first 32 * lanes bytes, and only
    // those are compared.
    unsigned char out[32 * 8];
    fn(out, reinterpret_cast<const unsigned char*>(SELF_TEST_DATA) + 1);
    return std::memcmp(out, SELF_TEST_DIGESTS, 32 * lanes) == 0;
}

} // namespace

bool SelfTest()
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>(SELF_TEST_DATA) + 1;
    // Count 0 verifies that an empty call leaves the state alone; higher counts verify that state
    // carries over between blocks. Eight blocks use up all 512 bytes.
    for (size_t i = 0; i <= 8; ++i) {
        uint32_t state[8];
        std::memcpy(state, IV, sizeof(state));
        Sha256Compress(state, data, i);
        if (std::memcmp(state, SELF_TEST_STATES[i], sizeof(state)) != 0) return false;
    }
    if (!CheckDigests(Sha256d64x1, 1)) return false;
    // An empty slot is skipped, not treated as a failure.
    if (Sha256d64x2 && !CheckDigests(Sha256d64x2, 2)) return false;
    if (Sha256d64x4 && !CheckDigests(Sha256d64x4, 4)) return false;
    if (Sha256d64x8 && !CheckDigests(Sha256d64x8, 8)) return false;
    return true;
}

void Sha256dBlocks64(unsigned char* out, const unsigned char* in, size_t blocks)
{
    // Each width takes as many inputs as it can and leaves the rest to the next. With all slots
    // filled, 15 blocks go as 8 + 4 + 2 + 1; with only the 2-way slot filled, as seven pairs and a
    // single.
    if (Sha256d64x8) {
        while (blocks >= 8) {
            Sha256d64x8(out, in);
            // Output advances half as fast as input, 32 bytes against 64 per block. When out
            // equals in, later writes therefore never reach unread input, and only the first call
            // overlaps its own source.
            out += 256;
            in += 512;
            blocks -= 8;
        }
    }
    if (Sha256d64x4) {
        while (blocks >= 4) {
            Sha256d64x4(out, in);
            out += 128;
            in += 256;
            blocks -= 4;
        }
    }
    if (Sha256d64x2) {
        while (blocks >= 2) {
            Sha256d64x2(out, in);
            out += 64;
            in += 128;
            blocks -= 2;
        }
    }
    // Takes whatever is left, or the whole batch when no wider slot is filled; zero blocks fall
    // through every loop.
    while (blocks) {
        Sha256d64x1(out, in);
        out += 32;
        in += 64;
        --blocks;
    }
}
