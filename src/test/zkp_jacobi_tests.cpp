// The binary Jacobi symbol against Euler's criterion modulo the field prime
// and against libcrypto's Kronecker symbol for other odd moduli, and the
// residue-root lift built on it.
#include <test/zkp_test_util.h>

#include <zkp/internal.h>

#include <openssl/bn.h>

#include <memory>

using namespace zkp_detail;
using zkp_test::Bytes32;
using zkp_test::FromHex32;

namespace {

// p = 2^256 - 2^32 - 977, which is 3 mod 4; the tests below rely on -1 being a non-residue.
const char* const FIELD_P_HEX = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f";

struct BnCtx {
    BN_CTX* ctx = BN_CTX_new();
    ~BnCtx() { BN_CTX_free(ctx); }
};

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

Bn ToBn(const Bytes32& b) { return Bn(BN_bin2bn(b.data(), 32, nullptr), &BN_free); }

Bytes32 FromBn(const BIGNUM* v)
{
    Bytes32 b{};
    // BN_bn2binpad returns -1 when the number needs more than 32 bytes, so a value that does not
    // fit fails the test instead of being cut short.
    EXPECT_EQ(BN_bn2binpad(v, b.data(), 32), 32);
    return b;
}

/** a^((p-1)/2) mod p mapped to 1, -1 or 0. */
int Euler(const Bytes32& a)
{
    BnCtx bc;
    Bn p = ToBn(FromHex32(FIELD_P_HEX)), e = ToBn(FromHex32(FIELD_P_HEX)), r(BN_new(), &BN_free);
    Bn av = ToBn(a);
    // e starts as p and becomes (p - 1) / 2. With p = 7 the exponent is 3: 2^3 = 8 = 1, so 2 is a
    // residue, and 3^3 = 27 = 6 = p - 1, so 3 is not.
    BN_sub_word(e.get(), 1);
    BN_rshift1(e.get(), e.get());
    BN_mod(av.get(), av.get(), p.get(), bc.ctx);
    BN_mod_exp(r.get(), av.get(), e.get(), p.get(), bc.ctx);
    if (BN_is_zero(r.get())) return 0;
    if (BN_is_one(r.get())) return 1;
    // The remaining legal result is p - 1, recognised by adding one and comparing with p.
    BN_add_word(r.get(), 1);
    EXPECT_EQ(BN_cmp(r.get(), p.get()), 0) << "Euler's criterion gave neither 1 nor p - 1";
    return -1;
}

int Kronecker(const Bytes32& a, const Bytes32& m)
{
    BnCtx bc;
    // For an odd positive m the Kronecker and Jacobi symbols agree. An error gives -2, which no
    // symbol equals. The temporaries live until the call returns.
    return BN_kronecker(ToBn(a).get(), ToBn(m).get(), bc.ctx);
}

/** (a op b) mod p through libcrypto. */
Bytes32 ModP(const Bytes32& a, const Bytes32& b, bool multiply)
{
    BnCtx bc;
    Bn p = ToBn(FromHex32(FIELD_P_HEX)), r(BN_new(), &BN_free);
    if (multiply) {
        BN_mod_mul(r.get(), ToBn(a).get(), ToBn(b).get(), p.get(), bc.ctx);
    } else {
        // The result is never negative: 0 - 1 gives p - 1, which is how the tests negate a number.
        BN_mod_sub(r.get(), ToBn(a).get(), ToBn(b).get(), p.get(), bc.ctx);
    }
    return FromBn(r.get());
}

Bytes32 Random32(std::mt19937_64& rng)
{
    Bytes32 b;
    for (unsigned char& c : b) c = (unsigned char)rng();
    return b;
}

TEST(ZkpJacobi, MatchesEulerModuloTheFieldPrime)
{
    const Bytes32 p = FromHex32(FIELD_P_HEX);
    const Bytes32 zero{};
    std::vector<std::pair<std::string, Bytes32>> cases = {
        {"0", zero},
        {"1", zkp_test::Scalar32(1)},
        {"2", zkp_test::Scalar32(2)},
        {"3", zkp_test::Scalar32(3)},
        {"7", zkp_test::Scalar32(7)},
        {"p - 1", ModP(zero, zkp_test::Scalar32(1), false)},
        {"p - 2", ModP(zero, zkp_test::Scalar32(2), false)},
        {"p (as a number)", p},
        {"p + 1", FromHex32("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc30")},
        {"2^256 - 1", FromHex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff")},
        {"2^255", FromHex32("8000000000000000000000000000000000000000000000000000000000000000")},
        {"2^64", FromHex32("0000000000000000000000000000000000000000000000010000000000000000")},
        {"2^64 - 1", FromHex32("000000000000000000000000000000000000000000000000ffffffffffffffff")},
    };
    // A fixed seed, so a failing case comes back on the next run.
    std::mt19937_64 rng(44);
    for (int i = 0; i < 300; ++i) {
        const Bytes32 r = Random32(rng);
        const Bytes32 square = ModP(r, r, true);
        cases.emplace_back("square " + std::to_string(i), square);
        // -1 is not a residue (p = 3 mod 4), so minus a square is not one either.
        cases.emplace_back("minus a square " + std::to_string(i), ModP(zero, square, false));
        cases.emplace_back("random " + std::to_string(i), r);
        Bytes32 small{};
        // The bytes are big-endian: the last eight hold the low 64 bits.
        for (int j = 24; j < 32; ++j) small[j] = r[j];
        cases.emplace_back("64-bit " + std::to_string(i), small);
        Bytes32 twos = r;
        // Clears from 16 trailing bytes (i % 16 = 0, 128 zero bits) down to one (i % 16 = 15, 8
        // zero bits).
        for (int j = 16 + i % 16; j < 32; ++j) twos[j] = 0; // many trailing zero bits
        cases.emplace_back("even " + std::to_string(i), twos);
    }
    int residues = 0, non_residues = 0;
    for (const auto& [name, a] : cases) {
        const int expected = Euler(a);
        EXPECT_EQ(Jacobi(a.data(), p.data()), expected) << name << " " << zkp_test::Hex(a.data(), 32);
        // Zero has symbol 0 and does not count as a residue here.
        EXPECT_EQ(IsQuadResidue(a.data()), expected == 1) << name;
        residues += expected == 1;
        non_residues += expected == -1;
        // These two checks test Euler itself against what is known by construction. The prefix
        // match keeps "minus a square" out of the first, and zero is skipped because its symbol is
        // 0.
        if (name.rfind("square ", 0) == 0 && a != zero) {
            EXPECT_EQ(expected, 1) << name;
        }
        if (name.rfind("minus a square ", 0) == 0 && a != zero) {
            EXPECT_EQ(expected, -1) << name;
        }
    }
    // The squares and their negatives supply only about 300 of each kind, so passing 400 needs the
    // random cases to contribute both kinds too.
    EXPECT_GT(residues, 400);
    EXPECT_GT(non_residues, 400);
}

TEST(ZkpJacobi, MatchesKroneckerForOtherOddModuli)
{
    std::mt19937_64 rng(4401);
    struct Case {
        Bytes32 a, m;
    };
    std::vector<Case> cases;
    const Bytes32 one = zkp_test::Scalar32(1);
    cases.push_back({zkp_test::Scalar32(5), one});             // everything is 1 modulo 1
    cases.push_back({Bytes32{}, one});                         // including 0
    cases.push_back({zkp_test::Scalar32(9), zkp_test::Scalar32(15)}); // common factor 3
    cases.push_back({zkp_test::Scalar32(2), zkp_test::Scalar32(3)});
    for (int i = 0; i < 2000; ++i) {
        Bytes32 a = Random32(rng), m = Random32(rng);
        // Moduli and operands of every width: top bytes cleared to a random length.
        for (int j = 0; j < int(rng() % 32); ++j) m[j] = 0;
        for (int j = 0; j < int(rng() % 32); ++j) a[j] = 0;
        // The symbol is defined for odd moduli only, so the low bit is set after the clearing
        // above; this also keeps m from being zero.
        m[31] |= 1;
        if (i % 5 == 0) {
            // A shared odd factor: a = m * k (mod 2^256 the product may wrap, so keep them short).
            for (int j = 0; j < 20; ++j) a[j] = m[j] = 0;
            BnCtx bc;
            Bn k(BN_new(), &BN_free), prod(BN_new(), &BN_free);
            // k is 3 to 1002 and m has at most 96 bits, so the product stays below 2^106 and fits.
            // Since m divides a, the symbol is 0 unless m is 1.
            BN_set_word(k.get(), 3 + rng() % 1000);
            BN_mul(prod.get(), ToBn(m).get(), k.get(), bc.ctx);
            a = FromBn(prod.get());
        }
        cases.push_back({a, m});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(Jacobi(c.a.data(), c.m.data()), Kronecker(c.a, c.m))
            << zkp_test::Hex(c.a.data(), 32) << " / " << zkp_test::Hex(c.m.data(), 32);
    }
}

TEST(ZkpJacobi, ResidueLiftPicksTheResidueRoot)
{
    std::mt19937_64 rng(4402);
    int lifted = 0, refused = 0;
    for (int i = 0; i < 400; ++i) {
        const Bytes32 x = Random32(rng);
        Point pt;
        const bool ok = FromXQuad(pt, x.data());
        // x lifts exactly when x < p and x^3 + 7 is a residue (or zero).
        const Bytes32 p = FromHex32(FIELD_P_HEX);
        // Both are big-endian and of equal length, so byte order is numeric order.
        const bool below_p = std::memcmp(x.data(), p.data(), 32) < 0;
        // ModP can only multiply and subtract, so 7 is added by subtracting 0 - 7 = p - 7. The
        // zero used when x is not below p is never evaluated, because on_curve stops at below_p.
        const Bytes32 rhs = below_p ? ModP(ModP(ModP(x, x, true), x, true), ModP(Bytes32{}, zkp_test::Scalar32(7), false), false) : Bytes32{};
        const bool on_curve = below_p && Euler(rhs) >= 0;
        ASSERT_EQ(ok, on_curve) << zkp_test::Hex(x.data(), 32);
        if (!ok) {
            ++refused;
            continue;
        }
        ++lifted;
        Bytes32 gx, gy;
        GetXY(pt, gx.data(), gy.data());
        EXPECT_EQ(gx, x);
        // The roots are y and p - y, and as -1 is a non-residue exactly one of them is a residue.
        // This pins down which root the lift must choose.
        EXPECT_EQ(Euler(gy), 1);
    }
    // About half of all x values lie on the curve, so some 200 of each are expected; the bounds
    // ensure that both outcomes were really tried.
    EXPECT_GT(lifted, 100);
    EXPECT_GT(refused, 100);
    Point pt;
    // The smallest x that is out of range, which random draws practically never reach.
    EXPECT_FALSE(FromXQuad(pt, FromHex32(FIELD_P_HEX).data()));
}

} // namespace
