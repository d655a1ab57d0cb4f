/*
 * Builds, encodes and combines Pedersen commitments r*blind_gen + v*value_gen, and does the
 * blinding factor arithmetic that goes with them. The C entry points check their arguments, load
 * the inputs into Point and Scalar and leave the curve work to the zkp_detail helpers; Commit is
 * the core shared by the plain commitment and the blind switch. A commitment is stored as affine
 * coordinates and travels as 33 bytes. Failure is reported as 0, and an output is written once its
 * result is known.
 */
#include <zkp/internal.h>

#include <openssl/crypto.h>

using namespace zkp_detail;

namespace zkp_detail {

bool IsGeneratorH(const Point& p) { return !p.inf && std::memcmp(p.pk.data, GeneratorH().pk.data, sizeof(p.pk.data)) == 0; }

Point AddMulH(const Point& lead, const Scalar& k, unsigned windows)
{
    std::vector<secp256k1_pubkey> addends;
    // Room is taken up front because a vector that grows moves its elements and frees the old
    // block, which the cleanse below could not reach.
    addends.reserve(windows + 2);
    if (!lead.inf) addends.push_back(lead.pk);
    TableH().Addends(k, windows, addends);
    Point r = SumAddends(addends);
    OPENSSL_cleanse(addends.data(), addends.size() * sizeof(secp256k1_pubkey));
    return r;
}

/** r*blind_gen + v*value_gen in constant time in r and v. */
Point Commit(const zkp_context* ctx, const Scalar& r, uint64_t v, const Point& value_gen,
             const Point& blind_gen, bool blind_gen_is_g)
{
    Point rg = blind_gen_is_g ? MulG(ctx, r) : MulSecret(ctx, blind_gen, r);
    // The one is added below as a scalar, not in uint64_t, so v = 2^64-1 gives the multiplier 2^64
    // instead of wrapping to 0. For v = 0 the terms are 1*P and -P, which cancel and leave rg.
    const Scalar vs = Scalar::FromU64(v);
    if (IsGeneratorH(value_gen)) return AddMulH(rg, vs, 16);
    // v*P is formed as (v+1)*P - P: the multiplier is never zero, so that no
    // step depends on whether v is.
    Scalar v1 = Add(vs, Scalar::FromU64(1));
    Point v1p = MulSecret(ctx, value_gen, v1);
    OPENSSL_cleanse(v1.b, 32);
    Point np = Negate(value_gen);
    return Sum({&rg, &v1p, &np});
}

// The prefix says which of the two points with this x is meant. Exactly one of y and -y is a
// square in this field, so 0x08 marks the square y and 0x09 the other. p must not be infinity,
// which has no coordinates.
void CommitmentBytes(const Point& p, unsigned char out[33])
{
    unsigned char x[32], y[32];
    GetXY(p, x, y);
    out[0] = IsQuadResidue(y) ? 0x08 : 0x09;
    std::memcpy(out + 1, x, 32);
}

// On false the outputs must not be read: bg_is_g is set in the last step alone, and vg may already
// be filled when the blinding generator is refused. The null checks here stand in for those of the
// callers.
[[nodiscard]] bool ParseGenerators(const zkp_generator* value_gen, const zkp_generator* blind_gen, Point& vg,
                     Point& bg, bool& bg_is_g)
{
    if (!value_gen || !blind_gen) return false;
    if (!FromXY(vg, value_gen->data) || !FromXY(bg, blind_gen->data)) return false;
    bg_is_g = std::memcmp(blind_gen->data, zkp_generator_const_g.data, 64) == 0;
    return true;
}

} // namespace zkp_detail

