// Variable-time multi-scalar multiplication over secp256k1 with a field of
// our own: elements mod p = 2^256 - 0x1000003D1 as four 64-bit limbs, loosely
// reduced (below 2^256) between operations. Interleaved wNAF: one shared
// doubling per bit, one mixed addition per non-zero digit; the tables of odd
// multiples are built in affine coordinates with one inversion per step
// shared by every point. Public values only.
#include <zkp/internal.h>

#include <openssl/crypto.h>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <memory>
#include <optional>

namespace zkp_detail {
namespace {

using u128 = unsigned __int128;

// The field operations are inlined wherever they are used: every point
// operation is a few dozen of them, and a call each would cost a third more.
#define ZKP_FE_INLINE __attribute__((always_inline)) inline

constexpr uint64_t C = 0x1000003D1ULL; // 2^256 mod p

struct Fe {
    uint64_t n[4];
};

constexpr Fe FE_ZERO{{0, 0, 0, 0}};
constexpr Fe FE_ONE{{1, 0, 0, 0}};

/** r + k * C for k * C < 2^64 * 2^34; returns what carries out of 2^256 (0 or 1). */
ZKP_FE_INLINE uint64_t AddSmall(uint64_t r[4], uint64_t k)
{
    u128 t = (u128)k * C + r[0];
    r[0] = (uint64_t)t;
    t = (t >> 64) + r[1];
    r[1] = (uint64_t)t;
    t = (t >> 64) + r[2];
    r[2] = (uint64_t)t;
    t = (t >> 64) + r[3];
    r[3] = (uint64_t)t;
    return (uint64_t)(t >> 64);
}

#if defined(__x86_64__)
// The carry and borrow chains in the processor's flags.
using Limb = unsigned long long;
ZKP_FE_INLINE unsigned char AddCarry(unsigned char c, Limb a, Limb b, Limb& out) { return _addcarry_u64(c, a, b, &out); }
ZKP_FE_INLINE unsigned char SubBorrow(unsigned char c, Limb a, Limb b, Limb& out) { return _subborrow_u64(c, a, b, &out); }
#else
using Limb = unsigned long long;
ZKP_FE_INLINE unsigned char AddCarry(unsigned char c, Limb a, Limb b, Limb& out)
{
    const u128 t = (u128)a + b + c;
    out = (Limb)t;
    return (unsigned char)(t >> 64);
}
ZKP_FE_INLINE unsigned char SubBorrow(unsigned char c, Limb a, Limb b, Limb& out)
{
    const u128 t = (u128)a - b - c;
    out = (Limb)t;
    return (unsigned char)((t >> 64) & 1);
}
#endif

/** r + k * C for k in {0, 1}; returns the carry out of 2^256. */
ZKP_FE_INLINE unsigned char AddSmall1(Limb r[4], Limb k)
{
    unsigned char c = AddCarry(0, r[0], k * C, r[0]);
    c = AddCarry(c, r[1], 0, r[1]);
    c = AddCarry(c, r[2], 0, r[2]);
    return AddCarry(c, r[3], 0, r[3]);
}

// CT = true: no branch on the values (for secrets); otherwise the rare second
// carry or borrow takes a branch.
template <bool CT = false>
ZKP_FE_INLINE Fe FeAdd(const Fe& a, const Fe& b)
{
    Limb r[4];
    unsigned char c = AddCarry(0, a.n[0], b.n[0], r[0]);
    c = AddCarry(c, a.n[1], b.n[1], r[1]);
    c = AddCarry(c, a.n[2], b.n[2], r[2]);
    c = AddCarry(c, a.n[3], b.n[3], r[3]);
    // 2^256 = C (mod p); a second carry leaves a small value that cannot carry again.
    const unsigned char again = AddSmall1(r, c);
    if (CT) AddSmall1(r, again);
    else if (__builtin_expect(again, 0)) AddSmall1(r, 1);
    return Fe{{r[0], r[1], r[2], r[3]}};
}

/** r - k * C for k in {0, 1}; returns the borrow. */
ZKP_FE_INLINE unsigned char SubSmall(Limb r[4], Limb k)
{
    unsigned char c = SubBorrow(0, r[0], k * C, r[0]);
    c = SubBorrow(c, r[1], 0, r[1]);
    c = SubBorrow(c, r[2], 0, r[2]);
    return SubBorrow(c, r[3], 0, r[3]);
}

template <bool CT = false>
ZKP_FE_INLINE Fe FeSub(const Fe& a, const Fe& b)
{
    Limb r[4];
    unsigned char c = SubBorrow(0, a.n[0], b.n[0], r[0]);
    c = SubBorrow(c, a.n[1], b.n[1], r[1]);
    c = SubBorrow(c, a.n[2], b.n[2], r[2]);
    c = SubBorrow(c, a.n[3], b.n[3], r[3]);
    // A borrow stands for -2^256, which is -C mod p; a second one leaves a value near 2^256.
    const unsigned char again = SubSmall(r, c);
    if (CT) SubSmall(r, again);
    else if (__builtin_expect(again, 0)) SubSmall(r, 1);
    return Fe{{r[0], r[1], r[2], r[3]}};
}

/** w (512 bits) mod p, below 2^256. */
template <bool CT = false>
ZKP_FE_INLINE Fe Reduce512(const uint64_t w[8])
{
    Fe r;
    u128 t = (u128)w[4] * C + w[0];
    r.n[0] = (uint64_t)t;
    t = (t >> 64) + (u128)w[5] * C + w[1];
    r.n[1] = (uint64_t)t;
    t = (t >> 64) + (u128)w[6] * C + w[2];
    r.n[2] = (uint64_t)t;
    t = (t >> 64) + (u128)w[7] * C + w[3];
    r.n[3] = (uint64_t)t;
    const uint64_t again = AddSmall(r.n, (uint64_t)(t >> 64));
    if (CT) AddSmall(r.n, again);
    else if (__builtin_expect(again, 0)) AddSmall(r.n, 1);
    return r;
}

/** acc (192 bits: lo, hi, top) += a * b. */
#define ZKP_MULACC(a, b)                              \
    do {                                              \
        const u128 p_ = (u128)(a) * (b);              \
        acc += p_;                                    \
        top += acc < p_;                              \
    } while (0)
/** Emits the low word of acc and shifts it down by 64 bits. */
#define ZKP_EMIT(out)                                 \
    do {                                              \
        (out) = (uint64_t)acc;                        \
        acc = (acc >> 64) | ((u128)top << 64);        \
        top = 0;                                      \
    } while (0)

template <bool CT = false>
ZKP_FE_INLINE Fe FeMul(const Fe& x, const Fe& y)
{
    const uint64_t* a = x.n;
    const uint64_t* b = y.n;
    uint64_t w[8];
    u128 acc = 0;
    uint64_t top = 0;
    ZKP_MULACC(a[0], b[0]);
    ZKP_EMIT(w[0]);
    ZKP_MULACC(a[0], b[1]);
    ZKP_MULACC(a[1], b[0]);
    ZKP_EMIT(w[1]);
    ZKP_MULACC(a[0], b[2]);
    ZKP_MULACC(a[1], b[1]);
    ZKP_MULACC(a[2], b[0]);
    ZKP_EMIT(w[2]);
    ZKP_MULACC(a[0], b[3]);
    ZKP_MULACC(a[1], b[2]);
    ZKP_MULACC(a[2], b[1]);
    ZKP_MULACC(a[3], b[0]);
    ZKP_EMIT(w[3]);
    ZKP_MULACC(a[1], b[3]);
    ZKP_MULACC(a[2], b[2]);
    ZKP_MULACC(a[3], b[1]);
    ZKP_EMIT(w[4]);
    ZKP_MULACC(a[2], b[3]);
    ZKP_MULACC(a[3], b[2]);
    ZKP_EMIT(w[5]);
    ZKP_MULACC(a[3], b[3]);
    ZKP_EMIT(w[6]);
    w[7] = (uint64_t)acc;
    return Reduce512<CT>(w);
}

template <bool CT = false>
ZKP_FE_INLINE Fe FeSqr(const Fe& x)
{
    const uint64_t* a = x.n;
    uint64_t w[8];
    u128 acc = 0;
    uint64_t top = 0;
    ZKP_MULACC(a[0], a[0]);
    ZKP_EMIT(w[0]);
    ZKP_MULACC(a[0], a[1]);
    ZKP_MULACC(a[0], a[1]);
    ZKP_EMIT(w[1]);
    ZKP_MULACC(a[0], a[2]);
    ZKP_MULACC(a[0], a[2]);
    ZKP_MULACC(a[1], a[1]);
    ZKP_EMIT(w[2]);
    ZKP_MULACC(a[0], a[3]);
    ZKP_MULACC(a[0], a[3]);
    ZKP_MULACC(a[1], a[2]);
    ZKP_MULACC(a[1], a[2]);
    ZKP_EMIT(w[3]);
    ZKP_MULACC(a[1], a[3]);
    ZKP_MULACC(a[1], a[3]);
    ZKP_MULACC(a[2], a[2]);
    ZKP_EMIT(w[4]);
    ZKP_MULACC(a[2], a[3]);
    ZKP_MULACC(a[2], a[3]);
    ZKP_EMIT(w[5]);
    ZKP_MULACC(a[3], a[3]);
    ZKP_EMIT(w[6]);
    w[7] = (uint64_t)acc;
    return Reduce512<CT>(w);
}

#undef ZKP_MULACC
#undef ZKP_EMIT

template <bool CT = false>
ZKP_FE_INLINE Fe FeSqrN(Fe a, int n)
{
    while (n-- > 0) a = FeSqr<CT>(a);
    return a;
}

/** The value below p. */
inline Fe FeNormalize(const Fe& a)
{
    // a >= p exactly when a + C carries out of 2^256.
    Fe t;
    uint64_t c = 0;
    u128 s = (u128)a.n[0] + C;
    t.n[0] = (uint64_t)s;
    c = (uint64_t)(s >> 64);
    for (int i = 1; i < 4; ++i) {
        s = (u128)a.n[i] + c;
        t.n[i] = (uint64_t)s;
        c = (uint64_t)(s >> 64);
    }
    return c ? t : a;
}

inline bool FeIsZero(const Fe& a)
{
    const Fe r = FeNormalize(a);
    return (r.n[0] | r.n[1] | r.n[2] | r.n[3]) == 0;
}

inline bool FeEqual(const Fe& a, const Fe& b) { return FeIsZero(FeSub(a, b)); }

Fe FeFromBytes(const unsigned char* b)
{
    Fe r;
    for (int i = 0; i < 4; ++i) {
        uint64_t v = 0;
        for (int j = 0; j < 8; ++j) v = (v << 8) | b[24 - 8 * i + j];
        r.n[i] = v;
    }
    return r;
}

void FeToBytes(const Fe& a, unsigned char* b)
{
    const Fe r = FeNormalize(a);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) b[24 - 8 * i + j] = (unsigned char)(r.n[i] >> (56 - 8 * j));
    }
}

