// Arithmetic mod p = 2^256 - 2^32 - 977 for the point code of ecmult.cpp.
//
// An element is five limbs of 52 bits (the top one of 48), sum n[i] 2^(52 i),
// reduced lazily: the type carries a bound M on its limbs, "magnitude M",
// meaning n[0..3] <= M * 2^53 and n[4] <= M * 2^49. Additions and
// subtractions only add limbs, and their result type says how far the bound
// grew; a product or square takes inputs up to magnitude MAX_MUL_MAG and gives
// magnitude 1; FeWeak brings any magnitude back to 1 by one pass of carries.
// The bounds are checked when compiling, so an expression that could
// overflow a limb does not build. Every operation here is free of branches
// and of table lookups on the values.
#ifndef VORN_ZKP_FIELD_H
#define VORN_ZKP_FIELD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zkp_detail {

#define ZKP_FE_INLINE __attribute__((always_inline)) inline

namespace fe_detail {
using u128 = unsigned __int128;
constexpr uint64_t M52 = (uint64_t{1} << 52) - 1;
constexpr uint64_t M48 = (uint64_t{1} << 48) - 1;
constexpr uint64_t C = 0x1000003D1ULL; // 2^256 mod p
constexpr uint64_t R = C << 4;         // 2^260 mod p
constexpr uint64_t P0 = M52 + 1 - C;   // the low limb of p; the others are all ones
} // namespace fe_detail

/** The largest magnitude FeMul and FeSqr take: limbs up to 2^57 keep every
 *  column sum and carry of the product within its integer. */
constexpr int MAX_MUL_MAG = 16;

template <int M>
struct FeM {
    static_assert(M >= 1 && M <= 512, "a limb would leave 63 bits");
    uint64_t n[5];

    FeM() = default;
    constexpr FeM(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) : n{a0, a1, a2, a3, a4} {}
    /** The same value under a looser bound. */
    template <int K, std::enable_if_t<(K < M), int> = 0>
    constexpr FeM(const FeM<K>& o) : n{o.n[0], o.n[1], o.n[2], o.n[3], o.n[4]}
    {
    }
};

using Fe = FeM<1>;

constexpr Fe FeSmall(uint64_t v) { return Fe(v, 0, 0, 0, 0); }
constexpr Fe FE_ZERO = FeSmall(0);
constexpr Fe FE_ONE = FeSmall(1);

template <int A, int B>
ZKP_FE_INLINE FeM<A + B> FeAdd(const FeM<A>& a, const FeM<B>& b)
{
    return FeM<A + B>(a.n[0] + b.n[0], a.n[1] + b.n[1], a.n[2] + b.n[2], a.n[3] + b.n[3], a.n[4] + b.n[4]);
}

/** k * a for a small constant k. */
template <int K, int A>
ZKP_FE_INLINE FeM<A * K> FeMulInt(const FeM<A>& a)
{
    return FeM<A * K>(a.n[0] * K, a.n[1] * K, a.n[2] * K, a.n[3] * K, a.n[4] * K);
}

template <int A>
ZKP_FE_INLINE FeM<2 * A> Twice(const FeM<A>& a) { return FeMulInt<2>(a); }

/** -a as (2A + 1) p - a: every limb of that multiple of p is at least the
 *  bound of a's limb, so none goes below zero. */
template <int A>
ZKP_FE_INLINE FeM<A + 1> FeNeg(const FeM<A>& a)
{
    using namespace fe_detail;
    constexpr uint64_t K = 2 * A + 1;
    return FeM<A + 1>(K * P0 - a.n[0], K * M52 - a.n[1], K * M52 - a.n[2], K * M52 - a.n[3], K * M48 - a.n[4]);
}

template <int A, int B>
ZKP_FE_INLINE FeM<A + B + 1> FeSub(const FeM<A>& a, const FeM<B>& b)
{
    using namespace fe_detail;
    constexpr uint64_t K = 2 * B + 1;
    return FeM<A + B + 1>(a.n[0] + (K * P0 - b.n[0]), a.n[1] + (K * M52 - b.n[1]), a.n[2] + (K * M52 - b.n[2]),
                          a.n[3] + (K * M52 - b.n[3]), a.n[4] + (K * M48 - b.n[4]));
}

