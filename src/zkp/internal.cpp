#include <zkp/internal.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <secp256k1_ecdh.h>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define ZKP_HAVE_MEMCHECK 1
#endif
#endif

#include <algorithm>
#include <utility>
#include <stdexcept>

namespace zkp_detail {
namespace {

/** Process-wide constants; immutable after construction. */
struct Consts {
    BIGNUM* n;
    BIGNUM* n_minus_2;
    BN_MONT_CTX* mont_n;

    Consts()
    {
        BN_CTX* bc = BN_CTX_new();
        n = nullptr;
        BN_hex2bn(&n, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
        n_minus_2 = BN_dup(n);
        BN_sub_word(n_minus_2, 2);
        mont_n = BN_MONT_CTX_new();
        BN_MONT_CTX_set(mont_n, n, bc);
        BN_CTX_free(bc);
    }
};

const Consts& K()
{
    static const Consts c;
    return c;
}

struct BnCtxDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

BN_CTX* LocalBnCtx()
{
    thread_local std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
    return ctx.get();
}

const secp256k1_context* Static() { return secp256k1_context_static; }

bool IsZero32(const unsigned char* b)
{
    unsigned char acc = 0;
    for (int i = 0; i < 32; ++i) acc |= b[i];
    return acc == 0;
}

void BnTo32(const BIGNUM* bn, unsigned char out[32]) { BN_bn2binpad(bn, out, 32); }

} // namespace

// ---- Scalars -------------------------------------------------------------

Scalar Scalar::FromU64(uint64_t v)
{
    Scalar s = Zero();
    for (int i = 0; i < 8; ++i) s.b[31 - i] = (unsigned char)(v >> (8 * i));
    return s;
}

bool Scalar::Parse(Scalar& out, const unsigned char* in32)
{
    // No branch on the value: the caller decides what the answer may reveal.
    const bool valid = (int(IsZero32(in32)) | secp256k1_ec_seckey_verify(Static(), in32)) != 0;
    std::memcpy(out.b, in32, 32);
    return valid;
}

Scalar Scalar::Reduce(const unsigned char* in32)
{
    Scalar s;
    if (Parse(s, in32)) return s;
    // in32 >= n; since 2n > 2^256 one subtraction suffices.
    BIGNUM* v = BN_bin2bn(in32, 32, nullptr);
    BN_sub(v, v, K().n);
    BnTo32(v, s.b);
    BN_clear_free(v);
    return s;
}

bool Scalar::IsZero() const { return IsZero32(b); }

// The arithmetic below runs in constant time. Sums and differences are
// formed here on four 64-bit limbs (every operand below n); products go to
// libsecp256k1's key tweaks.

namespace {

using u128 = unsigned __int128;

// n, least significant limb first.
constexpr uint64_t N[4] = {0xBFD25E8CD0364141ULL, 0xBAAEDCE6AF48A03BULL, 0xFFFFFFFFFFFFFFFEULL, 0xFFFFFFFFFFFFFFFFULL};

uint64_t BigEndian64(const unsigned char* p)
{
    uint64_t v = 0;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

void Load(const Scalar& s, uint64_t w[4])
{
    for (int i = 0; i < 4; ++i) w[i] = BigEndian64(s.b + 24 - 8 * i);
}

Scalar Store(const uint64_t w[4])
{
    Scalar r;
    for (int i = 0; i < 4; ++i) {
        uint64_t v = w[i];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        std::memcpy(r.b + 24 - 8 * i, &v, 8);
    }
    return r;
}

/** w + (add ? n : 0), dropping the carry out of 2^256. */
void AddNMasked(uint64_t w[4], uint64_t add)
{
    u128 t = 0;
    for (int i = 0; i < 4; ++i) {
        t += (u128)w[i] + (N[i] & add);
        w[i] = (uint64_t)t;
        t >>= 64;
    }
}

} // namespace

Scalar Add(const Scalar& a, const Scalar& c)
{
    uint64_t x[4], y[4], s[4], d[4];
    Load(a, x);
    Load(c, y);
    u128 t = 0;
    for (int i = 0; i < 4; ++i) {
        t += (u128)x[i] + y[i];
        s[i] = (uint64_t)t;
        t >>= 64;
    }
    const uint64_t carry = (uint64_t)t;
    // s - n, and whether that borrows past the carry: then s is below n.
    u128 b = 0;
    for (int i = 0; i < 4; ++i) {
        b = (u128)s[i] - N[i] - (uint64_t)(b >> 127);
        d[i] = (uint64_t)b;
    }
    const uint64_t borrow = (uint64_t)(b >> 127);
    const uint64_t keep = 0 - (borrow & (carry ^ 1)); // all ones when the sum is below n
    for (int i = 0; i < 4; ++i) d[i] = (s[i] & keep) | (d[i] & ~keep);
    return Store(d);
}

Scalar Select(bool first, const Scalar& a, const Scalar& c)
{
    const unsigned char mask = (unsigned char)(0u - (unsigned)first);
    Scalar r;
    for (int i = 0; i < 32; ++i) r.b[i] = (unsigned char)((a.b[i] & mask) | (c.b[i] & ~mask));
    return r;
}

Scalar Sub(const Scalar& a, const Scalar& c)
{
    uint64_t x[4], y[4];
    Load(a, x);
    Load(c, y);
    u128 b = 0;
    for (int i = 0; i < 4; ++i) {
        b = (u128)x[i] - y[i] - (uint64_t)(b >> 127);
        x[i] = (uint64_t)b;
    }
    AddNMasked(x, 0 - (uint64_t)(b >> 127));
    return Store(x);
}

Scalar Neg(const Scalar& a) { return Sub(Scalar::Zero(), a); }

Scalar Mul(const Scalar& a, const Scalar& c)
{
    Scalar r = a;
    const int ok = secp256k1_ec_seckey_tweak_mul(Static(), r.b, c.b);
    (void)ok;
    return r;
}

namespace {

/** invert(y, x, ctx) on a as x, y becoming the result; zero for zero. */
template <typename F>
Scalar InvertWith(const Scalar& a, F invert)
{
    Scalar r = Scalar::Zero();
    if (a.IsZero()) return r;
    BN_CTX* bc = LocalBnCtx();
    BN_CTX_start(bc);
    BIGNUM* x = BN_CTX_get(bc);
    BIGNUM* y = BN_CTX_get(bc);
    if (y && BN_bin2bn(a.b, 32, x) && invert(y, x, bc)) BnTo32(y, r.b);
    if (y) {
        BN_clear(x);
        BN_clear(y);
    }
    BN_CTX_end(bc);
    return r;
}

} // namespace

Scalar Inv(const Scalar& a)
{
    return InvertWith(a, [](BIGNUM* y, BIGNUM* x, BN_CTX* bc) {
        BN_set_flags(x, BN_FLG_CONSTTIME);
        // Fermat: a^(n-2) mod n, constant time in a.
        return BN_mod_exp_mont_consttime(y, x, K().n_minus_2, K().n, bc, K().mont_n) == 1;
    });
}

Scalar InvPublic(const Scalar& a)
{
    return InvertWith(a, [](BIGNUM* y, BIGNUM* x, BN_CTX* bc) { return BN_mod_inverse(y, x, K().n, bc) != nullptr; });
}

namespace {

template <typename Invert>
void BatchInvWith(std::vector<Scalar>& v, Invert invert)
{
    std::vector<Scalar> prefix(v.size());
    Scalar acc = Scalar::FromU64(1);
    for (size_t i = 0; i < v.size(); ++i) {
        prefix[i] = acc;
        if (!v[i].IsZero()) acc = Mul(acc, v[i]);
    }
    Scalar inv = invert(acc);
    for (size_t i = v.size(); i-- > 0;) {
        if (v[i].IsZero()) continue;
        Scalar vi = v[i];
        v[i] = Mul(inv, prefix[i]);
        inv = Mul(inv, vi);
    }
}

} // namespace

void BatchInv(std::vector<Scalar>& v) { BatchInvWith(v, Inv); }

void BatchInvPublic(std::vector<Scalar>& v) { BatchInvWith(v, InvPublic); }

// ---- Hashing -------------------------------------------------------------

namespace {

/** SHA-256 contexts are reused per thread; creating one and fetching the
 *  digest costs more than hashing the short inputs used here. */
struct ShaPool {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    std::vector<EVP_MD_CTX*> free;
    ~ShaPool()
    {
        for (EVP_MD_CTX* c : free) EVP_MD_CTX_free(c);
        EVP_MD_free(md);
    }
};

ShaPool& Pool()
{
    thread_local ShaPool pool;
    return pool;
}

} // namespace

Sha256::Sha256()
{
    ShaPool& pool = Pool();
    EVP_MD_CTX* c;
    if (!pool.free.empty()) {
        c = pool.free.back();
        pool.free.pop_back();
    } else {
        c = EVP_MD_CTX_new();
    }
    if (!c || !pool.md || !EVP_DigestInit_ex(c, pool.md, nullptr)) throw std::runtime_error("sha256 init");
    m_ctx = c;
}

Sha256::~Sha256() { Pool().free.push_back(static_cast<EVP_MD_CTX*>(m_ctx)); }

Sha256& Sha256::Write(const void* data, size_t len)
{
    if (len) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data, len);
    return *this;
}

void Sha256::Finalize(unsigned char out32[32])
{
    unsigned int len = 32;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), out32, &len);
}