/** a^(2^k - 1) for the k of the chain below, from a. */
template <bool CT = false>
struct PowerChain {
    Fe x2, x22, x223;
    explicit PowerChain(const Fe& a)
    {
        x2 = FeMul<CT>(FeSqr<CT>(a), a);
        const Fe x3 = FeMul<CT>(FeSqr<CT>(x2), a);
        const Fe x6 = FeMul<CT>(FeSqrN<CT>(x3, 3), x3);
        const Fe x9 = FeMul<CT>(FeSqrN<CT>(x6, 3), x3);
        const Fe x11 = FeMul<CT>(FeSqrN<CT>(x9, 2), x2);
        x22 = FeMul<CT>(FeSqrN<CT>(x11, 11), x11);
        const Fe x44 = FeMul<CT>(FeSqrN<CT>(x22, 22), x22);
        const Fe x88 = FeMul<CT>(FeSqrN<CT>(x44, 44), x44);
        const Fe x176 = FeMul<CT>(FeSqrN<CT>(x88, 88), x88);
        const Fe x220 = FeMul<CT>(FeSqrN<CT>(x176, 44), x44);
        x223 = FeMul<CT>(FeSqrN<CT>(x220, 3), x3);
    }
};

/** a^(p-2) = 1/a (zero for zero). p - 2 = 2^256 - 2^32 - 979. */
template <bool CT = false>
Fe FeInv(const Fe& a)
{
    const PowerChain<CT> k(a);
    Fe t = FeMul<CT>(FeSqrN<CT>(k.x223, 23), k.x22); // 2^246 - 2^22 - 1
    t = FeMul<CT>(FeSqrN<CT>(t, 5), a);              // 2^251 - 2^27 - 31
    t = FeMul<CT>(FeSqrN<CT>(t, 3), k.x2);           // 2^254 - 2^30 - 245
    return FeMul<CT>(FeSqrN<CT>(t, 2), a);           // 2^256 - 2^32 - 979
}

