// Bulletproof range proofs for one 64-bit value (675 bytes) with the
// logarithmic inner-product argument, in the encoding of the generator set,
// transcript and layout that other nodes of the network use.
//
// Layout: -taux, -mu, a flag byte (residue flags of A, S, T1, T2), the x
// coordinates of A, S, T1, T2, t-hat, a1, a2, b1, b2, a 16-bit flag word for
// L_1, R_1, ..., L_5, R_5 and their x coordinates. A set flag means the point
// is the negation of the one whose y is a quadratic residue.
#include <zkp/internal.h>

#include <openssl/crypto.h>

using namespace zkp_detail;

namespace {

constexpr size_t NBITS = 64;
constexpr size_t ROUNDS = 5; // 64 -> 2 entries
constexpr size_t PROOF_SIZE = ZKP_BULLETPROOF_RANGEPROOF_SIZE;

// Offsets in the proof.
constexpr size_t OFF_TAUX = 0, OFF_MU = 32, OFF_FLAGS1 = 64, OFF_AX = 65, OFF_THAT = 193, OFF_A1 = 225,
                 OFF_A2 = 257, OFF_B1 = 289, OFF_B2 = 321, OFF_FLAGS2 = 353, OFF_LR = 355;
static_assert(OFF_LR + 2 * ROUNDS * 32 == PROOF_SIZE, "proof layout");

// The longest proof of the format, which also aggregates proofs of up to 2^16
// bits in all (1024 values of 64 bits): room for five scalars (t-hat, a1, a2,
// b1, b2), 36 fields of 32 bytes (taux, mu, A, S, T1, T2 and 15 rounds of L,
// R) and 7 flag bytes. Rewinding refuses anything longer, as the other
// implementations of this proof do.
constexpr size_t REWIND_MAX_SIZE = 160 + 36 * 32 + 7;
static_assert(REWIND_MAX_SIZE == 1319, "longest proof");

void Cleanse(std::vector<Scalar>& v)
{
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size() * sizeof(Scalar));
}

/** One scalar per bit of the value. */
using Vec = std::array<Scalar, NBITS>;

Scalar Inner(const Scalar* a, const Scalar* b, size_t n)
{
    Scalar acc = Scalar::Zero();
    for (size_t i = 0; i < n; ++i) acc = Add(acc, Mul(a[i], b[i]));
    return acc;
}

// ---- Generators ------------------------------------------------------------

/** HMAC-SHA256 with a 32-byte key over the concatenation of up to three parts. */
void Hmac(const unsigned char key[32], const void* m1, size_t l1, const void* m2, size_t l2, const void* m3, size_t l3,
          unsigned char out[32])
{
    unsigned char pad[64], inner[32];
    for (int i = 0; i < 64; ++i) pad[i] = (unsigned char)((i < 32 ? key[i] : 0) ^ 0x36);
    Sha256().Write(pad, 64).Write(m1, l1).Write(m2, l2).Write(m3, l3).Finalize(inner);
    for (int i = 0; i < 64; ++i) pad[i] ^= 0x36 ^ 0x5c;
    Sha256().Write(pad, 64).Write(inner, 32).Finalize(out);
}

/** The HMAC-DRBG of RFC 6979 3.2 seeded with G.x || G.y: one 32-byte key per generator. */
class GeneratorKeys {
public:
    GeneratorKeys()
    {
        unsigned char seed[64];
        std::memcpy(seed, zkp_generator_const_g.data, 64);
        std::memset(m_v, 0x01, 32);
        std::memset(m_k, 0x00, 32);
        const unsigned char zero = 0, one = 1;
        Hmac(m_k, m_v, 32, &zero, 1, seed, 64, m_k);
        Hmac(m_k, m_v, 32, nullptr, 0, nullptr, 0, m_v);
        Hmac(m_k, m_v, 32, &one, 1, seed, 64, m_k);
        Hmac(m_k, m_v, 32, nullptr, 0, nullptr, 0, m_v);
    }
    void Next(unsigned char out[32])
    {
        if (m_started) {
            const unsigned char zero = 0;
            Hmac(m_k, m_v, 32, &zero, 1, nullptr, 0, m_k);
            Hmac(m_k, m_v, 32, nullptr, 0, nullptr, 0, m_v);
        }
        m_started = true;
        Hmac(m_k, m_v, 32, nullptr, 0, nullptr, 0, m_v);
        std::memcpy(out, m_v, 32);
    }

private:
    unsigned char m_k[32], m_v[32];
    bool m_started = false;
};

/** SW(SHA256("1st generation: " || key)) + SW(SHA256("2nd generation: " || key)). */
bool GeneratorFromKey(const unsigned char key[32], Point& out)
{
    static const char* const PREFIX[2] = {"1st generation: ", "2nd generation: "};
    Point half[2];
    for (int k = 0; k < 2; ++k) {
        unsigned char t[32], xy[64];
        Sha256().Write(PREFIX[k], 16).Write(key, 32).Finalize(t);
        if (!SwEncode(t, xy) || !FromXY(half[k], xy)) return false;
    }
    out = Add(half[0], half[1]);
    return !out.inf;
}

// ---- Prover randomness -----------------------------------------------------

