// The previous range-proof implementation (its own generators, transcript
// and layout), frozen as the speed baseline of bench/zkp.cpp. Not used by
// the node; its proofs are not those of the network.
#include "zkp_bulletproof_previous.h"

#include <zkp/internal.h>

#include <openssl/crypto.h>

namespace previous_rangeproof {

using namespace zkp_detail;

namespace {

// The three sizes depend on each other: each round halves vectors of 64 entries, so ROUNDS must be
// log2(NBITS) = 6 to end at length 1. The layout has five scalars (bytes 0 to 159), a parity byte,
// four x coordinates from 161, two parity bytes at 289, and twelve x coordinates from 291, ending
// at byte 674.
constexpr size_t NBITS = 64;
constexpr size_t ROUNDS = 6;
constexpr size_t PROOF_SIZE = ZKP_BULLETPROOF_RANGEPROOF_SIZE;

// Least significant byte first whatever the host's byte order, so hashes over an index agree
// between machines: 0x01020304 becomes 04 03 02 01.
void U32LE(uint32_t v, unsigned char out[4])
{
    for (int i = 0; i < 4; ++i) out[i] = (unsigned char)(v >> (8 * i));
}

/** First point (x, even y) with x = SHA-256(tag || label || u32le(i) || u32le(c)). */
Point Nums(const char* label, uint32_t i)
{
    // The tag is hashed without its terminating zero, hence sizeof(TAG) - 1 below. Changing it
    // changes the generators, and proofs made with the old ones no longer verify.
    static const char TAG[] = "vorn/bulletproof/generator";
    // About half of all x values lie on the curve, so a hit takes two tries on average. The
    // counter starts at 0 for each label and index, which makes the result a pure function of the
    // two.
    for (uint32_t c = 0;; ++c) {
        unsigned char ib[4], cb[4], x[32];
        U32LE(i, ib);
        U32LE(c, cb);
        Sha256().Write(TAG, sizeof(TAG) - 1).Write(label, std::strlen(label)).Write(ib, 4).Write(cb, 4).Finalize(x);
        Point p;
        if (FromXParity(p, x, false)) return p;
    }
}

// Sum of a[ao + i] * b[bo + i] for i below n. The offsets let the folding rounds pair the lower
// half of one vector with the upper half of the other without copying. Nothing is bounds-checked,
// so both ranges must lie inside their vectors; n = 0 gives zero.
Scalar Inner(const std::vector<Scalar>& a, size_t ao, const std::vector<Scalar>& b, size_t bo, size_t n)
{
    Scalar acc = Scalar::Zero();
    for (size_t i = 0; i < n; ++i) acc = Add(acc, Mul(a[ao + i], b[bo + i]));
    return acc;
}

/** Hs(prefix || a33 || b33). */
Scalar Challenge(const unsigned char* prefix32, const Point& a, const Point& b)
{
    // The prefix carries the transcript: callers pass the hash or challenge that came before, so a
    // challenge depends on everything hashed earlier. Prover and verifier must pass the same
    // points in the same order.
    unsigned char ab[33], bb[33];
    Ser33(a, ab);
    Ser33(b, bb);
    return Sha256().Write(prefix32, 32).Write(ab, 33).Write(bb, 33).FinalizeScalar();
}

// Derives the prover's secret scalars deterministically. The label keeps scalars drawn from the
// same nonce and data apart, as with "alpha" and "rho", or "sL" and "sR".
Scalar LabelHash(const char* label, const unsigned char* nonce32, const unsigned char* data, size_t len)
{
    return Sha256().Write(label, std::strlen(label)).Write(nonce32, 32).Write(data, len).FinalizeScalar();
}

// The compressed form starts with 0x02 for an even y and 0x03 for an odd one. Infinity has no such
// form; the prover has ruled it out for the points it serializes.
bool IsOdd(const Point& p)
{
    unsigned char b[33];
    Ser33(p, b);
    return b[0] == 0x03;
}

void XOf(const Point& p, unsigned char out[32])
{
    unsigned char b[33];
    Ser33(p, b);
    std::memcpy(out, b + 1, 32);
}

// Wipes the scalars in place and leaves the size as it is. OPENSSL_cleanse is used since a plain
// memset on memory about to be freed may be optimized away.
void Cleanse(std::vector<Scalar>& v)
{
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size() * sizeof(Scalar));
}

} // namespace