/** a^((p+1)/4), a square root of a when a is a square; itself always a square. (p+1)/4 = 2^254 - 2^30 - 244. */
Fe FeSqrtCandidate(const Fe& a)
{
    const PowerChain<> k(a);
    Fe t = FeMul(FeSqrN(k.x223, 23), k.x22); // 2^246 - 2^22 - 1
    t = FeMul(FeSqrN(t, 6), k.x2);           // 2^252 - 2^28 - 61
    return FeSqrN(t, 2);
}

/** Inverts every entry in place (all must be non-zero) with one inversion.
 *  The running products go in four interleaved lanes, so that the
 *  multiplications of one lane wait on each other's results only. */
template <bool CT = false>
void FeBatchInv(std::vector<Fe>& v, std::vector<Fe>& scratch)
{
    const size_t n = v.size();
    if (n == 0) return;
    constexpr size_t LANES = 4;
    scratch.resize(n);
    Fe acc[LANES] = {FE_ONE, FE_ONE, FE_ONE, FE_ONE};
    for (size_t i = 0; i < n; ++i) {
        scratch[i] = acc[i % LANES];
        acc[i % LANES] = FeMul<CT>(acc[i % LANES], v[i]);
    }
    // The inverse of each lane's product from the inverse of all four.
    const Fe p01 = FeMul<CT>(acc[0], acc[1]), p23 = FeMul<CT>(acc[2], acc[3]);
    const Fe all = FeInv<CT>(FeMul<CT>(p01, p23));
    const Fe inv01 = FeMul<CT>(all, p23), inv23 = FeMul<CT>(all, p01);
    Fe inv[LANES] = {FeMul<CT>(inv01, acc[1]), FeMul<CT>(inv01, acc[0]), FeMul<CT>(inv23, acc[3]),
                     FeMul<CT>(inv23, acc[2])};
    for (size_t i = n; i-- > 0;) {
        Fe& lane = inv[i % LANES];
        const Fe vi = v[i];
        v[i] = FeMul<CT>(lane, scratch[i]);
        lane = FeMul<CT>(lane, vi);
    }
}

struct Affine {
    Fe x, y;
};

struct Jacobian {
    Fe x, y, z;
    bool inf = true;
};

constexpr Fe FE_SEVEN{{7, 0, 0, 0}};

template <bool CT = false>
inline Fe Twice(const Fe& a) { return FeAdd<CT>(a, a); }

