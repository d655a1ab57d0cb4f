// The SHA-extension SHA-256 routines compiled over software models of the
// three SHA instructions (as the Intel SDM defines them), so their data flow
// is checked on processors without the extensions. Built with -msse4.1; the
// functions here are only called after an SSE4.1 check.

#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace {
namespace shani_model {

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

struct Lanes {
    uint32_t w[4]; // w[0] = bits 31:0
};

inline Lanes Get(__m128i v)
{
    Lanes l;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(l.w), v);
    return l;
}

inline __m128i Put(const Lanes& l) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(l.w)); }

inline __m128i Rnds2(__m128i src1, __m128i src2, __m128i wk)
{
    const Lanes s1 = Get(src1), s2 = Get(src2), k = Get(wk);
    uint32_t A = s2.w[3], B = s2.w[2], C = s1.w[3], D = s1.w[2];
    uint32_t E = s2.w[1], F = s2.w[0], G = s1.w[1], H = s1.w[0];
    for (int i = 0; i < 2; ++i) {
        const uint32_t ch = (E & F) ^ (~E & G);
        const uint32_t maj = (A & B) ^ (A & C) ^ (B & C);
        const uint32_t s1e = Rotr(E, 6) ^ Rotr(E, 11) ^ Rotr(E, 25);
        const uint32_t s0a = Rotr(A, 2) ^ Rotr(A, 13) ^ Rotr(A, 22);
        const uint32_t t = ch + s1e + k.w[i] + H;
        const uint32_t newA = t + maj + s0a;
        const uint32_t newE = t + D;
        H = G; G = F; F = E; E = newE;
        D = C; C = B; B = A; A = newA;
    }
    Lanes out;
    out.w[3] = A; out.w[2] = B; out.w[1] = E; out.w[0] = F;
    return Put(out);
}

inline uint32_t s0(uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
inline uint32_t s1(uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

inline __m128i Msg1(__m128i src1, __m128i src2)
{
    const Lanes a = Get(src1), b = Get(src2);
    Lanes out;
    out.w[3] = a.w[3] + s0(b.w[0]);
    out.w[2] = a.w[2] + s0(a.w[3]);
    out.w[1] = a.w[1] + s0(a.w[2]);
    out.w[0] = a.w[0] + s0(a.w[1]);
    return Put(out);
}

inline __m128i Msg2(__m128i src1, __m128i src2)
{
    const Lanes a = Get(src1), b = Get(src2);
    Lanes out;
    out.w[0] = a.w[0] + s1(b.w[2]);
    out.w[1] = a.w[1] + s1(b.w[3]);
    out.w[2] = a.w[2] + s1(out.w[0]);
    out.w[3] = a.w[3] + s1(out.w[1]);
    return Put(out);
}

} // namespace shani_model
} // namespace

#define SHA_RNDS2(cdgh, abef, wk) shani_model::Rnds2(cdgh, abef, wk)
#define SHA_MSG1(a, b) shani_model::Msg1(a, b)
#define SHA_MSG2(a, b) shani_model::Msg2(a, b)
#define Sha256TransformShaNi Sha256TransformShaNiModel
#define Sha256d64TwoWayShaNi Sha256d64TwoWayShaNiModel

#include "../crypto/sha256_shani.cpp"