Scalar Sha256::FinalizeScalar()
{
    unsigned char h[32];
    Finalize(h);
    return Scalar::Reduce(h);
}

void WriteRandomSeed(Sha256& h)
{
    unsigned char rnd[32] = {0};
    if (RAND_bytes(rnd, sizeof(rnd)) != 1) std::memset(rnd, 0, sizeof(rnd));
    h.Write(rnd, sizeof(rnd));
}

// ---- Points --------------------------------------------------------------

bool UsableKey(const secp256k1_pubkey* pk) { return !IsZero32(pk->data); }

void Ser33(const Point& p, unsigned char out[33])
{
    size_t len = 33;
    secp256k1_ec_pubkey_serialize(Static(), out, &len, &p.pk, SECP256K1_EC_COMPRESSED);
}

void GetXY(const Point& p, unsigned char x[32], unsigned char y[32])
{
    unsigned char buf[65];
    size_t len = 65;
    secp256k1_ec_pubkey_serialize(Static(), buf, &len, &p.pk, SECP256K1_EC_UNCOMPRESSED);
    std::memcpy(x, buf + 1, 32);
    std::memcpy(y, buf + 33, 32);
}

void ToXY(const Point& p, unsigned char xy[64]) { GetXY(p, xy, xy + 32); }

namespace {

/** A 256-bit number as four 64-bit limbs, least significant first. */
struct U256 {
    uint64_t w[4];