template <bool CT = false>
void Double(Jacobian& r)
{
    if (r.inf) return;
    // a = 0: dbl-2009-l.
    const Fe a = FeSqr<CT>(r.x);
    const Fe b = FeSqr<CT>(r.y);
    const Fe c = FeSqr<CT>(b);
    const Fe d = Twice<CT>(FeSub<CT>(FeSub<CT>(FeSqr<CT>(FeAdd<CT>(r.x, b)), a), c));
    const Fe e = FeAdd<CT>(Twice<CT>(a), a);
    const Fe f = FeSqr<CT>(e);
    const Fe x3 = FeSub<CT>(f, Twice<CT>(d));
    const Fe c8 = Twice<CT>(Twice<CT>(Twice<CT>(c)));
    const Fe y3 = FeSub<CT>(FeMul<CT>(e, FeSub<CT>(d, x3)), c8);
    r.z = Twice<CT>(FeMul<CT>(r.y, r.z));
    r.x = x3;
    r.y = y3;
}

/** The end of r += q, with u1, s1 of r and h = u2 - u1, rr = s2 - s1 of
 *  the two, and z the product of their z coordinates. */
ZKP_FE_INLINE void FinishAdd(Jacobian& r, const Fe& u1, const Fe& s1, const Fe& h, const Fe& rr, const Fe& z)
{
    if (FeIsZero(h)) {
        if (FeIsZero(rr)) {
            Double(r); // q = r
        } else {
            r.inf = true;
        }
        return;
    }
    const Fe h2 = FeSqr(h);
    const Fe h3 = FeMul(h, h2);
    const Fe v = FeMul(u1, h2);
    const Fe x3 = FeSub(FeSub(FeSqr(rr), h3), Twice(v));
    r.y = FeSub(FeMul(rr, FeSub(v, x3)), FeMul(s1, h3));
    r.x = x3;
    r.z = FeMul(z, h);
}

/** r += (q.x, negate ? -q.y : q.y). */
void AddAffine(Jacobian& r, const Affine& q, bool negate)
{
    const Fe qy = negate ? FeSub(FE_ZERO, q.y) : q.y;
    if (r.inf) {
        r.x = q.x;
        r.y = qy;
        r.z = FE_ONE;
        r.inf = false;
        return;
    }
    const Fe z2 = FeSqr(r.z);
    const Fe u2 = FeMul(q.x, z2);
    const Fe s2 = FeMul(qy, FeMul(z2, r.z));
    FinishAdd(r, r.x, r.y, FeSub(u2, r.x), FeSub(s2, r.y), r.z);
}

/** r += q, both Jacobian. */
void AddJacobian(Jacobian& r, const Jacobian& q)
{
    if (q.inf) return;
    if (r.inf) {
        r = q;
        return;
    }
    const Fe z1z1 = FeSqr(r.z), z2z2 = FeSqr(q.z);
    const Fe u1 = FeMul(r.x, z2z2), u2 = FeMul(q.x, z1z1);
    const Fe s1 = FeMul(r.y, FeMul(q.z, z2z2)), s2 = FeMul(q.y, FeMul(r.z, z1z1));
    FinishAdd(r, u1, s1, FeSub(u2, u1), FeSub(s2, s1), FeMul(r.z, q.z));
}

// Window w: digits odd, |d| < 2^w; tables of 2^(w-1) odd multiples P, 3P, ...,
// (2^w - 1)P. Digits are int8_t, so w <= 7.
constexpr int WINDOW = 5; // for tables built per call
constexpr int DIGITS = 257;
inline int TableSize(int window) { return 1 << (window - 1); }

inline unsigned ScalarBit(const Scalar& s, int i) { return (s.b[31 - (i >> 3)] >> (i & 7)) & 1; }

inline unsigned ScalarBits(const Scalar& s, int off, int count)
{
    unsigned v = 0;
    for (int k = count - 1; k >= 0; --k) v = (v << 1) | (off + k < 256 ? ScalarBit(s, off + k) : 0);
    return v;
}

/** wNAF digits of s (sum d[i] 2^i = s); returns one past the highest non-zero digit. */
int Wnaf(const Scalar& s, int8_t* d, int window)
{
    std::fill(d, d + DIGITS, 0);
    int bit = 0, carry = 0, top = 0;
    while (bit < DIGITS) {
        if ((int)(bit < 256 ? ScalarBit(s, bit) : 0) == carry) {
            ++bit;
            continue;
        }
        int word = (int)ScalarBits(s, bit, window + 1) + carry;
        carry = (word >> window) & 1;
        word -= carry << (window + 1);
        d[bit] = (int8_t)word;
        top = bit + 1;
        bit += window + 1;
    }
    return top;
}

/**
 * Odd multiples of every point in affine form: tables[j * TableSize(window) + k] = (2k+1) P_j.
 * False when a denominator vanishes (a point of small order or not on the curve).
 */
