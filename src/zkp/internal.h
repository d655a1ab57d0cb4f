// Internal helpers of the zkp library: scalars mod n, points with an
// explicit infinity, hashing and multi-scalar multiplication. Group and
// scalar operations are delegated to libsecp256k1's public API; BIGNUM is
// used for inversion; a binary Jacobi symbol decides quadratic residues.
#ifndef VORN_ZKP_INTERNAL_H
#define VORN_ZKP_INTERNAL_H

#include <zkp/zkp.h>

#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

struct zkp_context_struct {
    secp256k1_context* secp;
};

struct zkp_scratch_space_struct {
    size_t max_size;
};

namespace zkp_detail {

/** A scalar mod n, 32 bytes big-endian, always reduced. */
struct Scalar {
    unsigned char b[32];

    static Scalar Zero() { Scalar s; std::memset(s.b, 0, 32); return s; }
    static Scalar FromU64(uint64_t v);
    /** Parse 32 bytes; false when the value is >= n. */
    [[nodiscard]] static bool Parse(Scalar& out, const unsigned char* in32);
    /** Reduce any 32-byte value mod n. */
    static Scalar Reduce(const unsigned char* in32);
    bool IsZero() const;
    bool operator==(const Scalar& o) const { return std::memcmp(b, o.b, 32) == 0; }
    bool operator!=(const Scalar& o) const { return !(*this == o); }
};

Scalar Add(const Scalar& a, const Scalar& c);
Scalar Neg(const Scalar& a);
/** a when first is true, else c, without branching on the choice. */
Scalar Select(bool first, const Scalar& a, const Scalar& c);
Scalar Sub(const Scalar& a, const Scalar& c);
Scalar Mul(const Scalar& a, const Scalar& c);
/** Inverse mod n in constant time; the inverse of zero is zero. */
Scalar Inv(const Scalar& a);
/** Inverts every non-zero entry in place with one inversion. */
void BatchInv(std::vector<Scalar>& v);

/** Incremental SHA-256. */
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256& Write(const void* data, size_t len);
    void Finalize(unsigned char out32[32]);
    Scalar FinalizeScalar();

private:
    void* m_ctx;
};

/** Writes 32 fresh random bytes to h (zeros if the generator fails), so that
 *  batch-verification weights derived from h cannot be predicted. */
void WriteRandomSeed(Sha256& h);

/** A point, possibly infinity. */
struct Point {
    secp256k1_pubkey pk;
    bool inf = true;
};

/** False for an unset (zeroed) key, which libsecp256k1 would treat as an
 *  illegal argument. */
bool UsableKey(const secp256k1_pubkey* pk);

/** 33-byte compressed encoding; infinity must not be passed. */
void Ser33(const Point& p, unsigned char out[33]);
/** x and y as 32-byte big-endian each. */
void GetXY(const Point& p, unsigned char x[32], unsigned char y[32]);
/** The Jacobi symbol (a/m) of two 32-byte big-endian numbers: 1, -1, or 0 when they
 *  share a factor. m must be odd; variable time (public values only). */
int Jacobi(const unsigned char a[32], const unsigned char m[32]);
/** True when the 32-byte big-endian number is a non-zero quadratic residue mod p. */
bool IsQuadResidue(const unsigned char y[32]);
/** Decode an affine x||y pair (64 bytes) into a point. */
bool FromXY(Point& out, const unsigned char xy[64]);
void ToXY(const Point& p, unsigned char xy[64]);
/** Lift x (32 bytes) with the given y parity. */
bool FromXParity(Point& out, const unsigned char x[32], bool odd);
/** Lift x (32 bytes) to the point whose y is a quadratic residue. */
bool FromXQuad(Point& out, const unsigned char x[32]);

/** Sum of the given points (infinities skipped). */
Point Sum(const std::vector<const Point*>& pts);
Point Add(const Point& a, const Point& c);
Point Negate(const Point& a);
/** k*G in constant time, on the caller's (randomized) context. */
Point MulG(const zkp_context* ctx, const Scalar& k);
/** k*P in constant time. */
Point MulP(const Point& p, const Scalar& k);