inline uint32_t Rotl(uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

#define ZKP_QR(a, b, c, d)                    \
    do {                                      \
        a += b; d ^= a; d = Rotl(d, 16);      \
        c += d; b ^= c; b = Rotl(b, 12);      \
        a += b; d ^= a; d = Rotl(d, 8);       \
        c += d; b ^= c; b = Rotl(b, 7);       \
    } while (0)

/** The ChaCha20 block (key = seed, counter words idx, nonce words 0 and r) as 64 bytes. */
void ChaChaBlock(const unsigned char seed[32], uint64_t idx, uint32_t r, unsigned char out[64])
{
    uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i)
        in[4 + i] = uint32_t(seed[4 * i]) | uint32_t(seed[4 * i + 1]) << 8 | uint32_t(seed[4 * i + 2]) << 16 |
                    uint32_t(seed[4 * i + 3]) << 24;
    in[12] = (uint32_t)idx;
    in[13] = (uint32_t)(idx >> 32);
    in[14] = 0;
    in[15] = r;
    uint32_t x[16];
    std::memcpy(x, in, sizeof(x));
    for (int i = 0; i < 10; ++i) {
        ZKP_QR(x[0], x[4], x[8], x[12]);
        ZKP_QR(x[1], x[5], x[9], x[13]);
        ZKP_QR(x[2], x[6], x[10], x[14]);
        ZKP_QR(x[3], x[7], x[11], x[15]);
        ZKP_QR(x[0], x[5], x[10], x[15]);
        ZKP_QR(x[1], x[6], x[11], x[12]);
        ZKP_QR(x[2], x[7], x[8], x[13]);
        ZKP_QR(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) {
        const uint32_t v = x[i] + in[i];
        for (int k = 0; k < 4; ++k) out[4 * i + k] = (unsigned char)(v >> (8 * k));
    }
    OPENSSL_cleanse(x, sizeof(x));
    OPENSSL_cleanse(in, sizeof(in));
}

#undef ZKP_QR

/** Two scalars from one ChaCha20 block, the retry word counting up until both are below n. */
void ScalarPair(const unsigned char seed[32], uint64_t idx, Scalar& r1, Scalar& r2)
{
    unsigned char block[64];
    for (uint32_t r = 0;; ++r) {
        ChaChaBlock(seed, idx, r, block);
        // Reveals only whether a retry happened (probability below 2^-127).
        if (Public((int(Scalar::Parse(r1, block)) & int(Scalar::Parse(r2, block + 32))) != 0)) break;
    }
    OPENSSL_cleanse(block, sizeof(block));
}

// ---- Transcript -------------------------------------------------------------

/** The x coordinate and residue flag of a finite point. */
void XAndFlag(const Point& p, unsigned char x[32], unsigned& flag)
{
    unsigned char y[32];
    GetXY(p, x, y);
    flag = IsQuadResidue(y) ? 0 : 1;
}

/** c = SHA256(c || 2*f1 + f2 || x1 || x2). */
void AbsorbRaw(unsigned char c[32], unsigned f1, const unsigned char* x1, unsigned f2, const unsigned char* x2)
{
    const unsigned char f = (unsigned char)(2 * f1 + f2);
    Sha256().Write(c, 32).Write(&f, 1).Write(x1, 32).Write(x2, 32).Finalize(c);
}

void Absorb(unsigned char c[32], const Point& a, const Point& b)
{
    unsigned char xa[32], xb[32];
    unsigned fa, fb;
    XAndFlag(a, xa, fa);
    XAndFlag(b, xb, fb);
    AbsorbRaw(c, fa, xa, fb, xb);
}

void AbsorbBytes(unsigned char c[32], const unsigned char* data, size_t len)
{
    Sha256().Write(c, 32).Write(data, len).Finalize(c);
}

/** The chain value read as a scalar, without reduction; false for 0 or values >= n. */
[[nodiscard]] bool Challenge(const unsigned char c[32], Scalar& out) { return Scalar::Parse(out, c) && !out.IsZero(); }

/** The chain start: the commitment with the value generator, then the extra data when given. */
void TranscriptStart(unsigned char c[32], const Point& V, const Point& value_gen, const unsigned char* extra,
                     size_t extra_len)
{
    std::memset(c, 0, 32);
    Absorb(c, V, value_gen);
    if (extra) AbsorbBytes(c, extra, extra_len);
}

/** A finite point's x coordinate and residue flag, from its x||y. */
struct XFlag {
    const unsigned char* x;
    unsigned flag;
};

XFlag XAndFlagOf(const unsigned char xy[64]) { return {xy, IsQuadResidue(xy + 32) ? 0u : 1u}; }

} // namespace

struct zkp_bulletproof_generators_struct {
    size_t pairs;
    std::vector<Point> g; // gen[0 .. n/2)
    std::vector<Point> h; // gen[n/2 .. n)
    Point blind;
    bool blind_is_g;
    mutable std::once_flag fixed_once;
    mutable std::unique_ptr<MsmBases> fixed_bases; // G_0..G_63, H_0..H_63, blind, value H

    /** The fixed points of proving and verifying, with tables of 64 multiples each. */
    const MsmBases& FixedBases() const
    {
        std::call_once(fixed_once, [this] {
            std::vector<Point> points(g.begin(), g.begin() + NBITS);
            points.insert(points.end(), h.begin(), h.begin() + NBITS);
            points.push_back(blind);
            points.push_back(GeneratorH());
            fixed_bases = std::make_unique<MsmBases>(points, 7);
        });
        return *fixed_bases;
    }
    mutable std::once_flag secret_once;
    mutable std::unique_ptr<SecretMsmTables> secret_tables; // G_0..G_63, H_0..H_63, blind, for the prover's S

    const SecretMsmTables& SecretTables() const
    {
        std::call_once(secret_once, [this] {
            std::vector<Point> bases(g.begin(), g.begin() + NBITS);
            bases.insert(bases.end(), h.begin(), h.begin() + NBITS);
            bases.push_back(blind);
            secret_tables = std::make_unique<SecretMsmTables>(bases);
        });
        return *secret_tables;
    }

};