    static U256 FromBytes(const unsigned char b[32])
    {
        U256 r;
        for (int i = 0; i < 4; ++i) {
            uint64_t v = 0;
            for (int j = 0; j < 8; ++j) v = (v << 8) | b[24 - 8 * i + j];
            r.w[i] = v;
        }
        return r;
    }
    /** The number of limbs up to the highest non-zero one. */
    int Length() const
    {
        int n = 4;
        while (n > 0 && w[n - 1] == 0) --n;
        return n;
    }
};

/** a < b over their first n limbs. */
bool LessN(const U256& a, const U256& b, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
    }
    return false;
}

/** a -= b over the first n limbs; requires a >= b. */
void SubN(U256& a, const U256& b, int n)
{
    unsigned long long borrow = 0;
    for (int i = 0; i < n; ++i) {
        unsigned long long d;
        const bool b1 = __builtin_usubll_overflow(a.w[i], b.w[i], &d);
        const bool b2 = __builtin_usubll_overflow(d, borrow, &d);
        a.w[i] = d;
        borrow = b1 | b2;
    }
}

/** Shifts out the trailing zero bits of a non-zero a of n limbs; returns their count. */
int StripTwosN(U256& a, int n)
{
    int limbs = 0;
    while (a.w[limbs] == 0) ++limbs;
    if (limbs > 0) {
        for (int i = 0; i < n; ++i) a.w[i] = i + limbs < n ? a.w[i + limbs] : 0;
    }
    const int bits = __builtin_ctzll(a.w[0]);
    if (bits > 0) {
        for (int i = 0; i + 1 < n; ++i) a.w[i] = (a.w[i] >> bits) | (a.w[i + 1] << (64 - bits));
        a.w[n - 1] >>= bits;
    }
    return 64 * limbs + bits;
}

