#ifndef VORN_CRYPTO_SHA256_H
#define VORN_CRYPTO_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

/** Streaming SHA-256 (FIPS 180-4). A plain value: copying it copies the mid-state. */
class CDigestSHA256
{
private:
    uint32_t s[8];
    unsigned char buf[64];
    uint64_t bytes{0};

public:
    static constexpr size_t OUTPUT_SIZE = 32;

    CDigestSHA256();
    CDigestSHA256& Write(const unsigned char* data, size_t len);
    /** Writes the digest; the hasher is spent until Reset(). */
    void Finish(unsigned char hash[OUTPUT_SIZE]);
    CDigestSHA256& Reset();
};

/** Compresses `blocks` consecutive 64-byte blocks into the 8-word state (no padding). */
using Sha256CompressFn = void (*)(uint32_t* state, const unsigned char* data, size_t blocks);
/** Double SHA-256 of k independent 64-byte inputs (k fixed per routine); out may equal in. */
using Sha256d64Fn = void (*)(unsigned char* out, const unsigned char* in);

// Process-wide routine slots, filled by SHA256AutoDetect(). Until then the
// portable routines are used; the multi-lane slots start empty.
extern Sha256CompressFn Sha256Compress;
extern Sha256d64Fn Sha256d64x1;
extern Sha256d64Fn Sha256d64x2;
extern Sha256d64Fn Sha256d64x4;
extern Sha256d64Fn Sha256d64x8;

void Sha256CompressPortable(uint32_t* state, const unsigned char* data, size_t blocks);
void Sha256d64Portable(unsigned char* out, const unsigned char* in);

/** Double SHA-256 of one 64-byte input through three calls of a compress routine. */
template <Sha256CompressFn Compress>
void Sha256d64FromCompress(unsigned char* out, const unsigned char* in)
{
    // The padding block of a 64-byte message: 0x80, zeros, bit length 512.
    static const unsigned char PAD64[64] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00};
    static const uint32_t INIT[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint32_t s[8];
    for (int i = 0; i < 8; ++i) s[i] = INIT[i];
    Compress(s, in, 1);
    Compress(s, PAD64, 1);
    // The 32-byte digest, 0x80, zeros, bit length 256.
    unsigned char block[64] = {0};
    for (int i = 0; i < 8; ++i) {
        block[4 * i] = (unsigned char)(s[i] >> 24);
        block[4 * i + 1] = (unsigned char)(s[i] >> 16);
        block[4 * i + 2] = (unsigned char)(s[i] >> 8);
        block[4 * i + 3] = (unsigned char)s[i];
    }
    block[32] = 0x80;
    block[62] = 0x01;
    for (int i = 0; i < 8; ++i) s[i] = INIT[i];
    Compress(s, block, 1);
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = (unsigned char)(s[i] >> 24);
        out[4 * i + 1] = (unsigned char)(s[i] >> 16);
        out[4 * i + 2] = (unsigned char)(s[i] >> 8);
        out[4 * i + 3] = (unsigned char)s[i];
    }
}

// x86-64 routines; each is only called when the processor has the features
// it is compiled for.
void Sha256CompressSse4(uint32_t* state, const unsigned char* data, size_t blocks);
void Sha256d64x4Sse41(unsigned char* out, const unsigned char* in);
void Sha256d64EightWayAvx2(unsigned char* out, const unsigned char* in);
void Sha256TransformShaNi(uint32_t* state, const unsigned char* data, size_t blocks);
void Sha256d64TwoWayShaNi(unsigned char* out, const unsigned char* in);

/** The processor identification values that decide the routine choice. */
struct Sha256CpuFeatures {
    uint32_t leaf1_ecx{0}; //!< CPUID leaf 1, ECX
    uint32_t leaf7_ebx{0}; //!< CPUID leaf 7 subleaf 0, EBX (read only with SSE4.1)
    uint64_t xcr0{0};      //!< XGETBV(0) (read only with OSXSAVE and AVX)
};

/** The routines for the five slots together with the text naming them. */
struct Sha256Selection {
    std::string description;
    Sha256CompressFn compress{nullptr};
    Sha256d64Fn d64x1{nullptr};
    Sha256d64Fn d64x2{nullptr};
    Sha256d64Fn d64x4{nullptr};
    Sha256d64Fn d64x8{nullptr};
};

/** Reads CPUID/XGETBV of the running processor. */
Sha256CpuFeatures ReadSha256CpuFeatures();
/** The routines currently in the slots, described as "standard". */
Sha256Selection CurrentSha256Selection();
/** Chooses routines for the given features, starting from `base`; never clears a slot. */
Sha256Selection ChooseSha256Routines(const Sha256CpuFeatures& features, const Sha256Selection& base);
/** Writes all five slots. Only for start-up (and tests). */
void InstallSha256Routines(const Sha256Selection& selection);

/** Fills the slots for this processor, checks them with SelfTest() and describes the choice. */
std::string SHA256AutoDetect();
/** Checks every filled slot against stored results. */
bool SelfTest();

/** Double SHA-256 of `blocks` consecutive 64-byte inputs into consecutive 32-byte digests. */
void Sha256dBlocks64(unsigned char* out, const unsigned char* in, size_t blocks);

#endif // VORN_CRYPTO_SHA256_H