namespace {

/** Everything the verifier takes from one proof. */
using XY = std::array<unsigned char, 64>;

struct ParsedProof {
    Scalar neg_taux, neg_mu, that, a1, a2, b1, b2;
    // A, S, T1, T2, then L_1, R_1, ..., L_5, R_5
    enum { A, S, T1, T2, LR, POINTS = LR + 2 * ROUNDS };
    unsigned char x[POINTS][32]; // read mod p
    bool neg[POINTS];            // the flag: the point is the one whose y is not a residue
    XY pt[POINTS];               // x||y once lifted (LiftProofs)
    unsigned lr_flags;
    const unsigned char* raw;
};

[[nodiscard]] bool ParseScalarNonZero(Scalar& out, const unsigned char* in) { return Scalar::Parse(out, in) && !out.IsZero(); }

/** The scalars, flags and x coordinates of a proof; its points are lifted by LiftProofs. */
[[nodiscard]] bool ParseProof(const unsigned char* p, ParsedProof& out)
{
    out.raw = p;
    if (!ParseScalarNonZero(out.neg_taux, p + OFF_TAUX) || !ParseScalarNonZero(out.neg_mu, p + OFF_MU) ||
        !ParseScalarNonZero(out.that, p + OFF_THAT) || !ParseScalarNonZero(out.a1, p + OFF_A1) ||
        !ParseScalarNonZero(out.a2, p + OFF_A2) || !ParseScalarNonZero(out.b1, p + OFF_B1) ||
        !ParseScalarNonZero(out.b2, p + OFF_B2))
        return false;
    // Bits 4..7 of the first flag byte and 10..15 of the flag word are unused and ignored.
    for (int k = 0; k < 4; ++k) {
        ReduceModP(p + OFF_AX + 32 * k, out.x[ParsedProof::A + k]);
        out.neg[ParsedProof::A + k] = (p[OFF_FLAGS1] >> k) & 1;
    }
    out.lr_flags = p[OFF_FLAGS2] | (unsigned(p[OFF_FLAGS2 + 1]) << 8);
    for (size_t k = 0; k < 2 * ROUNDS; ++k) {
        ReduceModP(p + OFF_LR + 32 * k, out.x[ParsedProof::LR + k]);
        out.neg[ParsedProof::LR + k] = (out.lr_flags >> k) & 1;
    }
    return true;
}

/** Lifts the points of n parsed proofs, all together (the square roots go
 *  side by side); false when any x is not on the curve. */
[[nodiscard]] bool LiftProofs(ParsedProof* pfs, size_t n)
{
    const size_t total = n * ParsedProof::POINTS;
    std::vector<const unsigned char*> xs(total);
    std::vector<unsigned char*> xys(total);
    std::unique_ptr<bool[]> neg(new bool[total]);
    for (size_t k = 0; k < n; ++k) {
        for (size_t i = 0; i < ParsedProof::POINTS; ++i) {
            const size_t at = k * ParsedProof::POINTS + i;
            xs[at] = pfs[k].x[i];
            xys[at] = pfs[k].pt[i].data();
            neg[at] = pfs[k].neg[i];
        }
    }
    return LiftXQuadMany(xs.data(), xys.data(), neg.get(), total);
}

/** The verifier's transcript of one proof. False when a challenge is 0 or >= n. */
bool ProofChallenges(const ParsedProof& pf, const XFlag& V, const XFlag& value_gen, const unsigned char* extra,
                     size_t extra_len, BulletproofChallenges& out)
{
    // The start of TranscriptStart's chain, from the coordinates as given.
    unsigned char* ch = out.start;
    std::memset(ch, 0, 32);
    AbsorbRaw(ch, V.flag, V.x, value_gen.flag, value_gen.x);
    if (extra) AbsorbBytes(ch, extra, extra_len);
    unsigned char chain[32];
    std::memcpy(chain, ch, 32);
    AbsorbRaw(chain, pf.neg[0], pf.x[0], pf.neg[1], pf.x[1]);
    if (!Challenge(chain, out.y)) return false;
    AbsorbRaw(chain, pf.neg[0], pf.x[0], pf.neg[1], pf.x[1]);
    if (!Challenge(chain, out.z)) return false;
    AbsorbRaw(chain, pf.neg[2], pf.x[2], pf.neg[3], pf.x[3]);
    if (!Challenge(chain, out.x)) return false;
    AbsorbBytes(chain, pf.raw + OFF_TAUX, 64);
    AbsorbBytes(chain, pf.raw + OFF_THAT, 32);
    if (!Challenge(chain, out.ux)) return false;
    for (size_t j = 0; j < ROUNDS; ++j) {
        const unsigned char* lx = pf.raw + OFF_LR + 64 * j;
        AbsorbRaw(chain, (pf.lr_flags >> (2 * j)) & 1, lx, (pf.lr_flags >> (2 * j + 1)) & 1, lx + 32);
        if (!Challenge(chain, out.u[j])) return false;
    }
    return true;
}

/** How many values of a transcript ProofEquation takes the inverses of. */
constexpr size_t INVERSES = ROUNDS + 2;

/** Those values: y, the u_j and y - 1 (for sum y^i = (y^64 - 1) / (y - 1)). */
void ToInvert(const BulletproofChallenges& chal, Scalar* out)
{
    out[0] = chal.y;
    for (size_t j = 0; j < ROUNDS; ++j) out[j + 1] = chal.u[j];
    out[ROUNDS + 1] = Sub(chal.y, Scalar::FromU64(1));
}

/** The sums of a batch equation. */
struct BatchTerms {
    // Of G_0..G_63, H_0..H_63, the blinding and the value generator.
    std::vector<Scalar> fixed = std::vector<Scalar>(2 * NBITS + 2, Scalar::Zero());
    // Of the proofs' own points (and V, and a value generator other than H).
    std::vector<Scalar> vsc;
    std::vector<XY> vpts;
};

/** Adds to `terms` one proof's equation with weight e on the inner-product
 *  equation and c on the polynomial one; inv holds the inverses of ToInvert's
 *  values (0 for 0). vxy is V, hxy the value generator, or null for H. */
void ProofEquation(const ParsedProof& pf, const BulletproofChallenges& chal, const Scalar* inv, const XY& vxy,
                   const XY* hxy, const Scalar& e, const Scalar& c, BatchTerms& terms)
{
    const Scalar &y = chal.y, &z = chal.z, &x = chal.x, &ux = chal.ux;
    const Scalar* u = chal.u;
    const Scalar one = Scalar::FromU64(1);
    const Scalar& yinv = inv[0];
    Scalar ysum;
    if (inv[ROUNDS + 1].IsZero()) {
        ysum = Scalar::FromU64(NBITS); // y = 1
    } else {
        Scalar y64 = y;
        for (int k = 0; k < 6; ++k) y64 = Mul(y64, y64);
        ysum = Mul(Sub(y64, one), inv[ROUNDS + 1]);
    }

    const Scalar z2 = Mul(z, z), z3 = Mul(z2, z), x2 = Mul(x, x);

    // Round j folds on bit j - 1 of the index: factor u_j for a set bit, u_j^-1
    // for a clear one (the h side takes the inverse); bit 5 picks the final entry.
    // s_i^-1 swaps the factors: it is s_(HALF - 1 - i), every bit of i flipped.
    constexpr size_t HALF = NBITS / 2;
    Scalar usq[ROUNDS], uinvsq[ROUNDS];
    Scalar s0 = one;
    for (size_t j = 0; j < ROUNDS; ++j) {
        usq[j] = Mul(u[j], u[j]);
        uinvsq[j] = Mul(inv[j + 1], inv[j + 1]);
        s0 = Mul(s0, inv[j + 1]);
    }
    Scalar s[HALF];
    s[0] = s0;
    for (size_t i = 1; i < HALF; ++i) {
        const unsigned k = 31 - __builtin_clz((unsigned)i); // highest set bit: round k + 1
        s[i] = Mul(s[i ^ (size_t(1) << k)], usq[k]);
    }

    const Scalar ez = Mul(e, z);
    const Scalar ea[2] = {Mul(e, pf.a1), Mul(e, pf.a2)};
    const Scalar* bsel[2] = {&pf.b1, &pf.b2};
    Scalar eyinvpow = e, z2pow = z2; // e y^-i, z^2 2^i
    Scalar* gi = terms.fixed.data();
    Scalar* hi = gi + NBITS;
    for (size_t i = 0; i < NBITS; ++i) {
        const size_t fin = i / HALF, idx = i % HALF;
        // G_i: -z - a s_i
        gi[i] = Sub(gi[i], Add(ez, Mul(ea[fin], s[idx])));
        // H_i: z + (z^2 2^i - b s_i^-1) y^-i, all times e
        const Scalar inner = Sub(z2pow, Mul(*bsel[fin], s[HALF - 1 - idx]));
        hi[i] = Add(hi[i], Add(ez, Mul(inner, eyinvpow)));
        eyinvpow = Mul(eyinvpow, yinv);
        z2pow = Add(z2pow, z2pow);
    }
    // delta = (z - z^2) sum y^i - z^3 (2^64 - 1)
    const Scalar delta = Sub(Mul(Sub(z, z2), ysum), Mul(z3, Scalar::FromU64(UINT64_MAX)));
    const Scalar taux = Neg(pf.neg_taux), mu = Neg(pf.neg_mu);
    const Scalar ab = Add(Mul(pf.a1, pf.b1), Mul(pf.a2, pf.b2));
    Scalar& g = terms.fixed[2 * NBITS];
    g = Add(g, Add(Sub(Mul(c, taux), Mul(e, mu)), Mul(Mul(e, ux), Sub(pf.that, ab))));
    const Scalar h = Mul(c, Sub(pf.that, delta));

    auto put = [&](const Scalar& k, const XY& p) {
        terms.vsc.push_back(k);
        terms.vpts.push_back(p);
    };
    if (hxy) {
        put(h, *hxy);
    } else {
        terms.fixed[2 * NBITS + 1] = Add(terms.fixed[2 * NBITS + 1], h);
    }
    put(e, pf.pt[ParsedProof::A]);
    put(Mul(e, x), pf.pt[ParsedProof::S]);
    for (size_t j = 0; j < ROUNDS; ++j) {
        put(Mul(e, usq[j]), pf.pt[ParsedProof::LR + 2 * j]);
        put(Mul(e, uinvsq[j]), pf.pt[ParsedProof::LR + 2 * j + 1]);
    }
    const Scalar nc = Neg(c);
    put(Mul(nc, z2), vxy);
    put(Mul(nc, x), pf.pt[ParsedProof::T1]);
    put(Mul(nc, x2), pf.pt[ParsedProof::T2]);
}

// ---- Prover -------------------------------------------------------------------
//
// Every multiplication by a secret scalar below is constant time; the points
// A, S, T1, T2 and V, and taux, mu, l and r once formed, are public
// (declassified for the constant-time test).

/** k times the blinding generator. */
Point MulBlind(const zkp_context* ctx, const zkp_bulletproof_generators* gens, const Scalar& k)
{
    return gens->blind_is_g ? MulG(ctx, k) : MulSecret(ctx, gens->blind, k);
}

/** gamma from the blinding factor and V = commit(gamma, v). False for a factor
 *  that is 0 or >= n, for V at infinity, and for V other than *commits[0] when
 *  commits is given (gamma cleared in the last two cases). */
bool CommitToValue(const zkp_context* ctx, const zkp_bulletproof_generators* gens, const unsigned char* blind32,
                   uint64_t v, const Point& hgen, const zkp_pedersen_commitment* const* commits, Scalar& gamma,
                   Point& V)
{
    if (!Public((int(Scalar::Parse(gamma, blind32)) & int(!gamma.IsZero())) != 0)) return false; // an argument check
    V = Commit(ctx, gamma, v, hgen, gens->blind, gens->blind_is_g);
    Declassify(&V, sizeof(V));
    if (V.inf) {
        OPENSSL_cleanse(gamma.b, 32);
        return false;
    }
    if (commits) {
        unsigned char xy[64];
        ToXY(V, xy);
        if (!commits[0] || std::memcmp(xy, commits[0]->data, 64) != 0) {
            OPENSSL_cleanse(gamma.b, 32);
            return false;
        }
    }
    return true;
}

/** Nonces: alpha and rho and every s_L, s_R from the rewind nonce, tau1 and
 *  tau2 from the private one. The value and message are folded into alpha so
 *  that the rewind nonce recovers them. */
void DeriveNonces(const unsigned char* nonce32, const unsigned char* private_nonce32, uint64_t v,
                  const unsigned char* message20, Scalar& alpha, Scalar& rho, Scalar& tau1, Scalar& tau2, Vec& sl,
                  Vec& sr)
{
    ScalarPair(nonce32, 0, alpha, rho);
    ScalarPair(private_nonce32, 1, tau1, tau2);
    Scalar packed = Scalar::FromU64(v);
    if (message20) std::memcpy(packed.b + 4, message20, 20);
    alpha = Sub(alpha, packed);
    OPENSSL_cleanse(packed.b, 32);
    for (size_t i = 0; i < NBITS; ++i) ScalarPair(nonce32, i + 2, sl[i], sr[i]);
}

/** The bits of v, and A = alpha G + sum a_L[i] G_i + sum a_R[i] H_i, selecting
 *  G_i or -H_i without branching on v. */
void CommitToBits(const zkp_context* ctx, const zkp_bulletproof_generators* gens, uint64_t v, const Scalar& alpha,
                  unsigned char bits[NBITS], Point& A)
{
    std::vector<Point> sel(NBITS);
    sel.reserve(NBITS + 1); // no copy left behind by growing
    for (size_t i = 0; i < NBITS; ++i) {
        bits[i] = (unsigned char)((v >> i) & 1);
        const unsigned char mask = (unsigned char)(0u - bits[i]);
        Point nh = Negate(gens->h[i]);
        const unsigned char* gp = gens->g[i].pk.data;
        const unsigned char* hp = nh.pk.data;
        for (size_t k = 0; k < sizeof(sel[i].pk.data); ++k)
            sel[i].pk.data[k] = (unsigned char)((gp[k] & mask) | (hp[k] & ~mask));
        sel[i].inf = false;
    }
    sel.push_back(MulBlind(ctx, gens, alpha));
    std::vector<const Point*> refs;
    for (const Point& p : sel) refs.push_back(&p);
    A = Sum(refs);
    Declassify(&A, sizeof(A));
    OPENSSL_cleanse(sel.data(), sel.size() * sizeof(Point));
}

/** S = rho G + sum s_L[i] G_i + s_R[i] H_i, over the generators' tables, on up to threads threads. */
void CommitToBlinds(const zkp_bulletproof_generators* gens, const Scalar& rho, const Vec& sl, const Vec& sr,
                    size_t threads, Point& S)
{
    std::vector<Scalar> sk;
    sk.reserve(2 * NBITS + 1); // no copy left behind by growing
    sk.insert(sk.end(), sl.begin(), sl.end());
    sk.insert(sk.end(), sr.begin(), sr.end());
    sk.push_back(rho);
    S = gens->SecretTables().MulToPublic(sk, threads);
    Cleanse(sk);
}

/** Absorbs p and q and reads the next challenge; false when it is 0 or >= n. */
[[nodiscard]] bool AbsorbChallenge(unsigned char ch[32], const Point& p, const Point& q, Scalar& out)
{
    Absorb(ch, p, q);
    return Challenge(ch, out);
}

/** l(X) = l0 + s_L X and r(X) = r0 + r1 X, and t1, t2 of t(X) = <l(X), r(X)>.
 *  With a_L[i] in {0, 1}: a_L[i] - z is 1 - z or -z, and a_R[i] + z is z or z - 1. */
void BuildPolynomial(const unsigned char bits[NBITS], const Vec& sl, const Vec& sr, const Scalar& y, const Scalar& z,
                     const Scalar& z2, Vec& l0, Vec& r0, Vec& r1, Scalar& t1, Scalar& t2)
{
    const Scalar one = Scalar::FromU64(1), two = Scalar::FromU64(2);
    Scalar ypow = one, tpow = one;
    const Scalar negz = Neg(z), one_minus_z = Sub(one, z), z_minus_one = Sub(z, one);
    for (size_t i = 0; i < NBITS; ++i) {
        l0[i] = Select(bits[i], one_minus_z, negz);
        r0[i] = Add(Mul(ypow, Select(bits[i], z, z_minus_one)), Mul(z2, tpow));
        r1[i] = Mul(ypow, sr[i]);
        ypow = Mul(ypow, y);
        tpow = Mul(tpow, two);
    }
    t1 = Add(Inner(l0.data(), r1.data(), NBITS), Inner(sl.data(), r0.data(), NBITS));
    t2 = Inner(sl.data(), r1.data(), NBITS);
}

/** T1 = t1 H + tau1 G and T2 = t2 H + tau2 G, tau*G leading each sum (see
 *  SumAddends), side by side with threads > 1. False when a thread failed. */
[[nodiscard]] bool CommitToPolynomial(const zkp_context* ctx, const zkp_bulletproof_generators* gens,
                                      const Point& hgen, bool value_is_h, const Scalar& t1, const Scalar& t2,
                                      const Scalar& tau1, const Scalar& tau2, size_t threads, Point& T1, Point& T2)
{
    auto poly_point = [&](const Scalar& t, const Scalar& tau) {
        const Point lead = MulBlind(ctx, gens, tau);
        return value_is_h ? AddMulH(lead, t, 64) : Add(lead, MulSecret(ctx, hgen, t));
    };
    if (threads > 1) {
        if (!RunTasks(2, [&](size_t i) { (i ? T2 : T1) = i ? poly_point(t2, tau2) : poly_point(t1, tau1); }))
            return false;
    } else {
        T1 = poly_point(t1, tau1);
        T2 = poly_point(t2, tau2);
    }
    Declassify(&T1, sizeof(T1));
    Declassify(&T2, sizeof(T2));
    return true;
}

/** l = l(x) and r = r(x). */
void EvaluateAtX(const Vec& l0, const Vec& r0, const Vec& r1, const Vec& sl, const Scalar& x, Vec& l, Vec& r)
{
    for (size_t i = 0; i < NBITS; ++i) {
        l[i] = Add(l0[i], Mul(sl[i], x));
        r[i] = Add(r0[i], Mul(r1[i], x));
    }
    // From here on the witness of the inner product, which the proof
    // could carry in the clear without losing zero knowledge.
    Declassify(l.data(), l.size() * sizeof(Scalar));
    Declassify(r.data(), r.size() * sizeof(Scalar));
}

/** taux = tau2 x^2 + tau1 x + z^2 gamma and mu = alpha + rho x, public once
 *  formed; the proof gets both negated. */
void BlindingsAtX(const Scalar& x, const Scalar& z2, const Scalar& gamma, const Scalar& alpha, const Scalar& rho,
                  const Scalar& tau1, const Scalar& tau2, Scalar& taux, Scalar& mu, unsigned char* proof)
{
    taux = Add(Add(Mul(tau2, Mul(x, x)), Mul(tau1, x)), Mul(z2, gamma));
    mu = Add(alpha, Mul(rho, x));
    Declassify(&taux, sizeof(taux));
    Declassify(&mu, sizeof(mu));
    const Scalar neg_taux = Neg(taux), neg_mu = Neg(mu);
    std::memcpy(proof + OFF_TAUX, neg_taux.b, 32);
    std::memcpy(proof + OFF_MU, neg_mu.b, 32);
}

/** The challenge of the inner-product argument, from -taux, -mu (in the proof) and t-hat. */
[[nodiscard]] bool ChallengeUx(unsigned char ch[32], const unsigned char* proof, const Scalar& that, Scalar& ux)
{
    AbsorbBytes(ch, proof + OFF_TAUX, 64);
    AbsorbBytes(ch, that.b, 32);
    return Challenge(ch, ux);
}

/** The coefficients of L and R in a round over n entries, pairing entry 2k
 *  with 2k + 1: L = l[2k] G_{2k+1} + r[2k+1] H_{2k} + (sum l[2k] r[2k+1]) Q and
 *  R = l[2k+1] G_{2k} + r[2k] H_{2k+1} + (sum l[2k+1] r[2k]) Q, each folded
 *  generator spread over its block of original ones. */
void RoundTerms(const Vec& l, const Vec& r, const std::vector<Scalar>& cg,
                const std::vector<Scalar>& cb, size_t n, const Scalar& ux, std::vector<Scalar>& ls,
                std::vector<Scalar>& rs)
{
    const size_t h = n / 2;
    const size_t block = NBITS / n;
    Scalar cl = Scalar::Zero(), cr = Scalar::Zero();
    for (size_t k = 0; k < h; ++k) {
        cl = Add(cl, Mul(l[2 * k], r[2 * k + 1]));
        cr = Add(cr, Mul(l[2 * k + 1], r[2 * k]));
        const size_t even = 2 * k * block, odd = even + block;
        for (size_t m = 0; m < block; ++m) {
            // L: l[2k] G_{2k+1} + r[2k+1] H_{2k}; R: l[2k+1] G_{2k} + r[2k] H_{2k+1}.
            ls[odd + m] = Mul(l[2 * k], cg[odd + m]);
            ls[NBITS + even + m] = Mul(r[2 * k + 1], cb[even + m]);
            ls[even + m] = Scalar::Zero();
            ls[NBITS + odd + m] = Scalar::Zero();
            rs[even + m] = Mul(l[2 * k + 1], cg[even + m]);
            rs[NBITS + odd + m] = Mul(r[2 * k], cb[odd + m]);
            rs[odd + m] = Scalar::Zero();
            rs[NBITS + even + m] = Scalar::Zero();
        }
    }
    ls[2 * NBITS] = Mul(cl, ux);
    rs[2 * NBITS] = Mul(cr, ux);
}

/** Folds the n entries of l and r to n / 2 with challenge u, and the
 *  coefficients of the original generators with them. */
void FoldRound(Vec& l, Vec& r, std::vector<Scalar>& cg, std::vector<Scalar>& cb,
               size_t n, const Scalar& u)
{
    const size_t h = n / 2;
    const size_t block = NBITS / n;
    const Scalar uinv = Inv(u);
    for (size_t k = 0; k < h; ++k) {
        l[k] = Add(Mul(l[2 * k], u), Mul(l[2 * k + 1], uinv));
        r[k] = Add(Mul(r[2 * k], uinv), Mul(r[2 * k + 1], u));
        const size_t even = 2 * k * block, odd = even + block;
        for (size_t m = 0; m < block; ++m) {
            cg[even + m] = Mul(cg[even + m], uinv);
            cg[odd + m] = Mul(cg[odd + m], u);
            cb[even + m] = Mul(cb[even + m], u);
            cb[odd + m] = Mul(cb[odd + m], uinv);
        }
    }
}

/** Inner-product argument over G_i and y^-i H_i with Q = ux G; each round
 *  pairs the even and odd entries. The folded generators are not formed:
 *  entry i of round j is the sum of the block of 2^j original generators at
 *  i, each times its coefficient cg (cb for the h side, which starts as
 *  y^-i), and L and R are each one multi-scalar multiplication over the
 *  original generators, whose tables are built once for all rounds. A
 *  variable-time multiplication is sound here: l and r are the witness of the
 *  inner product alone, which the range proof could send in the clear without
 *  losing its zero knowledge, and the generators and challenges are public.
 *  s_L and s_R, which would reveal the value, were multiplied in constant time
 *  before. Q's terms go on the blinding generator: c Q = (c ux) blind.
 *  l and r end with their final entries in front; false when L or R is at
 *  infinity or a challenge is out of range. */
[[nodiscard]] bool InnerProductArgument(const zkp_bulletproof_generators* gens, const Scalar& y, const Scalar& ux,
                                        size_t threads, unsigned char ch[32], Vec& l, Vec& r,
                                        Point L[ROUNDS], Point R[ROUNDS])
{
    const Scalar one = Scalar::FromU64(1);
    std::vector<Scalar> cg(NBITS, one), cb(NBITS);
    const Scalar yinv = Inv(y);
    cb[0] = one;
    for (size_t i = 1; i < NBITS; ++i) cb[i] = Mul(cb[i - 1], yinv);
    const MsmBases& bases = gens->FixedBases();
    std::vector<Scalar> ls(2 * NBITS + 2), rs(2 * NBITS + 2); // none on H
    size_t n = NBITS;
    bool failed = false;
    for (size_t j = 0; j < ROUNDS; ++j) {
        RoundTerms(l, r, cg, cb, n, ux, ls, rs);
        bases.Mul2(ls, rs, L[j], R[j], threads);
        Scalar u;
        if (L[j].inf || R[j].inf || !AbsorbChallenge(ch, L[j], R[j], u)) {
            failed = true;
            break;
        }
        FoldRound(l, r, cg, cb, n, u);
        n /= 2;
    }
    Cleanse(ls);
    Cleanse(rs);
    return !failed;
}

/** Writes everything but -taux and -mu, which are in place. */
void SerializeProof(unsigned char* proof, const Point& A, const Point& S, const Point& T1, const Point& T2,
                    const Scalar& that, const Vec& l, const Vec& r,
                    const Point L[ROUNDS], const Point R[ROUNDS])
{
    const Point* first[4] = {&A, &S, &T1, &T2};
    unsigned char flags1 = 0;
    for (int k = 0; k < 4; ++k) {
        unsigned f;
        XAndFlag(*first[k], proof + OFF_AX + 32 * k, f);
        flags1 |= (unsigned char)(f << k);
    }
    proof[OFF_FLAGS1] = flags1;
    std::memcpy(proof + OFF_THAT, that.b, 32);
    std::memcpy(proof + OFF_A1, l[0].b, 32);
    std::memcpy(proof + OFF_A2, l[1].b, 32);
    std::memcpy(proof + OFF_B1, r[0].b, 32);
    std::memcpy(proof + OFF_B2, r[1].b, 32);
    unsigned flags2 = 0;
    for (size_t j = 0; j < ROUNDS; ++j) {
        unsigned fl, fr;
        XAndFlag(L[j], proof + OFF_LR + 64 * j, fl);
        XAndFlag(R[j], proof + OFF_LR + 64 * j + 32, fr);
        flags2 |= fl << (2 * j);
        flags2 |= fr << (2 * j + 1);
    }
    proof[OFF_FLAGS2] = (unsigned char)flags2;
    proof[OFF_FLAGS2 + 1] = (unsigned char)(flags2 >> 8);
}

} // namespace

