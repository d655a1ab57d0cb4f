// The field of the point code against OpenSSL's BIGNUM, over values at the
// limb boundaries and at the largest magnitude each operation takes.
#include <zkp/field.h>
#include <zkp/internal.h>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace zkp_detail;

namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BnPtr NewBn() { return BnPtr(BN_new(), &BN_free); }

// BN_hex2bn allocates the number only because b starts as null; the returned pointer then owns it.
BnPtr BnHex(const char* hex)
{
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, hex);
    return BnPtr(b, &BN_free);
}

const BIGNUM* P()
{
    // Built once and kept for the whole run. Callers borrow the pointer and must not free it or
    // write to it.
    static BnPtr p = BnHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");
    return p.get();
}

// Scratch space for the BIGNUM calls, one per test and freed with it. Pass it by reference: a copy
// would free the same BN_CTX twice.
struct Ctx {
    BN_CTX* ctx = BN_CTX_new();
    ~Ctx() { BN_CTX_free(ctx); }
};

/** The integer the limbs stand for (not reduced). */
template <int M>
BnPtr LimbValue(const FeM<M>& a)
{
    BnPtr r = NewBn(), limb = NewBn();
    BN_zero(r.get());
    // Horner's rule from the top limb down, in base 2^52. A limb may hold more than 52 bits, so it
    // is added and its excess carries upwards: limbs {2^52, 0, 0, 0, 0} and {0, 1, 0, 0, 0} both
    // give 2^52.
    for (int i = 4; i >= 0; --i) {
        BN_lshift(r.get(), r.get(), 52);
        BN_set_word(limb.get(), a.n[i]);
        BN_add(r.get(), r.get(), limb.get());
    }
    return r;
}

std::string HexOf(const BIGNUM* b)
{
    // The string belongs to OpenSSL and is released with OPENSSL_free once copied. It is upper
    // case and in whole bytes, with zero as "0", so equal numbers give equal strings and the tests
    // can compare text.
    char* s = BN_bn2hex(b);
    std::string out(s);
    OPENSSL_free(s);
    return out;
}

/** The canonical bytes of a field result, as hex. */
template <int M>
std::string Got(const FeM<M>& a)
{
    // FeToBytes yields the reduced value, so two different limb spellings of one residue compare
    // equal here. Checks on the limbs themselves go through LimbValue instead.
    unsigned char b[32];
    FeToBytes(a, b);
    BnPtr r(BN_bin2bn(b, 32, nullptr), &BN_free);
    return HexOf(r.get());
}

std::string Mod(const BIGNUM* v, Ctx& c)
{
    BnPtr r = NewBn();
    BN_nnmod(r.get(), v, P(), c.ctx);
    return HexOf(r.get());
}

/** Every limb within the bound its type claims. */
template <int M>
bool WithinMagnitude(const FeM<M>& a)
{
    // At magnitude 1 the bounds are 2^53 and 2^49, one bit above the 52 and 48 bits of a canonical
    // limb, so a result may pass here without being fully reduced.
    for (int i = 0; i < 4; ++i)
        if (a.n[i] > uint64_t(M) << 53) return false;
    return a.n[4] <= uint64_t(M) << 49;
}

// Full limbs of a canonical value: four of 52 bits and one of 48 make 256 bits.
constexpr uint64_t L52 = (uint64_t{1} << 52) - 1;
constexpr uint64_t L48 = (uint64_t{1} << 48) - 1;
constexpr uint64_t TOP = uint64_t{16} << 53;  // limb bound at magnitude 16
constexpr uint64_t TOP4 = uint64_t{16} << 49; // the top limb's

using Fe16 = FeM<MAX_MUL_MAG>;

/** The table: canonical values given in hex, then limb patterns up to the
 *  largest magnitude a product takes, then pseudo-random ones of both kinds. */