bool BuildTables(const std::vector<Affine>& pts, std::vector<Affine>& tables, int window)
{
    const int TABLE = TableSize(window);
    const size_t n = pts.size();
    tables.resize(n * TABLE);
    std::vector<Affine> twice(n);
    std::vector<Fe> den(n), scratch;
    // 2P: lambda = 3x^2 / 2y.
    for (size_t j = 0; j < n; ++j) {
        if (FeIsZero(pts[j].y)) return false;
        den[j] = Twice(pts[j].y);
        tables[j * TABLE] = pts[j];
    }
    FeBatchInv(den, scratch);
    for (size_t j = 0; j < n; ++j) {
        const Fe x2 = FeSqr(pts[j].x);
        const Fe lambda = FeMul(FeAdd(Twice(x2), x2), den[j]);
        const Fe x = FeSub(FeSub(FeSqr(lambda), pts[j].x), pts[j].x);
        twice[j].y = FeSub(FeMul(lambda, FeSub(pts[j].x, x)), pts[j].y);
        twice[j].x = x;
    }
    // (2k+1)P = (2k-1)P + 2P: lambda = (y2 - y1) / (x2 - x1).
    for (int k = 1; k < TABLE; ++k) {
        for (size_t j = 0; j < n; ++j) {
            den[j] = FeSub(twice[j].x, tables[j * TABLE + k - 1].x);
            if (FeIsZero(den[j])) return false;
        }
        FeBatchInv(den, scratch);
        for (size_t j = 0; j < n; ++j) {
            const Affine& a = tables[j * TABLE + k - 1];
            const Fe lambda = FeMul(FeSub(twice[j].y, a.y), den[j]);
            Affine& out = tables[j * TABLE + k];
            out.x = FeSub(FeSub(FeSqr(lambda), a.x), twice[j].x);
            out.y = FeSub(FeMul(lambda, FeSub(a.x, out.x)), a.y);
        }
    }
    return true;
}

} // namespace

void ReduceModP(const unsigned char in[32], unsigned char out[32])
{
    // Any 32-byte value is below 2p: one normalisation reduces it.
    FeToBytes(FeFromBytes(in), out);
}

bool LiftXQuad(const unsigned char x32[32], unsigned char xy[64], bool negate_y)
{
    const Fe x = FeFromBytes(x32);
    // x must be below p.
    const Fe xn = FeNormalize(x);
    if (std::memcmp(xn.n, x.n, sizeof(x.n)) != 0) return false;
    const Fe c = FeAdd(FeMul(FeSqr(x), x), FE_SEVEN);
    const Fe y = FeSqrtCandidate(c);
    if (!FeEqual(FeSqr(y), c)) return false;
    std::memcpy(xy, x32, 32);
    FeToBytes(negate_y ? FeSub(FE_ZERO, y) : y, xy + 32);
    return true;
}

bool SwEncode(const unsigned char t32[32], unsigned char xy[64])
{
    // c is the square root of -3 the map is defined with; d = (c - 1) / 2.
    static const unsigned char C_BYTES[32] = {
        0x0a, 0x2d, 0x2b, 0xa9, 0x35, 0x07, 0xf1, 0xdf, 0x23, 0x37, 0x70, 0xc2, 0xa7, 0x97, 0x96, 0x2c,
        0xc6, 0x1f, 0x6d, 0x15, 0xda, 0x14, 0xec, 0xd4, 0x7d, 0x8d, 0x27, 0xae, 0x1c, 0xd5, 0xf8, 0x52,
    };
    static const unsigned char D_BYTES[32] = {
        0x85, 0x16, 0x95, 0xd4, 0x9a, 0x83, 0xf8, 0xef, 0x91, 0x9b, 0xb8, 0x61, 0x53, 0xcb, 0xcb, 0x16,
        0x63, 0x0f, 0xb6, 0x8a, 0xed, 0x0a, 0x76, 0x6a, 0x3e, 0xc6, 0x93, 0xd6, 0x8e, 0x6a, 0xfa, 0x40,
    };
    const Fe t = FeFromBytes(t32);
    const Fe tn = FeNormalize(t);
    if (std::memcmp(tn.n, t.n, sizeof(t.n)) != 0) return false; // t >= p
    const Fe c = FeFromBytes(C_BYTES), d = FeFromBytes(D_BYTES);
    const Fe den = FeAdd(FeSqr(t), Fe{{8, 0, 0, 0}});
    const Fe ct = FeMul(c, t);
    if (FeIsZero(den) || FeIsZero(ct)) return false;
    const Fe w = FeMul(ct, FeInv(den));
    const Fe x1 = FeSub(d, FeMul(t, w));
    const Fe x2 = FeSub(FE_ZERO, FeAdd(x1, FE_ONE));
    const Fe x3 = FeAdd(FE_ONE, FeInv(FeSqr(w)));
    for (const Fe* x : {&x1, &x2, &x3}) {
        const Fe rhs = FeAdd(FeMul(FeSqr(*x), *x), FE_SEVEN);
        const Fe y = FeSqrtCandidate(rhs);
        if (!FeEqual(FeSqr(y), rhs)) continue;
        FeToBytes(*x, xy);
        FeToBytes((t32[31] & 1) ? FeSub(FE_ZERO, y) : y, xy + 32);
        return true;
    }
    return false;
}