namespace {

/** Every value of one proof that depends on the value, the blinding factor or
 *  a nonce, in storage that never moves (t1 and t2 with the public t-hat, x, y
 *  and z would give the value back). Owned by ProverSecretsPtr, which wipes
 *  it on every way out of the prover. */
struct ProverSecrets {
    Scalar gamma, alpha, rho, tau1, tau2, t1, t2, taux, mu, that;
    unsigned char bits[NBITS];
    Vec sl, sr, l0, r0, r1, l, r;
};

struct ProverSecretsWipe {
    void operator()(ProverSecrets* s) const
    {
        OPENSSL_cleanse(s, sizeof(*s));
        delete s;
    }
};
using ProverSecretsPtr = std::unique_ptr<ProverSecrets, ProverSecretsWipe>;

/** The proof of v for commit(blind32, v); all its locals live in this frame
 *  or below, under the caller's stack wipe. */
__attribute__((noinline)) int Prove(const zkp_context* ctx, const zkp_bulletproof_generators* gens,
                                    unsigned char* proof, uint64_t v, const unsigned char* blind32,
                                    const zkp_pedersen_commitment* const* commits, const Point& hgen,
                                    const unsigned char* nonce32, const unsigned char* private_nonce32,
                                    const unsigned char* extra_commit, size_t extra_commit_len,
                                    const unsigned char* message20)
{
    ProverSecretsPtr sec(new (std::nothrow) ProverSecrets());
    if (!sec) return 0;
    ProverSecrets& k = *sec;
    const bool value_is_h = IsGeneratorH(hgen);
    const size_t threads = UsableThreads(ProverThreads());
    Point V;
    if (!CommitToValue(ctx, gens, blind32, v, hgen, commits, k.gamma, V)) return 0;
    unsigned char ch[32];
    TranscriptStart(ch, V, hgen, extra_commit, extra_commit_len);
    DeriveNonces(nonce32, private_nonce32, v, message20, k.alpha, k.rho, k.tau1, k.tau2, k.sl, k.sr);

    Scalar y, z, x, ux;
    Point A, S, T1, T2, L[ROUNDS], R[ROUNDS];
    CommitToBits(ctx, gens, v, k.alpha, k.bits, A);
    CommitToBlinds(gens, k.rho, k.sl, k.sr, threads, S);
    if (A.inf || S.inf) return 0;
    if (!AbsorbChallenge(ch, A, S, y) || !AbsorbChallenge(ch, A, S, z)) return 0;
    const Scalar z2 = Mul(z, z);

    BuildPolynomial(k.bits, k.sl, k.sr, y, z, z2, k.l0, k.r0, k.r1, k.t1, k.t2);
    if (!CommitToPolynomial(ctx, gens, hgen, value_is_h, k.t1, k.t2, k.tau1, k.tau2, threads, T1, T2)) return 0;
    if (T1.inf || T2.inf || !AbsorbChallenge(ch, T1, T2, x)) return 0;

    EvaluateAtX(k.l0, k.r0, k.r1, k.sl, x, k.l, k.r);
    k.that = Inner(k.l.data(), k.r.data(), NBITS);
    BlindingsAtX(x, z2, k.gamma, k.alpha, k.rho, k.tau1, k.tau2, k.taux, k.mu, proof);
    if (!ChallengeUx(ch, proof, k.that, ux)) return 0;

    if (!InnerProductArgument(gens, y, ux, threads, ch, k.l, k.r, L, R)) return 0;
    SerializeProof(proof, A, S, T1, T2, k.that, k.l, k.r, L, R);
    return 1;
}

} // namespace