std::vector<Fe16> Cases()
{
    std::vector<Fe16> v;
    const char* hex[] = {
        "0", "1", "2", "3", "7",
        "1000003D0", "1000003D1", "1000003D2",                                      // 2^256 mod p, and around it
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2E",         // p - 1
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F",         // p
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC30",         // p + 1
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",         // 2^256 - 1
        "FFFFFFFFFFFFF", "10000000000000",                                          // 2^52 - 1, 2^52
        "FFFFFFFFFFFFFFFFFFFFFFFFFF", "100000000000000000000000000",                // 2^104 - 1, 2^104
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "1000000000000000000000000000000000000000", // 2^156
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",                      // 2^208 - 1
        "10000000000000000000000000000000000000000000000000000",                   // 2^208
        "8000000000000000000000000000000000000000000000000000000000000000",        // 2^255
        "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7FFFFE17",         // (p - 1) / 2
    };
    for (const char* h : hex) {
        BnPtr b = BnHex(h);
        unsigned char bytes[32];
        // Padded on the left to 32 big-endian bytes, so short values such as "1" fill the whole
        // buffer. The entries from p up to 2^256 - 1 also fit, which hands FeFromBytes inputs that
        // are not below p.
        BN_bn2binpad(b.get(), bytes, 32);
        v.push_back(FeFromBytes(bytes));
    }
    // Limbs at their bound, alone and together; p and 2p spelt with the
    // largest limbs FeNeg makes; limbs one past 52 and 48 bits.
    v.push_back(Fe16(TOP, TOP, TOP, TOP, TOP4));
    // Limbs at the bound next to empty ones, so that a carry out of a large limb lands in a zero
    // limb.
    v.push_back(Fe16(TOP, 0, TOP, 0, TOP4));
    v.push_back(Fe16(0, TOP, 0, TOP, 0));
    v.push_back(Fe16(0, 0, 0, 0, TOP4));
    v.push_back(Fe16(TOP, 0, 0, 0, 0));
    // Zero modulo p, but with limbs that are not zero: the zero test and the inverse of zero are
    // tried on more than the plain zero.
    v.push_back(FeNeg(FeM<15>(FE_ZERO)));
    v.push_back(FeNeg(FeM<7>(FE_ZERO)));
    v.push_back(Fe16(L52 + 1, L52 + 1, L52 + 1, L52 + 1, L48 + 1));
    // This is 2^256 - 1 again, given directly as limbs instead of bytes; it reduces to 1000003D0.
    v.push_back(Fe16(L52, L52, L52, L52, L48));
    v.push_back(Fe16(TOP - 1, 1, TOP - 1, 1, TOP4 - 1));
    unsigned char seed[32] = {0};
    for (int i = 0; i < 24; ++i) {
        // Each hash is the input of the next from a fixed start, so every run sees the same cases.
        // Odd rounds go in as bytes, even rounds as oversized limbs.
        SHA256(seed, 32, seed);
        if (i % 2) {
            v.push_back(FeFromBytes(seed));
        } else {
            uint64_t w[5];
            std::memcpy(w, seed, 32);
            // The hash fills only four words, so the fifth is mixed from two of them. Taking each
            // word modulo its bound plus one keeps the bound itself a possible value.
            w[4] = w[0] ^ w[3];
            v.push_back(Fe16(w[0] % (TOP + 1), w[1] % (TOP + 1), w[2] % (TOP + 1), w[3] % (TOP + 1), w[4] % (TOP4 + 1)));
        }
    }
    return v;
}