namespace {

/** The affine point of r (infinity included). */
bool ToPoint(const Jacobian& r, Point& out)
{
    out = Point();
    if (r.inf || FeIsZero(r.z)) return true;
    const Fe zi = FeInv(r.z);
    const Fe zi2 = FeSqr(zi);
    unsigned char xy[64];
    FeToBytes(FeMul(r.x, zi2), xy);
    FeToBytes(FeMul(r.y, FeMul(zi2, zi)), xy + 32);
    return FromXY(out, xy);
}

/**
 * sum(*scalars[j] * P_j) for the points whose odd multiples start at
 * tables[first[j]]; each scalar is non-zero. The table entries of each bit
 * position (one per non-zero digit there) are first summed, every position at
 * once, by affine additions sharing one inversion per level; Horner's rule
 * then weighs the sums with one doubling and one addition per bit. A pair
 * with equal x (equal or opposite points) is left to the Jacobian additions,
 * which handle it.
 */
bool MulOverTables(const std::vector<const Scalar*>& scalars, const std::vector<size_t>& first,
                   const std::vector<Affine>& tables, int window, Point& out)
{
    out = Point();
    const size_t n = scalars.size();
    if (n == 0) return true;
    std::vector<int8_t> digits(DIGITS * n);
    int top = 0;
    std::vector<uint32_t> count(DIGITS + 1, 0);
    for (size_t j = 0; j < n; ++j) {
        int8_t* d = &digits[DIGITS * j];
        top = std::max(top, Wnaf(*scalars[j], d, window));
        for (int bit = 0; bit < DIGITS; ++bit) count[bit + 1] += d[bit] != 0;
    }
    // Entries grouped by bit position: group b at [start[b], start[b] + size[b]).
    std::vector<uint32_t> start(DIGITS), size(DIGITS, 0);
    for (int bit = 0; bit < DIGITS; ++bit) {
        start[bit] = count[bit];
        count[bit + 1] += count[bit];
    }
    std::vector<Affine> pts(count[DIGITS]);
    for (size_t j = 0; j < n; ++j) {
        const int8_t* d = &digits[DIGITS * j];
        for (int bit = 0; bit < top; ++bit) {
            if (d[bit] == 0) continue;
            Affine& e = pts[start[bit] + size[bit]++];
            e = tables[first[j] + ((d[bit] < 0 ? -d[bit] : d[bit]) >> 1)];
            if (d[bit] < 0) e.y = FeSub(FE_ZERO, e.y);
        }
    }
    // Pairs with equal x, per bit position, for the Jacobian additions.
    std::vector<std::pair<int, Affine>> aside;
    std::vector<Fe> den, scratch;
    for (;;) {
        den.clear();
        for (int bit = 0; bit < top; ++bit) {
            for (uint32_t t = 0; t + 1 < size[bit]; t += 2) {
                const Affine& a = pts[start[bit] + t];
                const Affine& b = pts[start[bit] + t + 1];
                Fe d = FeSub(b.x, a.x);
                if (FeIsZero(d)) d = FE_ONE; // set aside below
                den.push_back(d);
            }
        }
        if (den.empty()) break;
        FeBatchInv(den, scratch);
        size_t k = 0;
        for (int bit = 0; bit < top; ++bit) {
            const uint32_t m = size[bit];
            if (m < 2) continue;
            Affine* g = &pts[start[bit]];
            uint32_t w = 0;
            for (uint32_t t = 0; t + 1 < m; t += 2, ++k) {
                const Affine a = g[t], b = g[t + 1];
                if (FeEqual(a.x, b.x)) {
                    aside.emplace_back(bit, a);
                    aside.emplace_back(bit, b);
                    continue;
                }
                const Fe lambda = FeMul(FeSub(b.y, a.y), den[k]);
                Affine& o = g[w++];
                o.x = FeSub(FeSub(FeSqr(lambda), a.x), b.x);
                o.y = FeSub(FeMul(lambda, FeSub(a.x, o.x)), a.y);
            }
            if (m & 1) g[w++] = g[m - 1];
            size[bit] = w;
        }
    }
    Jacobian r;
    for (int bit = top - 1; bit >= 0; --bit) {
        Double(r);
        if (size[bit]) AddAffine(r, pts[start[bit]], false);
    }
    if (!aside.empty()) {
        // Rare: each set-aside point times 2^bit, added on its own.
        Jacobian rest;
        std::sort(aside.begin(), aside.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        size_t i = 0;
        for (int bit = top - 1; bit >= 0; --bit) {
            Double(rest);
            for (; i < aside.size() && aside[i].first == bit; ++i) AddAffine(rest, aside[i].second, false);
        }
        AddJacobian(r, rest);
    }
    return ToPoint(r, out);
}

} // namespace

namespace {

/** From this many points on, the bucket method below needs fewer additions
 *  than interleaved wNAF, which builds a table per point. */
constexpr size_t BUCKET_MIN_POINTS = 700;

/**
 * sum(*scalars[j] * pts[j]) by Pippenger's bucket method: signed digits of
 * c bits, one mixed addition per point and window into the bucket of its
 * digit, and per window two additions per bucket to weigh the buckets.
 */
bool MulBuckets(const std::vector<const Scalar*>& scalars, const std::vector<Affine>& pts, Point& out)
{
    const size_t n = pts.size();
    int c = 4;
    {
        // Additions per window: n, and about 2 * 2^(c-1) of the costlier full kind.
        double best = 0;
        for (int w = 4; w <= 12; ++w) {
            const double cost = double((257 + w - 1) / w) * (double(n) + 2.8 * double(1 << (w - 1)));
            if (w == 4 || cost < best) {
                best = cost;
                c = w;
            }
        }
    }
    const int windows = (257 + c - 1) / c;
    const int half = 1 << (c - 1);
    // Signed digits in [-2^(c-1), 2^(c-1)], least significant window first.
    std::vector<int16_t> digits(size_t(windows) * n);
    for (size_t j = 0; j < n; ++j) {
        int carry = 0;
        for (int w = 0; w < windows; ++w) {
            int d = int(ScalarBits(*scalars[j], w * c, c)) + carry;
            carry = d > half ? 1 : 0;
            d -= carry << c;
            digits[size_t(w) * n + j] = (int16_t)d;
        }
    }
    std::vector<Jacobian> buckets(half);
    Jacobian r;
    for (int w = windows - 1; w >= 0; --w) {
        for (int k = 0; k < c; ++k) Double(r);
        for (Jacobian& b : buckets) b.inf = true;
        const int16_t* row = &digits[size_t(w) * n];
        for (size_t j = 0; j < n; ++j) {
            const int d = row[j];
            if (d > 0) AddAffine(buckets[d - 1], pts[j], false);
            else if (d < 0) AddAffine(buckets[-d - 1], pts[j], true);
        }
        // sum over b of (b + 1) * bucket[b], from the top.
        Jacobian running, weighed;
        for (int b = half - 1; b >= 0; --b) {
            AddJacobian(running, buckets[b]);
            AddJacobian(weighed, running);
        }
        AddJacobian(r, weighed);
    }
    return ToPoint(r, out);
}

} // namespace

bool MsmAffine(const std::vector<Scalar>& scalars, const std::vector<std::array<unsigned char, 64>>& points, Point& out)
{
    std::vector<Affine> pts;
    std::vector<const Scalar*> used;
    std::vector<size_t> first;
    pts.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        if (scalars[i].IsZero()) continue;
        pts.push_back({FeFromBytes(points[i].data()), FeFromBytes(points[i].data() + 32)});
        first.push_back(used.size() * TableSize(WINDOW));
        used.push_back(&scalars[i]);
    }
    out = Point();
    if (pts.empty()) return true;
    if (pts.size() >= BUCKET_MIN_POINTS) return MulBuckets(used, pts, out);
    std::vector<Affine> tables;
    if (!BuildTables(pts, tables, WINDOW)) return false;
    return MulOverTables(used, first, tables, WINDOW, out);
}

