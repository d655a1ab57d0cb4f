/*
 * Signs and verifies Schnorr signatures of 64 bytes, the x coordinate of the nonce point R
 * followed by the scalar s. Signing picks the nonce's sign so that R has a square y, which lets a
 * verifier recover R from x alone. VerifyOne recomputes R and decides for single, aggregate and
 * small batch checks. Large batches first try one randomly weighted sum over all signatures and
 * fall back to VerifyOne when that does not confirm them.
 */
#include <zkp/internal.h>

#include <openssl/crypto.h>

using namespace zkp_detail;

namespace {

/** Below this many signatures single checks are cheaper than one multi-scalar multiplication. */
constexpr size_t BATCH_MIN = 64;

// Big-endian like the signature's r, so that memcmp in SplitSig orders the two as numbers.
const unsigned char FIELD_P[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xfc, 0x2f,
};

/** e = Hs(r || P || m). */
Scalar Challenge(const unsigned char* r32, const Point& pub, const unsigned char* msg32)
{
    unsigned char pb[33];
    Ser33(pub, pb);
    // The batch check builds this same 97-byte input (32 + 33 + 32) by hand from the serialized
    // key; the two must stay alike or they would disagree on signatures.
    return Sha256().Write(r32, 32).Write(pb, 33).Write(msg32, 32).FinalizeScalar();
}

// Marks the key as finite without testing it, so UsableKey must have accepted it first.
Point PubkeyPoint(const secp256k1_pubkey* pk)
{
    Point p;
    p.pk = *pk;
    p.inf = false;
    return p;
}

/** Splits a signature into r (< p) and s (< n). */
bool SplitSig(const unsigned char* sig64, Scalar& s)
{
    if (std::memcmp(sig64, FIELD_P, 32) >= 0) return false;
    return Scalar::Parse(s, sig64 + 32);
}

// A valid s is k + e*x, so s*G - e*P gives back k*G, the nonce point. Its x must equal r, and its
// y must be a square, because the point's negative has the same x.
[[nodiscard]] bool VerifyOne(const zkp_context* ctx, const unsigned char* sig64, const unsigned char* msg32,
               const secp256k1_pubkey* pubkey)
{
    Scalar s;
    if (!UsableKey(pubkey) || !SplitSig(sig64, s)) return false;
    Point pub = PubkeyPoint(pubkey);
    Scalar e = Challenge(sig64, pub, msg32);
    Point r = Add(MulG(ctx, s), MulP(pub, Neg(e)));
    if (r.inf) return false;
    unsigned char x[32], y[32];
    GetXY(r, x, y);
    return std::memcmp(x, sig64, 32) == 0 && IsQuadResidue(y);
}

} // namespace

