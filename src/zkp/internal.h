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
#include <functional>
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
    /** Parse 32 bytes; false when the value is >= n (out then holds the bytes
     *  unchecked). No branch on the value. */
    [[nodiscard]] static bool Parse(Scalar& out, const unsigned char* in32);
    /** Reduce any 32-byte value mod n. */
    static Scalar Reduce(const unsigned char* in32);
    bool IsZero() const;
    bool operator==(const Scalar& o) const { return std::memcmp(b, o.b, 32) == 0; }
    bool operator!=(const Scalar& o) const { return !(*this == o); }
};

// Scalar arithmetic and Select run in constant time.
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
/** Inverse mod n of a public value, faster and not in constant time. */
Scalar InvPublic(const Scalar& a);
/** BatchInv of public values, by InvPublic. */
void BatchInvPublic(std::vector<Scalar>& v);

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
/** Marks memory that holds a value derived from secrets, but public, as
 *  defined for valgrind's memcheck (see the constant-time test); a no-op
 *  otherwise. */
void Declassify(const void* p, size_t len);
/** b, declassified: for branches whose outcome may be known (a value the
 *  protocol reveals, or a validity check with a public answer). */
bool Public(bool b);

/** k*G in constant time, on the caller's (randomized) context; infinity for
 *  k == 0. Reveals only whether k is zero. */
Point MulG(const zkp_context* ctx, const Scalar& k);
/** k*P in constant time in k; infinity for k == 0 or an infinite P.
 *  Reveals only whether k is zero. */
Point MulSecret(const zkp_context* ctx, const Point& p, const Scalar& k);
/** k*P in variable time: public scalars only. */
Point MulP(const Point& p, const Scalar& k);

const Point& GeneratorG();
const Point& GeneratorH();

/**
 * Multiples of one fixed point for multiplying it by secret scalars in
 * constant time: window j (of 4 bits) holds (d + 1) * 16^j * P for
 * d = 0..15, so that no entry is infinity, and a product is the sum of one
 * entry per window and a fixed correction. Every entry of a window is read
 * for each digit.
 */
class SecretMulTable {
public:
    SecretMulTable(const Point& p, unsigned windows);
    /** Appends the addends of k*P for a k below 16^windows (windows <= Windows()):
     *  one entry per window, then the correction. */
    void Addends(const Scalar& k, unsigned windows, std::vector<secp256k1_pubkey>& out) const;

private:
    std::vector<secp256k1_pubkey> m_entries;    // 16 per window
    std::vector<secp256k1_pubkey> m_correction; // [w - 1] = -(sum of 16^j, j < w) * P
};

/** x then y of a finite affine point, four 64-bit limbs each (least
 *  significant first), below p. */
struct AffineLimbs {
    uint64_t n[8];
};
/** The limbs of a finite point (public points only). */
void ToAffineLimbs(const Point& p, AffineLimbs& out);

/**
 * sum over the 64 windows j (of 4 bits) of 16^j * sum over i of
 * entries[16 i + digit j of k[i]], constant time in the scalars (every entry
 * of a point is read for each digit), as x||y. The sums of all windows are
 * formed at once by affine additions sharing one inversion per level, then
 * weighed by Horner's rule. False, revealing only that, when an addition meets
 * an exceptional case (which takes a relation between the points that nobody
 * knows) or the sum is infinity; xy is then meaningless. With threads > 1 the
 * points are shared out over up to that many threads (RunTasks), whose sums
 * are added in constant time.
 */
[[nodiscard]] bool SecretWindowSum(const std::vector<AffineLimbs>& entries, const std::vector<Scalar>& k,
                                   unsigned char xy[64], size_t threads = 1);

/**
 * One window of multiples (d + 1) * P_i, d = 0..15, for each of a fixed list
 * of points, for sums of secret multiples of all of them in constant time
 * (SecretWindowSum), then a fixed correction.
 */
class SecretMsmTables {
public:
    explicit SecretMsmTables(const std::vector<Point>& points);
    /** sum k[i] * P_i, one scalar per point, for a sum that is public once
     *  formed (it is declassified), on up to threads threads. */
    Point MulToPublic(const std::vector<Scalar>& k, size_t threads = 1) const;
    /** The same sum (not declassified) by Horner's rule with libsecp256k1's
     *  additions, each step adding 16 copies of the running sum and one entry
     *  per point: MulToPublic's way out when its sum meets an exceptional case. */
    Point MulByCombine(const std::vector<Scalar>& k) const;

private:
    size_t m_count;
    std::vector<secp256k1_pubkey> m_entries; // 16 per point
    std::vector<AffineLimbs> m_limbs;        // the same entries
    Point m_correction;                      // -(sum of 16^j, j < 64) * sum P_i
};

/** The sum of the addends, the first one first (infinity when there are none
 *  or they cancel). libsecp256k1 adds them in order with formulas that take
 *  another path for equal or opposite points: put first an addend that no
 *  partial sum of the others can meet (such as a multiple of G by a random
 *  secret), so that this happens with negligible probability only. */
Point SumAddends(const std::vector<secp256k1_pubkey>& addends);

/** The table of the value generator H (64 windows), built once. */
const SecretMulTable& TableH();
/** True when p is the value generator H. */
bool IsGeneratorH(const Point& p);
/** lead + k*H, constant time in k (below 16^windows) and in lead; put first
 *  as SumAddends says (lead may be infinity). */
Point AddMulH(const Point& lead, const Scalar& k, unsigned windows);