TEST(ZkpField, UnaryOperationsMatchBignum)
{
    Ctx c;
    for (const Fe16& a : Cases()) {
        SCOPED_TRACE(HexOf(LimbValue(a).get()));
        const BnPtr av = LimbValue(a);
        const std::string want = Mod(av.get(), c);
        EXPECT_EQ(Got(a), want);

        const Fe w = FeWeak(a);
        EXPECT_TRUE(WithinMagnitude(w));
        // Reduced by BIGNUM from the raw limbs and not read through Got, because FeWeak promises
        // the same residue within magnitude 1, not the canonical form. FeNormalize below is held
        // to the exact integer.
        EXPECT_EQ(Mod(LimbValue(w).get(), c), want);
        const Fe n = FeNormalize(a);
        EXPECT_EQ(HexOf(LimbValue(n).get()), want); // the limbs themselves, below p
        EXPECT_EQ(FeIsZero(a), want == "0");
        EXPECT_TRUE(FeIsZero(FeSub(a, a)));

        BnPtr r = NewBn();
        const Fe s = FeSqr(a);
        EXPECT_TRUE(WithinMagnitude(s));
        BN_mod_sqr(r.get(), av.get(), P(), c.ctx);
        EXPECT_EQ(Got(s), HexOf(r.get()));

        // BN_mod_sub returns a value in [0, p), so the negative of zero is expected as 0 and not
        // as p.
        BN_mod_sub(r.get(), P(), av.get(), P(), c.ctx);
        EXPECT_EQ(Got(FeNeg(a)), HexOf(r.get()));
        EXPECT_TRUE(WithinMagnitude(FeNeg(a)));

        // Zero has no inverse and BN_mod_inverse would fail on it; FeInv is expected to return
        // zero for every multiple of p.
        if (want != "0") {
            BnPtr m = NewBn();
            BN_nnmod(m.get(), av.get(), P(), c.ctx);
            BN_mod_inverse(r.get(), m.get(), P(), c.ctx);
            EXPECT_EQ(Got(FeInv(a)), HexOf(r.get()));
        } else {
            EXPECT_EQ(Got(FeInv(a)), "0");
        }
        // A square root where there is one.
        const Fe root = FeSqrtCandidate(s);
        // The root may come out as a or as -a, so it is squared again and compared with s, not
        // with a.
        EXPECT_TRUE(FeEqual(FeSqr(root), s));
    }
}

TEST(ZkpField, BinaryOperationsMatchBignum)
{
    Ctx c;
    const std::vector<Fe16> cases = Cases();
    BnPtr r = NewBn();
    for (const Fe16& a : cases) {
        const BnPtr av = LimbValue(a);
        // Every ordered pair, so both operand orders and each value with itself are covered.
        for (const Fe16& b : cases) {
            SCOPED_TRACE(HexOf(av.get()) + " " + HexOf(LimbValue(b).get()));
            const BnPtr bv = LimbValue(b);
            const Fe m = FeMul(a, b);
            EXPECT_TRUE(WithinMagnitude(m));
            BN_mod_mul(r.get(), av.get(), bv.get(), P(), c.ctx);
            EXPECT_EQ(Got(m), HexOf(r.get()));
            BN_mod_add(r.get(), av.get(), bv.get(), P(), c.ctx);
            EXPECT_EQ(Got(FeAdd(a, b)), HexOf(r.get()));
            BN_mod_sub(r.get(), av.get(), bv.get(), P(), c.ctx);
            EXPECT_EQ(Got(FeSub(a, b)), HexOf(r.get()));
            // Equality is of residues, not limbs: the entries 0 and p must compare equal.
            EXPECT_EQ(FeEqual(a, b), Mod(av.get(), c) == Mod(bv.get(), c));
        }
    }
}

TEST(ZkpField, BytesRoundTripAndReduce)
{
    // Four 64-bit limbs and bytes both ways; a value of p or more comes back reduced.
    Ctx c;
    for (const Fe16& a : Cases()) {
        const Fe n = FeNormalize(a);
        uint64_t w[4];
        FeTo64(a, w);
        const Fe back = FeFrom64(w);
        // Comparing the limbs byte by byte demands that the value comes back in exactly the form
        // FeNormalize gives, not merely as the same residue.
        EXPECT_EQ(std::memcmp(back.n, n.n, sizeof(n.n)), 0);
        unsigned char b[32];
        FeToBytes(a, b);
        const Fe again = FeFromBytes(b);
        EXPECT_EQ(std::memcmp(again.n, n.n, sizeof(n.n)), 0);
    }
    unsigned char ones[32];
    std::memset(ones, 0xff, 32);
    // 2^256 - 1 - p = 1000003D0; the leading zero is there because the hex is printed in whole
    // bytes.
    EXPECT_EQ(Got(FeFromBytes(ones)), "01000003D0");
}

} // namespace