// ---- Constant-time sums of secret multiples -------------------------------
//
// Here the field operations take no branch on a value and every table index
// is public: each selected entry is read by scanning all 16 of its window.

namespace {

/** a below p, without a branch. */
inline Fe FeNormalizeCt(const Fe& a)
{
    Fe t;
    u128 s = (u128)a.n[0] + C;
    t.n[0] = (uint64_t)s;
    for (int i = 1; i < 4; ++i) {
        s = (s >> 64) + a.n[i];
        t.n[i] = (uint64_t)s;
    }
    // a >= p exactly when a + C carries out of 2^256: then t is a - p.
    const uint64_t take_t = 0 - (uint64_t)(s >> 64);
    Fe r;
    for (int i = 0; i < 4; ++i) r.n[i] = (t.n[i] & take_t) | (a.n[i] & ~take_t);
    return r;
}

/** 1 when a is 0 mod p, else 0, without a branch. */
inline uint64_t FeIsZeroCt(const Fe& a)
{
    const Fe r = FeNormalizeCt(a);
    const uint64_t any = r.n[0] | r.n[1] | r.n[2] | r.n[3];
    return ((any | (0 - any)) >> 63) ^ 1;
}

/** entries[digit] of 16, reading every one. */
inline Affine SelectCt(const AffineLimbs* entries, unsigned digit)
{
    Affine r;
#if defined(__SSE2__)
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (unsigned d = 0; d < 16; ++d) {
        const __m128i mask = _mm_set1_epi64x((long long)(0 - ((uint64_t(d ^ digit) - 1) >> 63)));
        const __m128i* e = reinterpret_cast<const __m128i*>(entries[d].n);
        for (int w = 0; w < 4; ++w) acc[w] = _mm_or_si128(acc[w], _mm_and_si128(_mm_loadu_si128(e + w), mask));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.x.n), acc[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.x.n + 2), acc[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.y.n), acc[2]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.y.n + 2), acc[3]);
#else
    uint64_t acc[8] = {0};
    for (unsigned d = 0; d < 16; ++d) {
        const uint64_t mask = 0 - ((uint64_t(d ^ digit) - 1) >> 63);
        for (int w = 0; w < 8; ++w) acc[w] |= entries[d].n[w] & mask;
    }
    std::memcpy(r.x.n, acc, 32);
    std::memcpy(r.y.n, acc + 4, 32);
#endif
    return r;
}

/** r += q by the generic formulas; bad gets 1 when they do not apply (q = +-r). */
inline void AddAffineCt(Jacobian& r, const Affine& q, uint64_t& bad)
{
    const Fe z2 = FeSqr<true>(r.z);
    const Fe u2 = FeMul<true>(q.x, z2);
    const Fe s2 = FeMul<true>(q.y, FeMul<true>(z2, r.z));
    const Fe h = FeSub<true>(u2, r.x), rr = FeSub<true>(s2, r.y);
    bad |= FeIsZeroCt(h);
    const Fe h2 = FeSqr<true>(h);
    const Fe h3 = FeMul<true>(h, h2);
    const Fe v = FeMul<true>(r.x, h2);
    const Fe x3 = FeSub<true>(FeSub<true>(FeSqr<true>(rr), h3), Twice<true>(v));
    r.y = FeSub<true>(FeMul<true>(rr, FeSub<true>(v, x3)), FeMul<true>(r.y, h3));
    r.x = x3;
    r.z = FeMul<true>(r.z, h);
}

} // namespace