namespace zkp_detail {

void BulletproofNoncePair(const unsigned char seed[32], uint64_t idx, Scalar& r1, Scalar& r2) { ScalarPair(seed, idx, r1, r2); }

bool BulletproofGenerator(const zkp_bulletproof_generators* gens, size_t i, unsigned char xy[64])
{
    if (!gens || i >= 2 * gens->pairs) return false;
    ToXY(i < gens->pairs ? gens->g[i] : gens->h[i - gens->pairs], xy);
    return true;
}

bool BulletproofTranscript(const unsigned char* proof, const zkp_pedersen_commitment* commit,
                           const zkp_generator* value_gen, const unsigned char* extra, size_t extra_len,
                           BulletproofChallenges& out)
{
    ParsedProof pf;
    Point V, hgen;
    return ParseProof(proof, pf) && LiftProofs(&pf, 1) && FromXY(V, commit->data) &&
           FromXY(hgen, value_gen->data) &&
           ProofChallenges(pf, XAndFlagOf(commit->data), XAndFlagOf(value_gen->data), extra, extra_len, out);
}

} // namespace zkp_detail

extern "C" {

zkp_bulletproof_generators* zkp_bulletproof_generators_create(const zkp_context* ctx,
                                                              const zkp_generator* blinding_gen, size_t n)
{
    if (!ctx || !blinding_gen || n < 2 * NBITS || n % 2 || n > (1u << 20)) return nullptr;
    Point blind;
    if (!FromXY(blind, blinding_gen->data)) return nullptr;
    auto* gens = new (std::nothrow) zkp_bulletproof_generators;
    if (!gens) return nullptr;
    gens->pairs = n / 2;
    gens->blind = blind;
    gens->blind_is_g = std::memcmp(blinding_gen->data, zkp_generator_const_g.data, 64) == 0;
    gens->g.resize(gens->pairs);
    gens->h.resize(gens->pairs);
    // The seed is the standard G whatever the blinding generator.
    GeneratorKeys keys;
    for (size_t i = 0; i < n; ++i) {
        unsigned char key[32];
        keys.Next(key);
        Point& p = i < gens->pairs ? gens->g[i] : gens->h[i - gens->pairs];
        if (!GeneratorFromKey(key, p)) {
            delete gens;
            return nullptr;
        }
    }
    return gens;
}

void zkp_bulletproof_generators_destroy(const zkp_context* ctx, zkp_bulletproof_generators* gens)
{
    (void)ctx;
    delete gens;
}

size_t zkp_bulletproof_set_prover_threads(size_t threads) { return SetProverThreads(threads); }

int zkp_bulletproof_rangeproof_prove(
    const zkp_context* ctx, zkp_scratch_space* scratch, const zkp_bulletproof_generators* gens,
    unsigned char* proof, size_t* plen, unsigned char* tau_x, secp256k1_pubkey* t_one,
    secp256k1_pubkey* t_two, const uint64_t* value, const uint64_t* min_value,
    const unsigned char* const* blind, const zkp_pedersen_commitment* const* commits,
    size_t n_commits, const zkp_generator* value_gen, size_t nbits, const unsigned char* nonce32,
    const unsigned char* private_nonce32, const unsigned char* extra_commit, size_t extra_commit_len,
    const unsigned char* message20)
{
    (void)scratch;
    if (!ctx || !gens || !proof || !plen || *plen < PROOF_SIZE || !value || !blind || !blind[0]) return 0;
    if (tau_x || t_one || t_two) return 0; // multi-party rounds are not supported
    if (min_value) return 0;               // minimum values would change the transcript
    if (n_commits != 1 || nbits != NBITS || !value_gen || !nonce32) return 0;
    if (gens->pairs < NBITS) return 0;
    if (extra_commit_len && !extra_commit) return 0;
    if (!private_nonce32) private_nonce32 = nonce32;

    Point hgen;
    if (!FromXY(hgen, value_gen->data)) return 0;
    const int ok = Prove(ctx, gens, proof, value[0], blind[0], commits, hgen, nonce32, private_nonce32, extra_commit,
                         extra_commit_len, message20);
    // What the prover's callees left below this frame (copies of secrets in
    // temporaries, libsecp256k1's own working values) goes with it.
    WipeStack();
    if (ok) *plen = PROOF_SIZE;
    return ok;
}

int zkp_bulletproof_rangeproof_verify_multi(
    const zkp_context* ctx, zkp_scratch_space* scratch, const zkp_bulletproof_generators* gens,
    const unsigned char* const* proof, size_t n_proofs, size_t plen,
    const uint64_t* const* min_value, const zkp_pedersen_commitment* const* commit,
    size_t n_commits, size_t nbits, const zkp_generator* value_gen,
    const unsigned char* const* extra_commit, const size_t* extra_commit_len)
{
    (void)scratch;
    if (!ctx || !gens) return 0;
    if (n_proofs == 0) return 1;
    if (!proof || plen != PROOF_SIZE || !commit || n_commits != 1 || nbits != NBITS || !value_gen) return 0;
    if (gens->pairs < NBITS) return 0;

    // Extra data is present exactly when its pointer is set, also with length 0.
    auto extra_of = [&](size_t k) { return extra_commit ? extra_commit[k] : nullptr; };
    auto extra_len_of = [&](size_t k) { return extra_commit_len ? extra_commit_len[k] : size_t(0); };

    unsigned char seed[32];
    {
        Sha256 h;
        WriteRandomSeed(h);
        for (size_t k = 0; k < n_proofs; ++k) {
            if (proof[k]) h.Write(proof[k], PROOF_SIZE);
            if (commit[k]) h.Write(commit[k]->data, 64);
            const unsigned char* extra = extra_of(k);
            const size_t len = extra_len_of(k);
            const unsigned char present = extra ? 1 : 0;
            h.Write(&present, 1);
            if (extra) h.Write(&len, sizeof(len)).Write(extra, len);
        }
        h.Finalize(seed);
    }

    // Every proof parsed and its transcript read, then the inverses of all
    // transcripts formed together and the equations summed.
    std::vector<ParsedProof> pfs(n_proofs);
    std::vector<BulletproofChallenges> chals(n_proofs);
    std::vector<XY> vxy(n_proofs);
    std::vector<Scalar> inv(n_proofs * INVERSES);
    XFlag gen{};
    for (size_t k = 0; k < n_proofs; ++k) {
        if (!proof[k] || !commit[k]) return 0;
        if (min_value && min_value[k]) return 0; // minimum values are not supported
        const unsigned char* extra = extra_of(k);
        const size_t extra_len = extra_len_of(k);
        if (extra_len && !extra) return 0;
        Point V, hgen; // the coordinates checked: below p and on the curve
        if (!ParseProof(proof[k], pfs[k]) || !FromXY(V, commit[k][0].data) || !FromXY(hgen, value_gen[k].data))
            return 0;
        if (k == 0 || std::memcmp(value_gen[k].data, value_gen[k - 1].data, 64) != 0)
            gen = XAndFlagOf(value_gen[k].data); // once for a run of proofs on one generator
        if (!ProofChallenges(pfs[k], XAndFlagOf(commit[k][0].data), gen, extra, extra_len, chals[k])) return 0;
        ToInvert(chals[k], &inv[k * INVERSES]);
        std::memcpy(vxy[k].data(), commit[k][0].data, 64); // on the curve: parsed as V
    }
    if (!LiftProofs(pfs.data(), n_proofs)) return 0;
    BatchInvPublic(inv);

    BatchTerms terms;
    terms.vsc.reserve(n_proofs * 16);
    terms.vpts.reserve(n_proofs * 16);
    for (size_t k = 0; k < n_proofs; ++k) {
        unsigned char ib[4], wb[32];
        for (int i = 0; i < 4; ++i) ib[i] = (unsigned char)(k >> (8 * i));
        Sha256().Write(seed, 32).Write(ib, 4).Write("e", 1).Finalize(wb);
        const Scalar e = n_proofs == 1 ? Scalar::FromU64(1) : Scalar::Reduce(wb);
        Sha256().Write(seed, 32).Write(ib, 4).Write("c", 1).Finalize(wb);
        const Scalar c = Scalar::Reduce(wb);
        if (e.IsZero() || c.IsZero()) return 0; // probability 2^-256

        const bool value_is_h = std::memcmp(value_gen[k].data, zkp_generator_const_h.data, 64) == 0;
        XY hxy;
        if (!value_is_h) std::memcpy(hxy.data(), value_gen[k].data, 64); // on the curve: parsed above
        ProofEquation(pfs[k], chals[k], &inv[k * INVERSES], vxy[k], value_is_h ? nullptr : &hxy, e, c, terms);
    }
    const std::vector<Scalar>& fixed = terms.fixed;
    const std::vector<Scalar>& vsc = terms.vsc;
    const std::vector<XY>& vpts = terms.vpts;
    // Every point of vpts is on the curve (lifted, or checked when parsed).
    Point var_part;
    bool var_ok = false;
    // With threads, the sum over the proofs' own points beside the one over
    // the generators, which the other threads share.
    const Point fixed_part = gens->FixedBases().Mul(fixed, ProverThreads(),
                                                    [&] { var_ok = MsmAffine(vsc, vpts, var_part); });
    if (!var_ok) return 0;
    // Every weighted equation holds exactly when the whole sum is infinity.
    return Add(fixed_part, var_part).inf ? 1 : 0;
}

int zkp_bulletproof_rangeproof_verify(const zkp_context* ctx, zkp_scratch_space* scratch,
                                      const zkp_bulletproof_generators* gens, const unsigned char* proof,
                                      size_t plen, const uint64_t* min_value,
                                      const zkp_pedersen_commitment* commit, size_t n_commits, size_t nbits,
                                      const zkp_generator* value_gen, const unsigned char* extra_commit,
                                      size_t extra_commit_len)
{
    const unsigned char* proofs[1] = {proof};
    const uint64_t* mins[1] = {min_value};
    const zkp_pedersen_commitment* commits[1] = {commit};
    const unsigned char* extras[1] = {extra_commit};
    size_t lens[1] = {extra_commit_len};
    return zkp_bulletproof_rangeproof_verify_multi(ctx, scratch, gens, proofs, 1, plen, min_value ? mins : nullptr,
                                                   commits, n_commits, nbits, value_gen, extras, lens);
}

int zkp_bulletproof_rangeproof_rewind(const zkp_context* ctx, uint64_t* value, unsigned char* blind_out32,
                                      const unsigned char* proof, size_t plen, const zkp_pedersen_commitment* commit,
                                      const zkp_generator* value_gen, const unsigned char* nonce32,
                                      const unsigned char* extra_commit, size_t extra_commit_len,
                                      unsigned char* message_out20)
{
    if (!ctx || !value || !proof || !commit || !value_gen || !nonce32) return 0;
    // Only the first bytes are read (up to T2's x), whatever follows them, in
    // a proof no longer than the format allows.
    if (plen < OFF_THAT || plen > REWIND_MAX_SIZE || (extra_commit_len && !extra_commit)) return 0;
    Scalar neg_taux, neg_mu;
    if (!ParseScalarNonZero(neg_taux, proof + OFF_TAUX) || !ParseScalarNonZero(neg_mu, proof + OFF_MU)) return 0;
    Point V, hgen;
    if (!FromXY(V, commit->data) || !FromXY(hgen, value_gen->data)) return 0;

    // The chain up to x, from the proof bytes as they stand.
    unsigned char ch[32];
    TranscriptStart(ch, V, hgen, extra_commit, extra_commit_len);
    const unsigned char f1 = proof[OFF_FLAGS1];
    Scalar z, x;
    AbsorbRaw(ch, f1 & 1, proof + OFF_AX, (f1 >> 1) & 1, proof + OFF_AX + 32);
    AbsorbRaw(ch, f1 & 1, proof + OFF_AX, (f1 >> 1) & 1, proof + OFF_AX + 32);
    if (!Challenge(ch, z)) return 0;
    AbsorbRaw(ch, (f1 >> 2) & 1, proof + OFF_AX + 64, (f1 >> 3) & 1, proof + OFF_AX + 96);
    if (!Challenge(ch, x)) return 0;

    Scalar alpha0, rho, tau1, tau2;
    ScalarPair(nonce32, 0, alpha0, rho);
    ScalarPair(nonce32, 1, tau1, tau2);
    Scalar m = Add(Add(neg_mu, Mul(rho, x)), alpha0);
    int ok = 0;
    if ((m.b[0] | m.b[1] | m.b[2] | m.b[3]) == 0) {
        uint64_t v = 0;
        for (int i = 24; i < 32; ++i) v = (v << 8) | m.b[i];
        *value = v;
        if (message_out20) std::memcpy(message_out20, m.b + 4, 20);
        if (blind_out32) {
            // Equals the blinding factor only when the private nonce was the rewind nonce.
            Scalar sum = Add(Add(neg_taux, Mul(tau1, x)), Mul(tau2, Mul(x, x)));
            Scalar g = Neg(Mul(sum, Inv(Mul(z, z))));
            std::memcpy(blind_out32, g.b, 32);
            OPENSSL_cleanse(sum.b, 32);
            OPENSSL_cleanse(g.b, 32);
        }
        ok = 1;
    }
    for (Scalar* s : {&alpha0, &rho, &tau1, &tau2, &m}) OPENSSL_cleanse(s->b, 32);
    return ok;
}

} // extern "C"