// Fixed bases shared by prover and verifier, unchanged after GeneratorsCreate except for the
// table, which is built on first use. g and h hold `pairs` points each, of which proofs use the
// first 64.
struct Generators {
    size_t pairs;
    std::vector<Point> g;
    std::vector<Point> h;
    Point blind;
    // Set when the blinding generator is the standard G, so that the prover can multiply with MulG
    // instead of the general MulP.
    bool blind_is_g;
    mutable std::once_flag table_once;
    mutable std::unique_ptr<FixedBaseTable> table; // G_0..G_63, H_0..H_63, blind, value H

    // Builds the table once, even when several threads verify with the same object; later calls
    // return the stored one. The prover does not use it, so a process that only proves never pays
    // for it.
    const FixedBaseTable& Table() const
    {
        std::call_once(table_once, [this] {
            // The order fixes the coefficient indices in VerifyMulti: 0 to 63 for G_i, 64 to 127
            // for H_i, 128 for the blinding generator, 129 for the value generator H. Change both
            // places together.
            std::vector<Point> bases;
            bases.insert(bases.end(), g.begin(), g.begin() + NBITS);
            bases.insert(bases.end(), h.begin(), h.begin() + NBITS);
            bases.push_back(blind);
            bases.push_back(GeneratorH());
            table = std::make_unique<FixedBaseTable>(bases);
        });
        return *table;
    }
};