namespace fe_detail {
/** Each limb's bits above 52 into the next, from the lowest. */
ZKP_FE_INLINE void CarryUp(uint64_t t[5])
{
    for (int i = 0; i < 4; ++i) {
        t[i + 1] += t[i] >> 52;
        t[i] &= M52;
    }
}
} // namespace fe_detail

/** Magnitude 1 by one pass of carries: the bits of n[4] above 48 (times
 *  2^256 = C) go to n[0], then each limb's excess to the next. The value
 *  stays below 2^256 + 2^219, so below 2p. */
template <int A>
ZKP_FE_INLINE Fe FeWeak(const FeM<A>& a)
{
    using namespace fe_detail;
    uint64_t t4 = a.n[4];
    const uint64_t m = t4 >> 48;
    t4 &= M48;
    uint64_t t0 = a.n[0] + m * C;
    uint64_t t1 = a.n[1] + (t0 >> 52);
    t0 &= M52;
    uint64_t t2 = a.n[2] + (t1 >> 52);
    t1 &= M52;
    uint64_t t3 = a.n[3] + (t2 >> 52);
    t2 &= M52;
    t4 += t3 >> 52;
    t3 &= M52;
    return Fe(t0, t1, t2, t3, t4);
}

/** The value below p, limbs of 52 bits and a top one of 48. */
template <int A>
ZKP_FE_INLINE Fe FeNormalize(const FeM<A>& a)
{
    using namespace fe_detail;
    // The second pass folds the last 2^256 at most, which cannot carry again.
    const Fe r = FeWeak(FeWeak(a));
    // Below 2^256 now; it is at least p exactly when adding C reaches 2^256,
    // and then the sum less 2^256 is the value less p.
    uint64_t t[5] = {r.n[0] + C, r.n[1], r.n[2], r.n[3], r.n[4]};
    CarryUp(t);
    const uint64_t take = 0 - (t[4] >> 48);
    t[4] &= M48;
    Fe out;
    for (int i = 0; i < 5; ++i) out.n[i] = (t[i] & take) | (r.n[i] & ~take);
    return out;
}

/** 1 when a is 0 mod p, else 0. */
template <int A>
ZKP_FE_INLINE uint64_t FeIsZeroBit(const FeM<A>& a)
{
    using namespace fe_detail;
    // Below 2p after one pass, so a multiple of p is 0 or p itself.
    const Fe r = FeWeak(a);
    const uint64_t zero = r.n[0] | r.n[1] | r.n[2] | r.n[3] | r.n[4];
    const uint64_t is_p = (r.n[0] ^ P0) | (r.n[1] ^ M52) | (r.n[2] ^ M52) | (r.n[3] ^ M52) | (r.n[4] ^ M48);
    const uint64_t both = (zero | (0 - zero)) & (is_p | (0 - is_p)); // top bit: neither is zero
    return (both >> 63) ^ 1;
}

template <int A>
ZKP_FE_INLINE bool FeIsZero(const FeM<A>& a) { return FeIsZeroBit(a) != 0; }

template <int A, int B>
ZKP_FE_INLINE bool FeEqual(const FeM<A>& a, const FeM<B>& b) { return FeIsZero(FeSub(a, b)); }

/** The value from four 64-bit limbs (least significant first). */
ZKP_FE_INLINE Fe FeFrom64(const uint64_t w[4])
{
    using namespace fe_detail;
    return Fe(w[0] & M52, ((w[0] >> 52) | (w[1] << 12)) & M52, ((w[1] >> 40) | (w[2] << 24)) & M52,
              ((w[2] >> 28) | (w[3] << 36)) & M52, w[3] >> 16);
}

/** Four 64-bit limbs of the normalised value. */
template <int A>
ZKP_FE_INLINE void FeTo64(const FeM<A>& a, uint64_t w[4])
{
    const Fe r = FeNormalize(a);
    w[0] = r.n[0] | (r.n[1] << 52);
    w[1] = (r.n[1] >> 12) | (r.n[2] << 40);
    w[2] = (r.n[2] >> 24) | (r.n[3] << 28);
    w[3] = (r.n[3] >> 36) | (r.n[4] << 16);
}

/** 32 bytes, most significant first; any 256-bit value (it may be p or more). */
inline Fe FeFromBytes(const unsigned char* b)
{
    uint64_t w[4];
    for (int i = 0; i < 4; ++i) {
        uint64_t v = 0;
        for (int j = 0; j < 8; ++j) v = (v << 8) | b[24 - 8 * i + j];
        w[i] = v;
    }
    return FeFrom64(w);
}