void ToAffineLimbs(const Point& p, AffineLimbs& out)
{
    unsigned char xy[64];
    ToXY(p, xy);
    const Fe x = FeNormalize(FeFromBytes(xy)), y = FeNormalize(FeFromBytes(xy + 32));
    std::memcpy(out.n, x.n, 32);
    std::memcpy(out.n + 4, y.n, 32);
}

bool SecretWindowSum(const std::vector<AffineLimbs>& entries, const std::vector<Scalar>& k, unsigned char xy[64])
{
    constexpr unsigned WINDOWS = 64;
    const size_t n = k.size();
    if (n == 0 || entries.size() != 16 * n) return false;
    // Window j's entries at j * n: the digit-j entry of every point.
    const size_t total = size_t(WINDOWS) * n;
    std::unique_ptr<Affine[]> pts(new Affine[total]); // every entry written below
    for (size_t i = 0; i < n; ++i) {
        for (unsigned j = 0; j < WINDOWS; ++j) pts[j * n + i] = SelectCt(&entries[16 * i], ScalarBits(k[i], 4 * j, 4));
    }
    // Each window's entries summed pairwise, level by level, every window at
    // once: one inversion per level for all the additions of the level.
    uint64_t bad = 0;
    std::vector<Fe> den, scratch;
    for (size_t m = n; m > 1; m = (m + 1) / 2) {
        const size_t half = m / 2;
        den.resize(size_t(WINDOWS) * half);
        for (unsigned j = 0; j < WINDOWS; ++j) {
            for (size_t t = 0; t < half; ++t) {
                Fe& d = den[j * half + t];
                d = FeSub<true>(pts[j * n + 2 * t + 1].x, pts[j * n + 2 * t].x);
                bad |= FeIsZeroCt(d);
            }
        }
        FeBatchInv<true>(den, scratch);
        for (unsigned j = 0; j < WINDOWS; ++j) {
            for (size_t t = 0; t < half; ++t) {
                const Affine a = pts[j * n + 2 * t], b = pts[j * n + 2 * t + 1];
                const Fe lambda = FeMul<true>(FeSub<true>(b.y, a.y), den[j * half + t]);
                Affine& out = pts[j * n + t];
                out.x = FeSub<true>(FeSub<true>(FeSqr<true>(lambda), a.x), b.x);
                out.y = FeSub<true>(FeMul<true>(lambda, FeSub<true>(a.x, out.x)), a.y);
            }
            if (m & 1) pts[j * n + half] = pts[j * n + m - 1];
        }
    }
    // Horner's rule over the window sums, from the top.
    Jacobian r;
    r.x = pts[(WINDOWS - 1) * n].x;
    r.y = pts[(WINDOWS - 1) * n].y;
    r.z = FE_ONE;
    r.inf = false;
    for (unsigned j = WINDOWS - 1; j-- > 0;) {
        for (int d = 0; d < 4; ++d) Double<true>(r);
        AddAffineCt(r, pts[j * n], bad);
    }
    bad |= FeIsZeroCt(r.z);
    const Fe zi = FeInv<true>(r.z);
    const Fe zi2 = FeSqr<true>(zi);
    const Fe x = FeNormalizeCt(FeMul<true>(r.x, zi2)), y = FeNormalizeCt(FeMul<true>(r.y, FeMul<true>(zi2, zi)));
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 8; ++b) {
            xy[24 - 8 * i + b] = (unsigned char)(x.n[i] >> (56 - 8 * b));
            xy[56 - 8 * i + b] = (unsigned char)(y.n[i] >> (56 - 8 * b));
        }
    }
    OPENSSL_cleanse(pts.get(), total * sizeof(Affine));
    OPENSSL_cleanse(den.data(), den.size() * sizeof(Fe));
    OPENSSL_cleanse(scratch.data(), scratch.size() * sizeof(Fe));
    OPENSSL_cleanse(&r, sizeof(r));
    // Reveals only that an addition met an exceptional case, which takes a
    // relation between the points that nobody knows.
    return !Public(bad != 0);
}

struct MsmBases::Tables {
    std::vector<Affine> multiples;
    //! Where each point's multiples start; none for a point at infinity.
    std::vector<std::optional<size_t>> first;
};

MsmBases::MsmBases(const std::vector<Point>& points, int window) : m_points(points), m_window(window)
{
    auto tables = std::make_unique<Tables>();
    std::vector<Affine> pts;
    unsigned char xy[64];
    for (const Point& p : points) {
        if (p.inf) {
            tables->first.emplace_back();
            continue;
        }
        ToXY(p, xy);
        tables->first.emplace_back(pts.size() * TableSize(window));
        pts.push_back({FeFromBytes(xy), FeFromBytes(xy + 32)});
    }
    if (BuildTables(pts, tables->multiples, window)) m_tables = std::move(tables);
}

MsmBases::~MsmBases() = default;

Point MsmBases::Mul(const std::vector<Scalar>& scalars) const
{
    if (!m_tables) return Msm(scalars, m_points);
    std::vector<const Scalar*> used;
    std::vector<size_t> first;
    for (size_t i = 0; i < m_points.size(); ++i) {
        if (!m_tables->first[i] || scalars[i].IsZero()) continue;
        used.push_back(&scalars[i]);
        first.push_back(*m_tables->first[i]);
    }
    Point out;
    if (MulOverTables(used, first, m_tables->multiples, m_window, out)) return out;
    return Msm(scalars, m_points);
}

} // namespace zkp_detail