namespace {

/** Everything the verifier takes from one proof. */
struct ParsedProof {
    // taux and mu are the combined blinding scalars, `that` is the inner product of l and r at the
    // challenge x, and a and b are what remains of l and r after the last folding round.
    Scalar taux, mu, that, a, b;
    Point A, S, T1, T2;
    Point L[ROUNDS], R[ROUNDS];
};

// Decodes PROOF_SIZE bytes, a length the caller must have checked. On false, `out` may be partly
// filled and must not be used.
[[nodiscard]] bool ParseProof(const unsigned char* p, ParsedProof& out)
{
    if (!Scalar::Parse(out.taux, p) || !Scalar::Parse(out.mu, p + 32) || !Scalar::Parse(out.that, p + 64) ||
        !Scalar::Parse(out.a, p + 96) || !Scalar::Parse(out.b, p + 128))
        return false;
    unsigned char par1 = p[160];
    // Only the low four bits carry parities, for A, S, T1 and T2 in that order: 0x05 means that A
    // and T1 have odd y. Set upper bits are refused, or one proof could be written in several
    // ways.
    if (par1 & 0xf0) return false;
    Point* first[4] = {&out.A, &out.S, &out.T1, &out.T2};
    for (int k = 0; k < 4; ++k)
        if (!FromXParity(*first[k], p + 161 + 32 * k, (par1 >> k) & 1)) return false;
    // Twelve parity bits, low byte first: bit 2j belongs to L[j] and bit 2j + 1 to R[j], so R[5]
    // is bit 11, held in the second byte. The top four bits must be zero.
    unsigned par2 = p[289] | (unsigned(p[290]) << 8);
    if (par2 & 0xf000) return false;
    for (size_t j = 0; j < ROUNDS; ++j) {
        if (!FromXParity(out.L[j], p + 291 + 64 * j, (par2 >> (2 * j)) & 1)) return false;
        if (!FromXParity(out.R[j], p + 291 + 64 * j + 32, (par2 >> (2 * j + 1)) & 1)) return false;
    }
    return true;
}

/** The terms one proof adds to the batch equation. */
struct ProofTerms {
    std::vector<Scalar> gi, hi; // coefficients of G_i and H_i
    Scalar g, h;                // of the blinding and value generators
    std::vector<Scalar> vsc;    // of the proof's own points
    std::vector<Point> vpts;
};

/** Fills `terms` with weight e on the inner-product equation and c on the
 *  polynomial equation. False when the proof is malformed. */
bool ProofEquation(const ParsedProof& pf, const Point& V, const unsigned char* extra, size_t extra_len,
                   const Scalar& e, const Scalar& c, ProofTerms& terms)
{
    // Rebuilds the prover's transcript. The hash starts from the commitment and the extra data, so
    // a proof moved to another commitment or other extra data gets different challenges and fails.
    unsigned char vb[33], t[32];
    CommitmentBytes(V, vb);
    Sha256().Write(vb, 33).Write(extra, extra_len).Finalize(t);
    Scalar y = Challenge(t, pf.A, pf.S);
    Scalar z = Challenge(y.b, pf.A, pf.S);
    Scalar x = Challenge(z.b, pf.T1, pf.T2);
    // w covers the three scalars sent before the folding rounds, so they are fixed before the
    // weight that ties `that` to the inner product is known.
    Scalar w = Sha256().Write(x.b, 32).Write(pf.taux.b, 32).Write(pf.mu.b, 32).Write(pf.that.b, 32).FinalizeScalar();
    if (y.IsZero() || z.IsZero() || x.IsZero() || w.IsZero()) return false;
    Scalar u[ROUNDS];
    Scalar prev = w;
    for (size_t j = 0; j < ROUNDS; ++j) {
        u[j] = Challenge(prev.b, pf.L[j], pf.R[j]);
        if (u[j].IsZero()) return false;
        prev = u[j];
    }
    // y and the six u_j are inverted in one BatchInv call, y in slot 0 and u_j in slot j + 1. The
    // zero checks above must come first, since zero has no inverse.
    std::vector<Scalar> inv(ROUNDS + 1);
    inv[0] = y;
    for (size_t j = 0; j < ROUNDS; ++j) inv[j + 1] = u[j];
    BatchInv(inv);
    const Scalar& yinv = inv[0];

    Scalar z2 = Mul(z, z), z3 = Mul(z2, z), x2 = Mul(x, x);
    Scalar one = Scalar::FromU64(1), two = Scalar::FromU64(2);

    // s_i = prod over rounds of u_j (index in the upper half) or u_j^-1.
    Scalar usq[ROUNDS], uinvsq[ROUNDS];
    Scalar s0 = one, s0inv = one;
    for (size_t j = 0; j < ROUNDS; ++j) {
        usq[j] = Mul(u[j], u[j]);
        uinvsq[j] = Mul(inv[j + 1], inv[j + 1]);
        // Index 0 lies in the lower half in every round, so s_0 is the product of all the u_j^-1
        // and its inverse the product of all the u_j.
        s0 = Mul(s0, inv[j + 1]);
        s0inv = Mul(s0inv, u[j]);
    }
    std::vector<Scalar> s(NBITS), sinv(NBITS);
    s[0] = s0;
    sinv[0] = s0inv;
    for (size_t i = 1; i < NBITS; ++i) {
        // k is the highest set bit of i. Clearing it gives a smaller index, already computed, and
        // setting it turns a factor u_j^-1 into u_j, a multiplication by u_j^2. For i = 5, k = 2
        // and round = 3, so s[5] = s[1] * u_3^2. Round 0 splits 32 from 32 and so belongs to bit
        // 5.
        unsigned k = 31 - __builtin_clz((unsigned)i);
        size_t round = ROUNDS - 1 - k; // round that splits on bit k
        s[i] = Mul(s[i ^ (size_t(1) << k)], usq[round]);
        sinv[i] = Mul(sinv[i ^ (size_t(1) << k)], uinvsq[round]);
    }

    Scalar ab = Mul(pf.a, pf.b);
    Scalar ez = Mul(e, z), ea = Mul(e, pf.a);
    Scalar ypow = one, yinvpow = one, tpow = one, ysum = Scalar::Zero();
    terms.gi.resize(NBITS);
    terms.hi.resize(NBITS);
    for (size_t i = 0; i < NBITS; ++i) {
        // G_i: -z - a s_i
        terms.gi[i] = Neg(Add(ez, Mul(ea, s[i])));
        // H_i: z + (z^2 2^i - b s_i^-1) y^-i
        Scalar inner = Sub(Mul(z2, tpow), Mul(pf.b, sinv[i]));
        terms.hi[i] = Mul(e, Add(z, Mul(inner, yinvpow)));
        ysum = Add(ysum, ypow);
        ypow = Mul(ypow, y);
        yinvpow = Mul(yinvpow, yinv);
        tpow = Mul(tpow, two);
    }
    // delta = (z - z^2) sum y^i - z^3 (2^64 - 1)
    Scalar twos = Scalar::FromU64(UINT64_MAX);
    // The part of l(0) * r(0) that does not depend on the value; the rest is z^2 v. The factor
    // 2^64 - 1 is the sum of 2^i over the 64 bit positions.
    Scalar delta = Sub(Mul(Sub(z, z2), ysum), Mul(z3, twos));
    // The blinding generator takes taux from the polynomial equation and -mu from the
    // inner-product one. The value generator takes w (that - a b) from the latter and that - delta
    // from the former.
    terms.g = Sub(Mul(c, pf.taux), Mul(e, pf.mu));
    terms.h = Add(Mul(Mul(e, w), Sub(pf.that, ab)), Mul(c, Sub(pf.that, delta)));

    // VerifyMulti reuses one ProofTerms for the whole batch, so the previous proof's points have
    // to go. gi and hi need no clearing, as each entry is overwritten.
    terms.vsc.clear();
    terms.vpts.clear();
    auto put = [&](const Scalar& k, const Point& p) {
        terms.vsc.push_back(k);
        terms.vpts.push_back(p);
    };
    // Seventeen pairs are added: A and S, the twelve L and R, then V, T1 and T2. The last three
    // carry -c because they stand on the other side of the polynomial equation.
    put(e, pf.A);
    put(Mul(e, x), pf.S);
    for (size_t j = 0; j < ROUNDS; ++j) {
        put(Mul(e, usq[j]), pf.L[j]);
        put(Mul(e, uinvsq[j]), pf.R[j]);
    }
    Scalar nc = Neg(c);
    put(Mul(nc, z2), V);
    put(Mul(nc, x), pf.T1);
    put(Mul(nc, x2), pf.T2);
    return true;
}

} // namespace