/** (a/m) for 64-bit operands, m odd, starting from the sign t gathered so far. */
int Jacobi64(uint64_t a, uint64_t m, int t)
{
    while (a != 0) {
        const int z = __builtin_ctzll(a);
        a >>= z;
        if ((z & 1) && ((m & 7) == 3 || (m & 7) == 5)) t = -t;
        if (a < m) {
            std::swap(a, m);
            if ((a & 3) == 3 && (m & 3) == 3) t = -t;
        }
        a -= m;
    }
    return m == 1 ? t : 0;
}

const unsigned char FIELD_P_BYTES[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xfc, 0x2f,
};

} // namespace

int Jacobi(const unsigned char a_bytes[32], const unsigned char m_bytes[32])
{
    // Binary algorithm: (2/m) = -1 exactly when m = 3 or 5 mod 8; for odd a >= m,
    // (a/m) = ((a-m)/m); for odd a < m, reciprocity swaps them, negating when both are 3 mod 4.
    U256 a = U256::FromBytes(a_bytes);
    U256 m = U256::FromBytes(m_bytes);
    int t = 1;
    int n = std::max(a.Length(), m.Length()); // limbs that may be non-zero in either
    while (n > 1) {
        if ((a.w[0] | a.w[1] | a.w[2] | a.w[3]) == 0) break;
        const int z = StripTwosN(a, n);
        if ((z & 1) && ((m.w[0] & 7) == 3 || (m.w[0] & 7) == 5)) t = -t;
        if (LessN(a, m, n)) {
            std::swap(a, m);
            if ((a.w[0] & 3) == 3 && (m.w[0] & 3) == 3) t = -t;
        }
        SubN(a, m, n);
        // a was the larger, so m has no more limbs than it had.
        while (n > 1 && a.w[n - 1] == 0 && m.w[n - 1] == 0) --n;
    }
    if (n <= 1) return Jacobi64(a.w[0], m.w[0], t);
    return m.Length() == 1 && m.w[0] == 1 ? t : 0;
}

bool IsQuadResidue(const unsigned char y[32]) { return Jacobi(y, FIELD_P_BYTES) == 1; }

bool FromXY(Point& out, const unsigned char xy[64])
{
    unsigned char buf[65];
    buf[0] = 0x04;
    std::memcpy(buf + 1, xy, 64);
    out.inf = !secp256k1_ec_pubkey_parse(Static(), &out.pk, buf, 65);
    return !out.inf;
}

bool FromXParity(Point& out, const unsigned char x[32], bool odd)
{
    unsigned char buf[33];
    buf[0] = odd ? 0x03 : 0x02;
    std::memcpy(buf + 1, x, 32);
    out.inf = !secp256k1_ec_pubkey_parse(Static(), &out.pk, buf, 33);
    return !out.inf;
}

bool FromXQuad(Point& out, const unsigned char x[32])
{
    // One of the two roots; since p = 3 mod 4 exactly one of y and p - y is a residue.
    if (!FromXParity(out, x, false)) return false;
    unsigned char y[32];
    unsigned char unused[32];
    GetXY(out, unused, y);
    if (!IsQuadResidue(y)) out = Negate(out);
    return true;
}

Point Sum(const std::vector<const Point*>& pts)
{
    std::vector<const secp256k1_pubkey*> list;
    list.reserve(pts.size());
    for (const Point* p : pts)
        if (!p->inf) list.push_back(&p->pk);
    Point r;
    if (list.empty()) return r;
    r.inf = !secp256k1_ec_pubkey_combine(Static(), &r.pk, list.data(), list.size());
    return r;
}

Point Add(const Point& a, const Point& c) { return Sum({&a, &c}); }

Point Negate(const Point& a)
{
    Point r = a;
    if (!r.inf && !secp256k1_ec_pubkey_negate(Static(), &r.pk)) r.inf = true;
    return r;
}

void Declassify(const void* p, size_t len)
{
#ifdef ZKP_HAVE_MEMCHECK
    VALGRIND_MAKE_MEM_DEFINED(p, len);
#else
    (void)p;
    (void)len;
#endif
}

bool Public(bool b)
{
    Declassify(&b, sizeof(b));
    return b;
}

Point MulG(const zkp_context* ctx, const Scalar& k)
{
    Point r;
    const int ok = secp256k1_ec_pubkey_create(ctx->secp, &r.pk, k.b);
    r.inf = !Public(ok != 0); // k == 0
    return r;
}