extern "C" {

int zkp_schnorrsig_parse(const zkp_context* ctx, zkp_schnorrsig* sig, const unsigned char* input64)
{
    if (!ctx || !sig || !input64) return 0;
    std::memcpy(sig->data, input64, 64);
    return 1;
}

int zkp_schnorrsig_serialize(const zkp_context* ctx, unsigned char* output64, const zkp_schnorrsig* sig)
{
    if (!ctx || !output64 || !sig) return 0;
    std::memcpy(output64, sig->data, 64);
    return 1;
}

int zkp_schnorrsig_sign(const zkp_context* ctx, zkp_schnorrsig* sig, int* nonce_is_negated,
                        const unsigned char* msg32, const unsigned char* seckey32,
                        zkp_nonce_function noncefp, const void* ndata)
{
    // Custom nonce functions are not supported: a non-null noncefp or ndata makes the call fail.
    if (!ctx || !sig || !msg32 || !seckey32 || noncefp || ndata) return 0;
    Scalar x;
    if (!Scalar::Parse(x, seckey32) || x.IsZero()) return 0;
    int ok = 0;
    Point pub = MulG(ctx, x);
    // The nonce is derived from the key and the message alone, so signing the same message again
    // gives the same signature.
    Scalar k = Sha256().Write(x.b, 32).Write(msg32, 32).FinalizeScalar();
    if (!pub.inf && !k.IsZero()) {
        Point r = MulG(ctx, k);
        unsigned char rx[32], ry[32];
        GetXY(r, rx, ry);
        bool negate = !IsQuadResidue(ry);
        // Negating k turns R into -R, which keeps rx and makes y a square. This has to come before
        // s is computed, since s must use the final k.
        if (negate) k = Neg(k);
        Scalar e = Challenge(rx, pub, msg32);
        Scalar s = Add(k, Mul(e, x));
        std::memcpy(sig->data, rx, 32);
        std::memcpy(sig->data + 32, s.b, 32);
        if (nonce_is_negated) *nonce_is_negated = negate;
        OPENSSL_cleanse(s.b, 32);
        ok = 1;
    }
    OPENSSL_cleanse(k.b, 32);
    OPENSSL_cleanse(x.b, 32);
    return ok;
}

int zkp_schnorrsig_verify(const zkp_context* ctx, const zkp_schnorrsig* sig,
                          const unsigned char* msg32, const secp256k1_pubkey* pubkey)
{
    if (!ctx || !sig || !msg32 || !pubkey) return 0;
    return VerifyOne(ctx, sig->data, msg32, pubkey);
}

int zkp_schnorrsig_verify_batch(const zkp_context* ctx, zkp_scratch_space* scratch,
                                const zkp_schnorrsig* const* sigs, const unsigned char* const* msgs32,
                                const secp256k1_pubkey* const* pubkeys, size_t n)
{
    (void)scratch;
    if (!ctx) return 0;
    // An empty batch is valid, even with null arrays.
    if (n == 0) return 1;
    if (!sigs || !msgs32 || !pubkeys) return 0;
    for (size_t i = 0; i < n; ++i)
        if (!sigs[i] || !msgs32[i] || !pubkeys[i] || !UsableKey(pubkeys[i])) return 0;
    if (n < BATCH_MIN) {
        for (size_t i = 0; i < n; ++i)
            if (!VerifyOne(ctx, sigs[i]->data, msgs32[i], pubkeys[i])) return 0;
        return 1;
    }

    // Random weights: the first is 1, the others 128-bit.
    unsigned char seed[32];
    {
        // The seed covers every signature, message and key besides fresh randomness, so the
        // weights are not known before the inputs are fixed.
        Sha256 h;
        WriteRandomSeed(h);
        for (size_t i = 0; i < n; ++i) h.Write(sigs[i]->data, 64).Write(msgs32[i], 32).Write(pubkeys[i]->data, 64);
        h.Finalize(seed);
    }

    // sum(w_i s_i) G - sum(w_i e_i) P_i - sum(w_i) R_i must be infinity.
    std::vector<Scalar> sc;
    std::vector<std::array<unsigned char, 64>> pts;
    // Each signature adds two terms, its key and its -R, and the generator adds one at the end: 64
    // signatures make 129 terms. sc and pts must grow in step, as a scalar belongs to the point at
    // the same index.
    sc.reserve(2 * n + 1);
    pts.reserve(2 * n + 1);
    Scalar gsum = Scalar::Zero();
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
        const unsigned char* sig = sigs[i]->data;
        Scalar s;
        std::array<unsigned char, 64> r;
        // -R_i: the lifted point with y negated (its weight stays 128 bits).
        if (!SplitSig(sig, s) || !LiftXQuad(sig, r.data(), /*negate_y=*/true)) {
            ok = false;
            break;
        }
        Scalar w = Scalar::FromU64(1);
        if (i > 0) {
            uint32_t idx = (uint32_t)i;
            unsigned char ib[4] = {(unsigned char)idx, (unsigned char)(idx >> 8),
                                   (unsigned char)(idx >> 16), (unsigned char)(idx >> 24)};
            unsigned char h[32];
            Sha256().Write(seed, 32).Write(ib, 4).Finalize(h);
            // Clears the high half, leaving a weight below 2^128, which is below the group order
            // and needs no reduction. A zero weight would drop its signature from the sum, so it
            // becomes 1.
            std::memset(h, 0, 16);
            if (Scalar::Parse(w, h) && w.IsZero()) w = Scalar::FromU64(1);
        }
        // The key's coordinates, and its compressed form for the challenge.
        unsigned char full[65];
        size_t len = sizeof(full);
        secp256k1_ec_pubkey_serialize(secp256k1_context_static, full, &len, pubkeys[i], SECP256K1_EC_UNCOMPRESSED);
        unsigned char compressed[33];
        // full holds a tag byte, x in bytes 1 to 32 and y in bytes 33 to 64; the last bit of y
        // gives the parity, so an odd y takes 0x03.
        compressed[0] = (full[64] & 1) ? 0x03 : 0x02;
        std::memcpy(compressed + 1, full + 1, 32);
        const Scalar e = Sha256().Write(sig, 32).Write(compressed, 33).Write(msgs32[i], 32).FinalizeScalar();
        // The s parts are gathered into one scalar, so that G is multiplied once for the whole
        // batch.
        gsum = Add(gsum, Mul(w, s));
        sc.push_back(Neg(Mul(w, e)));
        pts.emplace_back();
        std::memcpy(pts.back().data(), full + 1, 64);
        sc.push_back(w);
        pts.push_back(r);
    }
    // A signature that could not be split or lifted skips the sum, and the single checks below
    // give the answer. They also decide when the multiplication itself fails, so a false here does
    // not yet mean rejection.
    if (ok) {
        sc.push_back(gsum);
        pts.emplace_back();
        ToXY(GeneratorG(), pts.back().data());
        Point sum;
        if (MsmAffine(sc, pts, sum) && sum.inf) return 1;
    }
    // The batch equation failed: answer exactly as the single checks do.
    for (size_t i = 0; i < n; ++i)
        if (!VerifyOne(ctx, sigs[i]->data, msgs32[i], pubkeys[i])) return 0;
    return 1;
}

// Accepts just the plain case of an aggregate signature: no separate nonce, no extra key, not
// partial, and pubkey equal to pubkey_total. The check is then that of an ordinary signature.
int zkp_aggsig_verify_single(const zkp_context* ctx, const unsigned char* sig64,
                             const unsigned char* msg32, const secp256k1_pubkey* pubnonce,
                             const secp256k1_pubkey* pubkey, const secp256k1_pubkey* pubkey_total,
                             const secp256k1_pubkey* extra_pubkey, int is_partial)
{
    if (!ctx || !sig64 || !msg32 || !pubkey || !pubkey_total) return 0;
    if (pubnonce || extra_pubkey || is_partial) return 0;
    if (!UsableKey(pubkey) || !UsableKey(pubkey_total)) return 0;
    if (pubkey != pubkey_total && secp256k1_ec_pubkey_cmp(ctx->secp, pubkey, pubkey_total) != 0) return 0;
    return VerifyOne(ctx, sig64, msg32, pubkey);
}

} // extern "C"