// Here n counts G and H points together, so 256 gives 128 pairs. It must be even and between 128
// and 2^20. Returns null on bad arguments, on a blinding generator that does not decode, or when
// the object itself cannot be allocated; otherwise the caller owns the result.
Generators* GeneratorsCreate(const zkp_context* ctx, const zkp_generator* blinding_gen, size_t n)
{
    if (!ctx || !blinding_gen || n < 2 * NBITS || n % 2 || n > (1u << 20)) return nullptr;
    Point blind;
    if (!FromXY(blind, blinding_gen->data)) return nullptr;
    auto* gens = new (std::nothrow) Generators;
    if (!gens) return nullptr;
    gens->pairs = n / 2;
    gens->blind = blind;
    gens->blind_is_g = std::memcmp(blinding_gen->data, zkp_generator_const_g.data, 64) == 0;
    gens->g.reserve(gens->pairs);
    gens->h.reserve(gens->pairs);
    for (uint32_t i = 0; i < gens->pairs; ++i) {
        gens->g.push_back(Nums("G", i));
        gens->h.push_back(Nums("H", i));
    }
    return gens;
}


// Proves that one commitment holds a 64-bit value; returns 1 on success and 0 otherwise. *plen is
// the buffer's capacity on entry and the proof's size on success. The same inputs give the same
// proof, since the blinding scalars are derived from the two nonces.
int Prove(
    const zkp_context* ctx, zkp_scratch_space* scratch, const Generators* gens,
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
    if (min_value && *min_value != 0) return 0;
    if (n_commits != 1 || nbits != NBITS || !value_gen || !nonce32 || !private_nonce32) return 0;
    if (extra_commit_len && !extra_commit) return 0;

    Point hgen;
    if (!FromXY(hgen, value_gen->data)) return 0;
    const uint64_t v = value[0];
    Scalar gamma;
    if (!Scalar::Parse(gamma, blind[0])) return 0;
    auto mul_blind = [&](const Scalar& k) { return gens->blind_is_g ? MulG(ctx, k) : MulP(gens->blind, k); };

    // The commitment is recomputed from value and blinding factor, and a commitment given by the
    // caller must match it byte for byte. With null `commits` the comparison is skipped.
    Point V = Commit(ctx, gamma, v, hgen, gens->blind, gens->blind_is_g);
    if (V.inf) return 0;
    if (commits) {
        unsigned char xy[64];
        ToXY(V, xy);
        if (!commits[0] || std::memcmp(xy, commits[0]->data, 64) != 0) return 0;
    }
    unsigned char vb[33], t[32];
    CommitmentBytes(V, vb);
    Sha256().Write(vb, 33).Write(extra_commit, extra_commit_len).Finalize(t);

    // Nonces.
    Scalar alpha = LabelHash("alpha", nonce32, vb, 33);
    {
        // Layout of the packed scalar: four zero bytes, the 20-byte message or zeros, then the
        // value in big-endian order. The zero bytes keep it below the group order. As mu = alpha +
        // rho x, whoever knows nonce32 can recompute rho and the hash part of alpha and read value
        // and message back out of mu.
        Scalar packed = Scalar::Zero();
        if (message20) std::memcpy(packed.b + 4, message20, 20);
        for (int i = 0; i < 8; ++i) packed.b[24 + i] = (unsigned char)(v >> (56 - 8 * i));
        alpha = Add(alpha, packed);
        OPENSSL_cleanse(packed.b, 32);
    }
    Scalar rho = LabelHash("rho", nonce32, vb, 33);
    // These and the sL and sR scalars come from private_nonce32, so knowing nonce32 alone does not
    // reveal them.
    Scalar tau1 = LabelHash("tau1", private_nonce32, vb, 33);
    Scalar tau2 = LabelHash("tau2", private_nonce32, vb, 33);
    std::vector<Scalar> sl(NBITS), sr(NBITS);
    for (uint32_t i = 0; i < NBITS; ++i) {
        unsigned char ib[4];
        U32LE(i, ib);
        sl[i] = LabelHash("sL", private_nonce32, ib, 4);
        sr[i] = LabelHash("sR", private_nonce32, ib, 4);
    }

    // A break in the block below leaves ok at 0 and still reaches the wiping at the end. proof and
    // *plen are not written until the last check has passed.
    int ok = 0;
    std::vector<unsigned char> bits(NBITS);
    std::vector<Scalar> l, r;
    Scalar y, z, x, w, taux, mu, that;
    Point A, S, T1, T2, L[ROUNDS], R[ROUNDS];
    do {
        // A = alpha G + sum a_L[i] G_i + sum a_R[i] H_i, selecting G_i or -H_i without branching on v.
        std::vector<Point> sel(NBITS);
        const Scalar one = Scalar::FromU64(1);
        for (size_t i = 0; i < NBITS; ++i) {
            bits[i] = (unsigned char)((v >> i) & 1);
            // Bit 1 gives the mask 0xff and picks G_i (a_L = 1, a_R = 0); bit 0 gives 0x00 and
            // picks -H_i (a_L = 0, a_R = -1). Both candidates are read in full either way.
            const unsigned char mask = (unsigned char)(0u - bits[i]);
            Point nh = Negate(gens->h[i]);
            const unsigned char* gp = gens->g[i].pk.data;
            const unsigned char* hp = nh.pk.data;
            for (size_t k = 0; k < sizeof(sel[i].pk.data); ++k)
                sel[i].pk.data[k] = (unsigned char)((gp[k] & mask) | (hp[k] & ~mask));
            sel[i].inf = false;
        }
        sel.push_back(mul_blind(alpha));
        // The pointers are taken after the last push_back, which may move the vector's storage.
        std::vector<const Point*> refs;
        for (const Point& p : sel) refs.push_back(&p);
        A = Sum(refs);
        OPENSSL_cleanse(sel.data(), sel.size() * sizeof(Point));

        std::vector<Point> sterms;
        sterms.reserve(2 * NBITS + 1);
        sterms.push_back(mul_blind(rho));
        for (size_t i = 0; i < NBITS; ++i) {
            sterms.push_back(MulP(gens->g[i], sl[i]));
            sterms.push_back(MulP(gens->h[i], sr[i]));
        }
        refs.clear();
        for (const Point& p : sterms) refs.push_back(&p);
        S = Sum(refs);
        if (A.inf || S.inf) break;

        y = Challenge(t, A, S);
        z = Challenge(y.b, A, S);
        if (y.IsZero() || z.IsZero()) break;
        Scalar z2 = Mul(z, z);

        // l(X) = l0 + l1 X, r(X) = r0 + r1 X. With a_L[i] in {0, 1}:
        // a_L[i] - z is 1 - z or -z, and a_R[i] + z is z or z - 1.
        std::vector<Scalar> l0(NBITS), r0(NBITS), r1(NBITS);
        Scalar ypow = one, tpow = one;
        const Scalar two = Scalar::FromU64(2);
        const Scalar negz = Neg(z), one_minus_z = Sub(one, z), z_minus_one = Sub(z, one);
        for (size_t i = 0; i < NBITS; ++i) {
            l0[i] = Select(bits[i], one_minus_z, negz);
            // y^i weights the bit conditions and z^2 2^i the value: summed against the bits, the
            // second term gives z^2 v, which the verifier matches with z^2 V.
            r0[i] = Add(Mul(ypow, Select(bits[i], z, z_minus_one)), Mul(z2, tpow));
            r1[i] = Mul(ypow, sr[i]);
            ypow = Mul(ypow, y);
            tpow = Mul(tpow, two);
        }
        // Coefficients of X and X^2 in the inner product of l(X) and r(X). The constant term gets
        // no commitment of its own, as the verifier derives it from V and delta.
        Scalar t1 = Add(Inner(l0, 0, r1, 0, NBITS), Inner(sl, 0, r0, 0, NBITS));
        Scalar t2 = Inner(sl, 0, r1, 0, NBITS);
        T1 = Add(MulP(hgen, t1), mul_blind(tau1));
        T2 = Add(MulP(hgen, t2), mul_blind(tau2));
        if (T1.inf || T2.inf) break;
        x = Challenge(z.b, T1, T2);
        if (x.IsZero()) break;

        l.resize(NBITS);
        r.resize(NBITS);
        for (size_t i = 0; i < NBITS; ++i) {
            l[i] = Add(l0[i], Mul(sl[i], x));
            r[i] = Add(r0[i], Mul(r1[i], x));
        }
        that = Inner(l, 0, r, 0, NBITS);
        // Mirrors the polynomial equation: tau1 and tau2 blind T1 and T2, and gamma enters with
        // z^2 because V does.
        taux = Add(Add(Mul(tau2, Mul(x, x)), Mul(tau1, x)), Mul(z2, gamma));
        mu = Add(alpha, Mul(rho, x));
        w = Sha256().Write(x.b, 32).Write(taux.b, 32).Write(mu.b, 32).Write(that.b, 32).FinalizeScalar();
        Cleanse(l0);
        Cleanse(r0);
        Cleanse(r1);
        if (w.IsZero()) break;

        // Inner-product argument over G_i and H'_i = y^-i H_i with Q = w H.
        Point Q = MulP(hgen, w);
        std::vector<Point> gv(gens->g.begin(), gens->g.begin() + NBITS), hv(NBITS);
        Scalar yinv = Inv(y), yinvpow = one;
        for (size_t i = 0; i < NBITS; ++i) {
            // r carries a factor y^i, which the y^-i on H_i cancels, so the points A and S already
            // committed to still fit.
            hv[i] = MulP(gens->h[i], yinvpow);
            yinvpow = Mul(yinvpow, yinv);
        }
        Scalar prev = w;
        size_t n = NBITS;
        bool failed = false;
        for (size_t j = 0; j < ROUNDS; ++j) {
            size_t h = n / 2;
            // Cross terms of the split: lower l with upper r goes into L, upper l with lower r
            // into R. After folding they reappear with u^2 and u^-2, the weights ProofEquation
            // puts on L[j] and R[j].
            Scalar cl = Inner(l, 0, r, h, h), cr = Inner(l, h, r, 0, h);
            std::vector<Point> lt, rt;
            for (size_t i = 0; i < h; ++i) {
                lt.push_back(MulP(gv[h + i], l[i]));
                lt.push_back(MulP(hv[i], r[h + i]));
                rt.push_back(MulP(gv[i], l[h + i]));
                rt.push_back(MulP(hv[h + i], r[i]));
            }
            lt.push_back(MulP(Q, cl));
            rt.push_back(MulP(Q, cr));
            std::vector<const Point*> lr, rr;
            for (const Point& p : lt) lr.push_back(&p);
            for (const Point& p : rt) rr.push_back(&p);
            L[j] = Sum(lr);
            R[j] = Sum(rr);
            if (L[j].inf || R[j].inf) {
                // A break here leaves just the round loop, so the flag carries the failure out to
                // the enclosing block.
                failed = true;
                break;
            }
            Scalar u = Challenge(prev.b, L[j], R[j]);
            if (u.IsZero()) {
                failed = true;
                break;
            }
            prev = u;
            Scalar uinv = Inv(u);
            for (size_t i = 0; i < h; ++i) {
                // Folding in place works because i stays below h, so the upper halves are still
                // unchanged when read. Generators fold with the inverse weights of their scalars,
                // which preserves the committed sum.
                l[i] = Add(Mul(l[i], u), Mul(l[h + i], uinv));
                r[i] = Add(Mul(r[i], uinv), Mul(r[h + i], u));
                // The last round's folded generators would not be used, so the four
                // multiplications are skipped.
                if (j + 1 < ROUNDS) {
                    gv[i] = Add(MulP(gv[i], uinv), MulP(gv[h + i], u));
                    hv[i] = Add(MulP(hv[i], u), MulP(hv[h + i], uinv));
                }
            }
            n = h;
        }
        if (failed) break;

        // Serialize.
        std::memcpy(proof, taux.b, 32);
        // These offsets and the parity bits further down must match ParseProof exactly.
        std::memcpy(proof + 32, mu.b, 32);
        std::memcpy(proof + 64, that.b, 32);
        std::memcpy(proof + 96, l[0].b, 32);
        std::memcpy(proof + 128, r[0].b, 32);
        const Point* first[4] = {&A, &S, &T1, &T2};
        unsigned char par1 = 0;
        for (int k = 0; k < 4; ++k) {
            par1 |= (unsigned char)(IsOdd(*first[k]) << k);
            XOf(*first[k], proof + 161 + 32 * k);
        }
        proof[160] = par1;
        unsigned par2 = 0;
        for (size_t j = 0; j < ROUNDS; ++j) {
            par2 |= unsigned(IsOdd(L[j])) << (2 * j);
            par2 |= unsigned(IsOdd(R[j])) << (2 * j + 1);
            XOf(L[j], proof + 291 + 64 * j);
            XOf(R[j], proof + 291 + 64 * j + 32);
        }
        proof[289] = (unsigned char)par2;
        proof[290] = (unsigned char)(par2 >> 8);
        *plen = PROOF_SIZE;
        ok = 1;
    } while (false);

    OPENSSL_cleanse(bits.data(), bits.size());
    Cleanse(sl);
    Cleanse(sr);
    Cleanse(l);
    Cleanse(r);
    for (Scalar* s : {&gamma, &alpha, &rho, &tau1, &tau2}) OPENSSL_cleanse(s->b, 32);
    return ok;
}