extern "C" {

int zkp_pedersen_commitment_parse(const zkp_context* ctx, zkp_pedersen_commitment* commit,
                                  const unsigned char* input33)
{
    if (!ctx || !commit || !input33) return 0;
    if (input33[0] != 0x08 && input33[0] != 0x09) return 0;
    Point p;
    if (!FromXQuad(p, input33 + 1)) return 0;
    // Undoes the prefix choice of CommitmentBytes: the lifted point has the square y, so 0x09
    // needs its negative.
    if (input33[0] == 0x09) p = Negate(p);
    ToXY(p, commit->data);
    return 1;
}

int zkp_pedersen_commitment_serialize(const zkp_context* ctx, unsigned char* output33,
                                      const zkp_pedersen_commitment* commit)
{
    if (!ctx || !output33 || !commit) return 0;
    Point p;
    if (!FromXY(p, commit->data)) return 0;
    CommitmentBytes(p, output33);
    return 1;
}

int zkp_pedersen_commit(const zkp_context* ctx, zkp_pedersen_commitment* commit,
                        const unsigned char* blind32, uint64_t value,
                        const zkp_generator* value_gen, const zkp_generator* blind_gen)
{
    if (!ctx || !commit || !blind32) return 0;
    Point vg, bg;
    bool bg_is_g;
    if (!ParseGenerators(value_gen, blind_gen, vg, bg, bg_is_g)) return 0;
    Scalar r;
    if (!Public(Scalar::Parse(r, blind32))) return 0; // an argument check
    Point c = Commit(ctx, r, value, vg, bg, bg_is_g);
    OPENSSL_cleanse(r.b, 32);
    Declassify(&c, sizeof(c)); // the commitment is the public result
    // A zero blind is not refused above, so r = 0 with value = 0 arrives here as infinity, which
    // cannot be stored as coordinates.
    if (c.inf) return 0;
    ToXY(c, commit->data);
    return 1;
}

// Adds the first npositive blinds and subtracts the rest, modulo the group order: n = 3 with
// npositive = 2 gives b0 + b1 - b2. With n = 0 blinds may be null and the result is zero. The
// output is written after the last input is read, so it may overlap one of them.
int zkp_pedersen_blind_sum(const zkp_context* ctx, unsigned char* blind_out32,
                           const unsigned char* const* blinds, size_t n, size_t npositive)
{
    if (!ctx || !blind_out32 || npositive > n || (n && !blinds)) return 0;
    Scalar acc = Scalar::Zero();
    for (size_t i = 0; i < n; ++i) {
        Scalar s;
        if (!blinds[i] || !Scalar::Parse(s, blinds[i])) {
            OPENSSL_cleanse(acc.b, 32);
            return 0;
        }
        acc = i < npositive ? Add(acc, s) : Sub(acc, s);
        OPENSSL_cleanse(s.b, 32);
    }
    std::memcpy(blind_out32, acc.b, 32);
    OPENSSL_cleanse(acc.b, 32);
    return 1;
}

int zkp_pedersen_commit_sum(const zkp_context* ctx, zkp_pedersen_commitment* commit_out,
                            const zkp_pedersen_commitment* const* commits, size_t pcnt,
                            const zkp_pedersen_commitment* const* ncommits, size_t ncnt)
{
    if (!ctx || !commit_out || (pcnt && !commits) || (ncnt && !ncommits)) return 0;
    // Sized once and never grown, since refs keeps pointers to its elements.
    std::vector<Point> pts(pcnt + ncnt);
    std::vector<const Point*> refs;
    for (size_t i = 0; i < pcnt + ncnt; ++i) {
        const zkp_pedersen_commitment* c = i < pcnt ? commits[i] : ncommits[i - pcnt];
        if (!c || !FromXY(pts[i], c->data)) return 0;
        if (i >= pcnt) pts[i] = Negate(pts[i]);
        refs.push_back(&pts[i]);
    }
    Point sum = Sum(refs);
    // Positive and negative commitments that cancel exactly also end here with 0, as no commitment
    // can hold infinity.
    if (sum.inf) return 0;
    ToXY(sum, commit_out->data);
    return 1;
}

int zkp_pedersen_commitment_to_pubkey(const zkp_context* ctx, secp256k1_pubkey* pubkey,
                                      const zkp_pedersen_commitment* commit)
{
    if (!ctx || !pubkey || !commit) return 0;
    Point p;
    if (!FromXY(p, commit->data)) return 0;
    *pubkey = p.pk;
    return 1;
}

int zkp_blind_switch(const zkp_context* ctx, unsigned char* blind_switch32,
                     const unsigned char* blind32, uint64_t value, const zkp_generator* value_gen,
                     const zkp_generator* blind_gen, const secp256k1_pubkey* switch_pubkey)
{
    if (!ctx || !blind_switch32 || !blind32 || !switch_pubkey) return 0;
    Point vg, bg;
    bool bg_is_g;
    if (!ParseGenerators(value_gen, blind_gen, vg, bg, bg_is_g)) return 0;
    Scalar r;
    if (!Public((int(Scalar::Parse(r, blind32)) & int(!r.IsZero())) != 0)) return 0; // an argument check
    if (!UsableKey(switch_pubkey)) return 0;
    Point j;
    j.pk = *switch_pubkey;
    j.inf = false;
    Point c = Commit(ctx, r, value, vg, bg, bg_is_g);
    Point rj = MulSecret(ctx, j, r);
    // Failures from here on leave ok at 0 instead of returning, so that control reaches the wipe
    // of r.
    int ok = 0;
    if (!c.inf && !rj.inf) {
        unsigned char cb[33], jb[33];
        CommitmentBytes(c, cb);
        Ser33(rj, jb);
        // The switched blind is r + H(C || r*J), with C the commitment and J the switch key. Both
        // points enter in their 33-byte forms, and changing their order or encoding would change
        // the blinds derived.
        Scalar h = Sha256().Write(cb, 33).Write(jb, 33).FinalizeScalar();
        Scalar out = Add(r, h);
        if (!out.IsZero()) {
            std::memcpy(blind_switch32, out.b, 32);
            ok = 1;
        }
        OPENSSL_cleanse(out.b, 32);
        OPENSSL_cleanse(h.b, 32);
    }
    OPENSSL_cleanse(r.b, 32);
    return ok;
}

// Replaces the key in place by its inverse modulo the group order, so a second call restores the
// first key. Zero has no inverse; on failure the buffer is left as it was.
int zkp_ec_privkey_tweak_inv(const zkp_context* ctx, unsigned char* seckey32)
{
    if (!ctx || !seckey32) return 0;
    Scalar s;
    if (!Scalar::Parse(s, seckey32) || s.IsZero()) return 0;
    Scalar inv = Inv(s);
    std::memcpy(seckey32, inv.b, 32);
    OPENSSL_cleanse(s.b, 32);
    OPENSSL_cleanse(inv.b, 32);
    return 1;
}

} // extern "C"