template <int A>
inline void FeToBytes(const FeM<A>& a, unsigned char* b)
{
    uint64_t w[4];
    FeTo64(a, w);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) b[24 - 8 * i + j] = (unsigned char)(w[i] >> (56 - 8 * j));
    }
}

/**
 * The reduction shared by the product and the square: c[k] is the column
 * sum of weight 2^(52 k), k = 0..8. A high column c[k + 5] weighs 2^260 = R
 * times 2^(52 k): its low 52 bits go to column k and the rest (below 2^64)
 * to column k + 1, each times R, so no carry has to run through the high
 * columns first. The five columns are then carried into four limbs and a
 * column-4 total t, whose bits above 48 weigh 2^256 = C and go to limb 0.
 * With inputs of magnitude 16 (limbs up to 2^57) a column sum stays below
 * 2^116, its part above 52 bits plus 52 bits below 2^64, and t >> 52 below
 * 2^64.
 */
#define ZKP_FE_REDUCE(c0, c1, c2, c3, c4, c5, c6, c7, c8)                                    \
    using namespace fe_detail;                                                                \
    const u128 h5 = (c5), h6 = (c6), h7 = (c7), h8 = (c8);                                    \
    u128 t = (c0) + (u128)((uint64_t)h5 & M52) * R;                                           \
    uint64_t r0 = (uint64_t)t & M52;                                                          \
    t = (t >> 52) + (c1) + (u128)((uint64_t)(h5 >> 52) + ((uint64_t)h6 & M52)) * R;           \
    uint64_t r1 = (uint64_t)t & M52;                                                          \
    t = (t >> 52) + (c2) + (u128)((uint64_t)(h6 >> 52) + ((uint64_t)h7 & M52)) * R;           \
    const uint64_t r2 = (uint64_t)t & M52;                                                    \
    t = (t >> 52) + (c3) + (u128)((uint64_t)(h7 >> 52) + ((uint64_t)h8 & M52)) * R;           \
    const uint64_t r3 = (uint64_t)t & M52;                                                    \
    t = (t >> 52) + (c4) + (u128)(uint64_t)(h8 >> 52) * R;                                    \
    const uint64_t r4 = (uint64_t)t & M48;                                                    \
    /* t >> 48 = 16 (t >> 52) + its low four bits; 16 C = R. */                               \
    const u128 u = (u128)(uint64_t)(t >> 52) * R + (((uint64_t)t >> 48) & 15) * C + r0;       \
    r0 = (uint64_t)u & M52;                                                                   \
    r1 += (uint64_t)(u >> 52);                                                                \
    return Fe(r0, r1, r2, r3, r4)

template <int A, int B>
ZKP_FE_INLINE Fe FeMul(const FeM<A>& x, const FeM<B>& y)
{
    static_assert(A <= MAX_MUL_MAG && B <= MAX_MUL_MAG, "normalise a factor first");
    using fe_detail::u128;
    const uint64_t a0 = x.n[0], a1 = x.n[1], a2 = x.n[2], a3 = x.n[3], a4 = x.n[4];
    const uint64_t b0 = y.n[0], b1 = y.n[1], b2 = y.n[2], b3 = y.n[3], b4 = y.n[4];
    ZKP_FE_REDUCE((u128)a0 * b0,
                  (u128)a0 * b1 + (u128)a1 * b0,
                  (u128)a0 * b2 + (u128)a1 * b1 + (u128)a2 * b0,
                  (u128)a0 * b3 + (u128)a1 * b2 + (u128)a2 * b1 + (u128)a3 * b0,
                  (u128)a0 * b4 + (u128)a1 * b3 + (u128)a2 * b2 + (u128)a3 * b1 + (u128)a4 * b0,
                  (u128)a1 * b4 + (u128)a2 * b3 + (u128)a3 * b2 + (u128)a4 * b1,
                  (u128)a2 * b4 + (u128)a3 * b3 + (u128)a4 * b2,
                  (u128)a3 * b4 + (u128)a4 * b3,
                  (u128)a4 * b4);
}

