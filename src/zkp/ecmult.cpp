// Variable-time multi-scalar multiplication over secp256k1 with the field of
// field.h. Interleaved wNAF: one shared doubling per bit, one mixed addition
// per non-zero digit; the tables of odd multiples are built in affine
// coordinates with one inversion per step shared by every point. Public
// values only, except the constant-time sums at the end.
#include <zkp/field.h>
#include <zkp/internal.h>

#include <openssl/crypto.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

namespace zkp_detail {
namespace {

/** Inverts every entry in place (all must be non-zero) with one inversion.
 *  The running products go in four interleaved lanes, so that the
 *  multiplications of one lane wait on each other's results only. */
template <int M>
void FeBatchInv(std::vector<FeM<M>>& v, std::vector<Fe>& scratch)
{
    const size_t n = v.size();
    if (n == 0) return;
    constexpr size_t LANES = 4;
    scratch.resize(n);
    Fe acc[LANES] = {FE_ONE, FE_ONE, FE_ONE, FE_ONE};
    for (size_t i = 0; i < n; ++i) {
        scratch[i] = acc[i % LANES];
        acc[i % LANES] = FeMul(acc[i % LANES], v[i]);
    }
    // The inverse of each lane's product from the inverse of all four.
    const Fe p01 = FeMul(acc[0], acc[1]), p23 = FeMul(acc[2], acc[3]);
    const Fe all = FeInv(FeMul(p01, p23));
    const Fe inv01 = FeMul(all, p23), inv23 = FeMul(all, p01);
    Fe inv[LANES] = {FeMul(inv01, acc[1]), FeMul(inv01, acc[0]), FeMul(inv23, acc[3]), FeMul(inv23, acc[2])};
    for (size_t i = n; i-- > 0;) {
        Fe& lane = inv[i % LANES];
        const FeM<M> vi = v[i];
        v[i] = FeMul(lane, scratch[i]);
        lane = FeMul(lane, vi);
    }
}

struct Affine {
    Fe x, y;
};

/** Coordinates up to magnitude 10: what the doubling and the additions
 *  below leave, and what each of them takes without normalising. */
using FeJ = FeM<10>;

struct Jacobian {
    FeJ x, y, z;
    bool inf = true;
};

constexpr Fe FE_SEVEN = FeSmall(7);

/** r = 2r; a = 0 (dbl-2009-l with D = 4 X Y^2 as one product). */
ZKP_FE_INLINE void Double(Jacobian& r)
{
    if (r.inf) return;
    const Fe a = FeSqr(r.x);
    const Fe b = FeSqr(r.y);
    const Fe c = FeSqr(b);
    const auto d = FeMulInt<4>(FeMul(r.x, b));
    const auto e = FeMulInt<3>(a);
    const auto x3 = FeSub(FeSqr(e), Twice(d));
    const auto y3 = FeSub(FeMul(e, FeSub(d, x3)), FeMulInt<8>(c));
    r.z = Twice(FeMul(r.y, r.z));
    r.x = x3;
    r.y = y3;
}

/** The end of r += q, with u1, s1 of r and h = u2 - u1, rr = s2 - s1 of
 *  the two, and z the product of their z coordinates. */
ZKP_FE_INLINE void FinishAdd(Jacobian& r, const FeJ& u1, const FeJ& s1, const FeM<12>& h, const FeM<12>& rr,
                             const FeJ& z)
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
    const auto x3 = FeSub(FeSub(FeSqr(rr), h3), Twice(v));
    r.y = FeSub(FeMul(rr, FeSub(v, x3)), FeMul(s1, h3));
    r.x = x3;
    r.z = FeMul(z, h);
}

/** r += (q.x, negate ? -q.y : q.y). */
void AddAffine(Jacobian& r, const Affine& q, bool negate)
{
    const FeM<2> qy = negate ? FeNeg(q.y) : FeM<2>(q.y);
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

/** Bits off .. off + count - 1 of s (count <= 16), zero past bit 255; the
 *  three bytes that hold them are read whatever their values. */
inline unsigned ScalarBits(const Scalar& s, int off, int count)
{
    if (off >= 256) return 0;
    const int first = off >> 3;
    uint32_t v = s.b[31 - first];
    if (first + 1 < 32) v |= uint32_t(s.b[30 - first]) << 8;
    if (first + 2 < 32) v |= uint32_t(s.b[29 - first]) << 16;
    return (v >> (off & 7)) & ((1u << count) - 1);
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
    std::vector<FeM<3>> den(n);
    std::vector<Fe> scratch;
    // 2P: lambda = 3x^2 / 2y.
    for (size_t j = 0; j < n; ++j) {
        if (FeIsZero(pts[j].y)) return false;
        den[j] = Twice(pts[j].y);
        tables[j * TABLE] = pts[j];
    }
    FeBatchInv(den, scratch);
    for (size_t j = 0; j < n; ++j) {
        const Fe lambda = FeMul(FeMulInt<3>(FeSqr(pts[j].x)), den[j]);
        const Fe x = FeWeak(FeSub(FeSqr(lambda), Twice(pts[j].x)));
        twice[j].y = FeWeak(FeSub(FeMul(lambda, FeSub(pts[j].x, x)), pts[j].y));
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
            out.x = FeWeak(FeSub(FeSub(FeSqr(lambda), a.x), twice[j].x));
            out.y = FeWeak(FeSub(FeMul(lambda, FeSub(a.x, out.x)), a.y));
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

namespace {

/** LiftXQuad of K points, their square roots side by side. */
template <size_t K>
bool LiftLanes(const unsigned char* const* x32, unsigned char* const* xy, const bool* negate_y)
{
    FeLanes<K> c;
    for (size_t k = 0; k < K; ++k) {
        const Fe x = FeFromBytes(x32[k]);
        // x must be below p.
        const Fe xn = FeNormalize(x);
        if (std::memcmp(xn.n, x.n, sizeof(x.n)) != 0) return false;
        c[k] = FeWeak(FeAdd(FeMul(FeSqr(x), x), FE_SEVEN));
    }
    const FeLanes<K> y = FeSqrtCandidates(c);
    for (size_t k = 0; k < K; ++k) {
        if (!FeEqual(FeSqr(y[k]), c[k])) return false;
        std::memmove(xy[k], x32[k], 32);
        FeToBytes(negate_y[k] ? FeNeg(y[k]) : FeM<2>(y[k]), xy[k] + 32);
    }
    return true;
}

} // namespace

bool LiftXQuad(const unsigned char x32[32], unsigned char xy[64], bool negate_y)
{
    return LiftLanes<1>(&x32, &xy, &negate_y);
}

bool LiftXQuadMany(const unsigned char* const* x32, unsigned char* const* xy, const bool* negate_y, size_t n)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        if (!LiftLanes<4>(x32 + i, xy + i, negate_y + i)) return false;
    }
    for (; i < n; ++i) {
        if (!LiftLanes<1>(x32 + i, xy + i, negate_y + i)) return false;
    }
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
    const auto den = FeAdd(FeSqr(t), FeSmall(8));
    const Fe ct = FeMul(c, t);
    if (FeIsZero(den) || FeIsZero(ct)) return false;
    const Fe w = FeMul(ct, FeInv(den));
    const Fe x1 = FeWeak(FeSub(d, FeMul(t, w)));
    const Fe x2 = FeWeak(FeNeg(FeAdd(x1, FE_ONE)));
    const Fe x3 = FeWeak(FeAdd(FE_ONE, FeInv(FeSqr(w))));
    for (const Fe* x : {&x1, &x2, &x3}) {
        const auto rhs = FeAdd(FeMul(FeSqr(*x), *x), FE_SEVEN);
        const Fe y = FeSqrtCandidate(rhs);
        if (!FeEqual(FeSqr(y), rhs)) continue;
        FeToBytes(*x, xy);
        FeToBytes((t32[31] & 1) ? FeNeg(y) : FeM<2>(y), xy + 32);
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
 * Sums each group of points, group g being pts[start[g]] to
 * pts[start[g] + size[g] - 1], by affine additions of pairs, level by level,
 * every group at once, the additions of a level taken MSM_SUM_CHUNK at a time
 * with one inversion for each chunk. Then size[g] is 0 or 1, and
 * pts[start[g]] the sum of what is left of the group; a pair with equal x
 * (equal or opposite points) goes to aside, with its group, for the Jacobian
 * additions, which handle it.
 *
 * In place: the sum of a group's w-th pair (and then its odd point) goes to
 * its w-th entry, below the entries of every later pair of the group, and
 * is written once the chunk's slopes are formed.
 */
void SumGroups(std::vector<Affine>& pts, const std::vector<uint32_t>& start, std::vector<uint32_t>& size,
               std::vector<std::pair<int, Affine>>& aside)
{
    const int groups = (int)size.size();
    Affine* const e = pts.data();
    std::vector<FeM<3>> den;
    std::vector<Fe> scratch;
    // Where a pair's first point is and where its sum goes; the same for the
    // odd points, moved once the pairs before them are summed.
    std::vector<std::pair<uint32_t, uint32_t>> pair, odd;
    den.reserve(MSM_SUM_CHUNK);
    pair.reserve(MSM_SUM_CHUNK);
    const auto flush = [&] {
        if (!den.empty()) {
            FeBatchInv(den, scratch);
            // The slopes first: products independent of each other, which the
            // processor overlaps, ahead of the two that wait on each slope.
            for (size_t k = 0; k < den.size(); ++k) {
                const Affine* p = &e[pair[k].first];
                den[k] = FeMul(FeSub(p[1].y, p[0].y), den[k]);
            }
            for (size_t k = 0; k < den.size(); ++k) {
                const Affine a = e[pair[k].first], b = e[pair[k].first + 1];
                const FeM<3>& lambda = den[k];
                Affine& o = e[pair[k].second];
                o.x = FeWeak(FeSub(FeSqr(lambda), FeAdd(a.x, b.x)));
                o.y = FeWeak(FeSub(FeMul(lambda, FeSub(a.x, o.x)), a.y));
            }
        }
        for (const auto& [from, to] : odd) e[to] = e[from];
        den.clear();
        pair.clear();
        odd.clear();
    };
    for (bool added = true; added;) {
        added = false;
        for (int g = 0; g < groups; ++g) {
            const uint32_t m = size[g], s = start[g];
            if (m < 2) continue;
            added = true;
            uint32_t w = 0;
            for (uint32_t t = 0; t + 1 < m; t += 2) {
                const FeM<3> d = FeSub(e[s + t + 1].x, e[s + t].x);
                if (FeIsZero(d)) {
                    aside.emplace_back(g, e[s + t]);
                    aside.emplace_back(g, e[s + t + 1]);
                    continue;
                }
                den.push_back(d);
                pair.emplace_back(s + t, s + w++);
                if (den.size() == MSM_SUM_CHUNK) flush();
            }
            if (m & 1) odd.emplace_back(s + m - 1, s + w++);
            size[g] = w;
        }
        flush();
    }
}

/** One sum for MulOverTables: the scalars, where each point's table starts,
 *  and the bits of the scalars it takes (all by default). */
struct TableSum {
    const std::vector<const Scalar*>& scalars;
    const std::vector<size_t>& first;
    int lo = 0, hi = DIGITS;
};

/**
 * out[q] = sum(*scalars[j] * P_j) of sums[q], for the points whose odd
 * multiples start at tables[first[j]]; each scalar is non-zero. The table
 * entries of each bit position of each sum (one per non-zero digit there) are
 * first summed, all at once, by affine additions sharing one inversion per
 * level; Horner's rule then weighs the sums with one doubling and one
 * addition per bit. A pair with equal x (equal or opposite points) is left to
 * the Jacobian additions, which handle it. A sum that takes bits lo..hi - 1
 * only is sum over them of 2^bit times the entries of the bit, the share of
 * those bits of the whole.
 */
bool MulOverTables(const TableSum* sums, size_t count, const std::vector<Affine>& tables, int window, Point* out)
{
    // Group q * DIGITS + b: the entries of sum q at bit b.
    const size_t groups = count * DIGITS;
    std::vector<uint32_t> start(groups + 1, 0), size(groups, 0);
    std::vector<int> top(count, 0);
    std::vector<std::vector<int8_t>> digits(count);
    for (size_t q = 0; q < count; ++q) {
        const size_t n = sums[q].scalars.size();
        // Held apart: the counts' stores may alias the bounds (int and
        // unsigned), which would reload them at every bit.
        const int lo = sums[q].lo, hi = sums[q].hi;
        uint32_t* counts = &start[q * DIGITS + 1];
        digits[q].resize(DIGITS * n);
        for (size_t j = 0; j < n; ++j) {
            int8_t* d = &digits[q][DIGITS * j];
            top[q] = std::max(top[q], Wnaf(*sums[q].scalars[j], d, window));
            for (int bit = lo; bit < hi; ++bit) counts[bit] += d[bit] != 0;
        }
    }
    for (size_t g = 0; g < groups; ++g) start[g + 1] += start[g];
    std::vector<Affine> pts(start[groups]);
    for (size_t q = 0; q < count; ++q) {
        const int lo = sums[q].lo, hi = std::min(top[q], sums[q].hi);
        for (size_t j = 0; j < sums[q].scalars.size(); ++j) {
            const int8_t* d = &digits[q][DIGITS * j];
            for (int bit = lo; bit < hi; ++bit) {
                if (d[bit] == 0) continue;
                const size_t g = q * DIGITS + bit;
                Affine& e = pts[start[g] + size[g]++];
                e = tables[sums[q].first[j] + ((d[bit] < 0 ? -d[bit] : d[bit]) >> 1)];
                if (d[bit] < 0) e.y = FeWeak(FeNeg(e.y));
            }
        }
    }
    // Pairs with equal x, per group, for the Jacobian additions.
    std::vector<std::pair<int, Affine>> aside;
    SumGroups(pts, start, size, aside);
    // Horner's rule for every sum in the same loop: the chains of doublings
    // do not wait on each other.
    std::vector<Jacobian> r(count);
    const int highest = count ? *std::max_element(top.begin(), top.end()) : 0;
    for (int bit = highest - 1; bit >= 0; --bit) {
        for (size_t q = 0; q < count; ++q) {
            Double(r[q]);
            const size_t g = q * DIGITS + bit;
            if (size[g]) AddAffine(r[q], pts[start[g]], false);
        }
    }
    if (!aside.empty()) {
        // Rare: each set-aside point times 2^bit, added on its own.
        for (size_t q = 0; q < count; ++q) {
            Jacobian rest;
            for (int bit = highest - 1; bit >= 0; --bit) {
                Double(rest);
                for (const auto& [g, e] : aside) {
                    if (size_t(g) == q * DIGITS + bit) AddAffine(rest, e, false);
                }
            }
            AddJacobian(r[q], rest);
        }
    }
    bool ok = true;
    for (size_t q = 0; q < count; ++q) ok = ToPoint(r[q], out[q]) && ok;
    return ok;
}

/** The one sum of the scalars over the tables. */
bool MulOverTables(const std::vector<const Scalar*>& scalars, const std::vector<size_t>& first,
                   const std::vector<Affine>& tables, int window, Point& out)
{
    const TableSum sum{scalars, first};
    return MulOverTables(&sum, 1, tables, window, &out);
}

} // namespace

namespace {

/** From this many points on, the bucket method below needs fewer additions
 *  than interleaved wNAF, which builds a table per point. */
constexpr size_t BUCKET_MIN_POINTS = 700;
/** A bucket's weighing against one affine addition into a bucket. */
constexpr double BUCKET_WEIGH_COST = 4.5;

/**
 * sum(*scalars[j] * pts[j]) by Pippenger's bucket method: signed digits of
 * c bits; the points of every bucket of every window summed at once by
 * SumGroups, then per window the buckets weighed by two additions each.
 */
bool MulBuckets(const std::vector<const Scalar*>& scalars, const std::vector<Affine>& pts, Point& out)
{
    const size_t n = pts.size();
    int c = 4;
    {
        // Per window: n affine additions into the buckets, and per bucket a
        // mixed and a full Jacobian addition, about BUCKET_WEIGH_COST of them.
        double best = 0;
        for (int w = 4; w <= 12; ++w) {
            const double cost = double((257 + w - 1) / w) * (double(n) + BUCKET_WEIGH_COST * double(1 << (w - 1)));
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
    const size_t groups = size_t(windows) * half; // window w, digit +-(b + 1): group w * half + b
    std::vector<uint32_t> start(groups + 1, 0), size(groups, 0);
    for (size_t j = 0; j < n; ++j) {
        int carry = 0;
        for (int w = 0; w < windows; ++w) {
            int d = int(ScalarBits(*scalars[j], w * c, c)) + carry;
            carry = d > half ? 1 : 0;
            d -= carry << c;
            digits[size_t(w) * n + j] = (int16_t)d;
            if (d) ++start[size_t(w) * half + (d < 0 ? -d : d) - 1 + 1];
        }
    }
    for (size_t g = 0; g < groups; ++g) start[g + 1] += start[g];
    std::vector<Affine> entries(start[groups]);
    for (int w = 0; w < windows; ++w) {
        const int16_t* row = &digits[size_t(w) * n];
        for (size_t j = 0; j < n; ++j) {
            const int d = row[j];
            if (!d) continue;
            const size_t g = size_t(w) * half + (d < 0 ? -d : d) - 1;
            Affine& e = entries[start[g] + size[g]++];
            e.x = pts[j].x;
            e.y = d < 0 ? FeWeak(FeNeg(pts[j].y)) : pts[j].y;
        }
    }
    std::vector<std::pair<int, Affine>> aside;
    SumGroups(entries, start, size, aside);
    // Set-aside points by group, from the last, as the buckets are taken.
    std::sort(aside.begin(), aside.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    size_t next = 0;
    Jacobian r;
    for (int w = windows - 1; w >= 0; --w) {
        for (int k = 0; k < c; ++k) Double(r);
        // sum over b of (b + 1) * bucket[b], from the top.
        Jacobian running, weighed;
        for (int b = half - 1; b >= 0; --b) {
            const int g = w * half + b;
            if (size[g]) AddAffine(running, entries[start[g]], false);
            for (; next < aside.size() && aside[next].first == g; ++next) AddAffine(running, aside[next].second, false);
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

/** entries[digit] of 16, reading every one. */
inline Affine SelectCt(const AffineLimbs* entries, unsigned digit)
{
    uint64_t w[8];
#if defined(__SSE2__)
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (unsigned d = 0; d < 16; ++d) {
        const __m128i mask = _mm_set1_epi64x((long long)(0 - ((uint64_t(d ^ digit) - 1) >> 63)));
        const __m128i* e = reinterpret_cast<const __m128i*>(entries[d].n);
        for (int w = 0; w < 4; ++w) acc[w] = _mm_or_si128(acc[w], _mm_and_si128(_mm_loadu_si128(e + w), mask));
    }
    for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 2 * k), acc[k]);
#else
    uint64_t acc[8] = {0};
    for (unsigned d = 0; d < 16; ++d) {
        const uint64_t mask = 0 - ((uint64_t(d ^ digit) - 1) >> 63);
        for (int w = 0; w < 8; ++w) acc[w] |= entries[d].n[w] & mask;
    }
    std::memcpy(w, acc, sizeof(w));
#endif
    return Affine{FeFrom64(w), FeFrom64(w + 4)};
}

/** r += q by the generic formulas; bad gets 1 when they do not apply (q = +-r). */
inline void AddAffineCt(Jacobian& r, const Affine& q, uint64_t& bad)
{
    const Fe z2 = FeSqr(r.z);
    const Fe u2 = FeMul(q.x, z2);
    const Fe s2 = FeMul(q.y, FeMul(z2, r.z));
    const auto h = FeSub(u2, r.x), rr = FeSub(s2, r.y);
    bad |= FeIsZeroBit(h);
    const Fe h2 = FeSqr(h);
    const Fe h3 = FeMul(h, h2);
    const Fe v = FeMul(r.x, h2);
    const auto x3 = FeSub(FeSub(FeSqr(rr), h3), Twice(v));
    r.y = FeSub(FeMul(rr, FeSub(v, x3)), FeMul(r.y, h3));
    r.x = x3;
    r.z = FeMul(r.z, h);
}

} // namespace

void ToAffineLimbs(const Point& p, AffineLimbs& out)
{
    unsigned char xy[64];
    ToXY(p, xy);
    FeTo64(FeFromBytes(xy), out.n);
    FeTo64(FeFromBytes(xy + 32), out.n + 4);
}

namespace {

/** The share of points lo..hi - 1 of SecretWindowSum, in affine x, y; bad
 *  gets 1 when an addition meets an exceptional case or the share is
 *  infinity. What it works with is wiped. */
void SecretWindowShare(const std::vector<AffineLimbs>& entries, const std::vector<Scalar>& k, size_t lo, size_t hi,
                       Affine& out, uint64_t& bad)
{
    constexpr unsigned WINDOWS = 64;
    const size_t n = hi - lo;
    // Window j's entries at j * n: the digit-j entry of every point.
    const size_t total = size_t(WINDOWS) * n;
    std::unique_ptr<Affine[]> pts(new Affine[total]); // every entry written below
    for (size_t i = 0; i < n; ++i) {
        for (unsigned j = 0; j < WINDOWS; ++j)
            pts[j * n + i] = SelectCt(&entries[16 * (lo + i)], ScalarBits(k[lo + i], 4 * j, 4));
    }
    // Each window's entries summed pairwise, level by level, every window at
    // once: one inversion per level for all the additions of the level.
    std::vector<FeM<3>> den;
    std::vector<Fe> scratch;
    for (size_t m = n; m > 1; m = (m + 1) / 2) {
        const size_t half = m / 2;
        den.resize(size_t(WINDOWS) * half);
        for (unsigned j = 0; j < WINDOWS; ++j) {
            for (size_t t = 0; t < half; ++t) {
                FeM<3>& d = den[j * half + t];
                d = FeSub(pts[j * n + 2 * t + 1].x, pts[j * n + 2 * t].x);
                bad |= FeIsZeroBit(d);
            }
        }
        FeBatchInv(den, scratch);
        for (unsigned j = 0; j < WINDOWS; ++j) {
            for (size_t t = 0; t < half; ++t) {
                const Affine a = pts[j * n + 2 * t], b = pts[j * n + 2 * t + 1];
                const Fe lambda = FeMul(FeSub(b.y, a.y), den[j * half + t]);
                Affine& o = pts[j * n + t];
                o.x = FeWeak(FeSub(FeSqr(lambda), FeAdd(a.x, b.x)));
                o.y = FeWeak(FeSub(FeMul(lambda, FeSub(a.x, o.x)), a.y));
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
        for (int d = 0; d < 4; ++d) Double(r);
        AddAffineCt(r, pts[j * n], bad);
    }
    bad |= FeIsZeroBit(r.z);
    const Fe zi = FeInv(r.z);
    const Fe zi2 = FeSqr(zi);
    out.x = FeMul(r.x, zi2);
    out.y = FeMul(r.y, FeMul(zi2, zi));
    OPENSSL_cleanse(pts.get(), total * sizeof(Affine));
    OPENSSL_cleanse(den.data(), den.size() * sizeof(Fe));
    OPENSSL_cleanse(scratch.data(), scratch.size() * sizeof(Fe));
    OPENSSL_cleanse(&r, sizeof(r));
}

} // namespace

bool SecretWindowSum(const std::vector<AffineLimbs>& entries, const std::vector<Scalar>& k, unsigned char xy[64],
                     size_t threads)
{
    const size_t n = k.size();
    if (n == 0 || entries.size() != 16 * n) return false;
    const size_t parts = std::min(UsableThreads(threads), n);
    uint64_t bad = 0;
    Affine sum;
    if (parts == 1) {
        SecretWindowShare(entries, k, 0, n, sum, bad);
    } else {
        // A share of the points per thread, the shares then added.
        std::vector<Affine> shares(parts);
        std::vector<uint64_t> share_bad(parts, 0);
        const bool ran = RunTasks(parts, [&](size_t p) {
            SecretWindowShare(entries, k, n * p / parts, n * (p + 1) / parts, shares[p], share_bad[p]);
        });
        Jacobian r;
        r.x = shares[0].x;
        r.y = shares[0].y;
        r.z = FE_ONE;
        r.inf = false;
        bad = share_bad[0] | uint64_t(!ran);
        for (size_t p = 1; p < parts; ++p) {
            bad |= share_bad[p];
            AddAffineCt(r, shares[p], bad);
        }
        bad |= FeIsZeroBit(r.z);
        const Fe zi = FeInv(r.z);
        const Fe zi2 = FeSqr(zi);
        sum.x = FeMul(r.x, zi2);
        sum.y = FeMul(r.y, FeMul(zi2, zi));
        OPENSSL_cleanse(shares.data(), shares.size() * sizeof(Affine));
        OPENSSL_cleanse(&r, sizeof(r));
    }
    FeToBytes(sum.x, xy);
    FeToBytes(sum.y, xy + 32);
    OPENSSL_cleanse(&sum, sizeof(sum));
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

void MsmBases::Select(const std::vector<Scalar>& scalars, size_t lo, size_t hi, std::vector<const Scalar*>& used,
                      std::vector<size_t>& first) const
{
    for (size_t i = lo; i < hi; ++i) {
        if (!m_tables->first[i] || scalars[i].IsZero()) continue;
        used.push_back(&scalars[i]);
        first.push_back(*m_tables->first[i]);
    }
}

Point MsmBases::Mul(const std::vector<Scalar>& scalars) const
{
    if (!m_tables) return Msm(scalars, m_points);
    std::vector<const Scalar*> used;
    std::vector<size_t> first;
    Select(scalars, 0, m_points.size(), used, first);
    Point out;
    if (MulOverTables(used, first, m_tables->multiples, m_window, out)) return out;
    return Msm(scalars, m_points);
}

namespace {

/** The cost of a doubling against that of a bit of a sum over the tables
 *  (its entries' share of the affine additions, a doubling and an addition). */
constexpr double DOUBLING_PER_BIT = 0.11;

/** Where shares of the bits of a sum over the tables start, for parts shares
 *  of equal cost: a share of bits lo..hi - 1 costs its bits and lo more
 *  doublings. cuts gets parts + 1 entries, from 0 to DIGITS. */
void ShareBits(size_t parts, std::vector<int>& cuts)
{
    // b[p + 1] = b[p] (1 - d) + c, which reaches DIGITS at p + 1 = parts.
    const double keep = 1 - DOUBLING_PER_BIT;
    double kept = 1;
    for (size_t p = 0; p < parts; ++p) kept *= keep;
    const double c = DIGITS * DOUBLING_PER_BIT / (1 - kept);
    cuts.assign(1, 0);
    double b = 0;
    for (size_t p = 1; p < parts; ++p) {
        b = b * keep + c;
        cuts.push_back(std::min(DIGITS, std::max(cuts.back() + 1, int(b + 0.5))));
    }
    cuts.push_back(DIGITS);
}

} // namespace

bool MsmBases::SharedSums(const std::vector<const Scalar*>* used, const std::vector<size_t>* first, size_t count,
                          size_t per_sum, const std::function<void()>* beside, Point* out) const
{
    std::vector<int> cuts;
    ShareBits(per_sum, cuts);
    std::vector<Point> shares(count * per_sum);
    std::atomic<bool> ok{true};
    const auto share = [&](size_t t) {
        if (t == shares.size()) return (*beside)();
        const size_t q = t / per_sum, p = t % per_sum;
        const TableSum sum{used[q], first[q], cuts[p], cuts[p + 1]};
        if (!MulOverTables(&sum, 1, m_tables->multiples, m_window, &shares[t])) ok = false;
    };
    if (!RunTasks(shares.size() + (beside ? 1 : 0), share) || !ok) return false;
    for (size_t q = 0; q < count; ++q) {
        out[q] = shares[q * per_sum];
        for (size_t p = 1; p < per_sum; ++p) out[q] = Add(out[q], shares[q * per_sum + p]);
    }
    return true;
}

void MsmBases::Mul2(const std::vector<Scalar>& a, const std::vector<Scalar>& b, Point& out_a, Point& out_b,
                    size_t threads) const
{
    const size_t n = m_points.size();
    if (!m_tables) {
        out_a = Msm(a, m_points);
        out_b = Msm(b, m_points);
        return;
    }
    std::vector<const Scalar*> used[2];
    std::vector<size_t> first[2];
    Select(a, 0, n, used[0], first[0]);
    Select(b, 0, n, used[1], first[1]);
    Point out[2];
    bool ok;
    if (threads <= 1) {
        // Both in one pass, which overlaps their chains of doublings.
        const TableSum sums[2] = {{used[0], first[0]}, {used[1], first[1]}};
        ok = MulOverTables(sums, 2, m_tables->multiples, m_window, out);
    } else {
        // The two side by side, each shared out by its bits over up to half the threads.
        ok = SharedSums(used, first, 2, std::max<size_t>(UsableThreads(threads) / 2, 1), nullptr, out);
    }
    if (!ok) {
        out[0] = Msm(a, m_points);
        out[1] = Msm(b, m_points);
    }
    out_a = out[0];
    out_b = out[1];
}

Point MsmBases::Mul(const std::vector<Scalar>& scalars, size_t threads, const std::function<void()>& beside) const
{
    const size_t usable = m_tables ? UsableThreads(threads) : 1;
    if (usable <= 1) {
        beside();
        return Mul(scalars);
    }
    std::vector<const Scalar*> used;
    std::vector<size_t> first;
    Select(scalars, 0, m_points.size(), used, first);
    Point out;
    if (SharedSums(&used, &first, 1, usable - 1, &beside, &out)) return out;
    // A task failed, beside's perhaps: all of it again, here.
    beside();
    return Mul(scalars);
}

} // namespace zkp_detail