namespace {

// Sums, differences and products of scalars mod n, the same way.
TEST(ZkpScalarArithmetic, MatchesBignum)
{
    Ctx c;
    // The order of the secp256k1 group.
    BnPtr n = BnHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
    const char* hex[] = {
        "0", "1", "2",
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140", // n - 1
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD036413F", // n - 2
        "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5D576E7357A4501DDFE92F46681B20A1", // (n + 1) / 2
        "FFFFFFFFFFFFFFFF", "10000000000000000",                           // across the low limb
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "100000000000000000000000000000000",
        "14551231950B75FC4402DA1732FC9BEBF",                                // 2^256 mod n
    };
    std::vector<std::pair<Scalar, BnPtr>> v;
    auto add = [&](BnPtr b) {
        unsigned char bytes[32];
        BN_bn2binpad(b.get(), bytes, 32);
        Scalar s;
        // ASSERT_TRUE returns from the lambda alone: a value that does not parse fails the test
        // and is left out, while the rest are still compared.
        ASSERT_TRUE(Scalar::Parse(s, bytes));
        v.emplace_back(s, std::move(b));
    };
    for (const char* h : hex) add(BnHex(h));
    unsigned char seed[32] = {1};
    for (int i = 0; i < 12; ++i) {
        SHA256(seed, 32, seed);
        BnPtr b(BN_bin2bn(seed, 32, nullptr), &BN_free);
        // A hash can be n or more, so it is reduced before it is parsed; the scalar and its BIGNUM
        // then hold the same number.
        BN_nnmod(b.get(), b.get(), n.get(), c.ctx);
        add(std::move(b));
    }
    auto hex_of = [](const Scalar& s) {
        BnPtr b(BN_bin2bn(s.b, 32, nullptr), &BN_free);
        return HexOf(b.get());
    };
    BnPtr r = NewBn();
    for (const auto& [a, av] : v) {
        BN_mod_sub(r.get(), n.get(), av.get(), n.get(), c.ctx);
        EXPECT_EQ(hex_of(Neg(a)), HexOf(r.get())) << HexOf(av.get());
        for (const auto& [b, bv] : v) {
            SCOPED_TRACE(HexOf(av.get()) + " " + HexOf(bv.get()));
            BN_mod_add(r.get(), av.get(), bv.get(), n.get(), c.ctx);
            EXPECT_EQ(hex_of(Add(a, b)), HexOf(r.get()));
            BN_mod_sub(r.get(), av.get(), bv.get(), n.get(), c.ctx);
            EXPECT_EQ(hex_of(Sub(a, b)), HexOf(r.get()));
            BN_mod_mul(r.get(), av.get(), bv.get(), n.get(), c.ctx);
            EXPECT_EQ(hex_of(Mul(a, b)), HexOf(r.get()));
        }
    }
    // Inverses one by one and all together, zero left as zero.
    std::vector<Scalar> all;
    for (const auto& [a, av] : v) all.push_back(a);
    // Works in place and keeps the order, so all[i] still belongs to v[i]. The list begins with
    // zero, which must not disturb the inverses of the others.
    BatchInvPublic(all);
    for (size_t i = 0; i < v.size(); ++i) {
        // BN_mod_inverse returns null for zero, which HexOf cannot take, so that case is answered
        // before the call.
        const std::string want = v[i].first.IsZero()
                                     ? "0"
                                     : HexOf(BN_mod_inverse(r.get(), v[i].second.get(), n.get(), c.ctx));
        EXPECT_EQ(hex_of(all[i]), want) << HexOf(v[i].second.get());
        EXPECT_EQ(hex_of(InvPublic(v[i].first)), want);
    }
}

} // namespace