namespace {

/** An ECDH "hash" that hands out the point itself, uncompressed. */
int WritePoint(unsigned char* out, const unsigned char* x32, const unsigned char* y32, void*)
{
    out[0] = 0x04;
    std::memcpy(out + 1, x32, 32);
    std::memcpy(out + 33, y32, 32);
    return 1;
}

} // namespace

Point MulSecret(const zkp_context* ctx, const Point& p, const Scalar& k)
{
    Point r;
    if (p.inf) return r;
    unsigned char buf[65];
    // ECDH multiplies in constant time; it refuses k == 0 (after computing 1*p).
    const int ok = secp256k1_ecdh(ctx->secp, buf, &p.pk, k.b, WritePoint, nullptr);
    if (Public(ok != 0)) r.inf = !Public(secp256k1_ec_pubkey_parse(Static(), &r.pk, buf, sizeof(buf)) != 0);
    OPENSSL_cleanse(buf, sizeof(buf));
    return r;
}

Point MulP(const Point& p, const Scalar& k)
{
    Point r = p;
    if (p.inf || k.IsZero()) {
        r.inf = true;
        return r;
    }
    r.inf = !secp256k1_ec_pubkey_tweak_mul(Static(), &r.pk, k.b);
    return r;
}

const Point& GeneratorG()
{
    static const Point g = [] {
        Point p;
        FromXY(p, zkp_generator_const_g.data);
        return p;
    }();
    return g;
}

const Point& GeneratorH()
{
    static const Point h = [] {
        Point p;
        FromXY(p, zkp_generator_const_h.data);
        return p;
    }();
    return h;
}

// ---- Constant-time multiples of a fixed point -----------------------------

namespace {

/** Digit j (4 bits, from the least significant) of k. */
inline unsigned Digit(const Scalar& k, unsigned j) { return (k.b[31 - j / 2] >> (4 * (j & 1))) & 15; }

/** entries[digit] of 16, reading all of them, without a branch or an index on digit. */
void SelectEntry(const secp256k1_pubkey* entries, unsigned digit, secp256k1_pubkey& out)
{
    constexpr size_t WORDS = sizeof(secp256k1_pubkey) / sizeof(uint64_t);
    static_assert(WORDS * sizeof(uint64_t) == sizeof(secp256k1_pubkey), "pubkey size");
    uint64_t acc[WORDS] = {0};
    for (unsigned d = 0; d < 16; ++d) {
        // All ones when d == digit.
        const uint64_t mask = 0 - ((uint64_t(d ^ digit) - 1) >> 63);
        uint64_t w[WORDS];
        std::memcpy(w, entries[d].data, sizeof(w));
        for (size_t i = 0; i < WORDS; ++i) acc[i] |= w[i] & mask;
    }
    std::memcpy(out.data, acc, sizeof(acc));
    OPENSSL_cleanse(acc, sizeof(acc));
}

/** (d + 1) * p for d = 0..15. */
void SixteenMultiples(const Point& p, secp256k1_pubkey* out)
{
    Point e = p;
    for (unsigned d = 0; d < 16; ++d) {
        out[d] = e.pk;
        if (d < 15) e = Add(e, p);
    }
}

} // namespace

SecretMulTable::SecretMulTable(const Point& p, unsigned windows)
    : m_entries(16 * size_t(windows)), m_correction(windows)
{
    // base = 16^j * P; entry d = (d + 1) * base; the next base is 16 * base.
    Point base = p;
    Point total;
    for (unsigned j = 0; j < windows; ++j) {
        SixteenMultiples(base, &m_entries[16 * j]);
        total = Add(total, base);
        m_correction[j] = Negate(total).pk;
        base.pk = m_entries[16 * j + 15]; // 16 * base
    }
}


void SecretMulTable::Addends(const Scalar& k, unsigned windows, std::vector<secp256k1_pubkey>& out) const
{
    for (unsigned j = 0; j < windows; ++j) {
        secp256k1_pubkey pk;
        SelectEntry(&m_entries[16 * j], Digit(k, j), pk);
        out.push_back(pk);
    }
    out.push_back(m_correction[windows - 1]);
}