const Point& GeneratorG();
const Point& GeneratorH();

/** A precomputed comb table for multiplying a fixed list of points. */
class FixedBaseTable {
public:
    explicit FixedBaseTable(const std::vector<Point>& bases);
    size_t Size() const { return m_count; }
    /** sum(scalars[i] * bases[i]); variable time. */
    Point Mul(const std::vector<Scalar>& scalars) const;

private:
    size_t m_count;
    std::vector<secp256k1_pubkey> m_table; // m_count * 256 entries
    std::vector<unsigned char> m_valid;
};

/** Variable-time multi-scalar multiplication sum(scalars[i] * points[i]). */
Point Msm(const std::vector<Scalar>& scalars, const std::vector<Point>& points);

/**
 * A fixed list of points with their tables of odd multiples built once, for
 * several variable-time multiplications over them: Mul gives what Msm gives
 * for the same points and scalars, without building the tables each time.
 */
class MsmBases {
public:
    explicit MsmBases(const std::vector<Point>& points);
    ~MsmBases();
    MsmBases(const MsmBases&) = delete;
    MsmBases& operator=(const MsmBases&) = delete;
    /** sum(scalars[i] * points[i]); one scalar per point. */
    Point Mul(const std::vector<Scalar>& scalars) const;

private:
    struct Tables;
    std::vector<Point> m_points;
    //! None when a table could not be built; Mul then takes Msm.
    std::unique_ptr<Tables> m_tables;
};
/**
 * The same over affine points given as x||y (32 bytes big-endian each), which
 * must be on the curve. False when it cannot be computed this way (a point not
 * on the curve); out is then unset.
 */
[[nodiscard]] bool MsmAffine(const std::vector<Scalar>& scalars, const std::vector<std::array<unsigned char, 64>>& points, Point& out);
/** in (any 32 bytes, big-endian) mod p. */
void ReduceModP(const unsigned char in[32], unsigned char out[32]);
/** x||y of the point with the given x (32 bytes, below p) whose y is a quadratic residue, or of its
 *  negation; false when there is none. */
[[nodiscard]] bool LiftXQuad(const unsigned char x[32], unsigned char xy[64], bool negate_y = false);

/** The Shallue-van de Woestijne map (Fouque-Tibouchi form) of t (32 bytes, below p) to x||y;
 *  y is the residue root, negated when t is odd. False for t >= p. Public values only. */
[[nodiscard]] bool SwEncode(const unsigned char t[32], unsigned char xy[64]);

/** r*blind_gen + v*value_gen. */
Point Commit(const zkp_context* ctx, const Scalar& r, uint64_t v, const Point& value_gen,
             const Point& blind_gen, bool blind_gen_is_g);
/** 33-byte commitment encoding (0x08/0x09 by the residuosity of y). */
void CommitmentBytes(const Point& p, unsigned char out[33]);

// ---- Range-proof internals, for known-answer tests ------------------------

/** The pair of scalars the prover draws from seed with counter idx (ChaCha20, retried until both are below n). */
void BulletproofNoncePair(const unsigned char seed[32], uint64_t idx, Scalar& r1, Scalar& r2);
/** x||y of generator i of the set (G_i = i, H_i = n/2 + i); false when out of range. */
bool BulletproofGenerator(const zkp_bulletproof_generators* gens, size_t i, unsigned char xy[64]);

/** The verifier's view of a proof's transcript. */
struct BulletproofChallenges {
    unsigned char start[32]; // chain value after the commitment and the extra data
    Scalar y, z, x, ux, u[5];
};
/** False when the proof (675 bytes) does not parse or a challenge is out of range. */
bool BulletproofTranscript(const unsigned char* proof, const zkp_pedersen_commitment* commit,
                           const zkp_generator* value_gen, const unsigned char* extra, size_t extra_len,
                           BulletproofChallenges& out);

} // namespace zkp_detail

#endif // VORN_ZKP_INTERNAL_H