/** Affine additions of the multi-scalar multiplications below that share one
 *  inversion: few enough that their points and denominators stay in the
 *  processor's caches between the passes over them, many enough that the
 *  inversion costs little. */
constexpr size_t MSM_SUM_CHUNK = 1024;

/** Variable-time multi-scalar multiplication sum(scalars[i] * points[i]). */
Point Msm(const std::vector<Scalar>& scalars, const std::vector<Point>& points);

/**
 * A fixed list of points with their tables of odd multiples built once, for
 * several variable-time multiplications over them: Mul gives what Msm gives
 * for the same points and scalars, without building the tables each time.
 */
class MsmBases {
public:
    /** window (2..7): larger ones take tables of 2^(window-1) multiples per
     *  point and fewer additions per multiplication. */
    explicit MsmBases(const std::vector<Point>& points, int window = 5);
    ~MsmBases();
    MsmBases(const MsmBases&) = delete;
    MsmBases& operator=(const MsmBases&) = delete;
    /** sum(scalars[i] * points[i]); one scalar per point. */
    Point Mul(const std::vector<Scalar>& scalars) const;
    /** Mul(a) and Mul(b); with threads > 1, side by side, each shared out
     *  over up to half the threads (RunTasks) by the bits of its scalars. */
    void Mul2(const std::vector<Scalar>& a, const std::vector<Scalar>& b, Point& out_a, Point& out_b,
              size_t threads = 1) const;
    /** Mul(scalars), with beside run once meanwhile: with threads > 1 on
     *  one of them while the others share the sum out by the bits of its
     *  scalars; on the calling thread first otherwise. */
    Point Mul(const std::vector<Scalar>& scalars, size_t threads, const std::function<void()>& beside) const;

private:
    /** The non-zero scalars that have a table, and where their tables start. */
    void Select(const std::vector<Scalar>& scalars, size_t lo, size_t hi, std::vector<const Scalar*>& used,
                std::vector<size_t>& first) const;
    /** Each of count sums over the tables (used[q], first[q]) shared out by
     *  its bits over per_sum tasks, beside (when set) on one more, and each
     *  sum's shares added into out[q]. False when a task failed. */
    [[nodiscard]] bool SharedSums(const std::vector<const Scalar*>* used, const std::vector<size_t>* first,
                                  size_t count, size_t per_sum, const std::function<void()>* beside,
                                  Point* out) const;
    struct Tables;
    std::vector<Point> m_points;
    int m_window;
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
/** LiftXQuad of n points (x[i] into xy[i]), several square roots at a time,
 *  which is faster than one by one; false when any has none. */
[[nodiscard]] bool LiftXQuadMany(const unsigned char* const* x, unsigned char* const* xy, const bool* negate_y,
                                 size_t n);

/** The Shallue-van de Woestijne map (Fouque-Tibouchi form) of t (32 bytes, below p) to x||y;
 *  y is the residue root, negated when t is odd. False for t >= p. Public values only. */
[[nodiscard]] bool SwEncode(const unsigned char t[32], unsigned char xy[64]);

/** r*blind_gen + v*value_gen. */
Point Commit(const zkp_context* ctx, const Scalar& r, uint64_t v, const Point& value_gen,
             const Point& blind_gen, bool blind_gen_is_g);
/** 33-byte commitment encoding (0x08/0x09 by the residuosity of y). */
void CommitmentBytes(const Point& p, unsigned char out[33]);

// ---- Sharing one computation over threads ----------------------------------

/** How many threads, the calling one included, a range proof made or
 *  verified on the calling thread may use (1 to 16; 1 unless set). */
size_t ProverThreads();
/** Sets ProverThreads (clamped to 1..16) for the calling thread; returns the previous setting. */
size_t SetProverThreads(size_t threads);
/** wanted, at most the library's workers plus the calling thread (starting
 *  the workers, once, when wanted is more than 1). */
size_t UsableThreads(size_t wanted);
/**
 * A fixed set of worker threads that tasks are shared out to. The library's
 * own (Shared) has a worker per processor but the caller's, at most 15,
 * started at its first use and kept for the life of the process.
 */
class WorkerPool
{
public:
    /** Starts up to threads workers (fewer where the system refuses more). */
    explicit WorkerPool(size_t threads);
    /** Stops the workers and waits for them; no RunTasks on the pool may still run. */
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    static WorkerPool& Shared();
    size_t Count() const;
    /**
     * Runs task(0) .. task(count - 1) and returns when all are done: task 0
     * on the calling thread, the others on the workers as they are free, or
     * on the calling thread, which takes what no worker has claimed once its
     * own is done. Each worker wipes its stack (WipeStack) after a task,
     * before the task counts as done, so that tasks may handle secrets as
     * long as they wipe their heap memory. False when a task threw (the
     * others still ran).
     */
    [[nodiscard]] bool RunTasks(size_t count, const std::function<void(size_t)>& task);

private:
    class Impl;
    const std::unique_ptr<Impl> m_impl;
};

/** RunTasks on the library's workers, which one task alone does not start. */
[[nodiscard]] bool RunTasks(size_t count, const std::function<void(size_t)>& task);

/** Bytes of stack below a caller that the prover and its callees may use
 *  (the deepest is libsecp256k1's constant-time multiplication). */
constexpr size_t PROVER_STACK = 64 * 1024;
/** Overwrites PROVER_STACK bytes of the stack below the caller's frame, then
 *  the vector registers. */
void WipeStack();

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