SecretMsmTables::SecretMsmTables(const std::vector<Point>& points)
    : m_count(points.size()), m_entries(16 * points.size()), m_limbs(16 * points.size())
{
    std::vector<const Point*> refs;
    for (size_t i = 0; i < m_count; ++i) {
        SixteenMultiples(points[i], &m_entries[16 * i]);
        refs.push_back(&points[i]);
    }
    for (size_t e = 0; e < m_entries.size(); ++e) {
        Point p;
        p.pk = m_entries[e];
        p.inf = false;
        ToAffineLimbs(p, m_limbs[e]);
    }
    // Every window adds one extra P_i: 1 + 16 + ... + 16^63 of each in all.
    Scalar k = Scalar::Zero();
    for (int i = 0; i < 32; ++i) k.b[i] = 0x11;
    m_correction = Negate(MulP(Sum(refs), Scalar::Reduce(k.b)));
}

Point SecretMsmTables::MulToPublic(const std::vector<Scalar>& k, size_t threads) const
{
    unsigned char xy[64];
    Point r;
    if (SecretWindowSum(m_limbs, k, xy, threads)) {
        // The sum less a public point: as public as the sum.
        Declassify(xy, sizeof(xy));
        if (!FromXY(r, xy)) r = Point();
        OPENSSL_cleanse(xy, sizeof(xy));
        return Add(r, m_correction);
    }
    OPENSSL_cleanse(xy, sizeof(xy));
    r = MulByCombine(k);
    Declassify(&r, sizeof(r));
    return r;
}

Point SecretMsmTables::MulByCombine(const std::vector<Scalar>& k) const
{
    Point r;
    std::vector<secp256k1_pubkey> sel(m_count);
    std::vector<const secp256k1_pubkey*> list;
    list.reserve(16 + m_count);
    // Copies of the running sum meet each other (a doubling, on every input
    // alike); an entry meets a partial sum only through a relation between the
    // points, which nobody knows.
    for (int j = 63; j >= 0; --j) {
        list.clear();
        if (!r.inf) {
            for (int c = 0; c < 16; ++c) list.push_back(&r.pk);
        }
        for (size_t i = 0; i < m_count; ++i) {
            SelectEntry(&m_entries[16 * i], Digit(k[i], unsigned(j)), sel[i]);
            list.push_back(&sel[i]);
        }
        secp256k1_pubkey out;
        r.inf = !secp256k1_ec_pubkey_combine(Static(), &out, list.data(), list.size());
        r.pk = out;
    }
    OPENSSL_cleanse(sel.data(), sel.size() * sizeof(secp256k1_pubkey));
    return Add(r, m_correction);
}

Point SumAddends(const std::vector<secp256k1_pubkey>& addends)
{
    Point r;
    if (addends.empty()) return r;
    std::vector<const secp256k1_pubkey*> list;
    list.reserve(addends.size());
    for (const secp256k1_pubkey& pk : addends) list.push_back(&pk);
    r.inf = !secp256k1_ec_pubkey_combine(Static(), &r.pk, list.data(), list.size());
    return r;
}

const SecretMulTable& TableH()
{
    static const SecretMulTable table(GeneratorH(), 64);
    return table;
}

// ---- Multi-scalar multiplication ----------------------------------------
//
// Msm runs interleaved wNAF over our own field (ecmult.cpp).

Point Msm(const std::vector<Scalar>& scalars, const std::vector<Point>& points)
{
    std::vector<Scalar> sc;
    std::vector<Point> pts;
    sc.reserve(points.size());
    pts.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].inf || scalars[i].IsZero()) continue;
        sc.push_back(scalars[i]);
        pts.push_back(points[i]);
    }
    if (pts.empty()) return Point();
    if (pts.size() == 1) return MulP(pts[0], sc[0]);
    std::vector<std::array<unsigned char, 64>> xy(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) ToXY(pts[i], xy[i].data());
    Point r;
    if (MsmAffine(sc, xy, r)) return r;
    // Not reached for points libsecp256k1 accepted; the plain sum stays correct.
    std::vector<Point> terms;
    for (size_t i = 0; i < pts.size(); ++i) terms.push_back(MulP(pts[i], sc[i]));
    std::vector<const Point*> refs;
    for (const Point& t : terms) refs.push_back(&t);
    return Sum(refs);
}

} // namespace zkp_detail