// Checks n proofs with a single sum of points. A 0 says that some proof or argument was bad, not
// which one; a caller who needs to know must verify the proofs one by one.
int VerifyMulti(
    const zkp_context* ctx, zkp_scratch_space* scratch, const Generators* gens,
    const unsigned char* const* proof, size_t n_proofs, size_t plen,
    const uint64_t* const* min_value, const zkp_pedersen_commitment* const* commit,
    size_t n_commits, size_t nbits, const zkp_generator* value_gen,
    const unsigned char* const* extra_commit, const size_t* extra_commit_len)
{
    (void)scratch;
    if (!ctx || !gens) return 0;
    // An empty batch succeeds before the arrays are looked at, so they may be null in that case.
    if (n_proofs == 0) return 1;
    if (!proof || plen != PROOF_SIZE || !commit || n_commits != 1 || nbits != NBITS || !value_gen) return 0;
    if (gens->pairs < NBITS) return 0;

    unsigned char seed[32];
    {
        // The weights depend on fresh randomness and on the proofs, commitments and extra data, so
        // they cannot be predicted when a proof is made. Null entries are skipped here and refused
        // in the loop below.
        Sha256 h;
        WriteRandomSeed(h);
        for (size_t k = 0; k < n_proofs; ++k) {
            if (proof[k]) h.Write(proof[k], PROOF_SIZE);
            if (commit[k]) h.Write(commit[k]->data, 64);
            const size_t len = extra_commit_len ? extra_commit_len[k] : 0;
            if (len && extra_commit && extra_commit[k]) h.Write(&len, sizeof(len)).Write(extra_commit[k], len);
        }
        h.Finalize(seed);
    }

    const size_t nfixed = 2 * NBITS + 2;
    std::vector<Scalar> fixed(nfixed, Scalar::Zero());
    std::vector<Scalar> vsc;
    std::vector<Point> vpts;
    // Seventeen points per proof, plus one for a value generator other than the standard H.
    vsc.reserve(n_proofs * 18);
    vpts.reserve(n_proofs * 18);
    ProofTerms terms;
    for (size_t k = 0; k < n_proofs; ++k) {
        if (!proof[k] || !commit[k]) return 0;
        if (min_value && min_value[k] && *min_value[k] != 0) return 0;
        const unsigned char* extra = extra_commit ? extra_commit[k] : nullptr;
        size_t extra_len = extra_commit_len ? extra_commit_len[k] : 0;
        if (extra_len && !extra) return 0;
        ParsedProof pf;
        Point V, hgen;
        if (!ParseProof(proof[k], pf) || !FromXY(V, commit[k][0].data) || !FromXY(hgen, value_gen[k].data)) return 0;

        unsigned char ib[4], wb[32];
        U32LE((uint32_t)k, ib);
        Sha256().Write(seed, 32).Write(ib, 4).Write("e", 1).Finalize(wb);
        // With one proof, the random c alone separates its two equations, so e can be 1. In a
        // larger batch each proof needs its own random e, or errors in two proofs could cancel
        // out.
        Scalar e = n_proofs == 1 ? Scalar::FromU64(1) : Scalar::Reduce(wb);
        Sha256().Write(seed, 32).Write(ib, 4).Write("c", 1).Finalize(wb);
        Scalar c = Scalar::Reduce(wb);
        if (e.IsZero() || c.IsZero()) return 0; // probability 2^-256

        if (!ProofEquation(pf, V, extra, extra_len, e, c, terms)) return 0;
        // Coefficients of shared bases are added up across the batch, so the fixed part stays at
        // 130 terms however many proofs there are.
        for (size_t i = 0; i < NBITS; ++i) {
            fixed[i] = Add(fixed[i], terms.gi[i]);
            fixed[NBITS + i] = Add(fixed[NBITS + i], terms.hi[i]);
        }
        fixed[2 * NBITS] = Add(fixed[2 * NBITS], terms.g);
        // The standard H has a column in the table. Another value generator goes in with the
        // proof's own points.
        if (std::memcmp(value_gen[k].data, zkp_generator_const_h.data, 64) == 0) {
            fixed[2 * NBITS + 1] = Add(fixed[2 * NBITS + 1], terms.h);
        } else {
            vsc.push_back(terms.h);
            vpts.push_back(hgen);
        }
        vsc.insert(vsc.end(), terms.vsc.begin(), terms.vsc.end());
        vpts.insert(vpts.end(), terms.vpts.begin(), terms.vpts.end());
    }
    Point fixed_part = gens->Table().Mul(fixed);
    Point var_part = Msm(vsc, vpts);
    // Every weighted equation holds exactly when the whole sum is infinity.
    return Add(fixed_part, var_part).inf ? 1 : 0;
}

} // namespace previous_rangeproof