template <int A>
ZKP_FE_INLINE Fe FeSqr(const FeM<A>& x)
{
    static_assert(A <= MAX_MUL_MAG, "normalise first");
    using fe_detail::u128;
    const uint64_t a0 = x.n[0], a1 = x.n[1], a2 = x.n[2], a3 = x.n[3], a4 = x.n[4];
    // Doubled limbs stay below 2^58.
    const uint64_t a0x2 = a0 * 2, a1x2 = a1 * 2, a2x2 = a2 * 2, a3x2 = a3 * 2;
    ZKP_FE_REDUCE((u128)a0 * a0,
                  (u128)a0x2 * a1,
                  (u128)a0x2 * a2 + (u128)a1 * a1,
                  (u128)a0x2 * a3 + (u128)a1x2 * a2,
                  (u128)a0x2 * a4 + (u128)a1x2 * a3 + (u128)a2 * a2,
                  (u128)a1x2 * a4 + (u128)a2x2 * a3,
                  (u128)a2x2 * a4 + (u128)a3 * a3,
                  (u128)a3x2 * a4,
                  (u128)a4 * a4);
}

#undef ZKP_FE_REDUCE

/**
 * K independent exponentiations side by side. One chain of squarings waits
 * on each result; with two or more in the same loop the processor overlaps
 * them, and each costs about half as much.
 */
template <size_t K>
using FeLanes = std::array<Fe, K>;

template <size_t K>
ZKP_FE_INLINE FeLanes<K> FeSqrN(FeLanes<K> a, int n)
{
    while (n-- > 0) {
        for (size_t k = 0; k < K; ++k) a[k] = FeSqr(a[k]);
    }
    return a;
}

template <size_t K>
ZKP_FE_INLINE FeLanes<K> FeMul(const FeLanes<K>& a, const FeLanes<K>& b)
{
    FeLanes<K> r;
    for (size_t k = 0; k < K; ++k) r[k] = FeMul(a[k], b[k]);
    return r;
}

/** a^(2^k - 1) for the k of the chain below, from a. */
template <size_t K>
struct FePowerChain {
    FeLanes<K> x2, x3, x22, x223;
    explicit FePowerChain(const FeLanes<K>& a)
    {
        x2 = FeMul(FeSqrN(a, 1), a);
        x3 = FeMul(FeSqrN(x2, 1), a);
        const FeLanes<K> x6 = FeMul(FeSqrN(x3, 3), x3);
        const FeLanes<K> x9 = FeMul(FeSqrN(x6, 3), x3);
        const FeLanes<K> x11 = FeMul(FeSqrN(x9, 2), x2);
        x22 = FeMul(FeSqrN(x11, 11), x11);
        const FeLanes<K> x44 = FeMul(FeSqrN(x22, 22), x22);
        const FeLanes<K> x88 = FeMul(FeSqrN(x44, 44), x44);
        const FeLanes<K> x176 = FeMul(FeSqrN(x88, 88), x88);
        const FeLanes<K> x220 = FeMul(FeSqrN(x176, 44), x44);
        x223 = FeMul(FeSqrN(x220, 3), x3);
    }
};

/** a^(p-2) = 1/a (zero for zero). p - 2 = 2^256 - 2^32 - 979. */
template <int A>
Fe FeInv(const FeM<A>& in)
{
    const FeLanes<1> a{FeWeak(in)};
    const FePowerChain<1> k(a);
    FeLanes<1> t = FeMul(FeSqrN(k.x223, 23), k.x22); // 2^246 - 2^22 - 1
    t = FeMul(FeSqrN(t, 5), a);                      // 2^251 - 2^27 - 31
    t = FeMul(FeSqrN(t, 3), k.x2);                   // 2^254 - 2^30 - 245
    return FeMul(FeSqrN(t, 2), a)[0];                // 2^256 - 2^32 - 979
}

/** a^((p+1)/4) of each lane, a square root of a when a is a square. (p+1)/4 = 2^254 - 2^30 - 244. */
template <size_t K>
FeLanes<K> FeSqrtCandidates(const FeLanes<K>& a)
{
    const FePowerChain<K> k(a);
    FeLanes<K> t = FeMul(FeSqrN(k.x223, 23), k.x22); // 2^246 - 2^22 - 1
    t = FeMul(FeSqrN(t, 6), k.x2);                   // 2^252 - 2^28 - 61
    return FeSqrN(t, 2);
}

template <int A>
Fe FeSqrtCandidate(const FeM<A>& a)
{
    return FeSqrtCandidates<1>(FeLanes<1>{FeWeak(a)})[0];
}

} // namespace zkp_detail

#endif // VORN_ZKP_FIELD_H
